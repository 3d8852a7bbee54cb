// Descriptor bookkeeping, redirections and pipe files.
#include "exec/redirect.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "expand/expand.h"
#include "host/files.h"
#include "host/sysio.h"
#include "language/heredoc.h"
#include "language/node.h"

namespace {

// Newest record first. A record stays linked while at least one of its handles is in use;
// close_tracked unlinks and frees it when the last one goes.
OpenFileRecord* open_files = nullptr;

// One record per execution depth that redirected a standard descriptor.
struct FdSave {
    int depth;
    int saved[3];  // private copy of the previous descriptor; -1 none; -2 it was closed
    bool held;     // outlives the commands run at its own depth (hold_std_saves)
};
// Used as a stack. redirect_std appends a record only when no existing one has a depth at or above
// exec_depth, so depths rise strictly from the first entry to the last and restore_std can pop
// from the end.
FdSave* fd_saves = nullptr;
int fd_save_count = 0;
int fd_save_capacity = 0;

inline bool is_private(int fd) { return fd >= PRIVATE_FD_FIRST && fd <= PRIVATE_FD_LAST; }

// Keeps one bit per private descriptor in env.private_fds: descriptor 10 is bit 0 and 41 is bit
// 31, so the range exactly fills the 32-bit mask. Widening the range needs a wider mask.
// Descriptors outside it are ignored, so callers need not test first.
void mark_private(int fd, bool on) {
    if (!is_private(fd)) return;
    uint32_t bit = 1u << (fd - PRIVATE_FD_FIRST);
    if (on) env.private_fds |= bit;
    else env.private_fds &= ~bit;
}

// DOS device names: "/dev/tty" is the console, "/dev/null" the null device.
// Rewrites the name in place and puts the host's name for the device in host;
// false when the path is not a device (or the host's name does not fit).
bool device_path(char* path, char* host, size_t size) {
    if (!is_device_path(path)) return false;
    for (char* p = path + 5; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    if (strcmp(path + 5, "tty") == 0) strcpy(path + 5, "con");
    else if (strcmp(path + 5, "null") == 0) strcpy(path + 5, "nul");
    return sys_device_name(path + 5, host, size);
}

int open_flags(int mode) {
    switch (mode) {
        case OPEN_READ: return SYS_RDONLY;
        case OPEN_READWRITE: return SYS_RDWR;
        case OPEN_CREATE: return SYS_WRONLY | SYS_CREAT | SYS_TRUNC;
        // Without SYS_CREAT a missing file makes the open fail, which apply_redirection uses as
        // the signal to create it.
        case OPEN_APPEND: return SYS_WRONLY;
        // SYS_EXCL makes an existing name fail with EEXIST, so that create_pipe_file moves on to
        // another name instead of sharing a file.
        case OPEN_PIPE: return SYS_RDWR | SYS_CREAT | SYS_EXCL;
        default: return SYS_RDONLY;
    }
}

// Frees memory only: the record must already be unlinked and its descriptors closed or handed on.
void release_record(OpenFileRecord* r) {
    release_block(r->handles);
    release_block(r->path);
    release_block(r);
}

// Walks the link fields rather than the records, so removing the head needs no special case.
void unlink_record(OpenFileRecord* r) {
    for (OpenFileRecord** p = &open_files; *p; p = &(*p)->link)
        if (*p == r) {
            *p = r->link;
            return;
        }
}

void flush_output() { flush_std(); }

// The private copy that saves a standard descriptor for redirect_std, the
// descriptor itself closed. Unlike move_fd_high a failure leaves the descriptor
// open and where it was: a full descriptor table must not cost the shell its
// standard output for good.
int save_std_copy(int fd) {
    int high = sys_dup_at_least(fd, PRIVATE_FD_FIRST);
    // The duplicate takes the lowest free number from 10 up; 42 or more means the private range is
    // full, and mark_private could not track it.
    if (high > PRIVATE_FD_LAST) {
        sys_close(high);
        high = -1;
    }
    if (high < 0) {
        print_error_at("too many files open");
        return -1;
    }
    // The copy joins the record before fd leaves it. In the other order the record could run out
    // of handles, and a delete-on-close file would be removed while still needed.
    add_handle(fd, high);
    close_tracked(fd, true);
    return high;
}

// At the end of the process no pipe file may outlive the shell. An error or an
// interrupt can end the shell from inside a pipeline stage or a command
// substitution, while a standard descriptor still refers to the file and keeps
// its record alive.
void remove_leftover_files() {
    for (OpenFileRecord* r = open_files; r; r = r->link)
        if (r->delete_on_close) remove_file(r->path);
}

}  // namespace

int open_tracked(bool delete_on_close, const char* path, int mode) {
    int saved_area = current_area;
    current_area = 0;
    auto* r = static_cast<OpenFileRecord*>(shell_alloc(sizeof(OpenFileRecord)));
    int* handles = static_cast<int*>(shell_alloc(4 * sizeof(int)));
    size_t n = strlen(path);
    char* copy = static_cast<char*>(shell_alloc(n + 8));
    current_area = saved_area;
    if (!r || !handles || !copy) {
        release_block(r);
        release_block(handles);
        release_block(copy);
        return -1;
    }
    memcpy(copy, path, n + 1);
    fix_file_name(copy);
    int flags = open_flags(mode) | (mode == OPEN_PIPE ? SYS_NOINHERIT : 0);
    int perm = mode == OPEN_PIPE ? 0600 : 0666;
    char device[SYS_PATH_MAX];
    bool is_device = device_path(copy, device, sizeof device);
    int fd;
    if (is_device) fd = sys_open(device, flags & ~(SYS_CREAT | SYS_TRUNC | SYS_EXCL), perm);
    else fd = open_file(copy, flags, perm);
    if (fd >= 0 && mode == OPEN_APPEND) sys_lseek(fd, 0, 2);
    // a pipe file holds text: lines in the host's convention
    if (fd >= 0 && mode == OPEN_PIPE) sys_text_mode(fd);
    if (fd < 0) {
        int err = errno;
        release_block(r);
        release_block(handles);
        release_block(copy);
        errno = err;
        return -1;
    }
    r->path = copy;
    r->delete_on_close = delete_on_close;
    r->capacity = 4;
    r->count = 1;
    r->mode = mode;
    r->handles = handles;
    r->stage_output = false;
    handles[0] = fd;
    for (int i = 1; i < 4; i++) handles[i] = -1;
    r->link = open_files;
    open_files = r;
    mark_private(fd, true);
    static bool sweep_registered = false;
    if (delete_on_close && !sweep_registered) sweep_registered = std::atexit(remove_leftover_files) == 0;
    return fd;
}

OpenFileRecord* find_open_file(int fd) {
    // Free slots hold -1, so searching for a negative descriptor would match an unrelated record.
    if (fd < 0) return nullptr;
    for (OpenFileRecord* r = open_files; r; r = r->link)
        for (int i = 0; i < r->count; i++)
            if (r->handles[i] == fd) return r;
    return nullptr;
}

int add_handle(int fd, int new_fd) {
    mark_private(new_fd, true);
    OpenFileRecord* r = find_open_file(fd);
    // A descriptor the shell did not open itself, such as an inherited one, has no record; its
    // copy is then only marked private.
    if (!r) return new_fd;
    for (int i = 0; i < r->count; i++)
        if (r->handles[i] == -1) {
            r->handles[i] = new_fd;
            return new_fd;
        }
    if (r->count == r->capacity) {
        int* grown = static_cast<int*>(grow_block(r->handles, (r->capacity + 4) * sizeof(int)));
        if (!grown) return new_fd;
        r->handles = grown;
        r->capacity += 4;
    }
    r->handles[r->count++] = new_fd;
    return new_fd;
}

// Drops fd from its record and, when that was the last handle, retires the record. Pass
// really_close false when fd has already been closed or replaced by a dup2 and only the
// bookkeeping is stale. Returns the result of the close, or 0 when none was asked for.
int close_tracked(int fd, bool really_close) {
    if (fd < 0) return -1;
    OpenFileRecord* gone = nullptr;
    if (OpenFileRecord* r = find_open_file(fd)) {
        bool any = false;
        for (int i = 0; i < r->count; i++) {
            if (r->handles[i] == fd) r->handles[i] = -1;
            else if (r->handles[i] != -1) any = true;
        }
        if (!any) {
            unlink_record(r);
            gone = r;
        }
    }
    flush_output();
    int result = 0;
    if (really_close) {
        result = sys_close(fd);
        mark_private(fd, false);
    }
    if (gone) {
        // The file is deleted only after the descriptor is closed, because some hosts refuse to
        // delete an open file.
        if (gone->delete_on_close) remove_file(gone->path);
        release_record(gone);
    }
    return result;
}

void close_if_open(int fd) {
    if (fd != -1) close_tracked(fd, true);
}

int move_fd_high(int fd) {
    if (fd < 0) return -1;
    // Already out of the standard and user range, so it is returned unchanged and stays open.
    if (fd >= PRIVATE_FD_FIRST) return fd;
    int high = sys_dup_at_least(fd, PRIVATE_FD_FIRST);
    sys_close(fd);
    if (high > PRIVATE_FD_LAST) {
        sys_close(high);
        high = -1;
    }
    if (high < 0) {
        close_tracked(fd, false);
        print_error_at("too many files open");
        return -1;
    }
    // fd is closed by now but still listed, which keeps the record alive until the new handle is
    // in it.
    add_handle(fd, high);
    close_tracked(fd, false);
    mark_private(fd, false);
    return high;
}

namespace {

// Saves standard descriptor target once for the current depth: a private copy of
// it, or, when it is closed (was_open false), a note that it was. False when
// that cannot be done.
bool save_std(int target, bool was_open) {
    FdSave* save = nullptr;
    for (int i = 0; i < fd_save_count; i++)
        if (fd_saves[i].depth >= exec_state.depth) {
            save = &fd_saves[i];
            break;
        }
    if (!save) {
        if (fd_save_count == fd_save_capacity) {
            int saved_area = current_area;
            current_area = 0;
            auto* grown = static_cast<FdSave*>(
                grow_block(fd_saves, (fd_save_capacity + 4) * sizeof(FdSave)));
            current_area = saved_area;
            if (!grown) return false;
            set_block_area(grown, 0);
            fd_saves = grown;
            fd_save_capacity += 4;
        }
        save = &fd_saves[fd_save_count++];
        save->depth = exec_state.depth;
        save->saved[0] = save->saved[1] = save->saved[2] = -1;
        save->held = false;
    }
    if (save->saved[target] == -1) {
        if (!was_open) {
            save->saved[target] = -2;
        } else {
            int copy = save_std_copy(target);
            if (copy < 0) return false;
            save->saved[target] = copy;
        }
    }
    flush_output();
    return true;
}

}  // namespace

int redirect_std(int fd, int target) {
    // a unit made a copy of itself (>&1, 3>&3) stays open and unchanged: saving it
    // first would close the very descriptor that is to be copied
    if (fd >= 0 && fd == target) return sys_fd_open(target) ? target : -1;
    if (target >= 0 && target <= 2 && !save_std(target, sys_fd_open(target))) return -1;
    if (fd == -1) return -1;
    if (sys_dup2(fd, target) < 0) return -1;
    close_tracked(target, false);
    add_handle(fd, target);
    return target;
}

int restore_std(int status, bool restore) {
    flush_output();
    while (fd_save_count > 0 && fd_saves[fd_save_count - 1].depth >= exec_state.depth) {
        if (fd_saves[fd_save_count - 1].held && fd_saves[fd_save_count - 1].depth == exec_state.depth) break;
        FdSave rec = fd_saves[--fd_save_count];
        bool put_back = restore || rec.depth > exec_state.depth;
        for (int i = 0; i < 3; i++) {
            int saved = rec.saved[i];
            if (saved == -1) continue;
            if (!put_back) {
                if (saved >= 0) close_tracked(saved, true);
                continue;
            }
            close_tracked(i, true);
            if (saved >= 0) {
                sys_dup2(saved, i);
                add_handle(saved, i);
                close_tracked(saved, true);
            }
        }
    }
    if (fd_save_count == 0 && fd_saves) {
        release_block(fd_saves);
        fd_saves = nullptr;
        fd_save_capacity = 0;
    }
    return status;
}

int saved_std_count() { return fd_save_count; }

void hold_std_saves(bool held) {
    for (int i = fd_save_count - 1; i >= 0; i--)
        if (fd_saves[i].depth == exec_state.depth) {
            fd_saves[i].held = held;
            return;
        }
}

int saved_std_at_depth(int unit) {
    for (int i = fd_save_count - 1; i >= 0; i--)
        if (fd_saves[i].depth == exec_state.depth) return fd_saves[i].saved[unit];
    return -1;
}

// True means refused, with the message already printed; the caller just gives up.
bool check_restricted(const char* name) {
    if (!restricted) return false;
    print_error("%s: %s", name, "restricted");
    return true;
}

bool apply_redirection(IoRedirect* redir, int in_fd, int out_fd) {
    int unit = redir->unit;
    if ((in_fd != -1 && unit == 0) || (out_fd != -1 && unit == 1)) return true;
    int kind = redir->type & IO_TYPE_MASK;
    const char* verb = kind == IO_WRITE ? "create" : "open";
    const char* word = redir->word;
    if (kind != IO_HERE) {
        word = expand_target(redir->word, EXP_GLOB | EXP_TILDE);
        if (!word) return false;
    }
    const char* name = word;
    int fd = -1;
    if (kind == IO_DUP) {
        bool digit = word[0] >= '0' && word[0] <= '9' && !word[1];
        bool dash = word[0] == '-' && !word[1];
        if (!digit && !dash) {
            print_error_at("illegal >& argument (%s)", word);
            return false;
        }
        // closing a descriptor opens nothing, so a restricted shell may do it
        if (dash) {
            if (unit <= 2) redirect_std(-1, unit);
            close_tracked(unit, true);
            return true;
        }
        if (check_restricted(word)) return false;
        fd = redirect_std(word[0] - '0', unit);
        if (fd < 0) {
            print_warning("%s %s%s", name, "cannot ", verb);
            return false;
        }
        return true;
    }
    if (kind == IO_WRITE && is_device_path(word)) kind = IO_APPEND;
    switch (kind) {
        case IO_READ: fd = open_tracked(false, word, OPEN_READ); break;
        case IO_READWRITE:
            if (check_restricted(word)) return false;
            fd = open_tracked(false, word, OPEN_READWRITE);
            break;
        case IO_HERE:
            name = "here file";
            fd = open_heredoc(word, (redir->type & IO_EXPAND) != 0);
            break;
        case IO_APPEND:
            if (check_restricted(word)) return false;
            fd = open_tracked(false, word, OPEN_APPEND);
            if (fd >= 0) break;
            [[fallthrough]];
        case IO_WRITE:
            if (kind == IO_WRITE && check_restricted(word)) return false;
            if ((shell_options.named & OPT_NOCLOBBER) && !(redir->type & IO_CLOBBER) && kind == IO_WRITE &&
                file_exists(word))
                fd = -1;
            else
                fd = open_tracked(false, word, OPEN_CREATE);
            break;
        default: return false;
    }
    if (fd < 0) {
        print_warning("%s %s%s", name, "cannot ", verb);
        return false;
    }
    // A file that landed on its own unit (the unit was free and the lowest one)
    // stays there. A standard unit was closed, and is closed again after the
    // command; the unit is one that programs inherit, also for a here-document,
    // whose file the shell opens for itself alone.
    if (fd == unit) {
        if (unit <= 2 && !save_std(unit, false)) {
            close_tracked(fd, true);
            print_warning("%s %s%s", name, "cannot ", verb);
            return false;
        }
        sys_set_inherit(fd, true);
        return true;
    }
    int r = redirect_std(fd, unit);
    close_tracked(fd, true);
    if (r < 0) {
        print_warning("%s %s%s", name, "cannot ", verb);
        return false;
    }
    return true;
}

int create_pipe_file() {
    // a directory that cannot hold the file gives way to the next one
    for (int choice = 0;; choice++) {
        const char* name = temp_file_name_at(choice);
        if (!name) break;
        for (int tries = 0; tries < 1000; tries++) {
            if (tries) name = temp_file_name_at(choice);
            int fd = open_tracked(true, name, OPEN_PIPE);
            if (fd >= 0) return fd;
            // A name collision tries another name, up to 1000 for each choice; other errors
            // abandon this choice for the next.
            if (errno != EEXIST) break;
        }
    }
    print_error("can't create pipe");
    return -1;
}

const OpenFileRecord* set_stage_output(int fd, bool on) {
    OpenFileRecord* r = find_open_file(fd);
    if (r) r->stage_output = on;
    return r;
}

void end_stage_after_failed_write(int fd) {
    OpenFileRecord* r = find_open_file(fd);
    if (!r || !r->stage_output) return;
    // once is enough: the stage is not to write again, and the reader that comes
    // next does not end a stage that no longer runs
    r->stage_output = false;
    throw StageWriteFailed{r};
}

void connect_null_input() {
    int fd = open_tracked(false, SYS_NULL_DEVICE, OPEN_READ);
    if (fd < 0 || fd == 0) return;
    redirect_std(fd, 0);
    close_tracked(fd, true);
}

int device_kind(int fd) {
    SysStat st;
    if (!sys_fstat(fd, &st)) return 0;
    if (!st.is_chr) return 2;
    // Only descriptor 0 can give 8; a terminal on another descriptor counts as a plain character
    // device, 4.
    return fd == 0 && sys_isatty(fd) ? 8 : 4;
}

void close_private_fds(bool tracked_only) {
    for (int fd = PRIVATE_FD_FIRST; fd <= PRIVATE_FD_LAST; fd++) {
        if (internal_fd(fd)) continue;
        if (tracked_only ? !find_open_file(fd) : !sys_fd_open(fd)) continue;
        bool saved = false;
        for (int i = 0; i < fd_save_count && !saved; i++)
            for (int k = 0; k < 3; k++)
                if (fd_saves[i].saved[k] == fd) saved = true;
        if (!saved) close_tracked(fd, true);
    }
}

void close_all_private() {
    // A record whose descriptor is no longer open is still passed on, so that it is freed and its
    // delete-on-close file removed.
    for (int fd = PRIVATE_FD_FIRST; fd <= PRIVATE_FD_LAST; fd++)
        if (sys_fd_open(fd) || find_open_file(fd)) close_tracked(fd, true);
}
