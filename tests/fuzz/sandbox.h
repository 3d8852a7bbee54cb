// A directory of a fuzz target's own, made once and removed at exit. Drive c: is a
// small tree in it and d: the same on FAT rules, so that every shell path (globbing,
// response files, the history file) stays inside: paths on mapped drives never reach
// above a drive's directory. The process's working directory is left where it was,
// so that libFuzzer's relative corpus and artifact paths still work.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/files.h"

namespace fuzz {

inline std::string sandbox_dir;

// Writes size bytes to the host file path (replacing it); false when it cannot.
inline bool write_host_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Makes the directory (prefix names it) with its two drives and maps them.
inline void make_sandbox(const char* prefix) {
    namespace fs = std::filesystem;
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    sandbox_dir = tmpl;
    atexit([] {
        std::error_code ignored;
        fs::remove_all(sandbox_dir, ignored);
    });
    for (const char* d : {"c/sub/deep", "c/Sub2", "c/home", "c/tmp", "d/dir"})
        fs::create_directories(sandbox_dir + "/" + d);
    for (const char* f : {"c/a.txt", "c/b.c", "c/Makefile", "c/.hidden", "c/sub/x.c", "c/sub/y",
                          "c/sub/deep/z.txt", "c/Sub2/[x]", "d/readme.txt", "d/dir/prog.exe"})
        write_host_file(sandbox_dir + "/" + f, "x\n", 2);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) abort();
    std::string drives = "c=" + sandbox_dir + "/c;d=" + sandbox_dir + "/d,fat";
    init_drives_from(drives.c_str());
    // shell paths resolve against the drive's own directory, not the process's
    if (!drives_mapped() || chdir(cwd) != 0) abort();
}

}  // namespace fuzz
