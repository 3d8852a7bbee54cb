// The conditional-expression evaluator of test, [ and [[: words in, status and
// messages out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builtins/test.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"

namespace {

// One table row: run() hands the words to builtin_test as an argument vector and compares the
// returned status and the complete text on standard error with the row. Because the text is
// matched exactly, a row with "" also asserts that nothing was printed.
struct ExprCase {
    std::vector<std::string> words;  // the command name first
    int status;
    const char* message;  // what goes to standard error, "" for nothing
};

// Errors unwind to the evaluator's own recovery point, as in an interactive shell.
struct TestExpr : testing::Test {
    bool saved_interactive = false;
    ShellOptions saved_options{};
    int saved_area = 0;

    void SetUp() override {
        saved_interactive = interactive;
        saved_options = shell_options;
        saved_area = current_area;
        interactive = true;
        shell_options = {};
        current_area = 9;
    }
    void TearDown() override {
        release_area(9);
        current_area = saved_area;
        interactive = saved_interactive;
        shell_options = saved_options;
    }

    static void run(const ExprCase& c) {
        // The evaluator takes char**, while the row is const, so it works on a copy. The pointers
        // in argv lead into this copy, which must stay unchanged until the call returns.
        std::vector<std::string> copy = c.words;
        std::vector<char*> argv;
        for (std::string& w : copy) argv.push_back(w.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int status = builtin_test(static_cast<int>(copy.size()), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        std::string picture;
        // Brackets keep empty words visible in a failure: "test", "", "-o" prints as [test][][-o].
        for (const std::string& w : c.words) picture += "[" + w + "]";
        EXPECT_EQ(status, c.status) << picture;
        EXPECT_EQ(err, c.message) << picture;
    }
};

constexpr const char* SYNTAX = "test: Syntax error\n";

// The second row is the one that tells the groupings apart: a -o ("" -a "") is true and gives 0,
// while reading from left to right would give (a -o "") -a "", which is false.
TEST_F(TestExpr, PrecedenceNegationAndGrouping) {
    const ExprCase cases[] = {
        {{"test", "", "-o", "a", "-a", ""}, 1, ""},   // -a binds tighter than -o
        {{"test", "a", "-o", "", "-a", ""}, 0, ""},
        {{"test", "a", "-a", "b", "-a", ""}, 1, ""},
        {{"test", "", "-o", "", "-o", "c"}, 0, ""},
        {{"test", "!", "", "-a", "x"}, 0, ""},        // ! takes one primary only
        {{"test", "!", "(", "", "-o", "x", ")"}, 1, ""},
        {{"test", "!", "!", "!", ""}, 0, ""},
        {{"test", "(", "(", "a", ")", ")"}, 0, ""},
        {{"test", "(", "", ")", "||", "(", "b", ")"}, 0, ""},
        {{"test", "a", "&&", "", "||", "c"}, 0, ""},
        {{"test", "-n", "a", "-a", "-z", ""}, 0, ""},
        {{"test", "a", "=", "a", "-a", "b", "!=", "b"}, 1, ""},
    };
    for (const ExprCase& c : cases) run(c);
}

// Position decides whether a word is an operator. "-f = -f" compares two equal strings and gives 0
// instead of looking for a file named "=", and "( = )" compares two different strings and gives 1,
// where a group around the non-empty word "=" would give 0.
TEST_F(TestExpr, OperatorsAsOperands) {
    const ExprCase cases[] = {
        {{"test", "-f", "=", "-f"}, 0, ""},
        {{"test", "-z", "!=", "-n"}, 0, ""},
        {{"test", "!", "=", "!"}, 0, ""},
        {{"test", "(", "=", ")"}, 1, ""},
        {{"test", "=", "=", "="}, 0, ""},
        {{"test", "-a", "=", "-a"}, 0, ""},
        {{"test", "x", "=", "-eq"}, 1, ""},           // the right operand is any word
        {{"test", "!", "-n", "=", "x"}, 0, ""},
        {{"test", "-n", "-o"}, 0, ""},                // a unary operator takes any operand
        {{"test", "-z", ")"}, 1, ""},
    };
    for (const ExprCase& c : cases) run(c);
}

// Status 1 is also what a false expression returns, so the message is what proves that the words
// were refused.
TEST_F(TestExpr, SyntaxErrors) {
    const ExprCase cases[] = {
        {{"test", "-n"}, 1, SYNTAX},
        {{"test", "!"}, 1, SYNTAX},
        {{"test", "("}, 1, SYNTAX},
        {{"test", "(", "a"}, 1, SYNTAX},
        {{"test", "a", ")"}, 1, SYNTAX},
        {{"test", "(", ")"}, 1, SYNTAX},
        {{"test", "a", "-a"}, 1, SYNTAX},
        {{"test", "-o", "a"}, 1, SYNTAX},
        {{"test", "a", "b"}, 1, SYNTAX},
        {{"test", "a", "="}, 1, SYNTAX},
        {{"test", "="}, 1, SYNTAX},
        {{"test", "&&"}, 1, SYNTAX},
        {{"test", "1", "-eq", "1x"}, 1, SYNTAX},
        {{"test", "1", "-eq", ""}, 1, SYNTAX},
        {{"test", "1", "-eq", "-"}, 1, SYNTAX},
        {{"test", " 1", "-eq", "1"}, 1, SYNTAX},
        {{"test", "0x10", "-eq", "16"}, 1, SYNTAX},
        {{"test", "-t", "one"}, 1, SYNTAX},
        // an error on the right of an operator that was already true still counts
        {{"test", "a", "-o", "1", "-lt", "z"}, 1, SYNTAX},
    };
    for (const ExprCase& c : cases) run(c);
}

// A leading zero does not mean octal: 010 equals 10. The large rows would fail with 32-bit
// wrap-around, where 2147483648 turns negative, and the 30-digit one does not fit 64 bits either.
TEST_F(TestExpr, Numbers) {
    const ExprCase cases[] = {
        {{"test", "010", "-eq", "10"}, 0, ""},
        {{"test", "-0", "-eq", "+0"}, 0, ""},
        {{"test", "-1", "-lt", "0"}, 0, ""},
        {{"test", "2147483648", "-gt", "2147483647"}, 0, ""},
        {{"test", "-2147483649", "-lt", "-2147483648"}, 0, ""},
        {{"test", "123456789012345678901234567890", "-gt", "1"}, 0, ""},
        {{"test", "5", "-ge", "5"}, 0, ""},
        {{"test", "5", "-le", "4"}, 1, ""},
    };
    for (const ExprCase& c : cases) run(c);
}

// The closing word must be the last one and must match the command name. Nothing between the
// brackets is a quiet false, not an error.
TEST_F(TestExpr, BracketForms) {
    const ExprCase cases[] = {
        {{"["}, 1, "[: missing ']'\n"},
        {{"[", "a"}, 1, "[: missing ']'\n"},
        {{"[", "a", "]", "b"}, 1, "[: missing ']'\n"},
        {{"[", "]"}, 1, ""},
        {{"[", "a", "]"}, 0, ""},
        {{"[", "]", "]"}, 0, ""},  // the closing bracket goes, the other is an operand
        {{"[", "a", "]]"}, 1, "[: missing ']'\n"},
        {{"[[", "a", "]"}, 1, "[[: missing ']]'\n"},
        {{"[[", "]]"}, 1, ""},
        {{"[[", "b", "<", "a", "]]"}, 1, ""},
        {{"[[", "a", "<", "b", "&&", "c", ">", "b", "]]"}, 0, ""},
        {{"test", "]"}, 0, ""},
    };
    for (const ExprCase& c : cases) run(c);
}

TEST_F(TestExpr, DashADashOMeaningDependsOnTheForm) {
    const ExprCase cases[] = {
        {{"test", "a", "-a", "b"}, 0, ""},
        {{"[", "a", "-o", "", "]"}, 0, ""},
        {{"[[", "-a", "/nonexistent/x", "]]"}, 1, ""},
        {{"[[", "!", "-a", "/nonexistent/x", "]]"}, 0, ""},
        {{"[[", "-a", "/", "]]"}, 0, ""},
        {{"[[", "a", "-a", "b", "]]"}, 1, "[[: Syntax error\n"},
        {{"[[", "-o", "vi", "]]"}, 1, ""},
        {{"[[", "-o", "noclobber", "||", "-o", "xtrace", "]]"}, 1, ""},
        {{"[[", "-o", "nosuch", "]]"}, 1, "[[: unknown option - nosuch\n"},
        {{"[[", "-o", "]]"}, 1, "[[: Syntax error\n"},
    };
    for (const ExprCase& c : cases) run(c);
    shell_options.named |= OPT_VI;
    set_opt('x', true);
    run({{"[[", "-o", "vi", "&&", "-o", "xtrace", "]]"}, 0, ""});
    run({{"[[", "-o", "noclobber", "||", "-o", "xtrace", "]]"}, 0, ""});
}

TEST_F(TestExpr, NestingIsBounded) {
    std::vector<std::string> words{"test"};
    // No parenthesis is closed, so a syntax error is right at whatever depth the evaluator stops;
    // the point is that it returns at all.
    for (int i = 0; i < 100000; i++) words.push_back("(");
    words.push_back("x");
    run({words, 1, SYNTAX});

    std::vector<std::string> chain{"test", "!"};
    for (int i = 0; i < 100000; i++) chain.push_back("!");
    chain.push_back("x");  // 100001 negations
    // An odd number of negations turns the true operand x into false, hence 1.
    run({chain, 1, ""});

    std::vector<std::string> ors{"test", ""};
    for (int i = 0; i < 50000; i++) {
        ors.push_back("-o");
        // Just the final operand is non-empty, so the result is 0 only if the whole chain of 50000
        // -o operators is worked through.
        ors.push_back(i == 49999 ? "last" : "");
    }
    run({ors, 0, ""});
}

}  // namespace
