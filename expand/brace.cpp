// Brace expansion on the encoded word: prefix{a,b}suffix becomes prefix a suffix,
// prefix b suffix, each expanded again. Only plain braces and commas count, and only
// outside quotes and bracket expressions.
#include "expand/brace.h"

#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "expand/expand.h"
#include "language/node.h"
#include "language/scanner.h"

namespace {

using uc = unsigned char;

inline bool is_plain(const char* item, char c) { return uc(item[0]) == CH_PLAIN && item[1] == c; }

// Where a walk over the top-level items of a word stands.
struct Walk {
    int quotes = 0;
    bool bracket = false;
};

// Follows quotes and brackets over one item; true when the item is a plain
// character that counts (outside quotes and brackets).
bool step(Walk& w, const char* item) {
    switch (uc(item[0])) {
        case SQ_OPEN:
        case DQ_OPEN: w.quotes++; return false;
        case SQ_CLOSE:
        case DQ_CLOSE:
            if (w.quotes) w.quotes--;
            return false;
        case CH_PLAIN:
            if (w.quotes) return false;
            if (item[1] == '[') w.bracket = true;
            else if (item[1] == ']' && w.bracket) {
                w.bracket = false;
                return false;
            }
            return !w.bracket;
        default: return false;
    }
}

// The item of the first countable plain '{', or null.
const char* find_open(const char* word) {
    Walk w;
    for (const char* p = word; *p; p = skip_word_item(p))
        if (step(w, p) && p[1] == '{') return p;
    return nullptr;
}

// The item of the '}' that closes a group whose body starts at body, or null.
const char* find_close(const char* body) {
    Walk w;
    int depth = 0;
    for (const char* p = body; *p; p = skip_word_item(p)) {
        if (!step(w, p)) continue;
        if (p[1] == '{') depth++;
        else if (p[1] == '}' && depth-- == 0) return p;
    }
    return nullptr;
}

// The bytes of an encoded word before its final 0 (substitutions hold 0 bytes of
// their own, so strlen does not tell).
size_t encoded_length(const char* word) {
    const char* p = word;
    while (*p) p = skip_word_item(p);
    return static_cast<size_t>(p - word);
}

// prefix + piece + suffix as a new encoded word (current area).
char* join(const char* prefix, size_t prefix_len, const char* piece, size_t piece_len,
           const char* suffix) {
    size_t suffix_len = encoded_length(suffix);
    auto* w = static_cast<char*>(must_alloc(prefix_len + piece_len + suffix_len + 1));
    if (!w) return nullptr;
    memcpy(w, prefix, prefix_len);
    memcpy(w + prefix_len, piece, piece_len);
    memcpy(w + prefix_len + piece_len, suffix, suffix_len + 1);
    return w;
}

}  // namespace

bool has_brace_group(const char* word) {
    const char* open = find_open(word);
    return open && !is_plain(open + 2, '}');
}

void expand_braces(const char* word, StringVector* v, int flags) {
    const char* open = find_open(word);
    if (!open || is_plain(open + 2, '}')) {
        expand_into(word, v, flags | EXP_BRACED);
        return;
    }
    const char* body = open + 2;
    const char* close = find_close(body);
    if (!close) {
        print_error("Mis-matched {}.");
        return;
    }
    const char* suffix = close + 2;
    size_t prefix_len = static_cast<size_t>(open - word);
    // The body is cut at countable commas of depth 0; the closing brace ends the
    // last piece as if a comma stood there.
    Walk w;
    int depth = 0;
    const char* piece = body;
    for (const char* p = body;; p = skip_word_item(p)) {
        if (!*p) {
            print_error("Missing comma.");
            return;
        }
        bool last = p == close;
        bool counts = !last && step(w, p);
        if (counts && p[1] == '{') depth++;
        else if (counts && p[1] == '}') depth--;
        if (last || (counts && depth == 0 && p[1] == ',')) {
            char* alternative = join(word, prefix_len, piece, static_cast<size_t>(p - piece), suffix);
            if (!alternative) return;
            expand_braces(alternative, v, flags);
            if (last) return;
            piece = p + 2;
        }
    }
}
