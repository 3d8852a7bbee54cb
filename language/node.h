// Parse-tree nodes and redirections shared by the parser, executor and printer.
#pragma once

// Node kinds. Kind 8 is not used.
enum NodeKind {
    NODE_END = 0,        // end of input; also the "then" node inside if
    NODE_SIMPLE = 1,     // simple command, (( )), [[ ]]
    NODE_SUBSHELL = 2,   // ( list ), and the wrapper carrying a compound command's redirections
    NODE_PIPE = 3,
    NODE_SEQUENCE = 4,
    NODE_OR = 5,
    NODE_AND = 6,
    NODE_FOR = 7,
    NODE_CASE = 9,
    NODE_IF = 10,
    NODE_WHILE = 11,
    NODE_UNTIL = 12,
    NODE_ELIF = 13,
    NODE_CASE_ITEM = 14,
    NODE_BRACE = 15,
    NODE_BACKGROUND = 16,
    NODE_FUNCTION = 17,
    NODE_SELECT = 18,
    NODE_TIME = 19,
};

struct IoRedirect;

// One node of a command tree, allocated zero-filled in the current area.
struct ParseNode {
    int kind;
    char** args;              // null-terminated encoded words, or none
    char** list;              // assignments, loop words or case patterns
    IoRedirect** redirections;  // null-terminated, or none
    ParseNode* left;
    ParseNode* right;
    char* name;               // for/select variable, case word, function name
};

// Redirection types (low 4 bits of type) and flags (the bits above).
enum : unsigned short {
    IO_READ = 1,      // <
    IO_WRITE = 2,     // >
    IO_READWRITE = 3, // <> or ><
    IO_HERE = 4,      // <<
    IO_APPEND = 5,    // >>
    IO_DUP = 6,       // <& or >&
    IO_TYPE_MASK = 0x0f,
    IO_EXPAND = 0x10,   // plain delimiter: the body is expanded on every use
    IO_STRIP = 0x20,    // <<-
    IO_CLOBBER = 0x40,  // >|
    IO_FUNCTION = 0x80, // the body file belongs to a stored function definition
};

struct IoRedirect {
    short unit;            // the descriptor redirected
    unsigned short type;   // type and flags
    char* word;            // target, descriptor, or here-document delimiter / file name
};

// Encoded word codes: every character of a word is preceded by one.
enum : unsigned char {
    WORD_END = 0,
    CH_PLAIN = 1,
    CH_SQUOTED = 2,
    CH_ESCAPED = 3,
    CH_COMSUB = 4,     // raw text, 0
    SQ_OPEN = 5,
    SQ_CLOSE = 6,
    DQ_OPEN = 7,
    DQ_CLOSE = 8,
    PARAM_OPEN = 9,    // name, 0, [operator], [operand], 10
    PARAM_CLOSE = 10,
    CH_ARITH = 11,     // raw text, 0
    SUBSCRIPT_OPEN = 12,
    SUBSCRIPT_CLOSE = 13,
};

// Tokens of the scanner besides the characters '\n', ';', '&', '|', '(', ')'.
enum Token {
    TOK_EOF = 0,
    TOK_WORD = 256,
    TOK_ANDAND = 257,
    TOK_OROR = 258,
    TOK_DSEMI = 259,
    TOK_IF = 260,
    TOK_THEN = 261,
    TOK_ELSE = 262,
    TOK_ELIF = 263,
    TOK_FI = 264,
    TOK_CASE = 265,
    TOK_ESAC = 266,
    TOK_FOR = 267,
    TOK_WHILE = 268,
    TOK_UNTIL = 269,
    TOK_DO = 270,
    TOK_DONE = 271,
    TOK_IN = 272,
    TOK_SELECT = 273,
    TOK_FUNCTION = 274,
    TOK_TIME = 275,
    TOK_REDIR = 276,
    TOK_PARENS = 277,    // ()
    TOK_DPAREN = 278,    // ((
    TOK_DBRACKET = 279,  // [[
};
