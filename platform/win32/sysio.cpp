// The host services of host/sysio.h over the Windows API and its C runtime.
//
// Descriptors are the runtime's: each wraps a system handle, opened here with
// CreateFile so that a file may be deleted or renamed while it is open, as the
// shell's temporary files are, and never inherited (a program gets descriptors 0-2
// as its standard handles, see spawn.cpp). Every descriptor is in binary mode: no
// text-mode translation, as on the other hosts.
//
// Signals: Ctrl+C and Ctrl+Break reach the shell through the console control
// handler, which runs on a thread of its own and does what a signal handler does
// on Linux: it calls the shell's handler, which only sets flags. Closing the
// console is a hangup. The other signals exist only as the shell raises them
// itself (kill, trap), with the Linux numbers.
#include "host/sysio.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/win32/win32.h"

// The runtime expands no wildcards in the command line: the shell's argument
// builder does what DOS programs did.
int _dowildcard = 0;

const int SYS_SIGINT = WIN_SIGINT, SYS_SIGTERM = WIN_SIGTERM, SYS_SIGQUIT = WIN_SIGQUIT,
          SYS_SIGHUP = WIN_SIGHUP, SYS_SIGUSR1 = WIN_SIGUSR1, SYS_SIGUSR2 = WIN_SIGUSR2,
          SYS_SIGALRM = WIN_SIGALRM, SYS_SIGPIPE = WIN_SIGPIPE, SYS_SIGCHLD = WIN_SIGCHLD,
          SYS_SIGSEGV = WIN_SIGSEGV, SYS_SIGFPE = WIN_SIGFPE, SYS_SIGILL = WIN_SIGILL,
          SYS_SIGABRT = WIN_SIGABRT;

namespace {

// ---- errors ----

struct ErrorMap {
    DWORD error;
    int errno_value;
};
constexpr ErrorMap error_map[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},        {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},       {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},       {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},      {ERROR_INVALID_ACCESS, EACCES},
    {ERROR_FILE_EXISTS, EEXIST},         {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_DISK_FULL, ENOSPC},           {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_DIRECTORY, ENOTDIR},          {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_WRITE_PROTECT, EROFS},        {ERROR_NOT_READY, EIO},
    {ERROR_CRC, EIO},                    {ERROR_GEN_FAILURE, EIO},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},     {ERROR_EXE_MACHINE_TYPE_MISMATCH, ENOEXEC},
    {ERROR_BAD_FORMAT, ENOEXEC},         {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BROKEN_PIPE, EPIPE},          {ERROR_NO_DATA, EPIPE},
    {ERROR_NOT_SAME_DEVICE, EXDEV},      {ERROR_LOCK_FAILED, EWOULDBLOCK},
};

// ---- descriptors ----

// A count per descriptor number of the times the shell made or closed it.
constexpr int GENERATION_FDS = 64;
unsigned fd_generations[GENERATION_FDS];
unsigned untracked_generation = 0;
int highest_fd = 2;

// The descriptors in text mode (sys_text_mode): their reads go through the
// runtime, which turns CR LF into '\n'; their writes do anyway.
uint64_t text_fds = 0;

inline void set_text(int fd, bool on) {
    if (fd < 0 || fd >= 64) return;
    if (on) text_fds |= uint64_t{1} << fd;
    else text_fds &= ~(uint64_t{1} << fd);
}

inline bool is_text(int fd) { return fd >= 0 && fd < 64 && (text_fds >> fd) & 1; }

// A byte read after a CR from a pipe or a console that was no LF: the next read
// of that text descriptor starts with it.
int held_bytes[64];
bool held_valid[64];

inline int fd_changed(int fd) {
    if (fd >= 0 && fd < GENERATION_FDS) fd_generations[fd]++;
    if (fd > highest_fd) highest_fd = fd;
    set_text(fd, false);
    if (fd >= 0 && fd < 64) held_valid[fd] = false;
    return fd;
}

// The console's devices have names of their own for each direction.
bool is_console_name(const char* path) {
    return (path[0] == 'C' || path[0] == 'c') && (path[1] == 'O' || path[1] == 'o') &&
           (path[2] == 'N' || path[2] == 'n') && !path[3];
}

// ---- signals ----

SysSignalHandler handlers[WIN_SIGNALS];
bool ignored[WIN_SIGNALS];
volatile LONG held = 0;
volatile LONG pending_mask = 0;
bool control_handler_set = false;

// The wait for a program, and the end of the last one: the console sends a Ctrl+C
// to every program on it, and under some consoles a little late, after the program
// that took it (reading it as a key) has already ended.
constexpr DWORD CTRL_C_EXIT = 0xC000013AU;
constexpr ULONGLONG LATE_CTRL_C_MS = 500;
volatile LONG waiting_for_child = 0;
volatile LONG ctrl_c_while_waiting = 0;
volatile ULONGLONG child_ended_at = 0;
volatile DWORD child_exit_code = 0;

BOOL WINAPI on_console_control(DWORD event) {
    if (event == CTRL_C_EVENT) {
        if (win_console_reads_ctrl_c()) return TRUE;
        if (waiting_for_child) {
            InterlockedExchange(&ctrl_c_while_waiting, 1);
            return TRUE;
        }
        if (child_ended_at && GetTickCount64() - child_ended_at < LATE_CTRL_C_MS &&
            child_exit_code != CTRL_C_EXIT)
            return TRUE;  // the program's, which did not end by it
    }
    int signo = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? WIN_SIGINT : WIN_SIGHUP;
    if (ignored[signo]) return TRUE;
    if (!handlers[signo]) {
        win_restore_console();
        return FALSE;  // the system's default: the process ends
    }
    if (held > 0) {
        InterlockedOr(&pending_mask, 1L << signo);
        return TRUE;
    }
    handlers[signo](signo);
    return TRUE;
}

void watch_console_control() {
    if (control_handler_set) return;
    control_handler_set = true;
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

// How the process ends by a signal nobody handles: Ctrl+C as the system ends a
// console program for it, any other signal with 128 + its number, the status a
// Unix parent would read.
[[noreturn]] void end_by_signal(int signo) {
    fflush(nullptr);  // what is buffered still meets the console's modes of the shell
    win_restore_console();
    ExitProcess(signo == WIN_SIGINT ? 0xC000013AU : 128U + static_cast<unsigned>(signo));
}

// ---- files ----

void fill_from_info(const BY_HANDLE_FILE_INFORMATION& info, SysStat* out, const char* path) {
    bool dir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out->exists = true;
    out->is_dir = dir;
    out->is_reg = !dir;
    out->size = dir ? 0 : (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    ULARGE_INTEGER t;
    t.LowPart = info.ftLastWriteTime.dwLowDateTime;
    t.HighPart = info.ftLastWriteTime.dwHighDateTime;
    out->mtime = t.QuadPart < 116444736000000000ULL
                     ? 0
                     : static_cast<time_t>((t.QuadPart - 116444736000000000ULL) / 10000000ULL);
    // no permission bits: everything may be read, written unless read-only, and
    // directories searched; whether a file runs is its extension's business
    unsigned mode = 0444;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || dir) mode |= 0222;
    if (dir) mode |= 0111;
    if (path) {
        const char* dot = strrchr(path, '.');
        const char* slash = strrchr(path, '/');
        if (dot && (!slash || dot > slash) &&
            (!_stricmp(dot, ".exe") || !_stricmp(dot, ".com") || !_stricmp(dot, ".bat") ||
             !_stricmp(dot, ".cmd")))
            mode |= 0111;
    }
    out->mode = mode;
    out->dev = info.dwVolumeSerialNumber;
    out->ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool stat_handle(HANDLE h, SysStat* out, const char* path) {
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info)) {
            win_set_errno(GetLastError());
            return false;
        }
        fill_from_info(info, out, path);
        return true;
    }
    out->exists = true;
    out->is_chr = type == FILE_TYPE_CHAR;
    out->is_fifo = type == FILE_TYPE_PIPE;
    out->mode = 0666;
    return true;
}

// The system's lock of one byte far beyond any file's end: Windows locks keep
// other handles from the bytes they cover, so the lock covers none of the file.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7fffffff;

// Start-up: binary descriptors, no message boxes for a drive without a medium.
struct StartUp {
    StartUp() {
        _fmode = _O_BINARY;
        for (int fd = 0; fd < 3; fd++) _setmode(fd, _O_BINARY);
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    }
};
const StartUp start_up;

// A call on path failed with error: a directory where a file was meant reads as
// EISDIR, as on the other hosts, anything else as the system's error. -1.
int fail_on(const char* path, DWORD error) {
    DWORD found = GetFileAttributesA(path);
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
    else win_set_errno(error);
    return -1;
}

}  // namespace

// ---- shared with the other files of the layer ----

void win_child_wait_begins() {
    InterlockedExchange(&ctrl_c_while_waiting, 0);
    InterlockedExchange(&waiting_for_child, 1);
}

void win_child_wait_ends(DWORD exit_code) {
    child_exit_code = exit_code;
    child_ended_at = GetTickCount64();
    InterlockedExchange(&waiting_for_child, 0);
    if (InterlockedExchange(&ctrl_c_while_waiting, 0) && exit_code == CTRL_C_EXIT &&
        !win_deliver_signal(WIN_SIGINT))
        end_by_signal(WIN_SIGINT);
}

bool win_native_path(const char* host_path, char* out, size_t size) {
    size_t i = 0;
    for (; host_path[i]; i++) {
        if (i + 1 >= size) {
            errno = ENAMETOOLONG;
            return false;
        }
        out[i] = host_path[i] == '/' ? '\\' : host_path[i];
    }
    if (size == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    out[i] = 0;
    return true;
}

void win_layer_path(char* path) {
    for (char* p = path; *p; p++)
        if (*p == '\\') *p = '/';
    if (path[0] >= 'a' && path[0] <= 'z' && path[1] == ':') path[0] = static_cast<char>(path[0] - 32);
}

int win_errno(DWORD error) {
    for (const ErrorMap& m : error_map)
        if (m.error == error) return m.errno_value;
    return EINVAL;
}

void win_set_errno(DWORD error) { errno = win_errno(error); }

HANDLE win_handle(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool win_deliver_signal(int signo) {
    if (signo <= 0 || signo >= WIN_SIGNALS) return false;
    if (ignored[signo]) return true;
    if (!handlers[signo]) return false;
    if (held > 0) {
        InterlockedOr(&pending_mask, 1L << signo);
        return true;
    }
    handlers[signo](signo);
    return true;
}

// ---- descriptors ----

unsigned sys_fd_generation(int fd) {
    return fd >= 0 && fd < GENERATION_FDS ? fd_generations[fd] : ++untracked_generation;
}

int sys_open(const char* host_path, int flags, int mode) {
    char path[SYS_PATH_MAX];
    if (!win_native_path(host_path, path, sizeof path)) return -1;
    int access = flags & 3;
    DWORD want = access == SYS_RDONLY ? GENERIC_READ
                 : access == SYS_WRONLY ? GENERIC_WRITE
                                        : GENERIC_READ | GENERIC_WRITE;
    if (is_console_name(path)) strcpy(path, access == SYS_RDONLY ? "CONIN$" : "CONOUT$");
    DWORD create = OPEN_EXISTING;
    if ((flags & SYS_CREAT) && (flags & SYS_EXCL)) create = CREATE_NEW;
    else if ((flags & SYS_CREAT) && (flags & SYS_TRUNC)) create = CREATE_ALWAYS;
    else if (flags & SYS_CREAT) create = OPEN_ALWAYS;
    else if (flags & SYS_TRUNC) create = TRUNCATE_EXISTING;
    DWORD attributes = (flags & SYS_CREAT) && !(mode & 0200) ? FILE_ATTRIBUTE_READONLY
                                                               : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = CreateFileA(path, want, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, create, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_on(path, GetLastError());
    int crt_flags = _O_BINARY | _O_NOINHERIT;
    if (access == SYS_RDONLY) crt_flags |= _O_RDONLY;
    if (flags & SYS_APPEND) crt_flags |= _O_APPEND;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    return fd_changed(fd);
}

int sys_close(int fd) {
    int rc = _close(fd);
    if (rc == 0) fd_changed(fd);
    return rc;
}

// Text mode: CR LF reads as '\n' and a Ctrl+Z ends the text, as DOS programs
// read text; writes go through the runtime, which writes '\n' as CR LF.
void sys_text_mode(int fd) {
    if (_setmode(fd, _O_TEXT) != -1) set_text(fd, true);
}

namespace {

bool move_back(HANDLE h, DWORD count) {
    LARGE_INTEGER by;
    by.QuadPart = -static_cast<LONGLONG>(count);
    return SetFilePointerEx(h, by, nullptr, FILE_CURRENT);
}

// A read in text mode. From a file it ends at the first line end, and the file is
// left just after what was handed over, so that a reader that gives back what it
// did not use (the read builtin) seeks over bytes, not over translated ones.
long read_text(int fd, HANDLE h, char* buf, size_t n) {
    bool file = GetFileType(h) == FILE_TYPE_DISK;
    DWORD got = 0;
    if (!file && held_valid[fd]) {
        buf[0] = static_cast<char>(held_bytes[fd]);
        held_valid[fd] = false;
        got = 1;
    } else if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        win_set_errno(error);
        return -1;
    }
    if (got == 0) return 0;
    if (!file && buf[got - 1] == '\r' && GetFileType(h) == FILE_TYPE_PIPE) {
        // from a pipe the byte after a CR is waited for: a LF makes it a line end,
        // anything else is the next read's first byte (a console's Enter in raw
        // mode is a CR alone, and is not waited after)
        char next = 0;
        DWORD more = 0;
        if (ReadFile(h, &next, 1, &more, nullptr) && more == 1) {
            if (next == '\n') {
                buf[got - 1] = '\n';
            } else {
                held_bytes[fd] = static_cast<unsigned char>(next);
                held_valid[fd] = true;
            }
        }
    }
    DWORD keep = got;
    for (DWORD i = 0; i < got; i++) {
        if (buf[i] == 0x1a) {
            keep = i;  // the end of the text; a later read meets it again
            break;
        }
        if (buf[i] == '\n' && file) {
            keep = i + 1;
            break;
        }
    }
    if (file && keep == got && buf[got - 1] == '\r') {
        // a CR that ends the piece read may begin a line end
        if (got > 1) {
            keep = got - 1;
        } else {
            char next = 0;
            DWORD more = 0;
            if (ReadFile(h, &next, 1, &more, nullptr) && more == 1) {
                if (next == '\n') {
                    buf[0] = '\n';
                    return 1;
                }
                move_back(h, 1);
            }
        }
    }
    if (file && keep < got) move_back(h, got - keep);
    if (keep == 0) return 0;
    DWORD w = 0;
    for (DWORD i = 0; i < keep; i++) {
        if (buf[i] == '\r' && i + 1 < keep && buf[i + 1] == '\n') continue;
        buf[w++] = buf[i];
    }
    return static_cast<long>(w);
}

}  // namespace

long sys_read(int fd, void* buf, size_t n) {
    if (n > 0x40000000) n = 0x40000000;
    if (n == 0) return 0;
    if (is_text(fd)) {
        HANDLE h = win_handle(fd);
        if (h == INVALID_HANDLE_VALUE) {
            errno = EBADF;
            return -1;
        }
        return read_text(fd, h, static_cast<char*>(buf), n);
    }
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) {
        DWORD error = GetLastError();
        // the writer of a pipe went away: its end
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        win_set_errno(error);
        return -1;
    }
    return static_cast<long>(got);
}

long sys_write(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t left = n;
    while (left > 0) {
        int chunk = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
        int w = _write(fd, p, static_cast<unsigned>(chunk));
        if (w < 0) {
            if (errno == EINVAL || errno == 0) errno = EPIPE;
            return -1;
        }
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    return static_cast<long>(n);
}

long sys_lseek(int fd, long offset, int whence) {
    long long r = _lseeki64(fd, offset, whence);
    return r < 0 ? -1 : static_cast<long>(r);
}

// A copy keeps the mode: the runtime copies it with the descriptor.
int sys_dup(int fd) {
    int r = _dup(fd);
    if (r < 0) return r;
    fd_changed(r);
    set_text(r, is_text(fd));
    return r;
}

int sys_dup2(int fd, int to) {
    if (fd == to) return sys_fd_open(fd) ? to : (errno = EBADF, -1);
    if (_dup2(fd, to) != 0) return -1;
    fd_changed(to);
    set_text(to, is_text(fd));
    return to;
}

int sys_dup_at_least(int fd, int lowest) {
    // the runtime hands out the lowest free number: the ones below are taken up
    // by copies until it reaches the range, then let go
    int taken[256];
    int count = 0;
    int r = -1;
    for (;;) {
        r = _dup(fd);
        if (r < 0 || r >= lowest || count == 256) break;
        taken[count++] = r;
    }
    for (int i = 0; i < count; i++) _close(taken[i]);
    if (r >= 0 && r < lowest) {
        _close(r);
        errno = EMFILE;
        return -1;
    }
    if (r < 0) return r;
    fd_changed(r);
    set_text(r, is_text(fd));
    return r;
}

bool sys_fd_open(int fd) { return win_handle(fd) != INVALID_HANDLE_VALUE; }

void sys_close_from(int lowest) {
    for (int fd = lowest; fd <= highest_fd; fd++)
        if (sys_fd_open(fd)) sys_close(fd);
}

int sys_pipe(int fds[2]) {
    if (_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return -1;
    fd_changed(fds[0]);
    fd_changed(fds[1]);
    return 0;
}

void sys_set_inherit(int fd, bool inherit) {
    HANDLE h = win_handle(fd);
    if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, inherit ? HANDLE_FLAG_INHERIT : 0);
}

int sys_unlink(const char* host_path) {
    char path[SYS_PATH_MAX];
    if (!win_native_path(host_path, path, sizeof path)) return -1;
    if (DeleteFileA(path)) return 0;
    return fail_on(path, GetLastError());
}

int sys_rename(const char* from, const char* to) {
    char a[SYS_PATH_MAX], b[SYS_PATH_MAX];
    if (!win_native_path(from, a, sizeof a) || !win_native_path(to, b, sizeof b)) return -1;
    // a rename replaces what had the new name, as on the other hosts
    if (MoveFileExA(a, b, MOVEFILE_REPLACE_EXISTING)) return 0;
    DWORD error = GetLastError();
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
        GetFileAttributesA(b) != INVALID_FILE_ATTRIBUTES) {
        // The file to be replaced is open (the history file, held for its lock):
        // it can be moved aside, though not replaced, and deleted once the new
        // file has its name; it goes when its last handle closes.
        char aside[SYS_PATH_MAX + 16];
        snprintf(aside, sizeof aside, "%s~%lx", b, GetCurrentProcessId());
        if (MoveFileExA(b, aside, 0)) {
            if (MoveFileExA(a, b, 0)) {
                DeleteFileA(aside);
                return 0;
            }
            error = GetLastError();
            MoveFileExA(aside, b, 0);
        }
    }
    win_set_errno(error);
    return -1;
}

int sys_fsync(int fd) {
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (FlushFileBuffers(h) || GetFileType(h) != FILE_TYPE_DISK) return 0;
    win_set_errno(GetLastError());
    return -1;
}

// The file system keeps no Unix permissions or owners: both succeed unchanged.
int sys_fchmod(int, unsigned) { return 0; }
int sys_fchown(int, unsigned, unsigned) { return 0; }

int sys_lock(int fd, int wait_ms) {
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait_ms < 0 ? 0 : wait_ms);
    for (;;) {
        OVERLAPPED at = {};
        at.OffsetHigh = LOCK_OFFSET_HIGH;
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 0;
        DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            win_set_errno(error);
            return -1;
        }
        if (GetTickCount64() >= until) {
            errno = EWOULDBLOCK;
            return -1;
        }
        Sleep(10);
    }
}

int sys_unlock(int fd) {
    HANDLE h = win_handle(fd);
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    return h != INVALID_HANDLE_VALUE && UnlockFileEx(h, 0, 1, 0, &at) ? 0 : -1;
}

bool sys_isatty(int fd) {
    // the null device is a character device too; only a console is a terminal
    HANDLE h = win_handle(fd);
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

bool sys_is_chardev(int fd) {
    HANDLE h = win_handle(fd);
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

int sys_getpid() { return static_cast<int>(GetCurrentProcessId()); }

time_t sys_time() { return time(nullptr); }

void sys_localtime(time_t t, struct tm* out) {
    struct tm* r = localtime(&t);
    if (r) *out = *r;
    else memset(out, 0, sizeof *out);
}

int64_t sys_monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

const char* sys_strerror(int err) { return strerror(err); }

int sys_errno() { return errno; }

namespace {
int64_t child_user_total = 0, child_system_total = 0;

int64_t filetime_ms(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<int64_t>(v.QuadPart / 10000);
}
}  // namespace

void win_add_child_times(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return;
    child_user_total += filetime_ms(user);
    child_system_total += filetime_ms(kernel);
}

void sys_times(int64_t* user_ms, int64_t* sys_ms, int64_t* child_user_ms, int64_t* child_sys_ms) {
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        *user_ms = filetime_ms(user);
        *sys_ms = filetime_ms(kernel);
    } else {
        *user_ms = *sys_ms = 0;
    }
    *child_user_ms = child_user_total;
    *child_sys_ms = child_system_total;
}

void sys_exit(int status) {
    // exit, not _exit: the atexit handlers restore the console and the streams are flushed
    std::exit(status);
}

int sys_umask(int mask) { return _umask(mask); }

size_t sys_stack_left() {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    if (!low) return SIZE_MAX;
    // the guard pages at the bottom are the system's, not the shell's
    constexpr size_t guard = 64 * 1024;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > low + guard ? here - low - guard : 0;
}

// The environment as DOS programs see it: names in upper case (the system keeps
// "ComSpec" and "Path" but looks names up without regard to case), and without
// the "=C:" entries in which the system keeps each drive's directory. Windows
// names the user's home USERPROFILE: without HOME (and INIT, which DOS users set
// for it) that is the home.
char** sys_environ() {
    static char** upper = nullptr;
    if (upper) return upper;
    size_t count = 0;
    bool home = false;
    const char* profile = nullptr;
    for (char** e = _environ; e && *e; e++) {
        count++;
        if ((!_strnicmp(*e, "HOME=", 5) || !_strnicmp(*e, "INIT=", 5)) && (*e)[5]) home = true;
        if (!_strnicmp(*e, "USERPROFILE=", 12) && (*e)[12]) profile = *e + 12;
    }
    upper = static_cast<char**>(calloc(count + 2, sizeof(char*)));
    if (!upper) return _environ;
    size_t k = 0;
    for (char** e = _environ; e && *e; e++) {
        if (**e == '=') continue;
        char* copy = _strdup(*e);
        if (!copy) continue;
        for (char* p = copy; *p && *p != '='; p++)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
        upper[k++] = copy;
    }
    if (!home && profile) {
        size_t n = strlen(profile);
        if (char* entry = static_cast<char*>(malloc(n + 6))) {
            memcpy(entry, "HOME=", 5);
            memcpy(entry + 5, profile, n + 1);
            win_layer_path(entry + 5);  // the shell's form; programs get it back with '\'
            upper[k++] = entry;
        }
    }
    upper[k] = nullptr;
    return upper;
}

void sys_signal(int signo, SysSignalHandler handler) {
    if (signo <= 0 || signo >= WIN_SIGNALS) return;
    handlers[signo] = handler;
    ignored[signo] = false;
    if (signo == WIN_SIGINT || signo == WIN_SIGHUP) watch_console_control();
}

void sys_signal_ignore(int signo) {
    if (signo <= 0 || signo >= WIN_SIGNALS) return;
    handlers[signo] = nullptr;
    ignored[signo] = true;
    if (signo == WIN_SIGINT || signo == WIN_SIGHUP) watch_console_control();
}

bool sys_signal_ignored(int) {
    // a program started without Ctrl+C still gets its handler called by the
    // system only when it asks for it; nothing reads as ignored at start-up
    return false;
}

int sys_kill(int pid, int signo) {
    if (pid == sys_getpid() || pid == 0) {
        if (signo == 0) return 0;
        if (!win_deliver_signal(signo)) end_by_signal(signo);
        return 0;
    }
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) {
        errno = ESRCH;
        return -1;
    }
    BOOL ok = TRUE;
    if (signo != 0) ok = TerminateProcess(h, signo == WIN_SIGINT ? 0xC000013AU : 128U + static_cast<unsigned>(signo));
    CloseHandle(h);
    if (!ok) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

void sys_hold_signals() { InterlockedIncrement(&held); }

void sys_release_signals() {
    if (InterlockedDecrement(&held) > 0) return;
    LONG pending = InterlockedExchange(&pending_mask, 0);
    for (int signo = 1; signo < WIN_SIGNALS; signo++)
        if (pending & (1L << signo)) {
            if (!win_deliver_signal(signo)) end_by_signal(signo);
        }
}

bool sys_stat(const char* host_path, SysStat* out) {
    memset(out, 0, sizeof *out);
    char path[SYS_PATH_MAX];
    if (!win_native_path(host_path, path, sizeof path)) return false;
    if (!path[0]) {
        errno = ENOENT;
        return false;
    }
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // a file open for deletion, or one the system keeps to itself: its attributes still tell
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
            BY_HANDLE_FILE_INFORMATION info = {};
            info.dwFileAttributes = data.dwFileAttributes;
            info.ftLastWriteTime = data.ftLastWriteTime;
            info.nFileSizeHigh = data.nFileSizeHigh;
            info.nFileSizeLow = data.nFileSizeLow;
            fill_from_info(info, out, host_path);
            return true;
        }
        win_set_errno(error);
        return false;
    }
    bool ok = stat_handle(h, out, host_path);
    CloseHandle(h);
    return ok;
}

// No symbolic links are followed or reported: a link reads as what it names.
bool sys_lstat(const char* host_path, SysStat* out) { return sys_stat(host_path, out); }

bool sys_fstat(int fd, SysStat* out) {
    memset(out, 0, sizeof *out);
    HANDLE h = win_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return stat_handle(h, out, nullptr);
}

bool sys_access(const char* host_path, int mode) {
    char path[SYS_PATH_MAX];
    if (!win_native_path(host_path, path, sizeof path)) return false;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            win_set_errno(GetLastError());
            return false;
        }
        CloseHandle(h);  // a device
        return true;
    }
    if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EACCES;
        return false;
    }
    // DOS has no execute permission: any file may be started, and the launcher
    // goes by its extension and contents
    return true;
}

bool sys_chdir(const char* host_path) {
    char path[SYS_PATH_MAX];
    if (!win_native_path(host_path, path, sizeof path)) return false;
    if (SetCurrentDirectoryA(path)) return true;
    DWORD error = GetLastError();
    DWORD found = GetFileAttributesA(path);
    if (found != INVALID_FILE_ATTRIBUTES && !(found & FILE_ATTRIBUTE_DIRECTORY)) errno = ENOTDIR;
    else win_set_errno(error);
    return false;
}

bool sys_getcwd(char* buf, size_t size) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
    if (n == 0) {
        win_set_errno(GetLastError());
        return false;
    }
    if (n >= size) {
        errno = ERANGE;
        return false;
    }
    win_layer_path(buf);
    // the root keeps its '/', a directory has none at the end
    size_t len = strlen(buf);
    if (len > 3 && buf[len - 1] == '/') buf[len - 1] = 0;
    return true;
}

bool sys_realpath(const char* host_path, char* out, size_t size) {
    char path[SYS_PATH_MAX];
    if (!win_native_path(host_path, path, sizeof path)) return false;
    char full[SYS_PATH_MAX];
    DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) {
        errno = n ? ENAMETOOLONG : win_errno(GetLastError());
        return false;
    }
    if (GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES) {
        win_set_errno(GetLastError());
        return false;
    }
    size_t len = strlen(full);
    if (len > 3 && full[len - 1] == '\\') full[--len] = 0;
    if (len >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, full, len + 1);
    win_layer_path(out);
    return true;
}

FILE* sys_fdopen(int fd, const char* mode) { return _fdopen(fd, mode); }

bool sys_stream_pending(FILE* stream) {
    return (stream->_flag & _IOWRT) && stream->_base && stream->_ptr > stream->_base;
}

int sys_fileno(FILE* stream) { return _fileno(stream); }
