// set, the long option names of set -o, and DOS's verify and Ctrl-Break settings.
#pragma once

// set [ [-|+]switches ] [ [-|+]o option ] [ -A name ] [ -- ] args: options,
// array assignment, positional parameters; alone it lists the variables.
int builtin_set(int argc, char** argv);

// set -o name / set +o name: an editor option of the key table (name compared
// without regard to case), else a row of the long-name table (exact name).
// False when the name is neither.
bool set_named_option(const char* name, bool on);
// For [[ -o name ]] and test -o: 1 when the option is on, 0 when off, -1 when the
// name is not in the long-name table (the caller reports it). verify and break
// answer the system's settings.
int query_named_option(const char* name);

// The system's write-verify setting (set -V, set -o verify) and DOS's Ctrl-Break
// checking (set -o break). They belong to the machine, not to the shell: variable
// scopes do not save or restore them.
bool system_verify();
void set_system_verify(bool on);
bool system_break();
void set_system_break(bool on);

// The line editor's option rows (Bell, InsertMode ...): stores on or off in the
// row whose name matches (without regard to case) and answers true; false when
// the name is no editor option. Defined by the line editor.
bool set_editor_option(const char* name, bool on);
