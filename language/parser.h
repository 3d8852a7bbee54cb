// The parser: one complete command from an input source into a tree of ParseNodes.
#pragma once

#include "language/node.h"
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

// Parser state.
extern int last_token;          // the token read last
extern bool token_pushed_back;  // last_token waits for the next reader
extern int parse_nesting;       // open compound constructs: newlines separate inside them

// Redirections one command may carry.
inline constexpr int MAX_REDIRECTIONS = 10;
// Compound commands nested deeper than this are refused as too complicated.
inline constexpr int MAX_PARSE_DEPTH = 500;
