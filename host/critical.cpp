// The critical-error handlers of the two DOS builds, their message table, and the
// host's side: raising the errors of the simulated drives.
#include "host/critical.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/files.h"
#include "host/sysio.h"
#include "host/term.h"
#include "platform/build_kind.h"

int critical_silent = 0;

namespace {

// ORDER: DOS's critical error codes 0-18.
const char* const critical_texts[] = {
    "Write-protect error",
    "Unknown unit",
    "Drive not ready",
    "Unknown command",
    "CRC error",
    "Bad request structure length",
    "Seek error",
    "Unknown media type",
    "Sector not found",
    "Out of paper",
    "Write fault",
    "Read fault",
    "General failure",
    "Sharing violation",
    "Lock violation",
    "Invalid disk change",
    "FCB unavailable",
    "Sharing buffer overflow",
    "Unknown error",
};
constexpr int CRITICAL_TEXT_COUNT = sizeof critical_texts / sizeof critical_texts[0];

// ORDER: the classes, suggested actions and loci of DOS's extended error.
const char* const class_texts[] = {
    "Unknown error",     "Out of resource",  "Temporary failure", "Authorisation error",
    "MSDOS Internal error", "Hardware error", "System error",     "Application error",
    "Item missing",      "Item invalid",     "Item interlocked",  "Media problem",
};
const char* const action_texts[] = {
    "None recommended",
    "Retry, then abort or ignore",
    "Retry with delay, then abort or ignore",
    "Correct information supplied",
    "Abort with cleanup",
    "Abort without cleanup",
    "Ignore",
    "Retry after correcting",
};
const char* const locus_texts[] = {"Unknown", "Unknown", "Block", "Network", "Serial", "Memory"};

template <size_t N>
const char* pick(const char* const (&table)[N], int i) {
    return i >= 0 && static_cast<size_t>(i) < N ? table[i] : table[0];
}

void say(const CriticalConsole& c, const char* s) { c.write(s, strlen(s)); }

// The object of the first line: a device's name up to its first blank, or the
// drive letter, each followed by ':'.
void object_name(const CriticalError& e, char* out) {
    if (e.flags & CRIT_CHAR_DEVICE) {
        size_t n = 0;
        const char* name = e.device_name ? e.device_name : "";
        while (n < 8 && name[n] && name[n] != ' ') {
            out[n] = name[n];
            n++;
        }
        out[n++] = ':';
        out[n] = 0;
        return;
    }
    snprintf(out, 4, "%c:", 'A' + (e.drive & 0x1f));
}

// "Abort" and the answers DOS allows, then "? ".
void ask(const CriticalConsole& c, unsigned flags) {
    say(c, "Abort");
    if (flags & CRIT_ALLOW_IGNORE) say(c, ", Ignore");
    if (flags & CRIT_ALLOW_RETRY) say(c, ", Retry");
    if (flags & CRIT_ALLOW_FAIL) say(c, ", Fail");
    say(c, "? ");
}

void bell(const CriticalConsole& c) { c.write("\a", 1); }

inline int upper(int k) { return k >= 'a' && k <= 'z' ? k - 32 : k; }

}  // namespace

const char* critical_message(int code) {
    return code >= 0 && code < CRITICAL_TEXT_COUNT ? critical_texts[code]
                                                   : critical_texts[CRITICAL_TEXT_COUNT - 1];
}

int critical_handler_dos32(const CriticalError& e, const CriticalConsole& c) {
    if (file_operation) return CRIT_FAIL;
    char object[16];
    object_name(e, object);
    char line[160];
    snprintf(line, sizeof line, "\n\r%s when %s %s %s\n\r", critical_message(e.code),
             (e.flags & CRIT_WRITING) ? "writing" : "reading",
             (e.flags & CRIT_CHAR_DEVICE) ? "device " : "disk", object);
    say(c, line);
    const char* sep = "\n\r          ";
    char info[320];
    snprintf(info, sizeof info,
             "[Extended Code  : 0x%.4x%sClass : %s%sAction: %s%sLocus : %s device]\n\r",
             static_cast<unsigned>(e.extended_code) & 0xffff, sep, pick(class_texts, e.error_class),
             sep, pick(action_texts, e.action), sep, pick(locus_texts, e.locus));
    say(c, info);
    ask(c, e.flags);
    for (;;) {
        int k = c.read_key();
        if (k < 0) {
            // no key can come: the operation fails
            say(c, "F\n\r");
            return CRIT_FAIL;
        }
        switch (k >= 'A' && k <= 'Z' ? k + 32 : k) {
            case 'a': say(c, "A\n\r"); return CRIT_ABORT;
            case 'i':
                if (!(e.flags & CRIT_ALLOW_IGNORE)) break;
                say(c, "I\n\r");
                return CRIT_IGNORE;
            case 'r':
                if (!(e.flags & CRIT_ALLOW_RETRY)) break;
                say(c, "R\n\r");
                return CRIT_RETRY;
            case 'f':
                if (!(e.flags & CRIT_ALLOW_FAIL)) break;
                say(c, "F\n\r");
                return CRIT_FAIL;
            default: break;
        }
        bell(c);
    }
}

int critical_handler_dos16(const CriticalError& e, const CriticalConsole& c, bool shell_active) {
    say(c, "\r\n");
    say(c, critical_message(e.extended_code - 19));
    say(c, " when ");
    say(c, (e.flags & CRIT_WRITING) ? "writing " : "reading ");
    char object[16];
    object_name(e, object);
    say(c, (e.flags & CRIT_CHAR_DEVICE) ? "device " : "disk ");
    say(c, object);
    // the template's two blanks before each h take two hexadecimal digits
    char info[] = "\r\n(Extended Code:   h Class:   h Action:   h Locus:   h)\r\n";
    const int values[] = {e.extended_code & 0xff, e.error_class, e.action, e.locus};
    char* at = info;
    for (int v : values) {
        at = strstr(at, "  h");
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(v) & 0xff);
        at[0] = digits[0];
        at[1] = digits[1];
        at += 3;
    }
    say(c, info);
    ask(c, e.flags);
    int answer;
    for (;;) {
        int k = c.read_key();
        if (k < 0) {
            say(c, "F\r\n");
            answer = CRIT_FAIL;
            break;
        }
        int u = upper(k);
        answer = -1;
        if (u == 'I') answer = CRIT_IGNORE;
        else if (u == 'R' && (e.flags & CRIT_ALLOW_RETRY)) answer = CRIT_RETRY;
        else if (u == 'A') answer = CRIT_ABORT;
        else if (u == 'F' && (e.flags & CRIT_ALLOW_FAIL)) answer = CRIT_FAIL;
        if (answer < 0) {
            bell(c);
            continue;
        }
        char echo[3] = {static_cast<char>(k), '\r', '\n'};
        c.write(echo, 3);
        break;
    }
    if (shell_active && answer == CRIT_ABORT && (e.flags & CRIT_ALLOW_FAIL)) answer = CRIT_FAIL;
    return answer;
}

namespace {

bool on_terminal() { return sys_isatty(0); }

// The host's screen: the terminal on standard input, opened for each piece of the
// question (critical errors are rare, and a descriptor kept open could be closed
// under the handler with the shell's private ones), else standard error.
void host_write(const char* text, size_t n) {
    int fd = on_terminal() ? sys_open(SYS_CONSOLE_DEVICE, SYS_WRONLY | SYS_NOINHERIT) : -1;
    if (fd < 0) {
        fflush(stderr);
        sys_write(2, text, n);
        return;
    }
    sys_write(fd, text, n);
    sys_close(fd);
}

int host_read_key() {
    bool raw = false;
    if (on_terminal() && !term_is_raw()) raw = term_enter_raw(0);
    unsigned char b;
    long r;
    do r = sys_read(0, &b, 1);
    while (r < 0 && sys_errno() == EINTR);
    if (raw) term_leave_raw();
    return r == 1 ? b : -1;
}

}  // namespace

const CriticalConsole host_console = {host_write, host_read_key};

bool medium_ready(const char* path, bool write) {
    if (!drives_mapped() || is_device_path(path)) return true;
    char letter = has_drive(path) ? path[0] : current_drive();
    for (;;) {
        int code = drive_medium_error(letter, write);
        if (code < 0) return true;
        // the host allows Ignore, Retry and Fail for every error it raises, and
        // fills DOS's extended error as DOS would for these two
        CriticalError e = {};
        e.flags = (write ? CRIT_WRITING : 0u) | CRIT_ALLOW_FAIL | CRIT_ALLOW_RETRY | CRIT_ALLOW_IGNORE;
        e.drive = drive_number(letter) - 1;
        e.code = code;
        e.extended_code = code == 0 ? 19 : 21;
        e.error_class = 11;
        e.action = 7;
        e.locus = 2;
        int answer = CRIT_FAIL;
        // the OS/2 shell has hard errors off around its queries: nothing is asked
        if (critical_silent || build_is_os2) answer = CRIT_FAIL;
        else if (build_is_dos16) answer = critical_handler_dos16(e, host_console, true);
        else answer = critical_handler_dos32(e, host_console);
        if (answer == CRIT_RETRY) continue;
        // Ignore cannot make a missing medium readable, and an Abort reaching
        // here fails the operation as well: every error the host raises comes
        // from an operation of the shell itself
        errno = code == 0 ? EROFS : EIO;
        return false;
    }
}
