// Thin wrappers over the host's descriptors, processes, time and terminal.
// Only host/ and platform/ talk to the operating system; everything else calls these.
//
// Host paths separate their components with '/' on every host: a host whose own
// separator is '\\' gets its form from the layer when a path is handed to the
// system, and paths the system gives (the working directory, a canonical path)
// come back with '/'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Open flags (combined with |).
enum : int {
    SYS_RDONLY = 0x0000,
    SYS_WRONLY = 0x0001,
    SYS_RDWR = 0x0002,
    SYS_CREAT = 0x0100,
    SYS_TRUNC = 0x0200,
    SYS_APPEND = 0x0400,
    SYS_EXCL = 0x0800,
    SYS_NOINHERIT = 0x1000,  // not inherited by child programs (close-on-exec)
    SYS_NONBLOCK = 0x2000,   // the open itself never waits (a FIFO without a writer)
};

// Results are the host's: -1 with errno set on failure.
int sys_open(const char* host_path, int flags, int mode = 0666);
int sys_close(int fd);
long sys_read(int fd, void* buf, size_t n);
long sys_write(int fd, const void* buf, size_t n);  // writes everything unless an error occurs
long sys_lseek(int fd, long offset, int whence);    // whence 0 set, 1 current, 2 end
int sys_dup(int fd);
int sys_dup2(int fd, int to);
int sys_dup_at_least(int fd, int lowest);  // lowest free descriptor >= lowest
bool sys_fd_open(int fd);
void sys_close_from(int lowest);  // closes every descriptor from lowest up
// Changes whenever the shell opens, duplicates onto or closes the descriptor
// number: equal counts mean it still refers to what it did.
unsigned sys_fd_generation(int fd);
// A pipe: fds[0] the read end, fds[1] the write end, neither inherited by child
// programs. 0, or -1 with errno (the descriptors ran out).
int sys_pipe(int fds[2]);
void sys_set_inherit(int fd, bool inherit);
int sys_unlink(const char* host_path);
int sys_rename(const char* from, const char* to);
// Forces the file's data to the disk; 0, or -1 with errno.
int sys_fsync(int fd);
// Sets the permission bits of an open file; 0, or -1 with errno.
int sys_fchmod(int fd, unsigned mode);
// Gives an open file an owner and group; 0, or -1 with errno.
int sys_fchown(int fd, unsigned uid, unsigned gid);
// Advisory exclusive lock on an open file, shared by every process that locks
// the same file this way. Waits at most wait_ms milliseconds; 0 when the lock is
// held, -1 with errno (EWOULDBLOCK when another holder kept it that long). The
// lock goes with the descriptor: sys_unlock or closing it releases it.
int sys_lock(int fd, int wait_ms);
int sys_unlock(int fd);
bool sys_isatty(int fd);
bool sys_is_chardev(int fd);
int sys_getpid();
time_t sys_time();
void sys_localtime(time_t t, struct tm* out);
int64_t sys_monotonic_ms();
const char* sys_strerror(int err);
int sys_errno();
// Process resource use (user and system time in milliseconds), self and children.
void sys_times(int64_t* user_ms, int64_t* sys_ms, int64_t* child_user_ms, int64_t* child_sys_ms);
[[noreturn]] void sys_exit(int status);
int sys_umask(int mask);  // sets, returns the previous mask
// Bytes of the process stack left below the caller's frame before the host's
// limit is reached; SIZE_MAX when the host cannot tell.
size_t sys_stack_left();
// Environment of the process at start-up (null-terminated).
char** sys_environ();
// Signals: the handler receives the signal number and may only set flags.
typedef void (*SysSignalHandler)(int);
void sys_signal(int signo, SysSignalHandler handler);  // null = default
void sys_signal_ignore(int signo);
bool sys_signal_ignored(int signo);  // ignored at start-up (inherited)
int sys_kill(int pid, int signo);
// Holds back every asynchronous signal until the matching release (the calls
// nest); a signal that arrives meanwhile is delivered at the outermost release.
void sys_hold_signals();
void sys_release_signals();
// Host signal numbers for the names the shell knows.
extern const int SYS_SIGINT, SYS_SIGTERM, SYS_SIGQUIT, SYS_SIGHUP, SYS_SIGUSR1, SYS_SIGUSR2,
    SYS_SIGALRM, SYS_SIGPIPE, SYS_SIGCHLD, SYS_SIGSEGV, SYS_SIGFPE, SYS_SIGILL, SYS_SIGABRT;
// Readable by the calling user (for mail and test).
struct SysStat {
    bool exists;
    bool is_dir, is_reg, is_chr, is_blk, is_fifo, is_link, is_sock;
    int64_t size;
    time_t mtime;
    unsigned mode;  // permission bits
    uint64_t dev, ino;
    unsigned uid, gid;  // owner
};
bool sys_stat(const char* host_path, SysStat* out);
bool sys_lstat(const char* host_path, SysStat* out);
bool sys_fstat(int fd, SysStat* out);
bool sys_access(const char* host_path, int mode);  // 0 exists, 1 x, 2 w, 4 r
bool sys_chdir(const char* host_path);
bool sys_getcwd(char* buf, size_t size);

// Longest host path the shell handles (buffers for host paths hold this many bytes).
inline constexpr size_t SYS_PATH_MAX = 4096;
// The host's canonical absolute form of an existing path (symbolic links resolved);
// false with errno when it does not exist or does not fit in size bytes.
bool sys_realpath(const char* path, char* out, size_t size);
// ---- names that differ between hosts ----

// The host the build runs on, as the banner names it ("a POSIX host").
extern const char* const SYS_HOST_DESCRIPTION;

// The host's names for the DOS devices "/dev/con" (the console) and "/dev/nul".
extern const char* const SYS_CONSOLE_DEVICE;
extern const char* const SYS_NULL_DEVICE;
// The host's name for another DOS device, name being what follows "/dev/" in
// lower case ("lpt1"): a path under the host's /dev/, or the bare device name on
// a host whose devices are names. False (ENAMETOOLONG) when it does not fit.
bool sys_device_name(const char* name, char* out, size_t size);
// The extension of the batch files of the host's own command processor, run
// through COMSPEC as the build's batch files are (Windows: ".cmd"); null when the
// host has none.
extern const char* const SYS_HOST_BATCH_EXTENSION;
// The separator between the directories of a path list the host's programs read.
extern const char SYS_LIST_SEPARATOR;
// Turns a host path in place into the form the host's programs are handed (in
// their environment): '/' becomes the host's own separator.
void sys_native_separators(char* host_path);
// The drive letters the host has of its own, one bit each (bit 0 = A:); 0 on a
// host without drive letters, where the shell maps letters from its setting.
uint32_t sys_host_drives();
// The host's current directory on one of its own drives as a host path
// ("C:/dir"); false when the host cannot tell (no such drive).
bool sys_drive_directory(char letter, char* out, size_t size);

// Text mode for a descriptor read and written through a stream: a host whose
// lines end in CR LF (Windows, as DOS) reads them as '\n' and ends the text at a
// Ctrl+Z; a host whose lines end in '\n' keeps the bytes as they are.
void sys_text_mode(int fd);

// Buffered streams over descriptors ("r", "w", "a", optionally with '+').
FILE* sys_fdopen(int fd, const char* mode);
int sys_fileno(FILE* stream);
bool sys_stream_pending(FILE* stream);  // the stream holds output not yet written
