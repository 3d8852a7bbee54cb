// The pattern matcher shared by file-name generation, case and the trimming operators.
//
// A pattern is a sequence of one-character elements (a literal, an active '?', a bracket
// expression) cut into segments by active '*'. Every element consumes exactly one subject
// character, so a segment has a fixed length and the stars alone decide where segments
// go. Whole matching backtracks only to the most recent star (an earlier star can never
// do better than a later one that already matched), and the prefix modes place segments
// greedily. Both run in time bounded by the product of the lengths and never allocate.
#include "expand/pattern.h"

#include <cstring>

#include "core/memory.h"

namespace {

using uc = unsigned char;
constexpr uc M = PATTERN_MARKER;

inline uc fold_char(uc c) { return c >= 'A' && c <= 'Z' ? static_cast<uc>(c + ('a' - 'A')) : c; }

inline bool is_star(const uc* p, const uc* pe) { return pe - p >= 2 && p[0] == M && p[1] == '*'; }

// A pattern that ends in an odd run of markers has one marker with nothing to mark: it
// is dropped, so that every marker the matcher meets has a character after it.
inline const uc* pattern_end(const uc* p, size_t length) {
    const uc* pe = p + length;
    const uc* q = pe;
    while (q > p && q[-1] == M) q--;
    if ((pe - q) & 1) pe--;
    return pe;
}

// Reads one member character of a bracket: a marker inside a bracket is skipped and the
// character after it is taken as it is. Null when the pattern ends first.
inline const uc* bracket_char(const uc* p, const uc* pe, uc* c) {
    if (*p == M && ++p >= pe) return nullptr;
    *c = *p;
    return p + 1;
}

// Tests c against the bracket expression whose body starts at p (just after the active
// '['). Returns the element after the closing ']', or null when the bracket is never
// closed (such a '[' then stands for itself).
const uc* match_bracket(const uc* p, const uc* pe, uc c, bool fold, bool* in_set) {
    bool negated = false;
    if (pe - p >= 2 && p[0] == M && p[1] == '^') {
        negated = true;
        p += 2;
    }
    if (fold) c = fold_char(c);
    bool found = false;
    // the first member is read before the end test, so "[]a]" holds ']' and 'a'
    for (bool first = true;; first = false) {
        if (p >= pe) return nullptr;
        if (*p == ']' && !first) {
            p++;
            break;
        }
        uc lo, hi;
        if (!(p = bracket_char(p, pe, &lo))) return nullptr;
        hi = lo;
        // a '-' right before the closing ']' is a member, not a range
        if (p < pe && *p == '-' && p + 1 < pe && p[1] != ']') {
            if (!(p = bracket_char(p + 1, pe, &hi))) return nullptr;
        }
        if (fold) {
            lo = fold_char(lo);
            hi = fold_char(hi);
        }
        if (lo <= c && c <= hi) found = true;
    }
    *in_set = found != negated;
    return p;
}

// Matches the element at p (not a star) against c: the next element, or null on a
// mismatch.
inline const uc* match_element(const uc* p, const uc* pe, uc c, bool fold) {
    uc pc = *p++;
    if (pc == M) {
        pc = *p++;
        if (pc == '?') return p;
        if (pc == '[') {
            bool in_set = false;
            const uc* next = match_bracket(p, pe, c, fold, &in_set);
            if (!next) return c == '[' ? p : nullptr;  // unclosed: a plain '['
            return in_set ? next : nullptr;
        }
    }
    if (pc == c || (fold && fold_char(pc) == fold_char(c))) return p;
    return nullptr;
}

// The element after the one at p; an unclosed bracket is a plain '['.
const uc* skip_element(const uc* p, const uc* pe) {
    if (*p != M) return p + 1;
    if (p[1] != '[') return p + 2;
    bool unused;
    const uc* next = match_bracket(p + 2, pe, 0, false, &unused);
    return next ? next : p + 2;
}

bool match_whole(const uc* s, const uc* se, const uc* p, const uc* pe, bool fold) {
    const uc* star_p = nullptr;  // the pattern after the most recent star
    const uc* star_s = nullptr;  // where the subject stood when that star was tried
    for (;;) {
        if (is_star(p, pe)) {
            do p += 2;
            while (is_star(p, pe));
            if (p == pe) return true;
            star_p = p;
            star_s = s;
            continue;
        }
        if (p == pe) {
            if (s == se) return true;
        } else if (s < se) {
            if (const uc* next = match_element(p, pe, *s, fold)) {
                p = next;
                s++;
                continue;
            }
        } else {
            // the segment ran past the subject's end; a later start leaves even less room
            return false;
        }
        if (!star_p || star_s == se) return false;
        s = ++star_s;
        p = star_p;
    }
}

// Does the segment [p, seg_end) match the subject starting at s? The caller made sure
// that enough subject is left.
inline bool segment_at(const uc* s, const uc* p, const uc* seg_end, const uc* pe, bool fold) {
    while (p < seg_end) {
        if (!(p = match_element(p, pe, *s++, fold))) return false;
    }
    return true;
}

// The prefix modes. Placing each segment at its earliest possible position gives the
// shortest prefix and leaves the most room for the last segment, which the longest mode
// then places as far right as it fits; a trailing star ends the shortest match where it
// begins and the longest at the end of the subject.
bool match_prefix(const uc* s, const uc* se, const uc* p, const uc* pe, bool fold, bool longest,
                  const uc** end) {
    while (p < pe && !is_star(p, pe)) {
        if (s == se || !(p = match_element(p, pe, *s, fold))) return false;
        s++;
    }
    if (p == pe) {
        *end = s;
        return true;
    }
    for (;;) {
        while (is_star(p, pe)) p += 2;
        if (p == pe) {
            *end = longest ? se : s;
            return true;
        }
        const uc* seg_end = p;
        size_t length = 0;
        while (seg_end < pe && !is_star(seg_end, pe)) {
            seg_end = skip_element(seg_end, pe);
            length++;
        }
        if (static_cast<size_t>(se - s) < length) return false;
        bool last = seg_end == pe;
        if (last && longest) {
            for (const uc* j = se - length;; j--) {
                if (segment_at(j, p, seg_end, pe, fold)) {
                    *end = j + length;
                    return true;
                }
                if (j == s) return false;
            }
        }
        const uc* j = s;
        while (!segment_at(j, p, seg_end, pe, fold)) {
            if (static_cast<size_t>(se - ++j) < length) return false;
        }
        s = j + length;
        if (last) {
            *end = s;
            return true;
        }
        p = seg_end;
    }
}

// The number of elements of a pattern without stars, or -1 when it has a star.
long fixed_length(const uc* p, const uc* pe) {
    long n = 0;
    while (p < pe) {
        if (is_star(p, pe)) return -1;
        p = skip_element(p, pe);
        n++;
    }
    return n;
}

inline const uc* as_uc(const char* s) { return reinterpret_cast<const uc*>(s); }

}  // namespace

bool match_pattern_n(const char* subject, size_t subject_length, const char* pattern,
                     size_t pattern_length, bool fold, size_t* end_out, int mode) {
    const uc* s = as_uc(subject);
    const uc* se = s + subject_length;
    const uc* p = as_uc(pattern);
    const uc* pe = pattern_end(p, pattern_length);
    if (mode == MATCH_WHOLE) {
        if (!match_whole(s, se, p, pe, fold)) return false;
        if (end_out) *end_out = subject_length;
        return true;
    }
    const uc* end = s;
    if (!match_prefix(s, se, p, pe, fold, mode == MATCH_LONGEST, &end)) return false;
    if (end_out) *end_out = static_cast<size_t>(end - s);
    return true;
}

bool match_pattern(const char* subject, const char* pattern, bool fold, const char** end_out,
                   int mode) {
    size_t end = 0;
    if (!match_pattern_n(subject, strlen(subject), pattern, strlen(pattern), fold, &end, mode))
        return false;
    if (end_out) *end_out = subject + end;
    return true;
}

const char* remove_prefix(const char* value, const char* pattern, bool longest) {
    const char* end = value;
    if (match_pattern(value, pattern, false, &end, longest ? MATCH_LONGEST : MATCH_SHORTEST))
        return end;
    return value;
}

size_t suffix_start(const char* value, const char* pattern, bool longest) {
    size_t n = strlen(value);
    const uc* s = as_uc(value);
    const uc* se = s + n;
    const uc* p = as_uc(pattern);
    const uc* pe = pattern_end(p, strlen(pattern));
    // a pattern without stars fits exactly one suffix
    long fixed = fixed_length(p, pe);
    if (fixed >= 0) {
        if (static_cast<size_t>(fixed) > n) return n;
        return match_whole(se - fixed, se, p, pe, false) ? n - fixed : n;
    }
    if (longest) {
        for (size_t i = 0; i <= n; i++)
            if (match_whole(s + i, se, p, pe, false)) return i;
        return n;
    }
    for (size_t i = n + 1; i-- > 0;)
        if (match_whole(s + i, se, p, pe, false)) return i;
    return n;
}

const char* remove_suffix(const char* value, const char* pattern, bool longest) {
    size_t cut = suffix_start(value, pattern, longest);
    if (value[cut] == 0) return value;
    char* copy = static_cast<char*>(must_alloc(cut + 1));
    if (!copy) return nullptr;
    memcpy(copy, value, cut);
    copy[cut] = 0;
    return copy;
}

bool has_pattern_chars_n(const char* text, size_t length) {
    const char* end = text + length;
    for (const char* p = text; p < end; p++) {
        if (static_cast<uc>(*p) != M) continue;
        if (is_active_element(p, end)) {
            // a '[' without a closing ']' is an ordinary character: "[" alone,
            // the test command, must not read the directory
            if (p[1] != '[' || memchr(p + 2, ']', end - (p + 2))) return true;
        }
        p++;  // the marked character, whatever it is
    }
    return false;
}

bool has_pattern_chars(const char* text) { return has_pattern_chars_n(text, strlen(text)); }

void remove_markers(char* s) {
    char* out = s;
    for (const char* p = s; *p; p++) {
        if (static_cast<uc>(*p) == M && !*++p) break;
        *out++ = *p;
    }
    *out = 0;
}

const char* skip_pattern_element(const char* p, const char* end) {
    const uc* pe = pattern_end(as_uc(p), end - p);
    if (as_uc(p) >= pe) return end;
    return reinterpret_cast<const char*>(skip_element(as_uc(p), pe));
}
