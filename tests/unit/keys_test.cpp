// The key decoder: terminal bytes as PC (character code, scan code) pairs with the
// shift state, from a buffer and from a descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "host/keys.h"
#include "host/sysio.h"

using namespace std::literals;

namespace {

struct KeyCase {
    std::string_view bytes;
    size_t used;  // bytes the key takes
    int character, scan, dos_shift, os2_shift;
};

// Shift states: Left Shift, Ctrl, Alt, and their sums, as the two builds show them.
constexpr int S = 0x02, C = 0x04, A = 0x08;
constexpr int S2 = 0x0002, C2 = 0x0104, A2 = 0x0208;

const KeyCase key_cases[] = {
    // printable characters: the key that types them, Shift when it is needed
    {"a"sv, 1, 'a', 0x1e, 0, 0},
    {"A"sv, 1, 'A', 0x1e, S, S2},
    {"~"sv, 1, '~', 0x29, S, S2},
    {"@"sv, 1, '@', 0x03, S, S2},
    {" "sv, 1, ' ', 0x39, 0, 0},
    {"ab"sv, 1, 'a', 0x1e, 0, 0},
    // control characters: their letter's key with Ctrl
    {"\001"sv, 1, 1, 0x1e, C, C2},
    {"\003"sv, 1, 3, 0x2e, C, C2},
    {"\032"sv, 1, 26, 0x2c, C, C2},
    {"\0"sv, 1, 0, 0x03, C, C2},
    {"\012"sv, 1, 10, 0x24, C, C2},
    {"\034"sv, 1, 0x1c, 0x2b, C, C2},
    {"\035"sv, 1, 0x1d, 0x1b, C, C2},
    {"\036"sv, 1, 0x1e, 0x07, C, C2},
    {"\037"sv, 1, 0x1f, 0x0c, C, C2},
    // keys with codes of their own
    {"\r"sv, 1, 13, 0x1c, 0, 0},
    {"\t"sv, 1, 9, 0x0f, 0, 0},
    {"\033"sv, 1, 27, 0x01, 0, 0},
    {"\177"sv, 1, 8, 0x0e, 0, 0},
    {"\010"sv, 1, 8, 0x23, C, C2},
    {"\351"sv, 1, 0xe9, 0, 0, 0},
    // cursor and editing keys, normal and application mode, VT220 forms
    {"\033[A"sv, 3, 0, 0x48, 0, 0},
    {"\033OA"sv, 3, 0, 0x48, 0, 0},
    {"\033[B"sv, 3, 0, 0x50, 0, 0},
    {"\033OB"sv, 3, 0, 0x50, 0, 0},
    {"\033[C"sv, 3, 0, 0x4d, 0, 0},
    {"\033[D"sv, 3, 0, 0x4b, 0, 0},
    {"\033[H"sv, 3, 0, 0x47, 0, 0},
    {"\033OH"sv, 3, 0, 0x47, 0, 0},
    {"\033[1~"sv, 4, 0, 0x47, 0, 0},
    {"\033[7~"sv, 4, 0, 0x47, 0, 0},
    {"\033[F"sv, 3, 0, 0x4f, 0, 0},
    {"\033[4~"sv, 4, 0, 0x4f, 0, 0},
    {"\033[8~"sv, 4, 0, 0x4f, 0, 0},
    {"\033[2~"sv, 4, 0, 0x52, 0, 0},
    {"\033[3~"sv, 4, 0, 0x53, 0, 0},
    {"\033[5~"sv, 4, 0, 0x49, 0, 0},
    {"\033[6~"sv, 4, 0, 0x51, 0, 0},
    {"\033[Z"sv, 3, 0, 0x0f, S, S2},
    // their modified forms: the parameter gives the shift state, the BIOS the code
    {"\033[1;5D"sv, 6, 0, 0x73, C, C2},
    {"\033[1;5C"sv, 6, 0, 0x74, C, C2},
    {"\033[1;5F"sv, 6, 0, 0x75, C, C2},
    {"\033[6;5~"sv, 6, 0, 0x76, C, C2},
    {"\033[1;5H"sv, 6, 0, 0x77, C, C2},
    {"\033[5;5~"sv, 6, 0, 0x84, C, C2},
    {"\033[3;5~"sv, 6, 0, 0x93, C, C2},
    {"\033[1;5A"sv, 6, 0, 0x8d, C, C2},
    {"\033[1;2A"sv, 6, 0, 0x48, S, S2},
    {"\033[1;3A"sv, 6, 0, 0x98, A, A2},
    {"\033[1;6A"sv, 6, 0, 0x8d, S | C, S2 | C2},
    {"\033[1;4A"sv, 6, 0, 0x98, S | A, S2 | A2},
    {"\033[1;9A"sv, 6, 0, 0x98, A, A2},
    {"\033[2;3~"sv, 6, 0, 0xa2, A, A2},
    // Ctrl+Alt (7), Ctrl+Alt+Shift (8) and Meta+Ctrl (13) read as the Ctrl form with
    // Alt held: Ctrl+Alt+PgDn is the line editor's Clear key
    {"\033[6;7~"sv, 6, 0, 0x76, C | A, C2 | A2},
    {"\033[6;8~"sv, 6, 0, 0x76, S | C | A, S2 | C2 | A2},
    {"\033[6;13~"sv, 7, 0, 0x76, C | A, C2 | A2},
    {"\033[1;7A"sv, 6, 0, 0x8d, C | A, C2 | A2},
    {"\033[1;8A"sv, 6, 0, 0x8d, S | C | A, S2 | C2 | A2},
    {"\033[1;7B"sv, 6, 0, 0x91, C | A, C2 | A2},
    {"\033[1;7C"sv, 6, 0, 0x74, C | A, C2 | A2},
    {"\033[1;7D"sv, 6, 0, 0x73, C | A, C2 | A2},
    {"\033[1;7H"sv, 6, 0, 0x77, C | A, C2 | A2},
    {"\033[1;7F"sv, 6, 0, 0x75, C | A, C2 | A2},
    {"\033[5;7~"sv, 6, 0, 0x84, C | A, C2 | A2},
    {"\033[2;7~"sv, 6, 0, 0x92, C | A, C2 | A2},
    {"\033[3;7~"sv, 6, 0, 0x93, C | A, C2 | A2},
    {"\033[1;7P"sv, 6, 0, 0x5e, C | A, C2 | A2},
    {"\033[24;7~"sv, 7, 0, 0x8a, C | A, C2 | A2},
    {"\033[1;7Z"sv, 6, 0, 0x94, S | C | A, S2 | C2 | A2},
    // function keys
    {"\033OP"sv, 3, 0, 0x3b, 0, 0},
    {"\033[11~"sv, 5, 0, 0x3b, 0, 0},
    {"\033[[A"sv, 4, 0, 0x3b, 0, 0},
    {"\033OQ"sv, 3, 0, 0x3c, 0, 0},
    {"\033OR"sv, 3, 0, 0x3d, 0, 0},
    {"\033OS"sv, 3, 0, 0x3e, 0, 0},
    {"\033[15~"sv, 5, 0, 0x3f, 0, 0},
    {"\033[[E"sv, 4, 0, 0x3f, 0, 0},
    {"\033[17~"sv, 5, 0, 0x40, 0, 0},
    {"\033[18~"sv, 5, 0, 0x41, 0, 0},
    {"\033[19~"sv, 5, 0, 0x42, 0, 0},
    {"\033[20~"sv, 5, 0, 0x43, 0, 0},
    {"\033[21~"sv, 5, 0, 0x44, 0, 0},
    {"\033[23~"sv, 5, 0, 0x85, 0, 0},
    {"\033[24~"sv, 5, 0, 0x86, 0, 0},
    {"\033[1;2P"sv, 6, 0, 0x54, S, S2},
    {"\033[1;5P"sv, 6, 0, 0x5e, C, C2},
    {"\033[1;3P"sv, 6, 0, 0x68, A, A2},
    {"\033O5P"sv, 4, 0, 0x5e, C, C2},
    {"\033[1;5R"sv, 6, 0, 0x60, C, C2},
    {"\033[21;5~"sv, 7, 0, 0x67, C, C2},
    {"\033[21;3~"sv, 7, 0, 0x71, A, A2},
    {"\033[24;2~"sv, 7, 0, 0x88, S, S2},
    {"\033[24;5~"sv, 7, 0, 0x8a, C, C2},
    {"\033[24;3~"sv, 7, 0, 0x8c, A, A2},
    // an ESC prefix is Alt
    {"\033a"sv, 2, 0, 0x1e, A, A2},
    {"\033A"sv, 2, 0, 0x1e, S | A, S2 | A2},
    {"\033;"sv, 2, 0, 0x27, A, A2},
    {"\0331"sv, 2, 0, 0x78, A, A2},
    {"\0330"sv, 2, 0, 0x81, A, A2},
    {"\033-"sv, 2, 0, 0x82, A, A2},
    {"\033="sv, 2, 0, 0x83, A, A2},
    {"\033!"sv, 2, 0, 0x78, S | A, S2 | A2},
    {"\033 "sv, 2, ' ', 0x39, A, A2},
    {"\033\r"sv, 2, 0, 0x1c, A, A2},
    {"\033\t"sv, 2, 0, 0xa5, A, A2},
    {"\033\177"sv, 2, 0, 0x0e, A, A2},
    {"\033\001"sv, 2, 0, 0x1e, C | A, C2 | A2},
    {"\033\033"sv, 2, 0, 0x01, A, A2},
    {"\033\033OP"sv, 4, 0, 0x68, A, A2},
    {"\033\033[A"sv, 4, 0, 0x98, A, A2},
    {"\033\033[1;5A"sv, 7, 0, 0x8d, C | A, C2 | A2},
    {"\033\033[6;5~"sv, 7, 0, 0x76, C | A, C2 | A2},
    // an introducer with nothing after it is the key typed with Alt
    {"\033["sv, 2, 0, 0x1a, A, A2},
    {"\033O"sv, 2, 0, 0x18, S | A, S2 | A2},
    // a byte that cannot go on a sequence is left for the next key
    {"\033[\003"sv, 2, 0, 0x1a, A, A2},
    {"\033O\r"sv, 2, 0, 0x18, S | A, S2 | A2},
    {"\033\033x"sv, 2, 0, 0x01, A, A2},
    {"\033[1\003"sv, 3, 0, 0, 0, 0},
    // sequences that are not keys are taken whole and read as the unknown key
    {"\033[200~"sv, 6, 0, 0, 0, 0},
    {"\033[?1;2c"sv, 7, 0, 0, 0, 0},
    {"\033[12;40R"sv, 8, 0, 0, 0, 0},
    {"\033[1;99A"sv, 7, 0, 0, 0, 0},
    {"\033[1;2;3A"sv, 8, 0, 0, 0, 0},
    {"\033[99~"sv, 5, 0, 0, 0, 0},
    {"\033[~"sv, 3, 0, 0, 0, 0},
    {"\033[5A"sv, 4, 0, 0, 0, 0},
    {"\033Ox"sv, 3, 0, 0, 0, 0},
    {"\033[123456789~"sv, 12, 0, 0, 0, 0},
    // cut short by the end of the input
    {"\033[1;5"sv, 5, 0, 0, 0, 0},
    {"\033[["sv, 3, 0, 0, 0, 0},
};

std::string describe(std::string_view bytes) {
    std::string out;
    char buf[8];
    for (unsigned char c : bytes) {
        if (c >= 0x21 && c <= 0x7e) {
            out += static_cast<char>(c);
        } else {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

PcKey decoded(std::string_view bytes, size_t* used = nullptr) {
    PcKey key;
    memset(&key, 0xee, sizeof key);
    size_t n = decode_pc_key(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &key);
    if (used) *used = n;
    return key;
}

TEST(Keys, DecodesEachSequence) {
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(describe(c.bytes));
        size_t used = 0;
        PcKey key = decoded(c.bytes, &used);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(key.character, c.character);
        EXPECT_EQ(key.scan, c.scan);
        EXPECT_EQ(key.dos_shift, c.dos_shift);
        EXPECT_EQ(key.os2_shift, c.os2_shift);
    }
}

// The scan codes of a row of the PC keyboard are consecutive, so the whole US
// layout follows from the rows; each key's shifted character shares its code.
TEST(Keys, PrintableCharactersCarryTheirKeysScanCode) {
    struct Row {
        const char* plain;
        const char* shifted;
        int first_scan;
    };
    const Row rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x02},
        {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1e},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2b},
    };
    std::set<int> seen;
    for (const Row& row : rows) {
        for (size_t i = 0; row.plain[i]; i++) {
            std::string plain(1, row.plain[i]), shifted(1, row.shifted[i]);
            SCOPED_TRACE(plain + " " + shifted);
            PcKey p = decoded(plain), s = decoded(shifted);
            int scan = row.first_scan + static_cast<int>(i);
            EXPECT_EQ(p.character, static_cast<unsigned char>(row.plain[i]));
            EXPECT_EQ(p.scan, scan);
            EXPECT_EQ(p.dos_shift, 0);
            EXPECT_EQ(s.character, static_cast<unsigned char>(row.shifted[i]));
            EXPECT_EQ(s.scan, scan);
            EXPECT_EQ(s.dos_shift, KEY_DOS_LEFT_SHIFT);
            EXPECT_EQ(s.os2_shift, KEY_OS2_LEFT_SHIFT);
            seen.insert(p.character);
            seen.insert(s.character);
        }
    }
    seen.insert(' ');
    EXPECT_EQ(seen.size(), 95u);  // the rows and the blank are every printable character
}

TEST(Keys, EmptyInputGivesNoKey) {
    size_t used = 1;
    PcKey key = decoded(""sv, &used);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(key.scan, 0);
    EXPECT_EQ(key.character, 0);
}

// A pipe whose read end the decoder reads; closed at the end of the test.
struct KeyPipe {
    int fds[2] = {-1, -1};
    KeyPipe() { EXPECT_EQ(sys_pipe(fds), 0); }
    ~KeyPipe() {
        if (fds[0] >= 0) sys_close(fds[0]);
        if (fds[1] >= 0) sys_close(fds[1]);
    }
    void send(std::string_view bytes) { ASSERT_EQ(sys_write(fds[1], bytes.data(), bytes.size()), static_cast<long>(bytes.size())); }
    void close_input() {
        sys_close(fds[1]);
        fds[1] = -1;
    }
    std::string next() {
        PcKey key;
        if (!read_pc_key(fds[0], &key)) return errno == 0 ? "end" : "error";
        char buf[32];
        snprintf(buf, sizeof buf, "%02x/%02x/%02x/%04x", key.character, key.scan, key.dos_shift,
                 key.os2_shift);
        return buf;
    }
};

TEST(Keys, ReadsKeysOneAfterAnotherUntilTheInputEnds) {
    KeyPipe pipe;
    pipe.send("a\033[A\033[1;5CZ\003"sv);
    pipe.close_input();
    EXPECT_EQ(pipe.next(), "61/1e/00/0000");
    EXPECT_EQ(pipe.next(), "00/48/00/0000");
    EXPECT_EQ(pipe.next(), "00/74/04/0104");
    EXPECT_EQ(pipe.next(), "5a/2c/02/0002");
    EXPECT_EQ(pipe.next(), "03/2e/04/0104");
    EXPECT_EQ(pipe.next(), "end");
    EXPECT_EQ(pipe.next(), "end");
}

TEST(Keys, EscapeAloneIsTheEscKeyOnceThePausePasses) {
    KeyPipe pipe;
    pipe.send("\033"sv);
    EXPECT_EQ(pipe.next(), "1b/01/00/0000");
    // what comes later is new keys, not the rest of a sequence
    pipe.send("[A"sv);
    EXPECT_EQ(pipe.next(), "5b/1a/00/0000");
    EXPECT_EQ(pipe.next(), "41/1e/02/0002");
    pipe.send("\033"sv);
    pipe.close_input();
    EXPECT_EQ(pipe.next(), "1b/01/00/0000");
    EXPECT_EQ(pipe.next(), "end");
}

TEST(Keys, AByteThatEndsABrokenSequenceIsTheNextKey) {
    KeyPipe pipe;
    // a key after each, so that a lost byte shows as the wrong key, and the test
    // stops there instead of waiting for input that never comes
    pipe.send("\033[1\003z"sv);
    EXPECT_EQ(pipe.next(), "00/00/00/0000");
    ASSERT_EQ(pipe.next(), "03/2e/04/0104");
    EXPECT_EQ(pipe.next(), "7a/2c/00/0000");
    EXPECT_FALSE(pc_key_ready(pipe.fds[0], 0));
    // the kept byte counts as waiting input while the descriptor has none
    pipe.send("\033[1\003"sv);
    EXPECT_EQ(pipe.next(), "00/00/00/0000");
    EXPECT_TRUE(pc_key_ready(pipe.fds[0], 0));
    pipe.send("z"sv);
    ASSERT_EQ(pipe.next(), "03/2e/04/0104");
    EXPECT_EQ(pipe.next(), "7a/2c/00/0000");
    EXPECT_FALSE(pc_key_ready(pipe.fds[0], 0));
}

TEST(Keys, AFailedReadIsNoKey) {
    int fds[2];
    ASSERT_EQ(sys_pipe(fds), 0);
    sys_close(fds[0]);
    sys_close(fds[1]);
    PcKey key;
    EXPECT_FALSE(read_pc_key(fds[0], &key));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
