// Starting programs with CreateProcess. A Windows program gets one command line,
// which its start-up code splits into arguments: argument 0 and the command tail as
// the shell quoted it, so the DOS limits, response files and EXTENDED_LINE mean
// what they mean on DOS. The environment is the block the shell built; the program
// gets descriptors 0-2 as its standard handles and nothing else.
//
// How a program ended: its exit code's low byte is its status, as DOS keeps it.
// The codes the system gives a program it ended read as the signals a Unix
// parent would see: Ctrl+C (0xC000013A) as SIGINT, an access violation or a stack
// overflow as SIGSEGV, an illegal instruction as SIGILL, an arithmetic fault as
// SIGFPE; the status is then 128 + the signal, as on the other hosts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/argbuild.h"
#include "host/files.h"
#include "host/process.h"
#include "host/sysio.h"
#include "platform/win32/win32.h"

namespace {

// The programs started and not yet waited for: process id and handle.
struct Child {
    DWORD pid;
    HANDLE process;
};
constexpr int CHILD_SLOTS = 64;
Child children[CHILD_SLOTS];
int last_child_signal = 0;

void keep_child(DWORD pid, HANDLE process) {
    for (Child& c : children)
        if (!c.pid) {
            c.pid = pid;
            c.process = process;
            return;
        }
    CloseHandle(process);  // no room: the program runs on unwatched
}

Child* find_child(DWORD pid) {
    for (Child& c : children)
        if (c.pid == pid) return &c;
    return nullptr;
}

// A copy of a descriptor's handle that the program inherits; null when the
// descriptor is closed.
HANDLE inheritable(int fd) {
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void append(std::vector<char>& out, const char* s) { out.insert(out.end(), s, s + strlen(s)); }

int signal_of_exit(DWORD code) {
    switch (code) {
    case 0xC000013AU: return WIN_SIGINT;  // STATUS_CONTROL_C_EXIT
    case 0xC0000005U:                     // access violation
    case 0xC00000FDU:                     // stack overflow
        return WIN_SIGSEGV;
    case 0xC000001DU: return WIN_SIGILL;  // illegal instruction
    case 0xC000008EU:
    case 0xC0000094U:
    case 0xC0000095U:
        return WIN_SIGFPE;  // division by zero, overflow
    default: return 0;
    }
}

// The current directory of each drive, in the "=X:=X:\dir" entries in which
// cmd.exe and the runtime keep them: a program sees every drive where the shell
// left it, as on DOS, not only the drive the process is on.
void add_drive_directories(std::vector<char>& block) {
    uint32_t drives = sys_host_drives();
    for (int i = 0; i < 26; i++) {
        if (!(drives & (1u << i))) continue;
        char letter = static_cast<char>('a' + i);
        char dir[SYS_PATH_MAX];
        if (!get_cwd(letter, dir, sizeof dir) || !dir[2] || strcmp(dir + 2, "/") == 0) continue;
        char upper = static_cast<char>('A' + i);
        char entry[SYS_PATH_MAX + 8];
        snprintf(entry, sizeof entry, "=%c:=%c:%s", upper, upper, dir + 2);
        sys_native_separators(entry + 4);
        append(block, entry);
        block.push_back(0);
    }
}

}  // namespace

void sys_note_running_child(int) {}
void sys_forget_running_child(int) {}

int sys_spawn(const char* host_path, char* const* argv, char* const* envp, int* error_out,
              const char* tail) {
    char program[SYS_PATH_MAX];
    if (!win_native_path(host_path, program, sizeof program)) {
        *error_out = ENAMETOOLONG;
        return -1;
    }
    // argument 0 is the program's own path, as DOS hands a program its name, in
    // the system's form (cmd.exe takes a '/' in it for a switch); quoted when it
    // holds a blank
    std::vector<char> line;
    const char* name = program;
    if (strpbrk(name, " \t") || !*name) {
        line.push_back('"');
        append(line, name);
        line.push_back('"');
    } else {
        append(line, name);
    }
    if (tail) {
        if (*tail) {
            line.push_back(' ');
            append(line, tail);
        }
    } else {
        for (char* const* a = argv + (argv[0] ? 1 : 0); *a; a++) {
            line.push_back(' ');
            size_t at = line.size();
            line.resize(at + quote_tail_word(*a, nullptr));
            quote_tail_word(*a, line.data() + at);
        }
    }
    line.push_back(0);
    std::vector<char> block;
    add_drive_directories(block);
    for (char* const* e = envp; e && *e; e++) {
        append(block, *e);
        block.push_back(0);
    }
    if (block.empty()) block.push_back(0);
    block.push_back(0);

    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inheritable(0);
    start.hStdOutput = inheritable(1);
    start.hStdError = inheritable(2);
    PROCESS_INFORMATION info = {};
    fflush(nullptr);
    BOOL ok = CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr,
                             &start, &info);
    DWORD error = GetLastError();
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
        if (h) CloseHandle(h);
    if (!ok) {
        *error_out = win_errno(error);
        return -1;
    }
    CloseHandle(info.hThread);
    keep_child(info.dwProcessId, info.hProcess);
    return static_cast<int>(info.dwProcessId);
}

int sys_wait_child(int pid, int* error_out) {
    Child* c = find_child(static_cast<DWORD>(pid));
    if (!c) {
        *error_out = ECHILD;
        return -1;
    }
    win_child_wait_begins();
    WaitForSingleObject(c->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(c->process, &code);
    win_child_wait_ends(code);
    win_add_child_times(c->process);
    CloseHandle(c->process);
    c->pid = 0;
    c->process = nullptr;
    last_child_signal = signal_of_exit(code);
    if (last_child_signal) return 128 + last_child_signal;
    return static_cast<int>(code & 0xff);
}

int sys_last_child_signal() { return last_child_signal; }

int sys_spawn_wait(const char* host_path, char* const* argv, char* const* envp, int* error_out,
                   const char* tail) {
    int pid = sys_spawn(host_path, argv, envp, error_out, tail);
    if (pid < 0) return -1;
    return sys_wait_child(pid, error_out);
}

void sys_signal_children(int signo) {
    // Ctrl+C reaches every program on the console by itself; another signal
    // that ends the shell ends its programs here
    if (signo == WIN_SIGINT) return;
    for (Child& c : children)
        if (c.pid) TerminateProcess(c.process, 128U + static_cast<unsigned>(signo));
}
