// Input sources: the stack the scanner reads characters from.
#pragma once
#include <cstdio>

struct AliasEntry;

// Source kinds; the numbers are the stored values.
enum SourceKind {
    SRC_FINISHED = 0,
    SRC_TERMINAL = 1,
    SRC_FILE = 2,
    SRC_STRING_NONL = 3,   // string without a final newline
    SRC_STRING = 4,        // -c, traps, command substitution: a final "\n" is supplied
    SRC_WORDS_BEFORE = 5,  // eval's word list, before a word
    SRC_ALIAS = 6,
    SRC_WORDS_AFTER = 8,   // word list, after a word
};

struct InputSource {
    const char* read_ptr;  // next character; an empty string when the source needs refilling
    int kind;
    FILE* stream;          // file kind
    char** words;          // word-list kinds: the next word
    AliasEntry* alias;     // alias kind
    int line;              // lines read so far (terminal and file kinds)
    const char* name;      // file name for message prefixes, or none
    bool echo;             // text read is also written to standard output (verbose)
    InputSource* link;     // the source below
};

// The top of the stack, the source the scanner reads, is scanner.source
// (language/scanner.h).
