// The parser: one complete command from an input source into a tree of ParseNodes.
#pragma once

#include "language/node.h"
#include "language/scanner.h"
#include "language/source.h"

// Reads one complete command from source (which becomes the current source): at
// the top level of a terminal or file source, everything up to the end of a line.
// Returns the tree (current area), a NODE_END node at end of input, or none for an
// empty line or after a syntax error. A terminal or file source's read pointer is
// emptied afterwards: the rest of its line is not used.
ParseNode* parse_command(InputSource* source);

// A zero-filled node in the current area; none after "command line too complicated".
ParseNode* new_node();
ParseNode* make_node(int kind, ParseNode* left, ParseNode* right, char** list);

// Drops the rest of the line and reports "Syntax error - message".
void syntax_error(const char* message);
// Reads a token with the flags; when it is not the expected one, drops the rest of
// the line, reports what was expected and what was found, and returns false.
bool expect(int token, int flags);

// The parser's state in one piece; the parser keeps the only one, private to it.
struct ParseState {
    int last_token;          // the token read last
    bool token_pushed_back;  // last_token waits for the next reader
    int nesting;             // open compound constructs: newlines separate inside them
    int depth;               // recursion depth of the command rule
};

// Everything a parse changes in the scanner and the parser. Whatever reads
// commands or words inside another construct (eval, '.', traps, command
// substitution, here-document bodies, a parse that starts in the middle of
// another) saves it first and gives it back on every way out. The alias marks
// (alias.h) and the here-document lists (heredoc.h) are not part of it: the marks
// belong to the command being read and every parse clears them, and the pending
// bodies are set aside by the reader of the bodies itself.
struct ParseSave {
    ScanState scan;
    ParseState parse;
};
void save_parse_state(ParseSave& saved);
void restore_parse_state(const ParseSave& saved);

// Redirections one command may carry.
inline constexpr int MAX_REDIRECTIONS = 10;
// Compound commands nested deeper than this are refused as too complicated.
inline constexpr int MAX_PARSE_DEPTH = 500;
