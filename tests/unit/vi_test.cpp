// Word motions of the vi editing mode.
#include <gtest/gtest.h>

#include <cstring>

#include "interactive/vi.h"

namespace {

struct WordCase {
    const char* text;
    int at;
    int count;
    bool big;
    int expected;
};

int length_of(const char* s) { return static_cast<int>(strlen(s)); }

TEST(ViWords, NextWord) {
    const WordCase cases[] = {
        {"echo one two", 0, 1, false, 5},
        {"echo one two", 0, 2, false, 9},
        {"echo one two", 9, 1, false, 12},   // past the last word: the line's end
        {"echo one two", 0, 9, false, 12},   // a count beyond the words stops at the end
        {"a.b c", 0, 1, false, 1},           // letters and punctuation are separate words
        {"a.b c", 1, 1, false, 2},
        {"a.b c", 0, 1, true, 4},            // a big word runs to the blank
        {"x   \ty", 0, 1, false, 5},         // blanks and tabs are skipped
        {"  lead", 0, 1, false, 2},          // from a blank: the next word
        {"", 0, 1, false, 0},
    };
    for (const WordCase& c : cases)
        EXPECT_EQ(vi_next_word(c.text, length_of(c.text), c.at, c.count, c.big), c.expected)
            << c.text << " at " << c.at << " count " << c.count;
}

TEST(ViWords, PreviousWord) {
    const WordCase cases[] = {
        {"echo one two", 12, 1, false, 9},
        {"echo one two", 9, 1, false, 5},
        {"echo one two", 10, 1, false, 9},   // inside a word: its start
        {"echo one two", 12, 3, false, 0},
        {"echo one two", 12, 9, false, 0},
        {"a.b c", 4, 1, false, 2},           // 'b' is a word of its own
        {"a.b c", 4, 1, true, 0},
        {"   x", 3, 1, false, 0},            // only blanks before: the start
        {"abc", 0, 1, false, 0},
    };
    for (const WordCase& c : cases)
        EXPECT_EQ(vi_previous_word(c.text, length_of(c.text), c.at, c.count, c.big), c.expected)
            << c.text << " at " << c.at << " count " << c.count;
}

TEST(ViWords, WordEnd) {
    const WordCase cases[] = {
        {"echo one two", 0, 1, false, 3},
        {"echo one two", 3, 1, false, 7},    // at a word's end: the next word's end
        {"echo one two", 0, 2, false, 7},
        {"echo one two", 0, 9, false, 11},   // stops on the last character
        {"a.b c", 0, 1, false, 1},
        {"a.b c", 0, 1, true, 2},
        {"x", 0, 1, false, 0},
        {"", 0, 1, false, 0},
    };
    for (const WordCase& c : cases)
        EXPECT_EQ(vi_word_end(c.text, length_of(c.text), c.at, c.count, c.big), c.expected)
            << c.text << " at " << c.at << " count " << c.count;
}

}  // namespace
