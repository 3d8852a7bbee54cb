// The console under the line editor: raw mode, the window size, waiting for input
// and the key events of the console's input.
//
// At start-up a console on standard output and standard error gets virtual
// terminal processing (the line editor draws with escape sequences); the modes
// found then are put back on every way out: at exit, through win_restore_console
// (an end by a signal or by Ctrl+C's default action), and when the console is
// closed (the handler below sees that first once raw mode has been entered).
//
// In raw mode the input gives key events without line editing, echo or Ctrl+C
// processing. A console that still turns Ctrl+C into a control event (Wine's does)
// has it handed back to the reader as the key, so that the line editor sees the
// same byte 3 as from a terminal.
#include "host/term.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/keys.h"
#include "platform/win32/console_keys.h"
#include "platform/win32/win32.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace {

// ---- the output modes found at start-up ----

struct OutputMode {
    int fd;
    HANDLE handle;
    DWORD mode;
    bool saved;
};
OutputMode output_modes[] = {{1, INVALID_HANDLE_VALUE, 0, false},
                             {2, INVALID_HANDLE_VALUE, 0, false}};

// The console's code pages found at start-up (0: not changed). The program runs
// with UTF-8 as its code page (its manifest says so), and the console is made to
// read and show UTF-8 as well.
UINT saved_output_cp = 0, saved_input_cp = 0;

void prepare_code_pages() {
    if (GetACP() != CP_UTF8 || saved_output_cp) return;
    UINT out = GetConsoleOutputCP(), in = GetConsoleCP();
    if (!out) return;  // no console
    if (out != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) saved_output_cp = out;
    if (in && in != CP_UTF8 && SetConsoleCP(CP_UTF8)) saved_input_cp = in;
}

void restore_code_pages() {
    if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
    if (saved_input_cp) SetConsoleCP(saved_input_cp);
    saved_output_cp = saved_input_cp = 0;
}

// Turns on escape sequences (and the processing of control characters) on a
// console standard output and error; the first time, the modes found are kept.
void prepare_output() {
    prepare_code_pages();
    for (OutputMode& out : output_modes) {
        HANDLE h = win_handle(out.fd);
        DWORD mode;
        if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) continue;
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(h, &info)) continue;  // a console input
        if (!out.saved) {
            out.handle = h;
            out.mode = mode;
            out.saved = true;
        }
        DWORD wanted = mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT;
        if (wanted != mode) SetConsoleMode(h, wanted);
    }
}

void restore_output() {
    restore_code_pages();
    // in the reverse order: standard error may be the same console as output
    for (int i = 1; i >= 0; i--)
        if (output_modes[i].saved) SetConsoleMode(output_modes[i].handle, output_modes[i].mode);
}

// ---- raw mode ----

volatile LONG raw_fd = -1;  // the console input in raw mode, or -1
HANDLE raw_handle = INVALID_HANDLE_VALUE;
DWORD saved_input_mode = 0;

bool is_console_input(HANDLE h) {
    DWORD mode, events;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) &&
           GetNumberOfConsoleInputEvents(h, &events);
}

// ---- resize and interruption of a waiting read ----

volatile LONG watching = 0;
volatile LONG resized = 0;      // for term_take_resize
volatile LONG resize_cut = 0;   // a noted resize the key reader has not yet reported
volatile LONG interrupted = 0;  // a signal came while the key reader waited

void note_resize() {
    if (!watching) return;
    InterlockedExchange(&resized, 1);
    InterlockedExchange(&resize_cut, 1);
}

// Puts a record into the console input, where a waiting reader finds it.
void put_input(const INPUT_RECORD& record) {
    HANDLE h = raw_handle;
    DWORD written;
    if (h != INVALID_HANDLE_VALUE) WriteConsoleInputW(h, &record, 1, &written);
}

// While raw mode is on, Ctrl+C is a key; Ctrl+Break is the interrupt, and the
// reader stops waiting so that the shell serves it. Otherwise, and for every other
// event, the next handler (the host layer's) decides.
BOOL WINAPI on_console_control(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        win_restore_console();
        return FALSE;
    }
    if (raw_fd < 0) return FALSE;
    INPUT_RECORD record = {};
    if (event == CTRL_C_EVENT) {
        record.EventType = KEY_EVENT;
        KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        key.bKeyDown = TRUE;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = 'C';
        key.wVirtualScanCode = 0x2e;
        key.uChar.UnicodeChar = 3;
        key.dwControlKeyState = LEFT_CTRL_PRESSED;
        put_input(record);
        return TRUE;
    }
    if (event == CTRL_BREAK_EVENT) {
        if (!win_deliver_signal(WIN_SIGINT)) return FALSE;  // its default action is due
        InterlockedExchange(&interrupted, 1);
        record.EventType = FOCUS_EVENT;  // gives no key: it only wakes the reader
        put_input(record);
        return TRUE;
    }
    return FALSE;
}

// The handler goes on top of the list, before the host layer's.
void hook_console_control() {
    SetConsoleCtrlHandler(on_console_control, FALSE);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

// ---- keys ----

ConsoleKeyEvent event_of(const KEY_EVENT_RECORD& key) {
    return {key.bKeyDown != FALSE, key.wVirtualKeyCode, key.uChar.UnicodeChar,
            static_cast<uint32_t>(key.dwControlKeyState)};
}

// The keys of the last event not yet handed out: its keys, wRepeatCount times.
struct PendingKeys {
    int fd;
    PcKey keys[CONSOLE_KEYS_MAX];
    size_t count, next;
    unsigned repeats;  // rounds after the current one
};
PendingKeys pending = {-1, {}, 0, 0, 0};
ConsoleKeyState key_state = {0};

bool take_pending(int fd, PcKey* out) {
    if (pending.fd != fd || pending.next >= pending.count) return false;
    *out = pending.keys[pending.next++];
    if (pending.next >= pending.count && pending.repeats > 0) {
        pending.repeats--;
        pending.next = 0;
    }
    return true;
}

bool has_pending(int fd) { return pending.fd == fd && pending.next < pending.count; }

// Takes the records at the head of the console input that give no key (noting a
// change of the window size); true when a key is waiting behind them.
bool key_waiting(HANDLE h) {
    for (;;) {
        INPUT_RECORD records[32];
        DWORD n = 0;
        if (!PeekConsoleInputW(h, records, 32, &n) || n == 0) return false;
        DWORD useless = 0;
        while (useless < n) {
            const INPUT_RECORD& r = records[useless];
            if (r.EventType == KEY_EVENT && console_key_counts(event_of(r.Event.KeyEvent))) break;
            if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) note_resize();
            useless++;
        }
        if (useless > 0) {
            DWORD taken;
            ReadConsoleInputW(h, records, useless, &taken);
        }
        if (useless < n) return true;
    }
}

bool wait_console(HANDLE h, int timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    for (;;) {
        if (key_waiting(h)) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        WaitForSingleObject(h, static_cast<DWORD>(deadline - now));
    }
}

bool wait_pipe(HANDLE h, int timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    for (;;) {
        DWORD available = 0;
        // a pipe whose writer has gone has its end waiting; one that cannot be
        // asked (Wine's for a pipe of the Unix side) is read at once
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        Sleep(deadline - now < 10 ? static_cast<DWORD>(deadline - now) : 10);
    }
}

bool console_size(HANDLE h, int* rows, int* cols) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return false;
    int r = info.srWindow.Bottom - info.srWindow.Top + 1;
    int c = info.srWindow.Right - info.srWindow.Left + 1;
    if (r <= 0 || c <= 0) return false;
    *rows = r;
    *cols = c;
    return true;
}

// What is still buffered goes out first, under the modes it was written for (the
// streams are flushed only after the exit handlers).
void restore_at_exit() {
    fflush(stdout);
    fflush(stderr);
    win_restore_console();
}

// A fault the shell does not survive still leaves the console as it was found;
// the system then ends the process as it would have.
LPTOP_LEVEL_EXCEPTION_FILTER earlier_filter = nullptr;

LONG WINAPI restore_on_fault(EXCEPTION_POINTERS* fault) {
    win_restore_console();
    return earlier_filter ? earlier_filter(fault) : EXCEPTION_CONTINUE_SEARCH;
}

// Start-up: the output modes are set, and put back at exit, when the console
// closes and after a fault.
struct ConsoleStartUp {
    ConsoleStartUp() {
        prepare_output();
        // The runtime leaves a console's standard output unbuffered, and Wine's
        // console then gets the line editor's output a byte at a time, which breaks
        // its escape sequences apart. Buffered, the output goes out whole where the
        // shell flushes it: before a prompt, a key is read or a program runs.
        if (output_modes[0].saved) setvbuf(stdout, nullptr, _IOFBF, 4096);
        atexit(restore_at_exit);
        SetConsoleCtrlHandler(on_console_control, TRUE);
        earlier_filter = SetUnhandledExceptionFilter(restore_on_fault);
    }
} console_start_up;

}  // namespace

void win_restore_console() {
    term_restore();
    restore_output();
}

bool win_console_reads_ctrl_c() {
    HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD mode;
    bool as_key = GetConsoleMode(h, &mode) && !(mode & ENABLE_PROCESSED_INPUT);
    CloseHandle(h);
    return as_key;
}

bool term_enter_raw(int fd) {
    if (raw_fd == fd) return true;
    if (raw_fd >= 0) term_leave_raw();
    HANDLE h = win_handle(fd);
    DWORD mode;
    if (!is_console_input(h) || !GetConsoleMode(h, &mode)) return false;
    // a program the shell ran may have changed the output modes
    prepare_output();
    hook_console_control();
    saved_input_mode = mode;
    DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                            ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
                                            ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                ENABLE_WINDOW_INPUT;
    // recorded first: an end while the mode changes still finds the mode to put back
    raw_handle = h;
    InterlockedExchange(&raw_fd, fd);
    if (!SetConsoleMode(h, raw)) {
        InterlockedExchange(&raw_fd, -1);
        return false;
    }
    return true;
}

void term_leave_raw() {
    // console output is written at once: nothing is pending
    term_restore();
}

void term_restore() {
    if (InterlockedExchange(&raw_fd, -1) < 0) return;
    SetConsoleMode(raw_handle, saved_input_mode);
}

bool term_is_raw() { return raw_fd >= 0; }

bool term_window_size(int fd, int* rows, int* cols) {
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (console_size(h, rows, cols)) return true;
    if (!is_console_input(h)) return false;
    // the console's input knows no size; its screen does
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (screen == INVALID_HANDLE_VALUE) return false;
    bool known = console_size(screen, rows, cols);
    CloseHandle(screen);
    return known;
}

bool term_wait_input(int fd, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    if (has_pending(fd)) return true;
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) return true;  // the read fails at once
    if (is_console_input(h)) return wait_console(h, timeout_ms);
    if (GetFileType(h) == FILE_TYPE_PIPE) return wait_pipe(h, timeout_ms);
    return true;  // a file or a device: a read returns at once
}

void term_watch_resize(bool on) {
    InterlockedExchange(&watching, on ? 1 : 0);
    if (!on) InterlockedExchange(&resize_cut, 0);
}

bool term_take_resize() {
    InterlockedExchange(&resize_cut, 0);
    return InterlockedExchange(&resized, 0) != 0;
}

int term_read_key(int fd, PcKey* out) {
    if (take_pending(fd, out)) return 1;
    HANDLE h = win_handle(fd);
    if (!is_console_input(h)) return -1;
    for (;;) {
        if (InterlockedExchange(&interrupted, 0) || InterlockedExchange(&resize_cut, 0)) {
            errno = EINTR;
            return 0;
        }
        INPUT_RECORD record;
        DWORD n = 0;
        if (!ReadConsoleInputW(h, &record, 1, &n)) {
            win_set_errno(GetLastError());
            return 0;
        }
        if (n == 0) continue;
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            note_resize();
            continue;  // reported at the top of the loop when watched
        }
        if (record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        PcKey keys[CONSOLE_KEYS_MAX];
        size_t count = console_key_translate(event_of(key), &key_state, keys);
        if (count == 0) continue;
        pending.fd = fd;
        for (size_t i = 0; i < count; i++) pending.keys[i] = keys[i];
        pending.count = count;
        pending.next = 0;
        pending.repeats = key.wRepeatCount > 1 ? key.wRepeatCount - 1u : 0u;
        take_pending(fd, out);
        return 1;
    }
}

// The console answers no query of the cursor position as input.
bool term_answers_position() { return false; }
