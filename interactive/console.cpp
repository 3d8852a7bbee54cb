// The console layer on a terminal: keys through the PC key decoder, the screen
// through VT100/xterm control sequences written to standard output.
#include "interactive/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "host/keys.h"
#include "host/sysio.h"
#include "host/term.h"
#include "interactive/prompt.h"
#include "interactive/utf8.h"
#include "platform/build_kind.h"

namespace {

// Bytes read while waiting for the reply to a position query that belong to keys
// typed ahead; the key reader takes them first.
unsigned char typed_ahead[64];
size_t typed_ahead_length = 0;

int shape_first = 6, shape_last = 7;  // underline
bool shape_changed = false;

// The terminal gets its own cursor shape back when the shell ends.
void default_shape_at_exit() {
    if (sys_isatty(1)) {
        fputs("\033[0 q", stdout);
        fflush(stdout);
    }
}

// Cursor, shape and blanking act on the screen: nothing is sent when standard
// output goes elsewhere.
bool screen() { return sys_isatty(1); }

// How long the terminal may take to answer a position query.
constexpr int POSITION_REPLY_MS = 500;

// Whether the terminal answers position queries: unknown until it is first asked.
enum : int { POSITION_UNASKED, POSITION_ANSWERED, POSITION_SILENT };
int position_mode = POSITION_UNASKED;

// The cursor as followed from what was written: row and column, and whether the
// last column was just written (the terminal moves to the next row only with the
// next character).
struct FollowedCursor {
    int row, col;
    bool wrap_pending;
};
FollowedCursor followed = {0, 0, false};

void (*resize_handler)() = nullptr;

// The size console_size last read, for following the cursor without asking the
// terminal at every character.
int known_rows = 25, known_cols = 80;

void follow_cells(int cells) {
    int rows = known_rows, cols = known_cols;
    if (cells > 0 && followed.wrap_pending) {
        followed.wrap_pending = false;
        followed.col = 0;
        if (followed.row < rows - 1) followed.row++;
    }
    followed.col += cells;
    if (followed.col >= cols) {
        followed.col = cols - 1;
        followed.wrap_pending = true;
    }
}

void follow_newline() {
    // output processing turns the newline into carriage return and line feed
    if (followed.row < known_rows - 1) followed.row++;
    followed.col = 0;
    followed.wrap_pending = false;
}

void keep_typed(unsigned char c) {
    if (typed_ahead_length < sizeof typed_ahead) typed_ahead[typed_ahead_length++] = c;
}

bool next_key(PcKey* key) {
    if (typed_ahead_length) {
        size_t used = decode_pc_key(typed_ahead, typed_ahead_length, key);
        memmove(typed_ahead, typed_ahead + used, typed_ahead_length - used);
        typed_ahead_length -= used;
        return true;
    }
    for (;;) {
        fflush(stdout);
        waiting_for_key = 1;
        bool got = !deferred_hangup && read_pc_key(0, key);
        int err = sys_errno();
        waiting_for_key = 0;
        if (deferred_hangup) end_after_hangup();
        if (got) return true;
        if (err != EINTR) return false;
        poll_signals();
        if (term_take_resize() && resize_handler) resize_handler();
    }
}

}  // namespace

bool console_input() { return sys_isatty(0); }
bool console_output() { return sys_isatty(1); }

ConsoleRawGuard::ConsoleRawGuard() : entered(!term_is_raw() && term_enter_raw(0)) {}
ConsoleRawGuard::~ConsoleRawGuard() {
    if (entered) {
        fflush(stdout);
        term_leave_raw();
    }
}

bool console_read_key(uint8_t* character, uint8_t* scan) {
    for (;;) {
        PcKey key;
        if (!next_key(&key)) return false;
        if (key.character == 3 && !build_is_dos16) {
            // the interrupt: the shell's handler sets its flag, served right here
            sys_kill(sys_getpid(), SYS_SIGINT);
            poll_signals();
            continue;
        }
        *character = key.character;
        if (key.character == 0 && (key.dos_shift & KEY_DOS_ALT)) *character = 255;
        *scan = key.scan;
        return true;
    }
}

void console_get_cursor(int* row, int* col) {
    int rows, cols;
    console_size(&rows, &cols);
    if (position_mode == POSITION_UNASKED && !term_answers_position()) {
        position_mode = POSITION_SILENT;
        followed = {rows - 1, 0, false};
    }
    if (position_mode == POSITION_SILENT || !screen()) {
        if (followed.row >= rows) followed.row = rows - 1;
        if (followed.col >= cols) followed.col = cols - 1;
        *row = followed.row;
        *col = followed.col;
        return;
    }
    // asked once without an answer: never again, the cursor is followed instead
    position_mode = POSITION_SILENT;
    followed = {rows - 1, 0, false};
    *row = rows - 1;
    *col = 0;
    fputs("\033[6n", stdout);
    fflush(stdout);
    // the reply is ESC [ row ; col R; anything before it was typed ahead
    unsigned char reply[32];
    size_t n = 0;
    bool in_reply = false;
    while (term_wait_input(0, POSITION_REPLY_MS)) {
        unsigned char c;
        if (sys_read(0, &c, 1) != 1) break;
        if (!in_reply) {
            if (c == 27) {
                in_reply = true;
                n = 0;
                reply[n++] = c;
            } else {
                keep_typed(c);
            }
            continue;
        }
        if (n < sizeof reply - 1) reply[n++] = c;
        if (n == 2 && c != '[') {
            // an escape sequence of a key, not the reply
            for (size_t i = 0; i < n; i++) keep_typed(reply[i]);
            in_reply = false;
            continue;
        }
        if (c == 'R') {
            reply[n] = 0;
            int r, k;
            if (sscanf(reinterpret_cast<char*>(reply), "\033[%d;%dR", &r, &k) == 2 && r > 0 &&
                k > 0) {
                *row = r - 1;
                *col = k - 1;
            }
            position_mode = POSITION_ANSWERED;
            followed = {*row, *col, false};
            return;
        }
        if (n > 2 && !(c == ';' || (c >= '0' && c <= '9'))) {
            for (size_t i = 0; i < n; i++) keep_typed(reply[i]);
            in_reply = false;
        }
    }
}

bool console_reports_position() { return position_mode != POSITION_SILENT; }

void console_set_cursor(int row, int col) {
    if (!screen()) return;
    if (position_mode != POSITION_SILENT) {
        printf("\033[%d;%dH", row + 1, col + 1);
    } else {
        // where the rows are on the screen is not known: moves relative to the
        // followed cursor keep the line's cells where the editor counts on them
        int up = followed.row - row;
        if (up > 0) printf("\033[%dA", up);
        if (up < 0) printf("\033[%dB", -up);
        // the column by number: a move to the right over cells already written
        // leaves them as they are on every terminal (a console may blank them)
        if (col > 0) printf("\033[%dG", col + 1);
        else putchar('\r');
    }
    followed = {row, col, false};
}

void console_fresh_line() {
    if (!screen()) return;
    int rows, cols;
    console_size(&rows, &cols);
    if (position_mode != POSITION_SILENT) {
        int row, col;
        console_get_cursor(&row, &col);
        if (position_mode != POSITION_SILENT) {
            if (col != 0) fputs("\r\n", stdout);
            fputs("\033[J", stdout);
            fflush(stdout);
            return;
        }
    }
    // a full row of blanks ends in the last column of this row when the cursor was
    // in the first, else on the next row; the carriage return then goes to a
    // fresh line's first column either way
    for (int i = 0; i < cols; i++) putchar(' ');
    fputs("\r\033[J", stdout);
    fflush(stdout);
    followed = {rows - 1, 0, false};
}

void console_get_shape(int* first, int* last) {
    *first = shape_first;
    *last = shape_last;
}

void console_set_shape(int first, int last) {
    shape_first = first;
    shape_last = last;
    if (!screen()) return;
    if (!shape_changed) {
        shape_changed = true;
        atexit(default_shape_at_exit);
    }
    // a terminal knows three shapes: a block for the full cell, a bar for the
    // half cell, an underline for the rest
    int style = first <= 1 ? 2 : first >= last - 1 ? 4 : 6;
    printf("\033[%d q", style);
}

char console_char_under_cursor() { return ' '; }

void console_blank(int row, int col, int count) {
    if (!screen()) return;
    int rows, cols;
    console_size(&rows, &cols);
    for (int r = row, c = col; count > 0 && r < rows; r++, c = 0) {
        int n = cols - c < count ? cols - c : count;
        console_set_cursor(r, c);
        printf("\033[%dX", n);
        count -= n;
    }
    console_set_cursor(row, col);
}

void console_clear() {
    if (screen()) fputs("\033[H\033[2J", stdout);
    followed = {0, 0, false};
}

void console_size(int* rows, int* cols) {
    if (!term_window_size(1, rows, cols) && !term_window_size(0, rows, cols)) {
        *rows = 25;
        *cols = 80;
    }
    if (*rows < 1) *rows = 25;
    if (*cols < 1) *cols = 80;
    known_rows = *rows;
    known_cols = *cols;
}

void console_bell() {
    putchar(7);
    fflush(stdout);
}

void console_write_cells(const char* bytes, size_t length, int cells) {
    fwrite(bytes, 1, length, stdout);
    follow_cells(cells);
}

void console_write_text(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
    int cols = known_cols;
    for (size_t i = 0; i < length;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            followed.col = 0;
            followed.wrap_pending = false;
        } else if (c == '\n') {
            follow_newline();
        } else if (c == '\b') {
            if (followed.col > 0 && !followed.wrap_pending) followed.col--;
            followed.wrap_pending = false;
        } else if (c == '\t') {
            int to = followed.col / 8 * 8 + 8;
            if (!followed.wrap_pending) followed.col = to < cols ? to : cols - 1;
        } else if (c == 27) {
            // an escape sequence: ESC [ parameters final, or ESC and one character
            i++;
            if (i < length && text[i] == '[') {
                i++;
                while (i < length && (text[i] < 0x40 || text[i] > 0x7e)) i++;
            }
        } else if (c >= 32 && c != 127) {
            int n = char_length(text, static_cast<int>(length), static_cast<int>(i));
            CharShape shape = char_shape(text + i, n);
            follow_cells(shape.kind == SHOW_MARK ? 0 : shape.cells);
            i += n;
            continue;
        }
        i++;
    }
}

void console_put_prompt(const char* var_name) {
    refresh_text_encoding();  // the prompt's characters are counted as the line's
    write_prompt(var_name, console_write_text);
    fflush(stdout);
    fflush(stderr);
}

void console_on_resize(void (*handler)()) {
    resize_handler = handler;
    term_watch_resize(handler != nullptr);
    if (handler) term_take_resize();
}
