// The prompt and its %-sequences.
#include "interactive/prompt.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "builtins/print.h"
#include "core/variables.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"
#include "interactive/history.h"
#include "platform/build_kind.h"

// Null selects fixed_prompt. read_command_line leaves a null alone but turns any other value into
// "PS2" once a line is read.
const char* prompt_var = "PS1";
const char* fixed_prompt = "";

namespace {

// Uses the length because pieces, such as a single byte, need not end in a NUL.
void prompt_to_stdout(const char* bytes, size_t length) { fwrite(bytes, 1, length, stdout); }

// Formats into a small buffer and hands the text to out.
void prompt_printf(PromptWriter out, const char* format, ...) {
    char text[64];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, so a cut text is clamped to the 63
    // characters held; an error (negative) writes nothing.
    if (n > 0) out(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

}  // namespace

void put_prompt(const char* var_name) {
    write_prompt(var_name, prompt_to_stdout);
    flush_std();
}

void write_prompt(const char* var_name, PromptWriter out) {
    const char* text;
    if (prompt_var) {
        prompt_var = var_name;
        text = get_var(var_name, 0, true);
    } else {
        text = fixed_prompt;
    }
    struct tm now;
    sys_localtime(sys_time(), &now);
    for (const char* p = text; *p;) {
        if (*p == '%') {
            // A lone % at the end of the prompt prints nothing.
            if (!p[1]) break;
            char c = static_cast<char>(tolower(static_cast<unsigned char>(p[1])));
            p += 2;
            switch (c) {
                case 'd':
                    // tm_wday 2 gives offset 6, "Tue"; with tm_mday 5, tm_mon 2 and tm_year 124
                    // the text is "Tue 05-03-24", day before month.
                    prompt_printf(out, "%.3s %.2d-%.2d-%.2d",
                                  &"SunMonTueWedThuFriSat"[3 * now.tm_wday], now.tm_mday,
                                  now.tm_mon + 1, now.tm_year % 100);
                    break;
                case 'e':
                    if (history_on) prompt_printf(out, "%d", history_next_number());
                    break;
                case 'n': {
                    const char* cwd = get_var("~", 0, false);
                    // Sends only the first byte; without the test an empty value would send its
                    // NUL.
                    if (*cwd) out(cwd, 1);
                    break;
                }
                case 'p': {
                    const char* cwd = get_var("~", 0, false);
                    out(cwd, strlen(cwd));
                    break;
                }
                case 't': prompt_printf(out, "%.2d:%.2d", now.tm_hour, now.tm_min); break;
                case 'v': {
                    int major, minor;
                    os_version(&major, &minor);
                    prompt_printf(out, build_is_os2 ? "OS/2 %.2d:%.2d" : "MS-DOS %.2d:%.2d", major,
                                  minor);
                    break;
                }
                case '%': out("%", 1); break;
                // An unknown letter vanishes along with its %, since p is already past both.
                default: break;
            }
            continue;
        }
        if (*p == '\\') {
            int ch;
            p = decode_escape(p + 1, &ch);
            // A negative result goes out as a NUL byte, which the explicit length carries through.
            char byte = static_cast<char>(ch < 0 ? 0 : ch);
            out(&byte, 1);
            continue;
        }
        // Bytes go out singly, so a multibyte character reaches the writer over several calls.
        out(p++, 1);
    }
}

