// Directory reading over POSIX: a SysDir is the host's DIR.
#include "host/dirs.h"

#include <dirent.h>

SysDir* sys_opendir(const char* host_path) { return reinterpret_cast<SysDir*>(opendir(host_path)); }

const char* sys_readdir(SysDir* dir) {
    struct dirent* e = readdir(reinterpret_cast<DIR*>(dir));
    return e ? e->d_name : nullptr;
}

void sys_closedir(SysDir* dir) {
    if (dir) closedir(reinterpret_cast<DIR*>(dir));
}
