// The host's names on Windows: devices are names (CON, NUL, LPT1), PATH lists are
// ';'-separated, '\' is the separator programs expect, and the drives are real.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/sysio.h"
#include "platform/win32/win32.h"

const char* const SYS_CONSOLE_DEVICE = "CON";
const char* const SYS_NULL_DEVICE = "NUL";
const char* const SYS_HOST_DESCRIPTION = "Windows";
const char* const SYS_HOST_BATCH_EXTENSION = ".cmd";
const char SYS_LIST_SEPARATOR = ';';

bool sys_device_name(const char* name, char* out, size_t size) {
    if (!strcmp(name, "con")) name = SYS_CONSOLE_DEVICE;
    else if (!strcmp(name, "nul")) name = SYS_NULL_DEVICE;
    size_t n = strlen(name);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, name, n + 1);
    return true;
}

void sys_native_separators(char* host_path) {
    for (char* p = host_path; *p; p++)
        if (*p == '/') *p = '\\';
}


uint32_t sys_host_drives() { return static_cast<uint32_t>(GetLogicalDrives()); }

bool sys_drive_directory(char letter, char* out, size_t size) {
    // "X:" alone names the drive's current directory, which the system keeps for
    // each drive; asking does not touch the medium
    char drive[3] = {letter, ':', 0};
    DWORD n = GetFullPathNameA(drive, static_cast<DWORD>(size), out, nullptr);
    if (n == 0 || n >= size) {
        errno = n ? ENAMETOOLONG : win_errno(GetLastError());
        return false;
    }
    win_layer_path(out);
    size_t len = strlen(out);
    if (len > 3 && out[len - 1] == '/') out[len - 1] = 0;
    return true;
}
