// The builtin table and its dispatch.
#pragma once

struct ParseNode;

// Every builtin takes (word count, words); words[0] is the name as typed.
typedef int (*BuiltinHandler)(int argc, char** argv);

enum : int {
    BUILTIN_ALWAYS = 0x01,    // cannot be disabled
    BUILTIN_ENABLED = 0x02,   // preferred over functions and programs
    BUILTIN_NO_GLOB = 0x04,   // arguments not file-name expanded
    BUILTIN_SPECIAL = 0x08,   // with ENABLED: assignments before it open no scope
    BUILTIN_NO_SPLIT = 0x10,  // with NO_GLOB: arguments not split
};

struct BuiltinEntry {
    const char* name;
    BuiltinHandler handler;
    int flags;
};

// The sorted table, ending with an empty row.
extern BuiltinEntry builtin_table[];

// The handler (or none) and the row's flags (0 without a row); "X:" answers
// the drive-change handler with ALWAYS | ENABLED.
BuiltinHandler find_builtin(const char* name, int* flags_out);
// exec receives the simple-command node itself.
int builtin_exec(ParseNode* node);
bool is_exec_builtin(BuiltinHandler h);
// Prints "Usage: %s" through print_warning; returns 2.
int usage(const char* text);
