// Fuzz target: the key decoder. The input is what a terminal sent; it is decoded key
// after key from the buffer, and read again key after key from a pipe holding the
// same bytes (closed at the end, which counts as the pause after an ESC). Both ways
// must give the same keys, every key must take at least one byte, and nothing may
// be left over.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/keys.h"

namespace {

// A failed check names its line (the stack trace of an abort does not).
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    fprintf(stderr, "keys_fuzz: the check at line %d failed\n", line);
    abort();
}

bool same_key(const PcKey& a, const PcKey& b) {
    return a.character == b.character && a.scan == b.scan && a.dos_shift == b.dos_shift &&
           a.os2_shift == b.os2_shift;
}

// The shift states of one key agree: the DOS byte's bits are the OS/2 word's low ones.
void check_shift(const PcKey& key) {
    require((key.dos_shift & ~0x0f) == 0);
    require((key.os2_shift & 0x0f) == key.dos_shift);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // a pipe holds 64 KiB, far more than libFuzzer's inputs
    if (size > 60000) return 0;
    int fds[2];
    if (pipe(fds) != 0) abort();
    if (size && write(fds[1], data, size) != static_cast<ssize_t>(size)) abort();
    close(fds[1]);

    size_t used = 0;
    while (used < size) {
        PcKey key, read_key;
        size_t n = decode_pc_key(data + used, size - used, &key);
        require(n >= 1 && n <= size - used);
        check_shift(key);
        require(read_pc_key(fds[0], &read_key));
        require(same_key(key, read_key));
        used += n;
    }
    PcKey extra;
    require(decode_pc_key(data + used, 0, &extra) == 0);
    require(!read_pc_key(fds[0], &extra) && errno == 0);
    close(fds[0]);
    return 0;
}
