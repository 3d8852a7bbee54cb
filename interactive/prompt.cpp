// The prompt and its %-sequences.
#include "interactive/prompt.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "builtins/print.h"
#include "core/variables.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"
#include "interactive/history.h"
#include "platform/build_kind.h"

const char* prompt_var = "PS1";
const char* fixed_prompt = "";

void put_prompt(const char* var_name) {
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
            if (!p[1]) break;
            char c = static_cast<char>(tolower(static_cast<unsigned char>(p[1])));
            p += 2;
            switch (c) {
                case 'd':
                    printf("%.3s %.2d-%.2d-%.2d", &"SunMonTueWedThuFriSat"[3 * now.tm_wday],
                           now.tm_mday, now.tm_mon + 1, now.tm_year % 100);
                    break;
                case 'e':
                    if (history_on) printf("%d", history_next_number());
                    break;
                case 'n': {
                    const char* cwd = get_var("~", 0, false);
                    if (*cwd) putchar(*cwd);
                    break;
                }
                case 'p': fputs(get_var("~", 0, false), stdout); break;
                case 't': printf("%.2d:%.2d", now.tm_hour, now.tm_min); break;
                case 'v': {
                    int major, minor;
                    os_version(&major, &minor);
                    printf(build_is_os2 ? "OS/2 %.2d:%.2d" : "MS-DOS %.2d:%.2d", major, minor);
                    break;
                }
                case '%': putchar('%'); break;
                default: break;
            }
            continue;
        }
        if (*p == '\\') {
            int ch;
            p = decode_escape(p + 1, &ch);
            putchar(ch < 0 ? 0 : ch);
            continue;
        }
        putchar(*p++);
    }
    flush_std();
}
