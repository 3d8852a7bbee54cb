// Word expansion: encoded words and variable settings in, exact fields out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/launch.h"
#include "expand/expand.h"
#include "host/files.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"
#include "tests/unit/shell_state.h"

namespace {

namespace fs = std::filesystem;

// The default flags of the cases: unquoted results are split into fields and tildes are replaced,
// but patterns stay as text, so the files in the directory cannot affect a result.
constexpr int WORDS = EXP_SPLIT | EXP_TILDE;  // command words, without file-name generation
constexpr int COMMAND = EXP_SPLIT | EXP_GLOB | EXP_TILDE;

// Every case starts from the defaults table plus these variables, in an area of
// its own, as an interactive shell so that errors unwind to the case's recovery point.
struct ExpandTest : testing::Test {
    ShellState state;
    fs::path saved_dir;
    fs::path dir;  // a directory of our own: temporary files and globbing happen here

    // The shell state is entered before any variable is set, so that the settings below belong to
    // the test and go away with it.
    void SetUp() override {
        state.enter();
        scanner.source = nullptr;
        saved_dir = fs::current_path();

        // The test's name is part of the path, so tests do not meet each other's files. Removing
        // the directory first clears what a run that died before TearDown may have left.
        dir = fs::temp_directory_path() /
              (std::string("quillon_expand_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Relative patterns such as *.c are matched in the current directory, so the test has to
        // be inside its own. TMP points there too, which lets temp_files() see what the shell
        // leaves behind.
        fs::current_path(dir);
        set("TMP", dir.string().c_str());
        set("HOME", "/home/q");
        set("PWD", "/work/dir");
        set("OLDPWD", "/old");
        set("x", "abcabc");
        set("sp", "a b");
        set("multi", "  a  b  ");
        set("star", "*");
        set("tl", "~");
        set("path", "/usr/local/bin/prog.tar.gz");
        set("e", "");
        set("arr", "one", 1);
        set("arr", "two words", 3);
        set("arr", "three", 5);
    }

    void TearDown() override {
        // The directory is left before it is removed, since some systems refuse to delete the
        // current directory of a process.
        fs::current_path(saved_dir);
        fs::remove_all(dir);
        state.leave();
    }

    static void set(const char* name, const char* value, int index = 0) {
        // A failed ASSERT returns only from this helper: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(set_var(name, index, value)) << name;
    }

    static void params(const std::vector<const char*>& list) {
        std::vector<char*> v;
        for (const char* p : list) v.push_back(const_cast<char*>(p));
        // The list ends with a null pointer in the manner of argv, and the count passed on does
        // not include it.
        v.push_back(nullptr);
        set_positional(v.data(), static_cast<int>(list.size()));
    }

    void write_file(const char* name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    // Temporary files the shell left in our directory.
    int temp_files() {
        // rfind with position 0 can match only at the start, so this counts names that begin with
        // sht.
        int n = 0;
        for (auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("sht", 0) == 0) n++;
        return n;
    }
};

// The encoded word the scanner makes of text.
char* encode(const char* text) {
    // Only the first token is read, so a text with an unquoted blank outside a substitution yields
    // just its first word. The parse state is saved before the push and put back afterwards, which
    // drops the pushed source again.
    InputSource* s = new_source(SRC_STRING_NONL);
    s->read_ptr = text;
    ParseSave saved;
    save_parse_state(saved);
    push_source(s);
    int token = next_token(0);
    // The word is picked up before the restore, because restoring the parse state may replace the
    // scanner's current value.
    char* word = scanner.value.word;
    restore_parse_state(saved);
    return token == TOK_WORD ? word : nullptr;
}

// An encoded word written as codes and characters, the final 0 added.
std::string bytes(std::initializer_list<int> b) {
    // Encoded words hold 0 bytes in their middle, which a C string constant would make hard to
    // build and a std::string keeps.
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Fields as [a][b]; a 0x80 byte (a pattern marker, or half of a doubled literal) shows as '`'.
std::string picture(char** fields) {
    // No fields at all give an empty text, while one empty field gives []. Many cases depend on
    // this difference, such as $e against "$e".
    std::string out;
    for (char** f = fields; f && *f; f++) {
        out += '[';
        for (const char* p = *f; *p; p++)
            out += static_cast<unsigned char>(*p) == PATTERN_MARK ? '`' : *p;
        out += ']';
    }
    return out;
}

// expand_into appends to the vector, and sv_terminate turns it into the null-terminated list that
// picture() walks.
std::string fields_of_word(const char* word, int flags) {
    StringVector* v = new_string_vector();
    expand_into(word, v, flags);
    return picture(sv_terminate(v));
}

// The fields of a text, or "error" when the expansion was abandoned.
std::string fields(const char* text, int flags = WORDS) {
    char* word = encode(text);
    if (!word) return "<no word>";
    // The recovery point has to exist before the expansion starts, since it is what makes a shell
    // error arrive here as a ShellUnwind. A text that is no word has returned by now with a marker
    // of its own, so it cannot pass for an expected result.
    RecoveryPoint point;
    try {
        return fields_of_word(word, flags);
    } catch (ShellUnwind&) {
        return "error";
    }
}

// What a piece of code writes to standard error; its errors unwind to here.
template <typename F>
std::string stderr_of(F f) {
    testing::internal::CaptureStderr();
    {
        // The inner block ends the recovery point before the captured text is fetched. When f
        // unwinds, its remaining statements are skipped, so a variable it was about to assign
        // keeps its old value.
        RecoveryPoint point;
        try {
            f();
        } catch (ShellUnwind&) {
        }
    }
    return testing::internal::GetCapturedStderr();
}

// A text to scan and expand, with its fields in the notation of picture().
struct Case {
    const char* text;
    const char* expected;
    int flags = WORDS;
};

// The cases run in order on the same variables, so an assignment made by one is visible to those
// after it.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(fields(c.text, c.flags), c.expected) << c.text;
}

TEST_F(ExpandTest, ParameterOperators) {
    // With + an unset variable yields no field at all, not an empty one. Quotes around the whole
    // expansion keep a default of two words together, and quotes inside the default do the same.
    check({
        {"$x", "[abcabc]"},
        {"${x}y", "[abcabcy]"},
        {"${u-def}", "[def]"},
        {"${e-def}", "[def]"},  // assigned the empty string: counts as unset
        {"${x-def}", "[abcabc]"},
        {"${u:-def}", "[def]"},
        {"${x:-def}", "[abcabc]"},
        {"${u+alt}", ""},
        {"${x+alt}", "[alt]"},
        {"${u:+alt}", ""},
        {"${x:+alt}", "[alt]"},
        {"${x=new}", "[abcabc]"},
        {"${x?msg}", "[abcabc]"},
        {"${u-a b}", "[a][b]"},
        {"\"${u-a b}\"", "[a b]"},
        {"${u-\"a b\"}", "[a b]"},
        {"${u:-$x}", "[abcabc]"},
        {"${u:-${e:-${x}}}", "[abcabc]"},
        {"${u:-'$x'}", "[$x]"},
        {"\"${u-$(echo hi)}\"", "[hi]"},
        {"\"${e-$(echo hi)}\"", "[hi]"},
        {"${#x}", "[6]"},
        {"${#u}", "[0]"},
        {"${#path}", "[26]"},
    });
}

TEST_F(ExpandTest, PrefixAndSuffixRemoval) {
    set("v", "a*c");
    // With x=abcabc, #*b removes the shortest match ab and leaves cabc, while ##*b removes abcab
    // and leaves c. From the end, %b* removes bc and leaves abca, and %%b* removes bcabc and
    // leaves a. With v=a*c, the quoted 'a*' matches only those two characters, so c remains.
    check({
        {"${x#*b}", "[cabc]"},
        {"${x##*b}", "[c]"},
        {"${x%b*}", "[abca]"},
        {"${x%%b*}", "[a]"},
        {"${x:#*b}", "[c]"},  // a colon before # acts as the doubling
        {"\"${x#*}\"", "[abcabc]"},
        {"${x#zz}", "[abcabc]"},
        {"${path##*/}", "[prog.tar.gz]"},
        {"${path%%.*}", "[/usr/local/bin/prog]"},
        {"${path%.*}", "[/usr/local/bin/prog.tar]"},
        {"${path%/*}", "[/usr/local/bin]"},
        {"\"${x#a*}\"", "[bcabc]"},  // the pattern is active inside double quotes
        {"${v#a*}", "[*c]"},
        {"${v#'a*'}", "[c]"},  // a quoted pattern character is literal
        {"${v#\"a*\"}", "[c]"},
        {"${x#$star}", "[abcabc]"},  // shortest prefix of *: the empty one
        {"${x##$star}", ""},
        {"${x#\"$star\"}", "[abcabc]"},
        {"${sp#a}", "[b]"},     // the trimmed value is split
        {"${sp#a }", "[b]"},    // a blank in the pattern does not split it
        {"\"${sp#a}\"", "[ b]"},
        {"${x#${u:-ab}}", "[cabc]"},
        {"${x%c}${x#a}", "[abcabbcabc]"},
        {"${u#x}", ""},
    });
}

// Each expansion is followed by a look at the variable itself, since a right field alone would not
// show whether the value was stored. A variable that already has a value, like x, must keep it.
TEST_F(ExpandTest, AssignmentOperator) {
    EXPECT_EQ(fields("${u=new}"), "[new]");
    EXPECT_STREQ(get_var("u", 0, false), "new");
    EXPECT_EQ(fields("${w:=y}"), "[y]");
    EXPECT_STREQ(get_var("w", 0, false), "y");
    EXPECT_EQ(fields("${x:=zz}"), "[abcabc]");
    EXPECT_STREQ(get_var("x", 0, false), "abcabc");
    // the assigned text is the scanned word without its quotes
    EXPECT_EQ(fields("${q='a  b'}"), "[a  b]");
    EXPECT_STREQ(get_var("q", 0, false), "a  b");
    EXPECT_EQ(fields("${arr[7]=seven}"), "[seven]");
    EXPECT_STREQ(get_var("arr", 7, false), "seven");
}

TEST_F(ExpandTest, PositionalAndSpecialParameters) {
    // The second parameter holds a blank and the third is empty, so each form shows whether it
    // splits, joins or drops. In "$*" the empty one leaves two blanks, a b c  d. In x"$@"y the x
    // joins the first field and the y the last. ${*[1]} leaves out the first parameter.
    params({"a", "b c", "", "d"});
    set_int_var("?", 0, 3);
    check({
        {"$#", "[4]"},
        {"$?", "[3]"},
        {"$1", "[a]"},
        {"$2", "[b][c]"},
        {"\"$2\"", "[b c]"},
        {"$3", ""},
        {"\"$3\"", "[]"},
        {"${3-x}", ""},  // an empty parameter is set
        {"\"${3-x}\"", "[]"},
        {"${3:-x}", "[x]"},
        {"${5-x}", "[x]"},
        {"$*", "[a][b][c][d]"},
        {"\"$*\"", "[a b c  d]"},
        {"$@", "[a][b][c][d]"},
        {"\"$@\"", "[a][b c][][d]"},
        {"x\"$@\"y", "[xa][b c][][dy]"},
        {"\"${@}\"", "[a][b c][][d]"},
        {"${*[1]}", "[b][c][d]"},
    });
}

TEST_F(ExpandTest, ParameterCountForms) {
    // These forms are built from codes: the opening code, the name ended by its own 0, the closing
    // code and the final 0. With three parameters both must give the count 3, whereas ${#1} is the
    // length of the first one, a, and so 1.
    params({"a", "b", "c"});
    // ${#*} and ${#@} written as the expander reads them
    std::string all = bytes({PARAM_OPEN, '#', '*', 0, PARAM_CLOSE, 0});
    std::string at = bytes({PARAM_OPEN, '#', '@', 0, PARAM_CLOSE, 0});
    EXPECT_EQ(fields_of_word(all.c_str(), WORDS), "[3]");
    EXPECT_EQ(fields_of_word(at.c_str(), WORDS), "[3]");
    EXPECT_EQ(fields("${#1}"), "[1]");
}

TEST_F(ExpandTest, PositionalListsOfEveryLength) {
    struct {
        std::vector<const char*> params;
        const char* text;
        const char* expected;
    } cases[] = {
        {{}, "\"$@\"", "[]"},  // the open quote starts a field
        {{}, "$@", ""},
        {{}, "\"$*\"", "[]"},
        {{}, "${@:-none}", "[none]"},
        {{"one"}, "\"$@\"", "[one]"},
        {{"one"}, "\"$*\"", "[one]"},
        {{"", ""}, "\"$@\"", "[][]"},
        {{"a", ""}, "\"$@\"", "[a][]"},
        {{"a", "", "b"}, "$*", "[a][b]"},
        {{"1 2", "3"}, "\"$@\"", "[1 2][3]"},
    };
    // Each case replaces the whole list, so no parameter of a longer one before it survives. Empty
    // parameters keep their fields in "$@" and vanish in an unquoted $*.
    for (auto& c : cases) {
        params(c.params);
        EXPECT_EQ(fields(c.text), c.expected) << c.text << " with " << c.params.size() << " parameters";
    }
}

TEST_F(ExpandTest, FieldSplitting) {
    struct {
        const char* ifs;
        const char* value;
        const char* text;
        const char* expected;
    } cases[] = {
        {nullptr, "  a  b  ", "$v", "[a][b]"},
        {nullptr, "a\tb\nc", "$v", "[a][b][c]"},
        {nullptr, "a b", "x${v}y", "[xa][by]"},
        {nullptr, "a b", "\"$v\"", "[a b]"},
        {nullptr, "a b", "$v\"\"", "[a][b]"},
        {" :", "a::b ", "$v", "[a][b]"},  // every IFS character, blank or not, joins a run
        {" :", "a::b ", "\"$v\"", "[a::b ]"},
        {":", "a:b::c", "$v", "[a][b][c]"},
        {":", ":a:", "$v", "[a]"},
        {":", "a b", "$v", "[a b]"},
        {"", "a b", "$v", "[a b]"},
        {nullptr, "", "$v", ""},
        {nullptr, "", "\"$v\"", "[]"},
        {nullptr, "", "\"\"$v", "[]"},
        {nullptr, " ", "$v", ""},
        {"x", "axbxxc", "$v", "[a][b][c]"},
    };
    // A null ifs stands for the usual blank, tab and newline, while an empty string really sets
    // IFS to nothing and so stops splitting. Separators at either end make no empty fields: with
    // IFS=":" the value :a: gives just [a]. Text next to the expansion joins the outer fields, so
    // x${v}y with "a b" gives [xa][by].
    for (auto& c : cases) {
        set("IFS", c.ifs ? c.ifs : " \t\n");
        set("v", c.value);
        EXPECT_EQ(fields(c.text), c.expected) << c.text << " with v='" << c.value << "'";
    }
}

TEST_F(ExpandTest, JoiningWithTheFirstIfsCharacter) {
    params({"a", "b"});
    struct {
        const char* ifs;
        const char* text;
        const char* expected;
        int flags;
    } cases[] = {
        {":", "\"$*\"", "[a:b]", WORDS},
        {":-", "\"$*\"", "[a:b]", WORDS},
        {"", "\"$*\"", "[ab]", WORDS},
        {"", "$*", "[a][b]", WORDS},
        {"", "\"$@\"", "[a][b]", WORDS},
        {"", "$@", "[a][b]", WORDS},
        {":", "$*", "[a][b]", WORDS},
        {":", "$*", "[a:b]", EXP_TILDE},  // no splitting (an assignment): joined
        {":", "\"$@\"", "[a:b]", EXP_TILDE},
    };
    // Only the first character of IFS joins, so ":-" still gives a:b, and an empty IFS gives ab.
    // The separation made by $@ and by an unquoted $* does not come from IFS and survives an empty
    // one. Without EXP_SPLIT there can be only one field, so even "$@" is joined.
    for (auto& c : cases) {
        set("IFS", c.ifs);
        EXPECT_EQ(fields(c.text, c.flags), c.expected) << c.text << " with IFS='" << c.ifs << "'";
    }
}

TEST_F(ExpandTest, Quoting) {
    // Neighbouring parts with different quotes form one field. A pair of quotes with nothing
    // between them still makes an empty field, but adds none next to other text: a"" is [a].
    check({
        {"'a b'", "[a b]"},
        {"a'b'\"c\"", "[abc]"},
        {"\\$x", "[$x]"},
        {"'$x'", "[$x]"},
        {"\"$x\"'$x'", "[abcabc$x]"},
        {"''", "[]"},
        {"\"\"", "[]"},
        {"\"\"''", "[]"},
        {"a\"\"", "[a]"},
        {"\"a  b\"c", "[a  bc]"},
    });
}

TEST_F(ExpandTest, PatternMarkers) {
    set("lit", "\x80");
    // The marker goes before each active pattern character, so a quoted * is recognized by having
    // none. A ^ is marked only right after an opening bracket: [^a] marks it and a^[ does not. A
    // real 0x80 byte is doubled while the word is a pattern, to tell it from a marker, and is
    // single again once file-name generation is over.
    check({
        {"*.c", "[`*.c]", EXP_PATTERN},
        {"a?[bc]", "[a`?`[bc]]", EXP_PATTERN},
        {"[^a]", "[`[`^a]]", EXP_PATTERN},
        {"a^[", "[a^`[]", EXP_PATTERN},
        {"'*'.c", "[*.c]", EXP_PATTERN},
        {"\\*", "[*]", EXP_PATTERN},
        {"\"*\"", "[*]", EXP_PATTERN},
        {"$star", "[`*]", EXP_PATTERN},  // an unquoted value's pattern characters are active
        {"\"$star\"", "[*]", EXP_PATTERN},
        {"$lit", "[``]", EXP_PATTERN},  // a literal 0x80 is written as two markers
        {"*.c", "[*.c]", 0},
        {"$star", "[*]", EXP_SPLIT},
        {"$lit", "[`]", EXP_SPLIT},  // one byte again outside a pattern
        {"x\"$lit\"", "[x`]", EXP_GLOB},
    });
}

TEST_F(ExpandTest, TildeExpansion) {
    // A tilde is replaced only when the end of the word, a slash or a colon follows it or its + or
    // - sign; ~user and ~+x stay as they are. A tilde that comes from an unquoted value counts
    // too, as $tl shows. Without splitting, a tilde after = or : is also replaced, as assignments
    // like PATH=~/bin:~/lib need.
    check({
        {"~", "[/home/q]"},
        {"~/x", "[/home/q/x]"},
        {"~+", "[/work/dir]"},
        {"~+/a", "[/work/dir/a]"},
        {"~-/y", "[/old/y]"},
        {"~:x", "[/home/q:x]"},
        {"~user", "[~user]"},
        {"~+x", "[~+x]"},
        {"'~'", "[~]"},
        {"\\~", "[~]"},
        {"a~", "[a~]"},
        {"x=~", "[x=~]"},  // with splitting, only at the start of a field
        {"$tl", "[/home/q]"},
        {"~", "[~]", EXP_SPLIT},
        {"PATH=~/bin:~/lib", "[PATH=/home/q/bin:/home/q/lib]", EXP_TILDE},
        {"~:~", "[/home/q:/home/q]", EXP_TILDE},
        {"a=~", "[a=~]", 0},  // no tilde step asked for (a here-document body, a case word)
    });
    set("HOME", "c:/");
    // HOME ends in a slash and the text goes on with one, and only one of them may remain.
    EXPECT_EQ(fields("~/x"), "[c:/x]");
    set("HOME", "");
    // An empty HOME is used as it is: nothing stands before the slash, and the tilde does not
    // stay.
    EXPECT_EQ(fields("~/x"), "[/x]");
    set("HOME", "/h*");
    // The * inside HOME is plain text and gets no marker, while the one typed in the word does.
    // Otherwise a home directory with such a name would act as a pattern.
    EXPECT_EQ(fields("~/*", EXP_TILDE | EXP_PATTERN), "[/h*/`*]");
}

TEST_F(ExpandTest, Arrays) {
    set("i", "3");
    set("two", "1 2");
    // Only elements 1, 3 and 5 exist. ${#arr[*]} therefore counts 3 elements, not the highest
    // index, and ${#arr[3]} is the length of "two words", 9. Plain ${arr} means element 0, which
    // is unset. An operator works on each element in turn: #t turns "two words" into "wo words"
    // and three into hree, and leaves one alone.
    check({
        {"${arr[1]}", "[one]"},
        {"${arr[3]}", "[two][words]"},
        {"${arr[$i]}", "[two][words]"},
        {"${arr[*]}", "[one][two][words][three]"},
        {"\"${arr[*]}\"", "[one two words three]"},
        {"\"${arr[@]}\"", "[one][two words][three]"},
        {"${#arr[*]}", "[3]"},
        {"${#arr[3]}", "[9]"},
        {"${arr[2]-none}", "[none]"},
        {"${arr}", ""},
        {"${arr[*]#t}", "[one][wo][words][hree]"},
        {"\"${arr[@]%e}\"", "[on][two words][thre]"},
        {"${x[*]}", "[abcabc]"},
        {"${x[0]}", "[abcabc]"},
        {"${nothing[*]}", ""},
        {"\"${nothing[@]}\"", "[]"},
        {"${arr[*]}", "[one][two][words][three]", EXP_SPLIT | EXP_PATTERN},
    });
    set("a", "x", 3);
    // A single element away from index 0 is still found, and counts as 1.
    EXPECT_EQ(fields("${a[*]}"), "[x]");
    EXPECT_EQ(fields("${#a[*]}"), "[1]");
}

TEST_F(ExpandTest, ErrorMessages) {
    // The list is emptied so that $@ counts as unset in the nounset case below.
    params({});
    set("two", "1 2");
    struct {
        const char* text;
        const char* message;
        bool nounset;
    } cases[] = {
        {"${u?}", "sh: u: parameter null or not set\n", false},
        {"${e:?}", "sh: e: parameter null or not set\n", false},
        {"${u?custom message}", "sh: custom message\n", false},
        {"${u:?$x is missing}", "sh: abcabc is missing\n", false},
        {"$u", "sh: unset variable u\n", true},
        {"${u:=$u}", "sh: unset variable u\n", true},
        {"${u#x}", "sh: u: unset variable\n", true},
        {"$@", "sh: unset variable @\n", true},
        {"${arr[40000]}", "sh: arr: subscript out of range\n", false},
        {"${arr[-1]}", "sh: arr: subscript out of range\n", false},
        {"${arr[1+1]}", "sh: 1+1: bad array value\n", false},  // subscripts are decimal numbers
        {"${arr[]}", "sh: : bad array value\n", false},
        {"${arr[$two]}", "sh: too many words: bad array value\n", false},
        {"${#arr[@]}", "sh: @: bad array value\n", false},
    };
    for (auto& c : cases) {
        // Set for every case, on or off, so that the option does not carry over to the next one.
        // The variable u also stays unset throughout: in ${u:=$u} the inner $u fails before
        // anything is assigned.
        set_opt('u', c.nounset);
        // The word is scanned outside stderr_of, so the text compared below holds only what the
        // expansion itself writes.
        char* word = encode(c.text);
        ASSERT_NE(word, nullptr) << c.text;
        EXPECT_EQ(stderr_of([&] { fields_of_word(word, WORDS); }), c.message) << c.text;
        // The -1 is also what later commands would find in $?, so the value is checked along with
        // the message.
        EXPECT_EQ(exit_status, -1) << c.text;
    }
}

TEST_F(ExpandTest, NounsetLeavesTheSafeFormsAlone) {
    // ${#u}, ${u-d} and ${u+a} have an answer for an unset variable, so nounset must not turn them
    // into errors.
    set_opt('u', true);
    check({
        {"${#u}", "[0]"},
        {"${u-d}", "[d]"},
        {"${u+a}", ""},
        {"$x", "[abcabc]"},
    });
}

TEST_F(ExpandTest, NestingLimit) {
    // ${v1:-${v2:-...${vN:-end}...}}, every variable unset
    auto nested = [](int n) {
        // nested(2), for example, is ${v1:-${v2:-end}}. The default of each level is expanded only
        // because its variable is unset, so the expansion reaches all n levels.
        std::string s;
        for (int i = 1; i <= n; i++) s += "${v" + std::to_string(i) + ":-";
        s += "end";
        s += std::string(n, '}');
        return s;
    };
    EXPECT_EQ(fields(nested(10).c_str()), "[end]");
    // Ten levels are accepted and the eleventh is refused, so this pair of checks holds the limit
    // at exactly ten.
    std::string eleven = nested(11);
    EXPECT_EQ(stderr_of([&] { fields_of_word(encode(eleven.c_str()), WORDS); }),
              "sh: ridiculous ${} nesting\n");
    std::string many, trimmed;
    // Thirty substitutions side by side never go deeper than one level. Each gives bcabc, which
    // shows that a finished substitution gives its level back and that the limit is on depth, not
    // on number.
    for (int i = 0; i < 30; i++) {
        many += "${x#a}";
        trimmed += "bcabc";
    }
    EXPECT_EQ(fields(many.c_str()), "[" + trimmed + "]");
}

TEST_F(ExpandTest, NullWordIsAnInternalError) {
    StringVector* v = new_string_vector();
    EXPECT_EQ(stderr_of([&] { expand_into(nullptr, v, 0); }), "eval: expanding a NULL\n");
    // The vector must come back unchanged, with no half-made field added.
    EXPECT_EQ(v->count, 0);
}

TEST_F(ExpandTest, BraceExpansion) {
    shell_options.named |= OPT_ALTERNATION;
    // Braces are handled before the other expansions: {$sp,y} first becomes $sp and y, and only
    // then is $sp split, giving [a][b][y]. For {a,b{c,d}}e the outer list gives ae and b{c,d}e,
    // and the second of these gives bce and bde. A list without a comma loses its braces, but an
    // empty {} is kept, and so are quoted braces.
    check({
        {"{a,b{c,d}}e", "[ae][bce][bde]", COMMAND},
        {"x{a,b}", "[xa][xb]", COMMAND},
        {"{b,a}", "[b][a]", COMMAND},  // in the order written, not sorted
        {"{a,b}{1,2}", "[a1][a2][b1][b2]", COMMAND},
        {"{}", "[{}]", COMMAND},
        {"a{}b", "[a{}b]", COMMAND},
        {"a{b}c", "[abc]", COMMAND},
        {"{a,}x", "[ax][x]", COMMAND},
        {"'{a,b}'", "[{a,b}]", COMMAND},
        {"\"{a,b}\"", "[{a,b}]", COMMAND},
        {"\\{a,b}", "[{a,b}]", COMMAND},
        {"{a,'b,c'}", "[a][b,c]", COMMAND},
        {"{$x,y}", "[abcabc][y]", COMMAND},
        {"{$sp,y}", "[a][b][y]", COMMAND},
        {"{a,b}$x", "[aabcabc][babcabc]", COMMAND},  // substitutions carry 0 bytes of their own
        {"{a,b}${x#a}$(echo c)", "[abcabcc][bbcabcc]", COMMAND},
        {"{~,y}", "[/home/q][y]", COMMAND},
        {"[{a,b}]", "[[{a,b}]]", COMMAND},  // braces inside a bracket expression do not count
        {"{a,b}", "[{a,b}]", WORDS},        // only with file-name generation
    });
    // An opening brace without its partner is an error, not plain text.
    EXPECT_EQ(stderr_of([] { fields_of_word(encode("a{b,c"), COMMAND); }), "Mis-matched {}.\n");
    shell_options.named &= ~OPT_ALTERNATION;
    // With the option off the same text is an ordinary word, its braces and commas included.
    EXPECT_EQ(fields("{a,b{c,d}}e", COMMAND), "[{a,b{c,d}}e]");
    shell_options.named |= OPT_ALTERNATION;
    set_opt('f', true);  // noglob switches brace expansion off too
    EXPECT_EQ(fields("{a,b}", COMMAND), "[{a,b}]");
}

TEST_F(ExpandTest, FileNameGeneration) {
    // The hidden file is there to be missed: *.c must not list it, because a leading dot has to be
    // matched explicitly.
    for (const char* name : {"a.c", "b.c", "d.h", ".hidden.c"}) write_file(name, "");
    fs::create_directory(dir / "sub");
    write_file("sub/z.c", "");
    // EXP_PATTERN alone only marks the pattern for later matching and does not look at the
    // directory, so *.c keeps its marker even though files match. The * from $star is active when
    // unquoted and plain text when quoted.
    check({
        {"*.c", "[a.c][b.c]", COMMAND},
        {"[ab].c", "[a.c][b.c]", COMMAND},
        {"[^a].c", "[b.c]", COMMAND},
        {"?.h", "[d.h]", COMMAND},
        {"*/*.c", "[sub/z.c]", COMMAND},
        {"*.x", "[*.x]", COMMAND},  // no match: the word with its markers removed
        {"'*'.c", "[*.c]", COMMAND},
        {"\"*.c\"", "[*.c]", COMMAND},
        {"$star.c", "[a.c][b.c]", COMMAND},
        {"\"$star\".c", "[*.c]", COMMAND},
        {"*.c", "[*.c]", WORDS},
        {"*.c", "[`*.c]", EXP_PATTERN},
    });
    // With noglob the word comes back as typed, and its markers must be gone too.
    set_opt('f', true);
    EXPECT_EQ(fields("*.c", COMMAND), "[*.c]");
}

TEST_F(ExpandTest, RedirectionTargets) {
    write_file("a.c", "");
    write_file("b.c", "");
    // The functions are called directly, not through fields(), so the test needs a recovery point
    // of its own.
    RecoveryPoint point;
    // A target must be a single name: a* matches one file and is replaced by it. The value of $sp
    // stays one name with its blank, since the flags do not ask for splitting.
    EXPECT_STREQ(expand_target(encode("a*"), EXP_GLOB | EXP_TILDE), "a.c");
    EXPECT_STREQ(expand_target(encode("*.c"), EXP_GLOB | EXP_TILDE), "*.c");  // several: unglobbed
    EXPECT_STREQ(expand_target(encode("$sp"), EXP_GLOB | EXP_TILDE), "a b");
    EXPECT_STREQ(expand_target(encode("~/f"), EXP_GLOB | EXP_TILDE), "/home/q/f");
    // Nothing at all is reported by a special value that is_null_value recognizes, so a caller can
    // tell it from a real name.
    EXPECT_TRUE(is_null_value(expand_target(encode("$u"), EXP_SPLIT)));
}

TEST_F(ExpandTest, SingleWordResults) {
    RecoveryPoint point;
    // With splitting only the first of the fields is returned, and b is lost. A caller that needs
    // the whole value has to leave EXP_SPLIT out, as the next line does.
    EXPECT_STREQ(expand_word(encode("$sp"), WORDS), "a");
    EXPECT_STREQ(expand_word(encode("$sp"), 0), "a b");
    // Unquoted, the empty value gives no field and so the null value; quoted, it gives a real
    // empty string. The two must not be mixed up.
    EXPECT_TRUE(is_null_value(expand_word(encode("$e"), WORDS)));
    EXPECT_STREQ(expand_word(encode("\"$e\""), WORDS), "");
}

TEST_F(ExpandTest, CommandSubstitution) {
    // The blank lines at the end show that reading a file with $(< lines) drops every trailing
    // newline, as it does for the output of a command.
    write_file("lines", "line1\nline2\n\n\n");
    // Newlines inside the output stay when the substitution is quoted, and separate fields when it
    // is not. An exit inside ends just the substitution. An empty $() gives no field, and a quoted
    // one gives an empty field.
    check({
        {"$(echo hi)", "[hi]"},
        {"`echo hi`", "[hi]"},
        {"$(echo a b)", "[a][b]"},
        {"\"$(echo a b)\"", "[a b]"},
        {"$(echo a; echo; echo)", "[a]"},  // trailing newlines vanish
        {"\"$(echo a; echo; echo b)\"", "[a\n\nb]"},
        {"x$(echo)y", "[xy]"},
        {"$(echo $(echo inner))", "[inner]"},
        {"${x#$(echo ab)}", "[cabc]"},
        {"$(echo a\necho b)", "[a][b]"},  // every line of the text runs
        {"$(< lines)", "[line1][line2]"},
        {"\"$(<lines)\"", "[line1\nline2]"},
        {"$(echo a; exit 0; echo b)", "[a]"},
        {"$()", ""},
        {"\"$()\"", "[]"},
    });
    // the command ended with -1 (not found): even its earlier output is dropped
    std::string out;
    // stderr_of is used here to keep the not-found message out of the test's output; its result is
    // not needed.
    stderr_of([&] { out = fields_of_word(encode("$(echo partial; nosuch_quillon_command)"), WORDS); });
    EXPECT_EQ(out, "");
    // Temporary files have to be gone after the failed command as well as after those that worked.
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(ExpandTest, CommandSubstitutionRunsInItsOwnScope) {
    set("inner_x", "outer");
    // The assignment is seen by later commands of the same substitution, but the variable outside
    // keeps its value.
    EXPECT_EQ(fields("$(inner_x=inner; echo $inner_x)"), "[inner]");
    EXPECT_STREQ(get_var("inner_x", 0, false), "outer");
    EXPECT_EQ(fields("$(exit 3)"), "");
    // The status of the last substitution is left in exit_status even though it produced no
    // output.
    EXPECT_EQ(exit_status, 3);
    set_opt('e', true);  // errexit is off inside, and back afterwards
    // If errexit were active inside, false would end the substitution before echo ran and the
    // result would be empty.
    EXPECT_EQ(fields("$(false; echo still)"), "[still]");
    EXPECT_TRUE(opt('e'));
    set_opt('e', false);
    EXPECT_EQ(temp_files(), 0);
}

TEST_F(ExpandTest, CommandSubstitutionErrors) {
    EXPECT_EQ(stderr_of([] { fields_of_word(encode("$(< nofile)"), WORDS); }), "sh: cannot open nofile\n");
    // A lone redirection is accepted only for reading. The refusal has to come before the file is
    // opened, because opening it for output would create it, which the last check of this test
    // rules out.
    EXPECT_EQ(stderr_of([] { fields_of_word(encode("$(> nofile)"), WORDS); }), "sh: funny $() command\n");
    // an error inside the command abandons only the substitution
    std::string out;
    // The b already written is thrown away with the failed substitution, but the word around it
    // goes on and joins a and c. The assignment to out is reached, so the error did not unwind
    // past the substitution.
    EXPECT_EQ(stderr_of([&] { out = fields_of_word(encode("a$(echo b; ${u?oops})c"), WORDS); }), "sh: oops\n");
    EXPECT_EQ(out, "[ac]");
    EXPECT_EQ(temp_files(), 0);
    EXPECT_FALSE(fs::exists(dir / "nofile"));
}

TEST_F(ExpandTest, ArithmeticSubstitution) {
    set("n", "4");
    // Substitutions inside the parentheses are made first, so $n*2 is evaluated as 4*2, and a bare
    // name like n is looked up by the arithmetic itself. The result is put in as text and joins
    // its neighbours, as in a3b.
    check({
        {"$((2-5))", "[-3]"},
        {"$((n+1))", "[5]"},
        {"$(($n*2))", "[8]"},
        {"$(( $(echo 6) * 7 ))", "[42]"},
        {"a$((3))b", "[a3b]"},
        {"\"$((7%4))\"", "[3]"},
    });
}

TEST_F(ExpandTest, ExpandText) {
    RecoveryPoint point;
    // The text is treated like the body of a here-document: quotes are ordinary characters and
    // stay, \$ becomes a plain $, and blanks, patterns and tildes are left alone. The whole text
    // gives one string.
    EXPECT_STREQ(expand_text("a $x b", 0), "a abcabc b");
    EXPECT_STREQ(expand_text("\\$x \"$sp\" '*'", 0), "$x \"a b\" '*'");
    EXPECT_STREQ(expand_text("$((1+2))", 0), "3");
    EXPECT_STREQ(expand_text("plain * text", 0), "plain * text");
    EXPECT_STREQ(expand_text("", 0), "");
    EXPECT_STREQ(expand_text("a=~", 0), "a=~");
}

TEST_F(ExpandTest, ExpandTextScanFailure) {
    set_opt('n', true);  // the scanner's message returns, and so does ours
    std::string err = stderr_of([] { expand_text("${x", 0); });
    // The scanner writes a message of its own as well, so this looks for the second message inside
    // the text instead of comparing all of it.
    EXPECT_NE(err.find("eval: substitute error\n"), std::string::npos) << err;
}

TEST_F(ExpandTest, HereDocumentBodiesExpandAsOneWord) {
    // This repeats the steps of encode() because the token has to be read with LEX_HEREDOC, which
    // takes the whole body, blanks and final newline included, as one word.
    InputSource* s = new_source(SRC_STRING_NONL);
    s->read_ptr = "a $x '$sp' *\n";
    ParseSave saved;
    save_parse_state(saved);
    push_source(s);
    int token = next_token(LEX_HEREDOC);
    char* word = scanner.value.word;
    restore_parse_state(saved);
    ASSERT_EQ(token, TOK_WORD);
    RecoveryPoint point;
    // The single quotes are ordinary text in a body, so they stay and $sp between them is still
    // replaced.
    EXPECT_STREQ(expand_word(word, 0), "a abcabc 'a b' *\n");
}

TEST_F(ExpandTest, DosSwitchConversion) {
    // Each line names a command and how its words are treated. With switch a leading - becomes /
    // and slashes become backslashes; with noexpand file patterns are left as typed.
    write_file("extended", "copytree switch\nnoglobber noexpand\n");
    write_file("a.c", "");
    set("EXTENDED_LINE", (dir / "extended").string().c_str());
    struct {
        std::vector<const char*> words;
        const char* expected;
    } cases[] = {
        {{"copytree", "-s", "a/b", "'-x'", "\\-y", "\"-z\"", "c:/d"}, "[copytree][/s][a\\b][-x][-y][/z][c:\\d]"},
        {{"c:/bin/copytree", "-s"}, "[c:/bin/copytree][/s]"},
        {{"other", "-s", "a/b"}, "[other][-s][a/b]"},
        {{"noglobber", "*.c"}, "[noglobber][*.c]"},
        {{"other", "*.c"}, "[other][a.c]"},
        {{"$cmd", "x/y"}, "[copytree][/s][a\\b][x\\y]"},
    };
    set("cmd", "copytree -s a/b");
    for (auto& c : cases) {
        std::vector<char*> words;
        for (const char* w : c.words) words.push_back(encode(w));
        words.push_back(nullptr);
        // A fresh, zeroed record for each case keeps the settings found for one command from
        // reaching the next.
        ExtLineInfo info{};
        RecoveryPoint point;
        EXPECT_EQ(picture(expand_words(words.data(), COMMAND, &info)), c.expected) << c.words[0];
    }
}

TEST_F(ExpandTest, WordLists) {
    char* none[] = {nullptr};
    // With no words to expand, the same pointer comes back, so a caller must not take the result
    // for a new list of its own.
    EXPECT_EQ(expand_words(none, COMMAND, nullptr), none);
    EXPECT_EQ(expand_words(nullptr, COMMAND, nullptr), nullptr);
    // The fields of all words go into one list: $e adds nothing, $sp adds two, and the quoted
    // empty word keeps its place as an empty field.
    char* words[] = {encode("a"), encode("$e"), encode("$sp"), encode("\"\""), nullptr};
    EXPECT_EQ(picture(expand_words(words, WORDS, nullptr)), "[a][a][b][]");
}

TEST_F(ExpandTest, FieldsCostOneAllocation) {
    RecoveryPoint point;
    struct {
        const char* text;
        int flags;
    } cases[] = {
        {"plain", WORDS},
        {"'quoted text'", WORDS},
        {"$x", WORDS},
        {"\"$sp\"", WORDS},
        {"${x%b*}", WORDS},
        {"${path##*/}", EXP_TILDE},
        {"$x", EXP_TILDE},
    };
    for (auto& c : cases) {
        char* word = encode(c.text);
        // The count is taken after encode(), so the blocks of the scanned word are not included.
        size_t before = count_blocks(current_area);
        expand_word(word, c.flags);
        // This measures what is left afterwards: the result alone may remain in the area. A work
        // buffer that an operator such as ${x%b*} fails to free would show up as a second block.
        EXPECT_EQ(count_blocks(current_area) - before, 1u) << c.text;
    }
}

}  // namespace
