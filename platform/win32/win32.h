// What the Windows host layer's files share among themselves.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// The native form of a host path: '/' becomes '\'. False (ENAMETOOLONG) when it
// does not fit.
bool win_native_path(const char* host_path, char* out, size_t size);
// A path the system gave back in the layer's form: '\' becomes '/', and a drive
// letter is upper case ("C:/dir").
void win_layer_path(char* path);
// errno for the system's last error (or the one given).
int win_errno(DWORD error);
void win_set_errno(DWORD error);
// The system handle of a descriptor; INVALID_HANDLE_VALUE when it is not open.
HANDLE win_handle(int fd);
// Time a child that ended used, added to what sys_times reports for children.
void win_add_child_times(HANDLE process);
// Around the wait for a program: a Ctrl+C while it runs is the program's (the
// console gives it to every program on it); it reaches the shell only when it ended
// the program, as a Unix shell sees a SIGINT that ended the program it waited for.
void win_child_wait_begins();
void win_child_wait_ends(DWORD exit_code);
// Delivers a signal to the shell's own handler (the console's Ctrl+C, sys_kill of
// the shell itself); false when nothing took it (its default action is then due).
bool win_deliver_signal(int signo);
// The console modes the shell found at start-up, put back on every way out.
void win_restore_console();
// True when the console's input gives Ctrl+C as a key (a program reads it raw): a
// Ctrl+C event then is no interrupt (Wine's console sends one all the same).
bool win_console_reads_ctrl_c();
// Signal numbers, the same as on Linux so that traps and exit statuses agree.
enum : int {
    WIN_SIGHUP = 1,
    WIN_SIGINT = 2,
    WIN_SIGQUIT = 3,
    WIN_SIGILL = 4,
    WIN_SIGABRT = 6,
    WIN_SIGFPE = 8,
    WIN_SIGKILL = 9,
    WIN_SIGUSR1 = 10,
    WIN_SIGSEGV = 11,
    WIN_SIGUSR2 = 12,
    WIN_SIGPIPE = 13,
    WIN_SIGALRM = 14,
    WIN_SIGTERM = 15,
    WIN_SIGCHLD = 17,
    WIN_SIGNALS = 32,
};
