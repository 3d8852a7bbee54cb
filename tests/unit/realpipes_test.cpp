// Real pipes: the host's pipe and the launch that starts a program without
// waiting for it (a stage writing into a pipe while the shell goes on).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "host/files.h"
#include "host/sysio.h"

namespace fs = std::filesystem;

namespace {

TEST(SysPipe, CarriesBytesAndEndsWhenTheWriterCloses) {
    int ends[2];
    ASSERT_EQ(sys_pipe(ends), 0);
    // neither end reaches a child program by inheritance
    EXPECT_TRUE(fcntl(ends[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(ends[1], F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(sys_write(ends[1], "abc", 3), 3);
    // A pipe reports end of file once its write end is closed everywhere. With this end still
    // open, the second read below would block for good.
    EXPECT_EQ(sys_close(ends[1]), 0);
    char buffer[8];
    // Asks for eight bytes and gets three: a pipe returns what is there without waiting to fill
    // the buffer.
    EXPECT_EQ(sys_read(ends[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(sys_read(ends[0], buffer, sizeof buffer), 0);  // end of file
    sys_close(ends[0]);
}

// A variable tree of its own with PATH, TMP and EXTENDED_LINE pointing into a
// temporary directory; standard error goes to /dev/null while a launch fails.
struct NowaitTest : testing::Test {
    VarState saved_vars{};
    bool saved_interactive = false;
    int saved_area = 0;
    fs::path dir;

    void SetUp() override {
        saved_vars = vars;
        saved_interactive = interactive;
        saved_area = current_area;
        vars.root = nullptr;
        vars.cwd_link = nullptr;
        interactive = true;
        current_area = saved_area + 1;
        create_default_variables();
        char tmpl[] = "/tmp/quillon-nowait-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = fs::canonical(tmpl);
        ASSERT_TRUE(set_var("PATH", 0, "/usr/bin;/bin"));
        ASSERT_TRUE(set_var("TMP", 0, dir.c_str()));
        take_nowait_child();
    }

    void TearDown() override {
        fs::remove_all(dir);
        release_var_tree(vars.root);
        vars = saved_vars;
        interactive = saved_interactive;
        release_area(saved_area + 1);
        current_area = saved_area;
        if (vars.root) refresh_ifs_marks();
    }

    // The argument copies go into the test's area and are freed by TearDown. The result is 0 once
    // the program has started and -1 when it has not; its exit status is not known yet.
    int launch(std::vector<std::string> words, bool* not_found) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(copy_string(w.c_str()));
        argv.push_back(nullptr);
        return launch_command(argv.data(), EXEC_NOWAIT, not_found);
    }

    int temp_files() const {
        int n = 0;
        for (auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            // The length test comes before the subtraction, because size() - 4 would wrap around
            // for a shorter name. sht00001.tmp is counted, ext is not.
            if (name.rfind("sht", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0)
                n++;
        }
        return n;
    }
};

TEST_F(NowaitTest, ExitStatusComesFromTheWait) {
    struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"test", "-d", "/"}, 0},
        {{"test", "-d", "/no/such/dir"}, 1},
    };
    for (auto& c : cases) {
        // Starts as true so that the check proves the launch wrote false into it.
        bool not_found = true;
        EXPECT_EQ(launch(c.words, &not_found), 0) << c.words[0];
        EXPECT_FALSE(not_found) << c.words[0];
        int pid = take_nowait_child();
        ASSERT_GT(pid, 0) << c.words[0];
        EXPECT_EQ(take_nowait_child(), -1) << "the child is handed over once";
        // Even for false the launch itself gave 0; the 1 appears here, when the child is waited
        // for.
        EXPECT_EQ(wait_nowait_child(pid), c.status) << c.words[0];
    }
}

TEST_F(NowaitTest, TheLaunchDoesNotWaitForTheProgram) {
    bool not_found = true;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(launch({"sleep", "30"}, &not_found), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit lies well below the 30 seconds of the sleep, so a launch that waited would fail,
    // while a slow machine has room to spare.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    int pid = take_nowait_child();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    // A program ended by a signal reports 128 plus its number: SIGTERM is 15, which gives 143.
    EXPECT_EQ(wait_nowait_child(pid), 128 + SIGTERM);
}

TEST_F(NowaitTest, AMissingProgramStartsNothing) {
    bool not_found = false;
    EXPECT_EQ(launch({"no-such-program-here"}, &not_found), -1);
    EXPECT_TRUE(not_found);
    // A failed launch must not leave a child number for a later wait to pick up.
    EXPECT_EQ(take_nowait_child(), -1);
}

TEST_F(NowaitTest, TheResponseFileOutlivesTheLaunchUntilTheWait) {
    std::ofstream(dir / "ext") << "true unix\n";
    ASSERT_TRUE(set_var("EXTENDED_LINE", 0, (dir / "ext").c_str()));
    // more than the command tail holds: the arguments go to a response file
    std::vector<std::string> words = {"true"};
    // Ten words of 9 characters and thirty of 10 make 390 characters, before any separators.
    for (int i = 0; i < 40; i++) words.push_back("argument" + std::to_string(i));
    bool not_found = true;
    ASSERT_EQ(launch(words, &not_found), 0);
    int pid = take_nowait_child();
    ASSERT_GT(pid, 0);
    // the program may still be reading it
    EXPECT_EQ(temp_files(), 1);
    delete_pending_launch_file();  // what the command loop does after every command
    EXPECT_EQ(temp_files(), 1);
    EXPECT_EQ(wait_nowait_child(pid), 0);
    // The wait deletes the file, since that is the first moment at which the program has surely
    // finished with it.
    EXPECT_EQ(temp_files(), 0);
}

}  // namespace
