// Directory reading over FindFirstFile: "." and ".." come first, as on the other
// hosts, also in a drive's root, where the system lists neither.
#include "host/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/sysio.h"
#include "platform/win32/win32.h"

struct SysDir {
    HANDLE find;
    WIN32_FIND_DATAA data;
    int dots;        // how many of "." and ".." were given
    bool have_data;  // data holds an entry not given yet
};

SysDir* sys_opendir(const char* host_path) {
    char pattern[SYS_PATH_MAX];
    size_t n = strlen(host_path);
    if (n + 3 > sizeof pattern) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (!win_native_path(host_path, pattern, sizeof pattern)) return nullptr;
    if (n && pattern[n - 1] != '\\') pattern[n++] = '\\';
    pattern[n++] = '*';
    pattern[n] = 0;
    auto* dir = static_cast<SysDir*>(calloc(1, sizeof(SysDir)));
    if (!dir) {
        errno = ENOMEM;
        return nullptr;
    }
    dir->find = FindFirstFileA(pattern, &dir->data);
    if (dir->find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        pattern[n - 1] = 0;  // the directory itself
        DWORD attributes = GetFileAttributesA(pattern);
        if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return dir;  // a drive's root with nothing in it: only the dots
        free(dir);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = ENOTDIR;
        else
            win_set_errno(error);
        return nullptr;
    }
    dir->have_data = true;
    return dir;
}

const char* sys_readdir(SysDir* dir) {
    if (dir->dots < 2) return dir->dots++ ? ".." : ".";
    for (;;) {
        if (!dir->have_data &&
            (dir->find == INVALID_HANDLE_VALUE || !FindNextFileA(dir->find, &dir->data)))
            return nullptr;
        dir->have_data = false;
        const char* name = dir->data.cFileName;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        return name;
    }
}

void sys_closedir(SysDir* dir) {
    if (!dir) return;
    if (dir->find != INVALID_HANDLE_VALUE) FindClose(dir->find);
    free(dir);
}
