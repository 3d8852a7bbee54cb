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
// otherwise the EXTENDED_LINE entry. Called by expand_words after the first word;
// the launch of the same command name uses what was found here.
void classify_command(const char* name, ExtLineInfo* info);
// The classification itself, without remembering it for the launch. An enabled
// builtin that takes no file-name generation gives EXT_NOEXPAND (and EXT_NOSPLIT
// when its arguments are not split). Otherwise the first line of the file named by
// EXTENDED_LINE whose program name (cut at its last '.', any case) equals the
// command's base name (no directory, no drive, cut at its last '.') decides:
//   name [=] unix|dos [flag words]    name [=] environ VARIABLE [separator]
//   name [=] flag words...            (flag words: switch export noswap noexpand noquote)
// An unset EXTENDED_LINE or a file that cannot be opened gives flags 0. variable
// (environ mode only) is a copy in the current area; separator defaults to a blank.
void lookup_extended_line(const char* name, ExtLineInfo* info);

// Program kinds found by search_path.
enum : int { PROG_NOT_FOUND = 0, PROG_BINARY = 1, PROG_BATCH = 2, PROG_SCRIPT = 3 };

// Size of the buffer search_path fills: a path of at most 96 characters.
inline constexpr int SEARCH_PATH_SIZE = 97;

// Runs a program for the executor: environment-variable mode first, then the
// path search and launch. not_found is set (and nothing printed) when no
// program of that name exists; other failures are reported here. Returns the
// status, or -1. With EXEC_REPLACE the shell (or the subshell the command runs
// in) ends with the program's status, or with -1 when it could not be started.
int launch_command(char** argv, int flags, bool* not_found);
// Editors of fc and v, detach and start: a "not found" failure is reported too.
int run_external(char** argv, int flags);
// Finds argv[0] and starts it with the environment vector (null: the environment
// was too big). Failures other than "not found" are reported as "name: text".
// Returns the status, or -1.
int launch_program(char** argv, char** envp, int flags);
// The program kind found for name, trying each ';' element of PATH (or the name as
// given when it holds '/' or a drive) with the build's extensions in order:
// "", ".exe", ".com", ".sh", ".ksh", then ".bat" (".cmd" in the OS/2 build).
// buffer (SEARCH_PATH_SIZE bytes) holds the path found. A candidate longer than
// 96 characters is not tried. PROG_NOT_FOUND sets the "not found" condition.
int search_path(char* buffer, const char* name);
// Deletes the response file of an aborted launch, if one is left.
void delete_pending_launch_file();

// With EXEC_NOWAIT (and without EXEC_REPLACE) launch_command starts a program and
// does not wait for it: the status is 0 once it has started. take_nowait_child
// gives that program's process and forgets it (-1 when the last such launch
// started none); the caller then owes it a wait_nowait_child, which waits for the
// process to end, deletes the response file it was handed, if any, and returns its
// exit status (-1 when there is no such child).
int take_nowait_child();
int wait_nowait_child(int pid);

// Opens path when it is a text file (its first 512 bytes hold no byte below 8 and
// at least one byte): returns the descriptor (not inherited, positioned at the
// start), or -1. When the first line begins with "#!", *interp_out gets a copy (in
// the current area) of the text from the first word after "#!" to the end of the
// line and *count_out the number of those words; otherwise null and 0. Either
// pointer may be null.
int read_interpreter_line(const char* path, char** interp_out, int* count_out);

// The form of one argument that a program splitting its command line by the
// common DOS rules turns back into the argument: quoted when it is empty or holds
// a blank or tab, double quotes and the backslashes before them escaped. The
// argument itself when nothing changes, else a new string in the current area.
char* quote_argument(const char* arg);
// Replaces each argument of the null-terminated vector by its quoted form (nothing
// changes with EXT_NOQUOTE in ext_flags); returns the vector.
char** quote_arguments(char** args, uint32_t ext_flags);
// Whether the arguments (argv + 1 onwards) fit the command tail once quoted and
// joined by single blanks: fewer than 125 characters in the DOS builds, fewer than
// 16002 plus their count in the OS/2 build. With EXT_UNIX an argument holding a
// quote never fits. When they do not fit the condition is "arg/env list too big".
bool fits_command_line(char** args, uint32_t ext_flags);
// The environment for a program: build_environment (MS-DOS Format values with
// backslashes when ext_flags has EXT_EXPORT or the msdos option is on), with PATH
// in the host's form (its list separator, drive paths as host paths) and HOME, PWD,
// OLDPWD, SHELL, TMP and TMPDIR as host paths when they begin with a drive. Null
// when the environment passes its size limit.
char** launch_environment(uint32_t ext_flags);
// The text for the condition the last failed launch left.
const char* launch_error_text();
