// The host services of host/sysio.h over POSIX.
//
// Signal handlers are installed without SA_RESTART (SIGCHLD excepted), so a
// blocking read or wait returns with EINTR when a signal arrives and the caller
// reaches its safe point, where it looks at the flags the handler set. sys_read
// therefore hands EINTR back; sys_write retries it, because output must not be lost.
#include "host/sysio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <initializer_list>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// Portable flags, whence numbers and SysStat records are turned here into POSIX calls and back.
// Failures are reported the POSIX way, as -1 or false with the reason left in errno, so sys_errno
// has to be read before another call can overwrite it. The stat family shares one path, through
// stat_result into fill_stat. The only state kept here is the table of signals ignored at startup,
// which is filled during static construction and just read afterwards.
extern char** environ;

const int SYS_SIGINT = SIGINT, SYS_SIGTERM = SIGTERM, SYS_SIGQUIT = SIGQUIT, SYS_SIGHUP = SIGHUP,
          SYS_SIGUSR1 = SIGUSR1, SYS_SIGUSR2 = SIGUSR2, SYS_SIGALRM = SIGALRM,
          SYS_SIGPIPE = SIGPIPE, SYS_SIGCHLD = SIGCHLD, SYS_SIGSEGV = SIGSEGV,
          SYS_SIGFPE = SIGFPE, SYS_SIGILL = SIGILL, SYS_SIGABRT = SIGABRT;

namespace {

// Which signals were ignored when the process started: a signal's disposition is
// asked the first time it is looked at or changed (every change goes through this
// file and hands back the disposition it replaced), so it is the inherited one.
struct StartupSignals {
    bool known[NSIG] = {};
    bool ignored[NSIG] = {};
};
StartupSignals startup_signals;

void note_startup_disposition(int signo, const struct sigaction& old) {
    if (signo <= 0 || signo >= NSIG || startup_signals.known[signo]) return;
    startup_signals.known[signo] = true;
    startup_signals.ignored[signo] = old.sa_handler == SIG_IGN;
}

void change_disposition(int signo, const struct sigaction& sa) {
    struct sigaction old;
    if (sigaction(signo, &sa, &old) == 0) note_startup_disposition(signo, old);
}

int host_open_flags(int flags) {
    int f = 0;
    switch (flags & 0x3) {
    case SYS_WRONLY: f = O_WRONLY; break;
    case SYS_RDWR: f = O_RDWR; break;
    default: f = O_RDONLY; break;
    }
    if (flags & SYS_CREAT) f |= O_CREAT;
    if (flags & SYS_TRUNC) f |= O_TRUNC;
    if (flags & SYS_APPEND) f |= O_APPEND;
    if (flags & SYS_EXCL) f |= O_EXCL;
    if (flags & SYS_NOINHERIT) f |= O_CLOEXEC;
    if (flags & SYS_NONBLOCK) f |= O_NONBLOCK;
    // a terminal the shell opens never becomes its controlling terminal
    return f | O_NOCTTY;
}

void fill_stat(const struct stat& st, SysStat* out) {
    out->exists = true;
    out->is_dir = S_ISDIR(st.st_mode);
    out->is_reg = S_ISREG(st.st_mode);
    out->is_chr = S_ISCHR(st.st_mode);
    out->is_blk = S_ISBLK(st.st_mode);
    out->is_fifo = S_ISFIFO(st.st_mode);
    out->is_link = S_ISLNK(st.st_mode);
    out->is_sock = S_ISSOCK(st.st_mode);
    out->size = st.st_size;
    out->mtime = st.st_mtime;
    out->mode = st.st_mode & 07777;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->uid = st.st_uid;
    out->gid = st.st_gid;
}

// On failure the record is zeroed, so exists reads false and no stale field survives, and st is
// not looked at because the call may have left it unset. memset does not touch errno, so the
// reason for the failure is still there for the caller.
bool stat_result(int rc, const struct stat& st, SysStat* out) {
    if (rc != 0) {
        memset(out, 0, sizeof *out);
        return false;
    }
    fill_stat(st, out);
    return true;
}

// Microseconds are cut, not rounded: 2 s and 345678 us give 2345. Widening before the
// multiplication keeps it from overflowing where time_t is narrow.
int64_t timeval_ms(const struct timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace

namespace {

// A count per descriptor number of the times the shell made or closed it, so that
// a caller can tell that a descriptor is still the one it looked at before.
constexpr int GENERATION_FDS = 64;
unsigned fd_generations[GENERATION_FDS];
unsigned untracked_generation = 0;

inline int fd_changed(int fd) {
    if (fd >= 0 && fd < GENERATION_FDS) fd_generations[fd]++;
    return fd;
}

}  // namespace

unsigned sys_fd_generation(int fd) {
    // a descriptor beyond the counted ones never reads as unchanged
    return fd >= 0 && fd < GENERATION_FDS ? fd_generations[fd] : ++untracked_generation;
}

int sys_open(const char* host_path, int flags, int mode) {
    int fd;
    do fd = open(host_path, host_open_flags(flags), mode);
    while (fd < 0 && errno == EINTR);
    return fd_changed(fd);
}

int sys_close(int fd) {
    fd_changed(fd);
    return close(fd);
}

long sys_read(int fd, void* buf, size_t n) { return read(fd, buf, n); }

// Loops over short writes, so the result is either n or -1. If 10 bytes are asked for and write
// takes 4, the next round sends the remaining 6 from p + 4. When an error follows a partial write,
// the caller gets -1 and is not told how much went out. With n of 0 no system call is made.
long sys_write(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<long>(done);
}

long sys_lseek(int fd, long offset, int whence) {
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return static_cast<long>(lseek(fd, offset, w));
}

int sys_dup(int fd) { return fd_changed(dup(fd)); }

int sys_dup2(int fd, int to) {
    int r;
    do r = dup2(fd, to);
    while (r < 0 && errno == EINTR);
    fd_changed(to);
    return r;
}

int sys_dup_at_least(int fd, int lowest) { return fd_changed(fcntl(fd, F_DUPFD, lowest)); }

bool sys_fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

void sys_close_from(int lowest) {
    for (int fd = lowest; fd < GENERATION_FDS; fd++) fd_changed(fd);
    if (close_range(static_cast<unsigned>(lowest), ~0u, 0) == 0) return;
    for (int fd = lowest; fd < 256; fd++) close(fd);
}

int sys_pipe(int fds[2]) {
    int r = pipe2(fds, O_CLOEXEC);
    if (r == 0) {
        fd_changed(fds[0]);
        fd_changed(fds[1]);
    }
    return r;
}

void sys_set_inherit(int fd, bool inherit) {
    // The flags are read first so that only the close-on-exec bit changes. A descriptor that is
    // not open is silently ignored.
    int f = fcntl(fd, F_GETFD);
    if (f == -1) return;
    fcntl(fd, F_SETFD, inherit ? (f & ~FD_CLOEXEC) : (f | FD_CLOEXEC));
}

int sys_unlink(const char* host_path) { return unlink(host_path); }

int sys_rename(const char* from, const char* to) { return rename(from, to); }

int sys_fsync(int fd) {
    int r;
    do r = fsync(fd);
    while (r < 0 && errno == EINTR);
    return r;
}

int sys_fchmod(int fd, unsigned mode) { return fchmod(fd, static_cast<mode_t>(mode & 07777)); }

int sys_fchown(int fd, unsigned uid, unsigned gid) {
    return fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

// Asks without waiting and sleeps a little between tries: a holder that never lets
// go costs at most wait_ms, and no timer signal of the shell's own is needed.
int sys_lock(int fd, int wait_ms) {
    int64_t deadline = sys_monotonic_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (sys_monotonic_ms() >= deadline) {
            errno = EWOULDBLOCK;
            return -1;
        }
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int sys_unlock(int fd) { return flock(fd, LOCK_UN); }

bool sys_isatty(int fd) { return isatty(fd) == 1; }

bool sys_is_chardev(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

int sys_getpid() { return static_cast<int>(getpid()); }

time_t sys_time() { return time(nullptr); }

void sys_localtime(time_t t, struct tm* out) {
    if (!localtime_r(&t, out)) memset(out, 0, sizeof *out);
}

// Unaffected by clock changes but counted from an arbitrary start, so only differences between two
// results mean anything.
int64_t sys_monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* sys_strerror(int err) { return strerror(err); }

int sys_errno() { return errno; }

// Any output pointer may be null. The child figures cover only children that have ended and been
// waited for, so a running one adds nothing yet.
void sys_times(int64_t* user_ms, int64_t* sys_ms, int64_t* child_user_ms, int64_t* child_sys_ms) {
    struct rusage self = {}, children = {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    if (user_ms) *user_ms = timeval_ms(self.ru_utime);
    if (sys_ms) *sys_ms = timeval_ms(self.ru_stime);
    if (child_user_ms) *child_user_ms = timeval_ms(children.ru_utime);
    if (child_sys_ms) *child_sys_ms = timeval_ms(children.ru_stime);
}

// exit, not _exit: the atexit handlers restore the terminal and the streams are flushed
void sys_exit(int status) { std::exit(status); }

// The mask can only be read by setting it; a caller that just wants the value must put the
// returned one back.
int sys_umask(int mask) { return static_cast<int>(umask(static_cast<mode_t>(mask))); }

namespace {

// Where the stack of the process's only thread begins, near enough: the end of the
// highest argument or environment string, which the system puts at its top (only
// the program's name and a few bytes lie above them). Taken before main, while the
// environment is still the one the process was started with.
struct StackTop {
    uintptr_t top = 0;
    StackTop() {
        for (char** e = environ; e && *e; e++) {
            auto end = reinterpret_cast<uintptr_t>(*e + strlen(*e));
            if (end > top) top = end;
        }
    }
};
const StackTop stack_top;

}  // namespace

size_t sys_stack_left() {
    // The lowest address the stack may grow to: the top of its mapping less the
    // stack size limit, or the mapping below it when that comes first. The frame
    // address is the machine stack's even where a sanitizer moves locals elsewhere.
    static uintptr_t lowest = 0;
    static bool asked = false;
    if (!asked) {
        asked = true;
        // With a size limit, counting it down from the top of the strings less a
        // margin stays inside the stack without reading the process's memory map
        // (the system keeps other mappings further away than the limit).
        struct rlimit limit;
        constexpr size_t margin = 256 * 1024;
        auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (stack_top.top > here && getrlimit(RLIMIT_STACK, &limit) == 0 &&
            limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 2 * margin &&
            stack_top.top > limit.rlim_cur) {
            lowest = stack_top.top - limit.rlim_cur + margin;
        } else {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                void* base = nullptr;
                size_t size = 0;
                if (pthread_attr_getstack(&attr, &base, &size) == 0 && size > 0)
                    lowest = reinterpret_cast<uintptr_t>(base);
                pthread_attr_destroy(&attr);
            }
        }
    }
    if (!lowest) return SIZE_MAX;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > lowest ? here - lowest : 0;
}

char** sys_environ() { return environ; }

void sys_signal(int signo, SysSignalHandler handler) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler ? handler : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    // a child's end must never cut a read short; every other signal does
    sa.sa_flags = signo == SIGCHLD ? SA_RESTART : 0;
    change_disposition(signo, sa);
}

void sys_signal_ignore(int signo) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    change_disposition(signo, sa);
}

bool sys_signal_ignored(int signo) {
    if (signo <= 0 || signo >= NSIG) return false;
    if (!startup_signals.known[signo]) {
        struct sigaction old;
        if (sigaction(signo, nullptr, &old) == 0) note_startup_disposition(signo, old);
    }
    return startup_signals.ignored[signo];
}

int sys_kill(int pid, int signo) { return kill(static_cast<pid_t>(pid), signo); }

namespace {

int hold_depth = 0;
sigset_t mask_before_hold;

}  // namespace

void sys_hold_signals() {
    if (hold_depth++ > 0) return;
    sigset_t all;
    sigfillset(&all);
    // a fault raised by the code itself cannot wait
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&all, s);
    sigprocmask(SIG_BLOCK, &all, &mask_before_hold);
}

void sys_release_signals() {
    if (hold_depth == 0 || --hold_depth > 0) return;
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool sys_stat(const char* host_path, SysStat* out) {
    struct stat st;
    return stat_result(stat(host_path, &st), st, out);
}

bool sys_lstat(const char* host_path, SysStat* out) {
    struct stat st;
    return stat_result(lstat(host_path, &st), st, out);
}

bool sys_fstat(int fd, SysStat* out) {
    struct stat st;
    return stat_result(fstat(fd, &st), st, out);
}

// The bits follow the rwx digits: 6 asks for read and write together, and 0 only for existence.
// access checks with the real user and group IDs, not the effective ones.
bool sys_access(const char* host_path, int mode) {
    int m = F_OK;
    if (mode & 1) m |= X_OK;
    if (mode & 2) m |= W_OK;
    if (mode & 4) m |= R_OK;
    return access(host_path, m) == 0;
}

bool sys_chdir(const char* host_path) { return chdir(host_path) == 0; }

bool sys_getcwd(char* buf, size_t size) { return getcwd(buf, size) != nullptr; }

// Resolves into a local buffer first, so out stays untouched on failure. The length must be below
// size to leave room for the terminator: with size 4, "/ab" fits and "/abc" fails with
// ENAMETOOLONG.
bool sys_realpath(const char* path, char* out, size_t size) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return false;
    size_t n = strlen(resolved);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, resolved, n + 1);
    return true;
}

FILE* sys_fdopen(int fd, const char* mode) { return fdopen(fd, mode); }

bool sys_stream_pending(FILE* stream) { return __fpending(stream) > 0; }

int sys_fileno(FILE* stream) { return fileno(stream); }
