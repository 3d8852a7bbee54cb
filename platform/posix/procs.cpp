// Programs that run beside the shell, detached programs, sessions, the process
// list and named objects, on the POSIX host (the OS/2 build's services).
//
// A session is a window of tmux when the shell runs inside tmux (TMUX set),
// otherwise a POSIX session of its own whose input is the null device. Either
// way a small manager process, handed to the system so that it is no child of
// the shell, waits for the program's end and sends (session id, result) to the
// shell's termination queue.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "host/process.h"

extern char** environ;

namespace {

constexpr int FIRST_PRIVATE_FD = 10;

struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int err = 0;
    bool ready = false;
    Spawn() {
        err = posix_spawn_file_actions_init(&actions);
        if (err) return;
        err = posix_spawnattr_init(&attributes);
        if (err) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
        err = posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_PRIVATE_FD);
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTTIN, SIGTTOU, SIGCHLD,
                      SIGUSR1, SIGUSR2, SIGALRM})
            sigaddset(&defaults, s);
        if (!err) err = posix_spawnattr_setsigmask(&attributes, &empty);
        if (!err) err = posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    ~Spawn() {
        if (!ready) return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    void null_input() {
        if (!err) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    int start(const char* path, char* const* argv, char* const* envp, short flags, bool search) {
        if (!ready) return -1;
        if (!err) err = posix_spawnattr_setflags(&attributes, static_cast<short>(
                                                                  flags | POSIX_SPAWN_SETSIGMASK |
                                                                  POSIX_SPAWN_SETSIGDEF));
        pid_t pid = -1;
        if (!err)
            err = search ? posix_spawnp(&pid, path, &actions, &attributes, argv, envp)
                         : posix_spawn(&pid, path, &actions, &attributes, argv, envp);
        return err ? -1 : static_cast<int>(pid);
    }
};

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// In a process forked from the shell: the shell's handlers and descriptors are
// not its business.
void become_helper(int keep) {
    for (int s = 1; s < NSIG; s++)
        if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    for (int fd = FIRST_PRIVATE_FD; fd < 1024; fd++)
        if (fd != keep) close(fd);
}

// What a handed-over process tells the shell: two numbers, or -1 and an error.
struct Handover {
    int first;
    int second;
};

// Runs body in a grandchild that the system adopts; the shell waits only for
// the short-lived child between them. body writes its Handover to the pipe.
bool hand_over(void (*body)(int fd, void* context), void* context, Handover* out, int* error_out) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *error_out = errno;
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        *error_out = errno;
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        close(ends[0]);
        if (fork() == 0) {
            setsid();
            become_helper(ends[1]);
            body(ends[1], context);
            _exit(0);
        }
        _exit(0);
    }
    close(ends[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Handover h{-1, EAGAIN};
    bool got = read_all(ends[0], &h, sizeof h);
    close(ends[0]);
    if (!got || h.first < 0) {
        *error_out = got ? h.second : EAGAIN;
        return false;
    }
    *out = h;
    return true;
}

struct ProgramCall {
    const char* path;
    char* const* argv;
    char* const* envp;
};

void detached_body(int fd, void* context) {
    auto* call = static_cast<ProgramCall*>(context);
    Spawn s;
    s.null_input();
    int pid = s.start(call->path, call->argv, call->envp, 0, false);
    Handover h = pid < 0 ? Handover{-1, s.err ? s.err : EAGAIN} : Handover{pid, 0};
    write_all(fd, &h, sizeof h);
}

struct SessionCall {
    ProgramCall program;
    SessionRequest request;
};

void send_end(const char* queue, int session, int result) {
    int message[2] = {session, result};
    sys_send_to_name(queue, message, sizeof message);
}

int result_of(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return WEXITSTATUS(status);
}

// A POSIX session of its own: the manager leads it, the program runs in it.
void plain_session_body(int fd, void* context) {
    auto* call = static_cast<SessionCall*>(context);
    Spawn s;
    s.null_input();
    int pid = s.start(call->program.path, call->program.argv, call->program.envp, 0, false);
    Handover h = pid < 0 ? Handover{-1, s.err ? s.err : EAGAIN}
                         : Handover{static_cast<int>(getsid(0)), pid};
    write_all(fd, &h, sizeof h);
    close(fd);
    if (pid < 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    send_end(call->request.queue, h.first, result_of(status));
}

// Runs tmux with the words given; its first line of output (when out is given)
// and whether it succeeded.
bool run_tmux(char* const* words, char* out, size_t size) {
    int ends[2] = {-1, -1};
    if (out && pipe2(ends, O_CLOEXEC) != 0) return false;
    Spawn s;
    if (out && !s.err) s.err = posix_spawn_file_actions_adddup2(&s.actions, ends[1], 1);
    s.null_input();
    if (!s.err) s.err = posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    if (!out && !s.err) s.err = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    int pid = s.start("tmux", words, environ, 0, true);
    if (out) close(ends[1]);
    size_t n = 0;
    if (out) {
        if (pid >= 0)
            for (;;) {
                ssize_t r = read(ends[0], out + n, size - 1 - n);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                n += static_cast<size_t>(r);
                if (n + 1 >= size) break;
            }
        close(ends[0]);
        out[n] = 0;
        out[strcspn(out, "\n")] = 0;
    }
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A window of tmux: the program runs in it, and the manager looks at the
// window until the program has ended (the window is kept open for that).
void tmux_session_body(int fd, void* context) {
    auto* call = static_cast<SessionCall*>(context);
    setenv("TMUX", call->request.tmux, 1);
    const char* words[512];
    int n = 0;
    words[n++] = "tmux";
    words[n++] = "new-window";
    words[n++] = "-P";
    words[n++] = "-F";
    words[n++] = "#{window_id} #{pane_pid}";
    if (!call->request.foreground) words[n++] = "-d";
    if (call->request.title && *call->request.title) {
        words[n++] = "-n";
        words[n++] = call->request.title;
    }
    for (char* const* e = call->program.envp; e && *e && n < 400; e++) {
        words[n++] = "-e";
        words[n++] = *e;
    }
    words[n++] = "--";
    for (char* const* a = call->program.argv; *a && n < 510; a++)
        words[n++] = a == call->program.argv ? call->program.path : *a;
    words[n] = nullptr;
    char line[128];
    bool started = run_tmux(const_cast<char* const*>(words), line, sizeof line);
    int window = -1, pid = -1;
    if (!started || sscanf(line, "@%d %d", &window, &pid) != 2) {
        Handover h{-1, ENOENT};
        write_all(fd, &h, sizeof h);
        return;
    }
    char target[32];
    snprintf(target, sizeof target, "@%d", window);
    const char* keep[] = {"tmux", "set-option", "-w", "-t", target, "remain-on-exit", "on", nullptr};
    run_tmux(const_cast<char* const*>(keep), nullptr, 0);
    Handover h{window, pid};
    write_all(fd, &h, sizeof h);
    close(fd);
    int result = 0;
    for (;;) {
        const char* ask[] = {"tmux", "display-message", "-p", "-t", target,
                             "#{pane_dead} #{pane_dead_status}", nullptr};
        char state[64];
        if (!run_tmux(const_cast<char* const*>(ask), state, sizeof state) || !state[0]) break;
        int dead = 0, status = 0;
        if (sscanf(state, "%d %d", &dead, &status) >= 1 && dead) {
            // the end is sent before the window goes, so that a window seen
            // gone has been reported
            send_end(call->request.queue, window, status);
            if (!call->request.keep_open) {
                const char* close_it[] = {"tmux", "kill-window", "-t", target, nullptr};
                run_tmux(const_cast<char* const*>(close_it), nullptr, 0);
            }
            return;
        }
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // the window was closed by someone else
    send_end(call->request.queue, window, result);
}

bool in_tmux(const char* tmux) { return tmux && *tmux; }

// The address of a name in the abstract namespace of local sockets.
socklen_t name_address(const char* name, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    size_t n = strlen(name);
    if (n > sizeof address->sun_path - 2) n = sizeof address->sun_path - 2;
    memcpy(address->sun_path + 1, name, n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Keeps a descriptor of the shell's own out of the ranges that redirections
// and the shell's private files use, when the limit of descriptors allows.
int out_of_the_way(int fd) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 200);
    if (high < 0) high = fcntl(fd, F_DUPFD_CLOEXEC, 42);
    if (high < 0) return fd;
    close(fd);
    return high;
}

}  // namespace

int sys_spawn_beside(const char* host_path, char* const* argv, char* const* envp,
                     const SpawnOptions& options, int* error_out) {
    Spawn s;
    if (options.null_input && isatty(0)) s.null_input();
    if (options.own_group && !s.err) s.err = posix_spawnattr_setpgroup(&s.attributes, 0);
    // a signal arriving while the program starts finds it already recorded
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    int pid = s.start(host_path, argv, envp, options.own_group ? POSIX_SPAWN_SETPGROUP : 0, false);
    if (pid >= 0) sys_note_running_child(pid);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) *error_out = s.err ? s.err : EAGAIN;
    return pid;
}

int sys_spawn_detached(const char* host_path, char* const* argv, char* const* envp,
                       int* error_out) {
    ProgramCall call{host_path, argv, envp};
    Handover h;
    if (!hand_over(detached_body, &call, &h, error_out)) return -1;
    return h.first;
}

int sys_collect_child(int pid, bool nowait, ChildEnd* end, int* error_out) {
    // The child's end is seen first and it is collected only after it has left
    // the table of running children, so that a signal handler never sends a
    // signal to a process id that may be taken again.
    siginfo_t info = {};
    int flags = WEXITED | WNOWAIT | (nowait ? WNOHANG : 0);
    int seen = pid < 0 ? waitid(P_ALL, 0, &info, flags)
                       : waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    if (seen < 0) {
        *error_out = errno;
        return -1;
    }
    if (info.si_pid == 0) return 0;
    pid_t r = info.si_pid;
    sys_forget_running_child(r);
    int status = 0;
    while (waitpid(r, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
        *end = {fault ? 2 : 3, sig};
    } else {
        *end = {0, WEXITSTATUS(status)};
    }
    return static_cast<int>(r);
}

int sys_signal_tree(int pid, int signo) {
    if (pid <= 0) return ESRCH;
    bool group = getpgid(pid) == pid;
    int err = 0;
    if (!(group && kill(-pid, signo) == 0)) err = kill(pid, signo) == 0 ? 0 : errno;
    // a stopped process ends only once it runs again (a background job that
    // wrote to the terminal under `stty tostop`, say)
    if (!err && signo == SIGTERM) kill(group ? -pid : pid, SIGCONT);
    return err;
}

namespace {

int parent_of(int pid) {
    char name[64];
    snprintf(name, sizeof name, "/proc/%d/stat", pid);
    FILE* f = fopen(name, "r");
    if (!f) return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // the command name in parentheses may hold anything: the fields follow the last ')'
    const char* close_paren = strrchr(buf, ')');
    int parent = -1;
    char state;
    if (!close_paren || sscanf(close_paren + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

}  // namespace

bool sys_is_descendant(int pid) {
    int self = getpid();
    for (int i = 0, p = pid; i < 4096 && p > 1; i++) {
        p = parent_of(p);
        if (p == self) return true;
    }
    return false;
}

bool sys_process_exists(int pid) {
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return false;
    char name[64];
    snprintf(name, sizeof name, "/proc/%d/stat", pid);
    FILE* f = fopen(name, "r");
    if (!f) return true;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* close_paren = strrchr(buf, ')');
    return !(close_paren && close_paren[1] == ' ' && close_paren[2] == 'Z');
}

int sys_flag_c_signal() { return SIGRTMIN; }

int sys_list_processes(SysProcess* list, int max) {
    DIR* d = opendir("/proc");
    if (!d) return 0;
    int n = 0;
    while (n < max) {
        dirent* e = readdir(d);
        if (!e) break;
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        int parent = parent_of(static_cast<int>(pid));
        if (parent < 0) continue;
        SysProcess& p = list[n];
        p.pid = static_cast<int>(pid);
        p.parent = parent;
        p.threads = 0;
        char name[64];
        snprintf(name, sizeof name, "/proc/%ld/task", pid);
        if (DIR* t = opendir(name)) {
            while (dirent* te = readdir(t))
                if (te->d_name[0] != '.') p.threads++;
            closedir(t);
        }
        snprintf(name, sizeof name, "/proc/%ld/exe", pid);
        ssize_t len = readlink(name, p.program, sizeof p.program - 1);
        p.program[len > 0 ? len : 0] = 0;
        n++;
    }
    closedir(d);
    return n;
}

int sys_claim_name(const char* name, bool receives) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un address;
    socklen_t len = name_address(name, &address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), len) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!receives) shutdown(fd, SHUT_RD);
    return out_of_the_way(fd);
}

int sys_send_to_name(const char* name, const void* data, size_t size) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_un address;
    socklen_t len = name_address(name, &address);
    ssize_t r = sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), len);
    int err = r < 0 ? errno : 0;
    close(fd);
    return err;
}

long sys_receive_message(int fd, void* data, size_t size) {
    if (fd < 0) return -1;
    for (;;) {
        ssize_t r = recv(fd, data, size, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : static_cast<long>(r);
    }
}

bool sys_start_session(const char* host_path, char* const* argv, char* const* envp,
                       const SessionRequest& request, int* session_out, int* pid_out,
                       int* error_out) {
    if (access(host_path, X_OK) != 0) {
        *error_out = errno;
        return false;
    }
    SessionCall call{{host_path, argv, envp}, request};
    Handover h;
    if (!hand_over(in_tmux(request.tmux) ? tmux_session_body : plain_session_body, &call, &h,
                   error_out))
        return false;
    *session_out = h.first;
    *pid_out = h.second;
    return true;
}

int sys_select_session(const char* tmux, int session) {
    if (!in_tmux(tmux) || session < 0) return ESRCH;
    char target[32];
    snprintf(target, sizeof target, "@%d", session);
    const char* words[] = {"tmux", "select-window", "-t", target, nullptr};
    // the client finds the server by TMUX: set for it alone
    pid_t child = fork();
    if (child < 0) return errno;
    if (child == 0) {
        setenv("TMUX", tmux, 1);
        become_helper(-1);
        _exit(run_tmux(const_cast<char* const*>(words), nullptr, 0) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ESRCH;
}

bool sys_set_terminal_title(const char* title) {
    if (!isatty(2)) return false;
    char buf[128];
    int n = snprintf(buf, sizeof buf, "\033]0;%s\007", title);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof buf) n = sizeof buf - 1;
    return write_all(2, buf, static_cast<size_t>(n));
}

void sys_end_tree_now(int pid) { sys_signal_tree(pid, SIGKILL); }

void sys_pause_ms(int ms) {
    struct timespec pause = {ms / 1000, static_cast<long>(ms % 1000) * 1000 * 1000};
    nanosleep(&pause, nullptr);
}
