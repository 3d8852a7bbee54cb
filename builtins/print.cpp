// print, echo and read.
#include "builtins/print.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "expand/comsub.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/sysio.h"
#include "interactive/console.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "language/scanner.h"

namespace {

constexpr const char* PRINT_USAGE = "print [ -Rpnrsu[unit] ] ...";
constexpr const char* READ_USAGE = "read [ -prs ] [ -u unit ] [ name?prompt ] [ name ... ]";

// print's work buffer: flushed once it holds more than PRINT_FLUSH_AT
// characters, so an escape, a blank and the newline always fit.
constexpr int PRINT_BUFFER_SIZE = 1002;
constexpr int PRINT_FLUSH_AT = 996;

constexpr char CTRL_Z = 26;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A unit for -u: a whole decimal number 0-9; -1 otherwise.
int parse_unit(const char* text) {
    long n;
    if (!whole_decimal(text, &n) || n < 0 || n > 9) return -1;
    return static_cast<int>(n);
}

bool write_unit(int unit, const char* buf, size_t n) {
    if (unit == 1 && output_capture) return capture_output(buf, n);
    flush_std();  // what the shell's own stream holds goes first
    return sys_write(unit, buf, n) == static_cast<long>(n);
}

// The history gets the text without its trailing newlines and end-of-file
// characters; the line itself is left as it was.
void add_to_history(char* text, size_t n, char eof, bool continuation) {
    size_t end = n;
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == eof)) end--;
    char kept = text[end];
    text[end] = 0;
    history_add_line(text, continuation);
    text[end] = kept;
}

// One read(2) of up to n bytes, retried after an interrupt that did not unwind.
long read_some(int fd, char* buf, size_t n) {
    for (;;) {
        long got = sys_read(fd, buf, n);
        if (got >= 0 || sys_errno() != EINTR) return got;
        poll_signals();
    }
}

// The prompt of a line read from a file or another device.
void show_prompt(int fd, int kind, const char* prompt) {
    size_t n = strlen(prompt);
    if (kind == 4 && sys_write(fd, prompt, n) == static_cast<long>(n)) return;
    if (kind == 2 || kind == 4) put_err_string(prompt);
}

// A console line comes from the line editor, with read's prompt as the fixed
// prompt text for as long as the line is edited, so that a prompt the editor
// shows again (Ctrl+PgUp, a failed history recall) is the same. The line keeps
// the end-of-file key when that ended it, and gets a newline.
int read_console_line(const char* prompt, char* buf) {
    struct PromptScope {
        const char* saved_var = prompt_var;
        const char* saved_text = fixed_prompt;
        ~PromptScope() {
            prompt_var = saved_var;
            fixed_prompt = saved_text;
        }
    } scope;
    prompt_var = nullptr;
    fixed_prompt = prompt ? prompt : "";
    // written through the console, which follows the cursor through it
    if (*fixed_prompt) console_put_prompt("");
    int n = edit_line();
    if (n < 0) return -1;
    memcpy(buf, edit_buffer.text, n);
    buf[n++] = '\n';
    buf[n] = 0;
    return n;
}

// The value buffer of read: grows when continuation lines make a field longer
// than the first buffer.
struct Field {
    char* text;
    size_t length;
    size_t capacity;
    bool allocated;  // text is a block (after growing), not the caller's buffer
};

bool field_append(Field* f, char c) {
    if (f->length + 1 >= f->capacity) {
        char* grown;
        if (f->allocated) {
            grown = static_cast<char*>(grow_block(f->text, f->capacity * 2));
        } else {
            grown = static_cast<char*>(must_alloc(f->capacity * 2));
            if (grown) memcpy(grown, f->text, f->length);
        }
        if (!grown) return false;
        f->text = grown;
        f->capacity *= 2;
        f->allocated = true;
    }
    f->text[f->length++] = c;
    return true;
}

void assign_field(const char* name, Field* f) {
    f->text[f->length] = 0;
    set_var(name, 0, f->text);
    f->length = 0;
}

}  // namespace

const char* decode_escape(const char* p, int* out) {
    switch (*p) {
        case 'b': *out = 8; return p + 1;
        case 'f': *out = 12; return p + 1;
        case 'v': *out = 11; return p + 1;
        case 'n': *out = '\n'; return p + 1;
        case 'r': *out = '\r'; return p + 1;
        case 't': *out = '\t'; return p + 1;
        case '\\': *out = '\\'; return p + 1;
        case 'c': *out = -1; return p + 1;
        default:
            if (is_octal(p[0]) && is_octal(p[1]) && is_octal(p[2])) {
                *out = ((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0')) & 0xff;
                return p + 3;
            }
            *out = '\\';
            return p;
    }
}

int builtin_print(int argc, char** argv) {
    bool is_print = strcmp(argv[0], "print") == 0;
    bool escapes = true, no_newline = false, history = false, raw_words = false;
    int unit = 1;
    scanner_reset();
    if (is_print) {
        int mode = 0;
        for (int c; (c = scan_option(argc, argv, "Rnprsu:", mode)) != -1;) {
            switch (c) {
                case 'R':
                    escapes = false;
                    raw_words = true;
                    mode |= SCAN_THIS_WORD;
                    break;
                case 'r': escapes = false; break;
                case 'n': no_newline = true; break;
                case 'p': break;
                case 's': history = true; break;
                case 'u':
                    unit = parse_unit(option_scanner.optionArg);
                    if (unit < 0)
                        return print_warning("%s: %s (%s)", "bad unit number", "print",
                                             option_scanner.optionArg);
                    break;
                default: return usage(PRINT_USAGE);
            }
        }
    }
    int i = option_scanner.argIndex;
    if ((!is_print || raw_words) && i < argc && strcmp(argv[i], "-n") == 0) {
        no_newline = true;
        i++;
    }
    history_commit_pending();

    char buf[PRINT_BUFFER_SIZE];
    size_t n = 0;
    // A failed write is reported once; into the pipe file of a running pipeline
    // stage it also ends that stage, which would otherwise go on failing.
    auto write_failed = [unit]() {
        int status = print_warning("print: write error on unit %d\n", unit);
        end_stage_after_failed_write(unit);
        return status;
    };
    // Makes room for one more character; false after a failed write.
    auto room = [&]() {
        if (n <= PRINT_FLUSH_AT) return true;
        if (!write_unit(unit, buf, n)) return false;
        if (history) {
            print_message("Line too long for history: print");
            history = false;
        }
        n = 0;
        return true;
    };
    for (int first = i; i < argc; i++) {
        if (i > first) {
            if (!room()) return write_failed();
            buf[n++] = ' ';
        }
        for (const char* p = argv[i]; *p;) {
            if (!room()) return write_failed();
            int c = static_cast<unsigned char>(*p++);
            if (c == '\\' && escapes) {
                p = decode_escape(p, &c);
                if (c < 0) {
                    no_newline = true;
                    continue;
                }
            }
            buf[n++] = static_cast<char>(c);
        }
    }
    if (!no_newline) buf[n++] = '\n';
    if (!write_unit(unit, buf, n)) return write_failed();
    if (history) add_to_history(buf, n, CTRL_Z, false);
    return 0;
}

int read_input_line(int fd, const char* prompt, bool history, bool continuation, char* buf,
                    int* eof_char) {
    // A descriptor that can seek is no terminal, and with no prompt to show it
    // needs no closer look: a file, or a device that reads the same either way.
    // One found so is known as such until the shell changes that descriptor.
    static int known_fd = -1;
    static unsigned known_generation = 0;
    bool seekable = false;
    if (!(prompt && *prompt)) {
        if (fd == known_fd && sys_fd_generation(fd) == known_generation) {
            seekable = true;
        } else if (sys_lseek(fd, 0, 1) >= 0) {
            seekable = true;
            known_fd = fd;
            known_generation = sys_fd_generation(fd);
        }
    }
    int kind = seekable ? 2 : device_kind(fd);
    // The editor echoes what is typed on standard output: when that goes to a
    // file or a pipe, the terminal is read as the character device it is and
    // echoes the line itself, so nothing typed lands in the output.
    if (kind == 8 && !console_output()) kind = 4;
    if (kind == 8) {
        *eof_char = key_table.rows[ROW_EOF_KEY].character;
        int n = read_console_line(prompt, buf);
        if (n >= 0 && history) add_to_history(buf, n, static_cast<char>(*eof_char), continuation);
        return n;
    }
    if (prompt && *prompt) show_prompt(fd, kind, prompt);
    const char eof = CTRL_Z;
    *eof_char = eof;
    // A file that can seek back is read in blocks and the part after the line
    // is given back; anything else is read a byte at a time.
    if (!seekable) seekable = kind == 2 && sys_lseek(fd, 0, 1) >= 0;
    int n = 0, filled = 0;
    bool stopped = false;
    for (;;) {
        for (; n < filled; n++)
            if (buf[n] == '\n' || buf[n] == eof) {
                stopped = true;
                break;
            }
        if (stopped || n >= READ_LINE_MAX) break;
        long got = read_some(fd, buf + filled, seekable ? READ_LINE_MAX - filled : 1);
        if (got < 0) return -1;
        if (got == 0) {
            if (n == 0) return -1;
            break;
        }
        filled += static_cast<int>(got);
    }
    int consumed = stopped ? n + 1 : n;
    if (seekable && filled > consumed) sys_lseek(fd, consumed - filled, 1);
    if (stopped && buf[n] == eof && n == 0) return -1;
    buf[n++] = '\n';
    buf[n] = 0;
    if (history) add_to_history(buf, n, eof, continuation);
    return n;
}

int builtin_read(int argc, char** argv) {
    // the value is built in a buffer of the command's own, which grows into a
    // block only when continuation lines make one field longer than a line
    char first_buffer[READ_LINE_MAX + 2];
    Field value{first_buffer, 0, READ_LINE_MAX + 2, false};
    bool raw = false, history = false;
    int unit = 0;
    scanner_reset();
    for (int c; (c = scan_option(argc, argv, "prsu:", 0)) != -1;) {
        switch (c) {
            case 'p': break;
            case 'r': raw = true; break;
            case 's': history = true; break;
            case 'u':
                unit = parse_unit(option_scanner.optionArg);
                if (unit < 0) {
                    print_warning("%s: %s (%s)", "bad unit number", "read",
                                  option_scanner.optionArg);
                    return 2;
                }
                break;
            default: return usage(READ_USAGE);
        }
    }
    static const char* const default_names[] = {"REPLY", nullptr};
    int first = option_scanner.argIndex;
    const char* const* names = first < argc ? argv + first : default_names;
    int name_count = first < argc ? argc - first : 1;
    const char* prompt = nullptr;
    if (const char* q = strchr(names[0], '?')) {
        prompt = q + 1;
        // the names vector is the command's own; only its first entry changes,
        // and "?prompt" alone reads into REPLY
        char* name = copy_string(q == names[0] ? default_names[0] : names[0]);
        if (!name) return 1;
        if (q != names[0]) name[q - names[0]] = 0;
        argv[first] = name;
    }
    history_commit_pending();

    char line[READ_BUFFER_SIZE];
    int eof;
    int length = read_input_line(unit, prompt, history, false, line, &eof);
    if (length < 0) return 1;
    int current = 0;
    for (int k = 0;;) {
        if (k >= length) break;  // a line always ends in a newline; this is a guard
        char c = line[k++];
        if (static_cast<unsigned char>(c) == eof) return 1;
        if (c == '\n') {
            if (!raw && value.length > 0 && value.text[value.length - 1] == '\\') {
                length = read_input_line(unit, nullptr, history, true, line, &eof);
                if (length < 0) return 1;
                k = 0;
                continue;
            }
            break;
        }
        if ((char_class[static_cast<unsigned char>(c)] & CLASS_IFS) && current < name_count - 1) {
            assign_field(names[current++], &value);
            continue;
        }
        if (!field_append(&value, c)) return 1;
    }
    assign_field(names[current++], &value);
    for (; current < name_count; current++) set_var(names[current], 0, "");
    if (value.allocated) release_block(value.text);
    return 0;
}
