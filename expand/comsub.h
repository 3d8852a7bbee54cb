// Command substitution run inside the shell: the command's output lands in a pipe file.
#pragma once

#include <cstddef>

// Runs the command text of $(...) or `...` with its own variable scope, area and
// frame, its standard output going to a temporary pipe file; $(< file) opens the
// file instead. Returns a descriptor positioned at the start of the output, owned
// by the caller (close_tracked deletes the pipe file), or -1 when the substitution
// contributes nothing: the command was abandoned by an error or ended with -1.
// Errors of the $(< file) form ("funny $() command", "cannot open %s") are not
// caught here: they abandon the command being expanded.
// When the command is echo or print alone, whose output nothing but the
// substitution could see, the output is kept in memory instead: the result is
// then COMSUB_CAPTURED, and *captured holds the text (a block of the caller's
// area, the caller's to release).
struct OutputCapture {
    char* text;
    size_t length;
    size_t capacity;
    int area;  // of the text: the area the substitution was expanded in
};
constexpr int COMSUB_CAPTURED = -2;
int run_command_substitution(const char* text, OutputCapture* captured);

// The capture that echo and print write their standard output to, or none;
// capture_output appends to it (false when memory ran out).
extern OutputCapture* output_capture;
bool capture_output(const char* buf, size_t n);

// Set when a command substitution runs; the executor clears it before it expands
// a simple command, so that "x=$(cmd)" alone leaves the substitution's status in $?.
extern bool command_substituted;
