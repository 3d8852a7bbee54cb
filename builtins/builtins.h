// The builtin table and its dispatch.
#pragma once
#include <cstdio>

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

// The sorted table, ending with an empty row. Only the flags change at run time
// (through `builtin -a` / `-d`), and the change lasts until the shell ends.
extern BuiltinEntry builtin_table[];

// The handler (or none) and the row's flags (0 without a row); "X:" answers
// the drive-change handler with ALWAYS | ENABLED.
BuiltinHandler find_builtin(const char* name, int* flags_out);
// The table row of a name (the drive pseudo-row does not count), or none.
BuiltinEntry* find_builtin_row(const char* name);
// exec receives the simple-command node itself. The node is not changed: exec
// runs a copy without its first word and without its (already applied)
// redirections.
int builtin_exec(ParseNode* node);
bool is_exec_builtin(BuiltinHandler h);
// Prints "Usage: %s" through print_warning; returns 2.
int usage(const char* text);

// The whole-decimal-number rule of shift, break, continue, exit, return and the
// -u units: the whole text must be one signed base-10 number (leading blanks and
// a sign allowed); values beyond 32 bits clamp to the limits; "" is 0.
bool whole_decimal(const char* text, long* out);

// The banner of ver and of an interactive shell's start: build, version, system.
void print_banner(FILE* stream);

// ---- handlers of this directory ----
int builtin_true(int argc, char** argv);       // :, true, extproc
int builtin_false(int argc, char** argv);
int builtin_builtin(int argc, char** argv);
int builtin_ver(int argc, char** argv);
int builtin_swap(int argc, char** argv);
int builtin_dot(int argc, char** argv);
int builtin_eval(int argc, char** argv);
// The exec row's handler for callers that only have words (`builtin exec ...`).
int builtin_exec_words(int argc, char** argv);
int builtin_shift(int argc, char** argv);
int builtin_break(int argc, char** argv);      // break and continue
int builtin_exit(int argc, char** argv);
int builtin_return(int argc, char** argv);
int builtin_umask(int argc, char** argv);
int builtin_let(int argc, char** argv);
int builtin_functions(int argc, char** argv);
int builtin_drive(int argc, char** argv);      // the "X:" pseudo-row
int builtin_print(int argc, char** argv);      // print and echo
int builtin_read(int argc, char** argv);

// ---- handlers whose commands are built elsewhere ----
int builtin_cd(int argc, char** argv);         // cd and chdir
int builtin_pwd(int argc, char** argv);
int builtin_set(int argc, char** argv);
int builtin_typeset(int argc, char** argv);
int builtin_export(int argc, char** argv);
int builtin_readonly(int argc, char** argv);
int builtin_msdos(int argc, char** argv);
int builtin_unset(int argc, char** argv);      // unset and unfunction
int builtin_test(int argc, char** argv);       // test, [ and [[
int builtin_trap(int argc, char** argv);
int builtin_alias(int argc, char** argv);
int builtin_unalias(int argc, char** argv);
int builtin_whence(int argc, char** argv);     // type and whence
int builtin_getopts(int argc, char** argv);
int builtin_history(int argc, char** argv);
int builtin_fc(int argc, char** argv);
int builtin_detach(int argc, char** argv);     // the OS/2 job builtins (platform/os2)
int builtin_start(int argc, char** argv);
int builtin_jobs(int argc, char** argv);
int builtin_kill(int argc, char** argv);
int builtin_wait(int argc, char** argv);
