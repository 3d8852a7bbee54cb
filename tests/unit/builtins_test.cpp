// Unit tests of the builtin table, its lookup, the option scanner, the number and
// escape conversions, the getopts position and the line reader of read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/getopts.h"
#include "builtins/optscan.h"
#include "builtins/print.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "host/files.h"
#include "host/sysio.h"

namespace {

// The rows of the DOS builds, in the order `builtin` lists them, with their flags.
struct Row {
    const char* name;
    // Compared bit for bit with the table's own flags, so a changed flag in the table has to be
    // changed here too.
    int flags;
};
// Rows are matched by position, so a new builtin needs its row at the same place as in the table.
// The order is that of the bytes: '.' (0x2E), ':' (0x3A) and '[' (0x5B) come before the lower-case
// letters, and "[" before "[[".
const Row dos_rows[] = {
    {".", 0x0B},        {":", 0x0B},        {"[", 0x02},       {"[[", 0x0F},
    {"alias", 0x1F},    {"break", 0x0A},    {"builtin", 0x03}, {"cd", 0x02},
    {"chdir", 0x03},    {"continue", 0x0A}, {"echo", 0x02},    {"eval", 0x0A},
    {"exec", 0x0A},     {"exit", 0x0A},     {"export", 0x1E},  {"false", 0x02},
    {"fc", 0x02},       {"functions", 0x03}, {"getopts", 0x02}, {"history", 0x02},
    {"let", 0x02},      {"msdos", 0x02},    {"print", 0x02},   {"pwd", 0x02},
    {"read", 0x02},     {"readonly", 0x1E}, {"return", 0x0A},  {"set", 0x02},
    {"shift", 0x0A},    {"swap", 0x02},     {"test", 0x02},    {"trap", 0x0A},
    {"true", 0x02},     {"type", 0x02},     {"typeset", 0x1E}, {"umask", 0x02},
    {"unalias", 0x03},  {"unfunction", 0x02}, {"unset", 0x02}, {"ver", 0x02},
    {"whence", 0x02},
};

TEST(BuiltinTable, HoldsTheRowsInByteOrderWithTheirFlags) {
    // Counts up to the row with a null name, which ends the table.
    size_t n = 0;
    while (builtin_table[n].name) n++;
    // An ASSERT, because the loop below uses n to index both tables and must not run past the
    // shorter one.
    ASSERT_EQ(n, sizeof dos_rows / sizeof dos_rows[0]);
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(dos_rows[i].name);
        EXPECT_STREQ(builtin_table[i].name, dos_rows[i].name);
        EXPECT_EQ(builtin_table[i].flags, dos_rows[i].flags);
        EXPECT_NE(builtin_table[i].handler, nullptr);
        if (i > 0) {
            // Strictly less, so a name listed twice fails as well as one out of order.
            EXPECT_LT(strcmp(builtin_table[i - 1].name, builtin_table[i].name), 0);
        }
    }
    EXPECT_EQ(builtin_table[n].handler, nullptr);
}

// Names that share a handler are looked up apart and must give the same function pointer. The
// flags pointer is null here, which find_builtin accepts.
TEST(BuiltinTable, SharedHandlersAnswerUnderEveryName) {
    struct Pair {
        const char* a;
        const char* b;
    } pairs[] = {{":", "true"}, {"echo", "print"}, {"type", "whence"}, {"unset", "unfunction"},
                 {"test", "["}, {"test", "[["}, {"cd", "chdir"}, {"break", "continue"}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " " + p.b);
        EXPECT_EQ(find_builtin(p.a, nullptr), find_builtin(p.b, nullptr));
    }
    EXPECT_TRUE(is_exec_builtin(find_builtin("exec", nullptr)));
    EXPECT_FALSE(is_exec_builtin(find_builtin("eval", nullptr)));
}

TEST(FindBuiltin, FindsEveryRowAndNothingElse) {
    for (const BuiltinEntry* row = builtin_table; row->name; row++) {
        SCOPED_TRACE(row->name);
        // Neither a hit nor a miss may leave the -1: a found name stores its row's flags, and an
        // absent one stores 0.
        int flags = -1;
        EXPECT_EQ(find_builtin(row->name, &flags), row->handler);
        EXPECT_EQ(flags, row->flags);
        // Compared by address, so the lookup must return the table's own row and not a copy.
        EXPECT_EQ(find_builtin_row(row->name), row);
    }
    // names around the rows: prefixes, extensions, other case, before and after all
    const char* absent[] = {"",      "ech",   "echoo", "Echo", "PRINT", "[[[",  "-",
                            "aaa",   "zzz",   "~",     "cd ",  " cd",   "exec2", "a:b",
                            "ab:",   "1:",    ":a",    "::",   "a::",   "detach", "wait"};
    // The names with a colon lie next to the drive form: "ab:" has two letters, "1:" and "::" have
    // no letter, and "a::" has one colon too many, so none of them counts as a drive.
    for (const char* name : absent) {
        SCOPED_TRACE(name);
        int flags = -1;
        EXPECT_EQ(find_builtin(name, &flags), nullptr);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(find_builtin_row(name), nullptr);
    }
}

// find_builtin answers for these names although no table row holds them, in upper and lower case
// alike.
TEST(FindBuiltin, ALetterAndAColonIsTheDriveChange) {
    for (const char* name : {"a:", "c:", "Z:", "q:"}) {
        SCOPED_TRACE(name);
        int flags = -1;
        EXPECT_EQ(find_builtin(name, &flags), builtin_drive);
        EXPECT_EQ(flags, BUILTIN_ALWAYS | BUILTIN_ENABLED);
        // the pseudo-row is no row: `builtin -s a:` does not find it
        EXPECT_EQ(find_builtin_row(name), nullptr);
    }
}

// One scan: the words, the option letters and mode, and what comes back call by
// call: each result as its letter ('?' for an error), "=arg" after an argument,
// "!" after a missing one; then the index of the first operand and the messages.
struct ScanCase {
    // The first word is the command's name: scanning starts after it, and messages begin with it.
    std::vector<const char*> words;
    // A ':' after a letter means that the option takes an argument.
    const char* optstring;
    int mode;
    const char* results;
    // Counts from the command's name as 0. A "--" that ends the options is not stepped over, so
    // "-a -- -b" gives 2, the place of the "--" itself.
    int operand_index;
    const char* messages;
};

// Drives the scanner to its end and returns the results as one string: "-ao file" with "ao:" gives
// "a o=file". The operand index and the messages come back through the pointers.
std::string run_scan(const ScanCase& c, int* index_out, std::string* messages) {
    std::vector<char*> argv;
    for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
    // A closing null as in main's argv; argc, taken from words, does not count it.
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.words.size());
    std::string out;
    // The scanner keeps its place in a global between calls, so it has to be rewound before a new
    // word list.
    scanner_reset();
    testing::internal::CaptureStderr();
    // Bounds a scan that does not reach -1, so it ends as a wrong result instead of hanging the
    // test.
    for (int guard = 0; guard < 50; guard++) {
        // Cleared before the call, so that an argument shown after a letter was set by this very
        // call.
        option_scanner.optionArg = nullptr;
        int r = scan_option(argc, argv.data(), c.optstring, c.mode);
        if (r == -1) break;
        if (!out.empty()) out += ' ';
        out += static_cast<char>(r);
        // The marker is recognised by its address and has to be tested first: it is not null, so
        // the next branch would print it as an argument.
        if (option_scanner.optionArg == missing_option_arg) out += '!';
        else if (option_scanner.optionArg) out += std::string("=") + option_scanner.optionArg;
    }
    *messages = testing::internal::GetCapturedStderr();
    *index_out = option_scanner.argIndex;
    return out;
}

TEST(ScanOption, ModesResultsAndMessages) {
    // An unknown letter does not end the scan: "-xa" gives '?' and then 'a' from the same word.
    // The '?' comes back with or without SCAN_REPORT, which adds just the message. An argument may
    // be the rest of the word, as in "-ofile", or the next word, as in "-o file".
    const ScanCase cases[] = {
        {{"cmd", "-a", "-b", "x"}, "ab", 0, "a b", 3, ""},
        {{"cmd", "-ab", "x"}, "ab", 0, "a b", 2, ""},
        {{"cmd", "-ofile", "x"}, "o:", 0, "o=file", 2, ""},
        {{"cmd", "-o", "file", "x"}, "o:", 0, "o=file", 3, ""},
        {{"cmd", "-ao", "file"}, "ao:", 0, "a o=file", 3, ""},
        {{"cmd", "-o"}, "o:", 0, "?!", 2, ""},
        {{"cmd", "-o"}, "o:", SCAN_REPORT, "?!", 2, "cmd: option (o) requires an argument\n"},
        {{"cmd", "-x", "-a"}, "a", 0, "? a", 3, ""},
        {{"cmd", "-xa"}, "a", SCAN_REPORT, "? a", 2, "cmd: illegal option -- x\n"},
        // ':' is never an option letter, even when the optstring is "a:"
        {{"cmd", "-:"}, "a:", SCAN_REPORT, "?", 2, "cmd: illegal option -- :\n"},
        // "--", "-" and a plain word end the options and stay in place; a "--" that
        // is an option's argument is used up as that argument
        {{"cmd", "-a", "--", "-b"}, "ab", 0, "a", 2, ""},
        {{"cmd", "--", "--", "x"}, "ab", 0, "", 1, ""},
        {{"cmd", "--"}, "ab", SCAN_PLUS, "", 1, ""},
        {{"cmd", "-o", "--", "-a"}, "ao:", 0, "o=-- a", 4, ""},
        {{"cmd", "-ab", "--"}, "ab", SCAN_PLUS | SCAN_REPORT, "a b", 2, ""},
        {{"cmd", "+a", "--", "-b"}, "ab", SCAN_PLUS, "a", 2, ""},
        {{"cmd", "-", "-a"}, "a", 0, "", 1, ""},
        {{"cmd", "word", "-a"}, "a", 0, "", 1, ""},
        {{"cmd"}, "a", 0, "", 1, ""},
        // '+' words hold options only with SCAN_PLUS
        {{"cmd", "+a", "x"}, "a", 0, "", 1, ""},
        {{"cmd", "+a", "-b", "x"}, "ab", SCAN_PLUS, "a b", 3, ""},
        // with SCAN_THIS_WORD no new word is started, not even a "--"
        {{"cmd", "-a", "-b"}, "ab", SCAN_THIS_WORD, "", 1, ""},
        {{"cmd", "--", "x"}, "ab", SCAN_THIS_WORD, "", 1, ""},
    };
    for (const ScanCase& c : cases) {
        std::string picture;
        // Joins the words so that a failure shows the command line it belongs to.
        for (const char* w : c.words) picture += std::string(w) + " ";
        SCOPED_TRACE(picture + "/ " + c.optstring);
        int index;
        std::string messages;
        EXPECT_EQ(run_scan(c, &index, &messages), c.results);
        EXPECT_EQ(index, c.operand_index);
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(ScanOption, ThisWordFinishesTheLettersLeftInTheWord) {
    // how print -R works: after R only the rest of its own word is scanned
    char* argv[] = {const_cast<char*>("print"), const_cast<char*>("-Rn"),
                    const_cast<char*>("-r"), nullptr};
    scanner_reset();
    EXPECT_EQ(scan_option(3, argv, "Rnr", 0), 'R');
    EXPECT_EQ(scan_option(3, argv, "Rnr", SCAN_THIS_WORD), 'n');
    // "-r" would be a valid option, but this mode does not start a new word, so the index below
    // stays at 2 and "-r" is left as an operand.
    EXPECT_EQ(scan_option(3, argv, "Rnr", SCAN_THIS_WORD), -1);
    EXPECT_EQ(option_scanner.argIndex, 2);
}

TEST(ScanOption, RecordsTheBadLetterAndTheSign) {
    char* argv[] = {const_cast<char*>("set"), const_cast<char*>("+q"), nullptr};
    scanner_reset();
    EXPECT_EQ(scan_option(2, argv, "a", SCAN_PLUS), '?');
    // The result is '?' for whichever letter was wrong, so the letter itself has to be read from
    // here.
    EXPECT_EQ(option_scanner.badOption, 'q');
    EXPECT_EQ(option_scanner.signChar, '+');
}

// Leading blanks and one sign are accepted, trailing characters are not, and an empty text counts
// as 0. Values outside 32 bits are clamped, not refused. The smallest one is written as
// -2147483647L - 1 because 2147483648 does not fit a 32-bit long.
TEST(WholeDecimal, Conversions) {
    struct Case {
        const char* text;
        bool ok;
        long value;
    } cases[] = {
        {"", true, 0},           {"0", true, 0},
        {"42", true, 42},        {"-7", true, -7},
        {"+7", true, 7},         {"  12", true, 12},
        {"\t-3", true, -3},      {"007", true, 7},
        {"2147483647", true, 2147483647L},
        {"2147483648", true, 2147483647L},
        {"99999999999999999999999", true, 2147483647L},
        {"-2147483648", true, -2147483647L - 1},
        {"-99999999999999999999", true, -2147483647L - 1},
        {"12 ", false, 0},       {"1x", false, 0},
        {"x", false, 0},         {"-", false, 0},
        {"+", false, 0},         {" ", false, 0},
        {"0x10", false, 0},      {"1.5", false, 0},
        {"--1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        long v = 12345;
        EXPECT_EQ(whole_decimal(c.text, &v), c.ok);
        // On failure the stored value is left unchecked, so callers should rely on the result
        // first.
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// An octal escape needs exactly three digits and keeps the low eight bits: "101" is 65, 'A'; "777"
// is 511, cut to 255; "400" is 256, cut to 0. "1011" uses three digits and leaves the last 1,
// while "12" is too short and yields the backslash.
TEST(DecodeEscape, TheEscapeTable) {
    // text after the backslash, the character (-1 none), characters consumed
    struct Case {
        const char* text;
        int ch;
        int used;
    } cases[] = {
        {"b", 8, 1},     {"f", 12, 1},     {"v", 11, 1},    {"n", '\n', 1},
        {"r", '\r', 1},  {"t", '\t', 1},   {"\\", '\\', 1}, {"c", -1, 1},
        {"101", 'A', 3}, {"0123", '\n', 3}, {"000", 0, 3},   {"777", 0xff, 3},
        {"400", 0, 3},   {"1011", 'A', 3},
        // not escapes: the backslash itself, nothing consumed
        {"0", '\\', 0},  {"12", '\\', 0},  {"18x", '\\', 0}, {"8", '\\', 0},
        {"a", '\\', 0},  {"e", '\\', 0},   {"q", '\\', 0},  {"", '\\', 0},
        {"N", '\\', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\\") + c.text);
        int ch = 999;
        const char* end = decode_escape(c.text, &ch);
        EXPECT_EQ(ch, c.ch);
        // The returned pointer lies within the given text, so the difference is the number of
        // characters used.
        EXPECT_EQ(end - c.text, c.used);
    }
}

// The variables getopts keeps in step with its position, on a tree of their own.
struct GetoptsTest : testing::Test {
    // Copying the state copies the root pointer, not the tree; the shell's own variables stay
    // where they are until TearDown puts the pointer back.
    VarState saved_vars{};
    int saved_area = 0;
    GetoptsPosition saved_position{};

    void SetUp() override {
        saved_vars = vars;
        saved_area = current_area;
        saved_position = getopts_position;
        vars.root = nullptr;
        vars.special_removed = 0;
        // Switched before the defaults are created, so that what the test allocates belongs to an
        // area TearDown can release as a whole.
        current_area = saved_area + 1;
        create_default_variables();
    }
    void TearDown() override {
        // The test's tree is released while vars still points at it; the next line overwrites that
        // root.
        release_var_tree(vars.root);
        vars = saved_vars;
        // Assigned directly, since getopts_restore would also write OPTIND, and by now that is the
        // shell's own variable.
        getopts_position = saved_position;
        release_area(saved_area + 1);
        current_area = saved_area;
    }
};

// The variable follows the index alone: {4, 2} makes OPTIND 4, and the letter 2 is visible just in
// the saved position. A reset takes both back to 1.
TEST_F(GetoptsTest, RestoreSetsThePositionAndOptind) {
    getopts_restore({4, 2});
    EXPECT_EQ(get_int_var("OPTIND", 0), 4);
    GetoptsPosition p = getopts_save();
    EXPECT_EQ(p.index, 4);
    EXPECT_EQ(p.letter, 2);
    reset_getopts();
    EXPECT_EQ(get_int_var("OPTIND", 0), 1);
    EXPECT_EQ(getopts_position.index, 1);
    EXPECT_EQ(getopts_position.letter, 1);
}

// The link also works from the variable's side: assigning 1 moves the position from {3, 2} to {1,
// 1}.
TEST_F(GetoptsTest, AssigningOneToOptindStartsAgain) {
    getopts_restore({3, 2});
    ASSERT_TRUE(set_var("OPTIND", 0, "1"));
    EXPECT_EQ(getopts_position.index, 1);
    EXPECT_EQ(getopts_position.letter, 1);
    EXPECT_EQ(get_int_var("OPTIND", 0), 1);
}

// With SPECIAL_OPTIND marked as removed, OPTIND is an ordinary variable: it keeps the 7 while the
// position still moves to 3 and back to 1.
TEST_F(GetoptsTest, AnUnsetOptindIsNoLongerWritten) {
    set_var("OPTIND", 0, "7");
    vars.special_removed |= SPECIAL_OPTIND;
    getopts_restore({3, 2});
    reset_getopts();
    EXPECT_EQ(get_int_var("OPTIND", 0), 7);
    EXPECT_EQ(getopts_position.index, 1);
}

TEST_F(GetoptsTest, AReadOnlyOptindIsLeftAlone) {
    set_var("OPTIND", 0, "5");
    // Set after the assignment, which a read-only variable would refuse.
    add_var_flags("OPTIND", VAR_READONLY);
    testing::internal::CaptureStderr();
    getopts_restore({2, 1});
    // Leaving the variable alone must also be silent; the position moves to 2 all the same.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(get_int_var("OPTIND", 0), 5);
    EXPECT_EQ(getopts_position.index, 2);
}

// A file holding text, open for reading at its start, in a directory of its own.
struct InputFile {
    // A writable array, because mkdtemp replaces the X's in place with the name it created.
    char dir[64] = "/tmp/builtins_test_XXXXXX";
    char name[96];
    int fd = -1;
    explicit InputFile(const std::string& text) {
        // ADD_FAILURE rather than an ASSERT, which returns from the function and so cannot be used
        // in a constructor.
        if (!mkdtemp(dir)) ADD_FAILURE() << "mkdtemp failed";
        snprintf(name, sizeof name, "%s/input.txt", dir);
        int w = sys_open(name, SYS_WRONLY | SYS_CREAT | SYS_TRUNC, 0600);
        sys_write(w, text.data(), text.size());
        sys_close(w);
        // Opened afresh after the writing descriptor is closed, so reading starts at the first
        // byte.
        fd = sys_open(name, SYS_RDONLY);
    }
    ~InputFile() {
        sys_close(fd);
        // The file goes before its directory, since rmdir removes just an empty one.
        sys_unlink(name);
        rmdir(dir);
    }
};

// Collects lines until a negative result; the limit of 20 stops a reader that would go on
// returning lines.
std::vector<std::string> read_all_lines(int fd) {
    std::vector<std::string> lines;
    char buf[READ_BUFFER_SIZE];
    int eof;
    for (int n; lines.size() < 20 && (n = read_input_line(fd, nullptr, false, false, buf, &eof)) >= 0;) {
        // n counts the newline, so it is 1 even for an empty line. strlen may be smaller than n if
        // the line holds a null byte.
        EXPECT_EQ(static_cast<int>(strlen(buf)) <= n, true);
        EXPECT_EQ(buf[n - 1], '\n');
        lines.emplace_back(buf, n);
    }
    return lines;
}

TEST(ReadInputLine, LinesOfAFileLeaveTheRestForTheNextReader) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    std::string long_line(1500, 'x');
    // A last line without a newline gets one. The 1000-character limit leaves the rest for the
    // next call: 1500 x's come as 1000 and 500, and after exactly 1000 y's the newline is still
    // unread and comes back as an empty line. The literals around \x1a are split because the c and
    // d that follow would be read as more hex digits.
    const Case cases[] = {
        {"two lines", "one\ntwo\n", {"one\n", "two\n"}},
        {"no final newline", "one\ntwo", {"one\n", "two\n"}},
        {"empty lines", "\n\na\n", {"\n", "\n", "a\n"}},
        {"ctrl-z ends a line", "ab\x1a" "cd\n", {"ab\n", "cd\n"}},
        {"ctrl-z first ends the input", "\x1a" "cd\n", {}},
        {"empty file", "", {}},
        {"long line is cut at 1000", long_line + "\nz\n",
         {std::string(1000, 'x') + "\n", std::string(500, 'x') + "\n", "z\n"}},
        {"exactly 1000", std::string(1000, 'y') + "\n",
         {std::string(1000, 'y') + "\n", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFile f(c.text);
        EXPECT_EQ(read_all_lines(f.fd), c.lines);
    }
}

TEST(ReadInputLine, TheDescriptorStopsRightAfterTheLine) {
    InputFile f("first\nsecond\n");
    char buf[READ_BUFFER_SIZE];
    int eof;
    ASSERT_EQ(read_input_line(f.fd, nullptr, false, false, buf, &eof), 6);
    // 26 is 0x1a, the same value as the ctrl-z byte in the cases above.
    EXPECT_EQ(eof, 26);
    // Asks for the position without moving it: 6 is the length of "first\n". A reader that fetched
    // ahead would have gone further and taken bytes from the next reader.
    EXPECT_EQ(sys_lseek(f.fd, 0, 1), 6);
    char rest[16] = {};
    // Reads one byte less than the array holds, so the zero at its end still terminates the
    // string.
    EXPECT_EQ(sys_read(f.fd, rest, sizeof rest - 1), 7);
    EXPECT_STREQ(rest, "second\n");
}

TEST(ReadInputLine, APromptForAFileGoesToStandardError) {
    InputFile f("v\n");
    char buf[READ_BUFFER_SIZE];
    int eof;
    testing::internal::CaptureStderr();
    int n = read_input_line(f.fd, "Name: ", false, false, buf, &eof);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Name: ");
    // The prompt is not counted: 2 is "v" and its newline.
    EXPECT_EQ(n, 2);
}

TEST(ReadInputLine, AClosedDescriptorFails) {
    // Duplicating and closing at once gives a number that was valid a moment ago and is now known
    // to be closed.
    int fd = sys_dup(0);
    ASSERT_GE(fd, 0);
    sys_close(fd);
    char buf[READ_BUFFER_SIZE];
    int eof;
    EXPECT_EQ(read_input_line(fd, nullptr, false, false, buf, &eof), -1);
}

}  // namespace
