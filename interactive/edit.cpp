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
#include "interactive/console.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "host/sysio.h"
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

int cell_width(unsigned char c, int position) {
    if (c == '\t') return 8 - position % 8;
    return is_control(c) ? 2 : 1;
}

int position_of(int index) {
    int pos = ed.start;
    for (int i = 0; i < index; i++)
        pos += cell_width(static_cast<unsigned char>(edit_buffer.text[i]), pos);
    return pos;
}

// The line was written up to the last cell of the bottom row: the PC has scrolled
// the screen already, a terminal does so only with the next character.
bool scroll_owed = false;

// Writes one cell at absolute position *pos. Writing past the bottom row scrolls
// the screen, and the line moves up a row.
void put_cell(char c, int* pos) {
    putchar(c);
    scroll_owed = false;
    ++*pos;
    if (*pos % ed.columns == 0 && *pos / ed.columns >= ed.rows) {
        ed.start -= ed.columns;
        *pos -= ed.columns;
        scroll_owed = true;
    }
}

// Ends a run of put_cell calls: the scroll the line's position already counts on
// is made before the cursor moves.
void end_cells() {
    if (scroll_owed) fputs("\r\n", stdout);
    scroll_owed = false;
}

void put_char_cells(unsigned char c, int* pos) {
    if (c == '\t') {
        for (int n = cell_width(c, *pos); n > 0; n--) put_cell(' ', pos);
    } else if (is_control(c)) {
        put_cell('^', pos);
        // DEL shows as ^?, the other control characters as ^ and their letter
        put_cell(c == 127 ? '?' : static_cast<char>(c + 64), pos);
    } else {
        put_cell(static_cast<char>(c), pos);
    }
}

void place_cursor() {
    int pos = position_of(edit_buffer.cursor);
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
    for (int i = 0; i < edit_buffer.end; i++)
        put_char_cells(static_cast<unsigned char>(edit_buffer.text[i]), &pos);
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
    if (prompt_var || fixed_prompt) put_prompt(prompt_var);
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
    putchar('\n');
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

// ---- inserting ----

bool insert_char(unsigned char c) {
    EditBuffer& b = edit_buffer;
    if (!ed.insert) {
        if (b.cursor >= EDIT_LINE_MAX) {
            editor_beep();
            return false;
        }
        bool at_end = b.cursor == b.end;
        unsigned char replaced = at_end ? ' ' : static_cast<unsigned char>(b.text[b.cursor]);
        b.text[b.cursor++] = static_cast<char>(c);
        if (at_end) b.text[++b.end] = 0;
        if (c == '\t' || replaced == '\t' || is_control(c) || is_control(replaced)) return true;
    } else {
        if (b.end >= EDIT_LINE_MAX) {
            editor_beep();
            return false;
        }
        bool at_end = b.cursor == b.end;
        memmove(b.text + b.cursor + 1, b.text + b.cursor, b.end - b.cursor);
        b.text[b.cursor++] = static_cast<char>(c);
        b.text[++b.end] = 0;
        if (!at_end || c == '\t' || is_control(c)) return true;
    }
    // only echoed
    int pos = position_of(b.cursor - 1);
    put_char_cells(c, &pos);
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
        putchar('\n');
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

// ---- actions ----

// The prefix of the scans is the line as it stood at the first scan.
bool act_scan_backward() { return recall(HISTORY_SCAN_OLDER); }
bool act_scan_foreward() { return recall(HISTORY_SCAN_NEWER); }
bool act_previous() { return recall(HISTORY_PREVIOUS); }
bool act_next() { return recall(HISTORY_NEXT); }

bool act_left() {
    if (edit_buffer.cursor == 0) editor_beep();
    else edit_buffer.cursor--;
    return false;
}

bool act_right() {
    if (edit_buffer.cursor == edit_buffer.end) editor_beep();
    else edit_buffer.cursor++;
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
    memmove(b.text + b.cursor, b.text + b.cursor + 1, b.end - b.cursor - 1);
    b.text[--b.end] = 0;
    return true;
}

bool act_delete_left() {
    if (edit_buffer.cursor == 0) {
        editor_beep();
        return false;
    }
    edit_buffer.cursor--;
    return act_delete_right();
}

bool act_complete() { return complete(false); }
bool act_directory() { return complete(true); }

bool act_clear_screen() {
    putchar('\n');
    console_clear();
    console_set_cursor(0, 0);
    show_prompt_again();
    if (ed.console_out) take_start_position();
    ed.shown = 0;
    return true;
}

bool act_jobs() {
    if (!build_is_os2) return false;
    putchar('\n');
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
        if (b.cursor == 1) {
            editor_beep();
            return false;
        }
        b.cursor--;
    }
    char c = b.text[b.cursor - 1];
    b.text[b.cursor - 1] = b.text[b.cursor];
    b.text[b.cursor] = c;
    if (b.cursor < b.end) b.cursor++;
    return true;
}

bool act_quote() {
    uint8_t character, scan;
    if (!console_read_key(&character, &scan)) return false;
    // an extended key has no character, and a NUL would end the text
    if (character == 0) {
        editor_beep();
        return false;
    }
    return insert_char(character);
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
    // the normal cursor comes back however the line ends
    struct ShapeGuard {
        ~ShapeGuard() {
            normal_shape();
            fflush(stdout);
        }
    } shape;
    for (;;) {
        start_line();
        uint8_t eof_key = key_table.rows[ROW_EOF_KEY].character;
        uint8_t character = 0, scan;
        for (;;) {
            if (!console_read_key(&character, &scan)) {
                ed.start = -1;
                return -1;
            }
            // an end-of-file key of 0 would end the line at every extended key
            if ((eof_key && character == eof_key) || character == 10 || character == 13) break;
            bool redraw_line;
            int row = lookup_key(&key_table, character, scan);
            if (row >= 0) redraw_line = actions[row]();
            else if (character == 0 || character == 255) continue;
            else redraw_line = insert_char(character);
            if (redraw_line) redraw();
            place_cursor();
        }
        EditBuffer& b = edit_buffer;
        b.cursor = b.end;
        b.text[b.end] = 0;
        place_cursor();
        putchar('\n');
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
            fputs(b.text, stdout);
            putchar('\n');
        }
        if (eof_key && character == eof_key) {
            b.text[b.end] = static_cast<char>(eof_key);
            b.text[b.end + 1] = 0;
            return b.end + 1;
        }
        return b.end;
    }
}
