// The long option names of set -o: which letter or bit each one sets, the
// settings kept for the machine, the names this build lacks, editor names.
#include <gtest/gtest.h>

#include <cstdint>

#include "builtins/set.h"
#include "core/errors.h"
#include "core/options.h"

namespace {

struct OptionsTest : testing::Test {
    ShellOptions saved_options{};
    bool saved_interactive = false, saved_verify = false, saved_break = false;

    void SetUp() override {
        saved_options = shell_options;
        saved_interactive = interactive;
        saved_verify = system_verify();
        saved_break = system_break();
        shell_options = {};
        // errexit is ignored when interactive is true, so the letter rows would fail on that name
        // without this.
        interactive = false;
    }
    void TearDown() override {
        shell_options = saved_options;
        interactive = saved_interactive;
        set_system_verify(saved_verify);
        set_system_break(saved_break);
    }
};

struct LetterRow {
    const char* name;
    char letter;
};

TEST_F(OptionsTest, LetterRowsSetAndClearTheirLetterOnly) {
    const LetterRow rows[] = {
        {"allexport", 'a'}, {"errexit", 'e'},    {"keyword", 'k'}, {"noexec", 'n'},
        {"noglob", 'f'},    {"nounset", 'u'},    {"privileged", 'p'}, {"verbose", 'v'},
        {"trackall", 'h'},  {"xtrace", 'x'},
    };
    for (const LetterRow& r : rows) {
        SCOPED_TRACE(r.name);
        // Clearing both words lets the checks compare whole words, which also catches a stray bit
        // set next to the right one.
        shell_options.letters = shell_options.named = 0;
        ASSERT_TRUE(set_named_option(r.name, true));
        // Bit 0 stands for 'a': errexit has letter 'e', so the word must be 1 << 4, or 16.
        EXPECT_EQ(shell_options.letters, 1u << (r.letter - 'a'));
        EXPECT_EQ(shell_options.named, 0u);
        EXPECT_EQ(query_named_option(r.name), 1);
        ASSERT_TRUE(set_named_option(r.name, false));
        EXPECT_EQ(shell_options.letters, 0u);
        EXPECT_EQ(query_named_option(r.name), 0);
    }
}

struct NamedRow {
    const char* name;
    uint32_t bit;
};

TEST_F(OptionsTest, NamedRowsSetAndClearTheirBitOnly) {
    const NamedRow rows[] = {
        {"ignoreeof", OPT_IGNOREEOF}, {"markdirs", OPT_MARKDIRS},       {"noclobber", OPT_NOCLOBBER},
        {"vi", OPT_VI},               {"alternation", OPT_ALTERNATION}, {"msdos", OPT_MSDOS},
    };
    for (const NamedRow& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t other = 0x80000000u;  // a bit no row owns stays as it is
        shell_options.named = other;
        ASSERT_TRUE(set_named_option(r.name, true));
        EXPECT_EQ(shell_options.named, other | r.bit);
        EXPECT_EQ(query_named_option(r.name), 1);
        ASSERT_TRUE(set_named_option(r.name, false));
        EXPECT_EQ(shell_options.named, other);
        EXPECT_EQ(shell_options.letters, 0u);
        EXPECT_EQ(query_named_option(r.name), 0);
    }
}

// verify and break belong to the machine: neither option word changes.
TEST_F(OptionsTest, VerifyAndBreakAreTheMachinesSettings) {
    const char* names[] = {"verify", "break"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(set_named_option(name, true));
        EXPECT_EQ(query_named_option(name), 1);
        EXPECT_EQ(shell_options.named, 0u);
        EXPECT_EQ(shell_options.letters, 0u);
        ASSERT_TRUE(set_named_option(name, false));
        EXPECT_EQ(query_named_option(name), 0);
    }
    // The loop left both settings off, so turning on verify alone shows that the two are not tied
    // together.
    set_system_verify(true);
    EXPECT_TRUE(system_verify());
    EXPECT_FALSE(system_break());
}

// The unit tests run on the 32-bit DOS build: realpipes and ignorecase are
// OS/2 rows; names are compared exactly.
TEST_F(OptionsTest, UnknownNamesChangeNothing) {
    // "noglo" and "noglobx" are one character short of and beyond a real name, so prefix matching
    // in either direction would be caught.
    const char* names[] = {"realpipes", "ignorecase", "", "NOGLOB", "noglo", "noglobx", "o"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(set_named_option(name, true));
        // An unknown name gives -1, apart from the 0 of a known option that is off.
        EXPECT_EQ(query_named_option(name), -1);
    }
    EXPECT_EQ(shell_options.letters, 0u);
    EXPECT_EQ(shell_options.named, 0u);
}

TEST_F(OptionsTest, ErrexitIsIgnoredByAnInteractiveShell) {
    interactive = true;
    // The call still reports success: the name is known, and just its effect is dropped. The
    // xtrace check below shows that other letters still work.
    EXPECT_TRUE(set_named_option("errexit", true));
    EXPECT_EQ(shell_options.letters, 0u);
    EXPECT_TRUE(set_named_option("xtrace", true));
    EXPECT_EQ(shell_options.letters, 1u << ('x' - 'a'));
}

}  // namespace
