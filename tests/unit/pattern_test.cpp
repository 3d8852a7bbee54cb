// Pattern matching, the trimming operators and file-name generation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "expand/glob.h"
#include "expand/pattern.h"
#include "host/files.h"
#include "host/pc.h"

namespace {

namespace fs = std::filesystem;

// Writes a pattern the way word expansion marks it: unquoted '*', '?' and '[' (and a '^'
// right after a marked '[') get the marker; a backslash makes the next character quoted,
// so it stays unmarked. Raw 0x80 bytes pass through as they are.
std::string pat(const char* text) {
    // The text is rebuilt in marked form: "[^a]" comes out as marker, '[', marker, '^', 'a', ']'.
    // If the '[' was quoted with a backslash, neither it nor the '^' after it gets a marker, so
    // the matcher sees only ordinary characters.
    std::string out;
    for (const char* p = text; *p; p++) {
        char c = *p;
        // Testing p[1] keeps the pointer from stepping over the terminator: a backslash that ends
        // the text falls through and is copied as an ordinary character.
        if (c == '\\' && p[1]) {
            out += *++p;
            continue;
        }
        // The check reads what was already written to out, not the input, because only there can a
        // marked '[' be told from a quoted one. The cast matters where char is signed: the byte
        // 0x80 would otherwise read back as a negative number and never equal the marker.
        bool after_bracket = out.size() >= 2 && static_cast<unsigned char>(out[out.size() - 2]) ==
                                                    PATTERN_MARKER && out.back() == '[';
        if (c == '*' || c == '?' || c == '[' || (c == '^' && after_bracket))
            out += static_cast<char>(PATTERN_MARKER);
        out += c;
    }
    return out;
}

// Reference for the prefix modes: the shortest (longest) k whose prefix the pattern
// matches as a whole, or -1.
long reference_prefix(const std::string& subject, const std::string& pattern, int mode) {
    // k runs from 0 up to and including the subject's length, so both the empty prefix and the
    // whole subject are tried. For "a*c" on "abcabc" the prefixes of length 3 and 6 match: the
    // shortest mode stops at 3, the longest keeps overwriting found and ends with 6.
    long found = -1;
    for (size_t k = 0; k <= subject.size(); k++) {
        // The length-taking form of the matcher lets a prefix be tested in place, without copying
        // it or writing a terminator into the subject.
        if (match_pattern_n(subject.data(), k, pattern.data(), pattern.size(), false, nullptr,
                            MATCH_WHOLE)) {
            found = static_cast<long>(k);
            if (mode == MATCH_SHORTEST) break;
        }
    }
    return found;
}

// Turns the end pointer into an offset so that it can be compared with the tables and with
// reference_prefix. Failure has to be -1, since 0 is a real result: the pattern matched the empty
// prefix.
long prefix_end(const std::string& subject, const std::string& pattern, int mode) {
    const char* end = nullptr;
    if (!match_pattern(subject.c_str(), pattern.c_str(), false, &end, mode)) return -1;
    return end - subject.c_str();
}

// The pattern is in the notation that pat() takes, so a backslash in it quotes the next character
// and never reaches the matcher. With fold set, letters are compared without regard to case.
struct WholeCase {
    const char* pattern;
    const char* subject;
    bool fold;
    bool match;
};

// Some rows depend on character codes. "[]-a]" is a range from ']' (0x5d) to 'a' (0x61), because a
// ']' right after the '[' is a member, and '_' (0x5f) lies inside it. '@' (0x40) and '`' (0x60)
// differ by 0x20 just as 'A' and 'a' do, so folding that merely flipped that bit would wrongly
// match them.
TEST(MatchPattern, WholeMode) {
    const WholeCase cases[] = {
        {"", "", false, true},
        {"", "a", false, false},
        {"abc", "abc", false, true},
        {"abc", "abd", false, false},
        {"abc", "ab", false, false},
        {"*", "", false, true},
        {"*", "anything", false, true},
        {"**", "", false, true},
        {"*.c", "main.c", false, true},
        {"*.c", ".c", false, true},
        {"*.c", "main.h", false, false},
        {"*.c", "main.cc", false, false},
        {"a*b*c", "aXbYc", false, true},
        {"a*b*c", "aXcYb", false, false},
        {"*x", "xx", false, true},
        {"*ab", "aab", false, true},
        {"*ab*ab", "abxabyab", false, true},
        {"?", "", false, false},
        {"?", "a", false, true},
        {"??", "a", false, false},
        {"a?c", "abc", false, true},
        {"*?", "", false, false},
        {"[abc]", "b", false, true},
        {"[abc]", "d", false, false},
        {"[a-c]x", "bx", false, true},
        {"[a-c]", "d", false, false},
        {"[a-cx-z]", "y", false, true},
        {"[z-a]", "m", false, false},
        {"[]a]", "]", false, true},
        {"[]a]", "a", false, true},
        {"[]a]", "b", false, false},
        {"[a-]", "-", false, true},
        {"[a-]", "b", false, false},
        {"[-a]", "-", false, true},
        {"[]-a]", "_", false, true},
        {"[abc", "a", false, false},
        {"[abc", "[abc", false, true},  // an unclosed '[' stands for itself
        {"x[", "x[", false, true},
        {"[", "[", false, true},
        {"[", "", false, false},
        // negation is a marked '^'; a plain '!' or a quoted '^' is a member
        {"[^a]*", "bcd", false, true},
        {"[^a]*", "abc", false, false},
        {"[^a]", "", false, false},
        {"[^]a]", "]", false, false},
        {"[^]a]", "b", false, true},
        {"[!a]*", "!x", false, true},
        {"[!a]*", "ax", false, true},
        {"[!a]*", "bx", false, false},
        {"[\\^a]", "^", false, true},
        {"[\\^a]", "b", false, false},
        {"^a", "^a", false, true},
        // quoted characters stand for themselves
        {"\\*", "*", false, true},
        {"\\*", "a", false, false},
        {"a\\?", "a?", false, true},
        {"a\\?", "ab", false, false},
        {"\\[a]", "[a]", false, true},
        {"\\[a]", "a", false, false},
        {"*\\*", "x*", false, true},
        {"*\\*", "xy", false, false},
        // a marker inside a bracket is skipped: the marked '*' is a member
        {"[*x]", "*", false, true},
        {"[*x]", "y", false, false},
        // a marked ordinary character, a doubled marker (a literal 0x80), a dangling marker
        {"\x80~x", "~x", false, true},
        {"\x80\x80", "\x80", false, true},
        {"\x80\x80", "", false, false},
        {"a\x80", "a", false, true},
        // folding: both sides, plain characters and ranges alike
        {"a*", "ABC", false, false},
        {"a*", "ABC", true, true},
        {"ABC", "abc", true, true},
        {"[A-Z]", "q", true, true},
        {"[a-z]", "Q", true, true},
        {"[A-Z]", "q", false, false},
        {"[^A]x", "ax", true, false},
        {"*.TXT", "readme.txt", true, true},
        // a range's ends are folded too: Z-a becomes the empty z-a
        {"[Z-a]", "_", false, true},
        {"[Z-a]", "_", true, false},
        // no case folding of non-letters
        {"@", "`", true, false},
    };
    for (const auto& c : cases) {
        std::string p = pat(c.pattern);
        EXPECT_EQ(match_pattern(c.subject, p.c_str(), c.fold, nullptr, MATCH_WHOLE), c.match)
            << "pattern " << c.pattern << " subject " << c.subject << " fold " << c.fold;
    }
}

// A successful whole match consumes the entire subject, so the stored end is the address of its
// terminator, here three characters in.
TEST(MatchPattern, WholeModeStoresTheSubjectEnd) {
    const char* subject = "abc";
    const char* end = nullptr;
    std::string p = pat("a*");
    ASSERT_TRUE(match_pattern(subject, p.c_str(), false, &end, MATCH_WHOLE));
    EXPECT_EQ(end, subject + 3);
}

// Both numbers are offsets from the start of the subject, as prefix_end returns them, so 0 means
// that the empty prefix matched. A pattern without a star has the same value in both fields.
struct PrefixCase {
    const char* pattern;
    const char* subject;
    long shortest;  // end of the match, -1 for none
    long longest;
};

TEST(MatchPattern, PrefixModes) {
    const PrefixCase cases[] = {
        {"a*c", "abcabc", 3, 6},
        {"*", "abcabc", 0, 6},
        {"*b", "abcabc", 2, 5},
        {"b*", "abcabc", -1, -1},
        {"", "abcabc", 0, 0},
        {"", "", 0, 0},
        {"*", "", 0, 0},
        {"abc", "abcabc", 3, 3},
        {"?", "abcabc", 1, 1},
        {"?", "", -1, -1},
        {"*[bc]", "abcabc", 2, 6},
        {"a*b?", "abcabc", 3, 6},
        {"*c*", "abcabc", 3, 6},
        {"*z", "abcabc", -1, -1},
        {"*/", "usr/local/bin", 4, 10},
        {"*.", "file.tar.gz", 5, 9},
        {"[abc", "abc", -1, -1},
    };
    for (const auto& c : cases) {
        std::string p = pat(c.pattern);
        EXPECT_EQ(prefix_end(c.subject, p, MATCH_SHORTEST), c.shortest)
            << "pattern " << c.pattern << " subject " << c.subject;
        EXPECT_EQ(prefix_end(c.subject, p, MATCH_LONGEST), c.longest)
            << "pattern " << c.pattern << " subject " << c.subject;
    }
}

// The prefix modes agree with trying every prefix in whole mode.
TEST(MatchPattern, PrefixModesAgreeWithEveryPrefixTried) {
    // The reference uses nothing but whole mode, which the WholeMode table pins down by itself, so
    // a mismatch here points at the search for the end. The lists favour repeated letters and
    // several stars, where a matcher that commits to a star's length too early would report a
    // wrong end.
    const char* patterns[] = {"*", "a*", "*a", "a*b", "*a*", "a*a*", "*ab*b", "?*?", "[ab]*[bc]",
                              "*[^a]", "a?*b", "*b*a*", "ab", "**a**", "?a*"};
    const char* subjects[] = {"", "a", "b", "ab", "ba", "aab", "abab", "abba", "babab",
                              "cabbac", "aaaa", "abcabc"};
    for (const char* pt : patterns) {
        std::string p = pat(pt);
        for (const char* s : subjects) {
            for (int mode : {MATCH_SHORTEST, MATCH_LONGEST}) {
                EXPECT_EQ(prefix_end(s, p, mode), reference_prefix(s, p, mode))
                    << "pattern " << pt << " subject " << s << " mode " << mode;
            }
        }
    }
}

// Many stars against a long near-miss finish at once instead of trying every split.
TEST(MatchPattern, ManyStarsDoNotExplode) {
    // The subject holds no 'b', so the pattern can fail only at its last character, after the
    // stars have been placed. Retrying each split of 4000 characters among that many stars would
    // not end in reasonable time. There is no time limit in the test itself; a slow matcher shows
    // up as a test that hangs.
    std::string subject(4000, 'a');
    std::string p = pat("*a*a*a*a*a*a*a*a*a*a*b");
    EXPECT_FALSE(match_pattern(subject.c_str(), p.c_str(), false, nullptr, MATCH_WHOLE));
    EXPECT_FALSE(match_pattern(subject.c_str(), p.c_str(), false, nullptr, MATCH_SHORTEST));
    EXPECT_FALSE(match_pattern(subject.c_str(), p.c_str(), false, nullptr, MATCH_LONGEST));
    // With a 'b' at the end the same pattern matches, which shows that the failures above came
    // from the missing letter and not from a pattern that can never match.
    subject += 'b';
    EXPECT_TRUE(match_pattern(subject.c_str(), p.c_str(), false, nullptr, MATCH_WHOLE));
}

TEST(MatchPattern, MatchingAllocatesNothing) {
    // The count covers the shell's own blocks from area 0 upwards, so an allocation left behind in
    // another area would show as well.
    size_t before = count_blocks(0);
    std::string p = pat("*.[ch]");
    for (int i = 0; i < 1000; i++) {
        // The low bit of i switches the flag and i % 3 runs the mode argument through 0, 1 and 2.
        // The two repeat together after six passes, so 1000 passes try each flag with each of
        // these mode values many times.
        match_pattern("module.c", p.c_str(), i & 1, nullptr, i % 3);
        suffix_start("archive.tar.gz", pat(".*").c_str(), i & 1);
        remove_prefix("a/b/c", pat("*/").c_str(), i & 1);
    }
    EXPECT_EQ(count_blocks(0), before);
}

// The first character of op picks the side to trim and its length picks the form: one character
// for the shortest match, two for the longest. The pattern is in pat() notation.
struct TrimCase {
    const char* value;
    const char* op;  // "#", "##", "%", "%%"
    const char* pattern;
    const char* result;
};

// For "c*" on "abcabc" two suffixes match: "c" at offset 5 and "cabc" at offset 2. The single '%'
// cuts at 5 and leaves "abcab", the double one cuts at 2 and leaves "ab". Without a match the
// value comes back whole, also when the pattern is longer than the value, as with "abcd" on "abc".
TEST(Trimming, PrefixAndSuffix) {
    const TrimCase cases[] = {
        {"abcabc", "#", "a*c", "abc"},
        {"abcabc", "##", "a*c", ""},
        {"abcabc", "#", "*", "abcabc"},
        {"abcabc", "##", "*", ""},
        {"abcabc", "%", "c*", "abcab"},
        {"abcabc", "%%", "c*", "ab"},
        {"abcabc", "%%", "*", ""},
        // the empty suffix counts: a lone '*' removes nothing in the shortest form
        {"abcabc", "%", "*", "abcabc"},
        {"abc", "%", "*", "abc"},
        {"abcabc", "#", "*b", "cabc"},
        {"abcabc", "##", "*b", "c"},
        {"abcabc", "%", "b*", "abca"},
        {"abcabc", "%%", "b*", "a"},
        {"file.tar.gz", "%", ".*", "file.tar"},
        {"file.tar.gz", "%%", ".*", "file"},
        {"file.tar.gz", "#", "*.", "tar.gz"},
        {"file.tar.gz", "##", "*.", "gz"},
        {"/usr/local/bin", "##", "*/", "bin"},
        {"/usr/local/bin", "%", "/*", "/usr/local"},
        {"abc", "%", "bc", "a"},
        {"abc", "%", "abcd", "abc"},
        {"abc", "%", "x*", "abc"},
        {"abc", "#", "x*", "abc"},
        {"abc", "#", "", "abc"},
        {"abc", "%", "", "abc"},
        {"", "%", "*", ""},
        {"", "#", "*", ""},
        {"ABC", "#", "a", "ABC"},
        {"ABC", "%", "[a-z]", "ABC"},
        {"a*b", "%", "\\*b", "a"},
        {"axb", "%", "\\*b", "axb"},
        {"x.c", "%", "?[ch]", "x"},
    };
    for (const auto& c : cases) {
        std::string p = pat(c.pattern);
        bool longest = strlen(c.op) == 2;
        const char* got = c.op[0] == '#' ? remove_prefix(c.value, p.c_str(), longest)
                                         : remove_suffix(c.value, p.c_str(), longest);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.result) << "${v" << c.op << c.pattern << "} with v=" << c.value;
    }
}

// EXPECT_EQ on two char pointers compares addresses, not text, so these lines check that the very
// same string comes back. Removing a prefix needs no copy either, since the result can point
// further into the value: "a" gives value + 1. The pointers are compared but never freed, because
// they belong to the caller's string.
TEST(Trimming, UnchangedValuesAreNotCopied) {
    const char* value = "abc";
    EXPECT_EQ(remove_suffix(value, pat("x*").c_str(), false), value);
    EXPECT_EQ(remove_suffix(value, pat("*").c_str(), false), value);
    EXPECT_EQ(remove_prefix(value, pat("x").c_str(), true), value);
    EXPECT_EQ(remove_prefix(value, pat("a").c_str(), true), value + 1);
    // suffix_start answers with an offset. In "abc.d" the suffix ".d" begins at 3; in "abc"
    // nothing matches and the answer is the length, also 3, which means that there is nothing to
    // cut.
    EXPECT_EQ(suffix_start("abc.d", pat(".*").c_str(), false), 3u);
    EXPECT_EQ(suffix_start("abc", pat(".*").c_str(), false), 3u);
}

// These texts hold raw marker bytes and do not pass through pat(). Only a marked '*', '?' or '['
// makes a text a pattern; a marked '^' or '~' does not. In the row with two markers before a '*',
// the first marker makes the second a literal 0x80, so the '*' is left unmarked and the text is
// inactive.
TEST(Markers, DetectionAndRemoval) {
    struct {
        const char* text;
        bool active;
        const char* plain;
    } cases[] = {
        {"abc", false, "abc"},
        {"a\x80*", true, "a*"},
        {"\x80?", true, "?"},
        {"\x80[a]", true, "[a]"},
        {"a*", false, "a*"},
        {"\x80\x80*", false, "\x80*"},
        {"\x80^", false, "^"},
        {"\x80~/x", false, "~/x"},
        {"ab\x80", false, "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_pattern_chars(c.text), c.active) << c.text;
        // remove_markers works in place, so it needs a writable copy. The std::string keeps its
        // old size while the text inside gets shorter, which is why the comparison goes through
        // c_str() and ends at the first terminator.
        std::string copy = c.text;
        remove_markers(copy.data());
        EXPECT_STREQ(copy.c_str(), c.plain) << c.text;
    }
}

// Glob results as one blank-separated line.
std::string joined(StringVector* v, uint16_t from = 0) {
    std::string out;
    for (uint16_t i = from; i < v->count; i++) {
        if (!out.empty()) out += ' ';
        out += v->items[i];
    }
    return out;
}

// The parent directory has to exist already, since opening a stream does not create it. The
// unnamed stream is closed at the end of the statement, so the file is complete when the function
// returns.
void make_file(const fs::path& p) { std::ofstream(p) << "x\n"; }

// A fresh directory tree; the tests run in it.
class GlobTest : public testing::Test {
  protected:
    fs::path root;
    fs::path saved_cwd;
    int saved_area = 0;

    void SetUp() override {
        // Area 7 is current for the whole test, so that the vectors and names it allocates can be
        // dropped together by release_area(7) in TearDown.
        saved_area = current_area;
        current_area = 7;
        init_drives_from(nullptr);
        saved_cwd = fs::current_path();
        const auto* unit = testing::UnitTest::GetInstance();
        root = fs::temp_directory_path() /
               ("quillon-glob-" + std::to_string(unit->random_seed()) + "-" +
                unit->current_test_info()->name());
        // A run that ended before its TearDown can leave a tree of the same name behind, and stray
        // files in it would change the expected listings.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const char* f : {"a.c", "b.c", "README.TXT", "Makefile", ".hidden", ".profile", "x",
                              "sub/x.h", "sub/y.c", "src/main.c", "docs/readme", "src/lib/z.c"}) {
            fs::create_directories((root / f).parent_path());
            make_file(root / f);
        }
        // The relative patterns in the tests are resolved against the current directory, so this
        // step has to come after the tree is built and before the first call of glob().
        fs::current_path(root);
    }
    void TearDown() override {
        // Leaving the tree comes before deleting it: some systems refuse to remove the current
        // directory, and on others the process would be left in a directory that no longer exists.
        fs::current_path(saved_cwd);
        fs::remove_all(root);
        release_area(7);
        current_area = saved_area;
    }

    // Takes a field in pat() notation through the same steps as a command argument. The names are
    // copied into the returned string, so the result does not depend on the vector or its area.
    std::string glob(const std::string& field) {
        StringVector* v = new_string_vector();
        std::string p = pat(field.c_str());
        generate_names(p.c_str(), v);
        return joined(v);
    }
};

// Matching ignores case but sorting does not, so "Makefile" and "README.TXT" come before "a.c".
// The last row is a quoted star followed by an active one: no file begins with '*', so the field
// itself comes back as "**", with its marker gone.
TEST_F(GlobTest, NamesInTheCurrentDirectory) {
    struct {
        const char* field;
        const char* names;
    } cases[] = {
        // sorted in byte order, hidden names left out, stored case shown
        {"*", "Makefile README.TXT a.c b.c docs src sub x"},
        {"*.c", "a.c b.c"},
        {"?.c", "a.c b.c"},
        {"[ab].c", "a.c b.c"},
        {"[^a].c", "b.c"},
        {"[!a].c", "a.c"},
        // names are compared without regard to case
        {"A*", "a.c"},
        {"r*", "README.TXT"},
        {"*.txt", "README.TXT"},
        {"[m-n]*", "Makefile"},
        // names that begin with a dot only for a pattern that does, never . or ..
        {".*", ".hidden .profile"},
        {".p*", ".profile"},
        // nothing matches: the field stays, markers removed
        {"*.xyz", "*.xyz"},
        {"nosuch/*", "nosuch/*"},
        {"[abc", "[abc"},
        {"\\**", "**"},
    };
    for (const auto& c : cases) EXPECT_EQ(glob(c.field), c.names) << c.field;
}

TEST_F(GlobTest, DirectoriesInThePattern) {
    struct {
        const char* field;
        const char* names;
    } cases[] = {
        {"sub/*.h", "sub/x.h"},
        {"*/*.c", "src/main.c sub/y.c"},
        // the plain file x has nothing under it
        {"*/*", "docs/readme src/lib src/main.c sub/x.h sub/y.c"},
        // a literal component after a pattern must exist
        {"*/readme", "docs/readme"},
        {"*/nothing", "*/nothing"},
        {"s*/*/z.c", "src/lib/z.c"},
        // a trailing '/' asks for directories and keeps the '/'
        {"*/", "docs/ src/ sub/"},
        {"src/*/", "src/lib/"},
        {"x*/", "x*/"},
        {"s*//y.c", "sub//y.c"},
    };
    for (const auto& c : cases) EXPECT_EQ(glob(c.field), c.names) << c.field;
}

// The root path goes through pat() along with the rest of the field, so it must not contain a
// backslash or a wildcard character.
TEST_F(GlobTest, AbsolutePathsAndLongNames) {
    std::string base = root.string();
    EXPECT_EQ(glob(base + "/s*/y.c"), base + "/sub/y.c");
    // a generated path far longer than any fixed buffer
    std::string deep = "d";
    // Each pass adds 27 characters, so deep ends up 1 + 30 * 27 = 811 characters long, while each
    // single directory name has only 26 and stays within the usual limits of file systems.
    for (int i = 0; i < 30; i++) deep += "/directory-with-a-long-name";
    fs::create_directories(root / deep);
    make_file(root / deep / "leaf.txt");
    EXPECT_EQ(glob(deep + "/*.txt"), deep + "/leaf.txt");
    EXPECT_EQ(glob(base + "/" + deep + "/l*"), base + "/" + deep + "/leaf.txt");
}

// "zzz" would move to the end if the whole vector were sorted, so its place at the front shows
// that only the newly added names are put in order. The array first has to live until joined() has
// read the vector.
TEST_F(GlobTest, EarlierEntriesAreKeptInPlace) {
    StringVector* v = new_string_vector();
    char first[] = "zzz";
    sv_append(v, first);
    std::string p = pat("*.c");
    generate_names(p.c_str(), v);
    EXPECT_EQ(joined(v), "zzz a.c b.c");
}

// The files are created from f999 down to f0, so creation order cannot pass for sorted order. Byte
// order puts "f10" before "f2". The strict comparison of neighbours also rules out a name that was
// added twice.
TEST_F(GlobTest, ManyNamesAreAllSorted) {
    fs::create_directories(root / "many");
    for (int i = 999; i >= 0; i--) make_file(root / "many" / ("f" + std::to_string(i)));
    StringVector* v = new_string_vector();
    std::string p = pat("many/f*");
    generate_names(p.c_str(), v);
    ASSERT_EQ(v->count, 1000);
    for (uint16_t i = 1; i < v->count; i++)
        EXPECT_LT(strcmp(v->items[i - 1], v->items[i]), 0) << v->items[i];
}

TEST_F(GlobTest, DirectoryListing) {
    EXPECT_EQ(open_dir(""), nullptr);
    EXPECT_EQ(open_dir("x"), nullptr);  // a file
    EXPECT_EQ(open_dir("nosuch"), nullptr);
    DirListing* d = open_dir("sub/");  // one trailing separator is ignored
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    uint32_t expected_number = 1;
    while (const DirEntry* e = next_entry(d)) {
        // Entries are numbered from 1 and the offset grows by 32 for each, so the third entry has
        // offset 64. The entries "." and ".." take part in the numbering.
        EXPECT_EQ(e->number, expected_number);
        EXPECT_EQ(e->offset, 32 * (expected_number - 1));
        EXPECT_EQ(e->length, strlen(e->name));
        expected_number++;
        // The name is copied, so that the list does not depend on the entry after the next call of
        // next_entry.
        names.push_back(e->name);
    }
    // Asking again after the end must give null once more. This has to happen before close_dir,
    // after which d must not be used.
    EXPECT_EQ(next_entry(d), nullptr);
    close_dir(d);
    // The order in which a host directory delivers its entries is not fixed, so the names are
    // sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "x.h", "y.c"}));
}

// Drives mapped onto directories of the tree: c and b as host directories, d as FAT.
class DriveGlobTest : public GlobTest {
  protected:
    // The base SetUp goes first: it creates root, which the setting below refers to, and it makes
    // its own init_drives_from call, which would otherwise replace the mapping made here.
    void SetUp() override {
        GlobTest::SetUp();
        for (const char* f : {"c/autoexec.bat", "c/config.sys", "c/dos/edit.com", "d/README.TXT",
                              "d/b.c", "d/io.sys", "b/disk.txt"}) {
            fs::create_directories((root / f).parent_path());
            make_file(root / f);
        }
        std::string r = root.string();
        // Entries are separated by ';' and each gives a drive letter, '=' and a host directory;
        // ",fat" after the directory makes the drive behave as FAT.
        std::string setting = "c=" + r + "/c;d=" + r + "/d,fat;b=" + r + "/b";
        init_drives_from(setting.c_str());
    }
    void TearDown() override {
        // The mapping is dropped while its directories still exist; the base TearDown then deletes
        // them.
        init_drives_from(nullptr);
        GlobTest::TearDown();
    }
};

// A pattern in the drive letter is tried against the drives present, and what follows must exist
// on each: "[cd]:/config.sys" yields only the c: name, because d has no such file. On the FAT
// drive README.TXT is listed as readme.txt and therefore sorts after io.sys.
TEST_F(DriveGlobTest, DrivePatterns) {
    struct {
        const char* field;
        const char* names;
    } cases[] = {
        // one diskette drive: b is left out even though it is mapped; a is there,
        // without a diskette
        {"*:", "a: c: d:"},
        {"[cd]:", "c: d:"},
        {"?:", "a: c: d:"},
        {"[a-c]:", "a: c:"},
        {"a:/*", "a:/*"},
        {"[cd]:/*.sys", "c:/config.sys d:/io.sys"},
        {"[cd]:/config.sys", "c:/config.sys"},
        {"*:/nothing", "*:/nothing"},
        {"[xy]:", "[xy]:"},
        // a drive's current directory, without a '/' after the colon
        {"c:*.bat", "c:autoexec.bat"},
        {"c:/d*/*.com", "c:/dos/edit.com"},
        // a FAT drive shows its names in lower case
        {"d:*", "d:b.c d:io.sys d:readme.txt"},
        {"d:/R*", "d:/readme.txt"},
        {"x:*", "x:*"},
    };
    for (const auto& c : cases) EXPECT_EQ(glob(c.field), c.names) << c.field;
}

TEST_F(DriveGlobTest, SecondDisketteDriveOnlyWhenTheMachineHasOne) {
    init_pc_from("floppies=2");
    EXPECT_EQ(glob("*:"), "a: b: c: d:");
    EXPECT_EQ(glob("[ab]:/*"), "b:/disk.txt");
    init_pc_from(nullptr);
    EXPECT_EQ(glob("[ab]:/*"), "[ab]:/*");
}

}  // namespace
