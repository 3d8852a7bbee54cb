// Characters of the edit line: UTF-8 sequences in a UTF-8 locale, bytes in any
// other, and the display width of each.
#include "interactive/utf8.h"

#include <cctype>
#include <cstring>

#include "core/variables.h"

namespace {

bool utf8_on = false;

// True when the locale name's character set (after '.', up to '@') is UTF-8,
// written in any case, with or without the '-'.
bool names_utf8(const char* locale) {
    const char* dot = strchr(locale, '.');
    if (!dot) return false;
    char set[8];
    int n = 0;
    for (const char* p = dot + 1; *p && *p != '@'; p++) {
        if (*p == '-' || *p == '_') continue;
        if (n == static_cast<int>(sizeof set) - 1) return false;
        set[n++] = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    set[n] = 0;
    return strcmp(set, "utf8") == 0;
}

// The code point of the well-formed sequence of length bytes at s, or -1 when the
// bytes are no such sequence (overlong forms and surrogates included).
long decode(const unsigned char* s, int length, int n) {
    if (length > n) return -1;
    for (int i = 1; i < length; i++)
        if (!utf8_continuation(s[i])) return -1;
    unsigned char lead = s[0], second = s[1];
    switch (length) {
        case 2: return ((lead & 0x1f) << 6) | (second & 0x3f);
        case 3:
            if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)) return -1;
            return ((lead & 0x0f) << 12) | ((second & 0x3f) << 6) | (s[2] & 0x3f);
        case 4:
            if ((lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) return -1;
            return ((lead & 0x07L) << 18) | ((second & 0x3f) << 12) | ((s[2] & 0x3f) << 6) |
                   (s[3] & 0x3f);
        default: return -1;
    }
}

// Bytes of the code point at i (1 for an ASCII or invalid byte) and the code point
// (-1 for an invalid byte).
int sequence_at(const unsigned char* s, int n, int i, long* cp) {
    int length = utf8_sequence_length(s[i]);
    if (length == 0) {
        *cp = s[i] < 0x80 ? s[i] : -1;
        return 1;
    }
    *cp = decode(s + i, length, n - i);
    return *cp < 0 ? 1 : length;
}

struct Range {
    uint32_t first, last;
};

// Characters two cells wide: the East Asian wide and full-width blocks and the
// emoji that terminals show wide.
const Range wide_ranges[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
    {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
    {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
    {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x303e},
    {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},
    {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4},
    {0x17000, 0x18cff}, {0x1b000, 0x1b2ff}, {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf},
    {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f251}, {0x1f300, 0x1f320},
    {0x1f32d, 0x1f335}, {0x1f337, 0x1f37c}, {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca},
    {0x1f3cf, 0x1f3d3}, {0x1f3e0, 0x1f3f0}, {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e},
    {0x1f440, 0x1f440}, {0x1f442, 0x1f4fc}, {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e},
    {0x1f550, 0x1f567}, {0x1f57a, 0x1f57a}, {0x1f595, 0x1f596}, {0x1f5a4, 0x1f5a4},
    {0x1f5fb, 0x1f64f}, {0x1f680, 0x1f6c5}, {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2},
    {0x1f6d5, 0x1f6d7}, {0x1f6eb, 0x1f6ec}, {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb},
    {0x1f90c, 0x1f93a}, {0x1f93c, 0x1f945}, {0x1f947, 0x1f9ff}, {0x1fa70, 0x1faff},
    {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

// Characters of no width: combining marks, zero-width spaces and joiners,
// variation selectors.
const Range zero_ranges[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf},
    {0x05c1, 0x05c2}, {0x05c4, 0x05c5}, {0x05c7, 0x05c7}, {0x0610, 0x061a},
    {0x064b, 0x065f}, {0x0670, 0x0670}, {0x06d6, 0x06dc}, {0x06df, 0x06e4},
    {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e}, {0x1ab0, 0x1aff},
    {0x1dc0, 0x1dff}, {0x200b, 0x200f}, {0x20d0, 0x20ff}, {0x302a, 0x302d},
    {0x3099, 0x309a}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff},
    {0xe0100, 0xe01ef},
};

template <size_t N>
bool in_ranges(const Range (&ranges)[N], uint32_t cp) {
    size_t low = 0, high = N;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (cp < ranges[mid].first) high = mid;
        else if (cp > ranges[mid].last) low = mid + 1;
        else return true;
    }
    return false;
}

// True when the code point at i is a mark that belongs to the character before it.
bool joins_previous(const unsigned char* s, int n, int i, int* length) {
    long cp;
    *length = sequence_at(s, n, i, &cp);
    return cp >= 0x300 && codepoint_width(static_cast<uint32_t>(cp)) == 0;
}

}  // namespace

bool refresh_text_encoding() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    utf8_on = false;
    for (const char* name : names) {
        const char* value = get_var(name, 0, false);
        if (value && *value) {
            utf8_on = names_utf8(value);
            break;
        }
    }
    return utf8_on;
}

bool text_is_utf8() { return utf8_on; }
void set_text_utf8(bool on) { utf8_on = on; }

int utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

int char_length(const char* text, int n, int i) {
    if (!utf8_on) return 1;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    long cp;
    int length = sequence_at(s, n, i, &cp);
    if (cp < 0) return length;
    // marks that follow belong to the character, as far as one character may reach
    int mark;
    while (i + length < n && joins_previous(s, n, i + length, &mark) &&
           length + mark <= TEXT_CHAR_MAX)
        length += mark;
    return length;
}

int char_start(const char* text, int n, int p) {
    if (!utf8_on || p <= 0) return p < 0 ? 0 : p;
    // step back to a byte that starts a character whatever comes before it (one
    // that is neither a continuation byte nor a mark's), then forward over the
    // characters from there: the last one that starts at p or before
    int from = p;
    while (from > 0) {
        unsigned char c = static_cast<unsigned char>(text[from]);
        int mark;
        if (!utf8_continuation(c) &&
            !joins_previous(reinterpret_cast<const unsigned char*>(text), n, from, &mark))
            break;
        from--;
    }
    int q = from, last = from;
    while (q <= p && q < n) {
        last = q;
        q += char_length(text, n, q);
    }
    return last;
}

int char_before(const char* text, int i) {
    if (i <= 0) return 0;
    return char_start(text, i, i - 1);
}

int chars_forward(const char* text, int n, int i, int count) {
    for (int k = 0; k < count && i < n; k++) i += char_length(text, n, i);
    return i < n ? i : n;
}

int chars_back(const char* text, int i, int count) {
    for (int k = 0; k < count && i > 0; k++) i = char_before(text, i);
    return i;
}

int char_count(const char* text, int from, int to) {
    int count = 0;
    for (int i = from; i < to; i += char_length(text, to, i)) count++;
    return count;
}

CharShape char_shape(const char* text, int length) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == '\t') return {SHOW_TAB, 0};
    if (c < 32 || c == 127) return {SHOW_CONTROL, 2};
    if (!utf8_on || c < 0x80) return {SHOW_PLAIN, 1};
    long cp;
    sequence_at(reinterpret_cast<const unsigned char*>(text), length, 0, &cp);
    // the second set of control characters would be acted on by some terminals
    if (cp < 0xa0) return {SHOW_INVALID, 1};
    int width = codepoint_width(static_cast<uint32_t>(cp));
    if (width == 0) return {SHOW_MARK, 1};
    return {SHOW_PLAIN, static_cast<uint8_t>(width)};
}

int char_image(const char* text, int length, int column, char* out, int* cells) {
    CharShape shape = char_shape(text, length);
    unsigned char c = static_cast<unsigned char>(text[0]);
    switch (shape.kind) {
        case SHOW_TAB:
            *cells = 8 - column % 8;
            memset(out, ' ', *cells);
            return *cells;
        case SHOW_CONTROL:
            // DEL shows as ^?, the other control characters as ^ and their letter
            out[0] = '^';
            out[1] = c == 127 ? '?' : static_cast<char>(c + 64);
            *cells = 2;
            return 2;
        case SHOW_INVALID:
            *cells = 1;
            memcpy(out, "\xef\xbf\xbd", 3);
            return 3;
        case SHOW_MARK:
            out[0] = ' ';
            memcpy(out + 1, text, length);
            *cells = 1;
            return length + 1;
        default:
            memcpy(out, text, length);
            *cells = shape.cells;
            return length;
    }
}

int codepoint_width(uint32_t cp) {
    if (in_ranges(zero_ranges, cp)) return 0;
    if (in_ranges(wide_ranges, cp)) return 2;
    return 1;
}
