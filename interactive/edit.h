// The line editor: the key table with its key file and options, the edit line,
// and the editing loop that reads the console key by key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// One row of the key table. For the key rows (0-20) the character and scan codes
// are the key that runs the row's action; for the option rows (21-26) the
// character code holds the option's setting.
struct KeyBinding {
    const char* name;  // as written in the key file and in set -o (any case there)
    uint8_t character;
    uint8_t scan;
    uint8_t action;  // equal to the row number
};

// The rows, in table order. ORDER KEY ROWS: key_table's defaults follow this order.
enum : uint8_t {
    ROW_SCAN_BACKWARD,
    ROW_SCAN_FOREWARD,
    ROW_PREVIOUS,
    ROW_NEXT,
    ROW_LEFT,
    ROW_RIGHT,
    ROW_WORD_RIGHT,
    ROW_WORD_LEFT,
    ROW_START,
    ROW_CLEAR,
    ROW_FLUSH,
    ROW_END,
    ROW_INSERT,
    ROW_DELETE_RIGHT,
    ROW_DELETE_LEFT,
    ROW_COMPLETE,
    ROW_DIRECTORY,
    ROW_CLEAR_SCREEN,
    ROW_JOBS,
    ROW_TRANSPOSE,
    ROW_QUOTE,
    ROW_BELL,  // first option row
    ROW_HALF_HEIGHT,
    ROW_INSERT_MODE,
    ROW_INSERT_CURSOR,
    ROW_ROOT_DRIVE,
    ROW_EOF_KEY,
};
inline constexpr int KEY_ROWS = 27;
inline constexpr int KEY_ACTION_ROWS = 21;  // rows 0-20 are keys

struct KeyTable {
    KeyBinding rows[KEY_ROWS];
};

// The process's key table: the defaults until the key file or set -o change it.
extern KeyTable key_table;

// Puts the default keys and options into t.
void reset_key_table(KeyTable* t);
// The row whose name is name (compared without regard to case), or -1.
int find_key_row(const char* name);
// The key row (0-20) a key runs: the first row whose character code is the key's
// and, when that code is 0 or 255 (an extended key), whose scan code is the key's
// too. -1 when no row matches.
int lookup_key(const KeyTable* t, uint8_t character, uint8_t scan);
// Applies one line of a key file ("Previous 0 72", "EOFKey = 26", "Bell 0"; '#'
// starts a comment) to t. Changes line. True when a row was set; lines with
// fewer than two words, unknown names and bad numbers change nothing.
bool apply_key_line(KeyTable* t, char* line);
// Applies every line of a key file read from stream.
void read_key_file(KeyTable* t, FILE* stream);
// The key file's name for a SHELL value (null or empty when unset): the extension
// of its last component replaced by ".ini", or ".ini" appended. Writes at most
// size bytes (always terminated); false when the name does not fit.
bool key_file_name(const char* shell, char* out, size_t size);
// Reads the key file named after SHELL into key_table; a missing file is no error.
void load_key_file();

// set -o / set +o for the option rows (21-26): stores 1 or 0 in the row whose
// name matches without regard to case and answers true; false for other names.
bool editor_set_option(const char* name, bool on);
// Sounds the bell when the Bell option is on.
void editor_beep();

// The one editable input line: up to EDIT_LINE_MAX characters, room for the
// newline the line reader appends and a terminator. The text runs from 0 to end.
inline constexpr int EDIT_LINE_MAX = 1000;
struct EditBuffer {
    char text[EDIT_LINE_MAX + 2];
    int cursor;
    int end;
};
extern EditBuffer edit_buffer;

// Edits one line on the console into edit_buffer (no newline appended) and returns
// its length. A line ended by the end-of-file key keeps that character after the
// text (counted in the length). -1 when the console input has ended. The prompt
// has already been printed. An interrupt (Ctrl+C in the 32-bit DOS and OS/2 builds)
// abandons the line by a transfer to the innermost recovery point; the terminal is
// restored first.
int edit_line();

// ---- the terminal source (interactive/lineread.cpp, interactive/vi.cpp) ----

// Makes vi the editing mode (set -o vi, an FCEDIT, EDITOR or VISUAL naming vi).
void select_vi_mode();
// Before the prompt of each command read from the terminal.
void prepare_prompt_line();
// Reads one line into buf (size bytes) for a terminal source, printing the prompt
// first when appropriate; returns the length, or -1 at end of input.
int read_command_line(char* buf, int size);
