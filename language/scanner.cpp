// The lexical scanner: reads the source stack and cuts it into tokens and encoded words.
#include "language/scanner.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "host/files.h"
#include "interactive/edit.h"
#include "language/alias.h"
#include "language/heredoc.h"

unsigned char char_class[256];
ScanState scanner = {};

namespace {

// ---- input ----

// Room for the longest terminal line (1000 characters, newline, NUL) and some spare.
constexpr int TERMINAL_LINE_SIZE = 1024;
char terminal_line[TERMINAL_LINE_SIZE];
// File lines go to the frame's buffer; this one serves a frame that has none.
char spare_line_buffer[FILE_LINE_SIZE];

void echo_text(const InputSource* s, const char* text) {
    if (s->echo) fputs(text, stdout);
}

// The final newline of a string; the source is finished after it.
void supply_newline(InputSource* s) {
    s->read_ptr = "\n";
    s->kind = SRC_FINISHED;
    echo_text(s, "\n");
}

// A terminal: the next line typed, its leading blanks dropped outside a body.
bool refill_terminal(InputSource* s) {
    if (s == scanner.eof_terminal) return false;
    poll_signals();
    int n = read_command_line(terminal_line, TERMINAL_LINE_SIZE - 1);
    if (n <= 0) {
        scanner.eof_terminal = s;
        return false;
    }
    if (n > TERMINAL_LINE_SIZE - 1) n = TERMINAL_LINE_SIZE - 1;
    terminal_line[n] = 0;
    // a NUL byte ends the line's text but not the line: its newline stays
    size_t text = strlen(terminal_line);
    if (text < static_cast<size_t>(n) && terminal_line[n - 1] == '\n') {
        terminal_line[text] = '\n';
        terminal_line[text + 1] = 0;
    }
    const char* p = terminal_line;
    // a here-document body keeps its blanks: they are part of the text
    if (!scanner.reading_heredoc_body)
        while (*p && (char_class[static_cast<unsigned char>(*p)] & CLASS_IFS)) p++;
    if (*p) {
        s->line++;
    } else if (p != terminal_line) {
        p--;  // a line of blanks only counts as its newline
    }
    s->read_ptr = p;
    echo_text(s, p);
    return true;
}

// One line of a file into buf (FILE_LINE_SIZE bytes): up to and including its
// newline, or the first FILE_LINE_SIZE - 1 bytes of a longer line, whose rest the
// next call delivers. A NUL byte ends the line's text but not the line: the bytes
// after it are dropped up to the newline, which is kept, so the next line is not
// joined to this one. False at end of file with nothing read.
bool read_file_line(FILE* stream, char* buf) {
    size_t n = 0;
    int c = EOF;
    while (n < FILE_LINE_SIZE - 1 && (c = getc(stream)) != EOF) {
        if (c == 0) {
            while ((c = getc(stream)) != EOF && c != '\n') {
            }
            if (c == '\n') buf[n++] = '\n';
            // a line that held nothing but a NUL still counts as read
            c = '\n';
            break;
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = 0;
    return n > 0 || c == '\n';
}

// A file: its next line into the frame's line buffer.
bool refill_file(InputSource* s) {
    if (!s->stream) {
        s->kind = SRC_FINISHED;
        return false;
    }
    poll_signals();
    char* buf = env.file_line_buffer ? env.file_line_buffer : spare_line_buffer;
    if (!read_file_line(s->stream, buf)) {
        // the stream is done with; the caller sees SRC_FINISHED and does not close it again
        if (s->stream != stdin) close_stream(s->stream);
        s->stream = nullptr;
        s->kind = SRC_FINISHED;
        s->read_ptr = "";
        return false;
    }
    s->line++;
    s->read_ptr = buf;
    echo_text(s, buf);
    return true;
}

// Gives the current source more text; false at end of input. An alias source
// that ends is popped, and the reader goes on with the source below it.
bool refill() {
    InputSource* s = scanner.source;
    switch (s->kind) {
    case SRC_TERMINAL:
        return refill_terminal(s);
    case SRC_FILE:
        return refill_file(s);
    case SRC_STRING:
        supply_newline(s);
        return true;
    case SRC_WORDS_BEFORE:
        if (s->words && *s->words) {
            s->read_ptr = *s->words++;
            s->kind = SRC_WORDS_AFTER;
            echo_text(s, s->read_ptr);
        } else {
            supply_newline(s);
        }
        return true;
    case SRC_WORDS_AFTER:
        if (s->words && *s->words) {
            s->read_ptr = " ";
            s->kind = SRC_WORDS_BEFORE;
            echo_text(s, " ");
        } else {
            supply_newline(s);
        }
        return true;
    case SRC_ALIAS: {
        const char* v = s->alias ? s->alias->value : "";
        size_t n = strlen(v);
        if (n && (v[n - 1] == ' ' || v[n - 1] == '\t')) scanner.alias_ended_blank = true;
        scanner.alias_marks_stale = true;
        // the value may have been removed while it was read: it goes now
        if (s->alias) alias_source_closed(s->alias);
        s->alias = nullptr;
        s->read_ptr = "";
        if (!s->link) {
            s->kind = SRC_FINISHED;
            return false;
        }
        scanner.source = s->link;
        return true;
    }
    default:  // finished, or a string without a final newline
        return false;
    }
}

inline int next_char() {
    InputSource* s = scanner.source;
    if (!s) return read_char();
    unsigned char c = static_cast<unsigned char>(*s->read_ptr);
    if (c) {
        s->read_ptr++;
        scanner.last_read_eof = false;
        return c;
    }
    return read_char();
}

// ---- errors ----

// Unwinds next_token after a reported error when the error sequence returned.
struct ScanAbort {};

[[noreturn]] void scan_error(const char* message) {
    discard_input_line();
    print_error_at("%s", message);
    throw ScanAbort{};
}

[[noreturn]] void scan_bad_operator(int c) {
    discard_input_line();
    print_error_at("Unknown substitution operator '%c'", c);
    throw ScanAbort{};
}

// must_alloc has printed its message already.
[[noreturn]] void scan_out_of_memory() {
    discard_input_line();
    throw ScanAbort{};
}

// ---- the word being built ----

// The word being built and the state stack of one pass of the scanner. It lives
// only while one token is read and is never saved: a parse inside another one
// starts only between two tokens, where the word is empty and the stack at its
// bottom.
//
// Most words fit the static buffer; a longer one moves to a block that doubles as
// it fills. That block is permanent and freed at the next word, so an unwound
// scan can never leave a pointer into a released area.
constexpr size_t SMALL_WORD = 256;
constexpr int STATE_STACK = 64;
struct ScanPass {
    unsigned char small_word[SMALL_WORD];
    unsigned char* out;                  // the word: small_word or the larger block
    size_t out_len;
    size_t out_cap;
    unsigned char states[STATE_STACK];   // WordState values
    int sp;                              // states[sp] is the current state
    int arith_depth;                     // open parentheses inside $(( ))
    int arith_cmd_depth;                 // open parentheses inside (( ))
};
ScanPass pass = {{}, pass.small_word, 0, SMALL_WORD, {}, 0, 0, 0};

void grow_word() {
    size_t cap = pass.out_cap * 2;
    auto* p = static_cast<unsigned char*>(set_block_area(must_alloc(cap), 0));
    if (!p) scan_out_of_memory();
    memcpy(p, pass.out, pass.out_len);
    if (pass.out != pass.small_word) release_block(pass.out);
    pass.out = p;
    pass.out_cap = cap;
}

inline void put(int b) {
    if (pass.out_len == pass.out_cap) grow_word();
    pass.out[pass.out_len++] = static_cast<unsigned char>(b);
}

inline void put2(int code, int c) {
    put(code);
    put(c);
}

void reset_word() {
    if (pass.out != pass.small_word) release_block(pass.out);
    pass.out = pass.small_word;
    pass.out_cap = SMALL_WORD;
    pass.out_len = 0;
}

// ---- the state stack ----

enum WordState : unsigned char {
    ST_UNQUOTED = 0,
    ST_SQUOTE = 1,
    ST_DQUOTE = 2,
    ST_OPERAND = 3,   // operand of ${...}
    ST_COMSUB = 4,    // $( ... ) text
    ST_BACKQUOTE = 5,
    ST_HEREDOC = 6,   // here-document text; also the double-quote rules
    ST_ARITH_CMD = 7, // text of (( ... ))
    ST_ARITH = 8,     // $(( ... )) text
    ST_PARAM = 9,     // after ${name
    ST_SUBSCRIPT = 10,
};


inline void push_state(int s) {
    if (pass.sp == STATE_STACK - 1) scan_error("quoting nested too deeply");
    pass.states[++pass.sp] = static_cast<unsigned char>(s);
}

inline void pop_state() {
    if (pass.sp > 0) pass.sp--;
}

// ---- the state machine's shared rules ----

// '$' ( name | digit | special | '{' name ... | '(' text | '((' expression ):
// a substitution begins; without one of these the '$' stands for itself.
void dollar() {
    int n = next_char();
    if (n == '(') {
        int n2 = next_char();
        if (n2 == '(') {
            put(CH_ARITH);
            push_state(ST_ARITH);
            pass.arith_depth = 0;
        } else {
            unread_char();
            put(CH_COMSUB);
            push_state(ST_COMSUB);
        }
    } else if (n == '{') {
        put(PARAM_OPEN);
        push_state(ST_PARAM);
        int c = next_char();
        if (!(char_class[c] & (CLASS_NAME | CLASS_DIGIT | CLASS_SPECIAL)))
            scan_error("invalid variable name");
        put(c);
        int first = c;
        c = next_char();
        if (first == '#' && (c == '*' || c == '@')) {
            // ${#*} and ${#@}: the number of positional parameters
            put(c);
            c = next_char();
        }
        for (; is_name_char(c); c = next_char()) put(c);
        put(0);
        unread_char();
    } else if (char_class[n] & CLASS_NAME) {
        put(PARAM_OPEN);
        int c = n;
        do {
            put(c);
            c = next_char();
        } while (is_name_char(c));
        put(0);
        put(PARAM_CLOSE);
        unread_char();
    } else if (char_class[n] & (CLASS_DIGIT | CLASS_SPECIAL)) {
        put(PARAM_OPEN);
        put(n);
        put(0);
        put(PARAM_CLOSE);
    } else {
        put2(CH_PLAIN, '$');
        unread_char();
    }
}

// Here-document and double-quote rules: only $, ` and backslash are special.
void heredoc_rules(int c) {
    if (c == '$') {
        dollar();
    } else if (c == '`') {
        put(CH_COMSUB);
        push_state(ST_BACKQUOTE);
    } else if (c == '\\') {
        int n = next_char();
        if (n == '$' || n == '\\' || n == '`' || n == '"') {
            put2(CH_ESCAPED, n);
        } else if (n == '\n') {
            // a joined line
        } else {
            put2(CH_PLAIN, '\\');
            if (n) put2(CH_PLAIN, n);
        }
    } else {
        put2(CH_PLAIN, c);
    }
}

// Unquoted rules. False when a backslash-newline starts the token, which is
// then skipped like a blank.
bool unquoted_rules(int c) {
    if (c == '\'') {
        put(SQ_OPEN);
        push_state(ST_SQUOTE);
    } else if (c == '"') {
        put(DQ_OPEN);
        push_state(ST_DQUOTE);
    } else if (c == '\\') {
        int n = next_char();
        if (n == '\n') {
            if (pass.out_len == 0 && pass.sp == 0) return false;
        } else {
            // a backslash at the very end of the input stands for itself
            put2(CH_ESCAPED, n ? n : '\\');
        }
    } else {
        heredoc_rules(c);
    }
    return true;
}

// After ${name: the operator, a subscript or the closing brace.
void param_rules(int c) {
    if (c == '}') {
        unread_char();
        pass.states[pass.sp] = ST_OPERAND;
    } else if (c == '[') {
        put(SUBSCRIPT_OPEN);
        push_state(ST_SUBSCRIPT);
    } else if (c == '#' || c == '%') {
        int n = next_char();
        if (n == c) {
            put(c | PARAM_OP_BIT);
        } else {
            unread_char();
            put(c);
        }
        pass.states[pass.sp] = ST_OPERAND;
    } else if (c == ':') {
        int c2 = next_char();
        if (!c2) scan_error("no closing quote");
        if (!(char_class[c2] & CLASS_OPERATOR)) scan_bad_operator(c2);
        put(c2 | PARAM_OP_BIT);
        pass.states[pass.sp] = ST_OPERAND;
    } else {
        if (!(char_class[c] & CLASS_OPERATOR)) scan_bad_operator(c);
        put(c);
        pass.states[pass.sp] = ST_OPERAND;
    }
}

// ---- tokens ----

// ORDER: the stored order of the keyword table; messages name tokens from it.
struct Keyword {
    const char* text;
    int token;
};
const Keyword keywords[] = {
    {"for", TOK_FOR},       {"case", TOK_CASE},     {"esac", TOK_ESAC},    {"while", TOK_WHILE},
    {"do", TOK_DO},         {"done", TOK_DONE},     {"if", TOK_IF},        {"in", TOK_IN},
    {"then", TOK_THEN},     {"else", TOK_ELSE},     {"elif", TOK_ELIF},    {"until", TOK_UNTIL},
    {"fi", TOK_FI},         {"select", TOK_SELECT}, {"time", TOK_TIME},    {"function", TOK_FUNCTION},
    {"[[", TOK_DBRACKET},   {"{", '{'},             {"}", '}'},
};

void fill_identifier(const char* w) {
    int n = 0;
    while (n < IDENT_SIZE && w[0] == CH_PLAIN) {
        scanner.ident[n++] = w[1];
        w += 2;
    }
    scanner.ident[n] = 0;
    scanner.ident[n + 1] = 0;
    if (n == IDENT_SIZE || *w) scanner.ident[0] = 0;
}

bool alias_on_source_chain(const AliasEntry* e) {
    for (const InputSource* s = scanner.source; s && s->kind == SRC_ALIAS; s = s->link)
        if (s->alias == e) return true;
    return false;
}

int redirection_token(int c, int unit) {
    auto* io = static_cast<IoRedirect*>(must_alloc(sizeof(IoRedirect)));
    if (!io) scan_out_of_memory();
    io->unit = static_cast<short>(unit >= 0 ? unit : (c == '<' ? 0 : 1));
    int type;
    int n = next_char();
    if (n == '<' || n == '>') {
        if (n == c) type = c == '<' ? IO_HERE : IO_APPEND;
        else type = IO_READWRITE;
        n = next_char();
    } else {
        type = c == '<' ? IO_READ : IO_WRITE;
    }
    if (type == IO_HERE && n == '-') type |= IO_STRIP;
    else if (n == '&') type = IO_DUP;
    else if (n == '|' && type == IO_WRITE) type |= IO_CLOBBER;
    else unread_char();
    io->type = static_cast<unsigned short>(type);
    scanner.value.redirect = io;
    return TOK_REDIR;
}

// ---- the states ----

// Each reads one character c in its state; a state ends by popping itself.

// ' text ': every character up to the closing quote stands for itself.
inline void squote_char(int c) {
    if (c == '\'') {
        put(SQ_CLOSE);
        pop_state();
    } else {
        put2(CH_SQUOTED, c);
    }
}

// " text ": the double-quote rules up to the closing quote.
inline void dquote_char(int c) {
    if (c == '"') {
        put(DQ_CLOSE);
        pop_state();
    } else {
        heredoc_rules(c);
    }
}

// ${name op operand }: the operand follows the unquoted rules up to the brace.
inline void operand_char(int c) {
    if (c == '}') {
        put(PARAM_CLOSE);
        pop_state();
    } else {
        unquoted_rules(c);
    }
}

// $( text ): the text as it stands, parentheses nesting, up to the matching one.
inline void comsub_char(int c) {
    if (c == '(') {
        push_state(ST_COMSUB);
        put(c);
    } else if (c == ')') {
        pop_state();
        put(pass.states[pass.sp] == ST_COMSUB ? c : 0);
    } else {
        put(c);
    }
}

// ` text `: the text with \$, \\ and \` unescaped and \newline joined.
inline void backquote_char(int c) {
    if (c == '`') {
        put(0);
        pop_state();
    } else if (c == '\\') {
        int n = next_char();
        if (n == '\n') return;
        if (n != '$' && n != '\\' && n != '`') put('\\');
        if (n) put(n);
    } else {
        put(c);
    }
}

// (( expression )): the double-quote rules up to the unmatched "))". True there.
inline bool arith_cmd_char(int c) {
    // parentheses inside the expression nest: ((a*(b+c))) ends at the last two
    if (c == '(') {
        pass.arith_cmd_depth++;
        put2(CH_PLAIN, c);
    } else if (c == ')' && pass.arith_cmd_depth > 0) {
        pass.arith_cmd_depth--;
        put2(CH_PLAIN, c);
    } else if (c == ')') {
        if (next_char() == ')') return true;
        unread_char();
        put2(CH_PLAIN, c);
    } else {
        heredoc_rules(c);
    }
    return false;
}

// $(( expression )): the text as it stands, parentheses nesting, up to "))".
inline void arith_char(int c) {
    if (c == '(') {
        pass.arith_depth++;
        put(c);
    } else if (c == ')' && pass.arith_depth > 0) {
        pass.arith_depth--;
        put(c);
    } else if (c == ')') {
        if (next_char() != ')') scan_error("maths sub-expression not closed");
        put(0);
        pop_state();
    } else {
        put(c);
    }
}

// ${name[ subscript ]: the unquoted rules up to the bracket.
inline void subscript_char(int c) {
    if (c == ']') {
        put(SUBSCRIPT_CLOSE);
        pop_state();
    } else {
        unquoted_rules(c);
    }
}

// ---- one token ----

constexpr int RESCAN = -1;   // an alias source was pushed: scan again
constexpr int RESTART = -2;  // no token began: start over with the next character

// blank* [ '#' comment ]: the first character of a token.
inline int skip_blanks(int c) {
    while (c == ' ' || c == '\t') c = next_char();
    if (c == '#')
        while (c && c != '\n') c = next_char();
    return c;
}

// The text of a token from its first character c on, through the states, into the
// word being built. Returns the character that ended it (read already, 0 at the
// end of input), or RESTART when a joined line begins the token. closed is set
// when the text of (( )) ended at its "))".
inline int scan_text(int c, int flags, bool& closed) {
    const unsigned char end_mask = (flags & LEX_TEST_WORDS) ? CLASS_IFS : CLASS_WORD_END;
    for (; c; c = next_char()) {
        int st = pass.states[pass.sp];
        if (st == ST_UNQUOTED && (char_class[c] & end_mask)) break;
        // inside [[ ]] a ';' still ends a word, so "[[ -f x ]]; then" closes the test
        if (st == ST_UNQUOTED && c == ';' && (flags & LEX_TEST_WORDS)) break;
        switch (st) {
        case ST_UNQUOTED:
            if (!unquoted_rules(c)) return RESTART;
            break;
        case ST_SQUOTE:
            squote_char(c);
            break;
        case ST_DQUOTE:
            dquote_char(c);
            break;
        case ST_OPERAND:
            operand_char(c);
            break;
        case ST_COMSUB:
            comsub_char(c);
            break;
        case ST_BACKQUOTE:
            backquote_char(c);
            break;
        case ST_HEREDOC:
            heredoc_rules(c);
            break;
        case ST_ARITH_CMD:
            if (arith_cmd_char(c)) {
                closed = true;
                return c;
            }
            break;
        case ST_ARITH:
            arith_char(c);
            break;
        case ST_PARAM:
            param_rules(c);
            break;
        case ST_SUBSCRIPT:
            subscript_char(c);
            break;
        }
    }
    return c;
}

// [ digit ] ( '<' | '>' ): the unit a redirection operator c applies to, taken off
// the word when a single digit precedes it; -1 when c is no redirection.
inline int redirection_unit(int c, int flags) {
    if ((flags & LEX_TEST_WORDS) || (c != '<' && c != '>')) return -1;
    if (pass.out_len == 2 && pass.out[0] == CH_PLAIN && (char_class[pass.out[1]] & CLASS_DIGIT)) {
        pass.out_len = 0;
        return pass.out[1] - '0';
    }
    return c == '<' ? 0 : 1;
}

// A token that is no word, begun by c: newline, end of input, an operator or a
// redirection. RESTART for a newline that is skipped and for a separator between
// [[ ]] words.
int operator_token(int c, int unit, int flags) {
    switch (c) {
    case 0:
        // a body still owed at the end of the input is reported as unclosed
        if (heredocs_pending()) read_pending_heredocs();
        return TOK_EOF;
    case '\n':
        read_pending_heredocs();
        return (flags & LEX_SKIP_NEWLINES) ? RESTART : '\n';
    case '&':
        if (next_char() == '&') return TOK_ANDAND;
        unread_char();
        return '&';
    case '|':
        if (next_char() == '|') return TOK_OROR;
        unread_char();
        return '|';
    case ';':
        if (next_char() == ';') return TOK_DSEMI;
        unread_char();
        return ';';
    case '(': {
        int n = next_char();
        if (n == ')') return TOK_PARENS;
        if (n == '(') return TOK_DPAREN;
        unread_char();
        return '(';
    }
    case ')':
        return ')';
    case '<':
    case '>':
        return redirection_token(c, unit);
    default:
        // another IFS character between [[ ]] words: a separator
        return RESTART;
    }
}

// The alias substitution of the word just scanned: true when its value was pushed
// as a source, to be scanned in the word's place.
bool substitute_alias() {
    AliasEntry* e = find_alias(scanner.ident, true);
    // A tracked alias only remembers where the path search found the command.
    // Substituted, its full path would be refused by a restricted shell the
    // second time the command runs; the name is searched afresh.
    if (e && (e->flags & ALIAS_TRACKED) && restricted) e = nullptr;
    if (!e || (e->flags & ALIAS_IN_USE)) return false;
    if (!mark_alias_in_use(e)) scan_error("excessive recusrsive aliasing");
    if (alias_on_source_chain(e)) return false;
    InputSource* s = new_source(SRC_ALIAS);
    if (!s) scan_out_of_memory();
    s->read_ptr = e->value;
    s->alias = e;
    alias_source_opened(e);
    push_source(s);
    return true;
}

// The word just scanned: a keyword, RESCAN after an alias substitution, or
// TOK_WORD with a copy of the word.
int word_token(int flags) {
    fill_identifier(reinterpret_cast<const char*>(pass.out));
    // keywords and substituted aliases never need a copy of the word
    if (flags & LEX_KEYWORDS) {
        int k = find_keyword(scanner.ident);
        if (k) return k;
    }
    if ((flags & LEX_ALIASES) && scanner.ident[0] && substitute_alias()) return RESCAN;
    auto* word = static_cast<char*>(must_alloc(pass.out_len));
    if (!word) scan_out_of_memory();
    memcpy(word, pass.out, pass.out_len);
    reset_word();
    scanner.value.word = word;
    return TOK_WORD;
}

// One pass of the scanner: a token, or RESCAN after an alias substitution.
int scan(int& flags) {
    reset_word();
    const int initial = (flags & LEX_HEREDOC) ? ST_HEREDOC : (flags & LEX_ARITH) ? ST_ARITH_CMD : 0;
    for (;;) {
        pass.sp = 0;
        pass.states[0] = static_cast<unsigned char>(initial);
        pass.arith_cmd_depth = 0;
        int c = next_char();
        if (initial == ST_UNQUOTED) c = skip_blanks(c);
        if (scanner.alias_ended_blank) {
            scanner.alias_ended_blank = false;
            flags |= LEX_ALIASES;
        }
        bool closed = false;  // (( )) text ended by its closing parentheses
        c = scan_text(c, flags, closed);
        if (c == RESTART) continue;
        // an unfinished (( )) is as unclosed as an open quote
        if (pass.sp != 0 || (initial == ST_ARITH_CMD && !closed)) scan_error("no closing quote");
        if (initial == ST_UNQUOTED) {
            int unit = redirection_unit(c, flags);
            if (pass.out_len == 0) {
                int t = operator_token(c, unit, flags);
                if (t == RESTART) continue;
                return t;
            }
        }
        put(0);
        if (initial == ST_UNQUOTED) unread_char();
        return word_token(flags);
    }
}

}  // namespace

// ---- character classes ----

void build_class_table() {
    memset(char_class, 0, 255);
    for (int c = 'A'; c <= 'Z'; c++) char_class[c] |= CLASS_NAME;
    for (int c = 'a'; c <= 'z'; c++) char_class[c] |= CLASS_NAME;
    char_class[static_cast<unsigned char>('_')] |= CLASS_NAME;
    for (int c = '0'; c <= '9'; c++) char_class[c] |= CLASS_DIGIT;
    for (const char* p = " \t\n|&;<>()"; *p; p++)
        char_class[static_cast<unsigned char>(*p)] |= CLASS_WORD_END;
    char_class[0] |= CLASS_WORD_END;
    for (const char* p = "*@#!$-?"; *p; p++) char_class[static_cast<unsigned char>(*p)] |= CLASS_SPECIAL;
    for (const char* p = "=-+?#%"; *p; p++) char_class[static_cast<unsigned char>(*p)] |= CLASS_OPERATOR;
    for (const char* p = "?*["; *p; p++) char_class[static_cast<unsigned char>(*p)] |= CLASS_PATTERN;
    // the default IFS until the variable is marked
    mark_class(" \t\n", CLASS_IFS);
}

void mark_class(const char* chars, int bits) {
    if (bits & CLASS_IFS) {
        for (int i = 0; i < 256; i++) char_class[i] &= static_cast<unsigned char>(~CLASS_IFS);
        char_class[0] |= CLASS_IFS;
    }
    if (!chars) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars); *p; p++)
        char_class[*p] |= static_cast<unsigned char>(bits);
}

// ---- sources ----

InputSource* new_source(int kind) {
    auto* s = static_cast<InputSource*>(must_alloc(sizeof(InputSource)));
    if (!s) return nullptr;
    s->read_ptr = "";
    s->kind = kind;
    return s;
}

void push_source(InputSource* source) {
    source->link = scanner.source;
    scanner.source = source;
}

void pop_source() {
    if (scanner.source) scanner.source = scanner.source->link;
}

int read_char() {
    for (;;) {
        InputSource* s = scanner.source;
        if (!s) break;
        unsigned char c = static_cast<unsigned char>(*s->read_ptr);
        if (c) {
            s->read_ptr++;
            scanner.last_read_eof = false;
            return c;
        }
        if (!refill()) break;
    }
    scanner.last_read_eof = true;
    return 0;
}

void unread_char() {
    if (!scanner.last_read_eof && scanner.source) scanner.source->read_ptr--;
    scanner.last_read_eof = true;  // only one character goes back
}

// ---- tokens ----

int next_token(int flags) {
    if (scanner.alias_marks_stale) {
        scanner.alias_marks_stale = false;
        clear_alias_marks();
    }
    try {
        for (;;) {
            int t = scan(flags);
            if (t != RESCAN) return t;
        }
    } catch (const ScanAbort&) {
        reset_word();
        scanner.value.word = nullptr;
        return TOK_EOF;
    }
}

void reset_scanner() {
    scanner.eof_terminal = nullptr;
    scanner.alias_ended_blank = false;
    scanner.alias_marks_stale = false;
    clear_alias_marks();
}

int find_keyword(const char* text) {
    if (!text[0]) return 0;
    for (const Keyword& k : keywords)
        if (k.text[0] == text[0] && strcmp(k.text, text) == 0) return k.token;
    return 0;
}

const char* token_name(int token) {
    for (const Keyword& k : keywords)
        if (k.token == token) return k.text;
    switch (token) {
    case TOK_EOF: return "EOF";
    case TOK_WORD: return "word";
    case TOK_ANDAND: return "&&";
    case TOK_OROR: return "||";
    case TOK_DSEMI: return ";;";
    case TOK_REDIR: return "redirection";
    case TOK_PARENS: return "(..)";
    case TOK_DPAREN: return "((...))";
    case '\n': return "newline";
    }
    static char one[256][2];
    unsigned char c = static_cast<unsigned char>(token);
    one[c][0] = static_cast<char>(c);
    return one[c];
}

void discard_input_line() {
    scanner.errors++;
    while (scanner.source && scanner.source->kind == SRC_ALIAS && scanner.source->link) {
        if (scanner.source->alias) alias_source_closed(scanner.source->alias);
        scanner.source->alias = nullptr;
        scanner.source = scanner.source->link;
        scanner.alias_marks_stale = true;
    }
    scanner.alias_ended_blank = false;
    if (scanner.source) scanner.source->read_ptr = "";
    scanner.last_read_eof = true;
}

// ---- encoded words ----

const char* skip_word_item(const char* p) {
    switch (static_cast<unsigned char>(*p)) {
    case CH_PLAIN:
    case CH_SQUOTED:
    case CH_ESCAPED:
        return p[1] ? p + 2 : p + 1;
    case CH_COMSUB:
    case CH_ARITH:
        p++;
        while (*p) p++;
        return p + 1;
    case PARAM_OPEN:
        p++;
        while (*p) p++;  // the name
        p++;
        // subscript, operator byte and operand items up to the close
        while (*p && static_cast<unsigned char>(*p) != PARAM_CLOSE)
            p = static_cast<unsigned char>(*p) > SUBSCRIPT_CLOSE ? p + 1 : skip_word_item(p);
        return *p ? p + 1 : p;
    case SUBSCRIPT_OPEN:
        p++;
        while (*p && static_cast<unsigned char>(*p) != SUBSCRIPT_CLOSE) p = skip_word_item(p);
        return *p ? p + 1 : p;
    default:
        return p + 1;
    }
}

size_t word_length(const char* word) {
    const char* p = word;
    while (*p) p = skip_word_item(p);
    return static_cast<size_t>(p - word);
}

bool word_is_plain(const char* word) {
    for (; *word; word += 2)
        if (*word != CH_PLAIN || !word[1]) return false;
    return true;
}

char* plain_word(const char* text) {
    size_t n = strlen(text);
    auto* w = static_cast<char*>(must_alloc(2 * n + 1));
    if (!w) return nullptr;
    for (size_t i = 0; i < n; i++) {
        w[2 * i] = CH_PLAIN;
        w[2 * i + 1] = text[i];
    }
    w[2 * n] = 0;
    return w;
}
