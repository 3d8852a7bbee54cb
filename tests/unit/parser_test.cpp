// The parser: tree shapes, words and assignments, syntax errors, here documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/variables.h"
#include "host/sysio.h"
#include "tests/unit/language_test_util.h"

using namespace langtest;

namespace {

// Feeds shell text to parse_command and compares what comes back: the tree as a compact shape
// string, word lists joined with '|', or the text written to stderr. ParserTest supplies string
// sources and temporary file sources; the file ones matter where several commands are read in turn
// from one input. HeredocTest builds on it with a private TMP directory, because here-document
// bodies are stored in files whose names end up in the redirection's word. Later tests follow
// those files through their release with the area and their opening with or without expansion.
class ParserTest : public LanguageTest {
protected:
    // The tree of one command read from a string source.
    ParseNode* parse(const char* text, int kind = SRC_STRING) { return parse_command(text_source(text, kind)); }

    // "none" stands for a null tree and so differs from "0", which is the shape of the end node.
    std::string shape_of(const char* text) {
        ParseNode* n = parse(text);
        return n ? shape(n) : "none";
    }

    // What a parse of text wrote to standard error.
    std::string error_of(const char* text, int kind = SRC_STRING) {
        testing::internal::CaptureStderr();
        ParseNode* n = parse(text, kind);
        std::string err = testing::internal::GetCapturedStderr();
        // The marker makes an exact match on a message also prove that no tree was returned.
        if (n) err += "<tree>";
        return err;
    }

    // A file of the given text for a file source; removed by TearDown.
    std::string make_file(const char* text) {
        // the process id keeps parallel runs of the test binary apart
        std::string name = "parser_test_" + std::to_string(getpid()) + "_" +
                           std::to_string(files++) + ".tmp";
        // Binary mode keeps the newlines exactly as the test wrote them.
        FILE* f = fopen(name.c_str(), "wb");
        fputs(text, f);
        fclose(f);
        made.push_back(name);
        return name;
    }

    // The name is left unset here; a test that wants it in messages must assign it before parsing.
    InputSource* file_source(const char* text) {
        InputSource* s = new_source(SRC_FILE);
        s->stream = fopen(make_file(text).c_str(), "rb");
        return s;
    }

    void TearDown() override {
        LanguageTest::TearDown();
        for (const std::string& n : made) remove(n.c_str());
    }

    // Numbers the files within one test, so a second make_file call does not overwrite the first
    // file.
    int files = 0;
    std::vector<std::string> made;
};

// Each number is a node kind, with its children in parentheses, left before right. In "a; b & c",
// 4 joins commands, 16 wraps a background one and 1 is a simple command, giving 4(1,4(16(1),1)).
// Lists and pipes nest to the right, but && and || group to the left: "a && b || c" is
// 5(6(1,1),1).
TEST_F(ParserTest, Shapes) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"a", "1"},
        {"a; b & c", "4(1,4(16(1),1))"},
        {"a && b || c | d", "5(6(1,1),3(1,1))"},
        {"a && b || c", "5(6(1,1),1)"},
        {"a | b | c", "3(1,3(1,1))"},
        {"a; b; c", "4(1,4(1,1))"},
        {"a &", "16(1)"},
        {"a & b &", "4(16(1),16(1))"},
        {"a;", "1"},
        {"a |\n b", "3(1,1)"},
        {"a &&\n\n b", "6(1,1)"},
        {"(a; b)", "2(4(1,1))"},
        {"{ a\n b\n }", "15(4(1,1))"},
        {"{ x=1; } > f", "2(15(1))"},
        {"if a; then b; fi", "10(1,0(1))"},
        {"if a; then b; else c; fi", "10(1,0(1,1))"},
        {"if a; then b; elif c; then d; else e; fi", "10(1,0(1,13(1,0(1,1))))"},
        {"if a; fi", "10(1)"},
        {"if a\nthen\n b\nfi", "10(1,0(1))"},
        {"while a; do b; done", "11(1,1)"},
        {"while a; done", "11(1)"},
        {"until a; do b; done", "12(1,1)"},
        {"for i in a b; do c; done", "7(1)"},
        {"for i do c; done", "7(1)"},
        {"for i\ndo c; done", "7(1)"},
        {"for i in; do echo $i; done", "7(1)"},
        {"select i in a; do c; done", "18(1)"},
        {"case x in (a|b) echo;; c) ;; esac", "9(14(1,14))"},
        {"case x in a) b;; c) d\nesac", "9(14(1,14(1)))"},
        {"case x in\nesac", "9"},
        {"f() { :; }", "17(15(1))"},
        {"function f { :; }", "17(15(1))"},
        {"function f { :; } >x", "2(17(15(1)))"},
        {"time a | b", "19(3(1,1))"},
        {"(( a = 1 ))", "1"},
        {"[[ -f x ]]", "1"},
        {"[[ a ]] && b", "6(1,1)"},
        {"> f", "1"},
        {";", "1"},
        {"", "0"},
        {"\n\n", "0"},
        {"a\nb", "4(1,1)"},
        {"\n\na", "1"},
        {"a\n\n", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(shape_of(c.input), c.expected) << "input: " << c.input;
}

// The end of input is a node of its own rather than a null tree, so a caller can tell it from a
// failed parse.
TEST_F(ParserTest, EndOfInputGivesTheEndNode) {
    EXPECT_EQ(shape(parse("", SRC_STRING_NONL)), "0");
    EXPECT_EQ(shape(parse("", SRC_FINISHED)), "0");
    // a separator just before the end of the input is no error
    testing::internal::CaptureStderr();
    EXPECT_EQ(shape(parse("a;\n", SRC_STRING_NONL)), "1");
    EXPECT_EQ(shape(parse("a &", SRC_STRING_NONL)), "16(1)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Words are joined with '|', and <9> marks a substitution inside a word. A word counts as an
// assignment when an unquoted literal name precedes '=', which is why "A"=x and $A=x stay
// arguments. With the keyword option on, C=3 after the command name moves to the assignments as
// well.
TEST_F(ParserTest, SimpleCommandWords) {
    struct Case {
        const char* input;
        bool keyword_option;
        const char* assignments;
        const char* args;
    } cases[] = {
        {"A=1 B=2 cmd C=3", false, "A=1|B=2", "cmd|C=3"},
        {"A=1 B=2 cmd C=3", true, "A=1|B=2|C=3", "cmd"},
        {"A='x y' B=$C D=\"$x\" cmd", false, "A=x y|B=<9>|D=<9>", "cmd"},
        {"\"A\"=x =x $A=x", false, "", "A=x|=x|<9>=x"},
        {"A=1", false, "A=1", ""},
        {"a[1]=x y", false, "a[1]=x", "y"},
        {"(( a = 1 ))", false, "", "let| a = 1 "},
        {"((x)) >f y", false, "", "let|x|y"},
        {"[[ -f x ]]", false, "", "[[|-f|x|]]"},
        {"[[ a && (b) ]] && c", false, "", "[[|a|&&|(b)|]]"},
        {"[[ a", false, "", "[[|a"},
    };
    for (const Case& c : cases) {
        // Set for every row, on or off, because the second row would otherwise leave the option on
        // for those after it.
        set_opt('k', c.keyword_option);
        ParseNode* n = parse(c.input);
        ASSERT_NE(n, nullptr) << "input: " << c.input;
        while (n->kind != NODE_SIMPLE) n = n->left;
        // The walk to the left stops at the first simple command. For `[[ a && (b) ]] && c` that
        // is the test itself, whose inner && and parentheses are plain words; c is not looked at.
        EXPECT_EQ(words(n->list), c.assignments) << "input: " << c.input;
        EXPECT_EQ(words(n->args), c.args) << "input: " << c.input;
    }
}

TEST_F(ParserTest, CompoundFields) {
    ParseNode* n = parse("for i in a 'b c'; do x; done");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "i");
    EXPECT_EQ(words(n->list), "a|b c");

    // "in" without words: an empty list, unlike no "in" at all
    n = parse("for i in; do echo $i; done");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->list), "");
    n = parse("for i do echo $i; done");
    ASSERT_NE(n, nullptr);
    // In the shell language a loop without "in" runs over the positional parameters, while an
    // empty list runs zero times. The tree keeps them apart as a null list, shown as "none", and a
    // list with no entries.
    EXPECT_EQ(words(n->list), "none");

    n = parse("case $x in (a|b) echo;; c) ;; esac");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(word_text(n->name), "<9>");
    // Case branches form a chain: n->left is the first branch, `right` leads to the next one and
    // `left` holds the branch's commands, null for the empty `c) ;;`.
    EXPECT_EQ(words(n->left->list), "a|b");
    EXPECT_EQ(words(n->left->right->list), "c");
    EXPECT_EQ(n->left->right->left, nullptr);

    n = parse("f() { :; }");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "f");
    EXPECT_EQ(n->redirections, nullptr);

    n = parse("function g { :; }");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "g");

    n = parse("{ x=1; } > f");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->redirections, nullptr);
    EXPECT_EQ(n->redirections[0]->type, IO_WRITE);
    EXPECT_EQ(word_text(n->redirections[0]->word), "f");
    // The redirection belongs to the node wrapped around the brace group, so the group itself must
    // carry none.
    EXPECT_EQ(n->left->redirections, nullptr);

    n = parse("(a) 2>e");
    ASSERT_NE(n, nullptr);
    // A subshell already has a node of kind 2 and takes the redirection there, whereas a brace
    // group needs the extra wrapper seen above.
    EXPECT_EQ(shape(n), "2(1)");
    ASSERT_NE(n->redirections, nullptr);
    EXPECT_EQ(n->redirections[0]->unit, 2);
}

// Redirections may stand before, between or after the words. They are collected in the order
// written, which matters to something like 2>&1, and the array ends with a null entry.
TEST_F(ParserTest, Redirections) {
    ParseNode* n = parse("<in cmd 2>&1 a >>out b");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->args), "cmd|a|b");
    IoRedirect** r = n->redirections;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0]->type, IO_READ);
    EXPECT_EQ(word_text(r[0]->word), "in");
    EXPECT_EQ(r[1]->unit, 2);
    EXPECT_EQ(r[1]->type, IO_DUP);
    EXPECT_EQ(word_text(r[1]->word), "1");
    EXPECT_EQ(r[2]->type, IO_APPEND);
    EXPECT_EQ(r[3], nullptr);

    // Ten redirections are the most a command may have: `ten` must parse with all of them present,
    // and `eleven` must be refused.
    std::string ten = "cmd", eleven;
    for (int i = 0; i < 10; i++) ten += " >f" + std::to_string(i);
    eleven = ten + " >f10";
    n = parse(ten.c_str());
    ASSERT_NE(n, nullptr);
    int count = 0;
    while (n->redirections[count]) count++;
    EXPECT_EQ(count, 10);
    EXPECT_EQ(error_of(eleven.c_str()), "sh: Too many redirections\n");
    // leading and trailing ones count together
    std::string mixed = ">a >b >c >d >e cmd >f >g >h >i >j >k";
    // Five before the command name and six after it make eleven, although neither group exceeds
    // the limit alone.
    EXPECT_EQ(error_of(mixed.c_str()), "sh: Too many redirections\n");
}

// Messages name the kind of token found, such as 'word', rather than its text. The "sh: " prefix
// without a line number appears because these string sources have no script name.
TEST_F(ParserTest, Errors) {
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {"for i; do echo; done", "sh: Syntax error - Expecting 'do', found ';'\n"},
        {"for i in a b &", "sh: Syntax error - Expecting 'newline' or ';', found '&'\n"},
        {"a b() { :; }", "sh: Syntax error - Too many function names\n"},
        {"\"f\"() { :; }", "sh: Syntax error - Bad function name\n"},
        {"$f() { :; }", "sh: Syntax error - Bad function name\n"},
        {"f() x", "sh: Syntax error - Expecting '{', found 'word'\n"},
        {"a | )", "sh: Syntax error - no commands found following pipe\n"},
        {"a && )", "sh: Syntax error - no commands found following || or &&\n"},
        {"a || )", "sh: Syntax error - no commands found following || or &&\n"},
        {"if a; then fi", "sh: Syntax error - no command found after then\n"},
        {"if a; then b; else fi", "sh: Syntax error - no commands associated with else\n"},
        {"if a; then b", "sh: unexpected EOF\n"},
        {"a |", "sh: unexpected EOF\n"},
        {"(a", "sh: unexpected EOF\n"},
        {"a )", "sh: Syntax error - Expecting 'newline', found ')'\n"},
        {"if a; then b; done", "sh: Syntax error - Expecting 'fi', found 'done'\n"},
        {"while a; b; fi", "sh: Syntax error - Expecting 'do', found 'fi'\n"},
        {"case x in a) b;; c esac", "sh: Syntax error - Expecting ')', found 'word'\n"},
        {"case x a) ;; esac", "sh: Syntax error - Expecting 'in', found 'word'\n"},
        {"case x in a) b c) ;; esac", "sh: Syntax error - Expecting ';;', found ')'\n"},
        {"> >x", "sh: Syntax error - Expecting 'word', found 'redirection'\n"},
        {"cmd >", "sh: Syntax error - Expecting 'word', found 'newline'\n"},
        {"a ;; b", "sh: Syntax error - Expecting 'newline', found ';;'\n"},
        // a scanner error is reported once
        {"echo \"abc", "sh: no closing quote\n"},
        {"for i in ${%}; do :; done", "sh: invalid variable name\n"},
    };
    // The exact comparison fails on a second message for the same mistake as well as on a tree
    // returned in spite of it.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.message) << "input: " << c.input;
}

TEST_F(ParserTest, ErrorsNameTheScript) {
    InputSource* s = file_source("echo ok\nif a; then\nfi\n");
    s->name = "script.sh";
    ASSERT_NE(parse_command(s), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_command(s), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "script.sh: at line 3, Syntax error - no command found after then\n");
}

TEST_F(ParserTest, AfterAnErrorParsingGoesOnWithTheNextLine) {
    InputSource* s = file_source("a )\nb\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_command(s), nullptr);
    testing::internal::GetCapturedStderr();
    // The rest of the faulty line has to be dropped by now; otherwise leftovers of "a )" would be
    // parsed in place of "b".
    ParseNode* n = parse_command(s);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->args), "b");
    EXPECT_EQ(shape(parse_command(s)), "0");
}

TEST_F(ParserTest, ATopLevelNewlineEndsTheCommandOfAFile) {
    // A file is handed over one command line at a time. A string source with "a\nb" instead gives
    // a single tree, 4(1,1), as the shapes table shows.
    InputSource* s = file_source("a\nb; c\n\nd");
    EXPECT_EQ(shape(parse_command(s)), "1");
    EXPECT_EQ(shape(parse_command(s)), "4(1,1)");
    // Null here means nothing to run, not the end of the file, which is the "0" node. A reading
    // loop that stopped at null would lose `d`.
    EXPECT_EQ(parse_command(s), nullptr);  // the empty line
    // a last line without its newline is still a command
    ParseNode* n = parse_command(s);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->args), "d");
    EXPECT_EQ(shape(parse_command(s)), "0");
}

TEST_F(ParserTest, CompoundCommandsContinueOverLines) {
    // Newlines inside the loop do not end the command, unlike the one after `done`; `c` is left
    // for the next call.
    InputSource* s = file_source("while a\ndo\n  b\ndone\nc\n");
    EXPECT_EQ(shape(parse_command(s)), "11(1,1)");
    EXPECT_EQ(words(parse_command(s)->args), "c");
}

TEST_F(ParserTest, KeywordsOnlyWhereACommandStarts) {
    ParseNode* n = parse("echo if then fi");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->args), "echo|if|then|fi");
    // Quoting takes the special meaning from `if`, so this is a simple command with two words and
    // needs no `fi`.
    n = parse("\"if\" a");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(shape(n), "1");
}

TEST_F(ParserTest, AliasesApplyToTheFirstWord) {
    define_alias("ll", "ls -l", false);
    define_alias("loop", "while a; do", false);
    ParseNode* n = parse("ll ll");
    ASSERT_NE(n, nullptr);
    // Just the first `ll` is replaced; the second is an argument and stays as typed.
    EXPECT_EQ(words(n->args), "ls|-l|ll");
    // an alias text may hold a compound command's opening
    EXPECT_EQ(shape_of("loop b; done"), "11(1,1)");
    // Both aliases are taken out again so that later parses read `ll` and `loop` as ordinary
    // words.
    remove_alias("ll");
    remove_alias("loop");
}

TEST_F(ParserTest, NestingTooDeepIsRefused) {
    std::string deep;
    // The blank after each parenthesis matters, since "((" would begin an arithmetic command. None
    // of them is closed, so the depth message also shows that parsing stopped before reaching the
    // end of input.
    for (int i = 0; i < MAX_PARSE_DEPTH + 10; i++) deep += "( ";
    EXPECT_EQ(error_of(deep.c_str()), "sh: command line too complicated\n");
    std::string fine;
    // A hundred properly closed levels must still pass, so the limit does not get in the way of
    // reasonable nesting.
    for (int i = 0; i < 100; i++) fine += "( ";
    fine += "a";
    for (int i = 0; i < 100; i++) fine += " )";
    EXPECT_NE(parse(fine.c_str()), nullptr);
}

TEST_F(ParserTest, TreesLiveInTheCurrentArea) {
    size_t before = count_blocks(LEVEL);
    ParseNode* n = parse("for i in a b; do echo $i >x; done | cat && f() { g; }");
    ASSERT_NE(n, nullptr);
    EXPECT_GT(count_blocks(LEVEL), before);
    EXPECT_EQ(block_area(n), LEVEL);
    // No node is released singly: the sweep of the area takes the whole tree, and `n` must not be
    // used after it.
    release_area(LEVEL);
    EXPECT_EQ(count_blocks(LEVEL), 0u);
}

// ---- here documents ----

class HeredocTest : public ParserTest {
protected:
    std::string dir;

    void SetUp() override {
        ParserTest::SetUp();
        // a directory of its own: the test binary runs many times in parallel
        char tmpl[] = "/tmp/quillon_heredoc_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_var("TMP", 0, (dir + "/").c_str());
    }
    void TearDown() override {
        // The base class finishes first; then the directory goes together with whatever body files
        // a test left in it.
        ParserTest::TearDown();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        // An empty TMP is treated as not set, so later tests do not try to create files in the
        // directory just removed.
        set_var("TMP", 0, "");
    }

    // The here-document redirections of a simple command.
    IoRedirect* redir(ParseNode* n, int i) {
        while (n && n->kind != NODE_SIMPLE) n = n->left;
        // Index i must not go past the null entry that ends the array; asking for exactly that
        // position gives null.
        return n && n->redirections ? n->redirections[i] : nullptr;
    }

    // Once parsing is done the redirection's word is a file name, so the body is read from that
    // file and not from the tree.
    std::string body(ParseNode* n, int i) {
        IoRedirect* r = redir(n, i);
        return r ? read_file(r->word) : "<none>";
    }
};

// The closing line may lack its newline at the end of input, as in the last row, which gives an
// empty body. With <<- tabs are stripped but a space is kept, so "\t y" becomes " y".
TEST_F(HeredocTest, Bodies) {
    struct Case {
        const char* input;
        const char* first;
        const char* second;
    } cases[] = {
        {"cat <<A\nx\n$y `z`\nA\n", "x\n$y `z`\n", nullptr},
        // two on one line are read in order from the following lines
        {"cat <<A <<B\n1\nA\n2\nB\n", "1\n", "2\n"},
        {"cat <<A; cat <<B\n1\nA\n2\nB\n", "1\n", nullptr},
        // <<- strips leading tabs, also from the delimiter line
        {"cat <<-E\n\t\tx\n\t y\n\tE\n", "x\n y\n", nullptr},
        {"cat <<E\n\tE\nE\n", "\tE\n", nullptr},
        // only the first L + 1 characters are compared; a longer line is copied whole
        {"cat <<E\nEOFX\nEE\nE\n", "EOFX\nEE\n", nullptr},
        {"cat <<'E'\n'x'\nE\n", "'x'\n", nullptr},
        {"cat <<\"E\"F\nx\nEF\n", "x\n", nullptr},
        {"cat <<E\n\nE\n", "\n", nullptr},
        {"cat <<E\nE", "", nullptr},
    };
    for (const Case& c : cases) {
        ParseNode* n = parse(c.input);
        ASSERT_NE(n, nullptr) << "input: " << c.input;
        EXPECT_EQ(body(n, 0), c.first) << "input: " << c.input;
        // A null `second` skips this check. In "cat <<A; cat <<B" the walk to the left reaches the
        // first cat alone, so that row covers just the body of A.
        if (c.second) {
            EXPECT_EQ(body(n, 1), c.second) << "input: " << c.input;
        }
    }
}

TEST_F(HeredocTest, FlagsAndNames) {
    ParseNode* n = parse("cat <<E <<'Q' <<-\\R\nE\nQ\nR\n");
    ASSERT_NE(n, nullptr);
    // An unquoted delimiter asks for expansion of the body. Quoting any of it, with quotes as in
    // 'Q' or a backslash as in \R, leaves IO_EXPAND out.
    EXPECT_EQ(redir(n, 0)->type, IO_HERE | IO_EXPAND);
    EXPECT_EQ(redir(n, 1)->type, IO_HERE);
    EXPECT_EQ(redir(n, 2)->type, IO_HERE | IO_STRIP);
    // the file name replaced the delimiter; it lives in the command's area
    const char* name = redir(n, 0)->word;
    // The 4 added to the directory's length covers "/sht"; the digits that follow vary and are not
    // compared.
    EXPECT_EQ(strncmp(name, (dir + "/sht").c_str(), dir.size() + 4), 0) << name;
    EXPECT_STREQ(name + strlen(name) - 4, ".tmp");
    EXPECT_EQ(block_area(name), LEVEL);
}

TEST_F(HeredocTest, TheNextCommandFollowsTheBody) {
    InputSource* s = file_source("cat <<E\nbody\nE\necho after\n");
    ParseNode* n = parse_command(s);
    ASSERT_NE(n, nullptr);
    // Parsing the first command also consumed its body and the closing line, so the next call
    // begins at `echo after`.
    EXPECT_EQ(body(n, 0), "body\n");
    n = parse_command(s);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->args), "echo|after");
}

TEST_F(HeredocTest, Unclosed) {
    testing::internal::CaptureStderr();
    ParseNode* n = parse("cat <<EOF\nline\n", SRC_STRING_NONL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: here document `EOF' unclosed\n");
    // under noexec the body ends there and the command still parses
    ASSERT_NE(n, nullptr);
    // The line collected before the input ran out is kept as the body.
    EXPECT_EQ(body(n, 0), "line\n");

    // Here the input stops on the operator's own line, so there is no body line at all; the
    // complaint must be the same.
    testing::internal::CaptureStderr();
    parse("cat <<EOF", SRC_STRING_NONL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: here document `EOF' unclosed\n");
}

TEST_F(HeredocTest, FilesGoWithTheirArea) {
    ParseNode* n = parse("cat <<A <<B\n1\nA\n2\nB\n");
    ASSERT_NE(n, nullptr);
    // The names are copied because the originals live in the area, while the checks below need
    // them after the release.
    std::string a = redir(n, 0)->word, b = redir(n, 1)->word;
    // a function definition owns the second file
    redir(n, 1)->type |= IO_FUNCTION;
    EXPECT_TRUE(exists(a.c_str()));
    // The files belong to LEVEL, so a release that starts one level higher must leave them alone.
    release_heredocs(LEVEL + 1);
    EXPECT_TRUE(exists(a.c_str()));
    release_heredocs(LEVEL);
    EXPECT_FALSE(exists(a.c_str()));
    EXPECT_TRUE(exists(b.c_str()));
    remove(b.c_str());
}

TEST_F(HeredocTest, AnAbandonedCommandLeavesNoFiles) {
    // the body is read at the newline, then the command turns out wrong
    testing::internal::CaptureStderr();
    ParseNode* n = parse("if cat <<A\nbody\nA\n)");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, nullptr);
    // There is no tree to walk after the failure, so the release has to find the file from records
    // kept apart from it.
    release_heredocs(LEVEL);
    std::string cmd = "test -z \"$(ls -A " + dir + ")\"";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(HeredocTest, TemporaryNames) {
    // TMP has no trailing slash this time, unlike in SetUp, so the separator has to be added when
    // the name is built.
    set_var("TMP", 0, dir.c_str());
    std::string first = temp_file_name();
    EXPECT_EQ(first.substr(0, dir.size() + 4), dir + "/sht");
    // five digits at least, one more for every name
    unsigned n = std::stoul(first.substr(dir.size() + 4, 5));
    char next[64];
    snprintf(next, sizeof next, "%s/sht%.5u.tmp", dir.c_str(), n + 1);
    // an existing file with the next name is skipped, not overwritten
    FILE* f = fopen(next, "wb");
    fputs("keep", f);
    fclose(f);
    char name[TEMP_NAME_SIZE];
    int fd = create_temp_file(name);
    ASSERT_GE(fd, 0);
    sys_close(fd);
    EXPECT_STRNE(name, next);
    EXPECT_EQ(read_file(next), "keep");

    // no TMP, HOME or TMPDIR: the current directory, named from the root so that
    // the name stays valid after cd; a relative directory is taken from there too
    set_var("TMP", 0, "");
    const char* home = get_var("HOME", 0, false);
    // Copied before HOME is overwritten, because the pointer from get_var may not stay good after
    // that.
    std::string saved_home = home ? home : "";
    set_var("HOME", 0, "");
    set_var("TMPDIR", 0, "");
    char cwd[SYS_PATH_MAX];
    ASSERT_TRUE(sys_getcwd(cwd, sizeof cwd));
    std::string here = cwd;
    EXPECT_EQ(std::string(temp_file_name()).substr(0, here.size() + 4), here + "/sht");
    set_var("TMPDIR", 0, "t\\");
    // The value is t followed by one backslash, which already counts as a separator, so no slash
    // is added. The 6 covers "/t\\sht" as characters: slash, t, backslash, s, h, t.
    EXPECT_EQ(std::string(temp_file_name()).substr(0, here.size() + 6), here + "/t\\sht");
    set_var("TMPDIR", 0, "");
    set_var("HOME", 0, saved_home.c_str());
}

TEST_F(HeredocTest, CannotCreateTheFile) {
    set_var("TMP", 0, "/nonexistent/dir");
    testing::internal::CaptureStderr();
    InputSource* s = file_source("cat <<E\nbody\nE\necho next\n");
    EXPECT_EQ(parse_command(s), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: Cannot create temporary file\n");
    // the body was still taken from the input
    ParseNode* n = parse_command(s);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(words(n->args), "echo|next");
}

// The delimiter is built from the literal characters of the word: quotes and backslashes vanish
// and substitutions add nothing, so a${x}b gives ab.
TEST_F(HeredocTest, Delimiters) {
    struct Case {
        const char* input;
        const char* delimiter;
    } cases[] = {
        {"EOF", "EOF"}, {"'E O'", "E O"}, {"E\\O\"F\"", "EOF"}, {"a${x}b", "ab"},
        {"${x}abcdef", "abcdef"}, {"$(a)${b:-c}$((1))long", "long"},
    };
    for (const Case& c : cases) {
        // The scanner is driven directly, without the parser, because after a full parse the word
        // would hold the file name instead of the delimiter.
        read_from(c.input, SRC_STRING_NONL);
        ASSERT_EQ(next_token(0), TOK_WORD);
        EXPECT_STREQ(heredoc_delimiter(scanner.value.word), c.delimiter) << "input: " << c.input;
    }
}

// Reads until sys_read returns zero or an error and leaves the descriptor open; the caller closes
// it.
std::string read_fd(int fd) {
    std::string s;
    char buf[256];
    long n;
    while ((n = sys_read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
}

TEST_F(HeredocTest, Opening) {
    ParseNode* n = parse("cat <<E\na $x\n\\$y `z`\nE\n");
    ASSERT_NE(n, nullptr);
    const char* name = redir(n, 0)->word;
    // A null name is refused with -1 before any descriptor is opened.
    EXPECT_EQ(open_heredoc(nullptr, false), -1);

    // without expansion the body reaches the command byte for byte
    int fd = open_heredoc(name, false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_fd(fd), "a $x\n\\$y `z`\n");
    sys_close(fd);
    // with expansion the body is scanned as one word and expanded into a fresh copy
    set_var("x", 0, "X");
    testing::internal::CaptureStderr();  // `z` is not a command
    fd = open_heredoc(name, true);
    testing::internal::GetCapturedStderr();
    ASSERT_GE(fd, 0);
    // $x becomes X, and \$ loses its backslash and yields a plain $, so y is not looked up. The
    // failed `z` contributes no output, which leaves the blank before the newline.
    EXPECT_EQ(read_fd(fd), "a X\n$y \n");
    sys_close(fd);
    // every use expands again, and the copies leave no files behind
    testing::internal::CaptureStderr();
    fd = open_heredoc(name, true);
    testing::internal::GetCapturedStderr();
    ASSERT_GE(fd, 0);
    sys_close(fd);
    // The one file allowed to remain is the original body, which has to stay so that the command
    // can be run again.
    std::string cmd = "test \"$(ls " + dir + " | wc -l)\" -eq 1";
    EXPECT_EQ(system(cmd.c_str()), 0);

    testing::internal::CaptureStderr();
    // A body file that has disappeared gives a message and -1 instead of an unwind, so the caller
    // must check the descriptor.
    EXPECT_EQ(open_heredoc((dir + "/missing").c_str(), true), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Here Document (" + dir + "/missing) lost\n");
}

}  // namespace
