// The file-name fixer, the file-system wrappers, the open-stream table and error output.
//
// Every wrapper takes a shell name, makes its own copy with '/' separators, runs
// the fixer on it and maps it to a host path, so callers may pass constant strings.
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "host/critical.h"
#include "host/files.h"
#include "host/sysio.h"

volatile int file_operation = 0;

namespace {

inline constexpr size_t STREAM_BUFFER_SIZE = 4096;
inline constexpr int INTERNAL_FD_FIRST = 10;
inline constexpr int INTERNAL_FD_COUNT = 256;

// Streams opened through open_stream and stream_on_fd; closed slots are null and
// reused. stream_buffers holds, at the same index, the buffer given to the stream.
StringVector* stream_table = nullptr;
StringVector* stream_buffers = nullptr;
// Bit fd - 10 for each shell-internal descriptor.
uint32_t internal_fds[INTERNAL_FD_COUNT / 32];

// The drive a path lies on is FAT-like: only there are names renamed.
bool path_on_fat(const char* path) {
    if (has_drive(path)) return drive_is_fat(path[0]);
    return drives_mapped() && !is_device_path(path) && drive_is_fat(0);
}

// The "too many dots" rule on the last component, which begins at comp.
void fix_dots(char* path, char* comp) {
    if (strcmp(comp, ".") == 0 || strcmp(comp, "..") == 0) return;
    int dots = comp[0] == '.' ? 1 : 0;  // a leading dot counts twice
    for (const char* p = comp; *p; p++) dots += *p == '.';
    if (dots <= 1) return;
    // the message names the path before and after the change
    char before[SYS_PATH_MAX];
    bool report = opt('w');
    if (report) snprintf(before, sizeof before, "%s", path);
    char* p = comp;
    if (*p == '.') *p++ = '~';
    bool kept = false;
    for (; *p; p++) {
        if (*p != '.') continue;
        if (kept) *p = '~';
        kept = true;
    }
    if (report) print_message("sh: File <%s> has too many dots, changed to <%s>", before, path);
}

// The shell's temporary files: the host path of every file it created exclusively
// and has not removed, so that a signal that ends the shell can remove them from
// its handler. The register changes only while signals are held, so a handler
// always finds it whole.
StringVector* temp_register = nullptr;

// The register's form of a host path: absolute, because the directory may change.
bool register_name(const char* host, char* out, size_t size) {
    size_t n = strlen(host);
    if (host[0] == '/') {
        if (n >= size) return false;
        memcpy(out, host, n + 1);
        return true;
    }
    if (!sys_getcwd(out, size)) return false;
    size_t k = strlen(out);
    if (k + 1 + n >= size) return false;
    out[k] = '/';
    memcpy(out + k + 1, host, n + 1);
    return true;
}

int registered_index(const char* name) {
    for (int i = 0; temp_register && i < temp_register->count; i++)
        if (strcmp(temp_register->items[i], name) == 0) return i;
    return -1;
}

// Creates a file exclusively and enters it in the register in one step.
int open_registered(const char* host, int flags, int mode) {
    char name[SYS_PATH_MAX];
    bool known = register_name(host, name, sizeof name);
    sys_hold_signals();
    int fd = sys_open(host, flags, mode);
    if (fd >= 0 && known) {
        int err = errno;
        int saved = current_area;
        current_area = 0;
        if (!temp_register) temp_register = new_string_vector();
        char* copy = static_cast<char*>(shell_alloc(strlen(name) + 1));
        current_area = saved;
        if (copy) strcpy(copy, name);
        // without room the file stays unregistered: it works, only a signal
        // that ends the shell cannot remove it
        if (copy && !(temp_register && sv_append(temp_register, copy))) release_block(copy);
        errno = err;
    }
    sys_release_signals();
    return fd;
}

// Removes a file, and its register entry with it.
int unlink_registered(const char* host) {
    char name[SYS_PATH_MAX];
    int i = register_name(host, name, sizeof name) ? registered_index(name) : -1;
    if (i < 0) return sys_unlink(host);
    sys_hold_signals();
    int r = sys_unlink(host);
    int err = errno;
    char* gone = temp_register->items[i];
    temp_register->items[i] = temp_register->items[--temp_register->count];
    release_block(gone);
    sys_release_signals();
    errno = err;
    return r;
}

}  // namespace

void remove_temp_files_now() {
    if (!temp_register) return;
    for (int i = 0; i < temp_register->count; i++) sys_unlink(temp_register->items[i]);
}

namespace {

// Copy, fixer, drive mapping: the host path of a shell name. The drive it lies
// on is asked first whether it can be used (write: the operation changes it),
// as part of the file operation.
bool host_name(const char* name, char* out, size_t size, bool write = false) {
    char path[SYS_PATH_MAX];
    if (!copy_path(name, path, sizeof path)) return false;
    fix_file_name(path);
    file_operation = 1;
    bool ready = medium_ready(path, write);
    file_operation = 0;
    return ready && to_host_path(path, out, size);
}

inline bool writes(int flags) {
    return (flags & (SYS_WRONLY | SYS_RDWR | SYS_CREAT | SYS_TRUNC | SYS_APPEND)) != 0;
}

// fopen's mode letters. Without 'b' a stream is in text mode: it reads and writes
// lines in the host's convention (see sys_text_mode).
bool parse_stream_mode(const char* mode, int* flags, char* fmode) {
    switch (mode[0]) {
    case 'r': *flags = SYS_RDONLY; break;
    case 'w': *flags = SYS_WRONLY | SYS_CREAT | SYS_TRUNC; break;
    case 'a': *flags = SYS_WRONLY | SYS_CREAT | SYS_APPEND; break;
    default: return false;
    }
    bool plus = false;
    for (const char* m = mode + 1; *m; m++) {
        if (*m == '+') plus = true;
        else if (*m != 't' && *m != 'b') return false;
    }
    if (plus) *flags = (*flags & ~(SYS_WRONLY | SYS_RDWR)) | SYS_RDWR;
    fmode[0] = mode[0];
    fmode[1] = plus ? '+' : 0;
    fmode[2] = 0;
    return true;
}

bool make_table(StringVector** table) {
    if (!*table) {
        *table = new_string_vector();
        if (!*table) return false;
        sv_set_area(*table, 0);
    }
    return true;
}

// Puts a stream and its buffer in the first free slot of the table. A table that
// cannot grow leaves the stream working, only untracked: losing it would lose its data.
void enter_stream(FILE* stream, char* buffer) {
    if (!make_table(&stream_table) || !make_table(&stream_buffers)) return;
    uint16_t i = 0;
    while (i < stream_table->count && stream_table->items[i]) i++;
    if (i == stream_table->count) {
        if (!sv_append(stream_buffers, nullptr)) return;
        if (!sv_append(stream_table, nullptr)) {
            stream_buffers->count--;
            return;
        }
    }
    stream_table->items[i] = reinterpret_cast<char*>(stream);
    stream_buffers->items[i] = buffer;
}

FILE* attach_stream(int fd, const char* fmode, bool text) {
    FILE* stream = sys_fdopen(fd, fmode);
    if (!stream) return nullptr;
    if (text) sys_text_mode(fd);
    // The buffer is the shell's so that its size is exactly the one asked for;
    // without one the run time picks its own size.
    auto* buffer = static_cast<char*>(set_block_area(shell_alloc(STREAM_BUFFER_SIZE), 0));
    setvbuf(stream, buffer, _IOFBF, STREAM_BUFFER_SIZE);
    enter_stream(stream, buffer);
    set_internal_fd(fd, true);
    return stream;
}

}  // namespace

void fix_file_name(char* path) {
    if (path_on_fat(path)) {
        char* comp = path;
        for (char* p = path; *p; p++)
            if (*p == '/' || *p == '\\') comp = p + 1;
        if (comp == path && has_drive(path)) comp = path + 2;
        fix_dots(path, comp);
    }
    // one left-to-right pass: "///" becomes "//"
    char* w = path;
    for (const char* r = path; *r;) {
        if (r[0] == '/' && r[1] == '/') {
            *w++ = '/';
            r += 2;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
}

bool file_stat(const char* name, SysStat* out) {
    char host[SYS_PATH_MAX];
    if (!host_name(name, host, sizeof host)) {
        memset(out, 0, sizeof *out);
        return false;
    }
    file_operation = 1;
    bool ok = sys_stat(host, out);
    file_operation = 0;
    return ok;
}

bool file_exists(const char* name) {
    SysStat st;
    return file_stat(name, &st);
}

bool is_directory(const char* name) {
    SysStat st;
    return file_stat(name, &st) && st.is_dir;
}

bool file_access(const char* name, int mode) {
    char host[SYS_PATH_MAX];
    if (!host_name(name, host, sizeof host)) return false;
    file_operation = 1;
    bool ok = sys_access(host, mode);
    file_operation = 0;
    return ok;
}

int open_file(const char* name, int flags, int mode) {
    char host[SYS_PATH_MAX];
    if (!host_name(name, host, sizeof host, writes(flags))) return -1;
    bool exclusive = (flags & SYS_CREAT) && (flags & SYS_EXCL);
    file_operation = 1;
    int fd = exclusive ? open_registered(host, flags, mode) : sys_open(host, flags, mode);
    file_operation = 0;
    return fd;
}

int open_operand(const char* name, int flags) {
    char host[SYS_PATH_MAX];
    int fd = -1;
    if (operand_host_path(name, host, sizeof host)) {
        file_operation = 1;
        fd = sys_open(host, flags);
        file_operation = 0;
    }
    if (fd < 0 && errno == ENOENT && has_drive(name) && drive_exists(name[0]))
        fd = open_file(name, flags);
    return fd;
}

bool remove_file(const char* name) {
    char host[SYS_PATH_MAX];
    if (!host_name(name, host, sizeof host, true)) return false;
    file_operation = 1;
    bool ok = unlink_registered(host) == 0;
    file_operation = 0;
    return ok;
}

int create_exclusive(const char* name, bool inherit) {
    int flags = SYS_RDWR | SYS_CREAT | SYS_EXCL | (inherit ? 0 : SYS_NOINHERIT);
    return open_file(name, flags, 0600);
}

FILE* open_stream(const char* name, const char* mode) {
    int flags;
    char fmode[3];
    if (!parse_stream_mode(mode, &flags, fmode)) {
        errno = EINVAL;
        return nullptr;
    }
    // the shell's own files are not handed to the programs it starts
    int fd = open_file(name, flags | SYS_NOINHERIT, 0666);
    if (fd < 0) return nullptr;
    FILE* stream = attach_stream(fd, fmode, !strchr(mode, 'b'));
    if (!stream) {
        int err = errno;
        sys_close(fd);
        errno = err;
    }
    return stream;
}

FILE* stream_on_fd(int fd, const char* mode) {
    int flags;
    char fmode[3];
    if (!parse_stream_mode(mode, &flags, fmode)) {
        errno = EINVAL;
        return nullptr;
    }
    return attach_stream(fd, fmode, !strchr(mode, 'b'));
}

void close_stream(FILE* stream) {
    if (!stream) return;
    char* buffer = nullptr;
    bool tracked = false;
    char* item = reinterpret_cast<char*>(stream);
    for (uint16_t i = 0; stream_table && i < stream_table->count; i++) {
        if (stream_table->items[i] == item) {
            stream_table->items[i] = nullptr;
            buffer = stream_buffers->items[i];
            stream_buffers->items[i] = nullptr;
            tracked = true;
            break;
        }
    }
    int fd = sys_fileno(stream);
    if (fd >= 0) set_internal_fd(fd, false);
    fclose(stream);
    // an untracked stream's buffer (if any) cannot be found; it is only lost memory
    if (tracked) release_block(buffer);
}

void close_open_streams() {
    for (uint16_t i = 0; stream_table && i < stream_table->count; i++)
        if (stream_table->items[i]) close_stream(reinterpret_cast<FILE*>(stream_table->items[i]));
}

void flush_std() {
    // asked first: the shell flushes before every command, mostly with nothing held
    if (sys_stream_pending(stdout)) fflush(stdout);
    if (sys_stream_pending(stderr)) fflush(stderr);
}

bool internal_fd(int fd) {
    int bit = fd - INTERNAL_FD_FIRST;
    return bit >= 0 && bit < INTERNAL_FD_COUNT && (internal_fds[bit / 32] >> (bit % 32)) & 1u;
}

void set_internal_fd(int fd, bool on) {
    int bit = fd - INTERNAL_FD_FIRST;
    if (bit < 0 || bit >= INTERNAL_FD_COUNT) return;
    if (on) internal_fds[bit / 32] |= 1u << (bit % 32);
    else internal_fds[bit / 32] &= ~(1u << (bit % 32));
}

void put_err_string(const char* s) { fputs(s, stderr); }
