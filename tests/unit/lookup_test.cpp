// Variable lookups stay right whatever the tree goes through: removals, scopes
// that take entries out and put them back, a tree swapped for another, names
// that share their first bytes; and numbers stored as text read as printf would
// write them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "tests/unit/shell_state.h"

namespace {

struct LookupTest : testing::Test {
    ShellState state;

    void SetUp() override { state.enter(); }
    void TearDown() override { state.leave(); }
};

bool exists(const char* name, int index = 0) { return !(find_var(name, index, false)->flags & VAR_NOTFOUND); }
std::string value(const char* name, int index = 0) { return get_var(name, index, false); }

// The entry of (name, index) found by walking the whole tree, or none.
VarEntry* walked_entry(const char* name, int index) {
    for (TreeNode* n = tree_first(vars.root); n; n = tree_next(n)) {
        auto* e = static_cast<VarEntry*>(n->key);
        if (e->index == index && std::string(e->name) == name) return e;
    }
    return nullptr;
}

TEST_F(LookupTest, ARemovedEntryIsNotFoundAgain) {
    set_var("gone", 0, "1");
    ASSERT_TRUE(exists("gone"));
    delete_var(find_var("gone", 0, false));
    EXPECT_FALSE(exists("gone"));
    set_var("gone", 0, "2");
    EXPECT_EQ(value("gone"), "2");
    EXPECT_EQ(find_var("gone", 0, false), walked_entry("gone", 0));
}

TEST_F(LookupTest, ANameLookedUpInVainIsFoundOnceMade) {
    struct Case {
        const char* what;
        void (*make)();
    };
    const Case cases[] = {
        {"set_var", [] { set_var("late", 0, "v"); }},
        {"flags", [] { add_var_flags("late", VAR_EXPORT); }},
        {"assignment", [] { assign_word("late=v", nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(exists("late"));
        EXPECT_FALSE(exists("late"));  // asked twice: the second answer may be remembered
        c.make();
        EXPECT_TRUE(exists("late"));
        EXPECT_EQ(find_var("late", 0, false), walked_entry("late", 0));
        delete_var(find_var("late", 0, false));
    }
}

TEST_F(LookupTest, ScopesTakingEntriesOutAndBackAreFollowed) {
    set_var("kept", 0, "outer");
    EXPECT_EQ(value("kept"), "outer");
    EXPECT_FALSE(exists("fresh"));

    // a subshell's scope: a removal and a creation both undone
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    delete_var(find_var("kept", 0, false));
    EXPECT_FALSE(exists("kept"));
    set_var("fresh", 0, "inner");
    EXPECT_EQ(value("fresh"), "inner");
    pop_scopes();
    EXPECT_EQ(value("kept"), "outer");
    EXPECT_EQ(find_var("kept", 0, false), walked_entry("kept", 0));
    EXPECT_FALSE(exists("fresh"));

    // a function's scope: a local made and gone, the traps out of sight inside
    set_var("~EXIT", 0, "echo bye");
    EXPECT_TRUE(exists("~EXIT"));
    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);
    EXPECT_FALSE(exists("~EXIT"));
    set_var("loc", 0, "1");
    change_var_flags(find_var("loc", 0, false), VAR_LOCAL, 0);
    EXPECT_TRUE(exists("loc"));
    pop_scopes();
    EXPECT_FALSE(exists("loc"));
    EXPECT_EQ(value("~EXIT"), "echo bye");
}

TEST_F(LookupTest, ASwappedTreeIsSearchedItself) {
    set_var("mine", 0, "first tree");
    EXPECT_TRUE(exists("mine"));
    EXPECT_FALSE(exists("theirs"));
    TreeNode* first = vars.root;
    vars.root = nullptr;
    EXPECT_FALSE(exists("mine"));
    set_var("theirs", 0, "second tree");
    EXPECT_TRUE(exists("theirs"));
    TreeNode* second = vars.root;
    vars.root = first;
    EXPECT_EQ(value("mine"), "first tree");
    EXPECT_FALSE(exists("theirs"));
    release_var_tree(second);
}

// Names alike in their first bytes, and elements of one array, each find their
// own entry; so does every name after a random mix of changes.
TEST_F(LookupTest, LookupsAgreeWithTheTreeAfterRandomChanges) {
    const char* names[] = {"a", "ab", "abc", "abd", "b", "ba", "_", "__", "A", "a_1", "PATH", "?", "#"};
    const int indexes[] = {0, 1, 2, 63, 64};
    std::mt19937 random(12345);
    for (int step = 0; step < 4000; step++) {
        const char* name = names[random() % std::size(names)];
        int index = indexes[random() % std::size(indexes)];
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
            set_var(name, index, std::to_string(step).c_str());
            break;
        case 3:
            if (VarEntry* e = walked_entry(name, index)) {
                if (!(e->flags & VAR_NOUNSET)) delete_var(e);
            }
            break;
        case 4:
            if (scope_depth() < 4) push_scope(random() % 2 ? SCOPE_COPY_BACK : SCOPE_SUBSHELL);
            break;
        case 5:
            if (scope_depth() > 0) {
                exec_state.depth = 9;  // below every scope: pops them all
                pop_scopes();
                exec_state.depth = 10;
            }
            break;
        default:
            find_var(name, index, false);
            break;
        }
        for (const char* n : names)
            for (int i : indexes) {
                VarEntry* e = find_var(n, i, false);
                VarEntry* expected = walked_entry(n, i);
                ASSERT_EQ(e->flags & VAR_NOTFOUND ? nullptr : e, expected)
                    << "step " << step << ": " << n << "[" << i << "]";
            }
    }
}

TEST_F(LookupTest, NumbersStoredAsTextReadAsPrintfWritesThem) {
    const long numbers[] = {0, 1, -1, 9, 10, -10, 255, 32767, -32768, INT_MAX, INT_MIN, LONG_MAX, LONG_MIN};
    for (long n : numbers) {
        char expected[32];
        snprintf(expected, sizeof expected, "%ld", n);
        ASSERT_TRUE(set_int_var("text", 0, n));
        EXPECT_EQ(value("text"), expected);
    }
}

TEST_F(LookupTest, IntegersShowTheirBase) {
    struct Case {
        int base;
        long number;
        const char* text;
    };
    const Case cases[] = {
        {10, -42, "-42"}, {2, 5, "[2]101"}, {8, 8, "[8]10"}, {16, 255, "[16]ff"},
        {36, 35, "[36]z"}, {16, -1, "[16]ffffffff"}, {10, INT_MIN, "-2147483648"},
    };
    for (const Case& c : cases) {
        delete_var(find_var("n", 0, false));
        VarEntry* e = find_var("n", 0, true);
        set_number(e, c.number, c.base);
        EXPECT_EQ(value("n"), c.text) << c.base << " " << c.number;
    }
}

// The status takes the same number over and over; a scope still gets back what
// it saw, and a read-only entry still refuses.
TEST_F(LookupTest, RepeatedStatusesKeepScopesRight) {
    ASSERT_TRUE(set_int_var("?", 0, 0));
    ASSERT_EQ(push_scope(SCOPE_SUBSHELL), 0);
    EXPECT_TRUE(set_int_var("?", 0, 0));
    EXPECT_TRUE(set_int_var("?", 0, 3));
    EXPECT_TRUE(set_int_var("?", 0, 3));
    EXPECT_EQ(value("?"), "3");
    pop_scopes();
    EXPECT_EQ(value("?"), "0");

    ASSERT_EQ(push_scope(SCOPE_COPY_BACK), 0);
    EXPECT_TRUE(set_int_var("?", 0, 0));
    EXPECT_TRUE(set_int_var("?", 0, 7));
    pop_scopes();
    EXPECT_EQ(value("?"), "7");  // a function's status stays

    set_positional(nullptr, 0);
    set_positional(nullptr, 0);
    EXPECT_EQ(value("#"), "0");

    change_var_flags(find_var("?", 0, false), VAR_READONLY, 0);
    testing::internal::CaptureStderr();
    bool stored = true;
    {
        RecoveryPoint point;
        try {
            stored = set_int_var("?", 0, 7);
        } catch (ShellUnwind&) {
            stored = false;
        }
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(stored);
    EXPECT_NE(err.find("? is read-only"), std::string::npos);
    change_var_flags(find_var("?", 0, false), 0, VAR_READONLY);
}

}  // namespace
