// The command-line argument builder: command strings, response files, argument 0
// and the vector built from the host's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/memory.h"
#include "host/argbuild.h"
#include "host/files.h"

namespace {

// A vector shown as "[a][b]" so that empty arguments and blanks are visible.
std::string shown(const StringVector* v) {
    std::string s;
    for (uint16_t i = 0; i < v->count; i++) s += "[" + std::string(v->items[i]) + "]";
    return s;
}

std::string shown(int argc, char** argv) {
    std::string s;
    for (int i = 0; i < argc; i++) s += "[" + std::string(argv[i]) + "]";
    return s;
}

// Each test works in a directory of its own, removed afterwards.
class ArgBuild : public ::testing::Test {
  protected:
    // mkdtemp fills in the X's of templ, so it has to be a writable array. Moving into the new
    // directory lets the cases use bare file names and makes the wildcard results depend only on
    // files the test wrote. ARGBT is given a value and UNSET removed, because the reference cases
    // need one name of each kind.
    void SetUp() override {
        char templ[] = "/tmp/argbuild_testXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        setenv("ARGBT", "val", 1);
        unsetenv("UNSET");
    }
    void TearDown() override {
        // The test directory must be left before it is removed, and later tests need the original
        // one back.
        if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back";
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    // Binary mode keeps carriage returns and the 0x1a byte exactly as given. An existing file is
    // truncated, so a name can be reused between cases. The assertion only returns from this
    // helper, not from the calling test.
    void write_file(const char* name, const std::string& body) {
        FILE* f = fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }
    bool exists(const char* name) { return access(name, F_OK) == 0; }
    std::string dir, old_cwd;
};

struct SplitCase {
    const char* tail;
    const char* expected;
};

// Splits each tail without wildcard expansion and compares the words found. A closing quote ends
// the word at once, so "a"b gives two words, while a quote inside an unquoted word is plain text.
// Names in references stop at an underscore: $ARGBT_X is ARGBT followed by _X and gives val_X. An
// unset or unclosed reference stays as written, and single quotes switch references off.
TEST_F(ArgBuild, SplitsCommandStrings) {
    const SplitCase cases[] = {
        {"\"a b\" c", "[a b][c]"},
        {"  a\tb \r\n", "[a][b]"},
        {"", ""},
        {"   ", ""},
        // quotes: backslashes kept, the closing quote not after a backslash
        {"\"say \\\"hi\\\"\"", "[say \\\"hi\\\"]"},
        {"'it\\'s' x", "[it\\'s][x]"},
        {"\"open to the end", "[open to the end]"},
        {"\"a\"b", "[a][b]"},
        {"'a'\"b\"", "[a][b]"},
        {"\"\"", "[]"},
        {"\"\" x", "[][x]"},
        // quotes inside an unquoted word are ordinary
        {"a\"b c\"", "[a\"b][c\"]"},
        {"a\\b", "[a\\b]"},
        // environment references
        {"a$ARGBT", "[aval]"},
        {"'a$ARGBT'", "[a$ARGBT]"},
        {"\"$ARGBT x\"", "[val x]"},
        {"${ARGBT}x", "[valx]"},
        {"'${ARGBT}'", "[${ARGBT}]"},
        {"$ARGBT_X", "[val_X]"},
        {"$UNSET_X", "[$UNSET_X]"},
        {"${UNSET}y", "[${UNSET}y]"},
        {"${ARGBT", "[${ARGBT]"},
        {"$ $1x", "[$][$1x]"},
        {"$ARGBT$ARGBT", "[valval]"},
        // a quoted '@' is an ordinary word
        {"\"@nofile\" '@nofile'", "[@nofile][@nofile]"},
        // without the wildcard request patterns stay words
        {"*.c ?", "[*.c][?]"},
    };
    for (const SplitCase& c : cases) {
        StringVector* v = new_string_vector();
        // A failed split ends the test here, since the vector would have nothing meaningful to
        // compare.
        ASSERT_EQ(split_command_tail(c.tail, v, 0), ARGB_OK) << c.tail;
        EXPECT_EQ(shown(v), c.expected) << "tail: " << c.tail;
    }
}

// An unquoted @name is replaced by the lines of that file, each line being one argument even with
// blanks in it: "two words" stays together.
TEST_F(ArgBuild, SplitReadsUnquotedResponseFiles) {
    write_file("list.rsp", "one\ntwo words\n");
    // Makes the second case conclusive: if the whole name ARGBT_FILE were looked up, list.rsp
    // would open and the split would succeed. The expected failure shows that the reference was
    // left alone and used as the file name.
    setenv("ARGBT_FILE", "list.rsp", 1);
    struct {
        const char* tail;
        const char* expected;
    } cases[] = {
        {"a @list.rsp b", "[a][one][two words][b]"},
        {"@${ARGBT_FILE}", "[${ARGBT_FILE}]"},  // the name stops before '_': unset
    };
    for (const auto& c : cases) {
        StringVector* v = new_string_vector();
        const char* failed = nullptr;
        int result = split_command_tail(c.tail, v, 0, &failed);
        // A '$' in the expected text marks the case that must fail; there the name that could not
        // be opened is compared instead of the words.
        if (strchr(c.expected, '$')) {
            EXPECT_EQ(result, ARGB_CANNOT_OPEN) << c.tail;
            ASSERT_NE(failed, nullptr);
            EXPECT_STREQ(failed, "${ARGBT_FILE}");
        } else {
            EXPECT_EQ(result, ARGB_OK) << c.tail;
            EXPECT_EQ(shown(v), c.expected) << c.tail;
        }
    }
    unsetenv("ARGBT_FILE");
}

// b.c is created before a.c, yet a.c is expected first, so the matches must come out sorted.
// Quoted patterns stay words, a pattern without a match is kept as written, and a ']' with no
// opening bracket is an ordinary character.
TEST_F(ArgBuild, SplitExpandsWildcardsOnRequest) {
    write_file("b.c", "");
    write_file("a.c", "");
    write_file("x.h", "");
    const SplitCase cases[] = {
        {"*.c", "[a.c][b.c]"},
        {"?.h z", "[x.h][z]"},
        {"[ab].c", "[a.c][b.c]"},
        {"'*.c' \"*.c\"", "[*.c][*.c]"},
        {"*.zz", "[*.zz]"},
        {"[a].c ]x", "[a.c][]x]"},
    };
    for (const SplitCase& c : cases) {
        StringVector* v = new_string_vector();
        ASSERT_EQ(split_command_tail(c.tail, v, ARGB_SHELL | ARGB_WILDCARDS), ARGB_OK) << c.tail;
        EXPECT_EQ(shown(v), c.expected) << "tail: " << c.tail;
    }
}

TEST_F(ArgBuild, ResponseFileLines) {
    std::string long_line(1000, 'x');
    // Two distinct letters at indexes 159 and 160 make bytes swapped there visible; in a run of
    // equal letters only a changed length would show.
    long_line[159] = 'a';
    long_line[160] = 'b';
    const struct {
        const char* what;
        std::string body;
        std::string expected;
    } cases[] = {
        {"one a line", "a\nb c\n", "[a][b c]"},
        {"last line without newline", "a\nb", "[a][b]"},
        {"empty file", "", ""},
        {"empty lines are empty arguments", "a\n\nb\n", "[a][][b]"},
        {"backslash continues", "x\\\ny\n", "[x\ny]"},
        {"two continuations", "1\\\n2\\\n3\nz\n", "[1\n2\n3][z]"},
        {"backslash inside a line stays", "a\\b\n", "[a\\b]"},
        {"backslash at the very end", "a\\", "[a\\]"},
        {"no further processing", "\"q\" 'r'\n$ARGBT\n*.c\n", "[\"q\" 'r'][$ARGBT][*.c]"},
        {"nested names are plain lines", "@other.rsp\n", "[@other.rsp]"},
        {"Ctrl+Z ends the data", std::string("a\nb\x1a" "c\nd\n"), "[a][b]"},
        {"Ctrl+Z alone at the end", std::string("a\n\x1a"), "[a]"},
        {"bytes are kept as they are", "a\r\n", "[a\r]"},
        {"lines longer than a piece", long_line + "\nz\n", "[" + long_line + "][z]"},
    };
    for (const auto& c : cases) {
        write_file("case.rsp", c.body);
        StringVector* v = new_string_vector();
        ASSERT_EQ(read_response_file("case.rsp", v), ARGB_OK) << c.what;
        EXPECT_EQ(shown(v), c.expected) << c.what;
    }
}

// Reading deletes a file only when its name ends in .tmp, in upper or lower case. The dot is
// needed, so tmp and listtmp stay, and .tmp in the middle of a name does not count.
TEST_F(ArgBuild, OnlyTmpResponseFilesAreDeleted) {
    const struct {
        const char* name;
        bool deleted;
    } cases[] = {
        {"list.tmp", true},   {"LIST.TMP", true},     {"sht00001.Tmp", true},
        {"list.rsp", false},  {"list.tmp.rsp", false}, {"tmp", false},
        {"listtmp", false},
    };
    for (const auto& c : cases) {
        write_file(c.name, "a\n");
        StringVector* v = new_string_vector();
        ASSERT_EQ(read_response_file(c.name, v), ARGB_OK) << c.name;
        EXPECT_EQ(shown(v), "[a]") << c.name;
        EXPECT_EQ(!exists(c.name), c.deleted) << c.name;
        // Clears away the files that were rightly kept; for one already deleted the call just
        // fails, which is harmless.
        unlink(c.name);
    }
}

// The backslash is taken as a directory separator both for opening and for the deletion
// afterwards, so the file under sub is the one that disappears.
TEST_F(ArgBuild, ResponseFileByDosName) {
    ASSERT_EQ(mkdir("sub", 0700), 0);
    write_file("sub/r.tmp", "x\n");
    StringVector* v = new_string_vector();
    ASSERT_EQ(read_response_file("sub\\r.tmp", v), ARGB_OK);
    EXPECT_EQ(shown(v), "[x]");
    EXPECT_FALSE(exists("sub/r.tmp"));
}

TEST_F(ArgBuild, MissingResponseFile) {
    StringVector* v = new_string_vector();
    // Cleared first so that ENOENT can only come from this call.
    errno = 0;
    EXPECT_EQ(read_response_file("absent.rsp", v), ARGB_CANNOT_OPEN);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(v->count, 0);
    EXPECT_EQ(read_response_file("", v), ARGB_CANNOT_OPEN);
}

// A directory can be opened for reading on Linux but fails at the first read with EISDIR. That
// separates the read error from the cannot-open result of a missing file.
TEST_F(ArgBuild, UnreadableResponseFileIsAReadError) {
    ASSERT_EQ(mkdir("adir.tmp", 0700), 0);
    StringVector* v = new_string_vector();
    EXPECT_EQ(read_response_file("adir.tmp", v), ARGB_READ_ERROR);
    EXPECT_EQ(errno, EISDIR);
}

// in holds the host's arguments, with argument 0 first; expected shows the rebuilt vector and tail
// the text expected from built_command_tail.
struct VectorCase {
    std::vector<const char*> in;
    int flags;
    const char* expected;
    const char* tail;
};

// Argument 0 gets forward slashes and is lowercased only without ARGB_SHELL; later arguments keep
// their backslashes. Response files are expanded one level deep, so the line @kept stays a word.
// The tail joins everything after argument 0 with single blanks, which is why an empty last
// argument leaves a trailing blank. An empty host vector still yields an argument 0, "unknown".
TEST_F(ArgBuild, BuildsTheHostVectorInPlace) {
    write_file("a.rsp", "two words\n@kept\n");
    write_file("b.tmp", "-c\necho hi\n");
    const VectorCase cases[] = {
        {{"C:\\TMP\\X", "arg\\x"}, ARGB_SHELL, "[C:/TMP/X][arg\\x]", "arg\\x"},
        {{"C:\\TMP\\X", "arg"}, 0, "[c:/tmp/x][arg]", "arg"},
        {{"sh", "a", "@a.rsp", "b"}, ARGB_SHELL, "[sh][a][two words][@kept][b]",
         "a two words @kept b"},
        {{"sh", "@b.tmp", "x"}, ARGB_SHELL, "[sh][-c][echo hi][x]", "-c echo hi x"},
        // the host's words were split and globbed by the caller: nothing else changes
        {{"sh", "*.c", "$ARGBT", "\"q\"", ""}, ARGB_SHELL | ARGB_WILDCARDS,
         "[sh][*.c][$ARGBT][\"q\"][]", "*.c $ARGBT \"q\" "},
        // the DOS utility keeps a response word it cannot open
        {{"util", "@absent"}, 0, "[util][@absent]", "@absent"},
        {{"sh"}, ARGB_SHELL, "[sh]", ""},
        {{}, ARGB_SHELL, "[unknown]", ""},
    };
    for (const VectorCase& c : cases) {
        std::vector<char*> in;
        // The strings are copied to the heap because argument 0 may be rewritten, and literals
        // must not be modified.
        for (const char* a : c.in) in.push_back(strdup(a));
        in.push_back(nullptr);
        int argc = static_cast<int>(c.in.size());
        char** argv = in.data();
        build_argv(&argc, &argv, c.flags);
        EXPECT_EQ(shown(argc, argv), c.expected) << c.expected;
        // The rebuilt vector must end in a null pointer like the host's own.
        EXPECT_EQ(argv[argc], nullptr);
        EXPECT_STREQ(built_command_tail(), c.tail) << c.expected;
        EXPECT_EQ(block_area(argv), 0);
        // Freed only after the checks, since the rebuilt vector may still point at these strings.
        for (char* a : in) free(a);
    }
    // Checked after the loop: only the file with the .tmp name was deleted by being read.
    EXPECT_TRUE(exists("a.rsp"));
    EXPECT_FALSE(exists("b.tmp"));
}

// With ARGB_SHELL a missing response file ends the process, whereas the utility case above keeps
// the word. EXPECT_EXIT runs the call in a child process, so the test itself survives, and
// compares the exit status and the whole of standard error. The name is printed without its '@'.
TEST_F(ArgBuild, ShellEndsOnAMissingResponseFile) {
    char a0[] = "sh", a1[] = "@absent.rsp";
    char* in[] = {a0, a1, nullptr};
    int argc = 2;
    char** argv = in;
    EXPECT_EXIT(build_argv(&argc, &argv, ARGB_SHELL), ::testing::ExitedWithCode(255),
                "^Cannot open re-direct file - absent.rsp \\(No such file or directory\\)\n$");
}

}  // namespace
