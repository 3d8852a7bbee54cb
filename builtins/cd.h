// cd, chdir and pwd, and the shell's record of its current drive and directory.
//
// The variable "~" holds the current drive and directory as the system reports
// it ("x:/dir" on a mapped drive, the host path otherwise), with PWD and OLDPWD
// kept in step.
#pragma once
#include <cstddef>

// cd [ -P | -L ] [ directory | - | search replace ]; also serves chdir.
// 0 on success, 1 on failure, 2 for a usage error.
int builtin_cd(int argc, char** argv);
// pwd [ -P | -L ] [ drive letters ... ]; 1 after a drive that cannot be read.
int builtin_pwd(int argc, char** argv);

// Changes the drive and directory back to dir ("~"'s value); false when it fails.
bool restore_current_dir(const char* dir);
// Reads the directory the shell is in into "~" (start-up, after a failed restore).
void init_current_dir();

// Reads the current drive's directory into "~"; when PWD differs from it, OLDPWD
// takes the old PWD and PWD the new value. Nothing changes when the directory
// cannot be read. Used after every change of drive or directory (cd, X:, start-up,
// the executor's re-establishing of the directory).
void refresh_directory();

// The physical form of a shell path: the host's canonical path of what it names
// (symbolic links resolved) in the shell's form, lower case on a FAT drive, '/'
// separators. When the path cannot be resolved, or resolves outside every mapped
// drive, it is kept as given (separators still turned). At most size - 1
// characters.
void physical_path(const char* path, char* out, size_t size);
