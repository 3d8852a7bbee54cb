// print, echo and read: the backslash escapes they share with the prompts.
#pragma once

// One backslash escape: p points just after the backslash. Stores the byte the
// escape stands for in *out, or -1 for \c (no character; print then drops its
// final newline), and returns the position after the escape. Text that is no
// escape yields the backslash itself and returns p unchanged, so the character
// after it is taken as it is. Escapes: \b \f \v \n \r \t \\ \c and exactly
// three octal digits (the low 8 bits of their value).
const char* decode_escape(const char* p, int* out);

// The longest line read reads: 1000 bytes.
inline constexpr int READ_LINE_MAX = 1000;
// The buffer a line is read into: the line, the end-of-file key that may end a
// full console line, a newline and a terminator.
inline constexpr int READ_BUFFER_SIZE = READ_LINE_MAX + 3;

// Reads one line from fd for read: at most READ_LINE_MAX bytes, up to a
// newline, the end-of-file character or the end of the input, leaving the rest
// of the input for the next reader. The line in buf (READ_BUFFER_SIZE bytes)
// ends with a newline and a terminator; its length (with the newline) comes
// back, or -1 at end of input or on a read error. When fd is the console and
// standard output is the screen, the line editor reads the line (raw mode, the
// editing and history keys) after showing prompt (nothing when null); the
// end-of-file character is the editor's EOFKey and stays in the line when it
// ended it. Otherwise prompt is written to fd itself when it is another
// character device, else to standard error, and the end-of-file character is
// Ctrl-Z. *eof_char receives the end-of-file character in force. With history
// the line goes to the history as well.
int read_input_line(int fd, const char* prompt, bool history, bool continuation, char* buf,
                    int* eof_char);
