// Reading a command line for the terminal source: the line editor on the
// console, plain line input from anything else.
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/redirect.h"
#include "host/sysio.h"
#include "interactive/console.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "interactive/vi.h"

namespace {

// Longest line plain input reads.
constexpr int PLAIN_LINE_MAX = 999;

// One line from standard input into edit_buffer, newline included; -1 at end of input.
int read_plain_line() {
    int n = 0;
    for (;;) {
        char c;
        long got = sys_read(0, &c, 1);
        if (got < 0) {
            if (sys_errno() == EINTR) {
                poll_signals();
                continue;
            }
            break;
        }
        if (got == 0) break;
        if (n < PLAIN_LINE_MAX) edit_buffer.text[n++] = c;
        if (c == '\n') break;
    }
    edit_buffer.text[n] = 0;
    edit_buffer.end = edit_buffer.cursor = n;
    return n == 0 ? -1 : n;
}

}  // namespace

void prepare_prompt_line() {
    if (!console_input()) return;
    int rows, cols;
    console_size(&rows, &cols);
    set_int_var("LINES", 0, rows);
    set_int_var("COLUMNS", 0, cols);
    if (!console_output()) return;
    int row, col;
    ConsoleRawGuard raw;  // the position reply must not echo
    console_get_cursor(&row, &col);
    if (!console_reports_position()) {
        // where the last command left the cursor is not known
        console_fresh_line();
    } else if (col != 0 || console_char_under_cursor() != ' ') {
        console_write_text("\n", 1);
        fflush(stdout);
    }
}

int read_command_line(char* buf, int size) {
    bool console = device_kind(0) == 8;
    history_begin_line();
    memset(&edit_buffer, 0, sizeof edit_buffer);
    if (interactive || (sys_is_chardev(0) && sys_is_chardev(1))) {
        const char* name = prompt_var ? prompt_var : "PS1";
        if (console) console_put_prompt(name);
        else put_prompt(name);
    }
    int n;
    if (console) {
        int rows, cols;
        console_size(&rows, &cols);
        set_int_var("LINES", 0, rows);
        set_int_var("COLUMNS", 0, cols);
        fflush(stdout);
        n = (shell_options.named & OPT_VI) ? read_vi_line() : edit_line();
    } else {
        fflush(stdout);
        for (;;) {
            n = read_plain_line();
            if (n <= 0 || edit_buffer.text[0] != '!') break;
            // a '!' reference stands for a history entry
            if (edit_buffer.text[n - 1] == '\n') edit_buffer.text[--n] = 0;
            edit_buffer.end = n;
            int length = n;
            const char* message = history_recall(HISTORY_BANG_ENTER, edit_buffer.text, &length);
            if (!message) {
                fputs(edit_buffer.text, stdout);
                putchar('\n');
                n = length;
                edit_buffer.end = edit_buffer.cursor = n;
                edit_buffer.text[n++] = '\n';
                edit_buffer.text[n] = 0;
                break;
            }
            history_report_recall(message);
        }
    }
    // the line typed goes to the history when the command is complete
    uint8_t eof_key = key_table.rows[ROW_EOF_KEY].character;
    history_eof_key = eof_key ? eof_key : 26;
    if (n > 0) history_set_pending(edit_buffer.text, n);
    if (prompt_var) prompt_var = "PS2";
    fflush(stdout);
    fflush(stderr);
    if (n < 0) return -1;
    if (console) {
        if (eof_key && n > 0 && static_cast<uint8_t>(edit_buffer.text[0]) == eof_key) return -1;
        // text ended by the end-of-file key is finished as by Enter: the key is
        // no part of the command
        if (eof_key && n > 0 && static_cast<uint8_t>(edit_buffer.text[n - 1]) == eof_key) n--;
        edit_buffer.text[n++] = '\n';
        edit_buffer.text[n] = 0;
    }
    if (n > size - 1) n = size - 1;
    memcpy(buf, edit_buffer.text, n);
    buf[n] = 0;
    return n;
}
