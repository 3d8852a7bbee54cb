// Temporary names and the save of standard descriptors: where a name goes for each
// setting of TMP, HOME and TMPDIR, that a taken name is skipped and never reused,
// and that a full private range does not cost the shell a standard descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "language/heredoc.h"
#include "tests/unit/shell_state.h"

namespace fs = std::filesystem;

namespace {

// A fresh variable tree and a temporary directory that is also the process's
// current directory; both are put back afterwards.
struct TempFilesTest : testing::Test {
    ShellState state;
    fs::path start_dir;
    fs::path dir;

    void SetUp() override {
        state.enter();
        exec_state.depth = state.saved_exec.depth;  // these tests run at the caller's depth
        start_dir = fs::current_path();
        char tmpl[] = "/tmp/quillon-tempfiles-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = fs::canonical(tmpl);
        fs::current_path(dir);
    }

    void TearDown() override {
        fs::current_path(start_dir);
        fs::remove_all(dir);
        state.leave();
    }

    // An empty value counts as unset.
    void set(const char* name, const std::string& value) {
        ASSERT_TRUE(set_var(name, 0, value.c_str())) << name;
    }
};

// The name without its counter: "<dir><sep>sht" + five or more digits + ".tmp".
std::string name_prefix(const std::string& name) {
    size_t at = name.rfind("sht");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return name;
    std::string digits = name.substr(at + 3, name.size() - at - 7);
    EXPECT_GE(digits.size(), 5u) << name;
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    return name.substr(0, at);
}

unsigned name_number(const std::string& name) {
    return static_cast<unsigned>(std::stoul(name.substr(name.rfind("sht") + 3)));
}

TEST_F(TempFilesTest, DirectoryAndSeparatorForEachSetting) {
    const std::string cwd = dir.string();
    struct Case {
        const char* tmp;
        const char* home;
        const char* tmpdir;
        std::string prefix;  // "@" stands for the current directory
    };
    const Case cases[] = {
        {"/t/a", "/h", "/d", "/t/a/"},
        {"/t/a/", "/h", "/d", "/t/a/"},
        {"/t/a\\", "/h", "/d", "/t/a\\"},  // a backslash ends it too: no separator
        {"", "/h", "/d", "/h/"},
        {"", "", "/d/", "/d/"},
        {"", "", "", "@/"},
        // relative directories are taken from the current directory at the time
        {"sub", "/h", "/d", "@/sub/"},
        {"./sub/", "/h", "/d", "@/sub/"},
        {".", "/h", "/d", "@/"},
        {"", "./", "/d", "@/"},
        {"../up", "/h", "/d", "@/../up/"},
    };
    for (const Case& c : cases) {
        set("TMP", c.tmp);
        set("HOME", c.home);
        set("TMPDIR", c.tmpdir);
        std::string want = c.prefix;
        if (want[0] == '@') want = cwd + want.substr(1);
        EXPECT_EQ(name_prefix(temp_file_name()), want)
            << "TMP=" << c.tmp << " HOME=" << c.home << " TMPDIR=" << c.tmpdir;
    }
}

TEST_F(TempFilesTest, ARelativeNameFollowsTheDirectoryAtTheTimeOfNaming) {
    fs::create_directory(dir / "inner");
    set("TMP", "tmp");
    std::string outer = name_prefix(temp_file_name());
    fs::current_path(dir / "inner");
    std::string inner = name_prefix(temp_file_name());
    EXPECT_EQ(outer, dir.string() + "/tmp/");
    EXPECT_EQ(inner, (dir / "inner").string() + "/tmp/");
}

TEST_F(TempFilesTest, ARunOfTakenNamesIsSkippedAndNoNameComesBack) {
    set("TMP", dir.string());
    unsigned n = name_number(temp_file_name());
    // the next two numbers are taken by files of someone else
    for (unsigned k = n + 1; k <= n + 2; k++) {
        char name[64];
        snprintf(name, sizeof name, "sht%05u.tmp", k);
        std::ofstream(dir / name) << "someone else's";
    }
    char made[TEMP_NAME_SIZE];
    int fd = create_temp_file(made);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(name_number(made), n + 3) << made;
    struct stat st;
    ASSERT_EQ(stat(made, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a temporary file is the shell's alone";
    // a name handed out once is never handed out again, existing or not
    unlink(made);
    EXPECT_GT(name_number(temp_file_name()), n + 3);
}

TEST_F(TempFilesTest, APipeFileGoesWithItsLastDescriptor) {
    set("TMP", dir.string());
    int fd = create_pipe_file();
    ASSERT_GE(fd, 0);
    OpenFileRecord* r = find_open_file(fd);
    ASSERT_NE(r, nullptr);
    std::string path = r->path;
    int high = move_fd_high(fd);
    ASSERT_GE(high, PRIVATE_FD_FIRST);
    ASSERT_LE(high, PRIVATE_FD_LAST);
    int copy = dup(high);
    add_handle(high, copy);
    close_tracked(high, true);
    EXPECT_TRUE(fs::exists(path)) << "one descriptor is still open";
    close_tracked(copy, true);
    EXPECT_FALSE(fs::exists(path));
}

// What a signal that ends the shell removes: the temporary and pipe files the shell
// still holds, and not a name it has removed already, which may be someone else's now.
TEST_F(TempFilesTest, ASignalRemovesTheFilesTheShellStillHolds) {
    set("TMP", dir.string());
    char body[TEMP_NAME_SIZE], gone[TEMP_NAME_SIZE];
    int fd = create_temp_file(body);
    ASSERT_GE(fd, 0);
    close(fd);
    fd = create_temp_file(gone);
    ASSERT_GE(fd, 0);
    close(fd);
    int pipe_fd = create_pipe_file();
    ASSERT_GE(pipe_fd, 0);
    std::string pipe_path = find_open_file(pipe_fd)->path;
    ASSERT_TRUE(remove_file(gone));
    std::ofstream(gone) << "someone else's";

    remove_temp_files_now();
    EXPECT_FALSE(fs::exists(body));
    EXPECT_FALSE(fs::exists(pipe_path));
    EXPECT_TRUE(fs::exists(gone));
    close_tracked(pipe_fd, true);
    remove_file(body);
}

// Fills every free descriptor of the private range, so that no save can be made.
struct FullPrivateRange {
    std::vector<int> fillers;
    FullPrivateRange() {
        for (int fd = PRIVATE_FD_FIRST; fd <= PRIVATE_FD_LAST; fd++)
            if (fcntl(fd, F_GETFD) == -1) {
                int got = fcntl(0, F_DUPFD, fd);
                if (got >= 0) fillers.push_back(got);
            }
    }
    ~FullPrivateRange() {
        for (int fd : fillers) close(fd);
    }
};

TEST_F(TempFilesTest, AFailedSaveLeavesTheStandardDescriptorInPlace) {
    int file = open((dir / "target").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    struct stat before, after;
    ASSERT_EQ(fstat(1, &before), 0);
    int depth = exec_state.depth;
    exec_state.depth = depth + 7;
    int result;
    {
        FullPrivateRange full;
        testing::internal::CaptureStderr();
        result = redirect_std(file, 1);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("too many files open"), std::string::npos) << message;
    }
    EXPECT_LT(result, 0);
    ASSERT_EQ(fstat(1, &after), 0) << "standard output was closed";
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
    // nothing was saved, so nothing is put back
    restore_std(0, true);
    exec_state.depth = depth;
    ASSERT_EQ(fstat(1, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    close(file);
}

}  // namespace
