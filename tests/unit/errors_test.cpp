// The command loop after failing commands: nothing of a command outlives it.
//
// The loop reads its commands from a stream that hands out one line per read, so
// that the state between two commands can be looked at from inside the read: by
// then the loop has swept the previous command's area and cleaned up after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "driver/startup.h"
#include "exec/executor.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/sysio.h"
#include "language/functions.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

namespace {

// The state between two commands.
struct Between {
    size_t blocks;        // every live block
    size_t loop_blocks;   // blocks of the loop's own level and above
    int area;
    int depth;
    int scopes;
    int saves;
    int frames;
    unsigned private_fds;  // bit i: descriptor 10 + i is open
    int status;
};

int frame_count() {
    int n = 0;
    for (EnvFrame* f = env.saved_frame; f; f = f->saved_frame) n++;
    return n;
}

unsigned open_private_fds() {
    unsigned bits = 0;
    for (int fd = PRIVATE_FD_FIRST; fd <= PRIVATE_FD_LAST; fd++)
        if (sys_fd_open(fd)) bits |= 1u << (fd - PRIVATE_FD_FIRST);
    return bits;
}

// Feeds the loop its lines one read at a time; before the first line of each
// command it notes the state the previous command left.
struct LineFeeder {
    std::vector<std::string> lines;
    std::vector<bool> starts;  // the line begins a command
    size_t next = 0;
    int level = 0;
    std::vector<Between> seen;

    void add(const std::string& command) {
        size_t from = 0;
        bool first = true;
        while (from <= command.size()) {
            size_t to = command.find('\n', from);
            if (to == std::string::npos) to = command.size();
            lines.push_back(command.substr(from, to - from) + "\n");
            starts.push_back(first);
            first = false;
            from = to + 1;
        }
    }

    ssize_t read(char* buf, size_t size) {
        if (next >= lines.size()) return 0;
        if (starts[next])
            seen.push_back({count_blocks(0), count_blocks(level), current_area, exec_state.depth,
                            scope_depth(), saved_std_count(), frame_count(), open_private_fds(),
                            exit_status});
        const std::string& line = lines[next++];
        size_t n = line.size() < size ? line.size() : size;  // lines are short
        memcpy(buf, line.data(), n);
        return static_cast<ssize_t>(n);
    }
};

ssize_t feeder_read(void* cookie, char* buf, size_t size) {
    return static_cast<LineFeeder*>(cookie)->read(buf, size);
}

// The shell as an interactive one reading a file: errors print, unwind to the
// loop and the loop goes on. Variables start from the defaults.
class CommandLoopTest : public ::testing::Test {
protected:
    static constexpr int BASE = 4;
    int saved_area = 0;
    ShellOptions saved_options{};
    bool saved_interactive = false;
    ParseSave saved_parse{};
    VarState saved_vars{};

    void SetUp() override {
        saved_area = current_area;
        saved_options = shell_options;
        saved_interactive = interactive;
        save_parse_state(saved_parse);
        saved_vars = vars;
        build_class_table();
        current_area = 1;
        vars.root = nullptr;
        vars.special_removed = 0;
        create_default_variables();
        // pipe and here-document files go where the test may write
        set_var("TMP", 0, "/tmp");
        for (char c : {'e', 'n', 't', 'u', 'v', 'x'}) set_opt(c, false);
        interactive = true;
        current_area = BASE;
    }

    void TearDown() override {
        release_all_functions();
        release_var_tree(vars.root);
        vars = saved_vars;
        release_area(saved_area + 1);
        current_area = saved_area;
        shell_options = saved_options;
        interactive = saved_interactive;
        restore_parse_state(saved_parse);
        exit_status = 0;
    }

    // Runs the commands through the command loop; what was seen before each.
    std::vector<Between> run(LineFeeder& feeder) {
        feeder.level = current_area + 1;
        cookie_io_functions_t io = {feeder_read, nullptr, nullptr, nullptr};
        FILE* stream = fopencookie(&feeder, "r", io);
        EXPECT_NE(stream, nullptr);
        if (!stream) return {};
        InputSource* source = new_source(SRC_FILE);
        source->stream = stream;
        source->name = "loop.sh";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run_source(source);
        stdout_text = testing::internal::GetCapturedStdout();
        stderr_text = testing::internal::GetCapturedStderr();
        if (source->kind != SRC_FINISHED) close_stream(stream);
        return feeder.seen;
    }

    std::string stdout_text, stderr_text;
};

// Hands out "true" lines; from the second read on the interrupt flag is set as
// the interrupt handler leaves it, with no poll having served it yet.
ssize_t interrupting_read(void* cookie, char* buf, size_t size) {
    int* reads = static_cast<int*>(cookie);
    if ((*reads)++ > 0) interrupted = 1;
    static const char line[] = "true\n";
    size_t n = sizeof line - 1 < size ? sizeof line - 1 : size;
    memcpy(buf, line, n);
    return static_cast<ssize_t>(n);
}

[[noreturn]] void run_interrupted_script() {
    int reads = 0;
    cookie_io_functions_t io = {interrupting_read, nullptr, nullptr, nullptr};
    InputSource* source = new_source(SRC_FILE);
    source->stream = fopencookie(&reads, "r", io);
    source->name = "loop.sh";
    run_source(source);
    std::_Exit(99);  // not reached: the interrupt ends the shell
}

// The command before the interrupt succeeded, yet the script ends with status 1.
TEST_F(CommandLoopTest, AnInterruptEndsAScriptWithStatusOne) {
    interactive = false;
    EXPECT_EXIT(run_interrupted_script(), ::testing::ExitedWithCode(1), "");
}

struct FailingCommand {
    const char* text;
    int status;           // $? afterwards
    const char* message;  // part of what it writes to standard error
};

// Each allocates (words, substitutions, scopes, saved descriptors, pipe and
// here-document files, frames) before it fails.
const FailingCommand failing[] = {
    {"echo $(echo a b c) ${nope?expansion}; echo never", -1, "expansion"},
    {"f; echo never", -1, "in a function"},
    {"g x y; echo never", -1, "in a function"},
    {"x=$(echo a; : ${nope?in a substitution}; echo never); : ${x:?empty}; echo never", -1,
     "in a substitution"},
    {"( v=1; typeset w=2; : $(echo c) ${nope?in a subshell}; echo never ); echo never", -1,
     "in a subshell"},
    {"eval 'v=$(echo b); : ${nope?in eval}; echo never'; : ${nope?after eval}; echo never", -1,
     "after eval"},
    {"{ echo a; : ${nope?in a redirected group}; echo never; } >/dev/null; echo never", -1,
     "in a redirected group"},
    {"echo a | { read l; : ${nope?in a pipeline}; echo never; }; echo never", -1, "in a pipeline"},
    {"echo a | echo b | f; echo never", -1, "in a function"},
    {"for i in 1 2; do v=$i; while :; do : ${nope?in a loop}; done; done; echo never", -1,
     "in a loop"},
    {"cat <<EOF\nline $(echo x)\n${nope?in a here document}\nEOF", -1,
     "in a here document"},
    {"echo $((1 + (2 * ))); echo never", -1, "bad math"},
    {"r=2; echo never", -1, "read-only"},
    {"echo hi >/nonexistent-dir/file", -1, "cannot create"},
    {"nosuch_command_q a b c", -1, "not found"},
    {"shift 9", 1, "nothing to shift"},
    {"if then fi; echo never", -1, "Syntax error"},
};

TEST_F(CommandLoopTest, FailedCommandsLeaveNothingOfTheirOwnBehind) {
    LineFeeder feeder;
    feeder.add("f() { typeset v=1; : $(echo f); : ${nope?in a function}; echo never; }");
    feeder.add("g() { typeset w=$1; f; }");
    feeder.add("readonly r=1");
    feeder.add(":");
    // twice each: a first run may create a variable for good, a second may not
    for (const FailingCommand& c : failing) {
        feeder.add(c.text);
        feeder.add(c.text);
    }
    feeder.add(":");
    std::vector<Between> seen = run(feeder);
    const size_t setup = 4;
    ASSERT_EQ(seen.size(), setup + 2 * std::size(failing) + 1);

    const Between& base = seen[setup];  // after the setup, before the first failure
    EXPECT_EQ(base.scopes, 0);
    EXPECT_EQ(base.saves, 0);
    for (size_t i = 0; i < std::size(failing); i++) {
        const FailingCommand& c = failing[i];
        for (int run = 1; run <= 2; run++) {
            const Between& b = seen[setup + 2 * i + run];
            SCOPED_TRACE(std::string(c.text) + (run == 1 ? " (first run)" : " (second run)"));
            EXPECT_EQ(b.status, c.status);
            EXPECT_EQ(b.loop_blocks, base.loop_blocks);
            EXPECT_EQ(b.area, feeder.level);
            EXPECT_EQ(b.depth, 0);
            EXPECT_EQ(b.scopes, 0);
            EXPECT_EQ(b.saves, 0);
            EXPECT_EQ(b.frames, base.frames);
            EXPECT_EQ(b.private_fds, base.private_fds);
        }
        // the second run finds every variable the first one made for good
        EXPECT_EQ(seen[setup + 2 * i + 2].blocks, seen[setup + 2 * i + 1].blocks) << c.text;
        EXPECT_NE(stderr_text.find(c.message), std::string::npos) << c.text;
    }
    EXPECT_EQ(stdout_text.find("never"), std::string::npos);
}

// The same command over and over: once the first runs have made what lasts (its
// variables, tables grown on first use), the number of blocks stays put, so the
// command loop runs in constant memory even when every command fails.
TEST_F(CommandLoopTest, RepeatedFailuresDoNotGrowTheAllocationList) {
    LineFeeder feeder;
    const char* command = "v=$(echo $RANDOM) w=${v%?}; ( : $(echo x) ${nope?failed} )";
    const size_t runs = 50;
    for (size_t i = 0; i < runs; i++) feeder.add(command);
    feeder.add(":");
    std::vector<Between> seen = run(feeder);
    ASSERT_EQ(seen.size(), runs + 1);
    for (size_t i = 3; i <= runs; i++) {
        EXPECT_EQ(seen[i].blocks, seen[2].blocks) << "after run " << i;
        EXPECT_EQ(seen[i].status, -1) << "after run " << i;
    }
}

}  // namespace
