// Command substitution run inside the shell: the command's output lands in a pipe file.
#pragma once

// Runs the command text of $(...) or `...` with its own variable scope, area and
// frame, its standard output going to a temporary pipe file; $(< file) opens the
// file instead. Returns a descriptor positioned at the start of the output, owned
// by the caller (close_tracked deletes the pipe file), or -1 when the substitution
// contributes nothing: the command was abandoned by an error or ended with -1.
// Errors of the $(< file) form ("funny $() command", "cannot open %s") are not
// caught here: they abandon the command being expanded.
int run_command_substitution(const char* text);

// Set when a command substitution runs; the executor clears it before it expands
// a simple command, so that "x=$(cmd)" alone leaves the substitution's status in $?.
extern bool command_substituted;
