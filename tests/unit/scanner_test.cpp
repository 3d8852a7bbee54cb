// The scanner: encoded words, tokens, sources, keywords, aliases and its error messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/symtree.h"
#include "core/variables.h"
#include "exec/launch.h"
#include "host/sysio.h"
#include "tests/unit/language_test_util.h"

using namespace langtest;

namespace {

// Feeds small inputs through the one global scanner and compares what comes out: encoded word
// bytes, a printed token list, or text caught on standard error. A test first installs a source,
// with read_from or by setting scanner.source, then pulls tokens with next_token or scan_all, and
// reads the details from scanner.value, scanner.ident or the source itself. A source is used up by
// scanning, so each table case installs a fresh one. Aliases, character classes and the
// interactive flag are global as well, so a test that changes them affects later scans until they
// are put back.
class ScannerTest : public LanguageTest {
protected:
    // Aliases are kept in area 0, as AliasTable checks, so they are emptied here one by one or
    // they would show up in the next test. The loop takes whatever entry is at the root and ends
    // only because each remove_alias call shrinks the tree.
    void TearDown() override {
        while (alias_root) remove_alias(static_cast<AliasEntry*>(alias_root->key)->name);
        LanguageTest::TearDown();
    }

    // The single word the text scans to.
    std::string encode(const char* text, int flags = 0) {
        // Only the first token is fetched, so input left behind it goes unnoticed. A token that is
        // not a word comes back as "<token N>", which lets a comparison fail with a readable value
        // instead of reading a word that is not there.
        read_from(text, SRC_STRING_NONL);
        int t = next_token(flags);
        if (t != TOK_WORD) return "<token " + std::to_string(t) + ">";
        return word_bytes(scanner.value.word);
    }

    // Scans text and returns what went to standard error.
    std::string error_of(const char* text, int flags = 0) {
        read_from(text, SRC_STRING_NONL);
        // The capture spans the scan of the whole text, so the result holds every message in
        // order, and an empty string means the text scanned without complaint.
        testing::internal::CaptureStderr();
        scan_all(flags);
        return testing::internal::GetCapturedStderr();
    }
};

// A plain character is stored as 1 and itself, one inside single quotes as 2 and itself, one
// escaped by a backslash as 3 and itself. The quotes leave their own marks, 5 and 6 for single, 7
// and 8 for double, so '' still encodes to two bytes. Command text follows a 4 and arithmetic text
// an 11, both raw and ended by NUL. A parameter is PARAM_OPEN, its name, NUL, an optional
// subscript between 12 and 13, an optional operator with its word, and PARAM_CLOSE.
TEST_F(ScannerTest, EncodedWords) {
    // An operator byte is the character itself, with 0x80 added for the colon or doubled form:
    // ${x-y} gives '-' (0x2D) and ${x:-y} gives 0xAD, while ${x#..} gives '#' (0x23) and ${x##..}
    // gives 0xA3.
    const int PO = PARAM_OPEN, PC = PARAM_CLOSE;
    struct Case {
        const char* input;
        // Held as a std::string because the encodings contain NUL bytes, at which a C string
        // comparison would stop.
        std::string expected;
    } cases[] = {
        {"abc", bytes({1, 'a', 1, 'b', 1, 'c'})},
        {"a'b'\"$c\"", bytes({1, 'a', 5, 2, 'b', 6, 7, PO, 'c', 0, PC, 8})},
        {"${x:-y}", bytes({PO, 'x', 0, 0xAD, 1, 'y', PC})},
        {"${x-y}", bytes({PO, 'x', 0, '-', 1, 'y', PC})},
        {"${x##*/}", bytes({PO, 'x', 0, 0xA3, 1, '*', 1, '/', PC})},
        {"${x#*/}", bytes({PO, 'x', 0, '#', 1, '*', 1, '/', PC})},
        {"${x%%.c}", bytes({PO, 'x', 0, 0xA5, 1, '.', 1, 'c', PC})},
        {"${x:=a b}", bytes({PO, 'x', 0, 0xBD, 1, 'a', 1, ' ', 1, 'b', PC})},
        {"${#x}", bytes({PO, '#', 'x', 0, PC})},
        {"${x}y", bytes({PO, 'x', 0, PC, 1, 'y'})},
        {"${a[1]}", bytes({PO, 'a', 0, 12, 1, '1', 13, PC})},
        {"${a[$i]:-z}", bytes({PO, 'a', 0, 12, PO, 'i', 0, PC, 13, 0xAD, 1, 'z', PC})},
        {"${10}", bytes({PO, '1', '0', 0, PC})},
        {"$10", bytes({PO, '1', 0, PC, 1, '0'})},
        {"$x.y", bytes({PO, 'x', 0, PC, 1, '.', 1, 'y'})},
        {"$$", bytes({PO, '$', 0, PC})},
        {"$?x", bytes({PO, '?', 0, PC, 1, 'x'})},
        {"a$", bytes({1, 'a', 1, '$'})},
        {"$/", bytes({1, '$', 1, '/'})},
        {"$(ls)", bytes({4, 'l', 's', 0})},
        {"`ls`", bytes({4, 'l', 's', 0})},
        {"$(a (b) c)", bytes({4, 'a', ' ', '(', 'b', ')', ' ', 'c', 0})},
        {"$((1+(2)))", bytes({11, '1', '+', '(', '2', ')', 0})},
        {"\"$(a)\"", bytes({7, 4, 'a', 0, 8})},
        {"\\$1", bytes({3, '$', 1, '1'})},
        {"\\a", bytes({3, 'a'})},
        {"\"\\x\"", bytes({7, 1, '\\', 1, 'x', 8})},
        {"\"\\$\"", bytes({7, 3, '$', 8})},
        {"\"\\\"\"", bytes({7, 3, '"', 8})},
        {"'\\'", bytes({5, 2, '\\', 6})},
        {"'a\"b'", bytes({5, 2, 'a', 2, '"', 2, 'b', 6})},
        {"\"a b\"", bytes({7, 1, 'a', 1, ' ', 1, 'b', 8})},
        {"''", bytes({5, 6})},
        // inside back quotes \" keeps its backslash, \$ loses it
        {"`a\\\"b`", bytes({4, 'a', '\\', '"', 'b', 0})},
        {"`a\\$b`", bytes({4, 'a', '$', 'b', 0})},
        // the raw text of $( ) is not quote-aware: it ends at the quoted ')'
        {"$(echo ')", bytes({4, 'e', 'c', 'h', 'o', ' ', '\'', 0})},
        {"a\\\nb", bytes({1, 'a', 1, 'b'})},
        {"{a}", bytes({1, '{', 1, 'a', 1, '}'})},
        {"a#b", bytes({1, 'a', 1, '#', 1, 'b'})},
        // a backslash that ends the input stands for itself
        {"a\\", bytes({1, 'a', 3, '\\'})},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.input), c.expected) << "input: " << c.input;
}

// The flag changes where the word ends and what is special in it, while the encoding of each
// character stays the same.
TEST_F(ScannerTest, HereDocumentAndArithmeticModes) {
    // here-document mode: the whole input is one word; only $, ` and \ are special
    EXPECT_EQ(encode("a \"b\" $x\n", LEX_HEREDOC),
              bytes({1, 'a', 1, ' ', 1, '"', 1, 'b', 1, '"', 1, ' ', PARAM_OPEN, 'x', 0, PARAM_CLOSE,
                     1, '\n'}));
    // Three backslashes, three outcomes: before x it stays as a plain character, before $ it turns
    // the dollar into an escaped one, and before the newline both disappear.
    EXPECT_EQ(encode("\\x\\$\\\n", LEX_HEREDOC), bytes({1, '\\', 1, 'x', 3, '$'}));
    // An empty here-document still yields a word, one without bytes; an end of input would show up
    // as "<token N>" here.
    EXPECT_EQ(encode("", LEX_HEREDOC), "");
    // the text of (( )): blanks kept, nested parentheses do not end it
    EXPECT_EQ(encode(" a = 1 ))", LEX_ARITH), bytes({1, ' ', 1, 'a', 1, ' ', 1, '=', 1, ' ', 1, '1', 1, ' '}));
    // The first of the three closing parentheses matches the inner opening one and is kept; only
    // the two after it end the text. Stopping at the first "))" seen would lose the parenthesis
    // after c.
    EXPECT_EQ(encode("a*(b+c)))", LEX_ARITH),
              bytes({1, 'a', 1, '*', 1, '(', 1, 'b', 1, '+', 1, 'c', 1, ')'}));
    // An unmatched single parenthesis does not end the text either, since a blank follows it
    // rather than a second one.
    EXPECT_EQ(encode("a) ))", LEX_ARITH), bytes({1, 'a', 1, ')', 1, ' '}));
}

// A redirection prints as r, the descriptor, a slash and a number for the kind of operator.
// Without a digit the descriptor follows the operator's first character, 0 for < and 1 for >, so
// <> and >< share kind 3 but differ in descriptor. Only a single unquoted digit directly before
// the operator is taken as the descriptor: in 12>x and '2'>x the digits stay a word of their own.
// A # starts a comment only at the start of a token, and the newline after the comment is still
// delivered.
TEST_F(ScannerTest, Tokens) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"a&&b||c;;d;e&f|g", "a && b || c ;; d ; e & f | g"},
        {"(a) () ((", "( a ) (..) ((...))"},
        {"a\nb", "a newline b"},
        {"echo a#b", "echo a#b"},
        {"echo #x y\nz", "echo newline z"},
        {"  \t a", "a"},
        // a backslash-newline at the start of a token is skipped like a blank; inside
        // a word it joins the two lines
        {"echo \\\nx", "echo x"},
        {"ec\\\nho", "echo"},
        {"2>x", "r2/2 x"},
        {"12>x", "12 r1/2 x"},
        {"a>x", "a r1/2 x"},
        {"'2'>x", "2 r1/2 x"},
        {"<x", "r0/1 x"},
        {">>x", "r1/5 x"},
        {"<<x", "r0/4 x"},
        {"<<-x", "r0/24 x"},
        {"<>x", "r0/3 x"},
        {"><x", "r1/3 x"},
        {"2>&1", "r2/6 1"},
        {"<&3", "r0/6 3"},
        {"3<&-", "r3/6 -"},
        {">|x", "r1/42 x"},
        {"<|x", "r0/1 | x"},
    };
    for (const Case& c : cases) {
        read_from(c.input, SRC_STRING_NONL);
        EXPECT_EQ(scan_all(0), c.expected) << "input: " << c.input;
    }
}

TEST_F(ScannerTest, TestWordsEndAtIfsOnly) {
    // In this mode < does not split a<b, which the ordinary scan would turn into a word, a
    // redirection and another word.
    read_from("-f a<b && c ]]", SRC_STRING_NONL);
    EXPECT_EQ(scan_all(LEX_TEST_WORDS), "-f a<b && c ]]");
    // With the colon marked as well, a:b c falls into three words, which shows that the separators
    // come from the class table and not from a fixed set of blanks.
    mark_class(" :", CLASS_IFS);
    read_from("a:b c", SRC_STRING_NONL);
    EXPECT_EQ(scan_all(LEX_TEST_WORDS), "a b c");
    // The marks are in the global table, not in the source just read, so the colon would otherwise
    // go on splitting words.
    build_class_table();
}

// A keyword needs the flag, an exact match and no quoting at all: "if" in quotes and i\f are both
// plain words. Braces come back as their own character codes, and ]] stays a word even though [[
// is a keyword.
TEST_F(ScannerTest, Keywords) {
    struct Case {
        const char* input;
        int flags;
        int expected;
    } cases[] = {
        {"if", LEX_KEYWORDS, TOK_IF},
        {"esac", LEX_KEYWORDS, TOK_ESAC},
        {"[[", LEX_KEYWORDS, TOK_DBRACKET},
        {"{", LEX_KEYWORDS, '{'},
        {"}", LEX_KEYWORDS, '}'},
        {"function", LEX_KEYWORDS, TOK_FUNCTION},
        {"if", 0, TOK_WORD},
        {"\"if\"", LEX_KEYWORDS, TOK_WORD},
        {"i\\f", LEX_KEYWORDS, TOK_WORD},
        {"iff", LEX_KEYWORDS, TOK_WORD},
        {"]]", LEX_KEYWORDS, TOK_WORD},
        {"{a", LEX_KEYWORDS, TOK_WORD},
    };
    for (const Case& c : cases) {
        read_from(c.input, SRC_STRING_NONL);
        EXPECT_EQ(next_token(c.flags), c.expected) << "input: " << c.input;
    }
}

// The identifier buffer collects the leading unquoted characters of a word. If the word turns out
// not to be plain, only the first byte is cleared and the rest stays: A='x y' collects "A=" and
// leaves NUL, '=', NUL. That is why each case also checks the bytes from the second one on.
TEST_F(ScannerTest, IdentifierBuffer) {
    // These two strings must outlive the table and stay unchanged, because the cases point into
    // their characters. They lie on either side of the limit: 63 characters still count as an
    // identifier, 64 do not.
    std::string w63(63, 'a'), w64(64, 'a');
    struct Case {
        std::string input;
        const char* text;   // the buffer as a string
        const char* tail;   // the bytes from the second one on
    } cases[] = {
        {"abc", "abc", "bc"},
        {"A='x y'", "", "="},
        {"A=$B", "", "="},
        {"\"A\"=x", "", ""},
        {"ab\"c\"", "", "b"},
        {w63, w63.c_str(), w63.c_str() + 1},
        {w64, "", w64.c_str() + 1},
    };
    for (const Case& c : cases) {
        encode(c.input.c_str());
        EXPECT_STREQ(scanner.ident, c.text) << "input: " << c.input;
        EXPECT_STREQ(scanner.ident + 1, c.tail) << "input: " << c.input;
    }
    // a word of 64 characters or more is never a keyword or alias
    define_alias(w64.c_str(), "x", false);
    read_from(w64.c_str(), SRC_STRING_NONL);
    EXPECT_EQ(next_token(LEX_ALIASES), TOK_WORD);
    EXPECT_EQ(word_text(scanner.value.word), w64);
}

// SRC_STRING adds a newline even when the text already ends in one, so "a\n" gives two newline
// tokens; SRC_STRING_NONL adds none.
TEST_F(ScannerTest, SourceKinds) {
    struct Case {
        int kind;
        const char* text;
        const char* expected;
    } cases[] = {
        {SRC_STRING_NONL, "a b", "a b"},
        {SRC_STRING, "a b", "a b newline"},
        {SRC_STRING, "a\n", "a newline newline"},
    };
    for (const Case& c : cases) {
        read_from(c.text, c.kind);
        EXPECT_EQ(scan_all(0), c.expected) << "text: " << c.text;
    }
    // a word list reads as its words joined by blanks, with a final newline
    char* list[] = {copy_string("echo"), copy_string("a b"), copy_string(""), copy_string("c"), nullptr};
    InputSource* s = new_source(SRC_WORDS_BEFORE);
    // The list ends at the null pointer; an empty string inside it does not end it and leaves no
    // token in the result.
    s->words = list;
    scanner.source = s;
    EXPECT_EQ(scan_all(0), "echo a b c newline");
    // At its end a source changes its kind in place, so the pointer kept here can still be asked
    // after the scan.
    EXPECT_EQ(s->kind, SRC_FINISHED);
}

TEST_F(ScannerTest, EchoWritesWhatIsRead) {
    char* list[] = {copy_string("a"), copy_string("b"), nullptr};
    InputSource* s = new_source(SRC_WORDS_BEFORE);
    s->words = list;
    // The echo covers the whole line as the source delivers it, including the blank between the
    // words and the final newline.
    s->echo = true;
    scanner.source = s;
    testing::internal::CaptureStdout();
    scan_all(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a b\n");
}

TEST_F(ScannerTest, FileSourceCountsLinesAndFinishes) {
    const char* name = "scanner_test_file.tmp";
    FILE* f = fopen(name, "wb");
    // The last line has no newline on purpose: unlike SRC_STRING, a file gets none added, yet the
    // unfinished line still counts as the fourth.
    fputs("a\n\nb c\nd", f);
    fclose(f);
    InputSource* s = new_source(SRC_FILE);
    // The source takes over the stream, so the test never closes it itself.
    s->stream = fopen(name, "rb");
    scanner.source = s;
    EXPECT_EQ(scan_all(0), "a newline newline b c newline d");
    EXPECT_EQ(s->line, 4);
    // the scanner closed the stream at its end
    EXPECT_EQ(s->kind, SRC_FINISHED);
    EXPECT_EQ(s->stream, nullptr);
    // Asking again after the end must give end of file once more and not touch the closed stream.
    EXPECT_EQ(next_token(0), TOK_EOF);
    remove(name);
}

// A NUL hides the rest of its line but not the newline, so "zz", "x" and "e" vanish while the line
// structure stays. The lengths place the NUL around a buffer boundary: 998 letters put it at byte
// 999 of the line, 999 letters put it at byte 1000, the first of the second part.
TEST_F(ScannerTest, FileSourceNulEndsTheTextButNotTheLine) {
    const char* name = "scanner_test_nul.tmp";
    // NUL inside the first buffer's worth, NUL as the first byte of a long line's
    // second part, a line of a NUL only, and a NUL before the end of the file
    std::string data = std::string(998, 'a') + '\0' + "zz\n" + std::string(999, 'b') + '\0' +
                       "x\n" + '\0' + "\n" + "c d" + '\0' + "e";
    FILE* f = fopen(name, "wb");
    // Written by length, since fputs would stop at the first NUL.
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    InputSource* s = new_source(SRC_FILE);
    s->stream = fopen(name, "rb");
    scanner.source = s;
    EXPECT_EQ(scan_all(0), std::string(998, 'a') + " newline " + std::string(999, 'b') +
                               " newline newline c d");
    EXPECT_EQ(s->kind, SRC_FINISHED);
    remove(name);
}

TEST_F(ScannerTest, TerminalSkipsLeadingBlanksAndBlankLines) {
    const char* name = "scanner_test_tty.tmp";
    FILE* f = fopen(name, "wb");
    fputs("   a\n \t \nb\n", f);
    fclose(f);
    // The terminal source reads descriptor 0, so the test puts a file there and keeps a duplicate
    // of the real one to restore.
    int saved = sys_dup(0);
    int fd = sys_open(name, SYS_RDONLY);
    sys_dup2(fd, 0);
    sys_close(fd);
    InputSource* s = new_source(SRC_TERMINAL);
    scanner.source = s;
    reset_scanner();
    std::string got = scan_all(0);
    // The tokens are already in got, so standard input is put back before any check runs.
    sys_dup2(saved, 0);
    sys_close(saved);
    remove(name);
    EXPECT_EQ(got, "a newline newline b newline");
    // the line of blanks is only its newline and does not count
    EXPECT_EQ(s->line, 2);
    // Unlike a file source, a terminal source is not marked finished when its input ends.
    EXPECT_EQ(s->kind, SRC_TERMINAL);
}

// The bits are compared exactly, so a class too many fails as well as one missing. Characters may
// be in several classes at once: '?' is special, an operator and a pattern character.
TEST_F(ScannerTest, ClassTable) {
    EXPECT_EQ(char_class[0], CLASS_WORD_END | CLASS_IFS);
    EXPECT_EQ(char_class[static_cast<unsigned char>('-')], CLASS_SPECIAL | CLASS_OPERATOR);
    EXPECT_EQ(char_class[static_cast<unsigned char>('#')], CLASS_SPECIAL | CLASS_OPERATOR);
    EXPECT_EQ(char_class[static_cast<unsigned char>('?')], CLASS_SPECIAL | CLASS_OPERATOR | CLASS_PATTERN);
    EXPECT_EQ(char_class[static_cast<unsigned char>('_')], CLASS_NAME);
    EXPECT_EQ(char_class[static_cast<unsigned char>('7')], CLASS_DIGIT);
    EXPECT_EQ(char_class[static_cast<unsigned char>('[')], CLASS_PATTERN);
    EXPECT_EQ(char_class[static_cast<unsigned char>(' ')], CLASS_WORD_END | CLASS_IFS);
    // marking IFS replaces the old set; NUL keeps its mark
    mark_class(":", CLASS_IFS);
    // Only the IFS bit is taken from the blank; that it ends a word is a separate bit and
    // survives.
    EXPECT_EQ(char_class[static_cast<unsigned char>(' ')], CLASS_WORD_END);
    EXPECT_EQ(char_class[static_cast<unsigned char>(':')], CLASS_IFS);
    EXPECT_TRUE(char_class[0] & CLASS_IFS);
    // An empty set clears the colon but still leaves NUL marked, so the end of a string counts as
    // a separator under any IFS.
    mark_class("", CLASS_IFS);
    EXPECT_EQ(char_class[static_cast<unsigned char>(':')], 0);
    EXPECT_TRUE(char_class[0] & CLASS_IFS);
}

// Whatever is left open, be it a quote, a brace, a command or the text of (( )), gives the same
// message. In "$((1)x" a closing parenthesis is found but not the second one next to it, which has
// its own message. The unknown operator is named without its colon, and the last case makes sure
// that good input prints nothing.
TEST_F(ScannerTest, Errors) {
    struct Case {
        const char* input;
        int flags;
        const char* message;
    } cases[] = {
        {"\"abc", 0, "sh: no closing quote\n"},
        {"'abc", 0, "sh: no closing quote\n"},
        {"${x", 0, "sh: no closing quote\n"},
        {"${x:", 0, "sh: no closing quote\n"},
        {"$(ls", 0, "sh: no closing quote\n"},
        {"`ls", 0, "sh: no closing quote\n"},
        {"\"${x:-\"", 0, "sh: no closing quote\n"},
        {" a = 1", LEX_ARITH, "sh: no closing quote\n"},
        {"${%}", 0, "sh: invalid variable name\n"},
        {"${}", 0, "sh: invalid variable name\n"},
        {"${x!y}", 0, "sh: Unknown substitution operator '!'\n"},
        {"${x:!y}", 0, "sh: Unknown substitution operator '!'\n"},
        {"${x/y}", 0, "sh: Unknown substitution operator '/'\n"},
        {"$((1)x", 0, "sh: maths sub-expression not closed\n"},
        {"ok", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.input, c.flags), c.message) << "input: " << c.input;
}

TEST_F(ScannerTest, ErrorDropsTheRestOfTheLineAndCounts) {
    read_from("echo ${%} rest", SRC_STRING_NONL);
    // The counter goes up with each error, so it is zeroed to see this one alone.
    scanner.errors = 0;
    EXPECT_EQ(next_token(0), TOK_WORD);
    testing::internal::CaptureStderr();
    EXPECT_EQ(next_token(0), TOK_EOF);
    // Fetched only to end the capture; the wording is checked in the Errors test.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(scanner.errors, 1);
    // "rest" is gone with the line
    EXPECT_EQ(next_token(0), TOK_EOF);
}

// With interactive set, the error leaves the scanner as a ShellUnwind instead of coming back as
// TOK_EOF as in the test above.
TEST_F(ScannerTest, ErrorUnwindsInAnInteractiveShell) {
    set_opt('n', false);
    interactive = true;
    read_from("${%}", SRC_STRING_NONL);
    bool unwound = false;
    testing::internal::CaptureStderr();
    try {
        // Declared inside the try block, so the recovery point exists while the token is read and
        // is already destroyed when the handler runs.
        RecoveryPoint point;
        next_token(0);
    } catch (const ShellUnwind& u) {
        // Stays false both when nothing is thrown and when the code is not 1.
        unwound = u.code == 1;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: invalid variable name\n");
    EXPECT_TRUE(unwound);
    EXPECT_EQ(exit_status, -1);
}

TEST_F(ScannerTest, DeepNestingIsRefused) {
    // The blank after $( matters: without it the next parenthesis would make $((, which starts
    // arithmetic. The two depths, 70 and 60, lie on either side of the limit without fixing its
    // exact value.
    std::string deep = "$( " + std::string(70, '(');
    EXPECT_EQ(error_of(deep.c_str()), "sh: quoting nested too deeply\n");
    std::string fine = "$( " + std::string(60, '(') + std::string(61, ')');
    // The marker byte, the blank, 60 opening and 60 closing parentheses and the ending NUL make
    // 123 bytes. The 61st closing parenthesis ends the substitution and is not stored.
    EXPECT_EQ(encode(fine.c_str()).size(), 1u + 1 + 60 + 60 + 1);
}

TEST_F(ScannerTest, LongWordsGrowPastTheFirstBuffer) {
    std::string text(5000, 'x');
    text = "'" + text + "'";
    // Two quote marks plus two bytes for each of the 5000 characters, 10002 in all.
    EXPECT_EQ(encode(text.c_str()).size(), 2u + 2 * 5000);
}

// An alias is not expanded again while its own text is being read, which stops both ls -> ls -l
// and the circle a -> b -> a. Other aliases still expand in that text: ll becomes ls -a, whose ls
// becomes ls -l, giving ls -l -a.
TEST_F(ScannerTest, AliasSubstitution) {
    define_alias("ls", "ls -l", false);
    define_alias("ll", "ls -a", false);
    define_alias("nohup", "nohup ", false);
    define_alias("say", "echo", false);
    define_alias("a", "b", false);
    define_alias("b", "a", false);
    define_alias("two", "echo 1; echo 2", false);
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        // an alias expands once, even when its text starts with its own name
        {"ls x", "ls -l x"},
        {"ll", "ls -l -a"},
        // only the first word is a candidate...
        {"say ls", "echo ls"},
        // ...unless the alias text ends in a blank
        {"nohup ll x", "nohup ls -l -a x"},
        {"nohup say ls", "nohup echo ls"},
        {"a", "a"},
        {"two x", "echo 1 ; echo 2 x"},
        {"\"ls\"", "ls"},
    };
    for (const Case& c : cases) {
        read_from(c.input, SRC_STRING_NONL);
        reset_scanner();
        // Only the first token is asked for with LEX_ALIASES. The rest is scanned with no flags,
        // so when ll after nohup still expands, it is the trailing blank in the alias text that
        // allowed it.
        int t = next_token(LEX_ALIASES);
        std::string got = t == TOK_WORD ? word_text(scanner.value.word) : token_name(t);
        std::string rest = scan_all(0);
        if (!rest.empty()) got += " " + rest;
        EXPECT_EQ(got, c.expected) << "input: " << c.input;
    }
}

TEST_F(ScannerTest, AliasChainLimit) {
    // a1 -> a2 -> ... -> aN -> end
    auto chain = [](int n) {
        for (int i = 1; i <= n; i++) {
            std::string name = "a" + std::to_string(i);
            std::string value = i == n ? "end" : "a" + std::to_string(i + 1);
            define_alias(name.c_str(), value.c_str(), false);
        }
    };
    // Twenty substitutions in a row, a1 to a20, are still accepted.
    chain(20);
    read_from("a1", SRC_STRING_NONL);
    reset_scanner();
    ASSERT_EQ(next_token(LEX_ALIASES), TOK_WORD);
    EXPECT_EQ(word_text(scanner.value.word), "end");

    // This redefines the same names: a20 now leads to a21 instead of "end", which makes one
    // substitution more than allowed.
    chain(21);
    read_from("a1", SRC_STRING_NONL);
    reset_scanner();
    testing::internal::CaptureStderr();
    EXPECT_EQ(next_token(LEX_ALIASES), TOK_EOF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: excessive recusrsive aliasing\n");
    // the marks do not outlive the command: the next one expands again
    read_from("a21", SRC_STRING_NONL);
    reset_scanner();
    ASSERT_EQ(next_token(LEX_ALIASES), TOK_WORD);
    EXPECT_EQ(word_text(scanner.value.word), "end");
}

TEST_F(ScannerTest, AliasErrorInsideTheTextLeavesNoMark) {
    define_alias("bad", "${%}", false);
    read_from("bad", SRC_STRING_NONL);
    reset_scanner();
    testing::internal::CaptureStderr();
    next_token(LEX_ALIASES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sh: invalid variable name\n");
    // The error must also drop the alias text as a source, so that the scanner is back on the
    // string that was being read.
    EXPECT_EQ(scanner.source->kind, SRC_STRING_NONL);
    // the alias is not left marked in use: it is substituted again next time
    define_alias("ok", "yes", false);
    read_from("ok", SRC_STRING_NONL);
    // The mark is checked only after one more command has been scanned with aliases on.
    next_token(LEX_ALIASES);
    AliasEntry* e = find_alias("bad", false);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->flags & ALIAS_IN_USE);
}

TEST_F(ScannerTest, AliasTable) {
    EXPECT_TRUE(define_alias("x", "one", false));
    EXPECT_TRUE(define_alias("x", "two", false));
    AliasEntry* e = find_alias("x", false);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "two");
    // aliases are permanent
    EXPECT_EQ(block_area(e), 0);
    EXPECT_EQ(block_area(e->name), 0);
    EXPECT_EQ(block_area(e->value), 0);
    // redefining from its own value is safe
    EXPECT_TRUE(define_alias("x", e->value, false));
    EXPECT_STREQ(find_alias("x", false)->value, "two");
    remove_alias("x");
    EXPECT_EQ(find_alias("x", false), nullptr);
    // Removing a name that is no longer there must do no harm.
    remove_alias("x");
    EXPECT_TRUE(define_alias("empty", "", false));
    // An empty value is a real alias and differs from one that is not found.
    EXPECT_STREQ(find_alias("empty", false)->value, "");
}

TEST_F(ScannerTest, TrackedAliases) {
    // the command search start-up installs
    AliasPathSearch saved_search = alias_path_search;
    // The search is a replaceable hook, so the previous one is saved and put back at the end.
    alias_path_search = search_path;
    set_var("PATH", 0, "/nowhere");
    // A tracked alias starts without a path. It is looked up along PATH only when find_alias is
    // called with true as its second argument.
    define_alias("ls", null_value, true);
    define_alias("nothere", null_value, true);
    // not found along PATH: nothing is found
    EXPECT_EQ(find_alias("ls", true), nullptr);
    set_var("PATH", 0, "/bin");
    // PATH now leads to the program, but a lookup without searching still reports nothing, because
    // the alias has not been resolved yet.
    EXPECT_EQ(find_alias("ls", false), nullptr);
    AliasEntry* e = find_alias("ls", true);
    ASSERT_NE(e, nullptr);
    // Needs an ls in the host's /bin.
    EXPECT_STREQ(e->value, "/bin/ls");
    EXPECT_EQ(block_area(e->value), 0);
    EXPECT_EQ(find_alias("nothere", true), nullptr);
    // a resolved alias is substituted like any other
    read_from("ls", SRC_STRING_NONL);
    reset_scanner();
    ASSERT_EQ(next_token(LEX_ALIASES), TOK_WORD);
    EXPECT_EQ(word_text(scanner.value.word), "/bin/ls");
    forget_tracked_aliases();
    // Forgetting drops the path but keeps the alias: a plain lookup finds nothing, and the
    // searching one resolves it anew.
    EXPECT_EQ(find_alias("ls", false), nullptr);
    EXPECT_STREQ(find_alias("ls", true)->value, "/bin/ls");
    alias_path_search = saved_search;
}

// Besides having the form of an identifier, a function name must not be a keyword; iff passes
// because only the whole word counts.
TEST_F(ScannerTest, FunctionNames) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"f", true}, {"_a1", true}, {"A_b", true}, {"1a", false}, {"a-b", false},
        {"", false}, {"if", false}, {"done", false}, {"iff", true}, {"a.b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_function_name(c.name), c.valid) << "name: " << c.name;
}

TEST_F(ScannerTest, TokenNames) {
    struct Case {
        int token;
        const char* name;
    } cases[] = {
        {TOK_WORD, "word"}, {TOK_ANDAND, "&&"}, {TOK_OROR, "||"}, {TOK_DSEMI, ";;"},
        {TOK_REDIR, "redirection"}, {TOK_PARENS, "(..)"}, {TOK_DPAREN, "((...))"},
        {'\n', "newline"}, {TOK_DO, "do"}, {TOK_DBRACKET, "[["}, {'{', "{"}, {';', ";"},
        {')', ")"}, {TOK_EOF, "EOF"},
    };
    // Single-character tokens are named by the character itself, except the newline, which is
    // spelled out.
    for (const Case& c : cases) EXPECT_STREQ(token_name(c.token), c.name) << "token: " << c.token;
}

TEST_F(ScannerTest, SkipWordItem) {
    // every item is stepped over as a whole, nested substitutions included
    std::string w = bytes({1, 'a', PARAM_OPEN, 'x', 0, 0xAD, PARAM_OPEN, 'y', 0, PARAM_CLOSE, 7, 1, 'b', 8,
                           PARAM_CLOSE, 4, 'l', 's', 0, 11, '1', 0, 12, 1, '1', 13});
    // The loop below stops at an item that starts with NUL, so the word gets its terminator here
    // as part of the string.
    w.push_back(0);
    const char* p = w.data();
    int items = 0;
    while (*p) {
        // The NULs after a name or a command text lie inside an item and never reach the loop's
        // test. The five items are the letter a, the parameter with the nested one and the quotes
        // in it, the command, the arithmetic and the subscript.
        p = skip_word_item(p);
        items++;
    }
    EXPECT_EQ(items, 5);
    // Ending exactly on the terminator shows that no item was stepped over by too much.
    EXPECT_EQ(p, w.data() + w.size() - 1);
}

}  // namespace

TEST_F(ScannerTest, AnAliasRemovedWhileItsTextIsReadKeepsThatTextToTheEnd) {
    // the text is read on after the command before the newline has run
    struct Case {
        const char* change;  // what the command does to the alias: a new value or none
    } cases[] = {{nullptr}, {"echo new"}};
    for (const Case& c : cases) {
        define_alias("r", "first\nsecond third", false);
        read_from("r", SRC_STRING_NONL);
        reset_scanner();
        ASSERT_EQ(next_token(LEX_ALIASES), TOK_WORD);
        EXPECT_EQ(word_text(scanner.value.word), "first");
        // At this point the scanner is in the middle of the alias text, so neither replacing nor
        // removing the alias may free the characters still to be read.
        if (c.change) define_alias("r", c.change, false);
        else remove_alias("r");
        EXPECT_EQ(next_token(0), '\n');
        ASSERT_EQ(next_token(0), TOK_WORD);
        EXPECT_EQ(word_text(scanner.value.word), "second");
        ASSERT_EQ(next_token(0), TOK_WORD);
        EXPECT_EQ(word_text(scanner.value.word), "third");
        // The table already shows the change although the scanner went on with the old text.
        AliasEntry* now = find_alias("r", false);
        if (c.change) {
            ASSERT_NE(now, nullptr);
            EXPECT_STREQ(now->value, c.change);
        } else {
            EXPECT_EQ(now, nullptr);
        }
        // Clears the name for the next case; after the removing case it is already gone.
        remove_alias("r");
    }
}
