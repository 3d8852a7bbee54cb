// A directory of a fuzz target's own, made once and removed at exit. Drive c: is a
// small tree in it and d: the same on FAT rules, so that every shell path (globbing,
// response files, the history file) stays inside: paths on mapped drives never reach
// above a drive's directory. The process's working directory is left where it was,
// so that libFuzzer's relative corpus and artifact paths still work.
#pragma once
#include <sanitizer/asan_interface.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "host/files.h"

namespace fuzz {

inline std::string sandbox_dir;

// A time budget for one run, as a user's Ctrl+C: a pattern such as */../*/../*/..
// rightly takes time that grows with every step, and the file-name walk lets an
// interrupt in between directories. The shell's interrupt handler is installed on
// SIGPROF (libFuzzer keeps SIGINT and SIGALRM for itself), so that an expired
// budget unwinds to the target's recovery point like an interactive shell's.
struct RunBudget {
    static void install() {
        struct sigaction fuzzer_int, shell_int;
        sigaction(SIGINT, nullptr, &fuzzer_int);
        install_interrupt_handler();
        sigaction(SIGINT, nullptr, &shell_int);
        sigaction(SIGINT, &fuzzer_int, nullptr);
        sigaction(SIGPROF, &shell_int, nullptr);
    }
    static void arm(long microseconds) {
        itimerval t = {{0, 0}, {microseconds / 1000000, microseconds % 1000000}};
        setitimer(ITIMER_PROF, &t, nullptr);
    }
    explicit RunBudget(long microseconds = 250000) { arm(microseconds); }
    ~RunBudget() {
        arm(0);
        // an interrupt that came after the last safe point is served now, not in the
        // next run
        bool saved = interactive;
        interactive = true;
        try {
            RecoveryPoint point;
            poll_signals();
        } catch (const ShellUnwind&) {
        }
        interactive = saved;
        interrupted = 0;
    }
    RunBudget(const RunBudget&) = delete;
    RunBudget& operator=(const RunBudget&) = delete;
};

// A released block must read as poisoned to the address sanitizer, or a use after
// release would pass unseen: the shell's allocator keeps small blocks for reuse.
inline void check_released_blocks_poisoned() {
    void* block = shell_alloc(24);
    release_block(block);
    if (!__asan_address_is_poisoned(block)) {
        fputs("the allocator does not poison released blocks in this build\n", stderr);
        abort();
    }
}

// Writes size bytes to the host file path (replacing it); false when it cannot.
inline bool write_host_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// The whole host file path into out; false when it cannot be read.
inline bool read_host_file(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = !ferror(f);
    return fclose(f) == 0 && ok;
}

// Makes the directory (prefix names it) with its two drives and maps them.
inline void make_sandbox(const char* prefix) {
    namespace fs = std::filesystem;
    check_released_blocks_poisoned();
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
    RunBudget::install();
}

}  // namespace fuzz
