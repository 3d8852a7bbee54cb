// Process creation for the launcher: posix_spawn and waitpid.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "host/process.h"
#include "host/sysio.h"

namespace {

// Descriptors from here on are the shell's own; no program inherits them.
constexpr int FIRST_PRIVATE_FD = 10;

// The programs started and not yet waited for (the stages of a real pipe, the
// program being waited for, background jobs), 0 in a free slot; read by signal
// handlers. A child beyond the table is only not signalled.
constexpr int CHILD_SLOTS = 1024;
volatile sig_atomic_t running_children[CHILD_SLOTS];

int last_child_signal = 0;

void note_child(int pid, int gone) {
    for (volatile sig_atomic_t& slot : running_children)
        if (slot == gone) {
            slot = pid;
            return;
        }
}

}  // namespace

void sys_note_running_child(int pid) { note_child(pid, 0); }
void sys_forget_running_child(int pid) { note_child(0, pid); }

// Programs here get the argument vector; the command tail is for hosts that
// hand over one command line.
int sys_spawn(const char* host_path, char* const* argv, char* const* envp, int* error_out,
              const char*) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int err = posix_spawn_file_actions_init(&actions);
    if (err) {
        *error_out = err;
        return -1;
    }
    err = posix_spawnattr_init(&attributes);
    if (err) {
        posix_spawn_file_actions_destroy(&actions);
        *error_out = err;
        return -1;
    }
    // Not every private descriptor is close-on-exec (duplicates made with F_DUPFD
    // are not), so the child closes the whole range itself.
    err = posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_PRIVATE_FD);
    sigset_t empty;
    sigemptyset(&empty);
    if (!err) err = posix_spawnattr_setsigmask(&attributes, &empty);
    if (!err) err = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // a signal arriving while the program starts finds it already recorded
    sys_hold_signals();
    if (!err) err = posix_spawn(&pid, host_path, &actions, &attributes, argv, envp);
    if (!err) note_child(pid, 0);
    sys_release_signals();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err) {
        *error_out = err;
        return -1;
    }
    return static_cast<int>(pid);
}

int sys_wait_child(int pid, int* error_out) {
    // The child's end is seen first and reaped only after it has left the table,
    // so that a handler never signals a process id that may be taken again.
    for (;;) {
        siginfo_t info = {};
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        if (r == 0) break;
        if (errno == EINTR) continue;
        *error_out = errno;
        note_child(0, pid);
        return -1;
    }
    note_child(0, pid);
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    last_child_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int sys_last_child_signal() { return last_child_signal; }

int sys_spawn_wait(const char* host_path, char* const* argv, char* const* envp, int* error_out,
                   const char* tail) {
    int pid = sys_spawn(host_path, argv, envp, error_out, tail);
    if (pid < 0) return -1;
    return sys_wait_child(pid, error_out);
}

void sys_signal_children(int signo) {
    for (volatile sig_atomic_t& slot : running_children) {
        pid_t pid = slot;
        if (pid > 0) kill(pid, signo);
    }
}
