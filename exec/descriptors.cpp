// The shell-private descriptors: moving descriptors out of the user's range and
// closing them with the frame that opened them.
#include "exec/descriptors.h"

#include "core/errors.h"
#include "core/pending.h"
#include "host/files.h"
#include "host/sysio.h"

// Duplicates descriptors into the private range and closes the low originals; move_fd_high also
// sets a bit in env.private_fds, which close_tracked clears.
int make_private_fd(int fd) {
    if (fd < 0 || fd >= PRIVATE_FD_FIRST) return fd;
    int high = sys_dup_at_least(fd, PRIVATE_FD_FIRST);
    // Closed even when the duplication failed, so after -1 the caller no longer holds fd.
    sys_close(fd);
    if (high < 0 || high > PRIVATE_FD_LAST) {
        if (high >= 0) sys_close(high);
        print_error_at("too many files open");
        return -1;
    }
    return high;
}

int move_fd_high(int fd) {
    int high = make_private_fd(fd);
    // Negative numbers and those already above the range come back unchanged, so the shift needs
    // both bounds.
    if (high >= PRIVATE_FD_FIRST && high <= PRIVATE_FD_LAST)
        env.private_fds |= 1u << (high - PRIVATE_FD_FIRST);
    return high;
}

void close_tracked(int fd) {
    if (fd < 0) return;
    if (fd >= PRIVATE_FD_FIRST && fd <= PRIVATE_FD_LAST)
        env.private_fds &= ~(1u << (fd - PRIVATE_FD_FIRST));
    sys_close(fd);
}

void close_private_fds() {
    for (int fd = PRIVATE_FD_FIRST; fd <= PRIVATE_FD_LAST; fd++)
        if (!internal_fd(fd) && sys_fd_open(fd)) close_tracked(fd);
}

// Descriptor 0 gives 8 on a terminal but 4 on another character device.
int device_kind(int fd) {
    if (sys_isatty(fd)) return fd == 0 ? 8 : 4;
    if (sys_is_chardev(fd)) return 4;
    return 2;
}
