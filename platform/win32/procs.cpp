// The concurrent programs, sessions and named objects of the OS/2 build, which is
// not built for Windows: what the 32-bit DOS shell may still ask answers plainly,
// the rest reports that the host does not provide it.
#include <cerrno>

#include "host/process.h"
#include "host/sysio.h"
#include "platform/win32/win32.h"

int sys_spawn_beside(const char*, char* const*, char* const*, const SpawnOptions&, int* error_out) {
    *error_out = ENOSYS;
    return -1;
}

int sys_spawn_detached(const char*, char* const*, char* const*, int* error_out) {
    *error_out = ENOSYS;
    return -1;
}

int sys_collect_child(int, bool, ChildEnd*, int* error_out) {
    *error_out = ECHILD;
    return -1;
}

int sys_signal_tree(int pid, int signo) { return sys_kill(pid, signo) == 0 ? 0 : errno; }

bool sys_is_descendant(int) { return false; }

bool sys_process_exists(int pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

int sys_flag_c_signal() { return 0; }

int sys_list_processes(SysProcess*, int) { return 0; }

int sys_claim_name(const char*, bool) {
    errno = ENOSYS;
    return -1;
}

int sys_send_to_name(const char*, const void*, size_t) { return ENOSYS; }

long sys_receive_message(int, void*, size_t) { return -1; }

bool sys_start_session(const char*, char* const*, char* const*, const SessionRequest&, int*, int*,
                       int* error_out) {
    *error_out = ENOSYS;
    return false;
}

int sys_select_session(const char*, int) { return ENOSYS; }

bool sys_set_terminal_title(const char* title) {
    DWORD mode;
    HANDLE h = win_handle(2);
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) && SetConsoleTitleA(title);
}

void sys_end_tree_now(int pid) { sys_kill(pid, WIN_SIGKILL); }

void sys_pause_ms(int ms) { Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }
