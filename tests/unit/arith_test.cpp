// Unit tests of the arithmetic evaluator: values, variable side effects and exact messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "expand/arith.h"
#include "language/parser.h"
#include "language/source.h"

namespace {

// Every name a case touches; each case starts with all of them unset and plain.
const char* const case_names[] = {"a", "b", "c", "h", "i", "n", "r", "u", "x", "y", "z"};

// One item of a ';'-separated list: [%][!]name[[n]]=text. '%' gives the variable the
// integer attribute before the value is assigned, '!' makes it read-only after.
struct VarItem {
    std::string name;
    // Stays 0 for a plain name, so "x=5" and "x[0]=5" describe the same element.
    int index = 0;
    // Empty both for "x=" and for an item with no '=' at all; an empty text stands for an unset
    // variable in setups and in checks.
    std::string text;
    bool integer = false;
    bool readonly = false;
};

// Splits one item from left to right: the marks, then the name up to the first '=', then the text.
// "%a[2]=7" gives integer true, name "a", index 2 and text "7"; "x= 12z" keeps its blank, so the
// text is " 12z".
VarItem parse_item(const std::string& item) {
    VarItem v;
    size_t p = 0;
    // The marks may come in either order; the first other character ends them, so a '%' or '!'
    // further on is plain text.
    for (; p < item.size() && (item[p] == '%' || item[p] == '!'); ++p)
        (item[p] == '%' ? v.integer : v.readonly) = true;
    // The first '=' splits, so a text may hold more of them. With none, eq is npos, the count eq -
    // p reaches past the end, and substr cuts it to the rest of the item, which becomes the name.
    const size_t eq = item.find('=', p);
    std::string left = item.substr(p, eq - p);
    v.text = eq == std::string::npos ? "" : item.substr(eq + 1);
    // Searched in the left part alone, so a '[' in the text does not make a subscript.
    const size_t bracket = left.find('[');
    if (bracket != std::string::npos) {
        // atoi stops at the ']', so the closing bracket needs no handling; the resize then cuts
        // the name back to what stands before the '['.
        v.index = std::atoi(left.c_str() + bracket + 1);
        left.resize(bracket);
    }
    v.name = left;
    return v;
}

// Hands the parsed items to fn in list order. A null or empty list calls nothing, and neither does
// an empty piece between two ';'. Since ';' divides the items, a text cannot contain one.
template <typename Fn>
void for_each_item(const char* list, Fn fn) {
    if (!list) return;
    std::string all = list;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) fn(parse_item(all.substr(start, end - start)));
        // After the last item end equals all.size(), so start lands one past it and the loop
        // condition ends the walk.
        start = end + 1;
    }
}

// Indexes 0 to 3 cover the elements the case tables set or read, such as a[1] and a[3]. A test
// that stores at a higher index or under a name outside case_names has to clear that itself.
void reset_case_variables() {
    for (const char* name : case_names) {
        // The attributes go before the text: a read-only variable would refuse the empty text, and
        // an integer one would evaluate it instead of just storing it.
        clear_var_flags(name, VAR_INTEGER | VAR_READONLY);
        for (int index = 0; index < 4; ++index) set_var(name, index, "");
    }
}

// ASSERT_TRUE returns from the lambda alone, so a refused assignment is reported and that item's
// read-only mark is skipped, while the remaining items and the calling test go on.
void apply_setup(const char* setup) {
    for_each_item(setup, [](const VarItem& v) {
        // Has to precede set_var, so that the text of a '%' item is assigned to a variable that is
        // already an integer.
        if (v.integer) add_var_flags(v.name.c_str(), VAR_INTEGER);
        ASSERT_TRUE(set_var(v.name.c_str(), v.index, v.text.c_str())) << v.name;
        // Has to follow set_var, or the item's own value would be refused.
        if (v.readonly) add_var_flags(v.name.c_str(), VAR_READONLY);
    });
}

// Checks name=text items against the variables' stored text ("" for unset).
void expect_variables(const char* expected, const char* expr) {
    // An item such as "y=" demands that y is still empty, which is how the tables show that an
    // assignment did not take place. Variables missing from the list are not looked at, and an
    // empty list checks nothing.
    for_each_item(expected, [expr](const VarItem& v) {
        EXPECT_STREQ(get_var(v.name.c_str(), v.index, false), v.text.c_str())
            << "variable " << v.name << "[" << v.index << "] after: " << expr;
    });
}

// What one run left behind, copied out so that a test can check it after the capture and the
// recovery point are gone.
struct Outcome {
    // Keeps 0 when evaluate throws, because the assignment from its result is then not reached.
    long value = 0;
    bool unwound = false;
    int unwind_code = 0;
    bool error_flag = false;
    std::string messages;
};

// evaluate under a recovery point of our own, as a command would run it.
Outcome run_evaluate(const char* text) {
    Outcome o;
    // evaluate does not clear the flag itself, so an error from the preceding run would otherwise
    // show up in this outcome.
    arith_error = false;
    testing::internal::CaptureStderr();
    try {
        // Lives inside the try block, so it is destroyed before the handler below runs, and
        // equally on a normal return.
        RecoveryPoint point;
        o.value = evaluate(text);
    } catch (ShellUnwind& u) {
        o.unwound = true;
        o.unwind_code = u.code;
    }
    // Flushed before the capture ends, so that text still held by stdio counts as part of this
    // run's messages.
    fflush(stderr);
    o.messages = testing::internal::GetCapturedStderr();
    o.error_flag = arith_error;
    return o;
}

// An interactive shell without -e or -n, so that an error unwinds to the innermost
// recovery point; unnamed input gives the "sh: " prefix.
class ArithTest : public ::testing::Test {
protected:
    // Everything is saved before the first change, since the lines below overwrite the same
    // globals that TearDown has to put back.
    void SetUp() override {
        saved_interactive = interactive;
        saved_options = shell_options;
        save_parse_state(saved_parse);
        saved_point = env.recovery_point;
        saved_status = exit_status;
        interactive = true;
        set_opt('e', false);
        set_opt('n', false);
        set_opt('a', false);
        scanner.source = nullptr;
        // With no outer recovery point in force, a test can tell that a RecoveryPoint of its own
        // has put back what it found: the pointer must be null again.
        env.recovery_point = nullptr;
        reset_case_variables();
    }
    // Clearing the variables again removes attributes as well as texts, such as the read-only mark
    // the last error row puts on r, so nothing reaches the next test.
    void TearDown() override {
        reset_case_variables();
        interactive = saved_interactive;
        shell_options = saved_options;
        restore_parse_state(saved_parse);
        env.recovery_point = saved_point;
        exit_status = saved_status;
        arith_error = false;
    }
    // The shell's state as SetUp found it. SetUp fills these before a test body runs, so the
    // defaults are not what TearDown restores.
    bool saved_interactive = false;
    ShellOptions saved_options{};
    ParseSave saved_parse{};
    RecoveryPoint* saved_point = nullptr;
    int saved_status = 0;
};

// One row of the table of successful expressions: it must print nothing, unwind nothing, leave the
// error flag clear and yield the value.
struct ValueCase {
    // Items in the syntax of parse_item; an empty string leaves the variables as the reset made
    // them.
    const char* setup;  // variables assigned first
    const char* expr;
    // Results wrap at 32 bits whatever the width of long, so 2147483647 + 1 expects -2147483648.
    long value;
    // For short-circuit rows this is the real check: "0 && x++" with x=5 must give 0 and still
    // leave "x=5".
    const char* after;  // variables expected afterwards
};

// Many rows are chosen so that another grouping gives another number. "2 * 3 | 1" is 2 * (3 | 1) =
// 6, where C's order gives 7; "1 + 1 << 2" is 1 + 4 = 5, not 8; "1 || 1 ^^ 1" groups from the
// left, (1 || 1) ^^ 1 = 0. Shift counts wrap at 32, so 1 << 33 is 1 << 1 = 2. In "x += x += 1"
// with x=1 the outer left side is still read as 1: 1 + 2 = 3.
const ValueCase value_cases[] = {
    // the shell's own precedence: shifts, then & ^ |, then * / %, then + -
    {"", "1 + 2 & 3", 3, ""},
    {"", "2 * 3 | 1", 6, ""},
    {"", "1 << 2 + 1", 5, ""},
    {"", "1 + 1 << 2", 5, ""},
    {"", "1 << 2 & 4", 4, ""},
    {"", "2 * 1 << 2", 8, ""},
    {"", "6 & 2 == 2", 1, ""},
    {"", "1 + 2 * 3", 7, ""},
    {"", "(1 + 2) * 3", 9, ""},
    {"", "1 < 2 == 1", 1, ""},
    {"", "1 || 0 && 0", 1, ""},
    {"", "1 + 1 ? 5 : 6", 5, ""},
    {"", "2 + 3 , 4 * 5", 20, ""},
    // associativity
    {"", "7 - 2 - 1", 4, ""},
    {"", "100 / 10 / 5", 2, ""},
    {"", "2 * 3 % 4", 2, ""},
    {"", "8 >> 1 << 2", 16, ""},
    {"", "3 > 2 > 1", 0, ""},
    {"", "1 || 1 ^^ 1", 0, ""},
    {"", "0 ? 1 : 0 ? 2 : 3", 3, ""},
    {"", "1 ? 7 : 0 ? 2 : 3", 7, ""},
    // unary operators and signs after binary ones
    {"", "2 + -3", -1, ""},
    {"", "2 - -3", 5, ""},
    {"", "-2 * 3", -6, ""},
    {"", "-(2 + 3)", -5, ""},
    {"", "- -4", 4, ""},
    {"", "+5", 5, ""},
    {"", "!0", 1, ""},
    {"", "!5", 0, ""},
    {"", "!!7", 1, ""},
    {"", "~0", -1, ""},
    {"", "~5", -6, ""},
    {"", "-(-(-1))", -1, ""},
    // every binary operator
    {"", "6 * 7", 42, ""},
    {"", "7 / 2", 3, ""},
    {"", "-7 / 2", -3, ""},
    {"", "-7 % 2", -1, ""},
    {"", "7 % -2", 1, ""},
    {"", "5 - 8", -3, ""},
    {"", "12 & 10", 8, ""},
    {"", "12 | 10", 14, ""},
    {"", "12 ^ 10", 6, ""},
    {"", "1 << 4", 16, ""},
    {"", "-16 >> 2", -4, ""},
    {"", "1 << 33", 2, ""},
    {"", "1 << 31", -2147483648L, ""},
    {"", "1 < 2", 1, ""},
    {"", "2 < 1", 0, ""},
    {"", "-1 < 0", 1, ""},
    {"", "2 <= 2", 1, ""},
    {"", "3 <= 2", 0, ""},
    {"", "3 > 2", 1, ""},
    {"", "2 >= 3", 0, ""},
    {"", "2 >= 2", 1, ""},
    {"", "2 == 2", 1, ""},
    {"", "2 != 2", 0, ""},
    {"", "3 != 2", 1, ""},
    {"", "2 && 3", 1, ""},
    {"", "2 && 0", 0, ""},
    {"", "0 || 0", 0, ""},
    {"", "0 || 4", 1, ""},
    {"", "1 ^^ 0", 1, ""},
    {"", "5 ^^ 3", 0, ""},
    {"", "0 ^^ 0", 0, ""},
    {"", "1 ? 2 : 3", 2, ""},
    {"", "0 ? 2 : 3", 3, ""},
    {"", "1, 2", 2, ""},
    // 32-bit wrapping, and constants clamped to the 32-bit range
    {"", "2147483647 + 1", -2147483648L, ""},
    {"", "-2147483647 - 2", 2147483647L, ""},
    {"", "65536 * 65536", 0, ""},
    {"", "-(-2147483647 - 1)", -2147483648L, ""},
    {"", "(-2147483647 - 1) / -1", -2147483648L, ""},
    {"", "(-2147483647 - 1) % -1", 0, ""},
    {"", "2147483648", 2147483647L, ""},
    {"", "99999999999999999999", 2147483647L, ""},
    {"", "16#fffffffff", 2147483647L, ""},
    // bases
    {"", "16#ff", 255, ""},
    {"", "16#FF", 255, ""},
    {"", "2#101", 5, ""},
    {"", "8#17", 15, ""},
    {"", "36#z", 35, ""},
    {"", "36#Z", 35, ""},
    {"", "10#012", 12, ""},
    {"", "012", 12, ""},
    {"", "16#ff + 1", 256, ""},
    {"", "16#", 0, ""},
    // blanks of every kind, and the empty expression
    {"", " \t1\n+\r2\v ", 3, ""},
    {"", "", 0, ""},
    {"", "   ", 0, ""},
    // nesting
    {"", "((((1))))", 1, ""},
    {"", "2 * (3 + (4 - 1)) * 2", 24, ""},
    {"", "((1 + 2) * (3 + 4))", 21, ""},
    // reading variables: text is read as a decimal number, not evaluated
    {"x=5", "x + 1", 6, "x=5"},
    {"x=abc", "x + 1", 1, ""},
    {"x= 12z", "x", 12, ""},
    {"x=-3", "x * 2", -6, ""},
    {"x=1+2", "x * 2", 2, ""},
    {"", "u + 1", 1, "u="},
    {"x=", "x", 0, ""},
    {"%h=255", "h + 1", 256, ""},
    {"a[2]=7", "a[2] * 2", 14, ""},
    {"a=3", "a[0] + a", 6, ""},
    {"a=3", "a[3]", 0, ""},
    {"a[1]=4", "a[01]", 4, ""},
    {"x=2;y=3", "x * y + x", 8, ""},
    // assignments
    {"x=5", "y = x++", 5, "x=6;y=5"},
    {"x=6", "y = ++x", 7, "x=7;y=7"},
    {"x=5", "x--", 5, "x=4"},
    {"x=5", "--x", 4, "x=4"},
    {"x=5", "-x++", -5, "x=6"},
    {"x=5", "x++ + x", 11, "x=6"},
    {"", "u++", 0, "u=1"},
    {"", "a = 1, b = 2", 2, "a=1;b=2"},
    {"", "x = y = 3", 3, "x=3;y=3"},
    {"x=5", "x += 2", 7, "x=7"},
    {"x=5", "x -= 2", 3, "x=3"},
    {"x=5", "x *= 3", 15, "x=15"},
    {"x=5", "x /= 2", 2, "x=2"},
    {"x=5", "x %= 3", 2, "x=2"},
    {"x=5", "x &= 6", 4, "x=4"},
    {"x=5", "x |= 2", 7, "x=7"},
    {"x=5", "x ^= 1", 4, "x=4"},
    {"x=5", "x <<= 2", 20, "x=20"},
    {"x=-8", "x >>= 1", -4, "x=-4"},
    {"x=5", "x &&= 0", 0, "x=0"},
    {"x=5", "x &&= 7", 1, "x=1"},
    {"x=0", "x ||= 0", 0, "x=0"},
    {"x=0", "x ||= 3", 1, "x=1"},
    {"x=5", "x ^^= 5", 0, "x=0"},
    {"x=0", "x ^^= 5", 1, "x=1"},
    {"a=9", "a[1] = 4", 4, "a=9;a[1]=4"},
    {"", "i = 16#ff", 255, "i=255"},
    {"%n=1", "n = 5 * 3", 15, "n=15"},
    {"x=1", "(x = 2) + x", 4, "x=2"},
    {"x=1", "x += x += 1", 3, "x=3"},
    // short-circuit: the side not taken assigns nothing
    {"", "x = 0 && (y = 1)", 0, "x=0;y="},
    {"", "x = 1 || (y = 1)", 1, "x=1;y="},
    {"", "1 && (y = 2)", 1, "y=2"},
    {"", "0 || (y = 3)", 1, "y=3"},
    {"x=5", "0 && x++", 0, "x=5"},
    {"x=5", "1 || --x", 1, "x=5"},
    {"x=0", "x &&= (y = 1)", 0, "x=0;y="},
    {"x=2", "x ||= (y = 1)", 1, "x=1;y="},
    {"x=0", "x ||= (y = 1)", 1, "x=1;y=1"},
    {"c=1", "c ? (a = 1) : (b = 1)", 1, "a=1;b="},
    {"c=0", "c ? (a = 1) : (b = 1)", 1, "a=;b=1"},
    {"c=0", "c ? (a = 1, b = 2) : 9", 9, "a=;b="},
    {"x=1", "0 && (1 ? (x = 7) : 0)", 0, "x=1"},
    {"x=1", "0 ? (0 || (x = 7)) : 0", 0, "x=1"},
    // a skipped side does not fail on a zero divisor
    {"n=0", "n != 0 && 10 / n > 3", 0, ""},
    {"", "1 || 1 % 0", 1, ""},
    {"", "1 ? 2 : 1 / 0", 2, ""},
    {"", "0 ? 1 / 0 : 3", 3, ""},
    {"x=0", "x &&= 1 / 0", 0, "x=0"},
};

// One fixture serves the whole table, and the checks are EXPECTs that name the expression, so a
// failing row is reported and the rows after it still run.
TEST_F(ArithTest, Values) {
    for (const ValueCase& c : value_cases) {
        // SetUp cleared the variables once for the test; without this, the x=6 left by "y = x++"
        // would be there for the next row.
        reset_case_variables();
        apply_setup(c.setup);
        const Outcome o = run_evaluate(c.expr);
        EXPECT_EQ(o.messages, "") << "expression: " << c.expr;
        EXPECT_FALSE(o.unwound) << "expression: " << c.expr;
        EXPECT_FALSE(o.error_flag) << "expression: " << c.expr;
        EXPECT_EQ(o.value, c.value) << "expression: " << c.expr;
        expect_variables(c.after, c.expr);
    }
}

// One row of the table of failing expressions: it must unwind with code 1, set the error flag and
// leave exit_status at -1.
struct ErrorCase {
    const char* setup;
    const char* expr;
    // Compared in full, newline included, so a second message after the first also fails the row.
    const char* message;  // the whole of standard error
    // Shows how far the evaluation got: "x = 1; y = 2" keeps x=1, finished before the ';' was met,
    // while "x = 1 / 0" keeps the old x=5.
    const char* after;
};

// Some messages come from a less direct route. In "2#102" the last 2 is no binary digit, and
// "0x10" is not a hexadecimal form here; both end in the same complaint as "1 2", two operands
// with no operator. "(1 @ 2)" reports the parenthesis rather than the '@'. Subscript errors begin
// with the element's own text instead of "sh: ", and a subscript must be plain digits: a[01] is
// accepted in the value table, but a[ 1], a[x] and a[1+1] are refused here.
const ErrorCase error_cases[] = {
    {"", "1 / 0", "sh: division by zero\n", ""},
    {"", "1 % 0", "sh: division by zero\n", ""},
    {"x=5", "x /= 0", "sh: division by zero\n", "x=5"},
    {"x=5", "x %= 0", "sh: division by zero\n", "x=5"},
    {"x=5", "x = 1 / 0", "sh: division by zero\n", "x=5"},
    {"y=0", "1 && 1 / y", "sh: division by zero\n", ""},
    {"", "3 = 4", "sh: lvalue required\n", ""},
    {"", "1++", "sh: lvalue required\n", ""},
    {"", "++5", "sh: lvalue required\n", ""},
    {"x=1", "(x + 1) = 2", "sh: lvalue required\n", "x=1"},
    {"x=1", "+x = 2", "sh: lvalue required\n", "x=1"},
    {"x=1", "-x += 2", "sh: lvalue required\n", "x=1"},
    {"", "1 +", "sh: bad math expression - stack empty\n", ""},
    {"", "* 2", "sh: bad math expression - stack empty\n", ""},
    {"", "-", "sh: bad math expression - stack empty\n", ""},
    {"", "= 1", "sh: bad math expression - stack empty\n", ""},
    {"", "1 ? : 2", "sh: bad math expression - stack empty\n", ""},
    {"", "1 2", "sh: bad math expression - unbalanced stack\n", ""},
    {"", "()", "sh: bad math expression - unbalanced stack\n", ""},
    {"", "2#102", "sh: bad math expression - unbalanced stack\n", ""},
    {"", "1#5", "sh: bad math expression - unbalanced stack\n", ""},
    {"", "37#1", "sh: bad math expression - unbalanced stack\n", ""},
    {"", "0x10", "sh: bad math expression - unbalanced stack\n", ""},
    {"", "1 @ 2", "sh: bad math expression - illegal character: @\n", ""},
    {"", "x = 1; y = 2", "sh: bad math expression - illegal character: ;\n", "x=1;y="},
    {"", "2 $x", "sh: bad math expression - illegal character: $\n", ""},
    {"", "1 )", "sh: bad math expression - illegal character: )\n", ""},
    {"", "(1 + 2", "sh: unmatched ()'s\n", ""},
    {"", "(1 @ 2)", "sh: unmatched ()'s\n", ""},
    {"", "a[x]", "a[x]: bad array value\n", ""},
    {"", "a[]", "a[]: bad array value\n", ""},
    {"", "a[1", "a[1: bad array value\n", ""},
    {"", "a[-1]", "a[-1]: bad array value\n", ""},
    {"", "a[1+1]", "a[1+1]: bad array value\n", ""},
    {"", "a[ 1]", "a[ 1]: bad array value\n", ""},
    {"", "a[32768]", "a[32768]: bad array value\n", ""},
    {"", "a[99999999999] = 1", "a[99999999999]: bad array value\n", ""},
    {"!r=5", "r = 1", "sh: r is read-only\n", "r=5"},
    {"!r=5", "r++", "sh: r is read-only\n", "r=5"},
};

TEST_F(ArithTest, Errors) {
    for (const ErrorCase& c : error_cases) {
        reset_case_variables();
        apply_setup(c.setup);
        // Cleared for each row; otherwise the -1 left by the row before would satisfy the check
        // below.
        exit_status = 0;
        const Outcome o = run_evaluate(c.expr);
        EXPECT_EQ(o.messages, c.message) << "expression: " << c.expr;
        EXPECT_TRUE(o.unwound) << "expression: " << c.expr;
        EXPECT_EQ(o.unwind_code, 1) << "expression: " << c.expr;
        EXPECT_TRUE(o.error_flag) << "expression: " << c.expr;
        EXPECT_EQ(exit_status, -1) << "expression: " << c.expr;
        expect_variables(c.after, c.expr);
    }
}

// 32767 is the upper edge: the error table has a[32768] refused, and here one less is stored and
// read back, 6 + 1 = 7.
TEST_F(ArithTest, LargestSubscriptIsAccepted) {
    apply_setup("a[32767]=6");
    const Outcome o = run_evaluate("a[32767] + 1");
    EXPECT_EQ(o.messages, "");
    EXPECT_EQ(o.value, 7);
    // The reset stops at index 3, so this element has to be cleared here or it would outlast the
    // test.
    set_var("a", 32767, "");
}

// Puts the separator between items and not at the ends: ("x", "+", 3) gives "x+x+x", and a count
// of 0 gives an empty string.
std::string repeat_joined(const char* item, const char* separator, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += separator;
        s += item;
    }
    return s;
}

// Each mention of a name takes a place in the table, even when the name is the same one: 32
// mentions of x fit and the 33rd is refused.
TEST_F(ArithTest, IdentifierTableHoldsThirtyTwo) {
    // With x=1 the sum equals the number of mentions, so 32 shows that none was dropped.
    apply_setup("x=1");
    Outcome o = run_evaluate(repeat_joined("x", "+", 32).c_str());
    EXPECT_EQ(o.messages, "");
    EXPECT_EQ(o.value, 32);

    o = run_evaluate(repeat_joined("x", "+", 33).c_str());
    EXPECT_EQ(o.messages, "sh: too many identifiers\n");
    EXPECT_TRUE(o.unwound);
    EXPECT_TRUE(o.error_flag);
}

TEST_F(ArithTest, OperandStackHoldsOneHundred) {
    // ',' is right-associative, so every operand waits on the stack
    Outcome o = run_evaluate(repeat_joined("1", ",", 100).c_str());
    EXPECT_EQ(o.messages, "");
    // The value of a comma list is its last operand, here 1, so the sum of the operands is not
    // what comes back.
    EXPECT_EQ(o.value, 1);

    o = run_evaluate(repeat_joined("1", ",", 101).c_str());
    EXPECT_EQ(o.messages, "sh: stack overflow\n");
    EXPECT_TRUE(o.unwound);
}

// Nesting 100000 deep has to end in the ordinary error message and an unwind. Parentheses, minus
// signs and '!' are tried apart, since each of them can nest without limit in the text.
TEST_F(ArithTest, DeepNestingIsRefusedNotFatal) {
    const std::string deep_parens = std::string(100000, '(') + "1" + std::string(100000, ')');
    const std::string deep_signs = std::string(100000, '-') + "1";
    const std::string deep_nots = std::string(100000, '!') + "1";
    for (const std::string* text : {&deep_parens, &deep_signs, &deep_nots}) {
        const Outcome o = run_evaluate(text->c_str());
        EXPECT_EQ(o.messages, "sh: stack overflow\n");
        EXPECT_TRUE(o.unwound);
    }
    // a sensible depth is fine
    const Outcome o = run_evaluate((std::string(60, '(') + "2" + std::string(60, ')') + " * 3").c_str());
    EXPECT_EQ(o.messages, "");
    EXPECT_EQ(o.value, 6);
}

// Names of 1500 characters must work as targets and as operands, and repeated evaluation must not
// leave memory blocks behind.
TEST_F(ArithTest, LongNamesWorkAndLeaveNoBlocks) {
    const std::string name(1500, 'v');
    const std::string other(1500, 'w');
    // The list assigns 5 to the first name, then 5 * 2 = 10 to the second, and its value is that
    // last 10.
    Outcome o = run_evaluate((name + " = 5, " + other + " = " + name + " * 2").c_str());
    EXPECT_EQ(o.messages, "");
    EXPECT_EQ(o.value, 10);
    EXPECT_STREQ(get_var(name.c_str(), 0, false), "5");
    EXPECT_STREQ(get_var(other.c_str(), 0, false), "10");

    const int saved_area = current_area;
    // Evaluations now run under an area number of their own, so the block count taken next is not
    // mixed with blocks of the area used so far.
    current_area = saved_area + 7;
    const size_t before = count_blocks(current_area);
    // Fifty rounds make a block left behind by each round show up as fifty more in the count
    // below.
    for (int i = 0; i < 50; ++i) o = run_evaluate((name + " + " + other + " + 1").c_str());
    EXPECT_EQ(count_blocks(current_area), before);
    // 5 + 10 + 1 from the last round, so the loop really evaluated the long names.
    EXPECT_EQ(o.value, 16);
    // The area goes back before set_var is called again, and both names are cleared by hand
    // because reset_case_variables does not know them.
    current_area = saved_area;
    set_var(name.c_str(), 0, "");
    set_var(other.c_str(), 0, "");
}

// The last based constant in the text wins: "2#1 + 8#7" records 8. An expression without one
// records -1.
TEST_F(ArithTest, LastBaseIsTheLatestBasedConstant) {
    const struct {
        const char* expr;
        int base;
    } cases[] = {
        {"16#ff", 16},
        {"1 + 1", -1},
        {"2#1 + 8#7", 8},
        {"10#5", 10},
        {"36#z - 1", 36},
        {"1#1 , 3", -1},  // not a base: nothing recorded
    };
    for (const auto& c : cases) {
        // No row expects 99, so a row that expects -1 shows that the call itself set it.
        arith_last_base = 99;
        long value = 0;
        // Captured just to keep the message of the failing row out of the test output; the text is
        // dropped.
        testing::internal::CaptureStderr();
        // The checked form returns on an error, so a failing row does not unwind out of the loop.
        evaluate_checked(c.expr, &value);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(arith_last_base, c.base) << "expression: " << c.expr;
    }
}

// An error in a checked evaluation prints once and returns, whatever recovery point
// the caller has; the caller's point is back afterwards.
TEST_F(ArithTest, CheckedEvaluationReturnsInsteadOfUnwinding) {
    const struct {
        const char* setup;
        const char* expr;
        // What evaluate_checked returns: true means failure, the opposite sense of arith_assign's
        // result.
        bool failed;
        // A failed evaluation stores 0 here rather than leaving the caller's number as it was.
        long value;
        const char* message;
        const char* after;
    } cases[] = {
        {"", "2 + 3", false, 5, "", ""},
        {"", "", false, 0, "", ""},
        {"x=4", "x * x", false, 16, "", ""},
        {"", "1 / 0", true, 0, "sh: division by zero\n", ""},
        // the first error ends the evaluation: no later assignment, no second message
        {"", "1 / 0 , y = 1", true, 0, "sh: division by zero\n", "y="},
        {"", "1 +", true, 0, "sh: bad math expression - stack empty\n", ""},
        {"", "(1 + 2", true, 0, "sh: unmatched ()'s\n", ""},
        {"", "3 = 4 , y = 1", true, 0, "sh: lvalue required\n", "y="},
        {"", "a[x] + (y = 1)", true, 0, "a[x]: bad array value\n", "y="},
        {"!r=5", "r = 1 , y = 2", true, 0, "sh: r is read-only\n", "r=5;y="},
        {"", "1 @ 2", true, 0, "sh: bad math expression - illegal character: @\n", ""},
    };
    for (const auto& c : cases) {
        reset_case_variables();
        apply_setup(c.setup);
        arith_error = !c.failed;  // cleared or set by the call, never left over
        // No row expects -77, so the value check also shows that the result was written, on
        // failure too.
        long value = -77;
        bool failed = false;
        bool unwound = false;
        testing::internal::CaptureStderr();
        try {
            RecoveryPoint point;
            failed = evaluate_checked(c.expr, &value);
            // The evaluation may install a recovery point of its own while it runs, but on return
            // the caller's must be the innermost again.
            EXPECT_EQ(env.recovery_point, &point) << "expression: " << c.expr;
        } catch (ShellUnwind&) {
            // An unwind is recorded instead of escaping, so it fails its own row and leaves the
            // others to run.
            unwound = true;
        }
        fflush(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << "expression: " << c.expr;
        EXPECT_FALSE(unwound) << "expression: " << c.expr;
        EXPECT_EQ(failed, c.failed) << "expression: " << c.expr;
        EXPECT_EQ(arith_error, c.failed) << "expression: " << c.expr;
        EXPECT_EQ(value, c.value) << "expression: " << c.expr;
        expect_variables(c.after, c.expr);
    }
    // The points declared in the loop are gone by now, so the pointer must be back at the null
    // that SetUp stored.
    EXPECT_EQ(env.recovery_point, nullptr);
}

// Success comes back as true. The base is 0 when the text has no based constant, where
// arith_last_base would hold -1.
TEST_F(ArithTest, IntegerAssignmentReportsValueAndBase) {
    const struct {
        const char* text;
        bool ok;
        // The failing rows expect -1, which is also what the variable holds before the call.
        long value;
        int base;
        const char* message;
    } cases[] = {
        {"16#ff", true, 255, 16, ""},
        {"7", true, 7, 0, ""},
        {"2#1 + 8#7", true, 8, 8, ""},
        {"10#5", true, 5, 10, ""},
        {"", true, 0, 0, ""},
        {"1 / 0", false, -1, 0, "sh: division by zero\n"},
        {"16#10 / 0", false, -1, 16, "sh: division by zero\n"},
        {"1 2", false, -1, 0, "sh: bad math expression - unbalanced stack\n"},
    };
    for (const auto& c : cases) {
        long value = -1;
        // No row expects -5, so the base must be written even on failure: "16#10 / 0" still
        // reports 16.
        int base = -5;
        testing::internal::CaptureStderr();
        const bool ok = arith_assign(c.text, &value, &base);
        fflush(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << "text: " << c.text;
        EXPECT_EQ(ok, c.ok) << "text: " << c.text;
        EXPECT_EQ(value, c.value) << "text: " << c.text;
        EXPECT_EQ(base, c.base) << "text: " << c.text;
    }
}

TEST_F(ArithTest, IntegerVariableTakesEvaluatedText) {
    // Given before the assignment, so that the text is evaluated: 3 * (2 + 1) is stored as 9.
    add_var_flags("n", VAR_INTEGER);
    ASSERT_TRUE(set_var("n", 0, "3 * (2 + 1)"));
    EXPECT_EQ(get_int_var("n", 0), 9);
    // a bad expression leaves the old number in place
    testing::internal::CaptureStderr();
    set_var("n", 0, "1 / 0");
    fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: division by zero\n");
    EXPECT_EQ(get_int_var("n", 0), 9);
    // Starts from the 9 that survived the failed assignment, so 10 also confirms that the variable
    // is still usable as a number.
    EXPECT_EQ(run_evaluate("n += 1").value, 10);
    EXPECT_EQ(get_int_var("n", 0), 10);
}

// Under -n the error routines return; the evaluation still stops at the first error.
TEST_F(ArithTest, ErrorThatReturnsStopsTheEvaluation) {
    // With this option on no exception ends the evaluation, so y staying empty shows that the
    // evaluator itself gave up after the division.
    set_opt('n', true);
    const Outcome o = run_evaluate("1 / 0 , y = 1");
    set_opt('n', false);
    EXPECT_FALSE(o.unwound);
    EXPECT_TRUE(o.error_flag);
    EXPECT_EQ(o.value, 0);
    EXPECT_EQ(o.messages, "sh: division by zero\n");
    expect_variables("y=", "1 / 0 , y = 1");
}

// A successful evaluate keeps an error flag set earlier, unlike evaluate_checked, which sets or
// clears it on every row above; run_evaluate clears it by hand for this reason.
TEST_F(ArithTest, EvaluateLeavesTheErrorFlagAlone) {
    arith_error = true;
    EXPECT_EQ(evaluate("1 + 1"), 2);
    EXPECT_TRUE(arith_error);
}

TEST_F(ArithTest, NamedSourcePrefixesLineNumber) {
    InputSource source{};
    source.name = "script.sh";
    source.line = 12;
    scanner.source = &source;
    const Outcome o = run_evaluate("1 / 0");
    // The source is a local object and TearDown clears variables before it restores the parse
    // state, so the scanner must let go of the pointer here.
    scanner.source = nullptr;
    EXPECT_EQ(o.messages, "script.sh: at line 12, division by zero\n");
}

}  // namespace
