// The console under the line editors: keys, cursor, cursor shape and screen, on a
// terminal through raw mode and VT100/xterm control sequences.
#pragma once
#include <cstddef>
#include <cstdint>

// Standard input is the console (the editors read it), and standard output too.
bool console_input();
bool console_output();

// Raw mode for the length of one line; the normal settings come back when the
// guard ends, however it ends (a transfer included).
struct ConsoleRawGuard {
    bool entered;
    ConsoleRawGuard();
    ~ConsoleRawGuard();
    ConsoleRawGuard(const ConsoleRawGuard&) = delete;
    ConsoleRawGuard& operator=(const ConsoleRawGuard&) = delete;
};

// Reads one key: character code (0 for an extended key, 255 for an extended key
// read while Alt is held) and scan code. Ctrl+C in the 32-bit DOS and OS/2 builds
// raises the interrupt signal and is acted on at once (the line is abandoned).
// False when the input has ended.
bool console_read_key(uint8_t* character, uint8_t* scan);
// Cursor position, 0-based. The terminal is asked until it first fails to answer;
// from then on it is not asked again, and the position is the one followed from
// what the editors wrote through the console (the first column of the bottom row
// at the first failure).
void console_get_cursor(int* row, int* col);
// False once the terminal has failed to answer a position query.
bool console_reports_position();
// Starts a fresh screen line, blank from the cursor to the end of the screen: a
// newline when the cursor is not in the first column. A terminal that does not
// report the position gets a row of blanks and a carriage return, which leaves the
// cursor in the first column of a fresh line whatever column it was in.
void console_fresh_line();
void console_set_cursor(int row, int col);
// Cursor shape as first and last scan line of an 8-line cell. A terminal cannot
// report its shape, so the last shape set is answered (an underline at first).
void console_get_shape(int* first, int* last);
void console_set_shape(int first, int last);
// The character under the cursor. A terminal cannot be asked for it: a blank.
char console_char_under_cursor();
// Blanks count cells from (row, col) onward, across rows, keeping the colours;
// the cursor goes back to (row, col).
void console_blank(int row, int col, int count);
// Clears the whole screen and puts the cursor in the top-left corner.
void console_clear();
// Rows and columns of the screen (25 by 80 when unknown).
void console_size(int* rows, int* cols);
void console_bell();

// Output of the editors. The console follows the cursor through everything written
// here, for a terminal that does not report its position.
// One character's image of cells screen cells, at the cursor.
void console_write_cells(const char* bytes, size_t length, int cells);
// Text: printable characters (UTF-8 sequences in a UTF-8 locale), carriage return,
// newline, tab, backspace, and escape sequences, which move nothing.
void console_write_text(const char* text, size_t length);
// The prompt of var_name (as put_prompt), written as text and flushed.
void console_put_prompt(const char* var_name);

// The function the key reader runs when the window changed its size while it
// waited for a key, before it waits again (null: none). The editors redraw there.
void console_on_resize(void (*handler)());
