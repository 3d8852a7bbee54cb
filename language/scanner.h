// The lexical scanner: character classes, the input-source stack, tokens and encoded words.
#pragma once
#include <cstddef>

#include "language/node.h"
#include "language/source.h"

// ---- character classes ----

// Bits of char_class. NUL carries CLASS_WORD_END and CLASS_IFS.
enum : unsigned char {
    CLASS_NAME = 0x01,      // A-Z, a-z, '_': may start a name
    CLASS_DIGIT = 0x02,     // 0-9
    CLASS_WORD_END = 0x04,  // NUL, blank, tab, newline, | & ; < > ( )
    CLASS_SPECIAL = 0x08,   // * @ # ! $ - ?: special parameters
    CLASS_OPERATOR = 0x10,  // = - + ? # %: substitution operators
    CLASS_IFS = 0x20,       // the characters of IFS
    CLASS_PATTERN = 0x40,   // ? * [
};

extern unsigned char char_class[256];

// Builds the table at start-up; the IFS bit starts on NUL, blank, tab and newline
// until IFS itself is marked.
void build_class_table();
// Adds bits to every character of chars. With CLASS_IFS the old IFS marks are
// removed first (NUL keeps its mark), so the call replaces the IFS set.
void mark_class(const char* chars, int bits);

inline bool is_name_char(int c) {
    return char_class[static_cast<unsigned char>(c)] & (CLASS_NAME | CLASS_DIGIT);
}

// ---- input sources ----

// A source of the given kind in the current area, with an empty read pointer.
// Null (after the out-of-memory message) when memory ran out.
InputSource* new_source(int kind);
// Puts a source on top of the stack (its link becomes the old top) / takes the top off.
void push_source(InputSource* source);
void pop_source();

// The next character of the current source, refilling it by its kind; 0 at end of input.
int read_char();
// Gives back the character just read. After an end of input it does nothing.
void unread_char();

// ---- tokens ----

// Flags of next_token, combined freely.
enum : int {
    LEX_SKIP_NEWLINES = 0x01,  // newline tokens are skipped (after the pending here-documents)
    LEX_HEREDOC = 0x02,        // here-document mode: the whole input is one word
    LEX_ALIASES = 0x04,        // the word is tested for aliases
    LEX_KEYWORDS = 0x08,       // the word is tested for keywords
    LEX_ARITH = 0x10,          // the text of (( ... )) up to the closing ))
    LEX_TEST_WORDS = 0x20,     // inside [[ ]]: words end at IFS characters, no units
};

// The value of the last token: the encoded word of TOK_WORD (current area, exact
// size) or the IoRedirect of TOK_REDIR (current area, the word not yet attached).
union TokenValue {
    char* word;
    IoRedirect* redirect;
};

// The identifier buffer holds up to this many leading plain characters of a word.
inline constexpr int IDENT_SIZE = 64;

// The scanner's state in one piece: what a parse that runs inside another
// construct (eval, '.', a trap, a command substitution, a here-document body) must
// give back when it ends. save_parse_state (language/parser.h) saves it together
// with the parser's.
struct ScanState {
    InputSource* source;          // the top of the source stack: the source read now
    InputSource* eof_terminal;    // a terminal that ran dry during this command
    bool last_read_eof;           // the last read_char met the end of input
    bool alias_ended_blank;       // the alias text just left ended in a blank or tab
    bool alias_marks_stale;       // an alias source ended: clear the marks before the next token
    bool reading_heredoc_body;    // a here-document body is read: terminal lines keep their blanks
    int errors;                   // errors counted by discard_input_line since parse_command began;
                                  // the parser reports no tree while it is not 0
    TokenValue value;             // the value of the last token
    // The identifier buffer: the leading plain characters of the last word. Reads as
    // the word's text when the word is plain and shorter than IDENT_SIZE characters,
    // as empty otherwise; from the second byte on it always holds the leading plain part.
    char ident[IDENT_SIZE + 2];
};
extern ScanState scanner;

// Reads the next token. Errors go through discard_input_line and print_error_at;
// when that returns (noexec), the result is TOK_EOF and scanner.errors is counted.
int next_token(int flags);

// The name of a token in syntax messages.
const char* token_name(int token);
// The keyword token of a plain text, or 0.
int find_keyword(const char* text);

// After a syntax error: counts the error, pops every alias source and empties
// the read pointer of the source below, so the rest of the line is not used.
void discard_input_line();

// Forgets the per-command scanner state (a terminal's end of input, alias marks);
// parse_command calls it before it starts.
void reset_scanner();

// ---- encoded words ----

// The operator bit, set on the operator byte of a parameter substitution: on '#'
// and '%' it marks the doubled form (the longest match), on '-', '=', '?' and '+'
// the form written with a colon (an empty value counts as unset). The byte without
// it is the operator character itself.
inline constexpr unsigned char PARAM_OP_BIT = 0x80;

// The byte after one item of an encoded word that starts at p (p must not be at
// the word's end). Substitutions are skipped as a whole, nested ones included.
const char* skip_word_item(const char* p);
// The number of bytes of an encoded word before its final 0 (substitutions hold 0
// bytes of their own, so strlen does not tell).
size_t word_length(const char* word);
// True when every item of the word is a plain character.
bool word_is_plain(const char* word);
// An encoded word of plain characters for text, in the current area (null after
// the out-of-memory message).
char* plain_word(const char* text);
