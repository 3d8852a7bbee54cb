// The critical-error handlers of the two DOS builds: their texts byte for byte,
// the answers each key gives, the bell for any other key, Abort turned into Fail
// while the shell itself runs, and the 32-bit handler's silence during the
// shell's own file operations.
#include <gtest/gtest.h>

#include <string>

#include "host/critical.h"
#include "host/files.h"

namespace {

// A console that types the keys of a string and records what is written.
std::string written;
std::string keys;
// Index of the next key to hand out; once it reaches the end of keys, the console reports end of
// input.
size_t next_key = 0;

void record(const char* text, size_t n) { written.append(text, n); }
// The cast keeps bytes from 0x80 up positive, so a 0xff byte can't be mistaken for the -1 that
// means end of input.
int type_key() { return next_key < keys.size() ? static_cast<unsigned char>(keys[next_key++]) : -1; }
const CriticalConsole scripted = {record, type_key};

// Call this before each handler run. The console functions take no context argument and share
// these variables, so without the reset the old text would stay in written and the new run would
// start at the old key position.
void typing(const std::string& k) {
    written.clear();
    keys = k;
    next_key = 0;
}

constexpr unsigned ALL = CRIT_ALLOW_FAIL | CRIT_ALLOW_RETRY | CRIT_ALLOW_IGNORE;

// The drive is counted from 0 for A. The extended code 21 shows up as 0x0015 in the 32-bit text
// and 15h in the 16-bit one; class 11, action 7 and locus 2 are spelled out by the first and
// printed in hex by the second.
CriticalError not_ready(char drive, unsigned flags) {
    return CriticalError{flags, drive - 'A', 2, nullptr, 21, 11, 7, 2};
}

// Everything up to the question; each case appends the bells and the echoed answer. Line ends here
// are \n\r, while the 16-bit handler writes \r\n.
const std::string DOS32_NOT_READY_A =
    "\n\rDrive not ready when reading disk A:\n\r"
    "[Extended Code  : 0x0015\n\r          Class : Media problem\n\r"
    "          Action: Retry after correcting\n\r          Locus : Block device]\n\r"
    "Abort, Ignore, Retry, Fail? ";

TEST(CriticalDos32, AsksWithTheErrorAndTheExtendedInformation) {
    struct Case {
        const char* keys;
        unsigned flags;
        int answer;
        const char* tail;  // after the question
    } cases[] = {
        {"r", ALL, CRIT_RETRY, "R\n\r"},
        {"xR", ALL, CRIT_RETRY, "\aR\n\r"},
        {"I", ALL, CRIT_IGNORE, "I\n\r"},
        {"f", ALL, CRIT_FAIL, "F\n\r"},
        {"a", ALL, CRIT_ABORT, "A\n\r"},
        {"", ALL, CRIT_FAIL, "F\n\r"},  // end of input
    };
    // The question is written once: a refused key adds only a bell, so "xR" leaves "\aR". Either
    // case of a letter is taken, and the echo is upper case.
    for (const Case& c : cases) {
        typing(c.keys);
        EXPECT_EQ(critical_handler_dos32(not_ready('A', c.flags), scripted), c.answer) << c.keys;
        EXPECT_EQ(written, DOS32_NOT_READY_A + c.tail) << c.keys;
    }
}

TEST(CriticalDos32, OnlyTheAllowedAnswersAreOfferedAndTaken) {
    // With no flag set only Abort is offered, so r, i and f each ring the bell before a is taken:
    // three bells.
    typing("rifa");
    EXPECT_EQ(critical_handler_dos32(not_ready('A', 0), scripted), CRIT_ABORT);
    EXPECT_NE(written.find("\n\rAbort? \a\a\aA\n\r"), std::string::npos) << written;
    typing("irf");
    EXPECT_EQ(critical_handler_dos32(not_ready('B', CRIT_ALLOW_FAIL), scripted), CRIT_FAIL);
    EXPECT_NE(written.find("disk B:"), std::string::npos) << written;
    EXPECT_NE(written.find("\n\rAbort, Fail? \a\aF\n\r"), std::string::npos) << written;
}

TEST(CriticalDos32, ADeviceErrorNamesTheDevice) {
    typing("f");
    // The device name is padded with blanks to eight characters, and the expected text shows it
    // trimmed to "PRN:".
    CriticalError e{CRIT_WRITING | CRIT_CHAR_DEVICE | ALL, 0, 9, "PRN     ", 0x1c, 2, 1, 4};
    critical_handler_dos32(e, scripted);
    EXPECT_EQ(written,
              "\n\rOut of paper when writing device  PRN:\n\r"
              "[Extended Code  : 0x001c\n\r          Class : Temporary failure\n\r"
              "          Action: Retry, then abort or ignore\n\r          Locus : Serial device]\n\r"
              "Abort, Ignore, Retry, Fail? F\n\r");
}

TEST(CriticalDos32, TheShellsOwnOperationsFailSilently) {
    // The waiting r would give Retry if the handler asked, so the Fail below shows that no key was
    // taken.
    typing("r");
    file_operation = 1;
    EXPECT_EQ(critical_handler_dos32(not_ready('A', ALL), scripted), CRIT_FAIL);
    // The variable is global: left at 1, it would silence the 32-bit handler in later tests of the
    // same process.
    file_operation = 0;
    EXPECT_EQ(written, "");
}

const std::string DOS16_NOT_READY_A =
    "\r\nDrive not ready when reading disk A:"
    "\r\n(Extended Code: 15h Class: 0Bh Action: 07h Locus: 02h)\r\n"
    "Abort, Ignore, Retry, Fail? ";

// Unlike the 32-bit handler, this one echoes the key in the case it was typed; only the end of
// input yields an upper-case F of its own.
TEST(CriticalDos16, AsksAndEchoesTheKey) {
    struct Case {
        const char* keys;
        unsigned flags;
        bool shell_active;
        int answer;
        const char* tail;
    } cases[] = {
        {"r", ALL, true, CRIT_RETRY, "r\r\n"},
        {"?I", ALL, true, CRIT_IGNORE, "\aI\r\n"},
        {"a", ALL, true, CRIT_FAIL, "a\r\n"},   // the shell is never aborted
        {"A", ALL, false, CRIT_ABORT, "A\r\n"},  // a program is
        {"f", ALL, false, CRIT_FAIL, "f\r\n"},
        {"", ALL, true, CRIT_FAIL, "F\r\n"},
    };
    for (const Case& c : cases) {
        typing(c.keys);
        // When Abort is turned into Fail, only the answer changes: the echo is still the typed a.
        EXPECT_EQ(critical_handler_dos16(not_ready('A', c.flags), scripted, c.shell_active), c.answer)
            << c.keys;
        EXPECT_EQ(written, DOS16_NOT_READY_A + c.tail) << c.keys;
    }
    // without Fail allowed an Abort stays an Abort, and R and F ring the bell
    typing("rfa");
    // The shell is active here too, but Fail is not among the allowed answers, so there is nothing
    // to turn the Abort into.
    EXPECT_EQ(critical_handler_dos16(not_ready('A', 0), scripted, true), CRIT_ABORT);
    EXPECT_NE(written.find("\r\nAbort? \a\aa\r\n"), std::string::npos) << written;
}

TEST(CriticalDos16, TheTextComesFromTheExtendedCode) {
    typing("f");
    // The extended codes that have a text start at 19, so 19 matches message 0 and 21 matches
    // message 2.
    CriticalError e{CRIT_WRITING | ALL, 2, 0, nullptr, 19, 11, 7, 2};
    critical_handler_dos16(e, scripted, true);
    EXPECT_EQ(written,
              "\r\nWrite-protect error when writing disk C:"
              "\r\n(Extended Code: 13h Class: 0Bh Action: 07h Locus: 02h)\r\n"
              "Abort, Ignore, Retry, Fail? f\r\n");
    typing("f");
    // Without CRIT_WRITING the text says "reading". Extended code 0x1c is 28, and 28 - 19 = 9, the
    // same as the plain error code given here.
    CriticalError d{CRIT_CHAR_DEVICE | ALL, 0, 9, "LPT1    ", 0x1c, 2, 1, 4};
    critical_handler_dos16(d, scripted, true);
    EXPECT_EQ(written.substr(0, 40), "\r\nOut of paper when reading device LPT1:");
    typing("f");
    // The two codes disagree on purpose: plain code 0 would read "Write-protect error", so
    // "Unknown error" proves that the extended code picks the text.
    CriticalError u{ALL, 0, 0, nullptr, 0x60, 13, 9, 6};
    critical_handler_dos16(u, scripted, true);
    EXPECT_EQ(written.substr(0, 38), "\r\nUnknown error when reading disk A:\r\n");
    EXPECT_NE(written.find("(Extended Code: 60h Class: 0Dh Action: 09h Locus: 06h)"), std::string::npos);
}

TEST(CriticalMessages, TheTableAndItsEnd) {
    EXPECT_STREQ(critical_message(0), "Write-protect error");
    EXPECT_STREQ(critical_message(2), "Drive not ready");
    EXPECT_STREQ(critical_message(17), "Sharing buffer overflow");
    // Message 17 is the last one; 18 is just past the end, and a negative code must not index the
    // table either.
    for (int code : {18, 19, 255, -1}) EXPECT_STREQ(critical_message(code), "Unknown error") << code;
}

}  // namespace
