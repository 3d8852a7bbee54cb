// The history list: what is stored and how it is numbered, HISTSIZE, the file
// with its NUL separators, `!` references and recall, the pending terminal line,
// and the ranges of history and fc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "tests/unit/shell_state.h"

namespace fs = std::filesystem;

namespace {

// The list, history_on, prompt_var and descriptor 0 are process-wide, so a test that left them
// changed would show up in later ones. SetUp saves them and starts from an empty list, with HOME
// pointing into a fresh directory under /tmp; TearDown puts them back and deletes that directory.
struct HistoryTest : testing::Test {
    ShellState state;
    bool saved_on = false;
    const char* saved_prompt = nullptr;
    int saved_stdin = -1;
    fs::path dir;

    void SetUp() override {
        state.enter();
        exec_state.depth = state.saved_exec.depth;  // these tests run at the caller's depth
        saved_on = history_on;
        saved_prompt = prompt_var;
        // mkdtemp writes the chosen name over the XXXXXX, so the template has to be a writable
        // array, and dir can take its value only after the call.
        char tmpl[] = "/tmp/quillon-history-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set("HOME", dir.string());
        set("HISTSIZE", "100");
        history_on = true;
        history_clear();
        history_commit_pending();
        // fc works only with standard input on a character device
        saved_stdin = dup(0);
        // /dev/null is a character device, so the fc tests behave the same whether the runner's
        // own input is a terminal, a pipe or a file. The descriptor saved just before keeps the
        // real input open for TearDown.
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
    }

    // Standard input comes back first and its copy is closed, so no descriptor leaks from test to
    // test. The list is emptied before the next fixture starts, and state.leave() comes last,
    // mirroring its place at the top of SetUp.
    void TearDown() override {
        dup2(saved_stdin, 0);
        close(saved_stdin);
        history_clear();
        history_on = saved_on;
        prompt_var = saved_prompt;
        fs::remove_all(dir);
        state.leave();
    }

    void set(const char* name, const std::string& value) {
        // A failed ASSERT returns from this helper alone; the calling test runs on, marked as
        // failed. The name in the message tells which variable was refused.
        ASSERT_TRUE(set_var(name, 0, value.c_str())) << name;
    }

    void add_all(const std::vector<std::string>& lines) {
        // The false marks each string as the start of a new entry, so n non-empty strings take n
        // numbers. A string with newlines inside still becomes one entry.
        for (const auto& line : lines) history_add(line.c_str(), false);
    }

    // The whole list as history prints it.
    static std::string listing() {
        FILE* f = tmpfile();
        // Not reversed, numbered, from 1 to the largest 32-bit int. The upper bound may lie far
        // past the newest entry because the range is cut to what exists, and an empty list prints
        // nothing.
        history_print_range(false, true, 1, 0x7fffffff, f);
        return contents(f);
    }

    // Takes over the stream: it is closed here and the caller must not touch it again. The rewind
    // is also what C requires between writing and reading the same stream. c is an int so that a
    // byte 0xff is not taken for EOF.
    static std::string contents(FILE* f) {
        std::string out;
        rewind(f);
        for (int c; (c = getc(f)) != EOF;) out += static_cast<char>(c);
        fclose(f);
        return out;
    }

    // Runs a builtin; its standard output, standard error and status.
    struct Run {
        std::string out, err;
        int status;
    };
    // Builds argv the way a command gets it, with a closing null pointer that argc does not count:
    // {"fc", "-l"} gives argc 2 and three pointers. Streams are flushed before the capture so that
    // older buffered text stays out of it, and again after the handler so that its own text is in
    // the capture before that is read.
    static Run run(BuiltinHandler handler, std::vector<const char*> words) {
        std::vector<char*> argv;
        for (const char* w : words) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
        fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = handler(static_cast<int>(words.size()), argv.data());
        fflush(stdout);
        fflush(stderr);
        Run r;
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        r.status = status;
        return r;
    }

    // A file that cannot be opened reads as an empty string, so a test that must tell a missing
    // file from an empty one has to ask fs::exists as well.
    std::string file_bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void write_file(const fs::path& p, const std::string& bytes) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // it, so the bytes are in the file on return. An existing file is truncated and rewritten
        // in place: it keeps its inode, its permissions and its owner.
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Names of temporary files (sht*.tmp) left in the test's directory.
    std::vector<std::string> temp_files() {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            // rfind with position 0 matches at the start of the name and nowhere else. The size
            // test must come before substr: for a file named "sht", size() - 4 would wrap round to
            // a huge position and substr would throw.
            if (n.rfind("sht", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".tmp")
                left.push_back(n);
        }
        return left;
    }
};

// Bytes of a history file holding the entries, each followed by its NUL.
std::string entries(const std::vector<std::string>& texts) {
    std::string out;
    // The NUL is added as a char, because appending the literal "\0" would add nothing.
    // entries({"a", "b"}) is the four bytes a, NUL, b, NUL.
    for (const auto& t : texts) out += t + '\0';
    return out;
}

TEST_F(HistoryTest, StoresNumbersAndJoinsContinuations) {
    struct Step {
        const char* text;
        bool continuation;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* expected;
    };
    // The number column is seven characters wide, "    1: ", and further lines of an entry are
    // indented by the same seven spaces, which is how the expected texts tell a joined line from a
    // new entry. Text made up of newlines and \x1a characters counts as empty, so "echo b" after
    // three such lines still gets number 2.
    const std::vector<Case> cases = {
        {"trailing newlines dropped", {{"echo a\n", false}, {"echo b\n\n", false}},
         "    1: echo a\n    2: echo b\n"},
        {"empty lines take no number",
         {{"echo a", false}, {"", false}, {"\n\n", false}, {"\x1a\n\x1a", false}, {"echo b", false}},
         "    1: echo a\n    2: echo b\n"},
        {"continuation lines join the newest entry",
         {{"for i in a", false}, {"do echo $i\n", true}, {"done", true}, {"echo x", false}},
         "    1: for i in a\n       do echo $i\n       done\n    2: echo x\n"},
        {"a continuation with nothing to join starts an entry", {{"echo c", true}},
         "    1: echo c\n"},
        {"an empty continuation line is not stored", {{"cat <<E", false}, {"\n", true}, {"E", true}},
         "    1: cat <<E\n       E\n"},
    };
    for (const auto& c : cases) {
        // Clearing also restarts the numbers, so the expected listing of a case can begin at 1
        // whatever the case before it stored.
        history_clear();
        for (const auto& s : c.steps) history_add(s.text, s.continuation);
        EXPECT_EQ(listing(), c.expected) << c.name;
    }
}

TEST_F(HistoryTest, NothingIsStoredWhileRecordingIsOff) {
    history_on = false;
    history_add("echo a", false);
    // On an empty list the next number is 1 and the last number is 0, so 0 can stand for "no
    // entry".
    EXPECT_EQ(next_event_number(), 1);
    EXPECT_EQ(history_last_number(), 0);
}

TEST_F(HistoryTest, HistsizeKeepsTheNewestAndNumbersGoOn) {
    struct Case {
        const char* name;
        const char* size_before;  // while the first five are stored
        const char* size_after;   // for the sixth
        const char* expected;
        int next;
    };
    // Five entries go in under the first size and e6 under the second. In "growing", size 2 has
    // already dropped e1 to e3, so raising it to 10 gives e4, e5 and e6: dropped entries do not
    // come back. Entries keep the numbers they were given, hence next is 7 even when two remain;
    // size 0 is the exception and starts the count again at 1.
    const std::vector<Case> cases = {
        {"a full list drops the oldest", "3", "3", "    4: e4\n    5: e5\n    6: e6\n", 7},
        {"shrinking keeps the newest", "100", "2", "    5: e5\n    6: e6\n", 7},
        {"growing keeps everything", "2", "10", "    4: e4\n    5: e5\n    6: e6\n", 7},
        {"zero empties the list and stores nothing", "100", "0", "", 1},
        {"a negative size keeps the old one", "3", "-4", "    4: e4\n    5: e5\n    6: e6\n", 7},
        {"a size that cannot be allocated keeps the old one", "3", "2000000000",
         "    4: e4\n    5: e5\n    6: e6\n", 7},
    };
    for (const auto& c : cases) {
        history_clear();
        set("HISTSIZE", c.size_before);
        add_all({"e1", "e2", "e3", "e4", "e5"});
        set("HISTSIZE", c.size_after);
        history_add("e6", false);
        EXPECT_EQ(listing(), c.expected) << c.name;
        EXPECT_EQ(next_event_number(), c.next) << c.name;
    }
}

TEST_F(HistoryTest, AContinuationInAFullListLosesNoEntry) {
    set("HISTSIZE", "2");
    // The list is now full. Joining a line to e2 needs no new slot, so e1 must not be pushed out
    // as it would be by a new entry.
    add_all({"e1", "e2"});
    history_add("more", true);
    EXPECT_EQ(listing(), "    1: e1\n    2: e2\n       more\n");
}

TEST_F(HistoryTest, AnOverlongContinuationIsRefusedOnce) {
    // Joined, these would make 600 + 1 + 500 = 1101 characters, which is over the limit for one
    // entry, while either alone fits.
    std::string first(600, 'a'), second(500, 'b');
    history_add(first.c_str(), false);
    testing::internal::CaptureStderr();
    history_add(second.c_str(), true);
    // One more character would fit beside the first 600, but once a line of a command has been
    // refused the rest of that command is dropped too, and without a second message. Otherwise the
    // entry would hold a command with a hole in it.
    history_add("c", true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "history: History line too long\n");
    EXPECT_EQ(history_entry(1), first);
    // A new entry ends the refusal: "next", a newline and 500 characters make 505, so the same
    // continuation is now accepted.
    history_add("next", false);
    testing::internal::CaptureStderr();
    history_add(second.c_str(), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(history_entry(2), "next\n" + second);
}

TEST_F(HistoryTest, ClearingStartsTheNumbersAgainAndDropNewestGivesTheNumberBack) {
    add_all({"a", "b", "c"});
    // Dropping c, which had number 3, makes 3 the next number again, and d takes it.
    history_drop_newest();
    EXPECT_EQ(next_event_number(), 3);
    history_add("d", false);
    EXPECT_EQ(history_entry(3), std::string("d"));
    history_clear();
    EXPECT_EQ(history_first_number(), 0);
    history_add("e", false);
    EXPECT_EQ(history_first_number(), 1);
    EXPECT_EQ(history_entry(1), std::string("e"));
    // Numbers outside the list, on either side, give a null pointer and not an empty string, so
    // callers have to test the result before using it.
    EXPECT_EQ(history_entry(2), nullptr);
    EXPECT_EQ(history_entry(0), nullptr);
}

TEST_F(HistoryTest, PrintsRangesForwardAndReverse) {
    add_all({"one", "two\nlines", "three", "four"});
    struct Case {
        bool reverse, numbered;
        int first, last;
        const char* expected;
    };
    // Reverse turns the order of entries, not of the lines inside one: "two" still stands before
    // "lines". A last number past the end is cut to the newest entry, so 3..9 prints 4 and 3. A
    // range whose first is above its last, or that lies wholly past the end, prints nothing.
    const std::vector<Case> cases = {
        {false, true, 2, 3, "    2: two\n       lines\n    3: three\n"},
        {true, true, 2, 3, "    3: three\n    2: two\n       lines\n"},
        {false, false, 1, 4, "one\ntwo\nlines\nthree\nfour\n"},
        {true, false, 3, 9, "four\nthree\n"},
        {false, true, 3, 2, ""},
        {false, true, 7, 9, ""},
    };
    for (const auto& c : cases) {
        FILE* f = tmpfile();
        history_print_range(c.reverse, c.numbered, c.first, c.last, f);
        EXPECT_EQ(contents(f), c.expected) << c.first << ".." << c.last << (c.reverse ? " -r" : "");
    }
}

TEST_F(HistoryTest, FindsTheNewestEntryByPrefix) {
    add_all({"echo a", "ls -l", "echo b", "Echo c"});
    // Entries 1 and 3 both match and the newer wins. "Echo c" is newer still but differs in case,
    // so it does not count; -1 means that no entry matches.
    EXPECT_EQ(history_find_prefix("echo"), 3);
    EXPECT_EQ(history_find_prefix("ls"), 2);
    EXPECT_EQ(history_find_prefix("Echo"), 4);
    EXPECT_EQ(history_find_prefix("cat"), -1);
    EXPECT_EQ(history_find_prefix(""), 4);
}

TEST_F(HistoryTest, TheFileHoldsEntriesSeparatedByNuls) {
    set("HISTFILE", (dir / "h.sh").string());
    add_all({"echo a", "for i in 1\ndo :\ndone", "echo b"});
    history_save();
    // The explicit length is needed because the literal contains NULs and would otherwise end at
    // the first one. The parts are 7 + 21 + 7 = 35 bytes: newlines inside an entry are kept as
    // they are and the NUL alone ends it.
    EXPECT_EQ(file_bytes(dir / "h.sh"), std::string("echo a\0for i in 1\ndo :\ndone\0echo b\0", 35));
    // This entry is in the list but not in the file. Loading replaces the list instead of adding
    // to it, so it is gone afterwards and the three entries read are numbered from 1.
    history_add("echo later", false);
    history_load();
    EXPECT_EQ(listing(), "    1: echo a\n    2: for i in 1\n       do :\n       done\n    3: echo b\n");
    EXPECT_EQ(next_event_number(), 4);
}

TEST_F(HistoryTest, LoadingCutsLongPiecesAndKeepsAnUnterminatedLastEntry) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* size;
        std::string expected;
    };
    // An entry dropped for HISTSIZE has still used up its number, so with size 2 the survivors of
    // a, b, c are 2 and 3. Empty pieces use none: after two of them "a" is still 1. A piece of
    // 1200 characters is cut to 998 and stays one entry; the rest does not spill into a second.
    const std::vector<Case> cases = {
        {"no final NUL", std::string("a\0b", 3), "100", "    1: a\n    2: b\n"},
        {"HISTSIZE keeps the newest", std::string("a\0b\0c\0", 6), "2", "    2: b\n    3: c\n"},
        {"empty pieces are skipped", std::string("\0\0a\0", 4), "100", "    1: a\n"},
        {"a piece keeps 998 characters", std::string(1200, 'x') + '\0', "100",
         "    1: " + std::string(998, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        set("HISTFILE", (dir / "h.sh").string());
        set("HISTSIZE", c.size);
        std::ofstream(dir / "h.sh", std::ios::binary) << c.bytes;
        history_load();
        EXPECT_EQ(listing(), c.expected) << c.name;
    }
}

TEST_F(HistoryTest, LoadingSetsTheDefaultsAndIgnoresAMissingFile) {
    set("HISTFILE", "");
    // The variable is removed altogether, so the load has to create it, with the value 100.
    delete_var(find_var("HISTSIZE", 0, false));
    add_all({"old"});
    history_load();
    EXPECT_EQ(std::string(get_var("HISTFILE", 0, false)), (dir / "history.sh").string());
    EXPECT_EQ(std::string(get_var("HISTSIZE", 0, false)), "100");
    // The entry added above is gone although there was no file to read: a load starts from an
    // empty list even when it finds nothing.
    EXPECT_EQ(history_last_number(), 0);
    set("HOME", dir.string() + "/");
    set("HISTFILE", "");
    history_load();
    EXPECT_EQ(std::string(get_var("HISTFILE", 0, false)), (dir / "history.sh").string());
}

TEST_F(HistoryTest, SavingNeedsRecordingOnAndAWritableFile) {
    set("HISTFILE", (dir / "h.sh").string());
    add_all({"a"});
    history_on = false;
    history_save();
    EXPECT_FALSE(fs::exists(dir / "h.sh"));
    history_on = true;
    set("HISTFILE", (dir / "no" / "such" / "h.sh").string());
    history_save();  // silently nothing
    // Saving does not create missing directories on the way to the file.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(HistoryTest, BangReferences) {
    for (int i = 1; i <= 11; i++) history_add(("cmd" + std::to_string(i)).c_str(), false);
    history_add("echo hi", false);  // 12
    history_add("ls -l", false);    // 13
    struct Case {
        int kind;
        const char* line;
        const char* text;     // expected line, when recalled
        const char* failure;  // expected message otherwise
    };
    // With HISTORY_BANG_ENTER the reference is the first word and the rest of the line is
    // appended: "!ec there" finds "echo hi" and adds " there". A number ends at the first
    // non-digit, so "!3x" is entry 3 plus "x". "!cmd1" matches cmd1, cmd10 and cmd11 and takes the
    // newest. With HISTORY_BANG_END all the text after the ! is the prefix, blanks included: "ec
    // there" matches nothing, "echo h" finds "echo hi". "!-2" is not counted back from the end.
    const std::vector<Case> cases = {
        {HISTORY_BANG_ENTER, "!!", "ls -l", nullptr},
        {HISTORY_BANG_ENTER, "!! | wc", "ls -l | wc", nullptr},
        {HISTORY_BANG_ENTER, "! x", "ls -l x", nullptr},
        {HISTORY_BANG_ENTER, "!12 foo", "echo hi foo", nullptr},
        {HISTORY_BANG_ENTER, "!3x", "cmd3x", nullptr},
        {HISTORY_BANG_ENTER, "!ec there", "echo hi there", nullptr},
        {HISTORY_BANG_ENTER, "!cmd1", "cmd11", nullptr},
        {HISTORY_BANG_ENTER, "!-2", nullptr, "No history match found"},
        {HISTORY_BANG_ENTER, "!99", nullptr, "No history match found"},
        {HISTORY_BANG_ENTER, "!zz", nullptr, "No history match found"},
        {HISTORY_BANG_END, "!ec there", nullptr, "No history match found"},
        {HISTORY_BANG_END, "!echo h", "echo hi", nullptr},
    };
    for (const auto& c : cases) {
        // Starts the recall afresh, so that the position one case reached does not decide what the
        // next one finds.
        history_begin_line();
        char line[HISTORY_LINE_SIZE];
        strcpy(line, c.line);
        int length = static_cast<int>(strlen(line));
        // line and length are both input and output: the recalled text replaces the typed one in
        // the same buffer, which is why the buffer has the full HISTORY_LINE_SIZE. The result is
        // null on success and otherwise the message, with length set to 0.
        const char* failure = history_recall(c.kind, line, &length);
        if (c.failure) {
            EXPECT_STREQ(failure, c.failure) << c.line;
            EXPECT_EQ(length, 0) << c.line;
        } else {
            EXPECT_EQ(failure, nullptr) << c.line;
            EXPECT_EQ(std::string(line, length), c.text) << c.line;
        }
    }
}

TEST_F(HistoryTest, BangReferenceFailuresOnAnEmptyListAndOverlongLines) {
    char line[HISTORY_LINE_SIZE] = "!!";
    int length = 2;
    // An empty list has a message of its own, different from the one for a reference that matches
    // nothing.
    EXPECT_STREQ(history_recall(HISTORY_BANG_ENTER, line, &length), "No previous commands");
    std::string long_entry(990, 'y');
    history_add(long_entry.c_str(), false);
    history_begin_line();
    // The suffix after "!!" is a blank and 20 letters, so the result would be 990 + 21 = 1011
    // characters. It is refused as a whole and the line left empty, not cut to fit.
    std::string with_suffix = "!! " + std::string(20, 'z');
    strcpy(line, with_suffix.c_str());
    length = static_cast<int>(with_suffix.size());
    EXPECT_STREQ(history_recall(HISTORY_BANG_ENTER, line, &length), "History line too long");
    EXPECT_EQ(line[0], 0);
}

TEST_F(HistoryTest, PreviousNextAndPrefixScans) {
    add_all({"echo a", "ls", "echo b", "pwd"});
    history_begin_line();
    char line[HISTORY_LINE_SIZE] = "";
    int length = 0;
    // Folds both outcomes into one string, a failure being marked by a leading "!", which no entry
    // of this list has. line and length are captured by reference, so a call works on what the
    // call before left there, as repeated key presses do.
    auto recall = [&](int kind) -> std::string {
        const char* failure = history_recall(kind, line, &length);
        return failure ? std::string("!") + failure : std::string(line, length);
    };
    EXPECT_EQ(recall(HISTORY_PREVIOUS), "pwd");
    EXPECT_EQ(recall(HISTORY_PREVIOUS), "echo b");
    EXPECT_EQ(recall(HISTORY_NEXT), "pwd");
    EXPECT_EQ(recall(HISTORY_NEXT), "!No more commands");
    history_begin_line();
    // Four steps back from the fresh line reach entry 1, so the fifth has nowhere to go.
    for (int i = 0; i < 4; i++) recall(HISTORY_PREVIOUS);
    EXPECT_EQ(recall(HISTORY_PREVIOUS), "!No previous commands");

    history_begin_line();
    strcpy(line, "ec");
    length = 2;
    EXPECT_EQ(recall(HISTORY_SCAN_OLDER), "echo b");
    // The line now reads "echo b", which is no prefix of "echo a". The scan still finds it, so it
    // goes on with the "ec" typed at first and not with the text it recalled.
    EXPECT_EQ(recall(HISTORY_SCAN_OLDER), "echo a");
    EXPECT_EQ(recall(HISTORY_SCAN_OLDER), "!No history match found");
    // a failed scan leaves the position at the newest entry
    strcpy(line, "ec");
    length = 2;
    EXPECT_EQ(recall(HISTORY_SCAN_OLDER), "echo b");
    EXPECT_EQ(recall(HISTORY_SCAN_OLDER), "echo a");
    // The scan has come down to entry 1; going newer it passes over "ls" and stops at entry 3. The
    // next step fails because "pwd", the one entry left, does not match.
    EXPECT_EQ(recall(HISTORY_SCAN_NEWER), "echo b");
    EXPECT_EQ(recall(HISTORY_SCAN_NEWER), "!No history match found");
}

TEST_F(HistoryTest, TheTerminalLineIsStoredOnceWhenTheCommandIsComplete) {
    struct Line {
        const char* prompt;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"one line", {{"PS1", "echo a\n"}}, "    1: echo a\n"},
        {"a command over three lines", {{"PS1", "if true\n"}, {"PS2", "then :\n"}, {"PS2", "fi\n"}},
         "    1: if true\n       then :\n       fi\n"},
        {"a line read for another prompt is not stored", {{"PS3", "1\n"}}, ""},
        {"blank lines are not stored", {{"PS1", "\n"}, {"PS1", "pwd\n"}}, "    1: pwd\n"},
    };
    for (const auto& c : cases) {
        history_clear();
        // The prompt variable tells what a line is: PS1 starts a command, PS2 continues it, PS3 is
        // an answer and no command. A single commit follows the last line, yet the three lines of
        // the if command arrive joined as one entry.
        for (const auto& l : c.lines) {
            prompt_var = l.prompt;
            history_begin_line();
            history_set_pending(l.text, static_cast<int>(strlen(l.text)));
        }
        history_commit_pending();
        EXPECT_EQ(listing(), c.expected) << c.name;
    }
}

TEST_F(HistoryTest, HistoryBuiltinListsAndManages) {
    add_all({"a", "b", "c", "d"});
    struct Case {
        std::vector<const char*> words;
        const char* out;
        int status;
    };
    // The number says how many of the newest entries to list, not where to start: 2 gives entries
    // 3 and 4, and 9, more than there are, gives the whole list. A wrong option, a word that is no
    // number, a second number, or a number together with -e gives the usage text and status 2.
    const std::vector<Case> cases = {
        {{"history"}, "    1: a\n    2: b\n    3: c\n    4: d\n", 0},
        {{"history", "2"}, "    3: c\n    4: d\n", 0},
        {{"history", "9"}, "    1: a\n    2: b\n    3: c\n    4: d\n", 0},
        {{"history", "x"}, "", 2},
        {{"history", "1", "2"}, "", 2},
        {{"history", "-x"}, "", 2},
        {{"history", "-e", "3"}, "", 2},
    };
    for (const auto& c : cases) {
        Run r = run(builtin_history, c.words);
        EXPECT_EQ(r.out, c.out) << c.words.size() << " " << c.words.back();
        EXPECT_EQ(r.status, c.status) << c.words.back();
        if (c.status == 2) {
            EXPECT_EQ(r.err, "Usage: history [ -iedsl ] [ number ]\n") << c.words.back();
        }
    }
    EXPECT_EQ(run(builtin_history, {"history", "-d"}).status, 0);
    EXPECT_FALSE(history_on);
    // -e turns recording on again and -i empties the list, so the numbers restart at 1. The two
    // letters may share one word.
    EXPECT_EQ(run(builtin_history, {"history", "-ei"}).status, 0);
    EXPECT_TRUE(history_on);
    EXPECT_EQ(next_event_number(), 1);
    // Set last, since from here on the builtin refuses to list: status 1 and no output.
    interactive = false;
    Run quiet = run(builtin_history, {"history"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(HistoryTest, FcListsRanges) {
    for (int i = 1; i <= 40; i++) history_add(("c" + std::to_string(i)).c_str(), false);
    // Rebuilds the expected text in the format history itself uses, the number right-aligned in
    // five columns: numbered(39, 40) is "   39: c39" and "   40: c40", each with its newline.
    auto numbered = [](int from, int to) {
        std::string s;
        char buf[32];
        for (int i = from; i <= to; i++) {
            snprintf(buf, sizeof buf, "%5d: c%d\n", i, i);
            s += buf;
        }
        return s;
    };
    struct Case {
        std::vector<const char*> words;
        std::string out;
    };
    // Without a range fc lists the newest entry and the 16 before it, 24 to 40. A negative number
    // counts back from the newest: -3 is 40 - 3 = 37 and -2 is 38. A word is looked up as a
    // prefix, so c39 is entry 39. A missing last number means the newest entry. A first number
    // above the last, 7 and 5, gives an empty listing and still status 0.
    const std::vector<Case> cases = {
        {{"fc", "-l"}, numbered(24, 40)},
        {{"fc", "-l", "38"}, numbered(38, 40)},
        {{"fc", "-l", "5", "7"}, numbered(5, 7)},
        {{"fc", "-l", "-3"}, numbered(37, 40)},
        {{"fc", "-l", "-3", "-2"}, numbered(37, 38)},
        {{"fc", "-l", "c39"}, numbered(39, 40)},
        {{"fc", "-ln", "39"}, "c39\nc40\n"},
        {{"fc", "-lr", "38"}, "   40: c40\n   39: c39\n   38: c38\n"},
        {{"fc", "-l", "7", "5"}, ""},
        // a "--" that ends the options is no event
        {{"fc", "-l", "--", "39"}, numbered(39, 40)},
    };
    for (const auto& c : cases) {
        Run r = run(builtin_fc, c.words);
        EXPECT_EQ(r.out, c.out) << c.words.back();
        EXPECT_EQ(r.err, "") << c.words.back();
        EXPECT_EQ(r.status, 0) << c.words.back();
    }
    // listing leaves the list alone
    EXPECT_EQ(next_event_number(), 41);
}

TEST_F(HistoryTest, FcWithFewEntriesListsThemAll) {
    for (int i = 1; i <= 10; i++) history_add(("c" + std::to_string(i)).c_str(), false);
    Run r = run(builtin_fc, {"fc", "-l"});
    // Ten entries are fewer than the usual 17, so the listing starts at 1 instead of running below
    // it. The eleven characters are the whole first line, its newline and the first blank of the
    // second line.
    EXPECT_EQ(r.out.substr(0, 11), "    1: c1\n ");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);
}

TEST_F(HistoryTest, FcErrors) {
    add_all({"echo a", "fc"});
    struct Case {
        std::vector<const char*> words;
        const char* err;
        int status;
    };
    // An event that cannot be found, whether a number, a prefix or a count reaching back past
    // entry 1, gives status 1 and names the word as typed. Wrong options or more than two events
    // give the usage text and status 2.
    const std::vector<Case> cases = {
        {{"fc", "-l", "0"}, "fc: event <0> not found\n", 1},
        {{"fc", "-l", "zz"}, "fc: event <zz> not found\n", 1},
        {{"fc", "-l", "-9"}, "fc: event <-9> not found\n", 1},
        {{"fc", "-x"}, "Usage: fc [ -e EditorName ] [ -nlr ] [ First [Last]]\n"
                       "       fc -e - [ Old=New ] [ Command ]\n", 2},
        {{"fc", "-l", "1", "2", "3"}, "Usage: fc [ -e EditorName ] [ -nlr ] [ First [Last]]\n"
                                      "       fc -e - [ Old=New ] [ Command ]\n", 2},
    };
    for (const auto& c : cases) {
        Run r = run(builtin_fc, c.words);
        EXPECT_EQ(r.err, c.err) << c.words.back();
        EXPECT_EQ(r.status, c.status) << c.words.back();
    }
    // editing without an editor: the fc line itself is gone from the list
    Run r = run(builtin_fc, {"fc"});
    EXPECT_EQ(r.err, "fc: editor not defined\n");
    // Two entries made the next number 3; with the fc line, entry 2, taken out it is 2 again. This
    // happens even though the command then fails.
    EXPECT_EQ(next_event_number(), 2);
    interactive = false;
    r = run(builtin_fc, {"fc", "-l"});
    EXPECT_EQ(r.err, "fc: only available in interactive mode\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(HistoryTest, FcRefusesStandardInputFromAFile) {
    add_all({"echo a"});
    // A regular file takes the place of the /dev/null that SetUp put on descriptor 0. The shell
    // still counts as interactive here, so it is the kind of input alone that makes fc refuse.
    // TearDown restores the real input.
    int fd = open((dir / "in").c_str(), O_RDWR | O_CREAT, 0600);
    dup2(fd, 0);
    close(fd);
    Run r = run(builtin_fc, {"fc", "-l"});
    EXPECT_EQ(r.err, "fc: only available in interactive mode\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(HistoryTest, SavingAddsThisShellsEntriesToWhatTheFileHoldsNow) {
    struct Case {
        const char* name;
        std::optional<std::string> at_load;    // the file when this shell read it
        std::optional<std::string> meanwhile;  // the file another shell left before the save
        const char* size;
        std::string expected;
    };
    const std::string ab = entries({"a", "b"});
    // The result is what the file holds at the time of the save followed by c and d, cut to
    // HISTSIZE from the front: a, b, x, y, c, d with size 3 leaves y, c, d. What this shell read
    // at load is not written back, so entries gone from the file stay gone. The 1500 z show that
    // other shells' entries are copied as bytes and not through the list, where loading would cut
    // them to 998.
    const std::vector<Case> cases = {
        {"another shell saved two more", ab, entries({"a", "b", "x", "y"}), "100",
         entries({"a", "b", "x", "y", "c", "d"})},
        {"HISTSIZE counts the file's and this shell's", ab, entries({"a", "b", "x", "y"}), "3",
         entries({"y", "c", "d"})},
        {"nobody else saved", ab, ab, "100", entries({"a", "b", "c", "d"})},
        {"the file was emptied", ab, "", "100", entries({"c", "d"})},
        {"the file was removed", ab, std::nullopt, "100", entries({"c", "d"})},
        {"there was no file at first", std::nullopt, entries({"x"}), "100", entries({"x", "c", "d"})},
        {"empty entries go, a last one without its NUL gets it", ab, std::string("a\0\0b\0x", 7), "100",
         entries({"a", "b", "x", "c", "d"})},
        {"entries of other shells are kept byte for byte", ab,
         entries({"for i in 1\ndo :\ndone", "echo \xc3\xa9\t\x1b[0m", std::string(1500, 'z')}), "100",
         entries({"for i in 1\ndo :\ndone", "echo \xc3\xa9\t\x1b[0m", std::string(1500, 'z'), "c", "d"})},
    };
    for (const auto& c : cases) {
        fs::path file = dir / "h.sh";
        fs::remove(file);
        set("HISTFILE", file.string());
        set("HISTSIZE", c.size);
        // An empty optional means that the file does not exist, which is a different case from an
        // existing file with no bytes in it.
        if (c.at_load) write_file(file, *c.at_load);
        history_load();
        if (c.meanwhile) write_file(file, *c.meanwhile);
        else fs::remove(file);
        add_all({"c", "d"});
        history_save();
        EXPECT_EQ(file_bytes(file), c.expected) << c.name;
        EXPECT_EQ(temp_files(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(HistoryTest, EachEntryIsSavedOnceAndANewFileIsWrittenOnlyForNewEntries) {
    fs::path file = dir / "h.sh";
    set("HISTFILE", file.string());
    add_all({"a"});
    history_save();
    add_all({"b"});
    history_save();
    // A further save with nothing new must not append b a second time.
    history_save();
    EXPECT_EQ(file_bytes(file), entries({"a", "b"}));
    // with nothing new the file another shell wrote stays as it is
    write_file(file, entries({"other"}));
    // Taken after the write above, so equal times later on show that the save did not even rewrite
    // the file with the same bytes.
    auto before = fs::last_write_time(file);
    history_save();
    EXPECT_EQ(file_bytes(file), entries({"other"}));
    EXPECT_EQ(fs::last_write_time(file), before);
    // fc gives the number of the command it replaces to the command it runs
    history_drop_newest();
    // "b again" takes number 2, which b had when it was saved. It must still count as new, so what
    // has been saved cannot be judged by comparing numbers alone.
    add_all({"b again"});
    history_save();
    EXPECT_EQ(file_bytes(file), entries({"other", "b again"}));
    // after a reload only what comes later is new
    history_load();
    add_all({"c"});
    history_save();
    EXPECT_EQ(file_bytes(file), entries({"other", "b again", "c"}));
}

TEST_F(HistoryTest, SavingKeepsTheSymbolicLinkThePermissionsAndTheOwner) {
    // The real file lies in a directory of its own, apart from the link. This shows that a save
    // follows the link and works beside its target; a rename onto the link's name would replace
    // the link with a plain file.
    fs::create_directory(dir / "real");
    fs::path real = dir / "real" / "h.sh";
    write_file(real, entries({"a"}));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // Giving a file to other ids takes privilege on Linux; without it the ASSERT ends the test
    // here. The ids differ from those of the running process, so a new file would not have them by
    // itself.
    ASSERT_EQ(chown(real.c_str(), 1234, 5678), 0);
    fs::create_symlink(real, dir / "link.sh");
    set("HISTFILE", (dir / "link.sh").string());
    history_load();
    add_all({"b"});
    history_save();
    EXPECT_TRUE(fs::is_symlink(dir / "link.sh"));
    EXPECT_EQ(file_bytes(real), entries({"a", "b"}));
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_TRUE(fs::is_empty(dir / "real") == false);
    // temp_files() looks in dir and not below it, so leftovers beside the target are looked for
    // here.
    for (const auto& e : fs::directory_iterator(dir / "real"))
        EXPECT_EQ(e.path().filename(), "h.sh");
}

TEST_F(HistoryTest, AWriteThatFailsLeavesTheOldFileWholeAndNoTemporaryFile) {
    fs::path file = dir / "h.sh";
    std::vector<std::string> old;
    // The 40 entries take 470 bytes, well over the limit of 100 set below, so rewriting the file
    // is bound to fail part of the way through.
    for (int i = 0; i < 40; i++) old.push_back("echo old " + std::to_string(i));
    write_file(file, entries(old));
    set("HISTFILE", file.string());
    history_load();
    add_all({"echo new"});
    // files may not grow past 100 bytes: every write beyond fails as on a full disk
    struct rlimit saved_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    struct rlimit small = saved_limit;
    // Lowering the soft limit and leaving the hard one lets the test raise it again without
    // privilege.
    small.rlim_cur = 100;
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it leaves the
    // write to fail with an error that history_save can handle.
    auto saved_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    history_save();
    // The limit holds for the whole process, so it is lifted before the checks and the second
    // save, which has to write more than 100 bytes.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(file_bytes(file), entries(old));
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
    // the entry is still to be saved
    history_save();
    old.push_back("echo new");
    EXPECT_EQ(file_bytes(file), entries(old));
}

TEST_F(HistoryTest, WhatIsNotAHistoryFileIsReportedOnceAndNeitherReadNorWritten) {
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The length is given because of the NULs inside.
    std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0\x01\0\0\0", 24);
    std::string dos("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0\xb8\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0", 32);
    dos += std::string(32, '\0') + "\x0e\x1f\xba\x0e\0\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21This program";
    std::string noise;
    // A generator with a fixed start value, so that the bytes are the same in every run and a
    // failure can be repeated. Unsigned arithmetic wraps round, which is well defined, and the
    // cast keeps eight bits of the shifted value.
    for (unsigned x = 12345, i = 0; i < 3000; i++) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a program", elf + std::string(200, '\0') + "echo x" + '\0'},
        {"a DOS program", dos},
        {"a script", "#!/bin/sh\necho hi\n"},
        {"binary data", noise},
        {"nothing but NULs", std::string(4096, '\0')},
    };
    for (const auto& c : cases) {
        // Each case has its own file name, so the report, made once per case, names the right file
        // and cannot be mistaken for one left from the case before.
        fs::path file = dir / (std::string(c.name) + ".bin");
        write_file(file, c.bytes);
        set("HISTFILE", file.string());
        testing::internal::CaptureStderr();
        history_load();
        EXPECT_EQ(history_last_number(), 0) << c.name;
        add_all({"echo typed"});
        history_save();
        // One load and two saves touch the file here, and the message is still expected a single
        // time. The typed command stays in the list for this session although it is not written.
        history_save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sh: " + file.string() + ": not a history file, history not saved\n")
            << c.name;
        EXPECT_EQ(file_bytes(file), c.bytes) << c.name;
        EXPECT_EQ(history_entry(1), std::string("echo typed")) << c.name;
        history_clear();
    }
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

TEST_F(HistoryTest, AnyTextIsAHistoryFile) {
    struct Case {
        std::string bytes;
        std::string kept;  // what the saved file holds before the new entry
    };
    auto same = [](const std::string& b) { return Case{b, b}; };
    // The counterparts of the refused files: "#!/bin/sh" as an entry with its NUL is fine where a
    // script without NULs is not, and text that merely begins with the letters MZ or ELF is no
    // program. Eight-bit characters, escape sequences and control characters are accepted. Text
    // without any NUL is one entry: the 18 bytes of "echo one\necho two\n" get one NUL at the end,
    // which makes 19.
    const std::vector<Case> cases = {
        same(""),
        same(entries({"ls", "for i in 1\ndo :\ndone"})),
        {"echo one\necho two\n", std::string("echo one\necho two\n\0", 19)},  // written by hand
        same(entries({"#!/bin/sh", "ls"})),
        same(entries({"MZip a.zip", "ELF"})),
        same(entries({"print \xe4\xf6\xfc \xc3\xa9 \xb3\xba\xc4", "PS1='\x1b[1m$ \x1b[0m'", "cat\x1a", "a\tb\r"})),
        same(entries({"print -s \x01\x02\x03", "x\x7f", "\x05\x06\x07\x08\x0e\x0f"})),
        {std::string("a\0\0b\0", 5), entries({"a", "b"})},
    };
    for (const auto& c : cases) {
        fs::path file = dir / "h.sh";
        write_file(file, c.bytes);
        set("HISTFILE", file.string());
        testing::internal::CaptureStderr();
        history_load();
        add_all({"echo typed"});
        history_save();
        // None of these files may bring up the message, neither at the load nor at the save.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.bytes;
        EXPECT_EQ(file_bytes(file), c.kept + std::string("echo typed\0", 11)) << c.bytes;
        history_clear();
    }
}

TEST_F(HistoryTest, OnlyARegularFileIsReadAndNothingElseIsWritten) {
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
    // nobody does. A load that simply opened the file would hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    fs::create_symlink("/dev/null", dir / "null-link");
    struct Case {
        std::string file;
        bool reported;
    };
    // The null device switches the file off without a message, also when reached through a
    // symbolic link, so it is the file behind the name that counts. The endless devices, the FIFO
    // and the directory are reported.
    const std::vector<Case> cases = {
        {"/dev/zero", true},
        {"/dev/urandom", true},
        {(dir / "fifo").string(), true},
        {(dir / "sub").string(), true},
        {"/dev/null", false},  // the usual way of keeping no file
        {"/dev/nul", false},
        {(dir / "null-link").string(), false},
    };
    for (const auto& c : cases) {
        set("HISTFILE", c.file);
        testing::internal::CaptureStderr();
        history_load();  // neither waits for a writer nor reads without end
        add_all({"echo typed"});
        history_save();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.reported ? "sh: " + c.file + ": not a history file, history not saved\n" : "")
            << c.file;
        EXPECT_EQ(listing(), "    1: echo typed\n") << c.file;
        history_clear();
    }
    // A save that puts a new file in place by renaming would have replaced the FIFO with a regular
    // file, so its type is checked and not just its presence.
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

TEST_F(HistoryTest, OfAVeryLongFileTheNewestWholeEntriesAreRead) {
    set("HISTSIZE", "100000");
    fs::path file = dir / "h.sh";
    std::string bytes;
    // Each entry starts with its own number followed by 700 dots, so an entry cut anywhere can be
    // recognised. HISTSIZE is far above the roughly 7400 entries made, so it is not what limits
    // the load.
    int total = 0;
    while (bytes.size() < 5u * 1024 * 1024) bytes += entries({std::to_string(++total) + std::string(700, '.')});
    write_file(file, bytes);
    set("HISTFILE", file.string());
    history_load();
    int first = history_first_number(), last = history_last_number();
    ASSERT_GT(last - first, 1000);
    // every entry whole, and the newest that of the file
    std::string oldest = history_entry(first), newest = history_entry(last);
    EXPECT_EQ(newest, std::to_string(total) + std::string(700, '.'));
    // stoi stops at the first dot and yields the number the entry was written with. An entry cut
    // within its digits, 234 left of 1234, would still look whole in the next check.
    int oldest_number = std::stoi(oldest);
    EXPECT_EQ(oldest, std::to_string(oldest_number) + std::string(700, '.'));
    // This one catches it: the entries read must number exactly those from the oldest to the last
    // one written, with none missing between them.
    EXPECT_EQ(last - first, total - oldest_number);
}

// Children each load the file, add their own commands and save at about the
// same time, as shells ending together do: every command of every child is kept.
TEST_F(HistoryTest, ShellsSavingTogetherLoseNoCommand) {
    fs::path file = dir / "h.sh";
    set("HISTFILE", file.string());
    set("HISTSIZE", "1000");
    write_file(file, entries({"first"}));
    constexpr int CHILDREN = 8, EACH = 5;
    // Empties the stdio buffers before the fork, so that no child carries a copy of pending output
    // that could be written twice.
    fflush(nullptr);
    std::vector<pid_t> children;
    for (int k = 0; k < CHILDREN; k++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The load is done in the child, so each process starts from the file as it finds it,
            // perhaps already with entries of a quicker sibling.
            history_load();
            for (int i = 0; i < EACH; i++)
                history_add(("child " + std::to_string(k) + " " + std::to_string(i)).c_str(), false);
            history_save();
            // _exit skips exit handlers and destructors. A child that returned into the test
            // framework would run TearDown and delete the directory under its siblings.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    history_load();
    // 1 + 8 * 5 = 41, well below the HISTSIZE of 1000, so no loss can be put down to trimming. The
    // order among the children is open; "first" alone has a fixed number.
    EXPECT_EQ(history_last_number(), 1 + CHILDREN * EACH);
    EXPECT_EQ(history_entry(1), std::string("first"));
    for (int k = 0; k < CHILDREN; k++)
        for (int i = 0; i < EACH; i++) {
            std::string text = "child " + std::to_string(k) + " " + std::to_string(i);
            // Child and entry numbers are single digits, so no text is a prefix of another and a
            // match is the very entry looked for.
            EXPECT_NE(history_find_prefix(text.c_str()), -1) << text;
        }
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

// A shell saving while another holds the lock waits for it; when the other has
// put a new file in place meanwhile, the waiting shell adds to that one.
TEST_F(HistoryTest, ASaveWaitsForTheLockAndAddsToTheFileTheHolderPutInPlace) {
    fs::path file = dir / "h.sh";
    set("HISTFILE", file.string());
    write_file(file, entries({"first"}));
    int held = open(file.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // Locked before the fork, so the child cannot get to its save ahead of the parent.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    struct stat old_file;
    ASSERT_EQ(fstat(held, &old_file), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // An flock lock belongs to the open file, which parent and child share after the fork, and
        // lasts until the last descriptor for it is closed. With its copy left open the child
        // would wait for a lock that it keeps alive itself.
        close(held);  // the lock is the parent's alone
        history_add("from the waiting shell", false);
        history_save();
        _exit(0);
    }
    // wait until the child has the old file open to save, then replace it as a
    // saving shell does
    bool opened = false;
    while (!opened) {
        int status;
        // With WNOHANG the call returns 0 while the child runs and its pid once it has ended.
        // Without this test a child that ended early would leave the loop running for ever.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::error_code ec;
        // The entries here are links to the files the child has open. With ec, a directory that
        // cannot be opened gives an empty loop instead of an exception.
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            struct stat st;
            // stat follows the link to the open file; device and inode together identify it, which
            // a comparison of names would not do once the file is replaced.
            if (stat(e.path().c_str(), &st) == 0 && st.st_ino == old_file.st_ino && st.st_dev == old_file.st_dev)
                opened = true;
        }
        usleep(1000);
    }
    EXPECT_TRUE(opened) << "the child ended without opening the file";
    // Written under another name and renamed, so the history file's name now leads to a new inode
    // while the child still has the old one open. Writing to the file directly would keep the
    // inode and test nothing of this.
    write_file(dir / "new.sh", entries({"first", "from the holder"}));
    fs::rename(dir / "new.sh", file);
    // Releases the lock, and only after the new file is in place, so the child wakes up holding a
    // file that no longer has the name.
    close(held);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Had the child gone on with the file it opened first, "from the holder" would be missing
    // here.
    EXPECT_EQ(file_bytes(file), entries({"first", "from the holder", "from the waiting shell"}));
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

}  // namespace
