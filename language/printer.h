// The tree printer: writes a parse tree back as shell text (functions, typeset -f).
#pragma once

struct ParseNode;

// Indentation level of the printer, in steps of four columns (two make a tab).
extern int print_level;

// Writes the tree to standard output. A function definition starts at the left
// margin; the other kinds print at the current level.
void print_tree(const ParseNode* node);
// Writes an encoded word to standard output in source form: quotes, escapes and
// substitutions as written, control characters in ^X form.
void print_word(const char* word);
