// The key table of the line editor, the key file that rebinds it, and the editor
// options that set -o reaches.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "builtins/set.h"
#include "core/memory.h"
#include "core/variables.h"
#include "host/files.h"
#include "interactive/edit.h"

namespace {

// ORDER KEY ROWS: one row per ROW_ constant.
constexpr KeyBinding default_rows[KEY_ROWS] = {
    {"ScanBackward", 0, 73, ROW_SCAN_BACKWARD},  // PgUp
    {"ScanForeward", 0, 81, ROW_SCAN_FOREWARD},  // PgDn
    {"Previous", 0, 72, ROW_PREVIOUS},           // Up
    {"Next", 0, 80, ROW_NEXT},                   // Down
    {"Left", 0, 75, ROW_LEFT},
    {"Right", 0, 77, ROW_RIGHT},
    {"WordRight", 0, 116, ROW_WORD_RIGHT},  // Ctrl+Right
    {"WordLeft", 0, 115, ROW_WORD_LEFT},    // Ctrl+Left
    {"Start", 0, 71, ROW_START},            // Home
    {"Clear", 255, 118, ROW_CLEAR},         // Ctrl+PgDn with Alt held
    {"Flush", 0, 117, ROW_FLUSH},           // Ctrl+End
    {"End", 0, 79, ROW_END},
    {"Insert", 0, 82, ROW_INSERT},
    {"DeleteRight", 0, 83, ROW_DELETE_RIGHT},  // Del
    {"DeleteLeft", 8, 0, ROW_DELETE_LEFT},     // Backspace
    {"Complete", 0, 119, ROW_COMPLETE},        // Ctrl+Home
    {"Directory", 0, 15, ROW_DIRECTORY},       // Shift+Tab
    {"ClearScreen", 0, 132, ROW_CLEAR_SCREEN}, // Ctrl+PgUp
    {"Jobs", 0, 104, ROW_JOBS},                // Alt+F1
    {"Transpose", 20, 0, ROW_TRANSPOSE},       // Ctrl+T
    {"Quote", 17, 0, ROW_QUOTE},               // Ctrl+Q
    {"Bell", 1, 0, ROW_BELL},
    {"HalfHeight", 0, 0, ROW_HALF_HEIGHT},
    {"InsertMode", 0, 0, ROW_INSERT_MODE},
    {"InsertCursor", 1, 0, ROW_INSERT_CURSOR},
    {"RootDrive", 0, 0, ROW_ROOT_DRIVE},
    {"EOFKey", 4, 0, ROW_EOF_KEY},  // Ctrl+D
};

// The loop stops at the first end of either name, so the final test holds only when both end
// together: "left" equals "Left", but "End" does not equal "Ended".
bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// A whole word read as a signed decimal, octal (leading 0) or hexadecimal (0x)
// number that fits in a byte; a negative value stands for its byte (-1 is 255).
bool key_number(const char* word, uint8_t* out) {
    if (!*word) return false;
    // strtol sets errno on overflow but does not clear it on success, so an earlier error left
    // there would make a good number fail.
    errno = 0;
    char* end;
    long v = strtol(word, &end, 0);
    // A nonzero *end means characters follow the number, so "12x" is refused. "0x1B" gives 27,
    // "010" gives 8 and "256" is out of range.
    if (*end || errno || end == word || v < -128 || v > 255) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

// Being constexpr, it lets key_table be filled before any run-time initialisation.
constexpr KeyTable default_table() {
    KeyTable t{};
    for (int i = 0; i < KEY_ROWS; i++) t.rows[i] = default_rows[i];
    return t;
}

}  // namespace

// The live table: load_key_file and editor_set_option change its rows, and read_command_line takes
// the end-of-file key from it.
KeyTable key_table = default_table();

// Key bindings and option settings share these rows, so both go back to their defaults.
void reset_key_table(KeyTable* t) { memcpy(t->rows, default_rows, sizeof default_rows); }

// Searches the default names and returns the row's index, which serves for any KeyTable because
// rows keep the same order; -1 for an unknown name.
int find_key_row(const char* name) {
    for (int i = 0; i < KEY_ROWS; i++)
        if (same_name(name, default_rows[i].name)) return i;
    return -1;
}

namespace {

// Scan codes that a key has only while Alt is held (Alt+F1 to Alt+F10, Alt+F11,
// Alt+F12): such a key reads with the character code 255, and a row that names
// it with 0 (the Jobs key's Alt+F1) is meant for it all the same.
bool alt_only_scan(uint8_t scan) { return (scan >= 0x68 && scan <= 0x71) || scan == 0x8b || scan == 0x8c; }

}  // namespace

int lookup_key(const KeyTable* t, uint8_t character, uint8_t scan) {
    for (int i = 0; i < KEY_ACTION_ROWS; i++) {
        const KeyBinding& row = t->rows[i];
        if (row.character != character) continue;
        if ((character == 0 || character == 255) && row.scan != scan) continue;
        return i;
    }
    if (character == 255 && alt_only_scan(scan)) return lookup_key(t, 0, scan);
    return -1;
}

// Cuts line up in place; the words point into it. "Left 0 75", "Left= 0 75", "Left =0 75" and
// "Left = 0 75" mean the same, but "Left=0 75" fails because "Left=0" is taken as the name.
bool apply_key_line(KeyTable* t, char* line) {
    line[strcspn(line, "\n")] = 0;
    line[strcspn(line, "#")] = 0;
    char* words[4];
    int count = 0;
    for (char* p = line; *p && count < 4;) {
        while (*p && isspace(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        words[count++] = p;
        while (*p && !isspace(static_cast<unsigned char>(*p))) p++;
        if (*p) *p++ = 0;
    }
    if (count > 0) {
        size_t n = strlen(words[0]);
        if (n > 0 && words[0][n - 1] == '=') words[0][n - 1] = 0;
    }
    if (count > 1 && strcmp(words[1], "=") == 0) {
        // A lone "=" is dropped by moving the later words down: "Left", "=", "0", "75" becomes
        // three words.
        for (int i = 1; i + 1 < count; i++) words[i] = words[i + 1];
        count--;
    } else if (count > 1 && words[1][0] == '=') {
        words[1]++;
    }
    if (count < 2) return false;
    int row = find_key_row(words[0]);
    if (row < 0) return false;
    uint8_t character, scan = 0;
    // Both numbers are checked before the row is written, so a refused line leaves the binding as
    // it was. With no second number the scan becomes 0.
    if (!key_number(words[1], &character)) return false;
    if (count == 3 && !key_number(words[2], &scan)) return false;
    t->rows[row].character = character;
    t->rows[row].scan = scan;
    return true;
}

// Lines that fail are skipped. Rows the file does not name keep their values, and a later line for
// the same row replaces an earlier one.
void read_key_file(KeyTable* t, FILE* stream) {
    // a line longer than the buffer is read in pieces, each piece a line
    char line[256];
    while (fgets(line, sizeof line, stream)) apply_key_line(t, line);
}

bool key_file_name(const char* shell, char* out, size_t size) {
    if (!shell) shell = "";
    size_t n = strlen(shell);
    // Five bytes cover ".ini" and its NUL when there is no extension to replace.
    if (n + 5 > size) {
        if (size) out[0] = 0;
        return false;
    }
    memcpy(out, shell, n + 1);
    char* last = out;
    for (char* p = out; *p; p++)
        if (*p == '/' || *p == '\\') last = p + 1;
    // Only the last path component is searched, so a dot in a directory name is left alone:
    // "/a.b/sh" becomes "/a.b/sh.ini" and "/bin/sh.exe" becomes "/bin/sh.ini".
    char* dot = strrchr(last, '.');
    strcpy(dot ? dot : out + n, ".ini");
    return true;
}

void load_key_file() {
    const char* shell = get_var("SHELL", 0, false);
    size_t size = strlen(shell) + 5;
    if (size < 200) size = 200;
    char* name = static_cast<char*>(shell_alloc(size));
    if (!name) return;
    if (key_file_name(shell, name, size)) {
        fix_file_name(name);
        // A file that cannot be opened is no error; the table stays as it is.
        if (FILE* stream = open_stream(name, "r")) {
            read_key_file(&key_table, stream);
            close_stream(stream);
        }
    }
    release_block(name);
}

bool editor_set_option(const char* name, bool on) {
    int row = find_key_row(name);
    // An unknown name gives -1, so this one test refuses it together with the rows before
    // ROW_BELL.
    if (row < ROW_BELL) return false;
    key_table.rows[row].character = on ? 1 : 0;
    return true;
}

// set -o reaches the option rows through this name.
bool set_editor_option(const char* name, bool on) { return editor_set_option(name, on); }
