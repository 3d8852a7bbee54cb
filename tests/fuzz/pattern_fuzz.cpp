// Fuzz target: pattern matching. The first byte chooses case folding and whether
// the pattern is also used for file-name generation over the sandbox's two drives;
// the rest is the pattern (an expanded field, where the byte 0x80 marks an active
// character), a NUL byte, and the subject. Besides not crashing, the matcher's
// answers must agree with each other: the counted and the terminated forms, the
// three modes, and the prefix and suffix trimming built on them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "expand/glob.h"
#include "expand/pattern.h"
#include "host/files.h"
#include "tests/fuzz/sandbox.h"
#include "tests/unit/shell_state.h"

namespace {

// A failed check names its line (the stack trace of an abort does not).
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    fprintf(stderr, "pattern_fuzz: the check at line %d failed\n", line);
    abort();
}

void check_matches(const char* s, size_t sn, const char* p, size_t pn, bool fold) {
    const char* ends[3] = {};
    bool matched[3] = {};
    for (int mode = MATCH_WHOLE; mode <= MATCH_LONGEST; mode++) {
        const char* end = nullptr;
        size_t end_n = 0;
        matched[mode] = match_pattern(s, p, fold, &end, mode);
        require(match_pattern_n(s, sn, p, pn, fold, &end_n, mode) == matched[mode]);
        if (!matched[mode]) continue;
        require(end >= s && end <= s + sn && static_cast<size_t>(end - s) == end_n);
        if (mode == MATCH_WHOLE) require(end == s + sn);
        ends[mode] = end;
    }
    // a prefix matches at all exactly when a shortest and a longest one exist
    require(matched[MATCH_SHORTEST] == matched[MATCH_LONGEST]);
    if (matched[MATCH_SHORTEST]) require(ends[MATCH_SHORTEST] <= ends[MATCH_LONGEST]);
    if (matched[MATCH_WHOLE]) require(matched[MATCH_LONGEST] && ends[MATCH_LONGEST] == s + sn);
}

void check_trimming(const char* s, size_t sn, const char* p) {
    for (bool longest : {false, true}) {
        const char* rest = remove_prefix(s, p, longest);
        require(rest >= s && rest <= s + sn);
        size_t cut = suffix_start(s, p, longest);
        require(cut <= sn);
        const char* kept = remove_suffix(s, p, longest);
        require(kept && strlen(kept) == cut && memcmp(kept, s, cut) == 0);
    }
}

void check_elements(const char* p, size_t pn) {
    require(has_pattern_chars(p) == has_pattern_chars_n(p, pn));
    const char* end = p + pn;
    for (const char* q = p; q < end;) {
        const char* next = skip_pattern_element(q, end);
        require(next > q && next <= end);
        q = next;
    }
    char* copy = copy_string(p);
    remove_markers(copy);
    require(strlen(copy) <= pn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (fuzz::make_sandbox("pattern_fuzz"), true);
    (void)ready;
    // suffix trimming tries the pattern at every start, so its time grows with the
    // cube of the input: a kilobyte keeps each run well inside the time limit
    if (size < 1 || size > 1024) return 0;
    const uint8_t choice = data[0];
    ShellState state;
    state.enter();
    scanner.source = nullptr;
    auto* text = static_cast<char*>(must_alloc(size + 1));
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    const char* pattern = text;
    size_t pn = strlen(pattern);
    const char* subject = pn + 1 < size ? text + pn + 1 : text + pn;
    size_t sn = strlen(subject);

    check_matches(subject, sn, pattern, pn, choice & 1);
    check_trimming(subject, sn, pattern);
    check_elements(pattern, pn);
    // a ".." after an active component (a marked '.' is a plain one) multiplies the
    // walk at every step
    char* plain = copy_string(pattern);
    remove_markers(plain);
    if ((choice & 2) && !strstr(plain, "..")) {
        StringVector* v = new_string_vector();
        try {
            RecoveryPoint point;
            fuzz::RunBudget budget;
            generate_names(pattern, v);
            // no match leaves the field itself
            require(v->count >= 1);
        } catch (const ShellUnwind&) {
            // too many names, or the budget ran out
        }
    }
    state.leave();
    return 0;
}
