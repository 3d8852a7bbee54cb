// The key display utility: shows the scan code, character code and shift state
// of every key pressed until Ctrl+C.
#include <cerrno>
#include <cstdio>

#include "core/errors.h"
#include "host/argbuild.h"
#include "host/keys.h"
#include "host/sysio.h"
#include "host/term.h"
#include "platform/build_kind.h"

namespace {

struct ShiftName {
    unsigned bit;
    const char* text;
};

// ORDER: the order in which the names are printed.
constexpr ShiftName dos_shift_names[] = {
    {KEY_DOS_RIGHT_SHIFT, "Right Shift "},
    {KEY_DOS_LEFT_SHIFT, "Left Shift "},
    {KEY_DOS_CONTROL, "Control "},
    {KEY_DOS_ALT, "Alt "},
};

// ORDER: the order in which the names are printed (the Alt and Ctrl bits
// together, the lock states after them).
constexpr ShiftName os2_shift_names[] = {
    {KEY_OS2_RIGHT_SHIFT, "RIGHTSHIFT "},
    {KEY_OS2_LEFT_SHIFT, "LEFTSHIFT "},
    {KEY_OS2_ALT, "ALT "},
    {KEY_OS2_LEFT_ALT, "LEFTALT "},
    {KEY_OS2_RIGHT_ALT, "RIGHTALT "},
    {KEY_OS2_CONTROL, "CONTROL "},
    {KEY_OS2_LEFT_CONTROL, "LEFTCONTROL "},
    {KEY_OS2_RIGHT_CONTROL, "RIGHTCONTROL "},
    {KEY_OS2_SCROLLLOCK_ON, "SCROLLLOCK_ON "},
    {KEY_OS2_SCROLLLOCK, "SCROLLLOCK "},
    {KEY_OS2_NUMLOCK_ON, "NUMLOCK_ON "},
    {KEY_OS2_NUMLOCK, "NUMLOCK "},
    {KEY_OS2_CAPSLOCK_ON, "CAPSLOCK_ON "},
    {KEY_OS2_CAPSLOCK, "CAPSLOCK "},
    {KEY_OS2_INSERT_ON, "INSERT_ON "},
    {KEY_OS2_SYSREQ, "SYSREQ "},
};

constexpr const char* program_name = build_is_os2 ? "scanpeek2" : "scanpeek";
constexpr int KEY_CTRL_C = 3;
constexpr int WAIT_SLICE_MS = 250;

volatile int caught_signal = 0;

void note_signal(int signo) { caught_signal = signo; }

// The signals that end the program; it puts the terminal back before it goes.
void catch_stop_signals() {
    const int stop_signals[] = {SYS_SIGINT, SYS_SIGTERM, SYS_SIGHUP, SYS_SIGQUIT, SYS_SIGPIPE};
    for (int signo : stop_signals)
        if (!sys_signal_ignored(signo)) sys_signal(signo, note_signal);
}

void show_key(const PcKey& key) {
    unsigned shift = build_is_os2 ? key.os2_shift : key.dos_shift;
    int shown = key.character >= ' ' && key.character <= '~' ? key.character : '.';
    std::printf("Scan = 0x%.4x ", key.scan);
    std::printf("ASCII = 0x%.4x (%c) ", key.character, shown);
    std::printf("Shift = 0x%.4x ( ", shift);
    if (build_is_os2) {
        for (const ShiftName& name : os2_shift_names)
            if (shift & name.bit) std::fputs(name.text, stdout);
    } else {
        for (const ShiftName& name : dos_shift_names)
            if (shift & name.bit) std::fputs(name.text, stdout);
    }
    std::puts(")");
    // each line as it comes, also into a pipe, so that a signal loses nothing shown
    std::fflush(stdout);
}

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    term_leave_raw();
    sys_exit(status);
}

// Ends the program by the signal it caught, as the signal itself would have.
[[noreturn]] void finish_by_signal(int signo) {
    std::fflush(stdout);
    term_restore();
    sys_signal(signo, nullptr);
    sys_kill(sys_getpid(), signo);
    sys_exit(128 + signo);
}

}  // namespace

// The utility takes no options: its vector is built as every program's is (a
// response file it names is read, and removed when temporary), then not looked at.
int main(int argc, char** argv) {
    build_argv(&argc, &argv, 0);
    catch_stop_signals();
    if (!sys_fd_open(0)) {
        print_warning("%s: no standard input to read keys from", program_name);
        finish(1);
    }
    // A terminal goes into raw mode, so that every key reaches the program as the
    // terminal sends it, Ctrl+C included. Standard input that is not a terminal (a
    // pipe, a file) is read all the same, through the same decoder: piped bytes show
    // as the keys a terminal would have sent them for.
    term_enter_raw(0);
    std::puts("Control C to terminate");
    std::fflush(stdout);
    for (;;) {
        // waiting in slices: a signal that comes between two keys is seen at once
        if (caught_signal) finish_by_signal(caught_signal);
        if (!pc_key_ready(0, WAIT_SLICE_MS)) continue;
        PcKey key;
        if (!read_pc_key(0, &key)) {
            if (sys_errno() == EINTR) continue;
            // the input ended (no further keys can come) or cannot be read
            int err = sys_errno();
            if (err == 0) finish(0);
            print_warning("%s: cannot read the keyboard (%s)", program_name, sys_strerror(err));
            finish(1);
        }
        show_key(key);
        if (caught_signal) finish_by_signal(caught_signal);
        if (key.character == KEY_CTRL_C) finish(0);
    }
}
