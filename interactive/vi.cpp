// vi-style editing of the terminal input line. Every line starts in insert
// mode; Esc leaves for command mode, where counts, operators and motions, a
// yank buffer, undo, repetition and history movement and search work on the one
// line, shown in a one-row window that scrolls sideways.
#include "interactive/vi.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "expand/expand.h"
#include "host/files.h"
#include "host/sysio.h"
#include "host/term.h"
#include "interactive/console.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "interactive/utf8.h"
#include "language/alias.h"
#include "language/heredoc.h"

// Reads keys from the terminal, edits the shared edit_buffer with them and hands back the length
// of the finished line, or -1 when the input ended. read_vi_line resets the state and loops: draw,
// next_key, then insert_key or command_key according to vi.mode, until vi.done leaves VI_GOING.
// command_key gathers count, operator, motion and argument into a ViCommand, and perform runs it
// against a snapshot that a failing command is rolled back to. A motion reports a target index;
// execute moves the cursor there, or run_operator works on the range up to it. The last search and
// the last character find outlive a line, while undo, yank and repetition start afresh with it.
void select_vi_mode() { shell_options.named |= OPT_VI; }

namespace {

// Counted in bytes, not characters. The closing zero goes at index line.end, so a full line needs
// one byte more than this.
constexpr int VI_LINE_MAX = 999;
// Pattern bytes, without the closing zero and without the '/' or '?' shown in front of them.
constexpr int VI_PATTERN_MAX = 39;
constexpr int VI_COUNT_MAX = 9999;
// Cells kept in the window image. A wider terminal still gets a window of this width, and the line
// scrolls inside it.
constexpr int VI_WINDOW_MAX = 500;
// macro expansions one line may run: a macro that calls itself stops here
constexpr int VI_MACRO_LIMIT = 100;

// VI_MODE_PATTERN holds while a search pattern is typed on the line. The cursor is then drawn
// after the text, as in insert mode, and not on a character.
enum : int { VI_MODE_COMMAND, VI_MODE_INSERT, VI_MODE_REPLACE, VI_MODE_PATTERN };

// how a line ended
enum : int { VI_GOING, VI_ACCEPT, VI_END_INPUT };

// A command as typed: an operator (or 0), the command or motion character, its
// argument character, the count and, while it runs, the motion's result.
struct ViCommand {
    // With an operator set, cmd is its motion, or the operator letter again for the whole line, as
    // in dd.
    char op;
    char cmd;
    char arg[4];  // one character: a byte, or a UTF-8 sequence
    // Bytes used in arg, which has no closing zero.
    uint8_t arg_length;
    // 1 when none was typed, but 0 for '_' and 'v', which read 0 as "no count".
    int count;
    // Tells a typed 1 from the default 1: G alone goes to the oldest entry, 1G to entry 1.
    bool counted;
    // Set while a motion serves an operator. It may then reach line.end, where a plain motion has
    // to stop on the last character.
    bool for_op;
    // The character at target belongs to the operator's range, as with e, f and t.
    bool inclusive;
    // A byte index into the line, which may equal line.end.
    int target;
};

// Returning false means failure: perform then puts the old line back and beeps, so a command may
// give up with the line half changed.
typedef bool (*ViFunction)(ViCommand& k);

enum : uint8_t {
    VI_MOTION = 0x01,
    // This bit is not tested on its own; it keeps flags non-zero, which is how class_of tells a
    // command from an empty slot.
    VI_SIMPLE = 0x02,
    VI_OPERATOR = 0x04,
    // command_key reads one more character into arg before the command runs.
    VI_NEEDS_CHAR = 0x08,
    VI_SEARCH = 0x10,
    // The command leaves the undo copy and the command for '.' alone. Without it u would overwrite
    // the very copy it has to bring back.
    VI_NO_UNDO = 0x20,
};

// run is null for operators and searches; command_key and execute branch off to their own code
// before run would be called.
struct ViClass {
    uint8_t flags;
    ViFunction run;
};

// text carries no closing zero here; length counts, and load_line adds the zero when it copies
// back.
struct SavedLine {
    char text[EDIT_LINE_MAX + 2];
    int length;
    int cursor;
};

// One cell of the window image: the bytes shown there (a character, or the
// second cell of a wide character with no bytes).
struct ViCell {
    // Not zero-terminated: the first length bytes are what is compared and written.
    char bytes[CHAR_IMAGE_MAX];
    uint8_t length;
};

// start_line resets this for a new line, except held_key, which read_vi_line sets itself, and
// held. held needs no reset: modified starts true, so the first history move fills it before it is
// read.
struct ViState {
    int mode;
    int done;
    // the window
    int row, col0, columns, width, left;
    // What the screen is taken to hold now. draw writes the differences from it, so it must be
    // blanked whenever the window moves to a fresh row.
    ViCell shown[VI_WINDOW_MAX];
    char shown_marker;
    // repetition
    ViCommand last;
    // The bytes typed in the current or last insertion, replayed by a count such as 3i and by '.'.
    char insert_text[EDIT_LINE_MAX];
    int insert_length;
    int insert_count;
    // Whether the count multiplies the typed text. It is false after C, S, s and the c operator,
    // where a count has already been spent on the deletion or does not apply.
    bool insert_repeats;
    // copies of the line
    char yank[EDIT_LINE_MAX + 2];
    int yank_length;
    SavedLine undo;
    SavedLine held;
    // The line holds edits that are in no history entry, so load_history must copy it to held
    // before replacing it.
    bool modified;
    // Number of the entry on the line, or next_event_number() for the new line that has no entry
    // yet.
    int history_position;
    // Next character of a running macro, or null. It points into the alias's own value, not into a
    // copy.
    const char* macro;
    int macros_run;
    int held_key;  // a key read too far, or -1
};

ViState vi;

// kept from line to line
char search_pattern[VI_PATTERN_MAX + 1];
char search_command;  // '/', '?' or 0
char find_command;    // 'f', 'F', 't', 'T' or 0
// Bytes without a closing zero; find_length says how many count.
char find_char[4];
int find_length;

// The buffer is defined elsewhere and shared, so a finished line is already in place when
// read_vi_line returns.
EditBuffer& line = edit_buffer;

// ---- the line ----

void save_line(SavedLine* s) {
    memcpy(s->text, line.text, line.end);
    s->length = line.end;
    s->cursor = line.cursor;
}

void load_line(const SavedLine* s) {
    memcpy(line.text, s->text, s->length);
    line.end = s->length;
    line.text[line.end] = 0;
    line.cursor = s->cursor;
}

// Cuts the text to VI_LINE_MAX bytes and puts the cursor at the start. text need not end in a
// zero.
void set_line(const char* text, int length) {
    if (length > VI_LINE_MAX) length = VI_LINE_MAX;
    memmove(line.text, text, length);
    line.end = length;
    line.text[length] = 0;
    line.cursor = 0;
}

// Refuses before touching anything when the result would be too long. The cursor stays where it
// was, so callers move it themselves. Inserting "XY" at 2 in "abcd" shifts "cd" to index 4 and
// gives "abXYcd". The text must not lie inside the line, because it is copied after the tail has
// moved.
bool insert_text_at(int at, const char* text, int length) {
    if (line.end + length > VI_LINE_MAX) return false;
    memmove(line.text + at + length, line.text + at, line.end - at);
    memcpy(line.text + at, text, length);
    line.end += length;
    line.text[line.end] = 0;
    return true;
}

// Needs 0 <= from <= to <= line.end. It leaves the cursor alone, so a caller deleting before the
// cursor must set it.
void delete_range(int from, int to) {
    memmove(line.text + from, line.text + to, line.end - to);
    line.end -= to - from;
    line.text[line.end] = 0;
}

// Replaces the earlier yank even when the range is empty; p and P then fail for want of text.
void yank_range(int from, int to) {
    memcpy(vi.yank, line.text + from, to - from);
    vi.yank_length = to - from;
}

// In command mode the cursor rests on a character of a non-empty line.
void clamp_cursor() {
    // Insert mode and several commands leave the cursor at line.end. On an empty line char_before
    // gives 0, which is then the right place.
    if (line.cursor >= line.end) line.cursor = char_before(line.text, line.end);
    if (line.cursor < 0) line.cursor = 0;
}

// ---- the window ----

bool is_control(unsigned char c) { return c < 32 || c == 127; }

int char_at(int i) { return char_length(line.text, line.end, i); }

// The start of the character that holds byte p: a word motion, which looks at
// bytes, stops on one.
int char_holding(int p) { return p < line.end ? char_start(line.text, line.end, p) : p; }

// cells the characters from..to-1 take when from is the window's first character
int cells_between(int from, int to) {
    // The width of a tab depends on the column where it starts: 8 cells at column 0 but 5 at
    // column 3. The count must therefore run from the window's first character, and widths of
    // separate pieces cannot simply be added.
    int column = 0;
    char image[CHAR_IMAGE_MAX];
    for (int i = from; i < to;) {
        int length = char_at(i), cells;
        char_image(line.text + i, length, column, image, &cells);
        column += cells;
        i += length;
    }
    return column;
}

// Must be called with the terminal cursor right behind the prompt, since that position becomes the
// window's first cell. It also forgets what was drawn before, so the next draw writes the text
// anew.
void take_start_position() {
    int row = 0, col = 0;
    bool screen = console_output();
    if (screen) console_get_cursor(&row, &col);
    int rows;
    console_size(&rows, &vi.columns);
    // Three columns are kept free at the right for the marker and its surroundings. With 80
    // columns and a prompt ending at column 70, 80 - 70 - 3 = 7 is below 8 and the line moves down
    // a row.
    if (screen && vi.columns - col - 3 < 8) {
        // no room after the prompt: the line goes on the next row
        console_write_text("\r\n", 2);
        // The newline must have left the stdio buffer before the cursor position is asked for.
        fflush(stdout);
        console_get_cursor(&row, &col);
    }
    vi.row = row;
    vi.col0 = col;
    // With 80 columns and a prompt of 10 the window is 67 cells, columns 10 to 76; draw puts the
    // marker at column 78.
    vi.width = vi.columns - col - 3;
    if (vi.width < 1) vi.width = 1;
    if (vi.width > VI_WINDOW_MAX) vi.width = VI_WINDOW_MAX;
    // The cells behind the prompt count as blank, so draw can skip the blank ones.
    for (ViCell& cell : vi.shown) cell = ViCell{{' '}, 1};
    vi.shown_marker = ' ';
    vi.left = 0;
}

int cursor_cell() {
    int cell = cells_between(vi.left, line.cursor);
    // In command mode the cursor rests on the last cell of its character. A tab at the window's
    // start covers cells 0 to 7: the cursor shows in cell 7 here, but in cell 0 in insert mode.
    if (vi.mode == VI_MODE_COMMAND && line.cursor < line.end) {
        char image[CHAR_IMAGE_MAX];
        int cells;
        char_image(line.text + line.cursor, char_at(line.cursor), cell, image, &cells);
        cell += cells - 1;
    }
    return cell;
}

bool same_cell(const ViCell& a, const ViCell& b) {
    return a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
}

void draw() {
    // The window moves when the cursor has left it, not on each key. It then restarts at the
    // cursor and reaches back while at most half the width lies before it: up to 33 cells for a
    // width of 67.
    if (vi.left > line.cursor || cursor_cell() >= vi.width) {
        vi.left = line.cursor;
        while (vi.left > 0 &&
               cells_between(char_before(line.text, vi.left), line.cursor) <= vi.width / 2)
            vi.left = char_before(line.text, vi.left);
    }
    ViCell image[VI_WINDOW_MAX];
    for (int j = 0; j < vi.width; j++) image[j] = ViCell{{' '}, 1};
    int column = 0, i = vi.left;
    while (i < line.end) {
        int length = char_at(i), cells;
        char bytes[CHAR_IMAGE_MAX];
        int n = char_image(line.text + i, length, column, bytes, &cells);
        // A character that does not fit whole is left out. i then stays below line.end, which is
        // what turns on the marker for hidden text at the right.
        if (column + cells > vi.width) break;
        unsigned char c = static_cast<unsigned char>(line.text[i]);
        // A tab or control character shows as several one-cell bytes, so a partly changed one can
        // be redrawn cell by cell.
        if (c == '\t' || is_control(c)) {
            for (int k = 0; k < n; k++) image[column + k] = ViCell{{bytes[k]}, 1};
        } else {
            // a wide character's image stands in its first cell; the second is empty
            memcpy(image[column].bytes, bytes, n);
            image[column].length = static_cast<uint8_t>(n);
            if (cells == 2) image[column + 1] = ViCell{{0}, 0};
        }
        column += cells;
        i += length;
    }
    bool hidden_left = vi.left > 0, hidden_right = i < line.end;
    // '<' means text is hidden at the left, '>' at the right, '+' on both sides.
    char marker = hidden_left ? (hidden_right ? '+' : '<') : (hidden_right ? '>' : ' ');
    for (int j = 0; j < vi.width;) {
        if (same_cell(image[j], vi.shown[j])) {
            j++;
            continue;
        }
        // the run of changed cells from here; a wide character's two cells go together
        if (image[j].length == 0 && j > 0) j--;
        console_set_cursor(vi.row, vi.col0 + j);
        // One cursor move serves a whole run of changed cells. The first cell is written without
        // the test, so that the outer loop advances.
        for (bool first = true; j < vi.width; first = false) {
            bool wide = j + 1 < vi.width && image[j + 1].length == 0;
            bool changed = !same_cell(image[j], vi.shown[j]) ||
                           (wide && !same_cell(image[j + 1], vi.shown[j + 1]));
            if (!first && !changed) break;
            if (image[j].length) console_write_cells(image[j].bytes, image[j].length, wide ? 2 : 1);
            vi.shown[j] = image[j];
            // Both halves are noted as shown together; otherwise the second cell would still
            // differ at the next draw.
            if (wide) vi.shown[j + 1] = image[j + 1];
            j += wide ? 2 : 1;
        }
    }
    if (marker != vi.shown_marker) {
        console_set_cursor(vi.row, vi.columns - 2);
        console_write_cells(&marker, 1, 1);
        vi.shown_marker = marker;
    }
    // Done even when no cell changed, because a motion may have moved nothing but the cursor.
    console_set_cursor(vi.row, vi.col0 + cursor_cell());
    fflush(stdout);
}

// A newline, the prompt again and the line on a fresh window.
void redraw_all() {
    console_write_text("\r\n", 2);
    if (prompt_var || fixed_prompt) console_put_prompt(prompt_var);
    fflush(stdout);
    // The text itself is not drawn here: the main loop does that on its next pass, against the
    // blanked window.
    take_start_position();
}

// The window changed its size: the prompt and the line again on a fresh row.
void redraw_after_resize() {
    int rows, cols;
    console_size(&rows, &cols);
    // The variables are updated even when the output is no console and nothing is redrawn.
    set_int_var("LINES", 0, rows);
    set_int_var("COLUMNS", 0, cols);
    if (!console_output()) return;
    console_fresh_line();
    if (prompt_var || fixed_prompt) console_put_prompt(prompt_var);
    take_start_position();
    // Unlike redraw_all this draws at once, since the main loop may be waiting for a key and would
    // not draw before one came.
    draw();
}

// ---- keys ----

// The vi command standing for each key row in command mode (0: none, bell).
const char row_commands[KEY_ACTION_ROWS] = {
    '?', '/', 'k', 'j', 'h', 'l', 'w', 'b', '0', 'C', 'D',
    '$', 'i', 'x', 'X', '\\', '=', 0, 0, 0, 22,
};

uint8_t eof_key() {
    uint8_t k = key_table.rows[ROW_EOF_KEY].character;
    // A zero in the key table means that no key is set; Ctrl+Z (26) then serves.
    return k ? k : 26;
}

// The next key as a character, -1 when the line has ended (vi.done says how).
// In command mode the key table's keys stand for their vi commands.
int next_key(bool command_mode) {
    // The held key goes first, before macro and keyboard, to keep the typed order. It is returned
    // as it is, without the key table.
    if (vi.held_key >= 0) {
        int c = vi.held_key;
        vi.held_key = -1;
        return c;
    }
    for (;;) {
        // Macro characters do not pass through the key table or the test for the end key. At the
        // closing zero the loop goes on to the keyboard.
        if (vi.macro) {
            unsigned char c = static_cast<unsigned char>(*vi.macro);
            if (c) {
                vi.macro++;
                return c;
            }
            vi.macro = nullptr;
        }
        uint8_t character, scan;
        if (!console_read_key(&character, &scan)) {
            vi.done = VI_END_INPUT;
            return -1;
        }
        // Ends the input in both modes, whether or not the line holds text.
        if (character == eof_key()) {
            vi.done = VI_END_INPUT;
            return -1;
        }
        // These two values mark a key that has no character of its own; scan tells which key it
        // is.
        bool extended = character == 0 || character == 255;
        if (command_mode) {
            // The table is asked about ordinary characters as well, so a control character bound
            // to a row acts as that row's vi command.
            int row = lookup_key(&key_table, character, scan);
            if (row >= 0) {
                if (row_commands[row]) return static_cast<unsigned char>(row_commands[row]);
                editor_beep();
                continue;
            }
            if (extended) {
                // A key behind 255 rings the bell when it has no row; one behind 0 is passed over
                // silently.
                if (character == 255) editor_beep();
                continue;
            }
        } else if (extended) {
            // Esc pressed twice in quick succession reads as Alt+Esc: it ends
            // the insertion like one Esc
            if (character == 255 && scan == 0x01) return 27;
            editor_beep();
            continue;
        }
        return character;
    }
}

bool is_enter(int c) { return c == 10 || c == 13; }

// The character that begins with the byte c, into out (room for 4 bytes): in a
// UTF-8 locale the rest of its sequence comes as keys of its own. Returns its
// length; a sequence cut short keeps the bytes it has.
int read_rest(int c, char* out) {
    out[0] = static_cast<char>(c);
    // For a byte that starts no sequence this is 0, so the loop does not run and the byte counts
    // as a character alone. For 0xC3 it is 2 and one more key is read.
    int want = text_is_utf8() ? utf8_sequence_length(static_cast<unsigned char>(c)) : 1;
    int n = 1;
    while (n < want) {
        // Read as in insert mode even for a command's argument, so that the key table cannot turn
        // the remaining bytes into commands.
        int k = next_key(false);
        if (k < 0) break;
        if (!utf8_continuation(static_cast<unsigned char>(k))) {
            // This key starts something new; the next next_key call returns it.
            vi.held_key = k;
            break;
        }
        out[n++] = static_cast<char>(k);
    }
    return n;
}

// ---- words ----

int char_class(char c, bool big) {
    // 0 is a blank, 1 a word character, 2 punctuation. "a.b" has classes 1, 2, 1 and so three
    // small words, while big makes it one.
    if (c == ' ' || c == '\t') return 0;
    if (big) return 1;
    unsigned char u = static_cast<unsigned char>(c);
    // the letters of a UTF-8 locale are sequences of bytes from 0x80 up
    if (u >= 0x80 && text_is_utf8()) return 1;
    return (isalnum(u) || c == '_') ? 1 : 2;
}

}  // namespace

// Skips the run of equal class under at, then the blanks after it, count times. In "foo.bar x"
// from 0 the stops are 3, 4 and 8. Starting on a blank, just the blanks are skipped. The result is
// n when no further word follows, so callers must expect an index past the text.
int vi_next_word(const char* t, int n, int at, int count, bool big) {
    int p = at;
    for (int k = 0; k < count && p < n; k++) {
        int cls = char_class(t[p], big);
        if (cls != 0)
            while (p < n && char_class(t[p], big) == cls) p++;
        while (p < n && char_class(t[p], big) == 0) p++;
    }
    return p;
}

// Steps back one byte first, so that a cursor already on a word's start leaves that word. In "foo
// bar" from 4 it goes to the blank at 3, over it to 2, and back along the class to 0.
int vi_previous_word(const char* t, int, int at, int count, bool big) {
    int p = at;
    for (int k = 0; k < count && p > 0; k++) {
        p--;
        while (p > 0 && char_class(t[p], big) == 0) p--;
        int cls = char_class(t[p], big);
        while (p > 0 && cls != 0 && char_class(t[p - 1], big) == cls) p--;
    }
    return p;
}

// Steps forward one byte first, so that a cursor already on a word's end goes to the next end. In
// "foo bar" from 2 it passes the blank at 3 and stops at 6. The result is the last character
// itself, not the place behind it.
int vi_word_end(const char* t, int n, int at, int count, bool big) {
    int p = at;
    for (int k = 0; k < count && p < n - 1; k++) {
        p++;
        while (p < n - 1 && char_class(t[p], big) == 0) p++;
        int cls = char_class(t[p], big);
        while (p < n - 1 && cls != 0 && char_class(t[p + 1], big) == cls) p++;
    }
    // on the first byte of the last character
    while (p > at && utf8_continuation(static_cast<unsigned char>(t[p])) && text_is_utf8()) p--;
    return p;
}

namespace {

// ---- motions: each sets k.target ----

bool at_last(const ViCommand& k) {
    // On the c of "abc" a plain l fails, while dl still has one character to work on.
    return k.for_op ? line.cursor >= line.end : line.cursor + char_at(line.cursor) >= line.end;
}

bool mo_left(ViCommand& k) {
    if (line.cursor == 0) return false;
    k.target = chars_back(line.text, line.cursor, k.count);
    return true;
}

bool mo_right(ViCommand& k) {
    if (at_last(k)) return false;
    // In "abc" from 0, 5l stops at 2 on the last character, while d5l gets 3 and takes the whole
    // line.
    int limit = k.for_op ? line.end : char_before(line.text, line.end);
    int target = chars_forward(line.text, line.end, line.cursor, k.count);
    k.target = target < limit ? target : limit;
    return true;
}

bool mo_start(ViCommand& k) {
    k.target = 0;
    return true;
}

bool mo_first_nonblank(ViCommand& k) {
    int p = 0;
    while (p < line.end && char_class(line.text[p], true) == 0) p++;
    // On a line of blanks this is line.end, which the main loop pulls back to the last character.
    k.target = p;
    return true;
}

bool mo_end(ViCommand& k) {
    // One past the last character, so that d$ includes it. As a plain motion the main loop's
    // clamp_cursor moves it back.
    k.target = line.end;
    return true;
}

bool mo_column(ViCommand& k) {
    if (k.count > char_count(line.text, 0, line.end)) return false;
    k.target = chars_forward(line.text, line.end, 0, k.count);
    return true;
}

bool word_forward(ViCommand& k, bool big) {
    if (at_last(k)) return false;
    k.target = vi_next_word(line.text, line.end, line.cursor, k.count, big);
    return true;
}
bool mo_word(ViCommand& k) { return word_forward(k, false); }
bool mo_big_word(ViCommand& k) { return word_forward(k, true); }

bool word_back(ViCommand& k, bool big) {
    if (line.cursor == 0) return false;
    k.target = vi_previous_word(line.text, line.end, line.cursor, k.count, big);
    return true;
}
bool mo_back(ViCommand& k) { return word_back(k, false); }
bool mo_big_back(ViCommand& k) { return word_back(k, true); }

bool word_end(ViCommand& k, bool big) {
    if (line.cursor + char_at(line.cursor) >= line.end) return false;
    k.target = vi_word_end(line.text, line.end, line.cursor, k.count, big);
    // For operators: de must also take the character the motion stops on.
    k.inclusive = true;
    return true;
}
bool mo_end_word(ViCommand& k) { return word_end(k, false); }
bool mo_big_end_word(ViCommand& k) { return word_end(k, true); }

// True when the character at index p is c (length bytes).
bool char_is(int p, const char* c, int length) {
    // Compares whole characters: an e with a combining mark does not match a plain e, because the
    // lengths differ.
    return p >= 0 && p < line.end && char_at(p) == length && memcmp(line.text + p, c, length) == 0;
}

// f, F, t, T with the character c (length bytes) in direction kind
bool find(ViCommand& k, char kind, const char* c, int length) {
    bool forward = kind == 'f' || kind == 't';
    int p = line.cursor;
    // a repeated t or T does not stop again beside the character it stopped at
    bool repeat = k.cmd == ';' || k.cmd == ',';
    int next = p + char_at(p), previous = char_before(line.text, p);
    // In "ab,c,d" from 0, "t," stops at 1. For ';' the search starts at the comma at 2, finds the
    // one at 4 and stops at 3; without this step it would find the comma at 2 again and stay at 1.
    if (repeat && kind == 't' && next < line.end && char_is(next, c, length)) p = next;
    if (repeat && kind == 'T' && p > 0 && char_is(previous, c, length)) p = previous;
    for (int n = 0; n < k.count; n++) {
        // -1 stands for running off the start, since 0 is a valid index.
        do p = forward ? p + char_at(p) : (p > 0 ? char_before(line.text, p) : -1);
        while (p >= 0 && p < line.end && !char_is(p, c, length));
        if (p < 0 || p >= line.end) return false;
    }
    // t stops before the character and T behind it, so both step one character back the way the
    // search came.
    if (kind == 't') p = char_before(line.text, p);
    if (kind == 'T') p += char_at(p);
    k.target = p;
    // Forward finds include the target: "df," also removes the comma. Backward ones end before the
    // cursor's own character.
    k.inclusive = forward;
    return true;
}

bool mo_find(ViCommand& k) {
    // Remembered before the search runs, so ';' can repeat a find that failed.
    find_command = k.cmd;
    memcpy(find_char, k.arg, k.arg_length);
    find_length = k.arg_length;
    return find(k, k.cmd, k.arg, k.arg_length);
}

char opposite(char kind) {
    switch (kind) {
        case 'f': return 'F';
        case 'F': return 'f';
        case 't': return 'T';
        default: return 't';
    }
}

bool mo_repeat_find(ViCommand& k) {
    if (!find_command) return false;
    char kind = k.cmd == ';' ? find_command : opposite(find_command);
    return find(k, kind, find_char, find_length);
}

// ---- insert mode ----

void enter_insert(int mode, int count, bool repeats) {
    vi.mode = mode;
    // Forgets the length but leaves the bytes in insert_text. perform relies on that when it
    // repeats an insertion.
    vi.insert_length = 0;
    vi.insert_count = count < 1 ? 1 : count;
    vi.insert_repeats = repeats;
}

// Puts a character of length bytes in place of [from, to); the cursor goes after it.
bool replace_range(int from, int to, const char* text, int length);

// Puts a typed character (length bytes) at the cursor: inserted, or over the
// character there in replace mode.
bool put_typed(const char* c, int length) {
    // At the end of the line replace mode has nothing to overwrite and inserts. Elsewhere the
    // whole old character goes, whatever its length in bytes.
    if (vi.mode == VI_MODE_REPLACE && line.cursor < line.end)
        return replace_range(line.cursor, line.cursor + char_at(line.cursor), c, length);
    if (!insert_text_at(line.cursor, c, length)) return false;
    line.cursor += length;
    return true;
}

void record_typed(const char* c, int length) {
    // Text beyond the room is not recorded, though it stays on the line.
    if (vi.insert_length + length > EDIT_LINE_MAX) return;
    memcpy(vi.insert_text + vi.insert_length, c, length);
    vi.insert_length += length;
}

void finish_insert(bool repeat) {
    if (repeat && vi.insert_repeats) {
        // Starts at 1 because the first copy is the one the user typed: 3i with "ab" adds two more
        // and gives "ababab".
        for (int n = 1; n < vi.insert_count; n++) {
            if (!insert_text_at(line.cursor, vi.insert_text, vi.insert_length)) break;
            line.cursor += vi.insert_length;
        }
    }
    // Esc leaves the cursor on the last character typed and not behind it; at the start of the
    // line it stays.
    if (line.cursor > 0) line.cursor = char_before(line.text, line.cursor);
    vi.mode = VI_MODE_COMMAND;
}

// Ctrl+V or '\': the next key goes in literally.
void insert_literal(char shown) {
    // In replace mode the placeholder stands over a character, so that character's byte is kept in
    // old and put back if no usable key comes.
    bool replacing = vi.mode == VI_MODE_REPLACE && line.cursor < line.end;
    char old = replacing ? line.text[line.cursor] : 0;
    if (replacing) {
        line.text[line.cursor] = shown;
    } else if (!insert_text_at(line.cursor, &shown, 1)) {
        editor_beep();
        return;
    }
    // Shows the placeholder while the next key is awaited.
    draw();
    uint8_t character, scan;
    // Read straight from the console, past the key table and the end key test, so that those keys
    // can be entered as text too.
    bool got = console_read_key(&character, &scan);
    // A key without a character cannot be stored in the line. The placeholder is taken out again.
    if (!got || character == 0 || character == 255) {
        if (replacing) line.text[line.cursor] = old;
        else delete_range(line.cursor, line.cursor + 1);
        if (!got) vi.done = VI_END_INPUT;
        else editor_beep();
        return;
    }
    char c[4];
    int length = read_rest(character, c);
    // The placeholder took one byte and the character may need more, so this can still fail on a
    // nearly full line.
    if (!replace_range(line.cursor, line.cursor + 1, c, length)) {
        if (replacing) line.text[line.cursor] = old;
        else delete_range(line.cursor, line.cursor + 1);
        editor_beep();
        return;
    }
    record_typed(c, length);
    vi.modified = true;
}

void insert_key(int c) {
    switch (c) {
        case 8:
        case 127: {
            if (line.cursor == 0) return;
            int p = char_before(line.text, line.cursor);
            // Keeps the recorded text in step with the line. Deleting may reach back before the
            // insertion began, hence the floor of 0.
            vi.insert_length -= line.cursor - p;
            if (vi.insert_length < 0) vi.insert_length = 0;
            // In replace mode the key just moves the cursor back; the overwritten characters do
            // not return.
            if (vi.mode == VI_MODE_INSERT) delete_range(p, line.cursor);
            line.cursor = p;
            break;
        }
        case 21:  // Ctrl+U
            delete_range(0, line.cursor);
            line.cursor = 0;
            break;
        case 23: {  // Ctrl+W
            int p = vi_previous_word(line.text, line.end, line.cursor, 1, false);
            delete_range(p, line.cursor);
            line.cursor = p;
            break;
        }
        case 22:
            insert_literal('^');
            return;
        case '\\':
            insert_literal('\\');
            return;
        case 27:
            finish_insert(true);
            return;
        case 0:
            editor_beep();
            return;
        default: {
            char typed[4];
            int length = read_rest(c, typed);
            if (!put_typed(typed, length)) {
                editor_beep();
                return;
            }
            record_typed(typed, length);
            break;
        }
    }
    // Reached by the cases that break. Those that return changed nothing here, or, like
    // insert_literal, set the flag themselves.
    vi.modified = true;
}

// ---- history ----

bool load_history(int target) {
    int next = next_event_number();
    const char* entry = nullptr;
    // The number after the last entry stands for the line being composed, which comes back from
    // held.
    if (target != next) {
        entry = history_entry(target);
        // Fails before anything is saved or replaced.
        if (!entry) return false;
    }
    // Saved only when edited, so browsing through several entries does not overwrite the user's
    // own line. With 10 as the next number, k loads 9 and j brings back the line typed before.
    if (vi.modified) save_line(&vi.held);
    if (entry) set_line(entry, static_cast<int>(strlen(entry)));
    else set_line(vi.held.text, vi.held.length);
    vi.modified = false;
    vi.history_position = target;
    return true;
}

bool entry_matches(const char* entry, const char* pattern) {
    if (pattern[0] == '^') return strcmp(entry, pattern + 1) == 0;
    // An empty pattern is found in any text, so such a search stops at the nearest entry.
    return strstr(entry, pattern) != nullptr;
}

// Loads the first entry from (not including) start towards older or newer ones
// that matches the last search pattern.
bool search_from(int start, bool older) {
    int first = history_first_number(), last = history_last_number();
    if (last == 0) return false;
    // start itself is skipped, so a repeated search moves on. It may lie one outside the history,
    // as it does for '?' and for a line not yet entered.
    for (int e = older ? start - 1 : start + 1; e >= first && e <= last; e += older ? -1 : 1) {
        const char* entry = history_entry(e);
        if (entry && entry_matches(entry, search_pattern)) return load_history(e);
    }
    return false;
}

// ---- commands ----

bool cmd_insert(ViCommand& k) {
    // The count is not used now: finish_insert multiplies the text when Esc comes.
    enter_insert(VI_MODE_INSERT, k.count, true);
    return true;
}

bool cmd_append(ViCommand& k) {
    // An empty line has no character to step over.
    if (line.end > 0) line.cursor += char_at(line.cursor);
    return cmd_insert(k);
}

bool cmd_insert_start(ViCommand& k) {
    line.cursor = 0;
    return cmd_insert(k);
}

bool cmd_append_end(ViCommand& k) {
    line.cursor = line.end;
    return cmd_insert(k);
}

bool cmd_replace_mode(ViCommand& k) {
    enter_insert(VI_MODE_REPLACE, k.count, true);
    return true;
}

bool cmd_change_end(ViCommand&) {
    // The removed text does not go to the yank buffer, unlike with D.
    delete_range(line.cursor, line.end);
    enter_insert(VI_MODE_INSERT, 1, false);
    return true;
}

bool cmd_delete_end(ViCommand&) {
    yank_range(line.cursor, line.end);
    delete_range(line.cursor, line.end);
    // The cursor now stands at the new end of the line and steps back onto its last character.
    if (line.cursor > 0) line.cursor = char_before(line.text, line.cursor);
    return true;
}

bool cmd_substitute_line(ViCommand&) {
    yank_range(0, line.end);
    delete_range(0, line.end);
    line.cursor = 0;
    enter_insert(VI_MODE_INSERT, 1, false);
    return true;
}

bool cmd_substitute(ViCommand& k) {
    if (line.end == 0) return false;
    // chars_forward stops at line.end, so a count that is too large takes what is there.
    int to = chars_forward(line.text, line.end, line.cursor, k.count);
    delete_range(line.cursor, to);
    enter_insert(VI_MODE_INSERT, 1, false);
    return true;
}

bool cmd_delete_char(ViCommand& k) {
    if (line.end == 0) return false;
    int to = chars_forward(line.text, line.end, line.cursor, k.count);
    yank_range(line.cursor, to);
    // Deleting the last character leaves the cursor at line.end; the main loop clamps it before
    // the next draw.
    delete_range(line.cursor, to);
    return true;
}

bool cmd_delete_before(ViCommand& k) {
    if (line.cursor == 0) return false;
    int from = chars_back(line.text, line.cursor, k.count);
    yank_range(from, line.cursor);
    delete_range(from, line.cursor);
    line.cursor = from;
    return true;
}

bool cmd_yank_end(ViCommand&) {
    yank_range(line.cursor, line.end);
    return true;
}

bool put_yank(ViCommand& k, bool after) {
    if (vi.yank_length == 0) return false;
    // On an empty line p and P both insert at 0.
    int at = after && line.end > 0 ? line.cursor + char_at(line.cursor) : line.cursor;
    for (int n = 0; n < k.count; n++) {
        // Copies already inserted are undone by perform when a later one does not fit.
        if (!insert_text_at(at, vi.yank, vi.yank_length)) return false;
        at += vi.yank_length;
    }
    // The cursor ends on the last character put in. With "ab" yanked and the cursor on the x of
    // "xy", 2p gives "xababy"; at runs 1, 3, 5 and the cursor lands on 4.
    line.cursor = char_before(line.text, at);
    return true;
}
bool cmd_put_after(ViCommand& k) { return put_yank(k, true); }
bool cmd_put_before(ViCommand& k) { return put_yank(k, false); }

bool cmd_replace_char(ViCommand& k) {
    if (line.end == 0) return false;
    int at = line.cursor;
    if (!replace_range(at, at + char_at(at), k.arg, k.arg_length)) return false;
    // replace_range puts the cursor behind the new character, but r stays on it.
    line.cursor = at;
    return true;
}

bool cmd_switch_case(ViCommand& k) {
    if (line.end == 0) return false;
    for (int n = 0; n < k.count; n++) {
        unsigned char c = static_cast<unsigned char>(line.text[line.cursor]);
        if (islower(c)) line.text[line.cursor] = static_cast<char>(toupper(c));
        else if (isupper(c)) line.text[line.cursor] = static_cast<char>(tolower(c));
        // Stops on the last character: 5~ on "ab" gives "AB" with the cursor on the B.
        if (line.cursor + char_at(line.cursor) >= line.end) break;
        line.cursor += char_at(line.cursor);
    }
    return true;
}

bool cmd_undo(ViCommand&) {
    SavedLine now;
    save_line(&now);
    load_line(&vi.undo);
    // Line and undo copy change places, so a second u brings the change back. There is one level
    // of undo.
    vi.undo = now;
    vi.modified = true;
    return true;
}

bool cmd_undo_all(ViCommand&) {
    const char* entry = vi.history_position == next_event_number() ? nullptr
                                                                    : history_entry(vi.history_position);
    // Back to the entry as the history has it, or to an empty line for a new one. The edited text
    // goes to the undo copy, so u can still recover it.
    if (entry) set_line(entry, static_cast<int>(strlen(entry)));
    else set_line("", 0);
    return true;
}

bool cmd_history_back(ViCommand& k) { return load_history(vi.history_position - k.count); }
bool cmd_history_forward(ViCommand& k) { return load_history(vi.history_position + k.count); }

bool cmd_history_goto(ViCommand& k) {
    // without a count: the oldest entry
    return load_history(k.counted ? k.count : history_first_number());
}

bool cmd_search_next(ViCommand& k) {
    if (!search_command) return false;
    // '/' searches towards older entries and '?' towards newer ones; N turns either round.
    bool older = search_command == '/';
    if (k.cmd == 'N') older = !older;
    return search_from(vi.history_position, older);
}

bool cmd_comment(ViCommand&) {
    if (!insert_text_at(0, "#", 1)) return false;
    // The line is accepted at once, with the '#' in front making it a shell comment.
    vi.done = VI_ACCEPT;
    return true;
}

bool cmd_last_word(ViCommand& k) {
    int newest = history_last_number();
    const char* entry = newest ? history_entry(newest) : nullptr;
    if (!entry) return false;
    // the blank-delimited words of the entry
    const char* word = nullptr;
    int length = 0, number = 0;
    for (const char* p = entry; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\n') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
        number++;
        // Without a count word is overwritten until the last one remains. After "cp a b", '_'
        // gives b and 2_ gives a; 4_ finds no word and fails.
        if (k.count == 0 || number == k.count) {
            word = start;
            length = static_cast<int>(p - start);
            if (k.count) break;
        }
    }
    // The 1 is for the blank before the word. With this check passed, neither of the two
    // insertions below can fail.
    if (!word || line.end + length + 1 > VI_LINE_MAX) return false;
    int at = line.end > 0 ? line.cursor + char_at(line.cursor) : 0;
    insert_text_at(at, " ", 1);
    insert_text_at(at + 1, word, length);
    line.cursor = at + 1 + length;
    enter_insert(VI_MODE_INSERT, 1, true);
    return true;
}

bool cmd_macro(ViCommand& k) {
    // The alias name is '_' and the typed character. The array has room for four bytes of it, and
    // its zero initialisation supplies the closing zero.
    char name[6] = {'_'};
    memcpy(name + 1, k.arg, k.arg_length);
    AliasEntry* alias = find_alias(name, false);
    if (!alias || !alias->value || vi.macros_run >= VI_MACRO_LIMIT) return false;
    vi.macros_run++;
    // There is one macro pointer, so a macro started from within another replaces the rest of it.
    vi.macro = alias->value;
    return true;
}

// v: the line (or history entry n) goes through an external editor and comes
// back as the line to edit.
bool cmd_edit(ViCommand& k) {
    const char* text = line.text;
    int length = line.end;
    // Here 0 means no count and the current line; see default_count.
    if (k.count > 0) {
        text = history_entry(k.count);
        if (!text) return false;
        length = static_cast<int>(strlen(text));
    }
    char name[TEMP_NAME_SIZE];
    name[0] = 0;
    // Leaves the edit row before the editor or a warning writes to the terminal.
    console_write_text("\r\n", 2);
    fflush(stdout);
    int fd = create_temp_file(name);
    bool written = fd >= 0 && sys_write(fd, text, length) == length && sys_write(fd, "\n", 1) == 1;
    if (fd >= 0) sys_close(fd);
    if (!written) {
        print_warning("cannot create %s", name[0] ? name : temp_file_name());
        if (fd >= 0) remove_file(name);
        redraw_all();
        return false;
    }
    const char* editor = get_var("VISUAL", 0, false);
    if (!editor || !*editor) editor = get_var("EDITOR", 0, false);
    if (!editor || !*editor) editor = "vi";
    char* args[3] = {const_cast<char*>(editor), name, nullptr};
    // The editor must find the terminal in its ordinary mode; raw mode is restored once it has
    // ended.
    bool raw = term_is_raw();
    if (raw) term_leave_raw();
    int status = run_external(args, 0);
    if (raw) term_enter_raw(0);
    // A negative status counts as a failed run. Any other exit status is ignored and the file is
    // read back.
    if (status < 0) {
        remove_file(name);
        redraw_all();
        return false;
    }
    FILE* in = open_stream(name, "rb");
    if (!in) {
        print_warning("cannot re-open edit file (%s)", name);
        remove_file(name);
        redraw_all();
        return false;
    }
    char buffer[VI_LINE_MAX];
    // Reads up to VI_LINE_MAX bytes; a longer file is cut there.
    int got = static_cast<int>(fread(buffer, 1, sizeof buffer, in));
    close_stream(in);
    remove_file(name);
    while (got > 0 && (buffer[got - 1] == 26 || buffer[got - 1] == '\n')) got--;
    set_line(buffer, got);
    // Set here because perform leaves early for a command with VI_NO_UNDO.
    vi.modified = true;
    redraw_all();
    return true;
}

// ---- file names ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The blank-delimited word around the cursor as [*from, *to); false on a blank.
bool word_around_cursor(int* from, int* to) {
    // The callers fail on a blank, which rings the bell.
    if (line.cursor >= line.end || is_blank(line.text[line.cursor])) return false;
    int a = line.cursor, b = line.cursor;
    while (a > 0 && !is_blank(line.text[a - 1])) a--;
    while (b < line.end && !is_blank(line.text[b])) b++;
    *from = a;
    *to = b;
    return true;
}

// The file names matching the word with '*' appended; null when none match.
StringVector* file_matches(int from, int to) {
    int length = to - from;
    // Two bytes for a character, two for the added '*' and one for the closing zero: a word of 2
    // needs 7 bytes and gets 8.
    char* encoded = static_cast<char*>(shell_alloc(2 * length + 4));
    if (!encoded) return nullptr;
    // every character as a plain one, so that only the pattern characters and a
    // leading tilde act
    int k = 0;
    for (int i = from; i < to; i++) {
        encoded[k++] = 1;
        encoded[k++] = line.text[i];
    }
    // A word that already ends in '*' gets no second one.
    if (length == 0 || line.text[to - 1] != '*') {
        encoded[k++] = 1;
        encoded[k++] = '*';
    }
    encoded[k] = 0;
    StringVector* v = new_string_vector();
    if (v) expand_into(encoded, v, EXP_GLOB | EXP_TILDE);
    release_block(encoded);
    // A single result that names no existing file is taken for the pattern coming back unmatched.
    if (!v || v->count == 0 || (v->count == 1 && !file_exists(v->items[0]))) return nullptr;
    return v;
}

// Puts text (length bytes) in place of [from, to); the cursor goes after it.
bool replace_range(int from, int to, const char* text, int length) {
    // Checked before the deletion, so a refusal leaves the line whole and the insertion below
    // cannot fail.
    if (line.end - (to - from) + length > VI_LINE_MAX) return false;
    delete_range(from, to);
    insert_text_at(from, text, length);
    line.cursor = from + length;
    return true;
}

bool cmd_expand_names(ViCommand&) {
    int from, to;
    if (!word_around_cursor(&from, &to)) return false;
    StringVector* v = file_matches(from, to);
    if (!v) return false;
    char joined[EDIT_LINE_MAX + 2];
    int length = 0;
    for (int i = 0; i < v->count; i++) {
        int n = static_cast<int>(strlen(v->items[i]));
        // Counts the joining blank as well and gives up on the whole expansion rather than insert
        // part of the names.
        if (length + n + 1 > VI_LINE_MAX) return false;
        if (i) joined[length++] = ' ';
        memcpy(joined + length, v->items[i], n);
        length += n;
    }
    if (!replace_range(from, to, joined, length)) return false;
    enter_insert(VI_MODE_INSERT, 1, true);
    return true;
}

bool cmd_complete(ViCommand&) {
    int from, to;
    if (!word_around_cursor(&from, &to)) return false;
    StringVector* v = file_matches(from, to);
    if (!v) return false;
    // The common start begins as the whole first name and shrinks with the others: "main.c" and
    // "main.h" leave "main.", 5 bytes. A typed "ma" grows to that, while a typed "main." has
    // nothing to gain and fails.
    int common = static_cast<int>(strlen(v->items[0]));
    for (int i = 1; i < v->count; i++) {
        int n = 0;
        while (n < common && v->items[i][n] == v->items[0][n]) n++;
        common = n;
    }
    char result[EDIT_LINE_MAX + 2];
    // Leaves a byte for the '/' that a single directory gets.
    if (common > VI_LINE_MAX - 1) return false;
    memcpy(result, v->items[0], common);
    int length = common;
    if (v->count == 1 && is_directory(v->items[0])) result[length++] = '/';
    // several names with nothing to add
    if (v->count > 1 && common <= to - from) return false;
    if (!replace_range(from, to, result, length)) return false;
    enter_insert(VI_MODE_INSERT, 1, true);
    return true;
}

int compare_names(const void* a, const void* b) {
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

bool cmd_list_names(ViCommand&) {
    int from, to;
    if (!word_around_cursor(&from, &to)) return false;
    StringVector* v = file_matches(from, to);
    if (!v) return false;
    for (int i = 0; i < v->count; i++) {
        char* slash = strrchr(v->items[i], '/');
        // Shows the last part of the path; a name that ends in '/' stays whole.
        if (slash && slash[1]) v->items[i] = slash + 1;
    }
    qsort(v->items, v->count, sizeof(char*), compare_names);
    console_write_text("\r\n", 2);
    bool raw = term_is_raw();
    // The menu is printed with the terminal in its ordinary mode, as for any other shell output.
    if (raw) term_leave_raw();
    print_select_menu(v->count, v->items);
    fflush(stdout);
    if (raw) term_enter_raw(0);
    if (prompt_var || fixed_prompt) put_prompt(prompt_var);
    fflush(stdout);
    // The prompt must be on the screen by now, since its end is read back as the window's start.
    take_start_position();
    if (line.end > 0) line.cursor += char_at(line.cursor);
    enter_insert(VI_MODE_INSERT, 1, true);
    return true;
}

bool cmd_redraw(ViCommand&) {
    redraw_all();
    return true;
}

// Succeeds without touching the line, so '%' rings no bell.
bool cmd_nothing(ViCommand&) { return true; }

// ---- the command table ----

struct ViTableRow {
    char c;
    uint8_t flags;
    ViFunction run;
};

// A character must be below 128, as it is used as an index into by_char; if one stood here twice,
// the later row would win.
const ViTableRow vi_rows[] = {
    {8, VI_MOTION, mo_left},
    {'h', VI_MOTION, mo_left},
    {' ', VI_MOTION, mo_right},
    {'l', VI_MOTION, mo_right},
    {'0', VI_MOTION, mo_start},
    {'^', VI_MOTION, mo_first_nonblank},
    {'$', VI_MOTION, mo_end},
    {'|', VI_MOTION, mo_column},
    {'w', VI_MOTION, mo_word},
    {'W', VI_MOTION, mo_big_word},
    {'b', VI_MOTION, mo_back},
    {'B', VI_MOTION, mo_big_back},
    {'e', VI_MOTION, mo_end_word},
    {'E', VI_MOTION, mo_big_end_word},
    {'f', VI_MOTION | VI_NEEDS_CHAR, mo_find},
    {'F', VI_MOTION | VI_NEEDS_CHAR, mo_find},
    {'t', VI_MOTION | VI_NEEDS_CHAR, mo_find},
    {'T', VI_MOTION | VI_NEEDS_CHAR, mo_find},
    {';', VI_MOTION, mo_repeat_find},
    {',', VI_MOTION, mo_repeat_find},
    {'c', VI_OPERATOR, nullptr},
    {'d', VI_OPERATOR, nullptr},
    {'y', VI_OPERATOR, nullptr},
    {'/', VI_SEARCH, nullptr},
    {'?', VI_SEARCH, nullptr},
    {'i', VI_SIMPLE, cmd_insert},
    {'a', VI_SIMPLE, cmd_append},
    {'I', VI_SIMPLE, cmd_insert_start},
    {'A', VI_SIMPLE, cmd_append_end},
    {'R', VI_SIMPLE, cmd_replace_mode},
    {'C', VI_SIMPLE, cmd_change_end},
    {'D', VI_SIMPLE, cmd_delete_end},
    {'S', VI_SIMPLE, cmd_substitute_line},
    {'s', VI_SIMPLE, cmd_substitute},
    {'x', VI_SIMPLE, cmd_delete_char},
    {'X', VI_SIMPLE, cmd_delete_before},
    {'Y', VI_SIMPLE, cmd_yank_end},
    {'p', VI_SIMPLE, cmd_put_after},
    {'P', VI_SIMPLE, cmd_put_before},
    {'r', VI_SIMPLE | VI_NEEDS_CHAR, cmd_replace_char},
    {'~', VI_SIMPLE, cmd_switch_case},
    {'u', VI_SIMPLE | VI_NO_UNDO, cmd_undo},
    {'U', VI_SIMPLE, cmd_undo_all},
    {'k', VI_SIMPLE, cmd_history_back},
    {'-', VI_SIMPLE, cmd_history_back},
    {'j', VI_SIMPLE, cmd_history_forward},
    {'+', VI_SIMPLE, cmd_history_forward},
    {'G', VI_SIMPLE, cmd_history_goto},
    {'n', VI_SIMPLE, cmd_search_next},
    {'N', VI_SIMPLE, cmd_search_next},
    {'#', VI_SIMPLE, cmd_comment},
    {'_', VI_SIMPLE, cmd_last_word},
    {'@', VI_SIMPLE | VI_NEEDS_CHAR, cmd_macro},
    {'%', VI_SIMPLE, cmd_nothing},
    {'*', VI_SIMPLE, cmd_expand_names},
    {'\\', VI_SIMPLE, cmd_complete},
    {'=', VI_SIMPLE, cmd_list_names},
    {'v', VI_SIMPLE | VI_NO_UNDO, cmd_edit},
    {12, VI_SIMPLE | VI_NO_UNDO, cmd_redraw},
};

// The rows spread out by character, so that finding a command is one array access. Flags of 0 mark
// a character that is no command.
struct ViTable {
    ViClass by_char[128];
    ViTable() {
        memset(by_char, 0, sizeof by_char);
        for (const ViTableRow& r : vi_rows) by_char[static_cast<unsigned char>(r.c)] = {r.flags, r.run};
    }
};
const ViTable vi_table;

const ViClass* class_of(int c) {
    // Takes an int so that -1 and bytes from 0x80 up give null instead of an index outside the
    // table.
    if (c < 0 || c >= 128 || vi_table.by_char[c].flags == 0) return nullptr;
    return &vi_table.by_char[c];
}

// Runs an operator over the range its motion gives (or the whole line).
bool run_operator(ViCommand& k) {
    int from, to;
    // A doubled operator takes the whole line, whatever the count and the cursor.
    if (k.cmd == k.op) {
        from = 0;
        to = line.end;
    } else {
        const ViClass* m = class_of(k.cmd);
        if (!m || !(m->flags & VI_MOTION)) return false;
        k.for_op = true;
        k.inclusive = false;
        // On the f of "foo  bar", cw removes "foo" where dw would take the two blanks too. With
        // 2cw the end first goes to 2, then on to the next word's end at 7. On a blank cw behaves
        // as an ordinary w motion.
        if (k.op == 'c' && (k.cmd == 'w' || k.cmd == 'W') && line.cursor < line.end &&
            char_class(line.text[line.cursor], true) != 0) {
            // cw stops at the end of the word: the blanks after it stay
            bool big = k.cmd == 'W';
            int p = line.cursor;
            int cls = char_class(line.text[p], big);
            while (p + 1 < line.end && char_class(line.text[p + 1], big) == cls) p++;
            if (k.count > 1) p = vi_word_end(line.text, line.end, p, k.count - 1, big);
            k.target = p;
            k.inclusive = true;
        } else if (!m->run(k)) {
            return false;
        }
        // Word motions count bytes; the range must begin and end on whole characters.
        k.target = char_holding(k.target);
        if (k.target < line.cursor) {
            // Backwards, the character under the cursor is not part of the range.
            from = k.target;
            to = line.cursor;
        } else {
            from = line.cursor;
            // An inclusive target adds the full length of its character, not one byte.
            to = k.target + (k.inclusive && k.target < line.end ? char_at(k.target) : 0);
        }
        if (to > line.end) to = line.end;
    }
    switch (k.op) {
        case 'y':
            yank_range(from, to);
            return true;
        case 'd':
            yank_range(from, to);
            delete_range(from, to);
            line.cursor = from;
            return true;
        default:
            // c does not fill the yank buffer, unlike d.
            delete_range(from, to);
            line.cursor = from;
            enter_insert(VI_MODE_INSERT, 1, false);
            return true;
    }
}

// Runs a collected command; false when it failed (the line is then unchanged).
bool execute(ViCommand& k) {
    if (k.op) return run_operator(k);
    const ViClass* c = class_of(k.cmd);
    if (!c) return false;
    if (c->flags & VI_MOTION) {
        k.for_op = false;
        k.inclusive = false;
        if (!c->run(k)) return false;
        // May be line.end, as after $; the main loop clamps it.
        line.cursor = char_holding(k.target);
        return true;
    }
    return c->run(k);
}

bool recorded(const ViCommand& k) {
    // A yank with an operator counts too, so '.' can repeat it.
    if (k.op) return true;
    const ViClass* c = class_of(k.cmd);
    return c && !(c->flags & (VI_MOTION | VI_NO_UNDO));
}

// Executes k: a change saves the undo copy first and becomes the last change;
// a failure rings the bell and leaves everything as it was.
void perform(ViCommand& k, bool repeating) {
    bool change = recorded(k);
    SavedLine before;
    save_line(&before);
    int position = vi.history_position;
    bool modified = vi.modified;
    // Kept because a repeated command that enters insert mode resets it.
    int insert_length = vi.insert_length;
    if (!execute(k)) {
        load_line(&before);
        vi.history_position = position;
        vi.modified = modified;
        // A command may have entered insert mode before it failed.
        vi.mode = VI_MODE_COMMAND;
        if (vi.done == VI_ACCEPT) vi.done = VI_GOING;
        editor_beep();
        return;
    }
    if (!change) return;
    vi.undo = before;
    // These load an entry unedited, and load_history has already cleared modified. Setting it
    // would make the next move save that entry over the user's own line in held.
    if (k.cmd != 'k' && k.cmd != 'j' && k.cmd != '-' && k.cmd != '+' && k.cmd != 'G' &&
        k.cmd != 'n' && k.cmd != 'N')
        vi.modified = true;
    // Repeating keeps the original command, so '.' can be pressed again and again.
    if (!repeating) vi.last = k;
    if (repeating && vi.mode != VI_MODE_COMMAND) {
        // entering insert mode forgot the text; it is still in place
        vi.insert_length = insert_length;
        // Counted from 0 here, as nothing has been typed this time: after 3i with "x", '.' adds
        // "xxx". After cw the text goes in once.
        int times = vi.insert_repeats ? vi.insert_count : 1;
        for (int n = 0; n < times; n++) {
            if (!insert_text_at(line.cursor, vi.insert_text, vi.insert_length)) break;
            line.cursor += vi.insert_length;
        }
        vi.insert_repeats = false;
        finish_insert(false);
    }
}

// '/' or '?': the pattern is typed on the line, then the history is searched.
void search_command_key(char command) {
    // The pattern is edited in the real line buffer so that draw can show it; the user's line
    // waits in before.
    SavedLine before;
    save_line(&before);
    vi.mode = VI_MODE_PATTERN;
    char pattern[VI_PATTERN_MAX + 1];
    int length = 0;
    for (;;) {
        line.text[0] = command;
        memcpy(line.text + 1, pattern, length);
        line.end = length + 1;
        line.text[line.end] = 0;
        line.cursor = line.end;
        draw();
        int c = next_key(false);
        // The input has ended and vi.done is set, so the line is not restored.
        if (c < 0) return;
        if (is_enter(c)) break;
        if (c == 8 || c == 127) {
            // Deleting past the start of the pattern cancels the search and leaves the earlier
            // pattern in force.
            if (length == 0) {
                load_line(&before);
                vi.mode = VI_MODE_COMMAND;
                return;
            }
            length = char_before(pattern, length);
        } else if (c == 21) {
            length = 0;
        } else if (length >= VI_PATTERN_MAX || c == 0) {
            editor_beep();
        } else {
            pattern[length++] = static_cast<char>(c);
        }
    }
    memcpy(search_pattern, pattern, length);
    search_pattern[length] = 0;
    search_command = command;
    // Must come before the search: load_history may copy the line to held, and that has to be the
    // user's line, not the pattern.
    load_line(&before);
    vi.mode = VI_MODE_COMMAND;
    SavedLine undo_before = before;
    // '?' looks from the oldest entry towards newer ones
    int start = command == '/' ? vi.history_position : history_first_number() - 1;
    if (!search_from(start, command == '/')) {
        editor_beep();
        return;
    }
    // A search does not pass through perform, so it sets the undo copy itself, and only when an
    // entry was loaded. '.' still repeats the last change.
    vi.undo = undo_before;
}

// Reads a count: digits after the first one; returns the first non-digit key.
int read_count(int first, int* count) {
    *count = first - '0';
    for (;;) {
        int c = next_key(true);
        // A 0 counts as a digit here, though as the first key it is a motion. The end of input,
        // -1, also returns this way.
        if (c < '0' || c > '9') return c;
        // Growth stops once the limit is passed: at most 9999 becomes 99999, so the int cannot
        // overflow. Further digits are still read and dropped.
        if (*count <= VI_COUNT_MAX) *count = *count * 10 + (c - '0');
    }
}

int default_count(char c) {
    // 0 lets '_' take the last word and 'v' the current line, where a typed 1 means word 1 or
    // entry 1.
    return (c == '_' || c == 'v') ? 0 : 1;
}

// A key in command mode, with what it reads after it.
void command_key(int c) {
    ViCommand k = {};
    if (c >= '1' && c <= '9') {
        c = read_count(c, &k.count);
        if (c < 0) return;
        // Enter accepts the line even in the middle of a command, here and below.
        if (is_enter(c)) {
            vi.done = VI_ACCEPT;
            return;
        }
        k.counted = true;
        if (k.count > VI_COUNT_MAX) k.count = VI_COUNT_MAX;
    }
    if (c == '.') {
        // The new count replaces the stored one, so later uses of '.' keep it.
        if (k.counted) vi.last.count = k.count;
        // A copy, because running a command writes its result into the ViCommand.
        ViCommand again = vi.last;
        perform(again, true);
        return;
    }
    const ViClass* cls = class_of(c);
    if (!cls) {
        editor_beep();
        return;
    }
    if (cls->flags & VI_SEARCH) {
        search_command_key(static_cast<char>(c));
        return;
    }
    if (!k.counted) k.count = default_count(static_cast<char>(c));
    if (cls->flags & VI_OPERATOR) {
        k.op = static_cast<char>(c);
        c = next_key(true);
        if (c < 0) return;
        if (c >= '1' && c <= '9') {
            int second;
            c = read_count(c, &second);
            if (c < 0) return;
            if (second > VI_COUNT_MAX) second = VI_COUNT_MAX;
            // The two counts multiply: 2d3w deletes 6 words. The largest product, 9999 * 9999,
            // still fits an int before it is cut down.
            k.count = k.counted ? k.count * second : second;
            if (k.count > VI_COUNT_MAX) k.count = VI_COUNT_MAX;
            k.counted = true;
        }
        if (is_enter(c)) {
            vi.done = VI_ACCEPT;
            return;
        }
        const ViClass* m = class_of(c);
        // After an operator only its own letter or a motion will do.
        if (c != k.op && (!m || !(m->flags & VI_MOTION))) {
            editor_beep();
            return;
        }
        // A doubled operator takes no argument, so the test for one below must not see a class.
        cls = c == k.op ? nullptr : m;
    }
    k.cmd = static_cast<char>(c);
    if (cls && (cls->flags & VI_NEEDS_CHAR)) {
        int a = next_key(false);
        if (a < 0) return;
        if (is_enter(a)) {
            vi.done = VI_ACCEPT;
            return;
        }
        // Esc drops the unfinished command without a bell.
        if (a == 27) return;
        k.arg_length = static_cast<uint8_t>(read_rest(a, k.arg));
    }
    perform(k, false);
}

void start_line() {
    line.cursor = line.end = 0;
    line.text[0] = 0;
    vi.mode = VI_MODE_INSERT;
    vi.done = VI_GOING;
    // '.' before any other change acts as an append of the text first typed: "ls", Esc and '.'
    // give "lsls".
    vi.last = ViCommand{0, 'a', {0}, 0, 1, false, false, false, 0};
    vi.insert_length = 0;
    vi.insert_count = 1;
    vi.insert_repeats = true;
    vi.yank_length = 0;
    // An empty undo copy, so u after the first typing clears the line and a second u brings it
    // back.
    vi.undo.length = vi.undo.cursor = 0;
    // Set although nothing is typed yet, so that the first history move stores this line in held.
    vi.modified = true;
    vi.history_position = next_event_number();
    vi.macro = nullptr;
    vi.macros_run = 0;
    take_start_position();
}

}  // namespace

int read_vi_line() {
    // Keeps the terminal raw for the length of this call and covers each return below.
    ConsoleRawGuard raw;
    refresh_text_encoding();
    vi.held_key = -1;
    // a resize redraws the line until it is done
    struct ResizeGuard {
        ResizeGuard() { console_on_resize(redraw_after_resize); }
        ~ResizeGuard() { console_on_resize(nullptr); }
    } resize;
    start_line();
    while (vi.done == VI_GOING) {
        // Commands may leave the cursor at line.end; it has to be on a character before drawing
        // and before the next command looks at it.
        if (vi.mode == VI_MODE_COMMAND) clamp_cursor();
        draw();
        bool command = vi.mode == VI_MODE_COMMAND;
        int c = next_key(command);
        if (c < 0) break;
        if (is_enter(c)) {
            vi.done = VI_ACCEPT;
            break;
        }
        if (command) command_key(c);
        else insert_key(c);
    }
    // '#' and Enter end the line without another pass through the loop, so the last draw needs its
    // own clamp.
    if (vi.done == VI_ACCEPT && vi.mode == VI_MODE_COMMAND) clamp_cursor();
    draw();
    console_write_text("\r\n", 2);
    fflush(stdout);
    // Text on the line is not returned in this case. An accepted empty line returns 0 and so stays
    // distinct.
    if (vi.done == VI_END_INPUT) return -1;
    line.cursor = line.end;
    line.text[line.end] = 0;
    return line.end;
}
