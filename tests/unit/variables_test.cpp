// Shell variables: lookup, assignment and its refusals, attributes, the special
// variables, positional parameters, scopes and the environment.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "language/scanner.h"
#include "tests/unit/shell_state.h"

namespace {

// Each test runs on a fresh tree made from the defaults table, in an area of its
// own, as an interactive shell (so errors unwind to the test's recovery point).
struct VariablesTest : testing::Test {
    ShellState state;
    // Scope depth before the test body runs; tests compare against it rather than against zero.
    int saved_scopes = 0;

    void SetUp() override {
        state.enter();
        saved_scopes = scope_depth();
    }

    void TearDown() override { state.leave(); }
};

// What a piece of code writes to standard error; an error it raises unwinds to
// the recovery point installed here.
template <typename F>
std::string stderr_of(F f) {
    testing::internal::CaptureStderr();
    {
        // The recovery point lives in an inner block so that it is gone before the captured text
        // is fetched. When f unwinds, the rest of f is skipped, so a result that f was about to
        // assign keeps its earlier value. Tests that need the result therefore set option 'n'
        // first.
        RecoveryPoint point;
        try {
            f();
        } catch (ShellUnwind&) {
        }
    }
    return testing::internal::GetCapturedStderr();
}

// Blocks of area 0 alone.
size_t permanent_blocks() { return count_blocks(0) - count_blocks(1); }

// Reads without the formatting attributes; formatted() below passes true and gets padding, cutting
// and case changes applied.
std::string value(const char* name, int index = 0) { return get_var(name, index, false); }
std::string formatted(const char* name, int index = 0) { return get_var(name, index, true); }
// A lookup that may not create gives a placeholder marked VAR_NOTFOUND for a missing name, so the
// flag and not the pointer tells whether the variable is there.
bool exists(const char* name, int index = 0) {
    return !(find_var(name, index, false)->flags & VAR_NOTFOUND);
}

TEST_F(VariablesTest, AMissingNameGivesTheReadOnlyPlaceholder) {
    VarEntry* e = find_var("NOSUCH", 0, false);
    EXPECT_EQ(e->flags, VAR_READONLY | VAR_NOTFOUND);
    EXPECT_TRUE(is_null_value(e->value));
    EXPECT_STREQ(e->name, "NOSUCH");
    EXPECT_FALSE(exists("NOSUCH"));  // looking did not create it
    // With creation allowed the same name gets a real entry: no flags, and memory in area 0
    // although the test works in another area. A later plain lookup must return that same entry.
    VarEntry* made = find_var("NOSUCH", 0, true);
    EXPECT_EQ(made->flags, 0u);
    EXPECT_EQ(block_area(made), 0);
    EXPECT_EQ(find_var("NOSUCH", 0, false), made);
}

TEST_F(VariablesTest, LookupsAllocateNothing) {
    // The entry is made before the counts are taken, so the loop sees lookups and replacements
    // alone. Names that do not exist, such as "missing" and the unset parameter "1", must not
    // leave entries or scratch blocks either.
    set_var("plain", 0, "text");
    size_t permanent = permanent_blocks();
    size_t scratch = count_blocks(current_area);
    for (int i = 0; i < 1000; i++) {
        find_var("plain", 0, false);
        get_var("plain", 0, true);
        get_var("missing", 0, true);
        get_var("1", 0, false);
        get_int_var("plain", 0);
        set_var("plain", 0, "text");  // replaces its value: one block out, one in
    }
    EXPECT_EQ(permanent_blocks(), permanent);
    EXPECT_EQ(count_blocks(current_area), scratch);
}

TEST_F(VariablesTest, EmptyAssignmentStoresTheSharedEmptyValue) {
    ASSERT_TRUE(assign_word("x=", nullptr));
    EXPECT_TRUE(exists("x"));
    EXPECT_TRUE(is_null_value(find_var("x", 0, false)->value));
    // Text replaced by an empty string has to end at the same null value as a first assignment of
    // nothing. The entry goes on existing, which is what separates it from a name that was not
    // set.
    set_var("y", 0, "abc");
    set_var("y", 0, "");
    EXPECT_TRUE(is_null_value(find_var("y", 0, false)->value));
}

TEST_F(VariablesTest, AssignmentWords) {
    struct Case {
        const char* text;
        bool assigned;
        const char* message;  // on standard error
        const char* name;     // what should then exist (null: nothing checked)
        int index;
        const char* value;
    };
    // Accepted subscripts are plain decimal numbers up to 32767, and leading zeros are allowed. A
    // closed subscript that breaks this, or one followed by more text, is reported as a bad array
    // value. An unclosed bracket, a bad name or a word without '=' is refused silently, since such
    // a word is simply no assignment.
    const Case cases[] = {
        {"x=1", true, "", "x", 0, "1"},
        {"_u9=v w", true, "", "_u9", 0, "v w"},
        {"a[3]=x", true, "", "a", 3, "x"},
        {"a[007]=y", true, "", "a", 7, "y"},
        {"a[32767]=z", true, "", "a", 32767, "z"},
        {"e=a=b", true, "", "e", 0, "a=b"},
        {"a[40000]=x", false, "a: bad array value\n", nullptr, 0, nullptr},
        {"a[1+1]=x", false, "a: bad array value\n", nullptr, 0, nullptr},
        {"a[]=x", false, "a: bad array value\n", nullptr, 0, nullptr},
        {"a[-1]=x", false, "a: bad array value\n", nullptr, 0, nullptr},
        {"a[2]b=x", false, "a: bad array value\n", nullptr, 0, nullptr},
        {"a[3=x", false, "", nullptr, 0, nullptr},
        {"BAD-NAME=x", false, "", nullptr, 0, nullptr},
        {"1a=x", false, "", nullptr, 0, nullptr},
        {"=x", false, "", nullptr, 0, nullptr},
        {"novalue", false, "", nullptr, 0, nullptr},
        {"", false, "", nullptr, 0, nullptr},
    };
    set_opt('n', true);  // errors return, so the result can be seen
    for (const Case& c : cases) {
        // The result starts as the opposite of what is expected, so a call that unwound without
        // returning would fail the comparison. For the same reason index starts at -5, which no
        // row expects.
        bool result = !c.assigned;
        int index = -5;
        std::string err = stderr_of([&] { result = assign_word(c.text, &index); });
        EXPECT_EQ(result, c.assigned) << c.text;
        EXPECT_EQ(err, c.message) << c.text;
        if (c.name) {
            EXPECT_EQ(index, c.index) << c.text;
            EXPECT_EQ(value(c.name, c.index), c.value) << c.text;
        }
    }
    // a[3]=x made element 3 alone; the refused words made nothing
    EXPECT_FALSE(exists("a", 0));
    EXPECT_FALSE(exists("a", 2));
    EXPECT_FALSE(exists("a", 40000));
    EXPECT_FALSE(exists("BAD"));
    // Elements 3, 7 and 32767, from the three accepted subscripts.
    EXPECT_EQ(count_elements("a"), 3);
}

TEST_F(VariablesTest, ReadOnlyAndPositionalParametersAreRefused) {
    set_opt('n', true);
    set_var("r", 0, "1");
    add_var_flags("r", VAR_READONLY);
    // Starts true so that the refusal has to write false into it.
    bool result = true;
    EXPECT_EQ(stderr_of([&] { result = set_var("r", 0, "2"); }), "sh: r is read-only\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(value("r"), "1");
    EXPECT_EQ(exit_status, -1);

    EXPECT_EQ(stderr_of([&] { result = assign_word("r=3", nullptr); }), "sh: r is read-only\n");
    EXPECT_EQ(value("r"), "1");
    // Assigning a number takes another entry point than assigning text, and it has to honour the
    // read-only flag too.
    EXPECT_EQ(stderr_of([&] { set_int_var("r", 0, 4); }), "sh: r is read-only\n");
    EXPECT_EQ(value("r"), "1");

    EXPECT_EQ(stderr_of([&] { result = set_var("1", 0, "x"); }), "sh: 1 is read-only\n");
}

TEST_F(VariablesTest, RestrictedShellRefusesPathEnvAndShell) {
    // SHELL gets its value before the restriction is switched on; afterwards the same call would
    // be refused and there would be no old value to compare.
    set_var("SHELL", 0, "/bin/sh");
    set_opt('n', true);
    restricted = true;
    for (const char* name : {"PATH", "ENV", "SHELL"}) {
        bool result = true;
        std::string err = stderr_of([&] { result = set_var(name, 0, "x"); });
        EXPECT_EQ(err, std::string(name) + ": restricted\n");
        EXPECT_FALSE(result) << name;
    }
    EXPECT_EQ(value("SHELL"), "/bin/sh");
    EXPECT_TRUE(set_var("OTHER", 0, "x"));
}

TEST_F(VariablesTest, FormattedReads) {
    struct Case {
        uint32_t flags;
        int width;
        const char* assigned;
        const char* stored;
        const char* read;
    };
    // Left justification drops leading blanks when the value is stored, and with VAR_ZERO leading
    // zeros as well ("0012" is kept as "12"). Padding, cutting and case changes happen on reading,
    // so the stored text stays whole: "abcdefgh" at width 4 is read as "efgh". VAR_ZERO pads a
    // number with zeros ("0007") but a text such as "x" with blanks.
    const Case cases[] = {
        {VAR_LEFT, 5, "  abcdefg", "abcdefg", "abcde"},
        {VAR_LEFT, 5, "ab", "ab", "ab   "},
        {VAR_LEFT | VAR_ZERO, 5, "0012", "12", "12   "},
        {VAR_ZERO, 4, "7", "7", "0007"},
        {VAR_ZERO, 4, "x", "x", "   x"},
        {VAR_ZERO, 2, "1234", "1234", "34"},
        {VAR_RIGHT, 4, "x", "x", "   x"},
        {VAR_RIGHT, 4, "abcdefgh", "abcdefgh", "efgh"},
        {VAR_RIGHT, 3, "abc", "abc", "abc"},
        {VAR_LOWER, 0, "AbC", "AbC", "abc"},
        {VAR_UPPER, 0, "aBc-1", "aBc-1", "ABC-1"},
        {VAR_LEFT | VAR_UPPER, 3, "abcdef", "abcdef", "ABC"},
        {0, 0, "  as is  ", "  as is  ", "  as is  "},
    };
    for (const Case& c : cases) {
        VarEntry* e = find_var("v", 0, true);
        // Flags and width are written straight into the entry so that they are in force for the
        // first assignment. The entry is deleted at the end of the row, which keeps its attributes
        // from reaching the next one.
        e->flags = c.flags;
        e->width = c.width;
        ASSERT_TRUE(set_var("v", 0, c.assigned));
        EXPECT_EQ(value("v"), c.stored) << c.assigned;
        EXPECT_EQ(formatted("v"), c.read) << c.assigned;
        delete_var(e);
    }
}

TEST_F(VariablesTest, TheFirstAssignmentFixesAMissingWidth) {
    // No width is given with the flag. The first value "abc" sets it to 3, and the longer second
    // value is then read as its first three characters.
    add_var_flags("v", VAR_LEFT);
    set_var("v", 0, "abc");
    set_var("v", 0, "abcdef");
    EXPECT_EQ(formatted("v"), "abc");
}

TEST_F(VariablesTest, AnUnsetValueStaysUnsetWhateverTheAttributes) {
    VarEntry* e = find_var("v", 0, true);
    e->flags = VAR_RIGHT | VAR_UPPER;
    e->width = 4;
    // Padding nothing to width 4 would yield four blanks and make the variable look set, so the
    // null value has to come through untouched.
    EXPECT_TRUE(is_null_value(get_var("v", 0, true)));
}

TEST_F(VariablesTest, IntegerValuesReadInTheirBase) {
    struct Case {
        int base;  // 0: none chosen before the assignment
        const char* assigned;
        const char* read;
        long number;
    };
    // A base other than 10 is shown as a prefix in brackets. In base 16 the number -1 reads as
    // ffffffff, its 32-bit two's complement form, while in base 10 it keeps its sign. In the last
    // row "2#11" is 3, shown in the base 8 chosen earlier.
    const Case cases[] = {
        {16, "255", "[16]ff", 255},
        {0, "-5", "-5", -5},
        {10, "-5", "-5", -5},
        {16, "-1", "[16]ffffffff", -1},
        {2, "5", "[2]101", 5},
        {36, "35", "[36]z", 35},
        {0, "16#ff", "[16]ff", 255},  // the base of the constant becomes the variable's
        {8, "2#11", "[8]3", 3},       // but not over a base already chosen
    };
    for (const Case& c : cases) {
        VarEntry* e = find_var("h", 0, true);
        e->flags = VAR_INTEGER;
        e->base = c.base;
        ASSERT_TRUE(set_var("h", 0, c.assigned));
        EXPECT_EQ(formatted("h"), c.read) << c.assigned;
        // The unformatted read gives the same text, because an integer variable has no stored text
        // to fall back on: the number is converted when it is read and e->value stays null.
        EXPECT_EQ(value("h"), c.read) << c.assigned;
        EXPECT_EQ(get_int_var("h", 0), c.number) << c.assigned;
        EXPECT_TRUE(is_null_value(e->value));
        delete_var(e);
    }
}

TEST_F(VariablesTest, IntegerAttributesOtherThanTheBaseAreNotApplied) {
    VarEntry* e = find_var("n", 0, true);
    e->flags = VAR_INTEGER | VAR_ZERO;
    e->width = 5;
    set_var("n", 0, "42");
    // Zero filling to width 5 would have given "00042".
    EXPECT_EQ(formatted("n"), "42");
}

TEST_F(VariablesTest, AFailedIntegerAssignmentKeepsTheOldNumber) {
    add_var_flags("n", VAR_INTEGER);
    set_var("n", 0, "7");
    // Option 'n' is not set here, so the error may unwind out of set_var; stderr_of catches that.
    // The old number must survive whichever way the call ends.
    std::string err = stderr_of([] { set_var("n", 0, "1 +"); });
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(get_int_var("n", 0), 7);
}

TEST_F(VariablesTest, DecimalReadsOfText) {
    struct Case {
        const char* text;
        long number;
    };
    // Leading blanks are skipped, one sign is taken, and reading stops at the first character that
    // is no digit, so "12abc" gives 12. A sign without a digit right after it gives 0. A number
    // too large is held at 2147483647 and does not wrap round.
    const Case cases[] = {
        {"42", 42}, {"  42", 42}, {"-7", -7}, {"+3", 3}, {"12abc", 12},
        {"abc", 0}, {"", 0},      {"- 3", 0}, {"--3", 0}, {"99999999999", 2147483647},
    };
    for (const Case& c : cases) {
        set_var("t", 0, c.text);
        EXPECT_EQ(get_int_var("t", 0), c.number) << '"' << c.text << '"';
    }
    EXPECT_EQ(get_int_var("never_set", 0), 0);
}

TEST_F(VariablesTest, SetIntVarWritesTextIntoAPlainVariable) {
    // The number becomes text and the variable does not gain the integer attribute. For q, which
    // has the attribute, the number goes into the entry's number field instead.
    ASSERT_TRUE(set_int_var("p", 0, -12));
    EXPECT_EQ(value("p"), "-12");
    EXPECT_FALSE(find_var("p", 0, false)->flags & VAR_INTEGER);
    add_var_flags("q", VAR_INTEGER);
    ASSERT_TRUE(set_int_var("q", 0, 99));
    EXPECT_EQ(find_var("q", 0, false)->number, 99);
    EXPECT_EQ(value("q"), "99");
}

TEST_F(VariablesTest, PathIsNormalised) {
    struct Case {
        const char* assigned;
        const char* stored;
    };
    // Colons that separate directories are stored as semicolons, while the colon after a drive
    // letter stays: "/bin:/usr/bin" becomes "/bin;/usr/bin" but "c:/bin" is left alone. A colon at
    // the very start is a separator after an empty entry.
    const Case cases[] = {
        {"/bin:/usr/bin", "/bin;/usr/bin"},
        {"c:/bin", "c:/bin"},
        {"c:", "c:"},
        {":/bin", ";/bin"},
        {"c:/bin;d:/tools", "c:/bin;d:/tools"},
        {"a\\b:c", "a\\b:c"},
        {"/bin", "/bin"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set_var("PATH", 0, c.assigned));
        EXPECT_EQ(value("PATH"), c.stored) << c.assigned;
    }
    // only the plain variable is a search path
    set_var("PATH", 1, "/x:/y");
    EXPECT_EQ(value("PATH", 1), "/x:/y");
}

TEST_F(VariablesTest, AllexportExportsWhatIsAssigned) {
    set_var("before", 0, "1");
    // Turning the option on does not reach back: "before" was assigned earlier and stays
    // unexported.
    set_opt('a', true);
    set_var("after", 0, "1");
    EXPECT_FALSE(find_var("before", 0, false)->flags & VAR_EXPORT);
    EXPECT_TRUE(find_var("after", 0, false)->flags & VAR_EXPORT);
    // the shell's own entries are no environment material
    char* params[] = {const_cast<char*>("p")};
    set_positional(params, 1);
    for (const char* name : {"?", "#", "~", "~2", "~ERR"}) {
        set_var(name, 0, "1");
        EXPECT_FALSE(find_var(name, 0, false)->flags & VAR_EXPORT) << name;
    }
}

TEST_F(VariablesTest, SecondsCountFromTheAssignedValue) {
    ASSERT_TRUE(assign_word("SECONDS=100", nullptr));
    // Moving the base time back stands in for waiting. The expected value is 100 + 60 = 160, and
    // 161 is allowed in case the clock passes to the next second during the test.
    vars.seconds_base_time -= 60;  // a minute passes
    long s = get_int_var("SECONDS", 0);
    EXPECT_GE(s, 160);
    EXPECT_LE(s, 161);
    EXPECT_EQ(value("SECONDS"), std::to_string(s));
}

TEST_F(VariablesTest, RandomRepeatsAfterSeeding) {
    uint32_t seed = 1;
    // The expected sequence is worked out here independently of the shell. Unsigned 32-bit
    // arithmetic wraps, which the generator relies on, and bits 16 to 30 of the seed are the
    // result, from 0 to 32767. Seed 1 becomes 1103527590, which gives 16838, and the next number
    // is 5758.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<long>((seed >> 16) & 32767);
    };
    assign_word("RANDOM=1", nullptr);
    long a = get_int_var("RANDOM", 0);
    long b = get_int_var("RANDOM", 0);
    EXPECT_EQ(a, next());
    EXPECT_EQ(b, next());
    assign_word("RANDOM=1", nullptr);
    EXPECT_EQ(get_int_var("RANDOM", 0), a);
    // After seeding again the first number has been taken by the read above, so this read gives
    // the second one. Reading as text advances the sequence just as reading as a number does.
    EXPECT_EQ(value("RANDOM"), std::to_string(b));
    for (int i = 0; i < 1000; i++) {
        long r = get_int_var("RANDOM", 0);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST_F(VariablesTest, RemovedSpecialMeaningsMakeOrdinaryVariables) {
    // With both bits set the names lose their special behaviour: moving the clock base no longer
    // changes SECONDS, and two reads of RANDOM give the same 9.
    vars.special_removed |= SPECIAL_SECONDS | SPECIAL_RANDOM;
    assign_word("SECONDS=5", nullptr);
    vars.seconds_base_time -= 100;
    EXPECT_EQ(get_int_var("SECONDS", 0), 5);
    assign_word("RANDOM=9", nullptr);
    EXPECT_EQ(get_int_var("RANDOM", 0), 9);
    EXPECT_EQ(get_int_var("RANDOM", 0), 9);
}

TEST_F(VariablesTest, DefaultsTable) {
    struct Case {
        const char* name;
        uint32_t flags;
        const char* read;
    };
    // A null in the last column leaves the value unchecked and compares the flags alone. The flags
    // are compared for equality, so an extra attribute in the defaults fails as well as a lacking
    // one.
    const Case cases[] = {
        {"COLUMNS", VAR_INTEGER, "80"},
        {"HISTSIZE", VAR_INTEGER, "100"},
        {"LINES", VAR_INTEGER, "25"},
        {"OPTIND", VAR_INTEGER, "1"},
        {"OSMODE", VAR_INTEGER | VAR_NOUNSET | VAR_EXPORT, nullptr},
        {"$", VAR_INTEGER | VAR_NOUNSET, nullptr},
        {"_", VAR_EXPORT, ""},
        {"PATH", VAR_NOUNSET | VAR_EXPORT, ";c:/bin;c:/usr/bin"},
        {"IFS", VAR_NOUNSET | VAR_EXPORT, " \t\n"},
        {"PS1", VAR_NOUNSET | VAR_EXPORT, "%e$ "},
        {"PS3", VAR_EXPORT, "#? "},
        {"HOME", VAR_EXPORT, ""},
    };
    for (const Case& c : cases) {
        VarEntry* e = find_var(c.name, 0, false);
        EXPECT_EQ(e->flags, c.flags) << c.name;
        if (c.read) {
            EXPECT_EQ(formatted(c.name), c.read) << c.name;
        }
    }
    EXPECT_EQ(value("#"), "0");
}

TEST_F(VariablesTest, FlagsChangeOnlyForNames) {
    add_var_flags("f", VAR_TAGGED | VAR_UPPER);
    clear_var_flags("f", VAR_UPPER);
    EXPECT_EQ(find_var("f", 0, false)->flags, VAR_TAGGED);
    // Both flags are asked for, but an element takes the tag alone.
    add_var_flags_at("arr", 2, VAR_EXPORT | VAR_TAGGED);
    EXPECT_EQ(find_var("arr", 2, false)->flags, VAR_TAGGED);  // elements are not exported
    // Neither of these is a variable name, so the calls must pass without effect; "-x" in
    // particular must not come into being.
    add_var_flags("9lives", VAR_EXPORT);
    add_var_flags("-x", VAR_EXPORT);
    EXPECT_FALSE(exists("-x"));
}

TEST_F(VariablesTest, ArrayElementsAreOrderedRunsOfOneName) {
    // Assigned out of order and mixed with the neighbours "ab" and "A", so that the order checked
    // below comes from the tree and not from the assignments.
    for (const char* w : {"a[5]=five", "a=zero", "ab=other", "a[1]=one", "A=upper"})
        ASSERT_TRUE(assign_word(w, nullptr)) << w;
    EXPECT_EQ(count_elements("a"), 3);
    EXPECT_EQ(count_elements("ab"), 1);
    EXPECT_EQ(count_elements("zz"), 0);
    std::string seen;
    // tree_next does not stop at the end of an array but goes on into the next name, so a walk
    // over the elements has to compare names and break off itself.
    for (TreeNode* n = find_first_element("a"); n; n = tree_next(n)) {
        auto* e = static_cast<VarEntry*>(n->key);
        if (strcmp(e->name, "a") != 0) break;
        seen += std::to_string(e->index) + "=" + e->value + " ";
    }
    EXPECT_EQ(seen, "0=zero 1=one 5=five ");
    // Removing the middle element closes no gap: the last element keeps its index 5.
    delete_var(find_var("a", 1, false));
    EXPECT_EQ(count_elements("a"), 2);
    EXPECT_EQ(value("a", 5), "five");
    EXPECT_EQ(find_first_element("nothing"), nullptr);
}

TEST_F(VariablesTest, PositionalParameters) {
    char* params[] = {const_cast<char*>("a"), const_cast<char*>("b c"), const_cast<char*>("")};
    set_dollar_zero("script");
    set_positional(params, 3);
    EXPECT_EQ(value("0"), "script");
    EXPECT_EQ(value("1"), "a");
    EXPECT_EQ(value("2"), "b c");
    EXPECT_EQ(value("3"), "");
    EXPECT_FALSE(is_null_value(get_var("3", 0, false)));  // set, though empty
    EXPECT_TRUE(is_null_value(get_var("4", 0, false)));
    // Parameter 1 with subscript 1 is parameter 2. Counting the elements of "1" therefore gives
    // the number of parameters.
    EXPECT_EQ(value("1", 1), "b c");  // a subscript counts on from the number
    EXPECT_EQ(value("#"), "3");
    EXPECT_EQ(count_elements("1"), 3);
    EXPECT_EQ(get_int_var("#", 0), 3);

    // replacing keeps $0 and may take the old parameters as the new ones
    set_positional(vars.positional + 2, 2);
    EXPECT_EQ(value("0"), "script");
    EXPECT_EQ(value("1"), "b c");
    EXPECT_EQ(value("#"), "2");

    // The swap hands the previous set to the caller, $0 included. That is why changing $0 to
    // "func" afterwards does no harm: restore_positional brings "script" back along with the two
    // parameters.
    PositionalParams saved = swap_positional(params, 1);
    set_dollar_zero("func");
    EXPECT_EQ(value("0"), "func");
    EXPECT_EQ(value("1"), "a");
    EXPECT_EQ(value("#"), "1");
    restore_positional(saved);
    EXPECT_EQ(value("0"), "script");
    EXPECT_EQ(value("1"), "b c");
    EXPECT_EQ(value("#"), "2");
}

TEST_F(VariablesTest, ManyPositionalParameters) {
    std::vector<std::string> words;
    std::vector<char*> params;
    for (int i = 1; i <= 1200; i++) words.push_back("p" + std::to_string(i));
    // The pointers are taken in a loop of their own once words has its full size. Growing the
    // vector moves the strings, and a pointer taken earlier could then point at freed memory.
    for (auto& w : words) params.push_back(w.data());
    set_positional(params.data(), static_cast<int>(params.size()));
    EXPECT_EQ(value("10"), "p10");
    EXPECT_EQ(value("999"), "p999");
    EXPECT_EQ(value("1000"), "p1000");
    EXPECT_EQ(value("#"), "1200");
}

TEST_F(VariablesTest, FunctionScopeCopiesBack) {
    set_var("x", 0, "0");
    set_var("kept", 0, "caller");
    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);
    EXPECT_EQ(value("x"), "0");
    set_var("x", 0, "1");
    set_var("created", 0, "new");
    set_var("kept", 0, "local");  // typeset kept=local inside the function
    // The entry is marked local after its assignment, within the scope. The mark decides what
    // happens on leaving: x and created have none and are carried to the caller, while kept is
    // dropped and the caller's value returns.
    find_var("kept", 0, false)->flags |= VAR_LOCAL;
    pop_scopes();
    EXPECT_EQ(value("x"), "1");
    EXPECT_EQ(value("created"), "new");
    EXPECT_EQ(value("kept"), "caller");
    EXPECT_EQ(scope_depth(), saved_scopes);
}

TEST_F(VariablesTest, SubshellScopeLeavesNothingBehind) {
    set_var("x", 0, "0");
    add_var_flags("n", VAR_INTEGER);
    set_var("n", 0, "5");
    // The array that holds the scopes is released before both counts, so it does not show up as a
    // difference in permanent blocks.
    release_scope_array();
    size_t permanent = permanent_blocks();
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    EXPECT_EQ(value("n"), "5");
    set_var("x", 0, "1");
    set_var("y", 0, "new");
    set_var("n", 0, "6");
    // Letter options and named options belong to the subshell's state too and must go back with
    // the variables.
    set_opt('x', true);
    shell_options.named |= OPT_NOCLOBBER;
    pop_scopes();
    release_scope_array();
    EXPECT_EQ(value("x"), "0");
    EXPECT_FALSE(exists("y"));
    EXPECT_EQ(value("n"), "5");
    EXPECT_FALSE(opt('x'));
    EXPECT_EQ(shell_options.named, 0u);
    EXPECT_EQ(permanent_blocks(), permanent);
}

TEST_F(VariablesTest, OptionsSetInAFunctionEndWithIt) {
    set_opt('e', true);
    // Variables of a copy-back scope pass to the caller, but options do not: 'e' switched off
    // inside is on again afterwards, and 'x' and OPT_MARKDIRS are gone.
    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);
    set_opt('x', true);
    set_opt('e', false);
    shell_options.named |= OPT_MARKDIRS;
    pop_scopes();
    EXPECT_TRUE(opt('e'));
    EXPECT_FALSE(opt('x'));
    EXPECT_EQ(shell_options.named, 0u);  // the copy-back flag does not leak into the options
}

TEST_F(VariablesTest, ACallersLocalIsSharedWithTheFunctionsItCalls) {
    set_var("v", 0, "global");
    // The depth is set by hand, as calls at levels 11 and 12 would do it. pop_scopes reads it to
    // know which scopes have ended.
    exec_state.depth = 11;
    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);  // f: typeset v=f
    set_var("v", 0, "f");
    find_var("v", 0, false)->flags |= VAR_LOCAL;
    exec_state.depth = 12;
    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);  // g: v=g
    set_var("v", 0, "g");
    // g did not make v local, so its value "g" is carried into f. There it lands on f's local,
    // which has to keep its mark; without the mark the next pop would carry "g" on into the global
    // variable.
    pop_scopes();  // g returns
    exec_state.depth = 11;
    EXPECT_EQ(value("v"), "g");
    EXPECT_TRUE(find_var("v", 0, false)->flags & VAR_LOCAL);
    pop_scopes();  // f returns
    EXPECT_EQ(value("v"), "global");
}

TEST_F(VariablesTest, PopsOnlyScopesAtOrAboveTheDepth) {
    exec_state.depth = 11;
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    set_var("depth", 0, "11");
    exec_state.depth = 12;
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    set_var("depth", 0, "12");
    // The depth is still 12, so the scope opened at 11 stays open and its value shows again.
    // Lowering the depth to 11 first lets the next call close that one too.
    pop_scopes();
    EXPECT_EQ(scope_depth(), saved_scopes + 1);
    EXPECT_EQ(value("depth"), "11");
    exec_state.depth = 11;
    pop_scopes();
    EXPECT_EQ(scope_depth(), saved_scopes);
    EXPECT_FALSE(exists("depth"));
}

TEST_F(VariablesTest, TrapTextsStayOutOfFunctionScopes) {
    set_var("~2", 0, "echo int");
    set_var("~", 0, std::filesystem::current_path().c_str());
    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);
    // A function does not see its caller's traps, though it does see its other variables. A trap
    // set inside is dropped on leaving and the caller's text comes back. The subshell further down
    // does see the trap.
    EXPECT_FALSE(exists("~2"));
    EXPECT_TRUE(exists("~"));  // the directory is no trap
    set_var("~2", 0, "echo other");
    pop_scopes();
    EXPECT_EQ(value("~2"), "echo int");
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    EXPECT_EQ(value("~2"), "echo int");
    pop_scopes();
}

TEST_F(VariablesTest, ADirectoryChangedInsideAScopeIsUndone) {
    namespace fs = std::filesystem;
    fs::path start = fs::current_path();
    fs::path inner = fs::temp_directory_path();
    set_var("~", 0, start.c_str());
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    // The link points at the "~" entry, which holds the name of the current directory.
    ASSERT_NE(vars.cwd_link, nullptr);
    EXPECT_EQ(std::string(vars.cwd_link->value), start.string());
    // Both the real directory of the process and the entry are changed, and the pop has to put
    // both back. If one were left behind, the shell's idea of where it is would no longer match
    // the system's.
    fs::current_path(inner);  // cd inside the subshell
    set_var("~", 0, inner.c_str());
    pop_scopes();
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_EQ(std::string(vars.cwd_link->value), start.string());
}

TEST_F(VariablesTest, AVanishedDirectoryFallsBackToTheRoot) {
    namespace fs = std::filesystem;
    fs::path start = fs::current_path();
    for (bool quiet : {false, true}) {
        // The name of a directory that does not exist stands for one removed while the subshell
        // ran. Leaving the scope then cannot go back to it and settles on the root, with a warning
        // unless option 'w' is set.
        set_var("~", 0, "/no/such/directory/here");
        set_opt('w', quiet);
        ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
        std::string err = stderr_of([] { pop_scopes(); });
        EXPECT_EQ(err, quiet ? "" : "Warning: current directory reset to /\n");
        EXPECT_EQ(fs::current_path(), fs::path("/"));
        // The pop has left the process in "/", so the starting directory is put back by hand for
        // the next round and for the tests that follow.
        fs::current_path(start);
    }
}

TEST_F(VariablesTest, ImportingTheEnvironment) {
    char* env[] = {
        const_cast<char*>("FOO=bar"),        const_cast<char*>("BAD-NAME=x"),
        const_cast<char*>("SECONDS=5"),      const_cast<char*>("a[1+1]=x"),
        const_cast<char*>("noequals"),       const_cast<char*>("PATH=/usr/bin:/bin"),
        const_cast<char*>("EMPTY="),         const_cast<char*>("=odd"),
        const_cast<char*>("COLUMNS=132"),    nullptr,
    };
    // Entries that are no valid assignment are passed over without a word, including the bad
    // subscript that assign_word would report.
    std::string err = stderr_of([&] { import_environment(env); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(value("FOO"), "bar");
    EXPECT_TRUE(find_var("FOO", 0, false)->flags & VAR_EXPORT);
    EXPECT_FALSE(exists("BAD"));
    EXPECT_FALSE(exists("BAD-NAME"));
    EXPECT_FALSE(exists("a", 2));
    // SECONDS from outside is not taken over: its base value stays 0, so the variable goes on
    // counting from the shell's own start.
    EXPECT_EQ(vars.seconds_base_value, 0);
    EXPECT_LT(get_int_var("SECONDS", 0), 5);
    // Imported values pass through the same conversion as assigned ones, so the colon has become a
    // semicolon.
    EXPECT_EQ(value("PATH"), "/usr/bin;/bin");
    EXPECT_TRUE(exists("EMPTY"));
    EXPECT_TRUE(find_var("EMPTY", 0, false)->flags & VAR_EXPORT);
    EXPECT_EQ(get_int_var("COLUMNS", 0), 132);
}

// The environment as one string per entry, for comparing.
std::vector<std::string> entries(char** env) {
    std::vector<std::string> out;
    // A null environment gives an empty list, so a comparison with expected entries fails cleanly
    // instead of reading through the null pointer.
    for (; env && *env; env++) out.push_back(*env);
    return out;
}

struct EnvironmentTest : VariablesTest {
    void SetUp() override {
        // The base class has to build the tree first, since the loop below strips the export flag
        // from the default variables. What build_environment returns afterwards comes from the
        // test alone.
        VariablesTest::SetUp();
        // start from a known set of exported variables
        for (TreeNode* n = tree_first(vars.root); n; n = tree_next(n))
            static_cast<VarEntry*>(n->key)->flags &= ~VAR_EXPORT;
    }
};

TEST_F(EnvironmentTest, ExportedPlainVariablesWithTheirFormattedValues) {
    set_var("B", 0, "2");
    set_var("A", 0, "one");
    set_var("A", 3, "element");
    set_var("hidden", 0, "x");
    set_var("U", 0, "up");
    add_var_flags("U", VAR_UPPER);
    add_var_flags("N", VAR_INTEGER);
    set_var("N", 0, "16#1f");
    for (const char* name : {"B", "A", "U", "N"}) add_var_flags(name, VAR_EXPORT);
    // Set directly, because add_var_flags_at would drop the export flag for an element. Even an
    // element carrying the flag must stay out of the environment. The entries are expected in the
    // order of the names, although B was assigned first.
    find_var("A", 3, false)->flags |= VAR_EXPORT;
    EXPECT_EQ(entries(build_environment(false)),
              (std::vector<std::string>{"A=one", "B=2", "N=[16]1f", "U=UP"}));
}

TEST_F(EnvironmentTest, MsDosFormatEntriesGetBackslashes) {
    set_var("COMSPEC", 0, "c:/dos/command.com");
    add_var_flags("COMSPEC", VAR_EXPORT | VAR_MSDOS);
    set_var("P", 0, "a/b");
    add_var_flags("P", VAR_EXPORT);
    std::vector<std::string> plain{"COMSPEC=c:/dos/command.com", "P=a/b"};
    // The conversion needs two things: the variable's own VAR_MSDOS flag, and either the argument
    // or the shell option. P lacks the flag and keeps its slash in both lists.
    std::vector<std::string> converted{"COMSPEC=c:\\dos\\command.com", "P=a/b"};
    EXPECT_EQ(entries(build_environment(false)), plain);
    EXPECT_EQ(entries(build_environment(true)), converted);
    shell_options.named |= OPT_MSDOS;
    EXPECT_EQ(entries(build_environment(false)), converted);
    EXPECT_EQ(value("COMSPEC"), "c:/dos/command.com");  // the variable keeps its slashes
}

TEST_F(EnvironmentTest, TooLargeAnEnvironmentGivesNone) {
    set_var("A", 0, "1");
    add_var_flags("A", VAR_EXPORT);
    add_var_flags("BIG", VAR_EXPORT);
    // "A=1" counts 1 + 1 + 2, "BIG=..." 3 + length + 2: the sum must stay below 32512
    std::string fits(32511 - 4 - 5, 'x');
    // The text is 32502 characters long, so BIG counts 3 + 32502 + 2 = 32507 and with the 4 of
    // "A=1" the sum is 32511, the largest that is accepted. One more character makes it 32512, and
    // then no environment is built, not even a shortened one.
    set_var("BIG", 0, fits.c_str());
    char** env = build_environment(false);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(entries(env).size(), 2u);
    set_var("BIG", 0, (fits + "x").c_str());
    EXPECT_EQ(build_environment(false), nullptr);
}

// Scope scenarios in a small command language; steps are separated by ';'.
//   x=1  a[2]=v      an assignment word
//   local x=1        typeset inside a function: x becomes local to the innermost scope
//   int x=3  tag x   the integer or tagged attribute (then the assignment, if any)
//   num x=5          a number assigned the way the shell sets "?" and "#"
//   read x           a lookup (SECONDS and RANDOM change when they are read)
//   left x=5         left justified with width 5, written the way typeset does it
//   unset x  unset a[2]   every element of the name, or one element
//   trap 2=text      the text of a trap ("~2")
//   f{ ... }         a function call's scope
//   ( ... )          a subshell's scope
//   env A=1 B=2{ ... }   a command's leading assignments (exported and local)
//   error            the command loop's clean-up: every scope of the script pops
//   ?x=1  ?!x  ?x:it  ?x@5   x has the value 1 / does not exist / has exactly the
//                    attributes i and t (local not counted) / has the width 5
struct ScopeScript {
    const char* what;
    const char* steps;
};

std::vector<std::string> split_steps(const char* steps) {
    std::vector<std::string> out;
    std::string cur;
    // The loop also visits the closing NUL, which ends the last step as a ';' would. Blanks are
    // trimmed at both ends but kept inside, so "env A=1 B=2{" stays one step, and empty steps are
    // dropped.
    for (const char* p = steps;; p++) {
        if (*p == ';' || !*p) {
            size_t a = cur.find_first_not_of(' ');
            size_t b = cur.find_last_not_of(' ');
            if (a != std::string::npos) out.push_back(cur.substr(a, b - a + 1));
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// "a[3]" as a name and an index.
std::pair<std::string, int> element(const std::string& word) {
    size_t open = word.find('[');
    if (open == std::string::npos) return {word, 0};
    // std::stoi stops at the closing bracket, so "a[3]" gives "a" and 3. A word without a bracket
    // means element 0.
    return {word.substr(0, open), std::stoi(word.substr(open + 1))};
}

std::string flag_letters(uint32_t flags) {
    struct Letter {
        uint32_t bit;
        char letter;
    };
    // The order of this table is the order of the letters in the result, so a script has to write
    // "it" and not "ti". VAR_LOCAL has no letter, which is why scripts can compare attributes
    // without regard to it.
    const Letter letters[] = {{VAR_INTEGER, 'i'}, {VAR_LEFT, 'L'},  {VAR_READONLY, 'r'},
                              {VAR_TAGGED, 't'},  {VAR_UPPER, 'u'}, {VAR_EXPORT, 'x'}};
    std::string out;
    for (const Letter& l : letters)
        if (flags & l.bit) out += l.letter;
    return out;
}

void remove_elements(const std::string& word) {
    auto [name, index] = element(word);
    // The entries are collected first and deleted after the walk, because tree_next needs the
    // current node to be still in the tree. With a subscript in the word one element is taken,
    // without one the whole run of the name.
    std::vector<VarEntry*> doomed;
    for (TreeNode* n = find_first_element(name.c_str()); n; n = tree_next(n)) {
        auto* e = static_cast<VarEntry*>(n->key);
        if (name != e->name) break;
        if (word.find('[') == std::string::npos || e->index == index) doomed.push_back(e);
    }
    for (VarEntry* e : doomed) delete_var(e);
}

// Runs the steps with the caller at execution depth base; checks report the case.
struct ScriptRunner {
    const char* what;
    // The n-th scope the script opens runs at depth base + n, and open counts those not yet
    // closed. The scopes of a script therefore lie above the depth of the caller, and clearing
    // them cannot close a scope the caller opened at base.
    int base;
    int open = 0;

    void push(int flag) {
        exec_state.depth = base + ++open;
        ASSERT_EQ(push_scope(flag), 0) << what;
    }
    void pop() {
        ASSERT_GT(open, 0) << what << ": nothing to close";
        // The pop must run at the depth of the scope that ends, and the script then goes on at the
        // depth below. With base 10 and two open scopes it pops at 12 and continues at 11.
        exec_state.depth = base + open--;
        pop_scopes();
        exec_state.depth = base + open;
    }
    void assign(const std::string& word) { EXPECT_TRUE(assign_word(word.c_str(), nullptr)) << what << ": " << word; }
    // name, with "=value" assigned afterwards when present
    std::string name_part(const std::string& word) { return word.substr(0, word.find('=')); }
    // the attributes, then the assignment when the word has one
    void attributes(const std::string& word, uint32_t bits) {
        auto [name, index] = element(name_part(word));
        // The attributes come first. "int h=16#ff" needs the integer flag in place for its value
        // to be read as a number, and "local x=1" needs the new local entry, or the assignment
        // would change the caller's x.
        add_var_flags_at(name.c_str(), index, bits);
        if (word.find('=') != std::string::npos) assign(word);
    }

    void check(const std::string& c) {
        if (c[0] == '!') {
            auto [name, index] = element(c.substr(1));
            EXPECT_FALSE(exists(name.c_str(), index)) << what << ": " << c;
            return;
        }
        // The first of the three signs splits the check, so the expected text may itself contain
        // the others. "s:" with nothing after it demands that s has none of the listed attributes.
        size_t at = c.find_first_of("=:@");
        ASSERT_NE(at, std::string::npos) << c;
        auto [name, index] = element(c.substr(0, at));
        VarEntry* e = find_var(name.c_str(), index, false);
        // This has to be fatal, since the placeholder for a missing name would otherwise be
        // compared as if it were the variable.
        ASSERT_FALSE(e->flags & VAR_NOTFOUND) << what << ": " << c << " (missing)";
        std::string expected = c.substr(at + 1);
        if (c[at] == '=') {
            EXPECT_EQ(value(name.c_str(), index), expected) << what << ": " << c;
        } else if (c[at] == ':') {
            EXPECT_EQ(flag_letters(e->flags), expected) << what << ": " << c;
        } else {
            EXPECT_EQ(e->width, std::stoi(expected)) << what << ": " << c;
        }
    }

    void step(const std::string& s) {
        auto word = [&](size_t skip) { return s.substr(skip); };
        // Tested before the general case below, because this step ends in '{' as well.
        if (s.rfind("env ", 0) == 0) {
            push(SCOPE_COPY_BACK);
            // Four characters of "env " and one of "{" come off: "env A=1 B=2{" has 12 characters
            // and leaves the 7 of "A=1 B=2".
            std::string rest = s.substr(4, s.size() - 5);  // without "env " and "{"
            for (size_t from = 0; from < rest.size();) {
                size_t to = rest.find(' ', from);
                if (to == std::string::npos) to = rest.size();
                std::string a = rest.substr(from, to - from);
                int index = 0;
                EXPECT_TRUE(assign_word(a.c_str(), &index)) << what << ": " << a;
                // The scope is already open, so marking the entries local makes them vanish at the
                // closing brace. For an element the export flag does not stick, which the script
                // with a[2] checks.
                add_var_flags_at(element(name_part(a)).first.c_str(), index, VAR_EXPORT | VAR_LOCAL);
                from = to + 1;
            }
        } else if (s.back() == '{') {
            push(SCOPE_COPY_BACK);  // f{, g{, h{: function calls
        } else if (s == "(") {
            push(SCOPE_SUBSHELL);
        } else if (s == "}" || s == ")") {
            pop();
        } else if (s == "error") {
            // Depth base + 1 belongs to the outermost scope of the script, so one call closes it
            // and all those above it. The script then goes on as if it had opened none.
            exec_state.depth = base + 1;
            pop_scopes();
            open = 0;
            exec_state.depth = base;
        } else if (s[0] == '?') {
            check(s.substr(1));
        } else if (s.rfind("local ", 0) == 0) {
            attributes(word(6), VAR_LOCAL);
        } else if (s.rfind("int ", 0) == 0) {
            attributes(word(4), VAR_INTEGER);
        } else if (s.rfind("tag ", 0) == 0) {
            attributes(word(4), VAR_TAGGED);
        } else if (s.rfind("num ", 0) == 0) {
            std::string w = word(4);
            auto [name, index] = element(name_part(w));
            set_int_var(name.c_str(), index, std::stol(w.substr(w.find('=') + 1)));
        } else if (s.rfind("read ", 0) == 0) {
            auto [name, index] = element(word(5));
            get_var(name.c_str(), index, true);
        } else if (s.rfind("left ", 0) == 0) {
            std::string w = word(5);
            VarEntry* e = find_var(name_part(w).c_str(), 0, true);
            ASSERT_TRUE(change_var_flags(e, VAR_LEFT, VAR_RIGHT)) << what;
            // touch_var goes before the direct write to the entry, so that an enclosing subshell
            // can put the old width back. In the script for this, v=abc has width 3, reads as 2
            // inside the parentheses and is 3 again afterwards.
            ASSERT_TRUE(touch_var(e)) << what;
            e->width = std::stoi(w.substr(w.find('=') + 1));
        } else if (s.rfind("unset ", 0) == 0) {
            remove_elements(word(6));
        } else if (s.rfind("trap ", 0) == 0) {
            std::string w = word(5);
            size_t eq = w.find('=');
            // A trap's text is an ordinary variable with '~' before its name: "trap 2=int" assigns
            // "int" to "~2".
            set_var(("~" + w.substr(0, eq)).c_str(), 0, w.substr(eq + 1).c_str());
        } else {
            assign(s);
        }
    }

    void run(const char* steps) {
        for (const std::string& s : split_steps(steps)) {
            step(s);
            // A failed ASSERT inside a helper leaves that helper alone, so the script has to be
            // stopped here before later steps work on a broken state.
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(open, 0) << what << ": scopes left open";
    }
};

// Every entry with all its fields, in tree order; the order itself is checked.
std::string snapshot() {
    std::string out;
    const VarEntry* prev = nullptr;
    for (TreeNode* n = tree_first(vars.root); n; n = tree_next(n)) {
        auto* e = static_cast<VarEntry*>(n->key);
        if (prev) {
            // Strictly less is demanded, so two entries with the same name and index fail just as
            // a wrong order does.
            VarKey key{prev->name, prev->index};
            EXPECT_LT(compare_var(&key, e), 0) << "tree out of order at " << e->name;
        }
        prev = e;
        char buf[96];
        // The flags are printed in full, VAR_LOCAL included, so a local mark that outlived its
        // scope shows up as a difference.
        snprintf(buf, sizeof buf, "[%d]=%s/%d/%d/%d/%x\n", e->index, e->value, e->number, e->base, e->width,
                 e->flags);
        out += e->name;
        out += buf;
    }
    return out;
}

void fresh_variables() {
    release_var_tree(vars.root);
    vars.root = nullptr;
    // The link pointed into the tree just released, so it is cleared before the defaults are made.
    vars.cwd_link = nullptr;
    create_default_variables();
}

// Scripts that contain "error" leave their braces unclosed where the error ends the scopes for
// them. As an example of a longer one: in the script about a callee's change, h sets v to h, both
// returns carry it down to f's local, and when f ends the global 0 appears again.
const ScopeScript scope_scripts[] = {
    {"a function's assignment stays, its local does not",
     "x=0; y=0; f{; x=1; local y=1; ?y=1; }; ?x=1; ?y=0"},
    {"a local made in a function goes with it", "f{; local n=1; local m; }; ?!n; ?!m"},
    {"locals at several levels",
     "v=global; f{; local v=f; g{; ?v=f; v=g; h{; local v=h; ?v=h; }; ?v=g; }; ?v=g; }; ?v=global"},
    {"typeset of a caller's local in the callee shadows it",
     "v=0; f{; local v=f; g{; local v=g; w=g; }; ?v=f; ?w=g; }; ?v=0; ?w=g"},
    {"a callee's change of the caller's local ends with the caller",
     "v=0; f{; local v=f; g{; v=g; h{; v=h; }; }; ?v=h; }; ?v=0"},
    {"a subshell inside a function", "x=0; f{; x=1; (; x=2; y=2; ?x=2; ); ?x=1; ?!y; }; ?x=1; ?!y"},
    {"a function inside a subshell", "x=0; (; f{; x=1; y=1; local z=1; }; ?x=1; ?y=1; ?!z; ); ?x=0; ?!y; ?!z"},
    {"a function in a subshell in a function",
     "x=0; f{; (; g{; x=1; local z=1; w=1; }; ?x=1; ?!z; ?w=1; ); ?x=0; ?!w; }; ?x=0; ?!w"},
    {"unset inside a subshell is undone",
     "x=0; a[3]=3; a[5]=5; (; unset x; unset a; ?!x; ?!a[3]; x=new; ); ?x=0; ?a[3]=3; ?a[5]=5"},
    {"unset inside a function stays", "x=0; a[1]=1; a[2]=2; f{; unset x; unset a[1]; }; ?!x; ?!a[1]; ?a[2]=2"},
    {"unset in a function called from a subshell", "x=0; (; f{; unset x; }; ?!x; ); ?x=0"},
    {"unset of a function's local leaves the caller's", "x=0; f{; local x=1; unset x; ?!x; }; ?x=0"},
    {"a local unset and assigned again as an ordinary variable", "x=0; f{; local x=1; unset x; x=2; }; ?x=2"},
    {"an unset global shadowed by a new local stays unset", "x=0; f{; unset x; local x=1; ?x=1; }; ?!x"},
    {"a variable made and unset again inside a function", "f{; t=1; unset t; }; ?!t; (; t=1; unset t; ); ?!t"},
    {"integer and attribute changes are undone by a subshell",
     "int n=5; s=abc; int h=16#ff; (; n=7; tag s; int s=3; h=10; ?n=7; ?s=3; ?s:it; ?h=[16]a; ); "
     "?n=5; ?s=abc; ?s:; ?h=[16]ff; ?h:i"},
    {"numbers set directly are undone", "int n=5; (; num n=9; num t=4; ?n=9; ?t=4; ); ?n=5; ?!t"},
    {"attribute changes in a function stay, a local's do not",
     "s=abc; l=x; f{; tag s; int s=4; local l; tag l; }; ?s=4; ?s:it; ?l=x; ?l:"},
    {"a width set directly is undone", "v=abc; (; left v=2; ?v@2; ?v:L; ); ?v@3; ?v:"},
    {"traps are out of sight in a function and come back",
     "trap 2=int; trap ERR=err; f{; ?!~2; ?!~ERR; trap 2=inner; trap 0=exit; ?~2=inner; }; "
     "?~2=int; ?~ERR=err; ?!~0"},
    {"a subshell sees the traps and restores them", "trap 2=int; (; ?~2=int; trap 2=sub; trap 0=x; ); ?~2=int; ?!~0"},
    {"traps in a subshell in a function", "trap 2=int; f{; (; trap 2=x; ); ?!~2; g{; trap 0=y; }; ?!~0; }; ?~2=int"},
    {"leading assignments vanish with their command",
     "A=0; env A=1 B=2{; ?A=1; ?A:x; ?B=2; ?B:x; }; ?A=0; ?A:; ?!B"},
    {"leading assignments before a function that changes them",
     "env A=1{; A=2; g{; A=3; C=3; }; ?A=3; }; ?!A; ?C=3"},
    {"leading assignments of an element", "env a[2]=x{; ?a[2]=x; ?a[2]:; }; ?!a[2]"},
    {"an error pops every scope",
     "x=0; f{; x=1; (; x=2; y=1; g{; local x=3; z=3; error; ?x=1; ?!y; ?!z"},
    {"an error puts the traps back", "trap 2=int; f{; trap 2=new; (; g{; error; ?~2=int"},
    {"scopes opened again after an error", "x=0; f{; local x=1; error; f{; x=2; }; ?x=2; (; x=3; ); ?x=2"},
};

// Each scenario, and then nothing of it may outlive the tree it worked on.
TEST_F(VariablesTest, ScopeScenarios) {
    for (const ScopeScript& c : scope_scripts) {
        fresh_variables();
        release_scope_array();
        size_t blocks = permanent_blocks();
        ScriptRunner{c.what, exec_state.depth}.run(c.steps);
        // The script's own variables are replaced by a new set of defaults before the second
        // count. A difference then means a block that belongs to no tree, such as a saved entry
        // nobody released.
        fresh_variables();
        release_scope_array();
        EXPECT_EQ(permanent_blocks(), blocks) << c.what;
    }
}

// The same scenarios inside a subshell: the enclosing scope takes over what the
// inner ones keep, and afterwards the tree and the permanent blocks are exactly
// as before.
TEST_F(VariablesTest, ScopeScenariosInsideASubshellLeaveNothing) {
    for (const ScopeScript& c : scope_scripts) {
        fresh_variables();
        release_scope_array();
        std::string before = snapshot();
        size_t blocks = permanent_blocks();
        // This scope is opened at the present depth, one below the first scope of the script. An
        // "error" step therefore leaves it open, and the pop after the run closes it.
        ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
        ScriptRunner{c.what, exec_state.depth}.run(c.steps);
        pop_scopes();
        release_scope_array();
        EXPECT_EQ(snapshot(), before) << c.what;
        EXPECT_EQ(permanent_blocks(), blocks) << c.what;
    }
}

TEST_F(VariablesTest, RepeatedScopesDoNotGrowMemory) {
    const char* bodies[] = {
        "f{; }",
        "(; )",
        "x=1; f{; x=2; local y=3; int n=4; unset z; z=5; }",
        "trap 2=a; trap 15=b; f{; trap 2=c; }",
        "x=1; (; x=2; unset x; f{; x=3; }; )",
        "env A=1 B=2{; }",
        "f{; (; g{; local q=1; w=2; error",
    };
    for (const char* body : bodies) {
        fresh_variables();
        // One run before the count lets the body create its lasting variables and the scope array.
        // The 300 runs after it find them in place and must not add to them.
        ScriptRunner{body, exec_state.depth}.run(body);
        size_t blocks = permanent_blocks();
        for (int i = 0; i < 300; i++) ScriptRunner{body, exec_state.depth}.run(body);
        EXPECT_EQ(permanent_blocks(), blocks) << body;
    }
}

TEST_F(VariablesTest, DollarMinusFollowsTheOptionsBack) {
    for (int flag : {SCOPE_COPY_BACK, SCOPE_SUBSHELL}) {
        set_option_letters();
        EXPECT_EQ(value("-"), "") << flag;
        ASSERT_EQ(push_scope(flag), 0);
        set_opt('x', true);
        set_option_letters();
        EXPECT_EQ(value("-"), "x") << flag;
        pop_scopes();
        EXPECT_FALSE(opt('x')) << flag;
        // set_option_letters is not called after the pop, so leaving the scope must itself bring
        // "-" into line with the restored options.
        EXPECT_EQ(value("-"), "") << flag;
    }
}

TEST_F(VariablesTest, IfsMarksFollowIfsBack) {
    // The cast keeps a char with a negative value from indexing before the start of the table.
    auto marked = [](char c) { return (char_class[static_cast<unsigned char>(c)] & CLASS_IFS) != 0; };
    struct Case {
        int flag;
        const char* inside;  // null: IFS removed inside
        char after;          // marked afterwards
        char not_after;      // not marked afterwards
    };
    // The character marks are a second copy of what IFS says and have to follow it. Leaving a
    // subshell brings ':' back and takes ',' away, also when IFS was deleted inside; leaving a
    // function keeps the new ','.
    const Case cases[] = {
        {SCOPE_SUBSHELL, ",", ':', ','},
        {SCOPE_SUBSHELL, nullptr, ':', ' '},
        {SCOPE_COPY_BACK, ",", ',', ':'},
    };
    for (const Case& c : cases) {
        set_var("IFS", 0, ":");
        ASSERT_EQ(push_scope(c.flag), 0);
        if (c.inside) set_var("IFS", 0, c.inside);
        else delete_var(find_var("IFS", 0, false));
        pop_scopes();
        EXPECT_TRUE(marked(c.after)) << c.flag << " " << c.after;
        EXPECT_FALSE(marked(c.not_after)) << c.flag << " " << c.not_after;
    }
}

TEST_F(VariablesTest, TheDirectoryLinkFollowsTheEntry) {
    namespace fs = std::filesystem;
    fs::path start = fs::current_path();
    set_var("~", 0, start.c_str());
    // a subshell that removes "~" and makes a new one: the link ends on the old entry
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    VarEntry* outer = vars.cwd_link;
    ASSERT_NE(outer, nullptr);
    // Deleting the entry must clear the link at once, or it would point at an entry no longer in
    // the tree. After the pop the link is compared with the old pointer: the subshell has to bring
    // back the very same entry, not a copy.
    delete_var(outer);
    EXPECT_EQ(vars.cwd_link, nullptr);
    set_var("~", 0, "/");
    pop_scopes();
    EXPECT_EQ(vars.cwd_link, outer);
    EXPECT_EQ(std::string(vars.cwd_link->value), start.string());
    EXPECT_EQ(fs::current_path(), start);
}

TEST_F(VariablesTest, ChangesThroughTheEntryApiAreRefusedForThePlaceholder) {
    VarEntry* p = find_var("nothing", 0, false);
    ASSERT_TRUE(p->flags & VAR_NOTFOUND);
    // An open subshell gives touch_var a scope to save entries for. The placeholder belongs to no
    // variable, so saving or flagging it must be refused, as must a null pointer.
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    EXPECT_FALSE(touch_var(p));
    EXPECT_FALSE(change_var_flags(p, VAR_EXPORT, 0));
    EXPECT_FALSE(touch_var(nullptr));
    pop_scopes();
    EXPECT_FALSE(exists("nothing"));
}

// Random work under a subshell's scope, with function and subshell scopes,
// locals, traps, removals and errors mixed in: when the subshell ends the tree
// and the permanent blocks are exactly as before.
TEST_F(VariablesTest, RandomWorkInsideASubshellIsUndoneExactly) {
    // A fixed seed makes each run of the test take the same steps, so a failure can be repeated.
    std::mt19937 rng(12345);
    const char* names[] = {"a", "b", "a[2]", "a[7]", "IFS", "~2", "~ERR", "PS3", "RANDOM", "SECONDS"};
    const char* texts[] = {"1", "22", "333", "", "4444"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 300; round++) {
        fresh_variables();
        // An element and a trap exist before the subshell starts, which gives the random steps
        // something old to change or remove, not just new entries.
        assign_word("a[7]=seven", nullptr);
        set_var("~ERR", 0, "err");
        release_scope_array();
        std::string before = snapshot();
        size_t blocks = permanent_blocks();
        ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
        std::string what = "round " + std::to_string(round);
        // The runner keeps a bare pointer to the text, so the string what has to live as long as
        // the runner does.
        ScriptRunner run{what.c_str(), exec_state.depth};
        std::string trail;
        for (int op = 0; op < 60; op++) {
            std::string name = names[pick(10)];
            bool trap = name[0] == '~';
            std::string text = texts[pick(5)];
            std::string s;
            switch (pick(12)) {
            // At six open scopes the two opening choices turn into closing ones, which bounds the
            // nesting. Either closing sign pops the innermost scope whatever its kind, so the
            // signs need not match.
            case 0: s = run.open < 6 ? "f{" : "}"; break;
            case 1: s = run.open < 6 ? "(" : ")"; break;
            case 2: s = run.open ? "}" : "f{"; break;
            case 3: s = "unset " + name; break;
            case 4: s = trap ? "trap " + name.substr(1) + "=" + text : "local " + name + "=" + text; break;
            // pick(3) keeps to the first three texts, which are numbers. Traps get no integer
            // attribute and are tagged instead.
            case 5: s = trap ? "tag " + name : "int " + name + "=" + texts[pick(3)]; break;
            case 6: s = pick(4) ? "tag " + name : "error"; break;
            case 7: s = "read " + name; break;
            case 8: s = trap ? "read " + name : "num " + name + "=" + texts[pick(3)]; break;
            // The numbers 9 to 11 end here, so a plain assignment or trap is the most frequent
            // step.
            default: s = trap ? "trap " + name.substr(1) + "=" + text : name + "=" + text; break;
            }
            // The step is noted before it runs, so the trail printed on failure includes the one
            // that failed.
            trail += s + "; ";
            run.step(s);
            ASSERT_FALSE(HasFatalFailure()) << trail;
        }
        while (run.open) run.pop();
        pop_scopes();
        release_scope_array();
        ASSERT_EQ(snapshot(), before) << trail;
        ASSERT_EQ(permanent_blocks(), blocks) << trail;
    }
}

// Function scopes without locals and traps change nothing about what a run of
// assignments and removals leaves behind: the same steps give the same tree
// with and without them (and with and without a subshell around).
TEST_F(VariablesTest, FunctionScopesWithoutLocalsAreTransparent) {
    std::mt19937 rng(777);
    const char* names[] = {"a", "b", "a[2]", "c"};
    const char* texts[] = {"1", "22", "", "4444"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 300; round++) {
        std::vector<std::string> steps;
        int open = 0;
        for (int op = 0; op < 40; op++) {
            std::string name = names[pick(4)];
            switch (pick(7)) {
            case 0: steps.push_back("f{"); open++; break;
            case 1:
                // A closing step is produced when something is open; otherwise this choice adds
                // nothing. The loop after the generator closes what is left, so the list is
                // balanced.
                if (open) {
                    steps.push_back("}");
                    open--;
                }
                break;
            case 2: steps.push_back("unset " + name); break;
            case 3: steps.push_back("int " + name + "=" + texts[pick(2)]); break;
            case 4: steps.push_back("tag " + name); break;
            default: steps.push_back(name + "=" + texts[pick(4)]); break;
            }
        }
        for (; open; open--) steps.push_back("}");
        std::string what = "round " + std::to_string(round);
        auto run = [&](bool scopes, bool wrapped) {
            fresh_variables();
            if (wrapped) {
                // An ASSERT would not compile here: it returns without a value, and this lambda
                // returns a string.
                EXPECT_EQ(push_scope(SCOPE_SUBSHELL), 0);
            }
            ScriptRunner r{what.c_str(), exec_state.depth};
            for (const std::string& s : steps) {
                if (scopes || (s != "f{" && s != "}")) r.step(s);
            }
            // The picture is taken while the subshell is still open, since popping it would undo
            // the very changes to be compared.
            std::string out = snapshot();
            if (wrapped) pop_scopes();
            return out;
        };
        std::string plain = run(false, false);
        std::string trail;
        for (const std::string& s : steps) trail += s + "; ";
        // The same list of steps is used for the three runs, so a difference from the plain one
        // can come from the scopes alone: a value, a removal or an attribute that was not carried
        // back as it was made.
        ASSERT_EQ(run(true, false), plain) << trail;
        ASSERT_EQ(run(true, true), plain) << trail;
    }
}

}  // namespace
