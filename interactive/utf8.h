// Characters of the edit line. In a locale whose character set is UTF-8 one
// character is one UTF-8 sequence (with the combining marks that follow it) and
// takes the screen cells of its display width; in any other locale it is one byte
// of one cell. The text itself is never changed: what the editors store is the
// bytes typed.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the character set from LC_ALL, LC_CTYPE and LANG (the first one set wins)
// and answers whether it is UTF-8. The editors call it at the start of every line.
bool refresh_text_encoding();
// The answer of the last refresh.
bool text_is_utf8();
// Sets the answer directly (for the tests).
void set_text_utf8(bool on);

// Bytes a UTF-8 sequence that starts with lead has (2-4), or 0 when lead starts
// none (an ASCII byte, a continuation byte, a byte no sequence uses).
int utf8_sequence_length(unsigned char lead);
inline bool utf8_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Largest number of bytes one character may take (a sequence and its marks).
inline constexpr int TEXT_CHAR_MAX = 16;

// Bytes of the character at index i of text (length n, i < n): at least 1.
int char_length(const char* text, int n, int i);
// Index of the character before the one at i (i > 0); 0 when i is 0.
int char_before(const char* text, int i);
// Index of the first byte of the character that holds byte p of text (length n).
int char_start(const char* text, int n, int p);
// Index of the character count characters after i, at most n.
int chars_forward(const char* text, int n, int i, int count);
// Index of the character count characters before i, at least 0.
int chars_back(const char* text, int i, int count);
// Number of characters in text[from, to).
int char_count(const char* text, int from, int to);

// How a character is shown.
enum : uint8_t {
    SHOW_PLAIN,    // its bytes as they are
    SHOW_TAB,      // blanks up to the next tab stop
    SHOW_CONTROL,  // '^' and a letter, two cells
    SHOW_INVALID,  // a byte that is no character of the encoding: U+FFFD, one cell
    SHOW_MARK,     // a combining mark with nothing to combine with: on a blank
};
struct CharShape {
    uint8_t kind;
    uint8_t cells;  // cells of a plain or invalid character (1 or 2; 2 for a control)
};
// The shape of the character of length bytes at text.
CharShape char_shape(const char* text, int length);

// Room char_image needs.
inline constexpr int CHAR_IMAGE_MAX = TEXT_CHAR_MAX + 8;
// The bytes that show the character of length bytes at text when it starts in
// screen column column (a tab reaches the next multiple of 8): written to out,
// which has room for CHAR_IMAGE_MAX bytes. Returns their number; *cells is the
// number of screen cells they take.
int char_image(const char* text, int length, int column, char* out, int* cells);

// Display width of the code point cp: 2 for the wide East Asian characters, 0 for
// combining marks and zero-width characters, 1 otherwise.
int codepoint_width(uint32_t cp);
