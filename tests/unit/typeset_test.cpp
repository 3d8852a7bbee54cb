// typeset's name operands, and repeated typeset and unset keeping memory level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/typeset.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"

namespace {

// name_len, index and subscripted count for accepted rows alone; the refused rows fill them with
// zeros that are not compared.
struct NameCase {
    const char* text;
    bool ok;
    size_t name_len;
    int index;
    bool subscripted;
};

TEST(TypesetNames, NamesAndSubscripts) {
    const NameCase cases[] = {
        {"x", true, 1, 0, false},
        {"_a1", true, 3, 0, false},
        {"arr[0]", true, 3, 0, true},
        {"arr[32767]", true, 3, 32767, true},
        {"arr[007]", true, 3, 7, true},
        {"arr[32768]", false, 0, 0, false},
        {"arr[]", false, 0, 0, false},
        {"arr[1+1]", false, 0, 0, false},
        {"arr[-1]", false, 0, 0, false},
        {"arr[1]x", false, 0, 0, false},
        {"arr[1", false, 0, 0, false},
        {"1x", false, 0, 0, false},
        {"", false, 0, 0, false},
        {"a-b", false, 0, 0, false},
        {"~", false, 0, 0, false},
        {"-x", false, 0, 0, false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The three results start at values that the plain row "x" does not expect (99, 99, true),
        // so a parser that left the index or the flag unwritten for a name without a subscript
        // would fail here.
        size_t name_len = 99;
        int index = 99;
        bool subscripted = true;
        bool ok = parse_variable_name(c.text, strlen(c.text), &name_len, &index, &subscripted);
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        EXPECT_EQ(name_len, c.name_len);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(subscripted, c.subscripted);
    }
}

// Only the part before '=' is read: the length given stops the parse.
TEST(TypesetNames, TheLengthLimitsTheText) {
    const char* text = "arr[2]=value[3]";
    size_t name_len;
    int index;
    bool subscripted;
    // Six characters cover "arr[2]" exactly, so the '=' and the second bracket pair lie outside
    // the text given and index 2 is found, not 3.
    ASSERT_TRUE(parse_variable_name(text, 6, &name_len, &index, &subscripted));
    EXPECT_EQ(name_len, 3u);
    EXPECT_EQ(index, 2);
}

// A tree of its own, in an area of its own, as an interactive shell.
struct TypesetMemoryTest : testing::Test {
    VarState saved_vars{};
    bool saved_interactive = false;
    ShellOptions saved_options{};
    int saved_area = 0;

    void SetUp() override {
        saved_vars = vars;
        saved_interactive = interactive;
        saved_options = shell_options;
        saved_area = current_area;
        // The old tree is not released here, since saved_vars still points to it and TearDown puts
        // it back.
        vars.root = nullptr;
        vars.cwd_link = nullptr;
        interactive = true;
        shell_options.letters = 0;
        current_area = saved_area + 1;
    }
    void TearDown() override {
        // The test's tree has to go before vars is overwritten, because vars.root is the pointer
        // that leads to it.
        release_var_tree(vars.root);
        vars = saved_vars;
        interactive = saved_interactive;
        shell_options = saved_options;
        release_area(saved_area + 1);
        current_area = saved_area;
    }

    int run(int (*handler)(int, char**), std::initializer_list<const char*> words) {
        // Room for 15 words and the closing null pointer.
        char* argv[16];
        int argc = 0;
        for (const char* w : words) argv[argc++] = const_cast<char*>(w);
        argv[argc] = nullptr;
        int status = handler(argc, argv);
        release_area(current_area);  // as the command loop does after each command
        return status;
    }
};

// Taking the count for area 1 away from the count for area 0 leaves the permanent blocks, so
// scratch memory of the commands does not blur the comparison.
size_t permanent_blocks() { return count_blocks(0) - count_blocks(1); }

TEST_F(TypesetMemoryTest, RepeatedCommandsKeepThePermanentAreaLevel) {
    // n, s and e are made before the level is taken, so the loop measures replacement of existing
    // entries. t is made and unset within one round and should add nothing either.
    run(builtin_typeset, {"typeset", "-i", "n=1"});
    run(builtin_typeset, {"typeset", "-L8", "s=text"});
    run(builtin_export, {"export", "e=1"});
    size_t level = permanent_blocks();
    for (int i = 0; i < 200; i++) {
        // The value is evaluated as an expression: n starts at 1 and gains 1 in 200 rounds, which
        // gives the 201 checked at the end.
        ASSERT_EQ(run(builtin_typeset, {"typeset", "-i", "n=n+1"}), 0);
        ASSERT_EQ(run(builtin_typeset, {"typeset", "-L8", "s=other"}), 0);
        ASSERT_EQ(run(builtin_typeset, {"typeset", "+i", "s"}), 0);
        ASSERT_EQ(run(builtin_export, {"export", "e=2"}), 0);
        ASSERT_EQ(run(builtin_typeset, {"typeset", "-u", "t=x"}), 0);
        ASSERT_EQ(run(builtin_unset, {"unset", "t"}), 0);
    }
    EXPECT_EQ(permanent_blocks(), level);
    EXPECT_EQ(get_int_var("n", 0), 201);
}

TEST_F(TypesetMemoryTest, ABadNumericValueLeavesNothingBehind) {
    // The level is taken before y exists. The expression "1 +" lacks its second operand, so the
    // command has to return 1 and also take back the entry it may have made for y.
    size_t level = permanent_blocks();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(builtin_typeset, {"typeset", "-i", "y=1 +"}), 1);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("bad numeric value: y (1 +)\n"), std::string::npos) << messages;
    EXPECT_TRUE(find_var("y", 0, false)->flags & VAR_NOTFOUND);
    EXPECT_EQ(permanent_blocks(), level);
}

}  // namespace
