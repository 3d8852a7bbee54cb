// The editing loop of the line editor: keys chosen through the key table run
// the actions of one table of functions; the screen model keeps a line that
// spans several screen rows right.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "expand/expand.h"
#include "host/files.h"
#include "host/sysio.h"
#include "interactive/console.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "interactive/utf8.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"

EditBuffer edit_buffer;
static_assert(sizeof edit_buffer.text == HISTORY_LINE_SIZE, "history recall fills the edit line");

namespace {

struct EditorState {
    bool insert;
    int start;  // absolute screen position of the line's first character, -1 unknown
    int rows, columns;
    int last_row;
    int shown;  // display cells of the line at the last redraw
    bool console_out;
};

EditorState ed = {false, -1, 25, 80, 0, 0, false};

bool is_control(unsigned char c) { return c < 32 || c == 127; }

int char_at(int i) { return char_length(edit_buffer.text, edit_buffer.end, i); }

// The image of the character at index i (length bytes) when it starts at absolute
// position pos, and the cells it takes there: a wide character that would start
// in the last column goes on the next row, as the terminal puts it, and the cell
// it leaves counts.
int image_at(int i, int length, int pos, char* image, int* cells) {
    int n = char_image(edit_buffer.text + i, length, pos, image, cells);
    if (*cells == 2 && pos % ed.columns == ed.columns - 1) ++*cells;
    return n;
}

int position_of(int index) {
    int pos = ed.start;
    char image[CHAR_IMAGE_MAX];
    for (int i = 0; i < index;) {
        int length = char_at(i), cells;
        image_at(i, length, pos, image, &cells);
        pos += cells;
        i += length;
    }
    return pos;
}

// The line was written up to the last cell of the bottom row: the PC has scrolled
// the screen already, a terminal does so only with the next character.
bool scroll_owed = false;

// Writes the image of one or two cells at absolute position *pos. Writing past
// the bottom row scrolls the screen, and the line moves up a row.
void put_cells(const char* bytes, int length, int cells, int* pos) {
    console_write_cells(bytes, length, cells);
    scroll_owed = false;
    *pos += cells;
    if (*pos % ed.columns == 0 && *pos / ed.columns >= ed.rows) {
        ed.start -= ed.columns;
        *pos -= ed.columns;
        scroll_owed = true;
    }
}

// Ends a run of put_cells calls: the scroll the line's position already counts on
// is made before the cursor moves.
void end_cells() {
    if (scroll_owed) console_write_text("\r\n", 2);
    scroll_owed = false;
}

// Writes the character at index i; returns its length in bytes.
int put_char_cells(int i, int* pos) {
    int length = char_at(i), cells;
    char image[CHAR_IMAGE_MAX];
    int n = image_at(i, length, *pos, image, &cells);
    unsigned char c = static_cast<unsigned char>(edit_buffer.text[i]);
    if (c == '\t' || is_control(c)) {
        // blanks or ^ and a letter, a cell each
        for (int k = 0; k < n; k++) put_cells(image + k, 1, 1, pos);
        return length;
    }
    if (cells == 3) {
        put_cells(" ", 1, 1, pos);
        cells = 2;
    }
    put_cells(image, n, cells, pos);
    return length;
}

void place_cursor() {
    int pos = position_of(edit_buffer.cursor);
    if (edit_buffer.cursor < edit_buffer.end && pos % ed.columns == ed.columns - 1) {
        // a wide character there stands on the next row
        char image[CHAR_IMAGE_MAX];
        int cells;
        image_at(edit_buffer.cursor, char_at(edit_buffer.cursor), pos, image, &cells);
        if (cells == 3) pos++;
    }
    int row = pos / ed.columns;
    if (row >= ed.rows) {
        ed.start -= (row - ed.rows + 1) * ed.columns;
        pos -= (row - ed.rows + 1) * ed.columns;
        row = ed.rows - 1;
    }
    console_set_cursor(row, pos % ed.columns);
}

void redraw() {
    int pos = ed.start;
    console_set_cursor(pos / ed.columns, pos % ed.columns);
    int previous_shown = ed.shown;
    for (int i = 0; i < edit_buffer.end;) i += put_char_cells(i, &pos);
    end_cells();
    // the start may have moved up while the line was written
    ed.last_row = (ed.start + previous_shown) / ed.columns + 1;
    if (ed.last_row > ed.rows - 1) ed.last_row = ed.rows - 1;
    int row = pos / ed.columns, col = pos % ed.columns;
    int last = ed.last_row < row ? row : ed.last_row;
    console_blank(row, col, (last - row) * ed.columns + (ed.columns - col));
    ed.shown = pos - ed.start;
}

void set_shape() {
    int first, last;
    console_get_shape(&first, &last);
    if (ed.insert && key_table.rows[ROW_INSERT_CURSOR].character)
        first = key_table.rows[ROW_HALF_HEIGHT].character ? last / 2 + 1 : 1;
    else
        first = last - 1;
    console_set_shape(first, last);
}

void normal_shape() {
    int first, last;
    console_get_shape(&first, &last);
    console_set_shape(last - 1, last);
}

void take_start_position() {
    int row, col;
    console_get_cursor(&row, &col);
    ed.start = row * ed.columns + col;
}

void show_prompt_again() {
    if (prompt_var || fixed_prompt) console_put_prompt(prompt_var);
    fflush(stdout);
}

void start_line() {
    edit_buffer.cursor = edit_buffer.end = 0;
    edit_buffer.text[0] = 0;
    history_reset_match();
    ed.shown = 0;
    set_shape();
    if (ed.console_out) take_start_position();
    else ed.start = 0;
}

// A failed history recall: the message, a fresh prompt and an empty line.
void show_recall_error(const char* message, bool line_was_empty) {
    if (!ed.console_out || (!line_was_empty && ed.start >= 0)) {
        fflush(stdout);
        fputc('\n', stderr);
    }
    history_report_recall(message);
    if (ed.console_out) {
        int row, col;
        console_get_cursor(&row, &col);
        int last = ed.last_row < row ? row : ed.last_row;
        console_blank(row, col, (last - row) * ed.columns + (ed.columns - col));
    }
    console_write_text("\n", 1);
    show_prompt_again();
}

// Runs a recall; true when the line is to be redrawn, false after the error display.
bool recall(int kind) {
    bool was_empty = edit_buffer.end == 0;
    int length = edit_buffer.end;
    const char* message = history_recall(kind, edit_buffer.text, &length);
    edit_buffer.cursor = edit_buffer.end = length;
    if (!message) return true;
    show_recall_error(message, was_empty);
    start_line();
    return false;
}

// ---- keys ----

// A key read too far: the one that ended a UTF-8 sequence early.
struct HeldKey {
    bool held;
    uint8_t character, scan;
};
HeldKey held_key = {false, 0, 0};

bool read_key(uint8_t* character, uint8_t* scan) {
    if (held_key.held) {
        held_key.held = false;
        *character = held_key.character;
        *scan = held_key.scan;
        return true;
    }
    return console_read_key(character, scan);
}

// The character that begins with the key first, into c (room for 4 bytes): in a
// UTF-8 locale the bytes of its sequence that follow come as keys of their own.
// Returns the number of bytes; a sequence cut short keeps the bytes it has.
int read_character(uint8_t first, char* c) {
    c[0] = static_cast<char>(first);
    int want = text_is_utf8() ? utf8_sequence_length(first) : 1;
    int n = 1;
    while (n < want) {
        uint8_t character, scan;
        if (!read_key(&character, &scan)) break;
        if (!utf8_continuation(character)) {
            held_key = {true, character, scan};
            break;
        }
        c[n++] = static_cast<char>(character);
    }
    return n;
}

// ---- inserting ----

// Puts the character c (length bytes: one byte, or a UTF-8 sequence) at the cursor.
bool insert_char(const char* c, int length) {
    EditBuffer& b = edit_buffer;
    bool at_end = b.cursor == b.end;
    int replaced_length = !ed.insert && !at_end ? char_at(b.cursor) : 0;
    if (b.end - replaced_length + length > EDIT_LINE_MAX) {
        editor_beep();
        return false;
    }
    unsigned char first = static_cast<unsigned char>(c[0]);
    bool redraw_line;
    if (!ed.insert) {
        CharShape replaced =
            at_end ? CharShape{SHOW_PLAIN, 1} : char_shape(b.text + b.cursor, replaced_length);
        CharShape typed = char_shape(c, length);
        redraw_line = replaced.kind != SHOW_PLAIN || typed.kind != SHOW_PLAIN ||
                      replaced.cells != typed.cells;
    } else {
        redraw_line = !at_end || first == '\t' || is_control(first);
    }
    memmove(b.text + b.cursor + length, b.text + b.cursor + replaced_length,
            b.end - b.cursor - replaced_length);
    memcpy(b.text + b.cursor, c, length);
    int at = b.cursor;
    b.end += length - replaced_length;
    b.cursor += length;
    b.text[b.end] = 0;
    // a mark typed after a character becomes part of it: that one is drawn anew
    if (redraw_line || char_before(b.text, b.cursor) != at) return true;
    // only echoed
    int pos = position_of(at);
    put_char_cells(at, &pos);
    end_cells();
    return false;
}

// ---- completion ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The word at the cursor: its first character and length; *after_blank when the
// cursor stands on a blank that follows a blank or the line start.
void word_at_cursor(int* first, int* length, bool* after_blank) {
    const char* t = edit_buffer.text;
    int c = edit_buffer.cursor;
    *after_blank = false;
    if (c < edit_buffer.end && is_blank(t[c])) {
        if (c == 0 || is_blank(t[c - 1])) {
            *first = c;
            *length = 0;
            *after_blank = true;
            return;
        }
    }
    int s = c;
    while (s > 0 && !is_blank(t[s - 1])) s--;
    *first = s;
    *length = c - s;
}

// The matches of the word with '*' appended, each without the directory part
// (*cut bytes, taken from the first match); null when nothing matched.
// *name_offset is where the name part starts in the word.
StringVector* matches_for(const char* word, int length, int* name_offset, size_t* cut) {
    int name = 0;
    for (int i = 0; i < length; i++)
        if (word[i] == '/') name = i + 1;
    if (name == 0 && length >= 2 && word[1] == ':') name = 2;
    *name_offset = name;
    // the word as an encoded word of plain characters, so that pattern characters
    // and a leading tilde are active and nothing else is expanded
    char* encoded = static_cast<char*>(shell_alloc(2 * length + 4));
    if (!encoded) return nullptr;
    int k = 0;
    for (int i = 0; i < length; i++) {
        encoded[k++] = 1;
        encoded[k++] = word[i];
    }
    if (length == 0 || word[length - 1] != '*') {
        encoded[k++] = 1;
        encoded[k++] = '*';
    }
    encoded[k] = 0;
    StringVector* v = new_string_vector();
    if (!v) return nullptr;
    expand_into(encoded, v, EXP_GLOB | EXP_TILDE);
    release_block(encoded);
    if (v->count == 0 || (v->count == 1 && !file_exists(v->items[0]))) return nullptr;
    const char* first = v->items[0];
    const char* slash = strrchr(first, '/');
    *cut = slash ? slash - first + 1 : (strlen(first) >= 2 && first[1] == ':' ? 2 : 0);
    for (int i = 0; i < v->count; i++) {
        // a match in another directory keeps its name whole
        if (strncmp(v->items[i], first, *cut) == 0) v->items[i] += *cut;
    }
    return v;
}

int compare_names(const void* a, const void* b) {
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

bool complete(bool list_only) {
    EditBuffer& b = edit_buffer;
    b.text[b.end] = 0;
    int first, length;
    bool after_blank;
    word_at_cursor(&first, &length, &after_blank);
    int name_offset;
    size_t cut;
    StringVector* v = matches_for(b.text + first, length, &name_offset, &cut);
    if (!v) {
        editor_beep();
        return false;
    }
    if (list_only) {
        qsort(v->items, v->count, sizeof(char*), compare_names);
        console_write_text("\n", 1);
        print_select_menu(v->count, v->items);
        show_prompt_again();
        if (ed.console_out) take_start_position();
        ed.shown = 0;
        return true;
    }
    // the longest common leading part
    size_t common = strlen(v->items[0]);
    for (int i = 1; i < v->count; i++) {
        size_t n = 0;
        while (n < common && v->items[i][n] == v->items[0][n]) n++;
        common = n;
    }
    int typed = length - name_offset;
    if (v->count >= 2 && common <= static_cast<size_t>(typed)) {
        editor_beep();
        return false;
    }
    int insert_at = first + name_offset;
    int rest_at = b.cursor;
    if (after_blank) {
        insert_at++;
        rest_at++;
    }
    if (rest_at > b.end) rest_at = b.end;
    int rest_length = b.end - rest_at;
    if (static_cast<int>(common) + rest_length + insert_at + 3 >= EDIT_LINE_MAX) {
        editor_beep();
        return false;
    }
    char rest[EDIT_LINE_MAX + 2];
    memcpy(rest, b.text + rest_at, rest_length);
    // the one match, with its directory part, names a directory
    bool one_dir = v->count == 1 && is_directory(v->items[0] - cut);
    bool rest_blank = rest_length > 0 && is_blank(rest[0]);
    int p = insert_at;
    memcpy(b.text + p, v->items[0], common);
    p += static_cast<int>(common);
    int cursor;
    if (one_dir) {
        b.text[p++] = '/';
        cursor = p;
    } else if (rest_blank) {
        cursor = p;
    } else {
        b.text[p++] = ' ';
        cursor = v->count == 1 ? p : p - 1;
    }
    memcpy(b.text + p, rest, rest_length);
    b.end = p + rest_length;
    b.text[b.end] = 0;
    b.cursor = cursor;
    if (v->count > 1) editor_beep();
    return true;
}

// The window changed its size: the line is drawn again on a fresh row, with the
// prompt, in the new size.
void redraw_after_resize() {
    console_size(&ed.rows, &ed.columns);
    set_int_var("LINES", 0, ed.rows);
    set_int_var("COLUMNS", 0, ed.columns);
    if (!ed.console_out) return;
    console_fresh_line();
    show_prompt_again();
    take_start_position();
    ed.shown = 0;
    redraw();
    place_cursor();
    fflush(stdout);
}

// ---- actions ----

// The prefix of the scans is the line as it stood at the first scan.
bool act_scan_backward() { return recall(HISTORY_SCAN_OLDER); }
bool act_scan_foreward() { return recall(HISTORY_SCAN_NEWER); }
bool act_previous() { return recall(HISTORY_PREVIOUS); }
bool act_next() { return recall(HISTORY_NEXT); }

bool act_left() {
    if (edit_buffer.cursor == 0) editor_beep();
    else edit_buffer.cursor = char_before(edit_buffer.text, edit_buffer.cursor);
    return false;
}

bool act_right() {
    if (edit_buffer.cursor == edit_buffer.end) editor_beep();
    else edit_buffer.cursor += char_at(edit_buffer.cursor);
    return false;
}

bool act_word_right() {
    EditBuffer& b = edit_buffer;
    if (b.cursor == b.end) {
        editor_beep();
        return false;
    }
    while (b.cursor < b.end && !is_blank(b.text[b.cursor])) b.cursor++;
    while (b.cursor < b.end && is_blank(b.text[b.cursor])) b.cursor++;
    return false;
}

bool act_word_left() {
    EditBuffer& b = edit_buffer;
    if (b.cursor == 0) {
        editor_beep();
        return false;
    }
    b.cursor--;
    while (b.cursor > 0 && is_blank(b.text[b.cursor])) b.cursor--;
    while (b.cursor > 0 && !is_blank(b.text[b.cursor])) b.cursor--;
    if (b.cursor > 0) b.cursor++;
    return false;
}

bool act_start() {
    edit_buffer.cursor = 0;
    return false;
}

bool act_flush() {
    EditBuffer& b = edit_buffer;
    memset(b.text + b.cursor, ' ', b.end - b.cursor);
    b.end = b.cursor;
    b.text[b.end] = 0;
    return true;
}

bool act_clear() {
    edit_buffer.cursor = 0;
    return act_flush();
}

bool act_end() {
    EditBuffer& b = edit_buffer;
    if (b.end > 0 && b.text[0] == '!') {
        b.text[b.end] = 0;
        return recall(HISTORY_BANG_END);
    }
    b.cursor = b.end;
    return false;
}

bool act_insert() {
    ed.insert = !ed.insert;
    set_shape();
    return false;
}

bool act_delete_right() {
    EditBuffer& b = edit_buffer;
    if (b.cursor == b.end) return false;
    int length = char_at(b.cursor);
    memmove(b.text + b.cursor, b.text + b.cursor + length, b.end - b.cursor - length);
    b.end -= length;
    b.text[b.end] = 0;
    return true;
}

bool act_delete_left() {
    if (edit_buffer.cursor == 0) {
        editor_beep();
        return false;
    }
    edit_buffer.cursor = char_before(edit_buffer.text, edit_buffer.cursor);
    return act_delete_right();
}

bool act_complete() { return complete(false); }
bool act_directory() { return complete(true); }

bool act_clear_screen() {
    console_write_text("\n", 1);
    console_clear();
    console_set_cursor(0, 0);
    show_prompt_again();
    if (ed.console_out) take_start_position();
    ed.shown = 0;
    return true;
}

bool act_jobs() {
    if (!build_is_os2) return false;
    console_write_text("\n", 1);
    if constexpr (build_is_os2) list_process_tree(sys_getpid());
    show_prompt_again();
    if (ed.console_out) take_start_position();
    ed.shown = 0;
    return true;
}

bool act_transpose() {
    EditBuffer& b = edit_buffer;
    if (b.cursor == 0) {
        editor_beep();
        return false;
    }
    if (b.cursor == b.end) {
        if (char_before(b.text, b.cursor) == 0) {
            editor_beep();
            return false;
        }
        b.cursor = char_before(b.text, b.cursor);
    }
    // the character before the cursor and the one under it change places
    int before = char_before(b.text, b.cursor);
    int first = b.cursor - before, second = char_at(b.cursor);
    char kept[TEXT_CHAR_MAX];
    memcpy(kept, b.text + before, first);
    memmove(b.text + before, b.text + b.cursor, second);
    memcpy(b.text + before + second, kept, first);
    b.cursor = before + second;
    if (b.cursor < b.end) b.cursor += first;
    return true;
}

bool act_quote() {
    uint8_t character, scan;
    if (!read_key(&character, &scan)) return false;
    // an extended key has no character, and a NUL would end the text
    if (character == 0) {
        editor_beep();
        return false;
    }
    char c[4];
    return insert_char(c, read_character(character, c));
}

typedef bool (*EditAction)();

// ORDER KEY ROWS: one action per key row.
const EditAction actions[KEY_ACTION_ROWS] = {
    act_scan_backward, act_scan_foreward, act_previous,  act_next,         act_left,
    act_right,         act_word_right,    act_word_left, act_start,        act_clear,
    act_flush,         act_end,           act_insert,    act_delete_right, act_delete_left,
    act_complete,      act_directory,     act_clear_screen, act_jobs,      act_transpose,
    act_quote,
};

}  // namespace

void editor_beep() {
    if (key_table.rows[ROW_BELL].character) console_bell();
}

int edit_line() {
    ConsoleRawGuard raw;
    console_size(&ed.rows, &ed.columns);
    ed.console_out = console_output();
    ed.insert = key_table.rows[ROW_INSERT_MODE].character != 0;
    refresh_text_encoding();
    held_key.held = false;
    // the normal cursor comes back however the line ends, and a resize no
    // longer redraws
    struct ShapeGuard {
        ~ShapeGuard() {
            console_on_resize(nullptr);
            normal_shape();
            fflush(stdout);
        }
    } shape;
    console_on_resize(redraw_after_resize);
    for (;;) {
        start_line();
        uint8_t eof_key = key_table.rows[ROW_EOF_KEY].character;
        uint8_t character = 0, scan;
        for (;;) {
            if (!read_key(&character, &scan)) {
                ed.start = -1;
                return -1;
            }
            // an end-of-file key of 0 would end the line at every extended key
            if ((eof_key && character == eof_key) || character == 10 || character == 13) break;
            bool redraw_line;
            int row = lookup_key(&key_table, character, scan);
            if (row >= 0) redraw_line = actions[row]();
            else if (character == 0 || character == 255) continue;
            else {
                char c[4];
                redraw_line = insert_char(c, read_character(character, c));
            }
            if (redraw_line) redraw();
            place_cursor();
        }
        EditBuffer& b = edit_buffer;
        b.cursor = b.end;
        b.text[b.end] = 0;
        place_cursor();
        console_write_text("\n", 1);
        ed.start = -1;
        fflush(stdout);
        if (b.end > 0 && b.text[0] == '!') {
            int length = b.end;
            const char* message = history_recall(HISTORY_BANG_ENTER, b.text, &length);
            b.cursor = b.end = length;
            if (message) {
                show_recall_error(message, false);
                continue;
            }
            console_write_text(b.text, strlen(b.text));
            console_write_text("\n", 1);
        }
        if (eof_key && character == eof_key) {
            b.text[b.end] = static_cast<char>(eof_key);
            b.text[b.end + 1] = 0;
            return b.end + 1;
        }
        return b.end;
    }
}
