// The terminal layer over termios.
#include "host/term.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Switches one terminal at a time into raw input and back, and reports window size, waiting input
// and resizes. The saved settings count only while raw_fd is not negative; both ways out clear
// raw_fd before restoring, so a second call does nothing. The resize handler only sets a flag,
// which term_take_resize hands over and clears.
struct termios saved_settings;
volatile sig_atomic_t raw_fd = -1;  // the terminal in raw mode, or -1
bool restore_registered = false;

void restore_at_exit() { term_restore(); }

volatile sig_atomic_t resized = 0;
bool watching = false;
struct sigaction resize_before;

void note_resize(int) { resized = 1; }

long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

}  // namespace

bool term_enter_raw(int fd) {
    // Reading the settings again here would save raw mode as the state to go back to.
    if (raw_fd == fd) return true;
    if (raw_fd >= 0) term_leave_raw();
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    saved_settings = t;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!restore_registered) {
        atexit(restore_at_exit);
        restore_registered = true;
    }
    // recorded first: a signal that ends the shell while the mode changes still
    // finds the settings to put back
    raw_fd = fd;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        raw_fd = -1;
        return false;
    }
    return true;
}

void term_leave_raw() {
    int fd = raw_fd;
    if (fd < 0) return;
    raw_fd = -1;
    // Waits until output already written has been sent; term_restore does not wait.
    tcsetattr(fd, TCSADRAIN, &saved_settings);
}

void term_restore() {
    int fd = raw_fd;
    if (fd < 0) return;
    raw_fd = -1;
    tcsetattr(fd, TCSANOW, &saved_settings);
}

bool term_is_raw() { return raw_fd >= 0; }

bool term_window_size(int fd, int* rows, int* cols) {
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}

// A negative timeout waits without limit, but a signal then ends the wait with false, as the
// deadline has already passed.
bool term_wait_input(int fd, int timeout_ms) {
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, timeout_ms);
        // A hangup counts as input, because a read then returns at once.
        if (n > 0) return (p.revents & (POLLIN | POLLHUP)) != 0;
        if (n == 0 || errno != EINTR) return false;
        // Only the rest is waited for: a signal 200 ms into 500 leaves 300.
        long left = deadline - now_ms();
        if (left <= 0) return false;
        timeout_ms = static_cast<int>(left);
    }
}

void term_watch_resize(bool on) {
    // Installing twice would save note_resize itself as the handler to put back.
    if (on == watching) return;
    watching = on;
    if (on) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = note_resize;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // the key reader's wait ends, and it redraws
        sigaction(SIGWINCH, &sa, &resize_before);
    } else {
        sigaction(SIGWINCH, &resize_before, nullptr);
    }
}

bool term_take_resize() {
    if (!resized) return false;
    // Several resizes before this call count as one.
    resized = 0;
    return true;
}

// A terminal sends bytes; the key decoder makes keys of them.
int term_read_key(int, PcKey*) { return -1; }

bool term_answers_position() { return true; }
