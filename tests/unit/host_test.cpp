// The host layer: file-name fixing, drives, wrappers, streams, helpers, the
// simulated PC, directories and the terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/options.h"
#include "host/dirs.h"
#include "host/files.h"
#include "host/pc.h"
#include "platform/dos16/faults.h"
#include "host/sysio.h"
#include "host/term.h"

namespace {

// The fixer edits its argument in place, so the literal is first copied into a writable buffer.
// snprintf would cut a path at 255 characters, which is far longer than the test paths.
std::string fixed(const char* path) {
    char buf[256];
    snprintf(buf, sizeof buf, "%s", path);
    fix_file_name(buf);
    return buf;
}

// Returns a marker string when the mapping fails. The empty path maps successfully to an empty
// string, so an empty result could not stand for failure.
std::string host_of(const char* path) {
    char out[SYS_PATH_MAX];
    if (!to_host_path(path, out, sizeof out)) return "<fail>";
    return out;
}

// from_host_path is called without a result to test, because a path outside the mapped drives
// comes back as it was given.
std::string shell_of(const std::string& host) {
    char out[SYS_PATH_MAX];
    from_host_path(host.c_str(), out, sizeof out);
    return out;
}

// Drive 0 asks for the current drive and a letter for that drive. An unknown drive gives the
// marker, so tables can compare plain strings.
std::string cwd_of(char drive) {
    char out[SYS_PATH_MAX];
    if (!get_cwd(drive, out, sizeof out)) return "<fail>";
    return out;
}

// Asks the system itself, not the drive layer, so a test can check that the two agree on where the
// process is.
std::string process_cwd() {
    char buf[SYS_PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "<none>";
}

// Callback for nftw. remove() takes files as well as empty directories, and its nonzero result on
// failure ends the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// An ASSERT in a void helper returns from the helper alone, so the calling test carries on after a
// failure here. Without O_TRUNC an existing file keeps its content.
void touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

// A temporary directory tree for drive tests; the drive table and the process's
// directory are put back afterwards, so each test sets up the drives it needs.
class HostTree : public ::testing::Test {
protected:
    // Absolute path of the tree with links resolved. Expected paths are built from it and compared
    // with what getcwd gives.
    std::string root;
    // The process's directory before the test, to which TearDown returns.
    std::string start_dir;

    void SetUp() override {
        start_dir = process_cwd();
        char tmpl[] = "/tmp/quillon-host-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char real[SYS_PATH_MAX];
        // getcwd reports a path free of symbolic links. If the temporary directory lies behind a
        // link, the unresolved template name would not match it.
        ASSERT_NE(realpath(tmpl, real), nullptr);
        root = real;
        // Parents stand before their children because mkdir creates one level at a time. The
        // mixed-case names Dir and Up show where a drive keeps or folds case.
        for (const char* d : {"c", "c/sub", "c/Dir", "d", "d/sub", "d/Up", "e", "e/x"})
            ASSERT_EQ(mkdir((root + "/" + d).c_str(), 0755), 0) << d;
        touch(root + "/c/file");
        // Starting outside the tree means that no drive mapped inside it holds the process's
        // directory. The first valid drive of a setting then becomes current, at its root.
        ASSERT_EQ(chdir("/"), 0);
    }

    void TearDown() override {
        // Drive table, option and current directory are process-wide, so they would leak into the
        // next test if they were left as they are.
        init_drives_from(nullptr);
        set_opt('w', false);
        EXPECT_EQ(chdir(start_dir.c_str()), 0);
        // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
        // FTW_PHYS removes a link itself and does not follow it. The process has left the tree by
        // now.
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string at(const std::string& rel) const { return root + "/" + rel; }
    // The result depends on the process's directory at the time of the call, and the call may
    // change that directory. A test that needs a certain start must chdir first.
    void map(const std::string& setting) { init_drives_from(setting.c_str()); }
    // c a drive that keeps case, d a FAT drive
    void map_cd() { map("c=" + at("c") + ";d=" + at("d") + ",fat"); }
};

// ---- the file-name fixer ----

struct FixCase {
    const char* path;
    // Expected on a FAT drive. In the last component a leading dot and every dot after the first
    // inner one become a tilde: "a.b.c.d" gives "a.b~c~d" and ".a.b" gives "~a.b".
    const char* on_fat;
    // Expected where names keep their dots. Repeated slashes are still reduced to one, but two at
    // the very start stay two: "////a" becomes "//a".
    const char* on_host;
};

// The rows also fix the exceptions: "." and ".." are kept whole, dots in leading directories are
// left alone, and device paths are unchanged. A slash, a backslash or a drive prefix starts a new
// component, so "c:.kshrc" has a leading dot.
const FixCase FIX_CASES[] = {
    {"my.file.txt", "my.file~txt", "my.file.txt"},
    {".kshrc", "~kshrc", ".kshrc"},
    {".", ".", "."},
    {"..", "..", ".."},
    {"a.b", "a.b", "a.b"},
    {"abc", "abc", "abc"},
    {"a.b.c.d", "a.b~c~d", "a.b.c.d"},
    {".a.b", "~a.b", ".a.b"},
    {"a..b", "a.~b", "a..b"},
    {"dir.x.y/my.file.txt", "dir.x.y/my.file~txt", "dir.x.y/my.file.txt"},
    {"x/.profile", "x/~profile", "x/.profile"},
    {"x/..", "x/..", "x/.."},
    {"x\\my.file.txt", "x\\my.file~txt", "x\\my.file.txt"},
    {"c:my.file.txt", "c:my.file~txt", "c:my.file.txt"},
    {"c:.kshrc", "c:~kshrc", "c:.kshrc"},
    {"c://dos//x", "c:/dos/x", "c:/dos/x"},
    {"///", "//", "//"},
    {"////a", "//a", "//a"},
    {"a//b.c.d", "a/b.c~d", "a/b.c.d"},
    {"/dev/x.y.z", "/dev/x.y.z", "/dev/x.y.z"},
    {"", "", ""},
};

// Runs one table twice. With c as the single mapped drive it is also current, so paths without a
// prefix follow the FAT rule; once the mapping is dropped, the same paths keep their dots.
TEST_F(HostTree, FixerRenamesOnlyOnFatDrives) {
    map("c=" + at("c") + ",fat");
    for (const FixCase& c : FIX_CASES) EXPECT_EQ(fixed(c.path), c.on_fat) << c.path;
    init_drives_from(nullptr);
    for (const FixCase& c : FIX_CASES) EXPECT_EQ(fixed(c.path), c.on_host) << c.path;
}

TEST_F(HostTree, FixerFollowsTheDriveOfThePath) {
    map_cd();  // c keeps case and is current, d is FAT
    EXPECT_EQ(fixed("d:/x/my.file.txt"), "d:/x/my.file~txt");
    EXPECT_EQ(fixed("c:/x/my.file.txt"), "c:/x/my.file.txt");
    EXPECT_EQ(fixed("my.file.txt"), "my.file.txt");
    EXPECT_EQ(fixed("q:my.file.txt"), "q:my.file.txt");  // no such drive
    // Names without a prefix, rooted ones included, take the rule of the current drive. The same
    // "my.file.txt" that was kept a moment ago is now changed.
    ASSERT_TRUE(select_drive('d'));
    EXPECT_EQ(fixed("my.file.txt"), "my.file~txt");
    EXPECT_EQ(fixed("/top/.kshrc"), "/top/~kshrc");
}

// The message quotes the path before repeated slashes are reduced, so "x//.kshrc" is reported as
// changed to "x//~kshrc". A name that needs no change prints nothing even with the option on.
TEST_F(HostTree, FixerWarnsWithOptionW) {
    map("c=" + at("c") + ",fat");
    struct Case {
        bool w;
        const char* path;
        const char* message;
    } cases[] = {
        {true, "my.file.txt", "sh: File <my.file.txt> has too many dots, changed to <my.file~txt>\n"},
        {true, "x//.kshrc", "sh: File <x//.kshrc> has too many dots, changed to <x//~kshrc>\n"},
        {true, "a.b", ""},
        {false, "my.file.txt", ""},
    };
    for (const Case& c : cases) {
        set_opt('w', c.w);
        testing::internal::CaptureStderr();
        // The returned name is dropped, as this loop checks the message on stderr.
        fixed(c.path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.path;
    }
    init_drives_from(nullptr);
    // With no drive mapped nothing is renamed, so the option has nothing to report.
    set_opt('w', true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fixed("my.file.txt"), "my.file.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- drives ----

TEST_F(HostTree, PathsMapToTheDrivesDirectories) {
    map_cd();
    // Gives c a directory below its root, so that "c:rel" (c/sub/rel) and "c:/rel" (c/rel) would
    // lead to different places.
    ASSERT_TRUE(change_dir("sub"));
    // The rows rest on three rules. ".." stops at the drive's root: from c:/sub, "../../../up" is
    // c/up. A FAT drive folds to lower case and cuts to eight and three characters, so
    // "LongFileName.Text" becomes "longfile.tex". Device names bypass the drives, whatever their
    // case.
    struct Case {
        const char* path;
        std::string host;
    } cases[] = {
        {"c:/Dir/File.Text", at("c/Dir/File.Text")},
        {"c:\\Dir\\x", at("c/Dir/x")},
        {"c:/", at("c")},
        {"c:/..", at("c")},
        {"c:/a/../../b", at("c/b")},
        {"c:/a/./b/", at("c/a/b")},
        {"c:", at("c/sub")},
        {"c:rel", at("c/sub/rel")},
        {"/x", at("c/x")},
        {"rel", at("c/sub/rel")},
        {"../up", at("c/up")},
        {"../../../up", at("c/up")},
        {"d:rel", at("d/rel")},
        {"D:/Dir/LongFileName.Text", at("d/dir/longfile.tex")},
        {"d:/VERYLONGNAME", at("d/verylong")},
        {"d:/name.", at("d/name")},
        {"d:/.profile", at("d/.pro")},
        {"d:/a/../B.C", at("d/b.c")},
        {"/dev/nul", "/dev/null"},
        {"/DEV/CON", "/dev/tty"},
        {"/dev/zero", "/dev/zero"},
        {"\\dev\\nul", "/dev/null"},
        {"q:/x", "<fail>"},
        {"", ""},
    };
    // An unknown drive must fail, while the empty path must succeed and stay empty.
    for (const Case& c : cases) EXPECT_EQ(host_of(c.path), c.host) << c.path;
}

// If a mapped directory holds the process's directory, that drive becomes current and the process
// stays put. With several, the deepest wins in either order: at e/x, e mapped on e beats c mapped
// on the root. If none holds it, the first drive listed is taken and the process moves to its
// root.
TEST_F(HostTree, StartDriveAndDirectoryFollowTheProcess) {
    struct Case {
        std::string start;  // the process's directory when the drives are read
        std::string setting;
        char current;
        // On a FAT drive this is in lower case even when the real directory is not: a process in
        // d/Up is shown as d:/up.
        std::string cwd;      // get_cwd of the current drive
        std::string process;  // the process's directory afterwards
    } cases[] = {
        {"/", "d=" + at("d") + ";c=" + at("c"), 'd', "d:/", at("d")},
        {at("c/sub"), "d=" + at("d") + ";c=" + at("c"), 'c', "c:/sub", at("c/sub")},
        {at("c/Dir"), "c=" + at("c"), 'c', "c:/Dir", at("c/Dir")},
        {at("d/Up"), "d=" + at("d") + ",fat", 'd', "d:/up", at("d/Up")},
        {at("e/x"), "c=" + root + ";e=" + at("e"), 'e', "e:/x", at("e/x")},
        {at("e/x"), "e=" + at("e") + ";c=" + root, 'e', "e:/x", at("e/x")},
        {at("e"), "C=" + root, 'c', "c:/e", at("e")},
        {at("e"), "c=" + at("c") + "/../e/", 'c', "c:/", at("e")},
        {"/", "e=/", 'e', "e:/", "/"},
        {at("e/x"), "e=/", 'e', "e:" + at("e/x"), at("e/x")},
    };
    for (const Case& c : cases) {
        // Must come before the mapping, which reads the process's directory. The row before may
        // have moved the process elsewhere.
        ASSERT_EQ(chdir(c.start.c_str()), 0);
        map(c.setting);
        EXPECT_TRUE(drives_mapped()) << c.setting;
        EXPECT_EQ(current_drive(), c.current) << c.setting;
        EXPECT_EQ(cwd_of(0), c.cwd) << c.setting;
        EXPECT_EQ(process_cwd(), c.process) << c.setting;
    }
    // a drive holding the process's directory starts there even when not current
    ASSERT_EQ(chdir(at("e/x").c_str()), 0);
    // Both drives hold the process's directory. The deeper e becomes current, yet c also starts at
    // its own view of the same place.
    map("c=" + root + ";e=" + at("e"));
    EXPECT_EQ(cwd_of('c'), "c:/e/x");
}

// A drive remembers its directory while another is current. The process's real directory follows
// the current drive, so a change on another drive is stored without moving the process.
TEST_F(HostTree, EachDriveKeepsItsDirectory) {
    map_cd();
    ASSERT_TRUE(change_dir("sub"));
    EXPECT_EQ(cwd_of(0), "c:/sub");
    EXPECT_EQ(process_cwd(), at("c/sub"));

    ASSERT_TRUE(change_dir("D:\\SUB"));  // another drive: only its own directory changes
    EXPECT_EQ(cwd_of('d'), "d:/sub");
    EXPECT_EQ(current_drive(), 'c');
    EXPECT_EQ(process_cwd(), at("c/sub"));

    // Selecting d moves the process to the directory stored for d a moment ago, and c keeps its
    // own for later.
    ASSERT_TRUE(select_drive('D'));
    EXPECT_EQ(current_drive(), 'd');
    EXPECT_EQ(process_cwd(), at("d/sub"));
    EXPECT_EQ(cwd_of('c'), "c:/sub");

    // A failed selection, for an unmapped letter or a character that is no letter, leaves the
    // current drive as it was.
    EXPECT_FALSE(select_drive('q'));
    EXPECT_FALSE(select_drive('1'));
    EXPECT_EQ(current_drive(), 'd');

    // The rows form a sequence: each starts from the state the one before has left, so their order
    // matters. Failing rows must change nothing. "d:" names the directory d already has, and the
    // second ".." stays at the root.
    struct Case {
        const char* dir;
        bool ok;
        const char* cwd;  // of drive d afterwards
        std::string process;
    } cases[] = {
        {"nosuch", false, "d:/sub", at("d/sub")},
        {"c:/file", false, "d:/sub", at("d/sub")},
        {"c:/nosuch", false, "d:/sub", at("d/sub")},
        {"q:/", false, "d:/sub", at("d/sub")},
        {"", false, "d:/sub", at("d/sub")},
        {"d:", true, "d:/sub", at("d/sub")},
        {"..", true, "d:/", at("d")},
        {"..", true, "d:/", at("d")},
        {"/Up", false, "d:/", at("d")},  // FAT names are stored in lower case
        {"sub", true, "d:/sub", at("d/sub")},
        {"/", true, "d:/", at("d")},
        {"c:..", true, "d:/", at("d")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(change_dir(c.dir), c.ok) << c.dir;
        EXPECT_EQ(cwd_of('d'), c.cwd) << c.dir;
        EXPECT_EQ(process_cwd(), c.process) << c.dir;
    }
    // The row "c:.." moved c from /sub to its root while d was current. It shows here and, once c
    // is selected, in the process's directory.
    EXPECT_EQ(cwd_of('c'), "c:/");
    ASSERT_TRUE(select_drive('c'));
    EXPECT_EQ(process_cwd(), at("c"));
}

// The reverse mapping picks the deepest drive that holds the path and returns a path outside the
// drives unchanged. Drive f covers the whole tree, so it catches what c, d and e do not.
TEST_F(HostTree, HostPathsShowAsDrivePaths) {
    map("c=" + at("c") + ";d=" + at("d") + ",fat;e=" + at("e") + ";f=" + root);
    struct Case {
        std::string host;
        std::string shell;
    } cases[] = {
        {at("c/Dir"), "c:/Dir"},
        {at("c"), "c:/"},
        {at("d/Up/X.Y"), "d:/up/x.y"},
        {at("e/x"), "e:/x"},  // the deepest drive
        {at("cc"), "f:/cc"},  // not under c: only whole components count
        {"/elsewhere", "/elsewhere"},
        {"relative", "relative"},
    };
    for (const Case& c : cases) EXPECT_EQ(shell_of(c.host), c.shell) << c.host;

    // Room for five characters and the null. from_host_path cuts "c:/Dir" to fit, whereas get_cwd
    // below refuses a buffer that is too small.
    char small[6];
    from_host_path(at("c/Dir").c_str(), small, sizeof small);
    EXPECT_STREQ(small, "c:/Di");
    char buf[8];
    EXPECT_FALSE(get_cwd('e', buf, 2));
    // "e:/" and its null need exactly four bytes, so this is the smallest size that succeeds.
    EXPECT_TRUE(get_cwd('e', buf, 4));
    EXPECT_STREQ(buf, "e:/");
    EXPECT_FALSE(get_cwd('q', buf, sizeof buf));
}

TEST_F(HostTree, WithoutDrivesPathsAreTheHosts) {
    // An empty setting means no drives, just like a null one. The current drive is then 0 and a
    // drive prefix makes a path fail.
    init_drives_from("");
    EXPECT_FALSE(drives_mapped());
    EXPECT_EQ(current_drive(), 0);
    EXPECT_FALSE(drive_exists('c'));
    // SetUp left the process in the root directory, and without drives the host path is shown as
    // it is.
    EXPECT_EQ(cwd_of(0), "/");
    EXPECT_EQ(cwd_of('c'), "<fail>");
    // Backslashes turn into slashes even without drives, and DOS device names are still
    // translated. Case and relative parts are left alone.
    EXPECT_EQ(host_of("a\\b"), "a/b");
    EXPECT_EQ(host_of("/abs/Path"), "/abs/Path");
    EXPECT_EQ(host_of("../x"), "../x");
    EXPECT_EQ(host_of("c:/x"), "<fail>");
    EXPECT_EQ(host_of("/dev/nul"), "/dev/null");
    EXPECT_EQ(shell_of(at("c")), at("c"));
    ASSERT_TRUE(change_dir(at("c/Dir").c_str()));
    EXPECT_EQ(cwd_of(0), at("c/Dir"));
    ASSERT_TRUE(change_dir("..\\sub"));
    EXPECT_EQ(cwd_of(0), at("c/sub"));
    EXPECT_FALSE(change_dir("nosuch"));
}

// Letters of either case count from 1 to 26. Both conversions give 0 for what lies outside, so 0
// can mean "no drive".
TEST(DriveNames, NumbersLettersAndPrefixes) {
    EXPECT_EQ(drive_number('a'), 1);
    EXPECT_EQ(drive_number('C'), 3);
    EXPECT_EQ(drive_number('z'), 26);
    EXPECT_EQ(drive_number(':'), 0);
    EXPECT_EQ(drive_letter(1), 'a');
    EXPECT_EQ(drive_letter(26), 'z');
    EXPECT_EQ(drive_letter(0), 0);
    EXPECT_EQ(drive_letter(27), 0);
    EXPECT_TRUE(has_drive("c:"));
    EXPECT_TRUE(has_drive("Z:/x"));
    EXPECT_FALSE(has_drive("1:"));
    EXPECT_FALSE(has_drive("c"));
    EXPECT_FALSE(has_drive(""));
    // The slash after the directory name is required, so neither the bare "/dev" nor "/device/x"
    // is taken for a device. Case does not matter.
    EXPECT_TRUE(is_device_path("/DEV/Tty"));
    EXPECT_FALSE(is_device_path("/dev"));
    EXPECT_FALSE(is_device_path("/device/x"));
    // Four bytes hold three characters and the null. "abcd" is refused with an error and not cut,
    // while "a\b" just fits and has its backslash turned.
    char out[4];
    EXPECT_FALSE(copy_path("abcd", out, sizeof out));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_TRUE(copy_path("a\\b", out, sizeof out));
    EXPECT_STREQ(out, "a/b");
}

// Seven entries are wrong: a relative path, no equals sign, a digit as letter, two letters, an
// unknown flag, a plain file, and a second mapping of g in upper case. The blank entry and the one
// after the last semicolon are skipped without a word.
TEST_F(HostTree, MalformedDriveEntriesAreReportedOnceAndIgnored) {
    std::string setting = "c=relative;q;1=/x;dd=" + at("d") + ";d=" + at("missing") + ";e=" +
                          at("c") + ",ntfs;f=" + at("c/file") + "; ;g=" + at("c") + ";G=" +
                          at("d") + ";h=" + at("d") + ",FAT;";
    // d's directory is missing: that is a drive whose medium is out, not an error
    const char* bad[] = {"<c=relative>", "<q>", "<1=/x>", "<dd=", ",ntfs>", "file>", "<G="};
    testing::internal::CaptureStderr();
    map(setting);
    std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    for (char ch : err) lines += ch == '\n';
    // One line for each wrong entry and no more, so an entry reported twice would fail here
    // although the search below would still find it.
    EXPECT_EQ(lines, 7) << err;
    for (const char* b : bad) EXPECT_NE(err.find(b), std::string::npos) << b << "\n" << err;
    // Steps from one line start to the next and checks the prefix there. The loop ends because the
    // last report closes with a newline, which puts at_line at err.size().
    for (size_t at_line = 0; at_line < err.size(); at_line = err.find('\n', at_line) + 1)
        EXPECT_EQ(err.compare(at_line, 26, "sh: QUILLON_DRIVES entry <"), 0) << err;
    for (char letter : {'c', 'e', 'f', 'q'}) EXPECT_FALSE(drive_exists(letter)) << letter;
    EXPECT_TRUE(drive_exists('g'));
    EXPECT_FALSE(drive_is_fat('g'));
    // The flag was given in upper case, so flags are read without regard to case.
    EXPECT_TRUE(drive_is_fat('h'));
    EXPECT_EQ(host_of("g:/x"), at("c/x"));  // the first mapping of g stands
    EXPECT_TRUE(drive_exists('d'));
    EXPECT_EQ(drive_medium_error('d', false), 2);
    // c was rejected and no drive holds the process's directory, so d, the first accepted entry,
    // is current even though its medium is out.
    EXPECT_EQ(current_drive(), 'd');

    testing::internal::CaptureStderr();
    // The second entry is far too long to keep. Its report shows the start of it followed by dots,
    // while the missing directory of c is not reported.
    map("c=" + at("missing") + ";d=/" + std::string(5000, 'x'));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("no such directory"), std::string::npos) << err;
    EXPECT_NE(err.find("xxx...> ignored: too long\n"), std::string::npos) << err;
    EXPECT_FALSE(drives_mapped() && drive_exists('d'));
    // The sole entry is rejected, which leaves the table empty, the same state as having no
    // setting.
    map("e=" + at("c/file"));  // a file is no drive
    EXPECT_FALSE(drives_mapped());
    EXPECT_EQ(current_drive(), 0);
}

// A drive whose directory is missing is a drive whose medium is out: it is there,
// every access is "not ready" until the directory exists; ",ro" refuses writes;
// with drives mapped the diskette drives of the PC are there, empty.
TEST_F(HostTree, MissingMediaAndReadOnlyDrives) {
    init_pc_from("floppies=2");
    map("c=" + at("c") + ";m=" + at("later") + ";r=" + at("d") + ",fat,ro");
    EXPECT_TRUE(drive_exists('m'));
    EXPECT_TRUE(drive_exists('a'));
    EXPECT_TRUE(drive_exists('b'));
    EXPECT_TRUE(drive_is_fat('a'));
    EXPECT_FALSE(drive_exists('e'));
    struct Case {
        char drive;
        bool write;
        // -1 means the access can go ahead, 0 that the drive is write-protected, and 2 that it is
        // not ready. A write to the empty b gives 2, and a read from the write-protected r passes.
        int code;
    } cases[] = {{'c', false, -1}, {'c', true, -1}, {'m', false, 2}, {'a', false, 2},
                 {'b', true, 2},   {'r', false, -1}, {'r', true, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(drive_medium_error(c.drive, c.write), c.code) << c.drive << c.write;
    // An empty drive can be made current and reports its root as its directory. Paths on it do not
    // map, and change_dir to it fails with EIO.
    EXPECT_TRUE(select_drive('a'));
    EXPECT_EQ(current_drive(), 'a');
    char buf[64];
    ASSERT_TRUE(get_cwd(0, buf, sizeof buf));
    EXPECT_STREQ(buf, "a:/");
    char host[SYS_PATH_MAX];
    EXPECT_FALSE(to_host_path("a:/x", host, sizeof host));
    // the 32-bit build's wrappers fail silently, with the error the drive gives
    SysStat st;
    // Cleared first, so that the EIO below must come from this call.
    errno = 0;
    EXPECT_FALSE(file_stat("m:/x", &st));
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(change_dir("a:/"));
    EXPECT_EQ(errno, EIO);
    // Made through the host path, because the read-only drive would refuse to create it.
    touch(at("d/old"));
    int fd = open_file("r:/old", SYS_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) sys_close(fd);
    errno = 0;
    // Creation is refused with EROFS before the host directory is touched, though the host itself
    // would permit it. Removing an existing file is refused in the same way.
    EXPECT_LT(open_file("r:/new", SYS_WRONLY | SYS_CREAT), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_FALSE(remove_file("r:/old"));
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(file_operation, 0);
    // Creating the directory puts the medium in. The next access finds it without the drives being
    // mapped again.
    ASSERT_EQ(mkdir(at("later").c_str(), 0700), 0);
    EXPECT_EQ(drive_medium_error('m', true), -1);
    EXPECT_TRUE(change_dir("m:/"));
    // The default PC has one diskette drive, so b goes away and a stays.
    init_pc_from(nullptr);
    map("c=" + at("c"));
    EXPECT_FALSE(drive_exists('b'));
    EXPECT_TRUE(drive_exists('a'));
}

// ---- wrappers and streams ----

TEST_F(HostTree, WrappersFixAndMapNames) {
    map_cd();
    ASSERT_TRUE(select_drive('d'));
    FILE* f = open_stream("My.File.Txt", "wt");  // fixed to my.file~txt, then cut to 8.3
    ASSERT_NE(f, nullptr);
    close_stream(f);
    // Looks on the host directly, to prove which name was really stored; the wrapper would map the
    // name the same way again.
    EXPECT_EQ(access(at("d/my.fil").c_str(), F_OK), 0);
    EXPECT_TRUE(file_exists("d:/MY.FIL"));
    EXPECT_TRUE(file_exists("c:/file"));
    EXPECT_FALSE(file_exists("c:/File"));  // a host directory keeps case
    EXPECT_TRUE(is_directory("c:/Dir"));
    EXPECT_FALSE(is_directory("c:/file"));
    // The modes are the access() bits: 4 asks for reading, 1 for executing, 0 for existence. The
    // file was made with mode 0644, so executing is refused.
    EXPECT_TRUE(file_access("c:\\file", 4));
    EXPECT_FALSE(file_access("c:/file", 1));
    EXPECT_FALSE(file_access("q:/file", 0));

    ASSERT_TRUE(select_drive('c'));
    int fd = open_file("New.Name.Txt", SYS_WRONLY | SYS_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(access(at("c/New.Name.Txt").c_str(), F_OK), 0);
    SysStat st;
    EXPECT_TRUE(file_stat("New.Name.Txt", &st));
    EXPECT_TRUE(st.is_reg);
    EXPECT_TRUE(remove_file("c:/New.Name.Txt"));
    // The structure still holds the earlier successful answer. The failed call must clear its
    // exists flag, or a caller could take old data for new.
    EXPECT_FALSE(file_stat("New.Name.Txt", &st));
    EXPECT_FALSE(st.exists);
    EXPECT_FALSE(remove_file("New.Name.Txt"));
}

// A missing file gives a marker that differs from an empty one. The character is kept in an int,
// since a char could not tell EOF from a byte of value 255.
std::string read_all(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<none>";
    for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
    fclose(f);
    return text;
}

TEST_F(HostTree, StreamModes) {
    // No drives are mapped in this test, so the relative name means the same file to the wrapper
    // and to the plain calls.
    ASSERT_EQ(chdir(root.c_str()), 0);
    // The letters t and b are accepted, also ahead of a plus. "r+" keeps the old content and
    // overwrites from the start, so "abc" becomes "Xbc". Modes "x", "rw" and the empty one are
    // refused and give no stream.
    struct Case {
        const char* mode;
        const char* before;  // file content first (null: no file)
        const char* write;
        const char* after;   // content afterwards (null: the open fails)
    } cases[] = {
        {"wt", "old", "new", "new"},
        {"wb", nullptr, "x", "x"},
        {"w", "old", "", ""},
        {"a", "old", "+", "old+"},
        {"ab", nullptr, "a", "a"},
        {"r", nullptr, "", nullptr},
        {"rt", "keep", "", "keep"},
        {"wt+", "old", "rw", "rw"},
        {"r+", "abc", "X", "Xbc"},
        {"x", "old", "", nullptr},
        {"rw", "old", "", nullptr},
        {"", "old", "", nullptr},
    };
    for (const Case& c : cases) {
        // Removes what the row before left, since a row without earlier content needs the file to
        // be absent.
        unlink("s.txt");
        if (c.before) {
            FILE* f = fopen("s.txt", "w");
            fputs(c.before, f);
            fclose(f);
        }
        FILE* s = open_stream("s.txt", c.mode);
        if (!c.after) {
            EXPECT_EQ(s, nullptr) << c.mode;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.mode;
        // The wrapper gives its streams a buffer of 4096 bytes, and marks their descriptors so
        // that a program started by exec does not inherit them.
        EXPECT_EQ(__fbufsize(s), 4096u) << c.mode;
        int fd = fileno(s);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.mode;
        // A read-only stream would refuse output, so rows with nothing to write skip this step.
        if (*c.write) {
            EXPECT_GE(fputs(c.write, s), 0) << c.mode;
        }
        // Closing flushes the buffer. Reading the file sooner would not show the text yet.
        close_stream(s);
        EXPECT_EQ(read_all("s.txt"), c.after) << c.mode;
    }
    // The last row's open failed and so left its file alone, which is why "old" can be read here.
    FILE* s = open_stream("s.txt", "rt");
    ASSERT_NE(s, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "old");
    close_stream(s);
}

TEST_F(HostTree, StreamsOnHighDescriptorsAreInternal) {
    int low = open(at("c/file").c_str(), O_RDONLY);
    ASSERT_GE(low, 0);
    // Picks the lowest free descriptor from 12 up. Descriptors below 10 are not recorded as
    // internal, so a low one could not show the effect.
    int fd = fcntl(low, F_DUPFD, 12);
    close(low);
    ASSERT_GE(fd, 12);
    // Wrapping the descriptor records it as internal. close_stream both removes that record and
    // closes the descriptor, as the checks below it show.
    FILE* s = stream_on_fd(fd, "r");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(internal_fd(fd));
    EXPECT_EQ(__fbufsize(s), 4096u);
    close_stream(s);
    EXPECT_FALSE(internal_fd(fd));
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed

    // closed slots are reused: many streams in turn leave nothing open behind them
    for (int i = 0; i < 100; i++) {
        FILE* a = open_stream(at("c/file").c_str(), "r");
        FILE* b = open_stream(at("c/file").c_str(), "r");
        ASSERT_TRUE(a && b);
        close_stream(a);
        close_stream(b);
    }
    FILE* a = open_stream(at("c/file").c_str(), "r");
    FILE* b = open_stream(at("c/file").c_str(), "r");
    ASSERT_TRUE(a && b);
    // Taken beforehand, because the stream pointers may not be used once the streams are closed.
    int fa = fileno(a), fb = fileno(b);
    close_open_streams();
    EXPECT_EQ(fcntl(fa, F_GETFD), -1);
    EXPECT_EQ(fcntl(fb, F_GETFD), -1);
    // An unknown mode letter is refused here as well.
    EXPECT_EQ(stream_on_fd(0, "q"), nullptr);
}

// Recording a descriptor below 10, even -1, has no effect and does no harm. From 10 up it holds
// until it is taken back.
TEST(InternalDescriptors, OnlyTenAndAboveAreRecorded) {
    struct Case {
        int fd;
        bool recorded;
    } cases[] = {{-1, false}, {0, false}, {9, false}, {10, true}, {41, true}, {200, true}};
    for (const Case& c : cases) {
        set_internal_fd(c.fd, true);
        EXPECT_EQ(internal_fd(c.fd), c.recorded) << c.fd;
        set_internal_fd(c.fd, false);
        EXPECT_FALSE(internal_fd(c.fd)) << c.fd;
    }
    // Marking one descriptor must not mark its neighbours on either side.
    set_internal_fd(11, true);
    EXPECT_FALSE(internal_fd(10));
    EXPECT_FALSE(internal_fd(12));
    // The record belongs to the process, so it is taken back for the tests that follow.
    set_internal_fd(11, false);
}

TEST_F(HostTree, ExclusiveCreationRefusesAnExistingName) {
    ASSERT_EQ(chdir(root.c_str()), 0);
    // A known mask makes the mode check below mean something: a file asked for with 0666 would
    // come out as 0644 under it, not as the expected 0600.
    mode_t old_mask = umask(022);
    int fd = create_exclusive("sht00001.tmp");
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);

    errno = 0;
    EXPECT_EQ(create_exclusive("sht00001.tmp"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_all("sht00001.tmp"), "x");  // left as it was

    symlink("elsewhere", "sht00002.tmp");  // a dangling link is an existing name too
    EXPECT_EQ(create_exclusive("sht00002.tmp"), -1);
    // The target of the link must still be missing. Following the link would have created a file
    // under another name.
    EXPECT_NE(access("elsewhere", F_OK), 0);

    // The second argument asks for a descriptor that programs started later inherit, so the
    // close-on-exec flag is off.
    fd = create_exclusive("sht00003.tmp", true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    umask(old_mask);
}

// ---- the string vector and the text helpers ----

TEST(StringVectorTest, GrowsPastSixteenAndThirtyTwoInItsArea) {
    int saved_area = current_area;
    // The vectors are allocated in the current area, so releasing area 7 frees them in one call,
    // whatever the test added to them.
    current_area = 7;
    StringVector* v = new_string_vector();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->capacity, 16);
    // Moves the vector and its item array out of area 7, while area 7 stays current. Growth that
    // allocated in the current area would show up in the checks below.
    sv_set_area(v, 0);
    // The vector stores pointers and not copies, so the strings must outlive it. Four bytes hold
    // two digits and the null with room to spare.
    static char words[40][4];
    for (int i = 0; i < 40; i++) {
        snprintf(words[i], sizeof words[i], "%d", i);
        ASSERT_TRUE(sv_append(v, words[i]));
        // Capacity doubles when an entry no longer fits: the 17th append (i is 16) makes it 32,
        // the 33rd makes it 64.
        uint16_t expected = i < 16 ? 16 : i < 32 ? 32 : 64;
        EXPECT_EQ(v->capacity, expected) << i;
    }
    EXPECT_EQ(v->count, 40);
    EXPECT_EQ(block_area(v->items), 0);  // growing kept the area the vector was moved to
    EXPECT_EQ(block_area(v), 0);
    for (int i = 0; i < 40; i++) EXPECT_EQ(v->items[i], words[i]) << i;
    // The null goes just behind the last entry and is not counted, so count stays 40.
    char** items = sv_terminate(v);
    EXPECT_EQ(items[40], nullptr);
    EXPECT_EQ(v->count, 40);
    // These blocks are now in area 0, which releasing area 7 would miss, so they are freed one by
    // one. The items go first because their pointer is read from the vector.
    release_block(v->items);
    release_block(v);

    // terminating a full vector makes room for the null
    StringVector* w = new_string_vector();
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 16; i++) ASSERT_TRUE(sv_append(w, words[i]));
    // All 16 places are taken, so the array has to grow and may move. The returned pointer is the
    // one to use from here on.
    items = sv_terminate(w);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[15], words[15]);
    EXPECT_EQ(items[16], nullptr);
    EXPECT_EQ(block_area(w->items), 7);
    release_area(7);
    current_area = saved_area;
}

// The vector takes 65534 entries. With the closing null that makes 65535 places, the largest value
// 16 bits can hold, so a full vector can still be terminated.
TEST(StringVectorTest, StopsAtTheSixteenBitLimit) {
    int saved_area = current_area;
    current_area = 7;
    StringVector* v = new_string_vector();
    ASSERT_NE(v, nullptr);
    // One string serves for every entry, as only its pointer is stored.
    static char word[] = "w";
    int appended = 0;
    while (sv_append(v, word)) {
        // full only once the last entry the count allows is in
        ASSERT_FALSE(sv_full(v) && appended < 65533) << appended;
        appended++;
    }
    EXPECT_EQ(appended, 65534);
    // the append failed for the count, not for memory
    EXPECT_TRUE(sv_full(v));
    EXPECT_EQ(v->count, 65534);
    char** items = sv_terminate(v);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[65534], nullptr);
    release_area(7);
    current_area = saved_area;
}

// Words are separated by the six white-space characters in the second row, and runs of them
// produce no empty words. "#" has no special meaning here.
TEST(TextHelpers, SplitWords) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"one", {"one"}},
        {"  a\tb\nc  ", {"a", "b", "c"}},
        {"x=1 # y\r\n", {"x=1", "#", "y"}},
    };
    int saved_area = current_area;
    current_area = 7;
    for (const Case& c : cases) {
        char buf[64];
        // split_words gets a writable copy, as the table holds string literals.
        snprintf(buf, sizeof buf, "%s", c.line);
        StringVector* v = new_string_vector();
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(sv_append(v, buf));  // words are appended after what is there
        // The result counts the words just added, not the entry that was there before; the
        // vector's own count is therefore one higher.
        EXPECT_EQ(split_words(buf, v), static_cast<int>(c.words.size())) << c.line;
        ASSERT_EQ(v->count, c.words.size() + 1) << c.line;
        for (size_t i = 0; i < c.words.size(); i++) EXPECT_EQ(v->items[i + 1], c.words[i]) << c.line;
    }
    release_area(7);
    current_area = saved_area;
}

// Returns a pointer to the first character that is not part of the name, so the difference is its
// length. A digit may follow but not lead, and "9abc" skips nothing.
TEST(TextHelpers, SkipIdentifier) {
    struct Case {
        const char* s;
        int skipped;
    } cases[] = {
        {"abc=1", 3}, {"_x9 y", 3}, {"A_b_C", 5}, {"9abc", 0}, {"=x", 0}, {"", 0}, {"a-b", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(skip_identifier(c.s) - c.s, c.skipped) << c.s;
}

// Base 0 lets the prefix decide: "0x1F" is 31, "017" is 1*8+7 = 15, and "08" fails because 8 is no
// octal digit. The whole word must be a number, so blanks at either end fail, as does a value
// beyond a long.
TEST(TextHelpers, ParseNumber) {
    struct Case {
        const char* word;
        int base;
        bool ok;
        long value;
    } cases[] = {
        {"0", 0, true, 0},          {"42", 0, true, 42},        {"0x1F", 0, true, 31},
        {"0X1f", 0, true, 31},      {"017", 0, true, 15},       {"08", 0, false, 0},
        {"0x", 0, false, 0},        {"", 0, false, 0},          {"12a", 0, false, 0},
        {" 12", 0, false, 0},       {"12 ", 0, false, 0},       {"-5", 0, true, -5},
        {"+7", 10, true, 7},        {"-", 10, false, 0},        {"ff", 16, true, 255},
        {"0xff", 16, true, 255},    {"777", 8, true, 511},      {"8", 8, false, 0},
        {"101", 2, true, 5},        {"0x10", 10, false, 0},     {"z", 36, true, 35},
        {"9223372036854775807", 10, true, 9223372036854775807L},
        {"9223372036854775808", 10, false, 0},
        {"-9223372036854775808", 10, true, -9223372036854775807L - 1},
    };
    for (const Case& c : cases) {
        // A value no row expects, to show that a failed call leaves the caller's variable
        // untouched.
        long v = -12345;
        EXPECT_EQ(parse_number(c.word, c.base, &v), c.ok) << c.word << " base " << c.base;
        if (c.ok) EXPECT_EQ(v, c.value) << c.word;
        else EXPECT_EQ(v, -12345) << c.word;
    }
}

// Takes plain digits and nothing else, so -1 is free to mean failure. Leading zeros do not mean
// octal, and a number too large for a long fails too.
TEST(TextHelpers, ParseDecimal) {
    struct Case {
        const char* word;
        long value;
    } cases[] = {
        {"0", 0},   {"123", 123}, {"007", 7},  {"", -1},    {"-1", -1},
        {"+1", -1}, {"1x", -1},   {"0x1", -1}, {" 1", -1},  {"99999999999999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.word), c.value) << c.word;
}

// Each call builds one candidate and returns the rest of the list, or null after the last. An
// empty element, also at either end, gives the bare name. Results stop at 96 characters: 95
// letters and the slash leave no room for "ls", and "dir/" leaves 92 for the name.
TEST(TextHelpers, NextPathElement) {
    std::string e100(100, 'e');
    std::string e95(95, 'e');
    struct Case {
        std::string list;
        std::string name;
        std::vector<std::string> elements;
    } cases[] = {
        {"", "ls", {"ls"}},
        {"c:/bin", "ls", {"c:/bin/ls"}},
        {"c:/bin;d:/tools/", "ls", {"c:/bin/ls", "d:/tools/ls"}},
        {";c:/bin;", "x", {"x", "c:/bin/x", "x"}},
        {"a;;b", "x", {"a/x", "x", "b/x"}},
        {"a\\b", "x", {"a\\b/x"}},
        {e100, "", {std::string(96, 'e')}},
        {e100 + ";z", "ls", {std::string(96, 'e'), "z/ls"}},
        {e95, "ls", {e95 + "/"}},
        {"dir", std::string(100, 'n'), {"dir/" + std::string(92, 'n')}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        const char* rest = c.list.c_str();
        char out[PATH_ELEMENT_MAX + 1];
        // The guard ends the loop if the function keeps returning a rest, so a fault shows as a
        // wrong list and not as a hang.
        for (int guard = 0; rest && guard < 10; guard++) {
            // Filling the buffer first makes a missing null show up, since the leftover letters
            // would become part of the element.
            memset(out, 'X', sizeof out);
            rest = next_path_element(rest, c.name.c_str(), out);
            got.push_back(out);
        }
        EXPECT_EQ(got, c.elements) << c.list;
    }
    char out[PATH_ELEMENT_MAX + 1];
    // Even without a list the name itself is written out, as for an empty list.
    EXPECT_EQ(next_path_element(nullptr, "x", out), nullptr);
    EXPECT_STREQ(out, "x");
}

// ---- the simulated PC ----

TEST(SimulatedPc, DefaultsAndItems) {
    struct Case {
        const char* setting;
        // Versions are split in two numbers: "dos=3.3" gives 3 and 30, and for os2 the major part
        // is ten times the digit, so "1.21" gives 10 and 21. "ems=0" still means that the memory
        // is there, with a size of zero.
        PcInfo info;
    } cases[] = {
        {nullptr, {1, false, 0, false, 0, 0, 6, 22, 10, 30, 240, 0}},
        {"", {1, false, 0, false, 0, 0, 6, 22, 10, 30, 240, 0}},
        {"floppies=2 ems=2048 xms=15360 extended=16384 dos=5.00 os2=1.21",
         {2, true, 2048, true, 15360, 16384, 5, 0, 10, 21, 240, 0}},
        {"  floppies=0\tems=0  ", {0, true, 0, false, 0, 0, 6, 22, 10, 30, 240, 0}},
        {"dos=3.3 os2=2", {1, false, 0, false, 0, 0, 3, 30, 20, 0, 240, 0}},
        {"dos=4 dos=6.20", {1, false, 0, false, 0, 0, 6, 20, 10, 30, 240, 0}},
        {"image=16 xms=0 fault=corrupt-in", {1, false, 0, true, 0, 0, 6, 22, 10, 30, 16, FAULT_CORRUPT_IN}},
        {"image=560 fault=disk-write fault=divide", {1, false, 0, false, 0, 0, 6, 22, 10, 30, 560, FAULT_DIVIDE}},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Every call starts again from the defaults, so nothing of the row before remains. Within
        // one setting the later of two equal items wins, as with "dos=4 dos=6.20".
        init_pc_from(c.setting);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.setting;
        const PcInfo& p = pc_info;
        const PcInfo& e = c.info;
        std::string name = c.setting ? c.setting : "(none)";
        EXPECT_EQ(p.floppies, e.floppies) << name;
        EXPECT_EQ(p.has_ems, e.has_ems) << name;
        EXPECT_EQ(p.ems_kb, e.ems_kb) << name;
        EXPECT_EQ(p.has_xms, e.has_xms) << name;
        EXPECT_EQ(p.xms_kb, e.xms_kb) << name;
        EXPECT_EQ(p.extended_kb, e.extended_kb) << name;
        EXPECT_EQ(p.dos_major, e.dos_major) << name;
        EXPECT_EQ(p.dos_minor, e.dos_minor) << name;
        EXPECT_EQ(p.os2_major, e.os2_major) << name;
        EXPECT_EQ(p.os2_minor, e.os2_minor) << name;
        EXPECT_EQ(p.image_kb, e.image_kb) << name;
        EXPECT_EQ(p.fault, e.fault) << name;
    }
}

// A rejected item leaves the value as it was: "floppies=5" does not undo the earlier 2, nor
// "dos=0.5" the 5. Good items after a bad one still count, as "os2=1.30" does after "os2=1.234".
TEST(SimulatedPc, MalformedItemsAreReportedAndIgnored) {
    testing::internal::CaptureStderr();
    init_pc_from("floppies=2 ems=abc xms=1024 bogus dos=5 colour=1 extended=99999 os2=1.234 "
                 "dos=0.5 floppies=5 xms= =3 os2=1.30 image=8 image=561 fault=nosuch fault=");
    std::string err = testing::internal::GetCapturedStderr();
    for (const char* item : {"<ems=abc>", "<bogus>", "<colour=1>", "<extended=99999>",
                             "<os2=1.234>", "<dos=0.5>", "<floppies=5>", "<xms=>", "<=3>",
                             "<image=8>", "<image=561>", "<fault=nosuch>", "<fault=>"})
        EXPECT_NE(err.find(std::string("sh: QUILLON_PC item ") + item + " ignored"), std::string::npos)
            << item << "\n" << err;
    int lines = 0;
    for (char ch : err) lines += ch == '\n';
    // Thirteen wrong items give thirteen lines, so no good item is reported and no bad one twice.
    EXPECT_EQ(lines, 13) << err;
    EXPECT_NE(err.find("<fault=nosuch> ignored: unknown fault\n"), std::string::npos) << err;
    EXPECT_EQ(pc_info.image_kb, 240);
    EXPECT_EQ(pc_info.fault, 0);
    EXPECT_EQ(pc_info.floppies, 2);
    EXPECT_FALSE(pc_info.has_ems);
    EXPECT_TRUE(pc_info.has_xms);
    EXPECT_EQ(pc_info.xms_kb, 1024);
    EXPECT_EQ(pc_info.extended_kb, 0);
    EXPECT_EQ(pc_info.dos_major, 5);
    EXPECT_EQ(pc_info.dos_minor, 0);
    EXPECT_EQ(pc_info.os2_major, 10);
    EXPECT_EQ(pc_info.os2_minor, 30);

    // the setting is read once: later calls neither re-read nor report again
    setenv("QUILLON_PC", "floppies=3 bad", 1);
    testing::internal::CaptureStderr();
    init_pc();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pc_info.floppies, 2);
    unsetenv("QUILLON_PC");
    // Puts the default PC back, as pc_info is shared by the whole process.
    init_pc_from(nullptr);
}

// ---- directories, the terminal and the raw services ----

TEST_F(HostTree, DirectoryListingGivesStoredNames) {
    touch(at("c/Dir/Mixed.Case"));
    touch(at("c/Dir/.hidden"));
    SysDir* dir = sys_opendir(at("c/Dir").c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const char* n = sys_readdir(dir)) names.push_back(n);
    sys_closedir(dir);
    // A directory gives its entries in no fixed order, so they are sorted before comparing. The
    // dot sorts ahead of the letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "Mixed.Case"}));
    errno = 0;
    EXPECT_EQ(sys_opendir(at("nosuch").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys_opendir(at("c/file").c_str()), nullptr);
    // Closing a null directory must be accepted, so a caller need not test after a failed open.
    sys_closedir(nullptr);
}

// The master side of a pseudo-terminal plays the keyboard and the other side the shell's terminal.
// O_NOCTTY keeps it from becoming the test's own controlling terminal.
TEST(Terminal, RawModeSizeAndRestore) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
    ASSERT_EQ(grantpt(master), 0);
    // The other side can be opened only after access has been granted and the lock taken off.
    ASSERT_EQ(unlockpt(master), 0);
    int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);

    struct winsize ws = {};
    ws.ws_row = 40;
    ws.ws_col = 100;
    // Both sides share one window size, so setting it on the master is what the other side
    // reports.
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    int rows = 0, cols = 0;
    EXPECT_TRUE(term_window_size(tty, &rows, &cols));
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(cols, 100);

    struct termios before;
    ASSERT_EQ(tcgetattr(tty, &before), 0);
    // Two rounds try both ways out of raw mode, and the second shows that it can be entered again
    // after being left.
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(term_enter_raw(tty));
        EXPECT_TRUE(term_is_raw());
        struct termios raw;
        ASSERT_EQ(tcgetattr(tty, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
        // A read waits for at least one byte and returns as soon as it has it.
        EXPECT_EQ(raw.c_cc[VMIN], 1);

        // Nothing has been typed yet, so a wait of zero must return at once with no input.
        EXPECT_FALSE(term_wait_input(tty, 0));
        ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl+C arrives as a byte
        EXPECT_TRUE(term_wait_input(tty, 1000));
        char c = 0;
        // Reading the byte also empties the input, which the next round relies on when it expects
        // none.
        EXPECT_EQ(read(tty, &c, 1), 1);
        EXPECT_EQ(c, 3);

        if (round == 0) term_leave_raw();
        else term_restore();
        EXPECT_FALSE(term_is_raw());
        struct termios after;
        ASSERT_EQ(tcgetattr(tty, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
    term_restore();  // nothing to restore: harmless

    // The null device is no terminal, so both calls must fail on it.
    int file = open("/dev/null", O_RDWR);
    EXPECT_FALSE(term_enter_raw(file));
    EXPECT_FALSE(term_window_size(file, &rows, &cols));
    close(file);
    close(tty);
    close(master);
}

TEST(SysIo, DescriptorsAndFiles) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(sys_write(p[1], "hello", 5), 5);
    char buf[8] = {};
    // A pipe returns what is there, five of the eight bytes asked for. The zeros set beforehand
    // end the text for the comparison.
    EXPECT_EQ(sys_read(p[0], buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");

    int high = sys_dup_at_least(p[0], 20);
    EXPECT_GE(high, 20);
    EXPECT_TRUE(sys_fd_open(high));
    // Not inheriting is the close-on-exec flag of the descriptor; the pair of calls sets it and
    // clears it again.
    sys_set_inherit(high, false);
    EXPECT_NE(fcntl(high, F_GETFD) & FD_CLOEXEC, 0);
    sys_set_inherit(high, true);
    EXPECT_EQ(fcntl(high, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(sys_close(high), 0);
    EXPECT_FALSE(sys_fd_open(high));
    EXPECT_FALSE(sys_is_chardev(p[0]));
    close(p[0]);
    close(p[1]);

    char dir[] = "/tmp/quillon-sysio-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/f";
    int fd = sys_open(file.c_str(), SYS_RDWR | SYS_CREAT | SYS_NOINHERIT, 0640);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(sys_write(fd, "abcdef", 6), 6);
    // The last argument is the origin: 2 the end, 0 the start, 1 the current place. From 6 bytes,
    // -2 gives 4, the read takes the last two, then 1 from the start and 1 further give 2.
    EXPECT_EQ(sys_lseek(fd, -2, 2), 4);
    EXPECT_EQ(sys_read(fd, buf, 8), 2);
    EXPECT_EQ(sys_lseek(fd, 1, 0), 1);
    EXPECT_EQ(sys_lseek(fd, 1, 1), 2);
    SysStat st;
    EXPECT_TRUE(sys_fstat(fd, &st));
    EXPECT_TRUE(st.is_reg);
    EXPECT_EQ(st.size, 6);
    sys_close(fd);
    EXPECT_EQ(sys_open(file.c_str(), SYS_WRONLY | SYS_CREAT | SYS_EXCL), -1);
    EXPECT_EQ(sys_errno(), EEXIST);
    // Appending adds a seventh byte, so that the truncating open after it has something to cut and
    // the size must come out as 0.
    fd = sys_open(file.c_str(), SYS_WRONLY | SYS_APPEND);
    EXPECT_EQ(sys_write(fd, "g", 1), 1);
    sys_close(fd);
    fd = sys_open(file.c_str(), SYS_WRONLY | SYS_TRUNC);
    sys_close(fd);
    EXPECT_TRUE(sys_stat(file.c_str(), &st));
    EXPECT_EQ(st.size, 0);
    EXPECT_TRUE(sys_stat(dir, &st));
    EXPECT_TRUE(st.is_dir);
    // st still describes the directory from the call before, and the failed call must clear its
    // exists flag.
    EXPECT_FALSE(sys_stat((std::string(dir) + "/none").c_str(), &st));
    EXPECT_FALSE(st.exists);
    // 4 and 2 ask for reading and writing together, which the owner has under mode 0640. No
    // execute bit is set, so the next call is refused.
    EXPECT_TRUE(sys_access(file.c_str(), 4 | 2));
    EXPECT_FALSE(sys_access(file.c_str(), 1));

    char real[SYS_PATH_MAX];
    EXPECT_TRUE(sys_realpath((std::string(dir) + "/./f").c_str(), real, sizeof real));
    // Compares just the end, because the path to the temporary directory may itself change when
    // links are resolved.
    EXPECT_EQ(std::string(real).substr(std::string(real).size() - 2), "/f");
    // Too small for any result here, and the call must fail with an error instead of cutting the
    // path.
    char tiny[4];
    EXPECT_FALSE(sys_realpath(dir, tiny, sizeof tiny));
    EXPECT_EQ(sys_errno(), ENAMETOOLONG);
    EXPECT_EQ(sys_rename(file.c_str(), (file + "2").c_str()), 0);
    EXPECT_EQ(sys_unlink((file + "2").c_str()), 0);
    // rmdir takes an empty directory only, so the file must have been renamed and removed first.
    rmdir(dir);
}

}  // namespace
