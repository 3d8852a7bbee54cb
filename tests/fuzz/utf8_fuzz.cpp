// Fuzz target: the characters of the edit line, in a UTF-8 locale and in any other.
// The input is an edit line. Stepping forward from the start and back from the end
// must meet the same character starts, each byte must lie in the character that
// holds it, every character must take between 1 and the largest number of bytes,
// and its image must fit the room the editors give it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "interactive/utf8.h"

namespace {

// A failed check names its line (the stack trace of an abort does not).
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    fprintf(stderr, "utf8_fuzz: the check at line %d failed\n", line);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000) return 0;  // the edit line's length
    const char* text = reinterpret_cast<const char*>(data);
    int n = static_cast<int>(size);
    for (bool utf8 : {true, false}) {
        set_text_utf8(utf8);
        std::vector<int> starts;
        for (int i = 0; i < n;) {
            starts.push_back(i);
            int length = char_length(text, n, i);
            require(length >= 1 && length <= TEXT_CHAR_MAX && i + length <= n);
            require(utf8 || length == 1);
            char image[CHAR_IMAGE_MAX];
            int cells = -1;
            int bytes = char_image(text + i, length, i, image, &cells);
            require(bytes >= 1 && bytes <= CHAR_IMAGE_MAX);
            require(cells >= 1 && cells <= 8);
            i += length;
        }
        require(char_count(text, 0, n) == static_cast<int>(starts.size()));
        // every byte lies in the character whose start stepping forward met
        for (size_t k = 0; k < starts.size(); k++) {
            int end = k + 1 < starts.size() ? starts[k + 1] : n;
            for (int p = starts[k]; p < end; p++) require(char_start(text, n, p) == starts[k]);
        }
        int at = n;
        for (size_t k = starts.size(); k-- > 0;) {
            at = char_before(text, at);
            require(at == starts[k]);
        }
    }
    set_text_utf8(false);
    return 0;
}
