// alias, unalias, and type/whence: the alias table seen from the command line,
// and how a command name would be resolved.
#pragma once
#include <cstddef>

// Handlers (builtins/builtins.h declares them for the table).
int builtin_alias(int argc, char** argv);
int builtin_unalias(int argc, char** argv);
int builtin_whence(int argc, char** argv);  // type and whence

// The path buffer of alias -t, type and whence: the command search writes at
// most this many bytes.
inline constexpr size_t FOUND_PATH_SIZE = 101;

// A path found by the command search in the form the shell shows and keeps:
// '\' becomes '/', and on a drive that folds case the path is lower-cased
// (host directories keep their case and are left as stored). Changes path in place.
void show_found_path(char* path);
