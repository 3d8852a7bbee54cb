// Reading a command line from the terminal source. Until the line editor reads
// the console, lines are read plainly from standard input.
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/pending.h"
#include "core/startup.h"
#include "host/sysio.h"

int read_command_line(char* buf, int size) {
    if (interactive || (sys_is_chardev(0) && sys_is_chardev(1)))
        put_prompt(prompt_var ? prompt_var : "PS1");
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
        if (n < size - 1) buf[n++] = c;
        if (c == '\n') break;
    }
    buf[n] = 0;
    if (prompt_var) prompt_var = "PS2";
    return n == 0 ? -1 : n;
}
