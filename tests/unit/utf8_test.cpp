// Characters of the edit line: which locale makes them UTF-8 sequences, where a
// character starts and ends, and how many cells it takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interactive/utf8.h"
#include "shell_state.h"

namespace {

struct TextEncodingTest : testing::Test {
    ShellState shell;
    void SetUp() override { shell.enter(); }
    void TearDown() override {
        shell.leave();
        set_text_utf8(false);
    }
};

struct LocaleCase {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

TEST_F(TextEncodingTest, TheFirstLocaleVariableSetNamesTheCharacterSet) {
    const LocaleCase cases[] = {
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.utf8", true},
        {nullptr, nullptr, "de_DE.UTF-8@euro", true},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "UTF-8", false},  // no character set part
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "C.UTF-8", false},   // LC_ALL wins
        {"", "C.UTF-8", "C", true},         // an empty LC_ALL counts as unset
        {nullptr, "POSIX", "C.UTF-8", false},
    };
    for (const LocaleCase& c : cases) {
        const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 3; i++) set_var(names[i], 0, values[i] ? values[i] : "");
        EXPECT_EQ(refresh_text_encoding(), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

struct LengthCase {
    const char* text;
    int index;
    int length;
};

TEST(Utf8Text, ACharacterIsAWellFormedSequenceWithItsMarks) {
    set_text_utf8(true);
    const LengthCase cases[] = {
        {"a", 0, 1},
        {"\xc3\xa9x", 0, 2},               // é
        {"\xe4\xb8\xad", 0, 3},            // 中
        {"\xf0\x9f\x98\x80", 0, 4},        // an emoji
        {"e\xcc\x81x", 0, 3},              // e and a combining acute accent
        {"\xc3\xa9\xcc\x81\xcc\x82", 0, 6},  // é with two marks
        {"\xa9x", 0, 1},                   // a lone continuation byte
        {"\xc0\x80", 0, 1},                // an overlong NUL
        {"\xed\xa0\x80", 0, 1},            // a surrogate
        {"\xe4\xb8", 0, 1},                // a sequence cut short
        {"\xf5\x80\x80\x80", 0, 1},        // beyond U+10FFFF
        {"\xff", 0, 1},
    };
    for (const LengthCase& c : cases) {
        int n = static_cast<int>(strlen(c.text));
        EXPECT_EQ(char_length(c.text, n, c.index), c.length) << c.text;
    }
    set_text_utf8(false);
    EXPECT_EQ(char_length("\xc3\xa9", 2, 0), 1);  // bytes in any other locale
}

TEST(Utf8Text, StepsBackAndForthByWholeCharacters) {
    set_text_utf8(true);
    const char* t = "a\xc3\xa9" "e\xcc\x81" "\xe4\xb8\xad\xa9" "b";  // a é é́ 中 0xa9 b
    int n = static_cast<int>(strlen(t));
    const int starts[] = {0, 1, 3, 6, 9, 10, 11};
    for (int k = 1; k < 7; k++) {
        EXPECT_EQ(char_before(t, starts[k]), starts[k - 1]) << k;
        EXPECT_EQ(chars_forward(t, n, starts[k - 1], 1), starts[k]) << k;
    }
    for (int k = 0; k < 6; k++)
        for (int p = starts[k]; p < starts[k + 1]; p++) EXPECT_EQ(char_start(t, n, p), starts[k]);
    EXPECT_EQ(chars_back(t, n, 3), starts[3]);
    EXPECT_EQ(chars_forward(t, n, 0, 100), n);
    EXPECT_EQ(char_count(t, 0, n), 6);
    set_text_utf8(false);
}

struct ImageCase {
    const char* text;
    int column;
    std::string image;
    int cells;
};

TEST(Utf8Text, ImagesAndCells) {
    set_text_utf8(true);
    const ImageCase cases[] = {
        {"x", 0, "x", 1},
        {"\xc3\xa9", 0, "\xc3\xa9", 1},
        {"\xe4\xb8\xad", 0, "\xe4\xb8\xad", 2},           // wide
        {"\xef\xbc\xa1", 0, "\xef\xbc\xa1", 2},           // a full-width letter
        {"\t", 3, "     ", 5},                            // to the next multiple of 8
        {"\x01", 0, "^A", 2},
        {"\x7f", 0, "^?", 2},
        {"\xa9", 0, "\xef\xbf\xbd", 1},                   // an invalid byte: U+FFFD
        {"\xc2\x85", 0, "\xef\xbf\xbd", 1},               // a control of the second set
        {"\xcc\x81", 0, " \xcc\x81", 1},                  // a mark on its own
    };
    for (const ImageCase& c : cases) {
        char out[CHAR_IMAGE_MAX];
        int cells = -1;
        int n = char_image(c.text, static_cast<int>(strlen(c.text)), c.column, out, &cells);
        EXPECT_EQ(std::string(out, n), c.image) << c.text;
        EXPECT_EQ(cells, c.cells) << c.text;
    }
    set_text_utf8(false);
    char out[CHAR_IMAGE_MAX];
    int cells;
    EXPECT_EQ(char_image("\xa9", 1, 0, out, &cells), 1);  // a byte is written as it is
    EXPECT_EQ(out[0], '\xa9');
}

}  // namespace
