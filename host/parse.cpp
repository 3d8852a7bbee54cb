// Small text helpers: word splitting, identifiers, numbers and path lists.
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/files.h"

namespace {

// Text scanners that depend on no locale and allocate nothing themselves. The character tests use
// plain ASCII ranges, and the number parsers accept a word only if every character belongs to it.
// Splitting writes nulls into the caller's line, so the vector's pointers live only as long as
// that line.
inline bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 exceeds the highest base, 36, so the d >= base test in parse_number also rejects
    // non-digits.
    return 99;
}

}  // namespace

int split_words(char* line, StringVector* v) {
    int words = 0;
    char* p = line;
    for (;;) {
        while (is_white(*p)) *p++ = 0;
        if (!*p) return words;
        // On failure the words appended so far stay in v, and the blanks before them are already
        // overwritten.
        if (!sv_append(v, p)) return -1;
        words++;
        while (*p && !is_white(*p)) p++;
    }
}

const char* skip_identifier(const char* s) {
    if (!is_ident_start(*s)) return s;
    while (is_ident_char(*s)) s++;
    return s;
}

bool parse_number(const char* word, int base, long* out) {
    const char* p = word;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    bool hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (base == 0) {
        if (hex_prefix) base = 16, p += 2;
        else if (p[0] == '0' && p[1]) base = 8, p++;
        else base = 10;
    } else if (base == 16 && hex_prefix) {
        p += 2;
    }
    if (base < 2 || base > 36 || !*p) return false;
    // A negative number may be one larger in magnitude, so that LONG_MIN parses.
    unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long value = 0;
    for (; *p; p++) {
        int d = digit_value(*p);
        if (d >= base) return false;
        // Tested before multiplying, so value never wraps. Only this failure sets errno, and *out
        // stays untouched on every false return.
        if (value > (limit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base)) {
            errno = ERANGE;
            return false;
        }
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    *out = negative ? static_cast<long>(0 - value) : static_cast<long>(value);
    return true;
}

long parse_decimal(const char* word) {
    if (!*word) return -1;
    long value = 0;
    for (const char* p = word; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        int d = *p - '0';
        if (value > (LONG_MAX - d) / 10) return -1;
        value = value * 10 + d;
    }
    return value;
}

const char* next_path_element(const char* list, const char* name, char* out) {
    if (!list) list = "";
    size_t n = 0;
    const char* p = list;
    // Characters past the limit are skipped, not left over, so the next call starts at a true
    // element boundary.
    for (; *p && *p != ';'; p++)
        if (n < PATH_ELEMENT_MAX) out[n++] = *p;
    // An empty element gets no slash and yields the bare name: ";b" with "x" gives "x", then
    // "b/x".
    if (n > 0 && out[n - 1] != '/' && n < PATH_ELEMENT_MAX) out[n++] = '/';
    for (const char* s = name ? name : ""; *s && n < PATH_ELEMENT_MAX; s++) out[n++] = *s;
    out[n] = 0;
    return *p == ';' ? p + 1 : nullptr;
}
