// The Windows console's key events give the same keys as the terminal bytes of the
// same key through the decoder: one table of both forms of each key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/keys.h"
#include "platform/win32/console_keys.h"

namespace {

// Each row gives one key in both forms, and the test decodes both and compares the results, so no
// expected PcKey is spelled out. The bytes are measured with strlen, so a sequence containing a
// zero byte can't be a row.
struct SameKey {
    const char* name;
    const char* bytes;  // what a terminal sends
    // Filled in order: key down, virtual key code, character, modifier flags.
    ConsoleKeyEvent event;
};

// Letters need no constant here, because their virtual key code is the upper-case ASCII letter.
// windows.h defines these same names as macros, so including it above this line would break the
// declaration.
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0d, VK_ESCAPE = 0x1b,
                   VK_PRIOR = 0x21, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
                   VK_RIGHT = 0x27, VK_DELETE = 0x2e, VK_F1 = 0x70, VK_F11 = 0x7a;

// Keys without a character carry 0 and can be told only by their virtual key code. In the terminal
// sequences the number after the semicolon is 1 plus Shift 1, Alt 2 and Ctrl 4, so "1;5C" is
// Ctrl+Right. Backspace differs between the forms: the console reports 8, the terminal sends 0x7f.
const SameKey same_keys[] = {
    {"a", "a", {true, 'A', 'a', 0}},
    {"Shift+a", "A", {true, 'A', 'A', CONSOLE_SHIFT}},
    {"Ctrl+A", "\x01", {true, 'A', 1, CONSOLE_LEFT_CTRL}},
    {"Alt+x", "\x1bx", {true, 'X', 'x', CONSOLE_LEFT_ALT}},
    {"Enter", "\r", {true, VK_RETURN, 13, 0}},
    {"Tab", "\t", {true, VK_TAB, 9, 0}},
    {"Shift+Tab", "\x1b[Z", {true, VK_TAB, 9, CONSOLE_SHIFT}},
    {"Backspace", "\x7f", {true, VK_BACK, 8, 0}},
    {"Esc", "\x1b", {true, VK_ESCAPE, 27, 0}},
    {"Up", "\x1b[A", {true, VK_UP, 0, 0}},
    {"Shift+Up", "\x1b[1;2A", {true, VK_UP, 0, CONSOLE_SHIFT}},
    {"Ctrl+Right", "\x1b[1;5C", {true, VK_RIGHT, 0, CONSOLE_LEFT_CTRL}},
    {"Alt+Left", "\x1b[1;3D", {true, VK_LEFT, 0, CONSOLE_LEFT_ALT}},
    {"Home", "\x1b[H", {true, VK_HOME, 0, 0}},
    {"Ctrl+End", "\x1b[1;5F", {true, VK_END, 0, CONSOLE_LEFT_CTRL}},
    {"Ctrl+PgUp", "\x1b[5;5~", {true, VK_PRIOR, 0, CONSOLE_LEFT_CTRL}},
    {"Del", "\x1b[3~", {true, VK_DELETE, 0, 0}},
    {"F1", "\x1bOP", {true, VK_F1, 0, 0}},
    {"Shift+F1", "\x1b[1;2P", {true, VK_F1, 0, CONSOLE_SHIFT}},
    {"Alt+F1", "\x1b[1;3P", {true, VK_F1, 0, CONSOLE_LEFT_ALT}},
    {"F11", "\x1b[23~", {true, VK_F11, 0, 0}},
};

TEST(ConsoleKeys, EachEventGivesTheKeyItsTerminalBytesGive) {
    for (const SameKey& k : same_keys) {
        SCOPED_TRACE(k.name);
        PcKey expected;
        size_t used = decode_pc_key(reinterpret_cast<const unsigned char*>(k.bytes), strlen(k.bytes), &expected);
        // The decoder must take the whole sequence. Otherwise "\x1b[A" could pass as a lone Esc
        // with two bytes left over, and the comparison would be against the wrong key.
        ASSERT_EQ(used, strlen(k.bytes));
        // A fresh state for each row keeps a row from depending on the one before it.
        ConsoleKeyState state = {};
        PcKey got[CONSOLE_KEYS_MAX];
        ASSERT_EQ(console_key_translate(k.event, &state, got), 1u);
        EXPECT_EQ(got[0].character, expected.character);
        EXPECT_EQ(got[0].scan, expected.scan);
        EXPECT_EQ(got[0].dos_shift, expected.dos_shift);
        // A terminal sequence doesn't say which Ctrl or Alt was held, so the rows use the
        // left-hand flags; a right-hand flag has its own test below.
        EXPECT_EQ(got[0].os2_shift, expected.os2_shift);
    }
}

TEST(ConsoleKeys, ACharacterBeyondAsciiComesAsItsUtf8Bytes) {
    ConsoleKeyState state = {};
    PcKey got[CONSOLE_KEYS_MAX];
    // 0xe9 needs two bytes: 0xc0 | (0xe9 >> 6) is 0xc3, and 0x80 | (0xe9 & 0x3f) is 0xa9. Each
    // byte comes as a key of its own.
    ASSERT_EQ(console_key_translate({true, 0, 0xe9, 0}, &state, got), 2u);  // é
    EXPECT_EQ(got[0].character, 0xc3);
    EXPECT_EQ(got[1].character, 0xa9);
    EXPECT_EQ(got[0].scan, 0);
    // a character beyond the Basic Multilingual Plane comes in two halves
    EXPECT_EQ(console_key_translate({true, 0, 0xd83d, 0}, &state, got), 0u);
    // This must use the same state as the call before, which gave no key for the first half.
    // Together they make 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8.
    ASSERT_EQ(console_key_translate({true, 0, 0xde00, 0}, &state, got), 4u);
    EXPECT_EQ(std::string(1, static_cast<char>(got[0].character)) + static_cast<char>(got[1].character) +
                  static_cast<char>(got[2].character) + static_cast<char>(got[3].character),
              "\xf0\x9f\x98\x80");
}

TEST(ConsoleKeys, ReleasesAndLoneModifiersGiveNoKey) {
    ConsoleKeyState state = {};
    PcKey got[CONSOLE_KEYS_MAX];
    // The release still carries the character 'a', so only the key-down field tells it from a
    // press.
    EXPECT_EQ(console_key_translate({false, 'A', 'a', 0}, &state, got), 0u);
    EXPECT_EQ(console_key_translate({true, 0x10, 0, CONSOLE_SHIFT}, &state, got), 0u);  // Shift
    EXPECT_EQ(console_key_translate({true, 0x11, 0, CONSOLE_LEFT_CTRL}, &state, got), 0u);
    EXPECT_FALSE(console_key_counts({true, 0x12, 0, CONSOLE_LEFT_ALT}));
    EXPECT_TRUE(console_key_counts({true, 'A', 'a', 0}));
}

TEST(ConsoleKeys, TheConsoleTellsRightCtrlAndTheLocks) {
    ConsoleKeyState state = {};
    PcKey got[CONSOLE_KEYS_MAX];
    ASSERT_EQ(console_key_translate({true, 'A', 1, CONSOLE_RIGHT_CTRL | CONSOLE_CAPSLOCK_ON}, &state, got), 1u);
    EXPECT_EQ(got[0].character, 1);
    EXPECT_TRUE(got[0].os2_shift & KEY_OS2_RIGHT_CONTROL);
    EXPECT_FALSE(got[0].os2_shift & KEY_OS2_LEFT_CONTROL);
    EXPECT_TRUE(got[0].os2_shift & KEY_OS2_CAPSLOCK_ON);
    EXPECT_TRUE(got[0].dos_shift & 0x40);
}

}  // namespace
