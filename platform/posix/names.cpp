// The host's names on a Unix host: devices under /dev/, ':' between the
// directories of PATH, '/' as the separator and no drive letters of its own.
#include <cerrno>
#include <cstdio>

#include "host/sysio.h"

const char* const SYS_CONSOLE_DEVICE = "/dev/tty";
const char* const SYS_NULL_DEVICE = "/dev/null";
const char* const SYS_HOST_DESCRIPTION = "a POSIX host";
const char* const SYS_HOST_BATCH_EXTENSION = nullptr;
const char SYS_LIST_SEPARATOR = ':';

bool sys_device_name(const char* name, char* out, size_t size) {
    if (name[0] == 'c' && name[1] == 'o' && name[2] == 'n' && !name[3])
        return snprintf(out, size, "%s", SYS_CONSOLE_DEVICE) < static_cast<int>(size);
    if (name[0] == 'n' && name[1] == 'u' && name[2] == 'l' && !name[3])
        return snprintf(out, size, "%s", SYS_NULL_DEVICE) < static_cast<int>(size);
    int n = snprintf(out, size, "/dev/%s", name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

void sys_native_separators(char*) {}

// Lines end in '\n' here: text is bytes.
void sys_text_mode(int) {}

uint32_t sys_host_drives() { return 0; }

bool sys_drive_directory(char, char*, size_t) {
    errno = ENOENT;
    return false;
}
