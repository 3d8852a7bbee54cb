// print, echo and read: the backslash escapes they share with the prompts.
#pragma once

// One backslash escape: p points just after the backslash. Stores the byte the
// escape stands for in *out, or -1 for \c (no character; print then drops its
// final newline), and returns the position after the escape. Text that is no
// escape yields the backslash itself and returns p unchanged, so the character
// after it is taken as it is. Escapes: \b \f \v \n \r \t \\ \c and exactly
// three octal digits (the low 8 bits of their value).
const char* decode_escape(const char* p, int* out);

// Size of the line read reads into: 1000 bytes, a newline and a terminator.
inline constexpr int READ_LINE_MAX = 1000;

// Reads one line from fd for read: at most READ_LINE_MAX bytes, up to a
// newline, the end-of-file character or the end of the input, leaving the rest
// of the input for the next reader. The line in buf (READ_LINE_MAX + 2 bytes)
// ends with a newline and a terminator; its length (with the newline) comes
// back, or -1 at end of input or on a read error. prompt (or null) is shown
// first: on the console through the prompt writer, on another character device
// to fd itself, otherwise on standard error. *eof_char receives the
// end-of-file character in force (it stays in the line only when it ended a
// console line). With history the line goes to the history as well.
int read_input_line(int fd, const char* prompt, bool history, bool continuation, char* buf,
                    int* eof_char);
