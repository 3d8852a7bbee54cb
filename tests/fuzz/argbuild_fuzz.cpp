// Fuzz target: the command-line argument builder. The input is a command tail, a
// NUL byte, the text of the response file "c:/r.rsp", another NUL and the text of
// "c:/r.tmp" (which the reader deletes after reading it). The tail is split with and
// without wildcard expansion, the first file is also read on its own, and the
// environment references of the tail are replaced. Everything happens in the
// sandbox; the process environment is replaced by a few fixed variables, and a tail
// naming a device ("dev" in any case) is skipped, since reading one may never end.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "host/argbuild.h"
#include "host/files.h"
#include "tests/fuzz/sandbox.h"
#include "tests/unit/shell_state.h"

namespace {

bool names_device(const char* s, size_t n) {
    for (size_t i = 0; i + 3 <= n; i++)
        if (tolower(static_cast<unsigned char>(s[i])) == 'd' &&
            tolower(static_cast<unsigned char>(s[i + 1])) == 'e' &&
            tolower(static_cast<unsigned char>(s[i + 2])) == 'v')
            return true;
    return false;
}

void set_up() {
    fuzz::make_sandbox("argbuild_fuzz");
    // values without the letters of "dev", so that no reference completes one; PATH
    // stays for the sanitizers' symbolizer
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    clearenv();
    if (!names_device(path.data(), path.size())) setenv("PATH", path.c_str(), 1);
    setenv("A", "alpha", 1);
    setenv("B", "b c", 1);
    setenv("Q", "\"q\" 'x'", 1);
    setenv("AT", "@r.rsp", 1);
    setenv("W", "*.txt", 1);
    setenv("LONG", std::string(300, 'x').c_str(), 1);
}

// The next NUL-ended piece of the input, or the rest of it.
std::string piece(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* start = p;
    while (p < end && *p) p++;
    std::string s(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
    if (p < end) p++;
    return s;
}

// Writes both files; with again only the temporary one, and only when it was read.
void write_files(const std::string& rsp, const std::string& tmp, bool again = false) {
    std::string tmp_name = fuzz::sandbox_dir + "/c/r.tmp";
    if (!again && !fuzz::write_host_file(fuzz::sandbox_dir + "/c/r.rsp", rsp.data(), rsp.size()))
        abort();
    if ((!again || access(tmp_name.c_str(), F_OK) != 0) &&
        !fuzz::write_host_file(tmp_name, tmp.data(), tmp.size()))
        abort();
}

// A failed check names its line (the stack trace of an abort does not).
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    fprintf(stderr, "argbuild_fuzz: the check at line %d failed\n", line);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (set_up(), true);
    (void)ready;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    std::string tail = piece(p, end);
    std::string rsp = piece(p, end);
    std::string tmp(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    // a literal ".." after an active component multiplies the walk at every step
    if (names_device(tail.data(), tail.size()) || tail.find("..") != std::string::npos) return 0;

    ShellState state;
    state.enter();
    scanner.source = nullptr;
    try {
        RecoveryPoint point;
        fuzz::RunBudget budget;
        write_files(rsp, tmp);
        for (int flags : {0, ARGB_SHELL | ARGB_WILDCARDS}) {
            write_files(rsp, tmp, true);
            StringVector* out = new_string_vector();
            const char* failed = nullptr;
            int result = split_command_tail(tail.c_str(), out, flags, &failed);
            // out of memory only when the vector is full (65534 words)
            require(result != ARGB_NO_MEMORY || out->count == 65534);
            require(result == ARGB_OK || result == ARGB_NO_MEMORY || failed);
            for (uint16_t i = 0; i < out->count; i++) require(out->items[i]);
        }
        write_files(rsp, tmp, true);
        StringVector* lines = new_string_vector();
        require(read_response_file("c:/r.rsp", lines) == ARGB_OK);
        require(read_response_file("r.tmp", lines) == ARGB_OK);
        require(read_response_file("c:/r.tmp", lines) == ARGB_CANNOT_OPEN);  // deleted
        require(replace_env_references(tail.c_str()) != nullptr);
    } catch (const ShellUnwind&) {
        // the wildcard expansion's errors abandon the command
    }
    state.leave();
    return 0;
}
