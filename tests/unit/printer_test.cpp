// The tree printer and the function table: listings, copies, storage and release.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "language/functions.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/printer.h"
#include "language/scanner.h"
#include "language/source.h"

namespace {

// ---- building trees by hand ----

// An encoded word from its bytes as written in the scanner's tables
// (codes and characters); the final 0 is added.
char* enc(std::initializer_list<int> bytes) {
    // The bytes may include zeros before the end, so the size comes from the list and could not be
    // found with strlen. Values above 0x7f are given as ints and narrowed to the same byte.
    auto* w = static_cast<char*>(must_alloc(bytes.size() + 1));
    size_t i = 0;
    for (int b : bytes) w[i++] = static_cast<char>(b);
    w[i] = 0;
    return w;
}

char** words(std::initializer_list<const char*> texts) {
    // Room is made for one pointer more than there are words, and that last one is not written
    // here. Readers walk the vector until they meet a null pointer, so the helper relies on
    // must_alloc returning zeroed memory.
    auto** v = static_cast<char**>(must_alloc((texts.size() + 1) * sizeof(char*)));
    size_t i = 0;
    for (const char* t : texts) v[i++] = plain_word(t);
    return v;
}

// Only kind and the two children are set. The name, args, list and redirections have to be null
// unless a caller fills them in, which again relies on zeroed memory from must_alloc.
ParseNode* node(int kind, ParseNode* left = nullptr, ParseNode* right = nullptr) {
    auto* n = static_cast<ParseNode*>(must_alloc(sizeof(ParseNode)));
    n->kind = kind;
    n->left = left;
    n->right = right;
    return n;
}

// The word pointer is stored, not copied, so each redirection needs a word block of its own:
// whoever releases the tree releases the word with it.
IoRedirect* redirect(int unit, int type, char* word) {
    auto* r = static_cast<IoRedirect*>(must_alloc(sizeof(IoRedirect)));
    r->unit = static_cast<short>(unit);
    r->type = static_cast<unsigned short>(type);
    r->word = word;
    return r;
}

// A here-document after its body was read: the word is the file's name.
IoRedirect* heredoc(const std::string& file, int flags = IO_EXPAND) {
    // The word here is the bare file name, not an encoded word as in other redirections. IO_EXPAND
    // stands for an unquoted delimiter and the listing shows the name bare; with flags 0 the name
    // is listed in single quotes.
    return redirect(0, IO_HERE | flags, copy_string(file.c_str()));
}

IoRedirect** redirections(std::initializer_list<IoRedirect*> rs) {
    // Ends with a null pointer in the same way as the vector made by words().
    auto** v = static_cast<IoRedirect**>(must_alloc((rs.size() + 1) * sizeof(IoRedirect*)));
    size_t i = 0;
    for (IoRedirect* r : rs) v[i++] = r;
    return v;
}

// A simple command: assignments, arguments, redirections.
ParseNode* cmd(std::initializer_list<const char*> args,
               std::initializer_list<const char*> assigns = {},
               std::initializer_list<IoRedirect*> rs = {}) {
    // args and list get a vector even when there is nothing to put in it, while redirections stays
    // null when there are none. The block count in VisitMovesEveryBlockAndMarksHereDocuments
    // depends on this difference.
    ParseNode* n = node(NODE_SIMPLE);
    n->args = words(args);
    n->list = words(assigns);
    if (rs.size()) n->redirections = redirections(rs);
    return n;
}

// Returns its argument so that a node can be named in the middle of a nested expression. The name
// is copied into a block of its own.
ParseNode* named(ParseNode* n, const char* name) {
    n->name = copy_string(name);
    return n;
}

// A function node holds a brace group, and the group holds the body. That is why the tests below
// write def->left->left to reach the first node of the body.
ParseNode* function(const char* name, ParseNode* list) {
    return named(node(NODE_FUNCTION, node(NODE_BRACE, list)), name);
}

// Longer lists nest to the right: "a; b; c" is seq(a, seq(b, c)).
ParseNode* seq(ParseNode* a, ParseNode* b) { return node(NODE_SEQUENCE, a, b); }

// One command parsed from a string, as the shell reads a -c text.
ParseNode* parse(const char* text) {
    InputSource* source = new_source(SRC_STRING);
    // The source reads straight from the caller's text, which must stay valid until the parse is
    // over.
    source->read_ptr = text;
    ParseSave saved_parse;
    // Parser state and the interactive flag are global, so both are saved here and put back below,
    // on the normal path and after a syntax error alike.
    save_parse_state(saved_parse);
    bool saved_interactive = interactive;
    // a syntax error unwinds to here instead of ending the test program
    interactive = true;
    ParseNode* tree = nullptr;
    {
        // The recovery point exists only inside this block, so it is gone before the saved state
        // is restored. After an unwind tree is still null, which is how a caller learns of a
        // syntax error.
        RecoveryPoint point;
        try {
            tree = parse_command(source);
        } catch (ShellUnwind&) {
        }
    }
    interactive = saved_interactive;
    restore_parse_state(saved_parse);
    return tree;
}

std::string printed_word(const char* w) {
    // GoogleTest allows one capture of standard output at a time, so the two printing helpers must
    // not be called while another capture is open.
    testing::internal::CaptureStdout();
    print_word(w);
    return testing::internal::GetCapturedStdout();
}

std::string printed_tree(const ParseNode* n) {
    testing::internal::CaptureStdout();
    print_tree(n);
    return testing::internal::GetCapturedStdout();
}

// Runs each test in an area one above the one that was current when the fixture was constructed,
// so that whatever the test allocates there can be released in one step.
struct ScratchArea : testing::Test {
    int saved = current_area;
    void SetUp() override {
        build_class_table();  // names, keywords and words are told by the classes
        current_area = saved + 1;
        // The nesting depth is a global of the printer; a value left by an earlier test would
        // indent each line of the next listing.
        print_level = 0;
    }
    void TearDown() override {
        // Stored definitions live in the permanent area, which release_area(saved + 1) does not
        // touch, so they have to be released separately.
        release_all_functions();
        release_area(saved + 1);
        current_area = saved;
    }
};

// ---- words ----

using PrinterWord = ScratchArea;

TEST_F(PrinterWord, DecodesEveryItem) {
    // With the bit set, '-', '=', '?' and '+' are printed with a colon in front and '#' and '%'
    // are printed doubled. So '-' gives "${x-y}" and OP_COLON_MINUS gives "${x:-y}".
    const int OP_COLON_MINUS = '-' | PARAM_OP_BIT, OP_LONG_HASH = '#' | PARAM_OP_BIT,
              OP_LONG_PCT = '%' | PARAM_OP_BIT;
    // Only bytes is fed to the printer. source labels the case in a failure message, and in some
    // rows it is a description and not shell text.
    struct Case {
        const char* source;
        std::vector<int> bytes;
        const char* printed;
    };
    // The rows for unprintable characters follow one rule. A control character is shown as '^' and
    // the character 0x40 above it: a tab, 9, becomes "^I". In the range from 0x80 the same is done
    // after taking 0x80 away, with '$' in front: 0x81 becomes "$A". From 0xa0 on characters are
    // printed as they are, except 0xff, which is shown as "$?" in the way DEL is shown as "^?".
    const Case cases[] = {
        {"abc", {1, 'a', 1, 'b', 1, 'c'}, "abc"},
        {"a'b'\"$c\"", {1, 'a', 5, 2, 'b', 6, 7, 9, 'c', 0, 10, 8}, "a'b'\"${c}\""},
        {"${x:-y}", {9, 'x', 0, OP_COLON_MINUS, 1, 'y', 10}, "${x:-y}"},
        {"${x-y}", {9, 'x', 0, '-', 1, 'y', 10}, "${x-y}"},
        {"${x:=v}", {9, 'x', 0, '=' | PARAM_OP_BIT, 1, 'v', 10}, "${x:=v}"},
        {"${x?m}", {9, 'x', 0, '?', 1, 'm', 10}, "${x?m}"},
        {"${x:+a}", {9, 'x', 0, '+' | PARAM_OP_BIT, 1, 'a', 10}, "${x:+a}"},
        {"${x##*/}", {9, 'x', 0, OP_LONG_HASH, 1, '*', 1, '/', 10}, "${x##*/}"},
        {"${x#a}", {9, 'x', 0, '#', 1, 'a', 10}, "${x#a}"},
        {"${x%%.*}", {9, 'x', 0, OP_LONG_PCT, 1, '.', 1, '*', 10}, "${x%%.*}"},
        {"${x%.c}", {9, 'x', 0, '%', 1, '.', 1, 'c', 10}, "${x%.c}"},
        {"${#x}", {9, '#', 'x', 0, 10}, "${#x}"},
        {"$1", {9, '1', 0, 10}, "${1}"},
        {"${x:-${y}}", {9, 'x', 0, OP_COLON_MINUS, 9, 'y', 0, 10, 10}, "${x:-${y}}"},
        {"${x:-\"a b\"}", {9, 'x', 0, OP_COLON_MINUS, 7, 1, 'a', 1, ' ', 1, 'b', 8, 10},
         "${x:-\"a b\"}"},
        {"${a[2]}", {9, 'a', 0, 12, 1, '2', 13, 10}, "${a[2]}"},
        {"${a[i]:-z}", {9, 'a', 0, 12, 1, 'i', 13, OP_COLON_MINUS, 1, 'z', 10}, "${a[i]:-z}"},
        {"${a[$j]}", {9, 'a', 0, 12, 9, 'j', 0, 10, 13, 10}, "${a[${j}]}"},
        {"$(ls -l)", {4, 'l', 's', ' ', '-', 'l', 0}, "$(ls -l)"},
        {"`ls`x", {4, 'l', 's', 0, 1, 'x'}, "$(ls)x"},
        {"$((1+2))", {11, '1', '+', '2', 0}, "$((1+2))"},
        {"\\$1", {3, '$', 1, '1'}, "\\$1"},
        {"'\\'", {5, 2, '\\', 6}, "'\\'"},
        {"\"\\x\"", {7, 1, '\\', 1, 'x', 8}, "\"\\x\""},
        // an escape inside double quotes keeps its backslash, or the listing
        // would read back as a substitution or an early closing quote
        {"\"\\$x\"", {7, 3, '$', 1, 'x', 8}, "\"\\$x\""},
        {"\"a\\\"b\"", {7, 1, 'a', 3, '"', 1, 'b', 8}, "\"a\\\"b\""},
        {"\"\\\\\"", {7, 3, '\\', 8}, "\"\\\\\""},
        // a single-quoted character outside quotes cannot come from the scanner,
        // but reads back the same with a backslash
        {"(code 2 alone)", {2, '*'}, "\\*"},
        {"'a<newline>b'", {5, 2, 'a', 2, '\n', 2, 'b', 6}, "'a^Jb'"},
        {"^A", {1, 0x01}, "^A"},
        {"tab", {1, '\t'}, "^I"},
        {"0x81", {1, 0x81}, "$A"},
        {"0x9b", {1, 0x9b}, "$["},
        {"DEL", {1, 0x7f}, "^?"},
        {"255", {1, 0xff}, "$?"},
        {"0xe9 stays", {1, 0xe9}, "\xe9"},
        {"0xa0 stays", {1, 0xa0}, "\xa0"},
        {"newline in $( )", {4, 'a', '\n', 'b', 0}, "$(a^Jb)"},
        {"not codes", {14, 1, 'a', 200, 1, 'b'}, "ab"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) {
        // A std::string can hold zeros in the middle, so the whole sequence reaches print_word
        // through one pointer. The printer is given no length and has to find the end by following
        // the items.
        std::string bytes;
        for (int b : c.bytes) bytes += static_cast<char>(b);
        bytes += '\0';
        EXPECT_EQ(printed_word(bytes.c_str()), c.printed) << c.source;
    }
}

TEST_F(PrinterWord, CutShortWordStopsAtItsEnd) {
    // a character code with nothing after it ends the word instead of reading on
    const char w1[] = {1, 'a', 1, 0, 'X', 0};
    EXPECT_EQ(printed_word(w1), "a");
    // Here the word ends right after the parameter's name, so the listing stops at "${x" without a
    // closing brace. The 'X' behind the end would show up in the output if the printer read on.
    const char w2[] = {9, 'x', 0, 0, 1, 'X', 0};
    EXPECT_EQ(printed_word(w2), "${x");
    EXPECT_EQ(printed_word(nullptr), "");
}

// ---- trees ----

using PrinterTree = ScratchArea;

// build is a function and not a finished tree because the table is set up before any test runs.
// The nodes are allocated only when the test calls it, after SetUp has chosen the area that
// TearDown releases.
struct TreeCase {
    const char* source;
    ParseNode* (*build)();
    const char* printed;
};

// Each tree is printed as the body of a function f, the form the listing shows.
const TreeCase tree_cases[] = {
    {"f() { echo hi; }", [] { return function("f", cmd({"echo", "hi"})); },
     "f (){\n    echo hi\n}\n"},
    {"f() { x=1 y; }", [] { return function("f", cmd({"y"}, {"x=1"})); },
     "f (){\n    x=1 y\n}\n"},
    {"f() { A=1 B=2; }", [] { return function("f", cmd({}, {"A=1", "B=2"})); },
     "f (){\n    A=1 B=2\n}\n"},
    {"f() { a; b; c; }",
     [] { return function("f", seq(cmd({"a"}), seq(cmd({"b"}), cmd({"c"})))); },
     "f (){\n    a\n    b\n    c\n}\n"},
    {"f() { a | b && c; }",
     [] {
         // The pipeline is the left child of the && node, since '|' binds tighter than '&&'.
         return function("f", node(NODE_AND, node(NODE_PIPE, cmd({"a"}), cmd({"b"})),
                                   cmd({"c"})));
     },
     "f (){\n    a\n    |\n    b\n    &&\n    c\n}\n"},
    {"f() { a || b | c | d; }",
     [] {
         // Pipelines nest to the right like sequences: b is piped into the node that holds c and
         // d.
         ParseNode* pipe = node(NODE_PIPE, cmd({"b"}), node(NODE_PIPE, cmd({"c"}), cmd({"d"})));
         return function("f", node(NODE_OR, cmd({"a"}), pipe));
     },
     "f (){\n    a\n    ||\n    b\n    |\n    c\n    |\n    d\n}\n"},
    {"f() { a & b; }",
     [] { return function("f", seq(node(NODE_BACKGROUND, cmd({"a"})), cmd({"b"}))); },
     "f (){\n    a\n    &\n    b\n}\n"},
    {"f() { (a; b) >out; }",
     [] {
         ParseNode* sub = node(NODE_SUBSHELL, seq(cmd({"a"}), cmd({"b"})));
         sub->redirections = redirections({redirect(1, IO_WRITE, plain_word("out"))});
         return function("f", sub);
     },
     "f (){\n    (\n\ta\n\tb\n    ) 1>out\n}\n"},
    {"f() { { x=1; } 2>&1; }",
     [] {
         // A brace group with redirections is held as a subshell node around the group, and the
         // redirections hang on the outer node. ListsWhatWasParsed gets the same parentheses from
         // parsed text.
         ParseNode* sub = node(NODE_SUBSHELL, node(NODE_BRACE, cmd({}, {"x=1"})));
         sub->redirections = redirections({redirect(2, IO_DUP, plain_word("1"))});
         return function("f", sub);
     },
     "f (){\n    (\n\t{\n\t    x=1\n\t}\n    ) 2>&1\n}\n"},
    {"f() { for i in a b; do echo $i; done; }",
     [] {
         // In a loop the name is the variable, the list holds the words after "in" and the left
         // child is the body. When list is null, as in the next case, the listing leaves out "in".
         ParseNode* loop = named(node(NODE_FOR, cmd({"echo"})), "i");
         loop->list = words({"a", "b"});
         return function("f", loop);
     },
     "f (){\n    for i in a b\n    do\n\techo\n    done\n}\n"},
    {"f() { for i; do :; done; }",
     [] { return function("f", named(node(NODE_FOR, cmd({":"})), "i")); },
     "f (){\n    for i\n    do\n\t:\n    done\n}\n"},
    {"f() { select s in x; do break; done; }",
     [] {
         ParseNode* loop = named(node(NODE_SELECT, cmd({"break"})), "s");
         loop->list = words({"x"});
         return function("f", loop);
     },
     "f (){\n    select s in x\n    do\n\tbreak\n    done\n}\n"},
    {"f() { case $x in a|b) echo;; c) ;; esac; }",
     [] {
         // Case items are chained through their right child, so the last one is built first. The
         // left child is the item's body, null for an empty one, and the list holds the patterns
         // that are printed with '|' between them.
         ParseNode* second = node(NODE_CASE_ITEM);
         second->list = words({"c"});
         ParseNode* first = node(NODE_CASE_ITEM, cmd({"echo"}), second);
         first->list = words({"a", "b"});
         ParseNode* c = node(NODE_CASE, first);
         // For a case the name is the word being tested, and it is an encoded word that may hold a
         // parameter, unlike a loop's name, which is plain text.
         c->name = enc({9, 'x', 0, 10});
         return function("f", c);
     },
     "f (){\n    case ${x} in\n\ta | b )\n\t    echo\n\t;;\n\tc )\n\t;;\n     esac\n}\n"},
    {"f() { if a; then b; fi; }",
     [] { return function("f", node(NODE_IF, cmd({"a"}), node(NODE_END, cmd({"b"})))); },
     "f (){\n    if\n\ta\n    then\n\tb\n    fi\n}\n"},
    {"f() { if a; fi; }", [] { return function("f", node(NODE_IF, cmd({"a"}))); },
     "f (){\n    if\n\ta\n    fi\n}\n"},
    {"f() { if a; then b; else c; fi; }",
     [] {
         // The condition is the left child of the if node. Its right child is a NODE_END that
         // carries the then part on the left and the else part on the right.
         return function("f",
                         node(NODE_IF, cmd({"a"}), node(NODE_END, cmd({"b"}), cmd({"c"}))));
     },
     "f (){\n    if\n\ta\n    then\n\tb\n    else\n\tc\n    fi\n}\n"},
    {"f() { if a; then b; elif c; then d; else e; fi; }",
     [] {
         // An elif takes the place of the else part and is built like an if itself, so longer
         // chains grow to the right.
         ParseNode* elif =
             node(NODE_ELIF, cmd({"c"}), node(NODE_END, cmd({"d"}), cmd({"e"})));
         return function("f", node(NODE_IF, cmd({"a"}), node(NODE_END, cmd({"b"}), elif)));
     },
     "f (){\n    if\n\ta\n    then\n\tb\n    elif\n\tc\n    then\n\td\n    else\n\te\n"
     "    fi\n}\n"},
    {"f() { while a; do b; done; }",
     [] { return function("f", node(NODE_WHILE, cmd({"a"}), cmd({"b"}))); },
     "f (){\n    while \ta\n\tdo\n\tb\n    done\n}\n"},
    {"f() { until a; do b; done; }",
     [] { return function("f", node(NODE_UNTIL, cmd({"a"}), cmd({"b"}))); },
     "f (){\n    until \ta\n\tdo\n\tb\n    done\n}\n"},
    {"f() { { a; }; }", [] { return function("f", node(NODE_BRACE, cmd({"a"}))); },
     "f (){\n    {\n\ta\n    }\n}\n"},
    {"f() { time a | b; c; }",
     [] {
         // Only the pipeline belongs to the time node and is indented under it; the command after
         // the ';' follows at the outer level.
         return function("f", seq(node(NODE_TIME, node(NODE_PIPE, cmd({"a"}), cmd({"b"}))),
                                  cmd({"c"})));
     },
     "f (){\n    time\n\ta\n\t|\n\tb\n    c\n}\n"},
    {"nesting: level 3 is a tab and four blanks, level 4 two tabs",
     [] {
         // Each level is four columns wide and eight columns are written as one tab, so the
         // innermost command at level 4 has 16 columns, which makes two tabs.
         ParseNode* inner = node(NODE_BRACE, node(NODE_BRACE, node(NODE_BRACE, cmd({"x"}))));
         return function("f", inner);
     },
     "f (){\n    {\n\t{\n\t    {\n\t\tx\n\t    }\n\t}\n    }\n}\n"},
    {"f() { g() { a; }; b; }",
     [] { return function("f", seq(function("g", cmd({"a"})), cmd({"b"}))); },
     "f (){\ng (){\n    a\n}\n    b\n}\n"},
};

TEST_F(PrinterTree, ListsEveryKind) {
    for (const TreeCase& c : tree_cases) {
        // Starting each case from level 0 keeps a failure from shifting the listings after it. The
        // check below makes sure that the printer has taken back each indentation it added.
        print_level = 0;
        EXPECT_EQ(printed_tree(c.build()), c.printed) << c.source;
        EXPECT_EQ(print_level, 0) << c.source;
    }
}

// The unit number is printed even where the source left it to the default. Each flag changes the
// text in one place: IO_CLOBBER adds '|', IO_STRIP adds '-', and a here-document without IO_EXPAND
// gets quotes around its file name. IO_FUNCTION leaves no trace in the listing.
TEST_F(PrinterTree, RedirectionsOfEveryType) {
    struct Case {
        const char* source;
        int unit, type;
        // A function for the same reason as in TreeCase: the word has to be allocated while the
        // test's area is current. Ordinary redirections get an encoded word, here-documents a
        // plain file name.
        char* (*word)();
        const char* printed;
    };
    const Case cases[] = {
        {"<in", 0, IO_READ, [] { return plain_word("in"); }, "c 0<in\n"},
        {">out", 1, IO_WRITE, [] { return plain_word("out"); }, "c 1>out\n"},
        {"3<>f", 3, IO_READWRITE, [] { return plain_word("f"); }, "c 3<>f\n"},
        {"2>>log", 2, IO_APPEND, [] { return plain_word("log"); }, "c 2>>log\n"},
        {">|f", 1, IO_WRITE | IO_CLOBBER, [] { return plain_word("f"); }, "c 1>|f\n"},
        {"<&3", 0, IO_DUP, [] { return plain_word("3"); }, "c 0<&3\n"},
        {"2>&1", 2, IO_DUP, [] { return plain_word("1"); }, "c 2>&1\n"},
        {">&-", 1, IO_DUP, [] { return plain_word("-"); }, "c 1>&-\n"},
        {"<<EOF", 0, IO_HERE | IO_EXPAND, [] { return copy_string("/t/sht00001.tmp"); },
         "c 0<</t/sht00001.tmp\n"},
        {"<<'EOF'", 0, IO_HERE, [] { return copy_string("/t/sht00002.tmp"); },
         "c 0<<'/t/sht00002.tmp'\n"},
        {"<<-EOF", 0, IO_HERE | IO_EXPAND | IO_STRIP, [] { return copy_string("h.tmp"); },
         "c 0<<-h.tmp\n"},
        {"<<-\\EOF", 0, IO_HERE | IO_STRIP | IO_FUNCTION, [] { return copy_string("h.tmp"); },
         "c 0<<-'h.tmp'\n"},
        {">\"$f\"", 1, IO_WRITE, [] { return enc({7, 9, 'f', 0, 10, 8}); }, "c 1>\"${f}\"\n"},
    };
    for (const Case& c : cases) {
        ParseNode* n = cmd({"c"}, {}, {redirect(c.unit, c.type, c.word())});
        EXPECT_EQ(printed_tree(n), c.printed) << c.source;
    }
    // Assignments are listed first, then the arguments, then the redirections in the order of
    // their vector.
    ParseNode* several = cmd({"c", "x"}, {"A=1"},
                             {redirect(0, IO_READ, plain_word("i")),
                              redirect(2, IO_WRITE, plain_word("e"))});
    EXPECT_EQ(printed_tree(several), "A=1 c x 0<i 2>e\n");
}

// Runs the real parser before the printer, so it also checks that the trees built by hand above
// have the shape the parser produces. The listing is a normal form and not the source text:
// backquotes come out as $( ), "$1" as "${1}" and "(( a = 1 ))" as a let command. An assignment
// after the command name, such as C=3, is an ordinary argument.
TEST_F(PrinterTree, ListsWhatWasParsed) {
    struct Case {
        const char* source;
        const char* printed;
    };
    const Case cases[] = {
        {"f() { echo hi; }", "f (){\n    echo hi\n}\n"},
        {"function g { a; }", "g (){\n    a\n}\n"},
        {"f() {\n echo one\n\n echo two\n}", "f (){\n    echo one\n    echo two\n}\n"},
        {"f() { x=1 y; }", "f (){\n    x=1 y\n}\n"},
        {"f() { A=1 B=2 cmd C=3; }", "f (){\n    A=1 B=2 cmd C=3\n}\n"},
        {"f() { a | b && c; }", "f (){\n    a\n    |\n    b\n    &&\n    c\n}\n"},
        {"f() { a && b || c | d; }",
         "f (){\n    a\n    &&\n    b\n    ||\n    c\n    |\n    d\n}\n"},
        {"f() { a; b & c; }", "f (){\n    a\n    b\n    &\n    c\n}\n"},
        {"f() { echo a\"$b\"'c'; }", "f (){\n    echo a\"${b}\"'c'\n}\n"},
        {"f() { echo ${x:-y} ${x##*/} ${x%.c} ${#x} ${a[1]} $1; }",
         "f (){\n    echo ${x:-y} ${x##*/} ${x%.c} ${#x} ${a[1]} ${1}\n}\n"},
        {"f() { echo $(ls -l) `pwd` $((1+2)); }",
         "f (){\n    echo $(ls -l) $(pwd) $((1+2))\n}\n"},
        {"f() { echo \\$1 \"\\$x\" '\\' \"a\\\"b\" \\*; }",
         "f (){\n    echo \\$1 \"\\$x\" '\\' \"a\\\"b\" \\*\n}\n"},
        {"f() { echo 'a\nb'; }", "f (){\n    echo 'a^Jb'\n}\n"},
        {"f() { for i in a \"b c\"; do echo $i; done; }",
         "f (){\n    for i in a \"b c\"\n    do\n\techo ${i}\n    done\n}\n"},
        {"f() { for i do :; done; }", "f (){\n    for i\n    do\n\t:\n    done\n}\n"},
        {"f() { select s in x y; do break; done; }",
         "f (){\n    select s in x y\n    do\n\tbreak\n    done\n}\n"},
        {"f() { case $x in (a|b) echo;; c) ;; *) x; y; esac; }",
         "f (){\n    case ${x} in\n\ta | b )\n\t    echo\n\t;;\n\tc )\n\t;;\n\t* )\n"
         "\t    x\n\t    y\n\t;;\n     esac\n}\n"},
        {"f() { if a; then b; elif c; then d; else e; fi; }",
         "f (){\n    if\n\ta\n    then\n\tb\n    elif\n\tc\n    then\n\td\n    else\n\te\n"
         "    fi\n}\n"},
        {"f() { while a; do b; done; until c; do d; done; }",
         "f (){\n    while \ta\n\tdo\n\tb\n    done\n    until \tc\n\tdo\n\td\n    done\n}\n"},
        {"f() { if a; then while b; do { c; }; done; fi; }",
         "f (){\n    if\n\ta\n    then\n\twhile \t    b\n\t    do\n\t    {\n\t\tc\n\t    }\n"
         "\tdone\n    fi\n}\n"},
        {"f() { (a; b) > out 2>&1; }", "f (){\n    (\n\ta\n\tb\n    ) 1>out 2>&1\n}\n"},
        {"f() { { x=1; } >f; }", "f (){\n    (\n\t{\n\t    x=1\n\t}\n    ) 1>f\n}\n"},
        {"f() { time a | b; c; }", "f (){\n    time\n\ta\n\t|\n\tb\n    c\n}\n"},
        {"f() { cat <in >>log 3<>f >|g <&3 >&- 2>x; }",
         "f (){\n    cat 0<in 1>>log 3<>f 1>|g 0<&3 1>&- 2>x\n}\n"},
        {"f() { (( a = 1 )); [[ -f x ]]; }", "f (){\n    let \" a = 1 \"\n    [[ -f x ]]\n}\n"},
        {"f() { g() { a; }; b; }", "f (){\ng (){\n    a\n}\n    b\n}\n"},
    };
    for (const Case& c : cases) {
        ParseNode* tree = parse(c.source);
        // parse() returns null after a syntax error, and the test stops there with the source text
        // in its message.
        ASSERT_NE(tree, nullptr) << c.source;
        print_level = 0;
        EXPECT_EQ(printed_tree(tree), c.printed) << c.source;
    }
}

// ---- the function table ----

struct FunctionTable : ScratchArea {
    // Holds the here-document files of one test. The fixture's address in the name keeps it apart
    // from the directories of other fixtures alive at the same time.
    std::filesystem::path dir;
    void SetUp() override {
        ScratchArea::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("printer_test_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The base TearDown goes first, because releasing the functions deletes the here-document
        // files they own. Whatever is left goes with the directory.
        ScratchArea::TearDown();
        std::filesystem::remove_all(dir);
    }
    // A here-document body file that exists on disk.
    std::string body_file(const char* name) {
        // The path is returned so that a test can hand it to heredoc() and later ask whether the
        // file still exists. The unnamed stream is closed before the return, so the body is on
        // disk by then.
        std::string path = (dir / name).string();
        std::ofstream(path) << "body\n";
        return path;
    }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
};

// Blocks of the permanent area alone.
size_t permanent_blocks() { return count_blocks(0) - count_blocks(1); }

// Whether every block of a tree belongs to the area.
bool tree_in_area(const ParseNode* n, int area) {
    // A missing child counts as belonging to the area, which ends the recursion. Each node is
    // checked with its name, both word vectors and their words, and its redirections with their
    // words, so a single block left behind in another area makes the result false.
    if (!n) return true;
    if (block_area(n) != area) return false;
    if (n->name && block_area(n->name) != area) return false;
    for (char** v : {n->args, n->list}) {
        if (!v) continue;
        if (block_area(v) != area) return false;
        for (char** w = v; *w; w++)
            if (block_area(*w) != area) return false;
    }
    if (n->redirections) {
        if (block_area(n->redirections) != area) return false;
        // A redirection must have a word here, because its area is asked for without a null check.
        for (IoRedirect** r = n->redirections; *r; r++)
            if (block_area(*r) != area || block_area((*r)->word) != area) return false;
    }
    return tree_in_area(n->left, area) && tree_in_area(n->right, area);
}

TEST_F(FunctionTable, DefinitionOutlivesTheCommandsArea) {
    int base = current_area;
    // Stands for the area of the command that contains the definition. It is released before the
    // function is looked up, so a stored tree that still pointed into it would fail the checks
    // below.
    current_area = base + 1;
    ParseNode* def = function("f", cmd({"echo", "hi"}, {}, {heredoc(body_file("a"))}));
    ASSERT_TRUE(define_function(def));
    // the command's own here-document now belongs to the function
    EXPECT_TRUE(def->left->left->redirections[0]->type & IO_FUNCTION);
    release_area(base + 1);
    current_area = base;

    ParseNode* stored = find_function("f");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(tree_in_area(stored, 0));
    EXPECT_TRUE(stored->left->left->redirections[0]->type & IO_FUNCTION);
    std::string file = (dir / "a").string();
    EXPECT_EQ(printed_tree(stored), "f (){\n    echo hi 0<<" + file + "\n}\n");
    EXPECT_TRUE(exists(file));
}

TEST_F(FunctionTable, ParsedHereDocumentsBelongToTheFunction) {
    // TMP names the fixture's directory while the parser writes the here-document bodies, and it
    // is set again once they have been handed to the function.
    set_var("TMP", 0, dir.string().c_str());
    int base = current_area;
    current_area = base + 1;
    // The first delimiter is unquoted and the second is quoted and uses "<<-", so the listing at
    // the end must show one bare file name and one in quotes after "<<-".
    ParseNode* def = parse("f() {\ncat <<EOF\nhello $x\nEOF\ncat <<-'E'\n\tq\n\tE\n}\n");
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->kind, NODE_FUNCTION);
    // The body is a sequence, so its left child is the first cat and its right child the second.
    // The file names are copied into strings because the nodes they come from may be gone once the
    // area is released.
    std::string expanded = def->left->left->left->redirections[0]->word;
    std::string quoted = def->left->left->right->redirections[0]->word;
    EXPECT_TRUE(exists(expanded));
    EXPECT_TRUE(exists(quoted));
    ASSERT_TRUE(define_function(def));
    // the end of the defining command leaves the files to the function
    release_heredocs(base + 1);
    release_area(base + 1);
    current_area = base;
    set_var("TMP", 0, "");
    EXPECT_TRUE(exists(expanded));
    EXPECT_TRUE(exists(quoted));
    EXPECT_EQ(printed_tree(find_function("f")),
              "f (){\n    cat 0<<" + expanded + "\n    cat 0<<-'" + quoted + "'\n}\n");
    // The function is the last owner of both files, so removing it also deletes them from disk.
    remove_function("f");
    EXPECT_FALSE(exists(expanded));
    EXPECT_FALSE(exists(quoted));
}

// The names stand for different reasons to refuse: a leading digit, a character that is not
// allowed, a keyword, an empty name and a blank inside. A refused definition prints one line, sets
// the exit status to -1 and leaves no entry behind.
TEST_F(FunctionTable, InvalidNamesAreRefused) {
    for (const char* name : {"1f", "a-b", "if", "", "x y"}) {
        testing::internal::CaptureStderr();
        bool stored = define_function(function(name, cmd({"a"})));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(stored) << name;
        EXPECT_EQ(err, std::string(name) + ": Invalid function name\n");
        EXPECT_EQ(exit_status, -1);
        EXPECT_EQ(find_function(name), nullptr) << name;
    }
    // exit_status is global, so the -1 from the refused names is cleared before the test goes on.
    // The last check shows that an underscore may begin a name and a digit may follow.
    exit_status = 0;
    EXPECT_TRUE(define_function(function("_a1", cmd({"a"}))));
}

TEST_F(FunctionTable, RedefinitionReleasesTheOldTreeAndItsFile) {
    std::string old_file = body_file("old");
    ASSERT_TRUE(define_function(function("f", cmd({"cat"}, {}, {heredoc(old_file)}))));
    // The attribute is set by hand on the existing entry, so the check for 0 below proves that a
    // new definition starts without the attributes of the old one.
    find_function_entry("f")->attributes = FUNC_TRACE;
    ASSERT_TRUE(define_function(function("f", cmd({"true"}))));
    EXPECT_FALSE(exists(old_file));
    EXPECT_EQ(find_function_entry("f")->attributes, 0);
    EXPECT_EQ(printed_tree(find_function("f")), "f (){\n    true\n}\n");
}

TEST_F(FunctionTable, SameDefinitionRunTwiceKeepsItsFile) {
    // a definition inside a loop stores the same nodes on every pass
    std::string file = body_file("loop");
    ParseNode* def = function("f", cmd({"cat"}, {}, {heredoc(file, 0)}));
    ASSERT_TRUE(define_function(def));
    // The definition being replaced and the new one name the same file. Releasing the old one must
    // therefore not delete it, or the function would be left without its here-document.
    ASSERT_TRUE(define_function(def));
    EXPECT_TRUE(exists(file));
    remove_function("f");
    EXPECT_EQ(find_function("f"), nullptr);
    EXPECT_FALSE(exists(file));
    // and once more after the removal: the command's nodes are still whole
    ASSERT_TRUE(define_function(def));
    // The file was deleted with the removal above. The listing needs only its name, so it can
    // still be compared in full, and the quotes come from the flags value 0.
    EXPECT_EQ(printed_tree(find_function("f")), "f (){\n    cat 0<<'" + file + "'\n}\n");
}

TEST_F(FunctionTable, SharedFileGoesWithTheLastDefinition) {
    // g defined inside f's body names the same here-document file as f
    std::string file = body_file("shared");
    ASSERT_TRUE(define_function(function("f", cmd({"cat"}, {}, {heredoc(file)}))));
    ASSERT_TRUE(define_function(function("g", cmd({"cat"}, {}, {heredoc(file)}))));
    // g still refers to the file at this point, so removing f may release its own tree but has to
    // leave the file alone until g goes too.
    remove_function("f");
    EXPECT_TRUE(exists(file));
    remove_function("g");
    EXPECT_FALSE(exists(file));
}

TEST_F(FunctionTable, RemoveAndLookUp) {
    ASSERT_TRUE(define_function(function("f", cmd({"a"}))));
    // The pointer is kept across the removal on purpose. Afterwards the name can no longer be
    // found, but the record itself must remain readable, with its definition cleared and its
    // attributes untouched.
    FuncEntry* entry = find_function_entry("f");
    ASSERT_NE(entry, nullptr);
    entry->attributes = FUNC_TRACE;
    // Removing a name that was never defined does nothing, and in particular leaves f in place.
    remove_function("nothing");
    remove_function("f");
    EXPECT_EQ(find_function("f"), nullptr);
    EXPECT_EQ(find_function_entry("f"), nullptr);
    // a call that is still running may look at the removed function's record
    EXPECT_EQ(entry->definition, nullptr);
    EXPECT_EQ(entry->attributes, FUNC_TRACE);
    EXPECT_EQ(find_function(nullptr), nullptr);
}

TEST_F(FunctionTable, ReleaseAllLeavesNothingBehind) {
    // Taken before the first definition, so the comparison at the end covers trees, names and
    // function records together.
    size_t permanent = permanent_blocks();
    std::string file = body_file("all");
    ASSERT_TRUE(define_function(function("f", cmd({"a"}, {"x=1"}, {heredoc(file)}))));
    ASSERT_TRUE(define_function(function("g", seq(cmd({"b"}), cmd({"c"})))));
    ASSERT_TRUE(define_function(function("h", cmd({"d"}))));
    // Removing h leaves a record without a definition, and g is defined a second time below. Both
    // are cases in which a block could escape release_all_functions.
    remove_function("h");
    ASSERT_TRUE(define_function(function("g", cmd({"e"}))));
    release_all_functions();
    EXPECT_EQ(find_function("f"), nullptr);
    EXPECT_EQ(find_function("g"), nullptr);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(permanent_blocks(), permanent);
}

// The order is by character code, so "Mid" comes before "alpha", and "Mid" and "mid" are two
// different functions.
TEST_F(FunctionTable, ListingIsInNameOrder) {
    for (const char* name : {"zeta", "alpha", "Mid", "mid"})
        ASSERT_TRUE(define_function(function(name, cmd({name}))));
    testing::internal::CaptureStdout();
    print_all_functions();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Mid (){\n    Mid\n}\nalpha (){\n    alpha\n}\nmid (){\n    mid\n}\n"
              "zeta (){\n    zeta\n}\n");
    testing::internal::CaptureStdout();
    // The result tells whether the function exists. For an unknown name nothing is printed, so the
    // captured text holds the listing of mid alone.
    EXPECT_TRUE(print_function("mid"));
    EXPECT_FALSE(print_function("nope"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mid (){\n    mid\n}\n");
}

TEST_F(FunctionTable, CopyIsDeepAndInTheCurrentArea) {
    // The tree is chosen to contain each kind of block that a copy has to duplicate: a name, both
    // word vectors, an assignment and a here-document redirection.
    ParseNode* loop = named(node(NODE_FOR, cmd({"echo"}, {"v=1"}, {heredoc("h", 0)})), "i");
    loop->list = words({"a", "b"});
    ParseNode* original = function("f", seq(loop, cmd({"x"})));
    std::string before = printed_tree(original);

    // The copy goes into an area of its own, which lets the test release it later without touching
    // the original's blocks.
    current_area++;
    ParseNode* copy = copy_tree(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(tree_in_area(copy, current_area));
    EXPECT_EQ(printed_tree(copy), before);
    // no block is shared: changing the copy leaves the original alone
    EXPECT_NE(copy->name, original->name);
    // The path leads from the function node through the brace group and the sequence to the loop.
    ParseNode* body = copy->left->left->left;
    EXPECT_NE(body, original->left->left->left);
    // An encoded word has a code in front of its first character, so index 1 is the first letter.
    // The here-document's word is a plain file name and begins at index 0.
    body->left->args[0][1] = 'E';
    body->left->redirections[0]->word[0] = 'H';
    copy->left->left->right->args[0][1] = 'X';
    EXPECT_EQ(printed_tree(original), before);
    // Releasing the copy's area must leave the original listing unchanged, which would fail if any
    // node still pointed from one tree into the other.
    release_area(current_area);
    current_area--;
    EXPECT_EQ(printed_tree(original), before);
    EXPECT_EQ(copy_tree(nullptr), nullptr);
}

TEST_F(FunctionTable, VisitMovesEveryBlockAndMarksHereDocuments) {
    size_t permanent = permanent_blocks();
    std::string file = body_file("visit");
    ParseNode* c = node(NODE_CASE, node(NODE_CASE_ITEM, cmd({"a"}, {"b=2"}, {heredoc(file)})));
    c->left->list = words({"p", "q"});
    c->name = plain_word("w");
    ParseNode* tree = node(NODE_IF, c, node(NODE_END, cmd({"t"}), cmd({"e"})));
    // The blocks change their area in place: the same pointers, tree and c, stay valid and are
    // used in the checks that follow.
    visit_tree(tree, TREE_PERMANENT);
    EXPECT_TRUE(tree_in_area(tree, 0));
    EXPECT_TRUE(c->left->left->redirections[0]->type & IO_FUNCTION);
    // The 24 blocks are 7 nodes, the name of the case, 3 for the pattern list (a vector and two
    // words), 4 for the arguments and assignments of a, 3 for its redirection (vector, record and
    // word), and 3 each for t and e, whose empty assignment lists still take a vector.
    EXPECT_EQ(permanent_blocks(), permanent + 24);
    // Releasing gives back the same 24 blocks and deletes the here-document file, because the
    // visit before marked it as owned by a function. The tree must not be used after this call.
    visit_tree(tree, TREE_RELEASE);
    EXPECT_EQ(permanent_blocks(), permanent);
    EXPECT_FALSE(exists(file));
}

}  // namespace
