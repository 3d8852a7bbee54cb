// Command search and program launch: the EXTENDED_LINE classification, the path
// search with the build's extensions, scripts, batch files and the launch itself.
#pragma once
#include <cstdint>

// How a program is to be called; filled while a command's words are expanded.
struct ExtLineInfo {
    uint32_t flags;
    char* variable;   // environ mode: the variable that carries the arguments
    char separator;   // environ mode: between arguments (default blank)
};

enum : uint32_t {
    EXT_DOS = 0x001,       // reads a response file (backslashes in its name)
    EXT_UNIX = 0x002,      // reads a response file; quoted arguments always go there
    EXT_NOEXPAND = 0x004,  // no file-name generation for the arguments
    EXT_ENVIRON = 0x008,   // arguments passed in an environment variable
    EXT_NOSWAP = 0x010,    // real-mode build: run without swapping
    EXT_EXPORT = 0x040,    // MS-DOS Format variables passed with backslashes
    EXT_SWITCH = 0x080,    // DOS switch conversion of the arguments
    EXT_NOSPLIT = 0x100,   // no field splitting (builtins only)
    EXT_NOQUOTE = 0x200,   // arguments put in the command line unquoted
};

// The classification of a command by its expanded name: a builtin's table flags,
// otherwise the EXTENDED_LINE entry. Called by expand_words after the first word.
void classify_command(const char* name, ExtLineInfo* info);

// Program kinds found by search_path.
enum : int { PROG_NOT_FOUND = 0, PROG_BINARY = 1, PROG_BATCH = 2, PROG_SCRIPT = 3 };

// Runs a program for the executor: environment-variable mode first, then the
// path search and launch. not_found is set (and nothing printed) when no
// program of that name exists; other failures are reported here. Returns the
// status, or -1.
int launch_command(char** argv, int flags, bool* not_found);
// Editors of fc and v, detach and start: a "not found" failure is reported too.
int run_external(char** argv, int flags);
// The program kind found along PATH; buffer (97 bytes) holds the path.
int search_path(char* buffer, const char* name);
// Deletes the response file of an aborted launch, if one is left.
void delete_pending_launch_file();
