// The parser: recursive descent over the scanner's tokens, building the command tree.
#include "language/parser.h"

#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "language/alias.h"
#include "language/heredoc.h"
#include "language/scanner.h"

namespace {

// Leaves the parse after an error whose message has been given and whose error
// sequence returned (noexec); parse_command then reports no tree.
struct ParseAbort {};

ParseState parser = {};

constexpr int KW = LEX_KEYWORDS;
constexpr int KA = LEX_KEYWORDS | LEX_ALIASES;
constexpr int KN = LEX_KEYWORDS | LEX_SKIP_NEWLINES;

// ---- tokens ----

int read_token(int flags) {
    if (parser.token_pushed_back) {
        parser.token_pushed_back = false;
        return parser.last_token;
    }
    return parser.last_token = next_token(flags);
}

int get_token(int flags) {
    int t = read_token(flags);
    if (scanner.errors) throw ParseAbort{};
    return t;
}

void unget_token() { parser.token_pushed_back = true; }

[[noreturn]] void fail_syntax(const char* message) {
    syntax_error(message);
    throw ParseAbort{};
}

[[noreturn]] void fail_expect(const char* expected, int found) {
    discard_input_line();
    print_error_at("%s - Expecting '%s', found '%s'", "Syntax error", expected, token_name(found));
    throw ParseAbort{};
}

[[noreturn]] void fail_message(const char* message) {
    discard_input_line();
    print_error_at("%s", message);
    throw ParseAbort{};
}

void need(int token, int flags) {
    if (!expect(token, flags) || scanner.errors) throw ParseAbort{};
}

// ---- storage ----

void* parse_alloc(size_t size) {
    void* p = must_alloc(size);
    if (!p) {
        discard_input_line();
        throw ParseAbort{};
    }
    return p;
}

ParseNode* make(int kind, ParseNode* left = nullptr, ParseNode* right = nullptr,
                char** list = nullptr) {
    ParseNode* n = make_node(kind, left, right, list);
    if (!n) throw ParseAbort{};
    return n;
}

// A growing list of words; short lists stay on the stack until finished.
struct WordList {
    char* local[16];
    char** items = local;
    int count = 0;
    int capacity = 16;

    void add(char* w) {
        if (count == capacity) {
            auto** bigger = static_cast<char**>(parse_alloc(2 * capacity * sizeof(char*)));
            memcpy(bigger, items, count * sizeof(char*));
            if (items != local) release_block(items);
            items = bigger;
            capacity *= 2;
        }
        items[count++] = w;
    }
    // The null-terminated array in the current area; the list starts empty again.
    char** finish() {
        auto** v = static_cast<char**>(parse_alloc((count + 1) * sizeof(char*)));
        memcpy(v, items, count * sizeof(char*));
        v[count] = nullptr;
        if (items != local) release_block(items);
        items = local;
        count = 0;
        capacity = 16;
        return v;
    }
};

struct RedirList {
    IoRedirect* items[MAX_REDIRECTIONS];
    int count = 0;
};

struct DepthGuard {
    DepthGuard() {
        if (parser.depth >= MAX_PARSE_DEPTH) fail_message("command line too complicated");
        parser.depth++;
    }
    ~DepthGuard() { parser.depth--; }
};

// A plain copy of a word's text when the word is plain and shorter than the
// identifier buffer, else none.
char* plain_name(const char* word) {
    if (!word_is_plain(word) || strlen(word) / 2 >= static_cast<size_t>(IDENT_SIZE)) return nullptr;
    char* name = static_cast<char*>(parse_alloc(strlen(word) / 2 + 1));
    char* t = name;
    for (const char* p = word; *p; p += 2) *t++ = p[1];
    *t = 0;
    return name;
}

char* copy_identifier() {
    char* s = copy_string(scanner.ident);
    if (!s) {
        discard_input_line();
        throw ParseAbort{};
    }
    return s;
}

// ---- the grammar ----

ParseNode* parse_list();
ParseNode* parse_pipeline(bool skip_newlines);

// A newline separates the commands of a list inside a compound command and in a
// string, word list or alias text; at the top of a terminal or file it ends the list.
bool newline_separates() {
    if (parser.nesting > 0) return true;
    int k = scanner.source ? scanner.source->kind : SRC_FINISHED;
    return k == SRC_STRING_NONL || k == SRC_STRING || k == SRC_WORDS_BEFORE ||
           k == SRC_WORDS_AFTER || k == SRC_ALIAS;
}

// The redirection whose token was just read: its target word follows.
void add_redirection(RedirList& r) {
    IoRedirect* io = scanner.value.redirect;
    if (r.count == MAX_REDIRECTIONS) fail_message("Too many redirections");
    need(TOK_WORD, 0);
    io->word = scanner.value.word;
    if ((io->type & IO_TYPE_MASK) == IO_HERE) {
        // a plain delimiter means the body is expanded when used
        if (word_is_plain(io->word)) io->type |= IO_EXPAND;
        add_pending_heredoc(io);
        if (scanner.errors) throw ParseAbort{};
    }
    r.items[r.count++] = io;
}

// subshell: '(' list ')'; brace_group: '{' list '}', also a function body.
ParseNode* group(int kind, int close) {
    parser.nesting++;
    ParseNode* list = parse_list();
    need(close, KW);
    parser.nesting--;
    return make(kind, list);
}

ParseNode* simple_node(char** args, char** list) {
    ParseNode* n = make(NODE_SIMPLE);
    n->args = args;
    n->list = list;
    return n;
}

ParseNode* empty_simple() {
    WordList none;
    char** args = none.finish();
    return simple_node(args, none.finish());
}

// The text of (( )) is one argument of let: it is substituted like a double-quoted
// word, so blanks and '*' in the expression are neither split nor globbed.
char* double_quoted(char* word) {
    size_t n = word_length(word);
    char* w = static_cast<char*>(must_alloc(n + 3));
    if (!w) throw ParseAbort{};
    w[0] = DQ_OPEN;
    memcpy(w + 1, word, n);
    w[n + 1] = DQ_CLOSE;
    w[n + 2] = 0;
    return w;
}

// Whether a word of a simple command is an assignment, NAME=... or
// NAME[subscript]=...: within its leading plain part (as the identifier buffer
// keeps it) a name is followed by '=', or by a subscript and then '='. A word
// such as "a-b=x" or "1x=y" names a command instead.
bool assignment_word(const char* word) {
    char text[IDENT_SIZE + 1];
    int n = 0;
    for (const char* w = word; n < IDENT_SIZE && w[0] == CH_PLAIN; w += 2) text[n++] = w[1];
    text[n] = 0;
    if (!(char_class[static_cast<unsigned char>(text[0])] & CLASS_NAME)) return false;
    const char* p = text + 1;
    while (is_name_char(*p)) p++;
    if (*p == '=') return true;
    // the subscript itself is checked when the assignment is made
    const char* eq = *p == '[' ? strchr(p, '=') : nullptr;
    return eq && memchr(p, ']', static_cast<size_t>(eq - p));
}

// simple_command: ( assignment | word | io_redirect )* | '((' expression '))'
//     | name '(' ')' brace_group
// The words and redirections of a simple command, or a function definition.
ParseNode* simple_command(int first, RedirList& redirs) {
    WordList args;
    WordList assigns;
    if (first == TOK_DPAREN) {
        char* let = plain_word("let");
        if (!let) throw ParseAbort{};
        args.add(let);
        int t = get_token(LEX_ARITH);
        if (t != TOK_WORD) fail_expect("word", t);
        args.add(double_quoted(scanner.value.word));
    } else {
        unget_token();
    }
    for (;;) {
        int t = get_token(0);
        if (t == TOK_WORD) {
            // NAME=... before the first argument word (anywhere with -k) is an assignment
            if ((args.count == 0 || opt('k')) && assignment_word(scanner.value.word))
                assigns.add(scanner.value.word);
            else
                args.add(scanner.value.word);
        } else if (t == TOK_REDIR) {
            add_redirection(redirs);
        } else if (t == TOK_PARENS) {
            if (args.count != 1) fail_syntax("Too many function names");
            char* name = plain_name(args.items[0]);
            if (!name) fail_syntax("Bad function name");
            need('{', KN);
            ParseNode* f = make(NODE_FUNCTION, group(NODE_BRACE, '}'));
            f->name = name;
            return f;
        } else {
            unget_token();
            break;
        }
    }
    char** a = args.finish();
    return simple_node(a, assigns.finish());
}

// test_command: '[[' word* ']]', the words read with the IFS rule.
ParseNode* test_command() {
    WordList args;
    char* open = plain_word("[[");
    if (!open) throw ParseAbort{};
    args.add(open);
    for (;;) {
        int t = get_token(LEX_TEST_WORDS);
        if (t != TOK_WORD) {
            unget_token();
            break;
        }
        args.add(scanner.value.word);
        if (strcmp(scanner.ident, "]]") == 0) break;
    }
    WordList none;
    char** a = args.finish();
    return simple_node(a, none.finish());
}

ParseNode* else_part();

// then_part: 'then' list else_part
ParseNode* then_part() {
    DepthGuard guard;
    if (get_token(0) != TOK_THEN) {
        unget_token();
        return nullptr;
    }
    ParseNode* list = parse_list();
    if (!list) fail_syntax("no command found after then");
    ParseNode* rest = else_part();
    return make(NODE_END, list, rest);
}

// else_part: [ 'else' list | 'elif' list then_part ]
ParseNode* else_part() {
    int t = get_token(0);
    if (t == TOK_ELSE) {
        ParseNode* list = parse_list();
        if (!list) fail_syntax("no commands associated with else");
        return list;
    }
    if (t == TOK_ELIF) {
        ParseNode* cond = parse_list();
        ParseNode* then = then_part();
        return make(NODE_ELIF, cond, then);
    }
    unget_token();
    return nullptr;
}

// do_group: linebreak 'do' list 'done'; with empty_allowed also a bare 'done'
ParseNode* do_group(bool empty_allowed) {
    int t = get_token(KN);
    if (t == TOK_DONE && empty_allowed) return nullptr;
    if (t != TOK_DO) fail_expect("do", t);
    ParseNode* body = parse_list();
    need(TOK_DONE, KW);
    return body;
}

// in_list: [ linebreak 'in' word* ( ';' | newline ) ]
char** in_list() {
    if (get_token(KN) != TOK_IN) {
        unget_token();
        return nullptr;
    }
    WordList words;
    for (;;) {
        int t = get_token(0);
        if (t == ';' || t == '\n') break;
        if (t != TOK_WORD) fail_expect("newline' or ';", t);
        words.add(scanner.value.word);
    }
    // "in" with no words is an empty list (the loop runs no iteration), which
    // is not the same as no "in" at all (the loop walks the positional parameters)
    return words.finish();
}

// case_item: linebreak [ '(' ] pattern ( '|' pattern )* ')' list ( ';;' | linebreak 'esac' )
ParseNode* case_item() {
    WordList patterns;
    if (get_token(KN) != '(') unget_token();
    need(TOK_WORD, 0);
    patterns.add(scanner.value.word);
    int t;
    while ((t = get_token(0)) == '|') {
        need(TOK_WORD, 0);
        patterns.add(scanner.value.word);
    }
    if (t != ')') fail_expect(")", t);
    ParseNode* body = parse_list();
    t = get_token(KN);
    if (t == TOK_ESAC) unget_token();
    else if (t != TOK_DSEMI) fail_expect(";;", t);
    return make(NODE_CASE_ITEM, body, nullptr, patterns.finish());
}

// case_items: case_item* up to 'esac'
ParseNode* case_items() {
    ParseNode* head = nullptr;
    ParseNode** last = &head;
    for (;;) {
        int t = get_token(KN);
        unget_token();
        if (t == TOK_ESAC) break;
        ParseNode* item = case_item();
        *last = item;
        last = &item->right;
    }
    return head;
}

// for_clause: 'for' name in_list do_group; select_clause: 'select' name in_list do_group
ParseNode* loop_command(int kind) {
    need(TOK_WORD, 0);
    char* name = copy_identifier();
    parser.nesting++;
    char** words = in_list();
    ParseNode* body = do_group(false);
    parser.nesting--;
    ParseNode* n = make(kind, body, nullptr, words);
    n->name = name;
    return n;
}

// if_clause: 'if' list then_part 'fi'
ParseNode* if_command() {
    parser.nesting++;
    ParseNode* cond = parse_list();
    ParseNode* then = then_part();
    need(TOK_FI, KW);
    parser.nesting--;
    return make(NODE_IF, cond, then);
}

// case_clause: 'case' word linebreak 'in' case_item* 'esac'
ParseNode* case_command() {
    need(TOK_WORD, 0);
    char* word = scanner.value.word;
    parser.nesting++;
    need(TOK_IN, KN);
    ParseNode* items = case_items();
    need(TOK_ESAC, KW);
    parser.nesting--;
    ParseNode* node = make(NODE_CASE, items);
    node->name = word;
    return node;
}

// while_clause: ( 'while' | 'until' ) list do_group
ParseNode* while_command(int kind) {
    parser.nesting++;
    ParseNode* cond = parse_list();
    ParseNode* body = do_group(true);
    parser.nesting--;
    return make(kind, cond, body);
}

// function_definition: 'function' name linebreak '{' list '}'
ParseNode* function_command() {
    need(TOK_WORD, 0);
    char* name = copy_identifier();
    need('{', KN);
    ParseNode* node = make(NODE_FUNCTION, group(NODE_BRACE, '}'));
    node->name = name;
    return node;
}

// compound_command: subshell | brace_group | if_clause | case_clause | for_clause
//     | select_clause | while_clause | until_clause | function_definition
//     | 'time' pipeline | '[[' test ']]'
// None when the token t begins none of them.
ParseNode* compound_command(int t) {
    switch (t) {
    case '(':
        return group(NODE_SUBSHELL, ')');
    case '{':
        return group(NODE_BRACE, '}');
    case TOK_IF:
        return if_command();
    case TOK_CASE:
        return case_command();
    case TOK_FOR:
        return loop_command(NODE_FOR);
    case TOK_SELECT:
        return loop_command(NODE_SELECT);
    case TOK_WHILE:
        return while_command(NODE_WHILE);
    case TOK_UNTIL:
        return while_command(NODE_UNTIL);
    case TOK_FUNCTION:
        return function_command();
    case TOK_TIME:
        return make(NODE_TIME, parse_pipeline(true));
    case TOK_DBRACKET:
        return test_command();
    default:
        return nullptr;
    }
}

// io_redirect*: the redirections after a command, added to the ones before it and
// kept on the command (a compound command's on a wrapper of its own).
ParseNode* trailing_redirections(ParseNode* node, RedirList& redirs) {
    for (;;) {
        if (get_token(0) != TOK_REDIR) {
            unget_token();
            break;
        }
        add_redirection(redirs);
    }
    if (redirs.count) {
        auto** v = static_cast<IoRedirect**>(parse_alloc((redirs.count + 1) * sizeof(IoRedirect*)));
        memcpy(v, redirs.items, redirs.count * sizeof(IoRedirect*));
        v[redirs.count] = nullptr;
        if (node->kind != NODE_SIMPLE && node->kind != NODE_SUBSHELL) node = make(NODE_SUBSHELL, node);
        node->redirections = v;
    }
    return node;
}

// command: io_redirect* ( simple_command | compound_command ) io_redirect*
//     | name '(' ')' brace_group
// One command with its redirections; none when no command starts here.
ParseNode* parse_unit(bool skip_newlines) {
    DepthGuard guard;
    RedirList redirs;
    int flags = KA;
    if (skip_newlines || parser.nesting > 0) flags |= LEX_SKIP_NEWLINES;
    int t = get_token(flags);
    while (t == TOK_REDIR) {
        add_redirection(redirs);
        t = get_token(KA);
    }
    ParseNode* node;
    switch (t) {
    case TOK_EOF:
        fail_message("unexpected EOF");
    case ';':
        unget_token();
        node = empty_simple();
        break;
    case TOK_WORD:
    case TOK_DPAREN:
        node = simple_command(t, redirs);
        if (node->kind == NODE_FUNCTION) return node;
        break;
    default:
        node = compound_command(t);
        if (!node) {
            unget_token();
            if (!redirs.count) return nullptr;
            node = empty_simple();
        }
        break;
    }
    return trailing_redirections(node, redirs);
}

// pipeline: command ( '|' linebreak command )*
ParseNode* parse_pipeline(bool skip_newlines) {
    ParseNode* head = parse_unit(skip_newlines);
    if (!head) return nullptr;
    ParseNode** last = &head;
    while (get_token(0) == '|') {
        ParseNode* next = parse_unit(true);
        if (!next) fail_syntax("no commands found following pipe");
        ParseNode* pipe = make(NODE_PIPE, *last, next);
        *last = pipe;
        last = &pipe->right;
    }
    unget_token();
    return head;
}

// and_or: pipeline ( ( '&&' | '||' ) linebreak pipeline )*
ParseNode* parse_and_or() {
    ParseNode* left = parse_pipeline(false);
    if (!left) return nullptr;
    for (;;) {
        int t = get_token(0);
        if (t != TOK_ANDAND && t != TOK_OROR) break;
        ParseNode* right = parse_pipeline(true);
        if (!right) fail_syntax("no commands found following || or &&");
        left = make(t == TOK_ANDAND ? NODE_AND : NODE_OR, left, right);
    }
    unget_token();
    return left;
}

// list: and_or ( ( ';' | '&' | newline ) and_or )* [ ';' | '&' ]
ParseNode* parse_list() {
    ParseNode* head = parse_and_or();
    if (!head) return nullptr;
    ParseNode** last = &head;
    for (;;) {
        int t = get_token(0);
        if (t != ';' && t != '&' && !(t == '\n' && newline_separates())) {
            unget_token();
            break;
        }
        if (t == '&') *last = make(NODE_BACKGROUND, *last);
        // a separator may end the input: "a;" or a string's last newline
        if (parser.nesting == 0) {
            int ahead = get_token(KA);
            // inside an alias text a newline after ';' or '&', or a blank line,
            // separates like any newline there: the text's next line follows
            while (ahead == '\n' && newline_separates()) ahead = get_token(KA);
            unget_token();
            if (ahead == TOK_EOF) break;
        }
        ParseNode* next = parse_and_or();
        if (!next) break;
        ParseNode* seq = make(NODE_SEQUENCE, *last, next);
        *last = seq;
        last = &seq->right;
    }
    return head;
}

// command_end: newline | end of input (a last line without its newline)
void end_of_command() {
    int t = get_token(0);
    if (t == TOK_EOF) unget_token();
    else if (t != '\n') fail_expect("newline", t);
}

void finish_parse(InputSource* source) {
    scanner.source = source;
    if (source->kind == SRC_TERMINAL || source->kind == SRC_FILE) source->read_ptr = "";
    parser.token_pushed_back = false;
    parser.nesting = 0;
    parser.depth = 0;
    clear_alias_marks();
}

// A parse may start while another runs: a command substitution in a
// here-document delimiter is expanded when the body is read, in the middle of
// the line's parse. The inner parse gives the outer one its state back.
int parses_running = 0;

struct OuterParse {
    bool nested;
    ParseSave saved;
    OuterParse() : nested(parses_running > 0) {
        if (nested) save_parse_state(saved);
        parses_running++;
    }
    ~OuterParse() {
        parses_running--;
        if (nested) restore_parse_state(saved);
    }
    OuterParse(const OuterParse&) = delete;
    OuterParse& operator=(const OuterParse&) = delete;
};

}  // namespace

ParseNode* parse_command(InputSource* source) {
    OuterParse outer;
    scanner.source = source;
    scanner.errors = 0;
    parser.nesting = 0;
    parser.depth = 0;
    parser.token_pushed_back = false;
    reset_scanner();
    ParseNode* tree = nullptr;
    try {
        // blank lines between the commands of a string are not commands of their own
        int flags = KA;
        if (source->kind != SRC_TERMINAL && source->kind != SRC_FILE) flags |= LEX_SKIP_NEWLINES;
        int t = get_token(flags);
        unget_token();
        if (t == TOK_EOF) {
            tree = make(NODE_END);
        } else {
            tree = parse_list();
            end_of_command();
        }
    } catch (const ParseAbort&) {
        tree = nullptr;
    } catch (...) {
        // bodies already written belong to a command that will never run
        drop_pending_heredocs();
        finish_parse(source);
        throw;
    }
    finish_parse(source);
    if (scanner.errors || !tree) {
        drop_pending_heredocs();
        return nullptr;
    }
    return tree;
}

void save_parse_state(ParseSave& saved) {
    saved.scan = scanner;
    saved.parse = parser;
}

void restore_parse_state(const ParseSave& saved) {
    scanner = saved.scan;
    parser = saved.parse;
}

ParseNode* new_node() {
    auto* n = static_cast<ParseNode*>(shell_alloc(sizeof(ParseNode)));
    if (!n) {
        discard_input_line();
        print_error_at("command line too complicated");
    }
    return n;
}

ParseNode* make_node(int kind, ParseNode* left, ParseNode* right, char** list) {
    ParseNode* n = new_node();
    if (!n) return nullptr;
    n->kind = kind;
    n->left = left;
    n->right = right;
    n->list = list;
    return n;
}

void syntax_error(const char* message) {
    discard_input_line();
    print_error_at("%s - %s", "Syntax error", message);
}

bool expect(int token, int flags) {
    int errors = scanner.errors;
    int t = read_token(flags);
    if (t == token) return true;
    // a scanner error has spoken already
    if (scanner.errors == errors) {
        discard_input_line();
        print_error_at("%s - Expecting '%s', found '%s'", "Syntax error", token_name(token),
                       token_name(t));
    }
    return false;
}
