// The OS/2 shell's job table (numbers, wrapping, job references), its argument
// block and its system messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "platform/os2/os2.h"

namespace {

// Empties the job table before and after a test.
struct EmptyTable {
    EmptyTable() { clear(); }
    // Runs also when an ASSERT leaves the test early, so the next test does not meet its jobs.
    ~EmptyTable() { clear(); }
    static void clear() {
        while (JobEntry* j = first_job()) remove_job(j->pid);
    }
};

std::vector<int> numbers() {
    std::vector<int> n;
    // Tree order, that is, ascending numbers.
    for (JobEntry* j = first_job(); j; j = next_job(j)) n.push_back(j->number);
    return n;
}

TEST(JobTable, NumbersWrapAfter32000AndSkipThoseInUse) {
    EmptyTable table;
    // the numbers go on from wherever earlier tests left them: fill the table
    for (int pid = 1; pid <= 32000; pid++) ASSERT_NE(add_job(100000 + pid, 0, "x"), 0);
    EXPECT_EQ(numbers().size(), 32000u);
    EXPECT_EQ(add_job(1, 0, "full"), 0) << "every number is in use";
    JobEntry* five = nullptr;
    JobEntry* seven = nullptr;
    // Which PID got 5 or 7 depends on where the numbering stood, so the two are found by number.
    for (JobEntry* j = first_job(); j; j = next_job(j)) {
        if (j->number == 5) five = j;
        if (j->number == 7) seven = j;
    }
    ASSERT_TRUE(five && seven);
    remove_job(five->pid);
    remove_job(seven->pid);
    // With the numbering back at 1, the search steps over 1 to 4 and takes 5. The next one starts
    // at 6, which is in use, and takes 7; after that the table is full again.
    EXPECT_EQ(add_job(1, 0, "a"), 5);
    EXPECT_EQ(add_job(2, 0, "b"), 7);
    EXPECT_EQ(add_job(3, 0, "c"), 0);
}

TEST(JobTable, NumbersGoOnAndTheNewestIsCurrent) {
    EmptyTable table;
    int a = add_job(11, 0, "sleep 1 &");
    int b = add_job(12, 0, "sleep 2 &");
    // Earlier tests decide where the numbers stand, so the step from 32000 to 1 has to be allowed
    // for.
    EXPECT_EQ(b, a == 32000 ? 1 : a + 1);
    EXPECT_EQ(current_job, b);
    EXPECT_EQ(previous_job, a);
    remove_job(12);  // the current one: the previous takes its place
    EXPECT_EQ(current_job, a);
    EXPECT_EQ(previous_job, 0);
    EXPECT_TRUE(running_jobs());
    remove_job(11);
    EXPECT_EQ(current_job, 0);
    EXPECT_FALSE(running_jobs());
}

TEST(JobTable, CommandsKeepForwardSlashes) {
    EmptyTable table;
    add_job(21, 0, "c:\\bin\\prog.exe x");
    ASSERT_TRUE(first_job());
    EXPECT_STREQ(first_job()->command, "c:/bin/prog.exe x");
}

TEST(FindJob, EveryFormOfReference) {
    EmptyTable table;
    int a = add_job(31, 0, "make all &");
    int b = add_job(32, 0, "sleep 30 &");
    int c = add_job(33, 0, "sleep 40 &");
    // The order of these checks matters, since each hit changes the references. Here c is current
    // and b previous; finding a makes a current and c previous, so "-" then gives 33.
    EXPECT_EQ(find_job(std::to_string(a).c_str()), 31);
    EXPECT_EQ(current_job, a);
    EXPECT_EQ(previous_job, c);
    EXPECT_EQ(find_job("-"), 33);
    EXPECT_EQ(find_job("%"), 33);
    EXPECT_EQ(find_job("+"), 33);
    EXPECT_EQ(find_job("?40"), 33);
    // Makes b current and c previous.
    EXPECT_EQ(find_job("?30"), 32);
    EXPECT_EQ(current_job, b);
    EXPECT_EQ(find_job("sleep"), 32) << "the first in number order";
    EXPECT_EQ(find_job("Sleep"), -1) << "compared with case";
    EXPECT_EQ(find_job("?nothing"), -1);
    // One above the largest number, so it is refused before the table is searched.
    EXPECT_EQ(find_job("32001"), -1);
    EXPECT_EQ(find_job("make"), 31);
}

std::vector<std::string> strings_of(const std::vector<char>& block) {
    std::vector<std::string> out;
    std::string s;
    // Each nul closes a string, so the empty string that ends the block shows up as a last "".
    for (char c : block) {
        if (c) {
            s += c;
        } else {
            out.push_back(s);
            s.clear();
        }
    }
    return out;
}

TEST(ArgumentBlock, HoldsTheCommandLineAndTheExactArguments) {
    int area = current_area;
    // Blocks allocated from here on belong to a raised area and are given up together by
    // release_area below.
    current_area++;
    char a0[] = "prog", a1[] = "a b", a2[] = "", a3[] = "~x", a4[] = "~", a5[] = "q\"";
    char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
    std::vector<char> block = argument_block(argv);
    // An empty argument is written "~" and a leading "~" is doubled, so "~x" becomes "~~x" and "~"
    // becomes "~~".
    std::vector<std::string> expected = {"prog", "\"a b\" \"\" ~x ~ q\\\"", "~prog", "a b", "~",
                                         "~~x", "~~", "q\"", ""};
    EXPECT_EQ(strings_of(block), expected);
    // Decoding writes into the block, so the comparison with expected has to come first; the
    // pointers in back need block to stay alive.
    std::vector<char*> back = vector_of_block(block);
    // Six arguments and the closing null.
    ASSERT_EQ(back.size(), 7u);
    EXPECT_STREQ(back[0], "prog");
    EXPECT_STREQ(back[1], "a b");
    EXPECT_STREQ(back[2], "");
    EXPECT_STREQ(back[3], "~x");
    EXPECT_STREQ(back[4], "~");
    EXPECT_STREQ(back[5], "q\"");
    EXPECT_EQ(back[6], nullptr);
    release_area(area + 1);
    current_area = area;
}

TEST(Messages, TextsAndTheirForm) {
    EXPECT_STREQ(os2_error_message(2), "SYS0002: The system cannot find the file specified.");
    // a line end inside becomes a blank, a final one goes
    EXPECT_STREQ(os2_error_message(32),
                 "SYS0032: The process cannot access the file because it is being used by "
                 "another process.");
    // The line end that closes this text in the table is dropped.
    EXPECT_STREQ(os2_error_message(193), "SYS0193: The file is not a valid OS/2 application.");
    // A code without a text is still named, followed by the code for a missing message.
    EXPECT_STREQ(os2_error_message(9999), "SYS9999: No error message available (317)");
}

}  // namespace
