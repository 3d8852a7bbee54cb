// The line editor's key table: which key runs which row, the key file's lines and
// name, and the options set -o reaches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/memory.h"
#include "core/variables.h"
#include "interactive/edit.h"

namespace {

// Every test starts from the default table and leaves it so.
struct KeyTableTest : testing::Test {
    // key_table is a global, so a row changed by one test would reach the next. TearDown runs even
    // when an ASSERT ends a test early, which keeps the table clean for tests outside this fixture
    // too.
    void SetUp() override { reset_key_table(&key_table); }
    void TearDown() override { reset_key_table(&key_table); }
};

// One key as the pair that lookup_key receives, and the row index it must return. With character 0
// or 255 the scan code tells the keys apart; with other characters the scan code is ignored, so
// 8/0x0e and 8/0x23 find the same row.
struct LookupCase {
    int character, scan;
    int row;  // -1: no row
};

TEST_F(KeyTableTest, KeysFindTheirRows) {
    // A row bound to 255 needs Alt: 255/118 finds ROW_CLEAR and 0/118 finds nothing. The reverse
    // does not hold in general, since 255/72 does not fall back to 0/72, while 255/104 does reach
    // the row bound as 0/104.
    const LookupCase cases[] = {
        {0, 72, ROW_PREVIOUS},         // Up
        {0, 80, ROW_NEXT},             // Down
        {0, 73, ROW_SCAN_BACKWARD},    // PgUp
        {0, 116, ROW_WORD_RIGHT},      // Ctrl+Right
        {0, 119, ROW_COMPLETE},        // Ctrl+Home
        {0, 15, ROW_DIRECTORY},        // Shift+Tab
        {255, 118, ROW_CLEAR},         // Alt+Ctrl+PgDn
        {0, 118, -1},                  // Ctrl+PgDn without Alt
        {255, 72, -1},                 // Alt+Up
        {255, 104, ROW_JOBS},          // Alt+F1, bound as 0/104: a key only Alt gives
        {0, 104, ROW_JOBS},
        {8, 0x0e, ROW_DELETE_LEFT},    // Backspace: the scan code does not count
        {8, 0x23, ROW_DELETE_LEFT},    // Ctrl+H
        {20, 0x14, ROW_TRANSPOSE},     // Ctrl+T
        {17, 0x10, ROW_QUOTE},         // Ctrl+Q
        {'a', 0x1e, -1},               // an ordinary character
        {1, 0x1e, -1},                 // Ctrl+A: the Bell option row is no key
        {4, 0x20, -1},                 // Ctrl+D: EOFKey is an option, not a key row
        {0, 0, -1},                    // an unknown sequence
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(lookup_key(&key_table, c.character, c.scan), c.row)
            << "key " << c.character << "/" << c.scan;
}

TEST_F(KeyTableTest, FirstMatchingRowWins) {
    // a key bound twice runs the earlier row
    key_table.rows[ROW_JOBS].character = 0;
    // ROW_JOBS now has the same pair as the default ROW_PREVIOUS, 0/72. The expected winner
    // depends on ROW_PREVIOUS standing before ROW_JOBS in the table, so reordering the rows
    // changes the outcome.
    key_table.rows[ROW_JOBS].scan = 72;
    EXPECT_EQ(lookup_key(&key_table, 0, 72), ROW_PREVIOUS);
    // Character 0 stays and only the scan code moves, so the earlier row stops matching 0/72 and
    // the search goes on to ROW_JOBS.
    key_table.rows[ROW_PREVIOUS].scan = 1;
    EXPECT_EQ(lookup_key(&key_table, 0, 72), ROW_JOBS);
}

// Names must match over their whole length: Bel is too short and Bells too long for Bell. The
// spelling ScanForeward is the one key files use, so correcting it would make their lines fail.
TEST(KeyNames, MatchWithoutRegardToCase) {
    const struct {
        const char* name;
        int row;
    } cases[] = {
        {"ScanForeward", ROW_SCAN_FOREWARD}, {"scanforeward", ROW_SCAN_FOREWARD},
        {"EOFKEY", ROW_EOF_KEY},             {"rootdrive", ROW_ROOT_DRIVE},
        {"Quote", ROW_QUOTE},                {"ScanForward", -1},
        {"Bel", -1},                         {"Bells", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(find_key_row(c.name), c.row) << c.name;
}

// The character and scan code are what the row must hold after the line; both are ignored when row
// is -1.
struct KeyLineCase {
    const char* line;
    int row;  // -1: the line changes nothing
    int character, scan;
};

TEST_F(KeyTableTest, KeyFileLines) {
    // A line is a name, a character and an optional scan code that becomes 0 when left out. An
    // equals sign needs a blank on at least one side. Numbers follow the C prefixes, so 0x1b is
    // 27, 013 is 11 and 08 is refused; -1 is stored as 255, but 256 is out of range.
    const KeyLineCase cases[] = {
        {"Previous 0 72", ROW_PREVIOUS, 0, 72},
        {"Previous 0 71\n", ROW_PREVIOUS, 0, 71},
        {"Clear 0 118", ROW_CLEAR, 0, 118},
        {"EOFKey = 26", ROW_EOF_KEY, 26, 0},
        {"EOFKey= 26", ROW_EOF_KEY, 26, 0},
        {"EOFKey =26", ROW_EOF_KEY, 26, 0},
        {"EOFKey =26 3", ROW_EOF_KEY, 26, 3},
        {"Bell 0", ROW_BELL, 0, 0},
        {"  insertmode\t1   # every line in insert mode", ROW_INSERT_MODE, 1, 0},
        {"Left 0x1b 013", ROW_LEFT, 27, 11},
        {"Left 0X1B 0", ROW_LEFT, 27, 0},
        {"Right -1 +77", ROW_RIGHT, 255, 77},
        {"Start 2 3#comment", ROW_START, 2, 3},
        {"Quote 1 2 3", ROW_QUOTE, 1, 0},  // more than three words: no scan code
        // refused lines
        {"Left", -1, 0, 0},
        {"Left =", -1, 0, 0},
        {"", -1, 0, 0},
        {"# Left 1 2", -1, 0, 0},
        {"Left# 1 2", -1, 0, 0},
        {"NoSuchKey 1 2", -1, 0, 0},
        {"Left 12abc", -1, 0, 0},
        {"Left 1 x", -1, 0, 0},
        {"Left 0x", -1, 0, 0},
        {"Left 08", -1, 0, 0},
        {"Left 256", -1, 0, 0},
        {"Left 99999999999999999999", -1, 0, 0},
        {"Left - 3", -1, 0, 0},
        {"Left=1", -1, 0, 0},
    };
    for (const KeyLineCase& c : cases) {
        reset_key_table(&key_table);
        KeyTable before = key_table;
        char line[128];
        // The cases are string constants, so the parser gets a writable copy.
        snprintf(line, sizeof line, "%s", c.line);
        bool applied = apply_key_line(&key_table, line);
        EXPECT_EQ(applied, c.row >= 0) << c.line;
        // Comparing the whole table catches a line that lands in a wrong row, and a refused line
        // that was half applied, such as "Left 1 x" storing its 1 before the x is rejected.
        for (int i = 0; i < KEY_ROWS; i++) {
            int character = i == c.row ? c.character : before.rows[i].character;
            int scan = i == c.row ? c.scan : before.rows[i].scan;
            EXPECT_EQ(key_table.rows[i].character, character) << c.line << " row " << i;
            EXPECT_EQ(key_table.rows[i].scan, scan) << c.line << " row " << i;
        }
    }
}

// Binary mode keeps the newlines as given. The unnamed stream is closed at the end of its
// statement, so the text is on disk before the path is returned. A later call with the same name
// overwrites the file.
std::string temp_file(const char* name, const std::string& text) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillon_editor_test";
    std::filesystem::create_directories(dir);
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST_F(KeyTableTest, KeyFileLaterLinesOverrideAndLongLinesSplit) {
    // The bad line must not stop the reading, so Previous ends at 2. The 300 blanks make a long
    // line: its blank pieces change nothing, and Bell 0 still applies as long as no cut falls
    // inside it.
    std::string text = "Previous 0 1\nbad line here\nPrevious 0 2\n" + std::string(300, ' ') +
                       "Bell 0\nNext 0 5";  // the last line has no newline
    std::string path = temp_file("keys.ini", text);
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_TRUE(f);
    read_key_file(&key_table, f);
    // read_key_file leaves the stream open, so closing it is the caller's job.
    fclose(f);
    EXPECT_EQ(key_table.rows[ROW_PREVIOUS].scan, 2);
    EXPECT_EQ(key_table.rows[ROW_BELL].character, 0);
    EXPECT_EQ(key_table.rows[ROW_NEXT].scan, 5);
}

TEST(KeyFileName, FromShell) {
    const struct {
        const char* shell;
        const char* name;
    } cases[] = {
        {"c:/bin/sh.exe", "c:/bin/sh.ini"},
        {"/usr/bin/quillon", "/usr/bin/quillon.ini"},
        {"/opt/v1.2/sh", "/opt/v1.2/sh.ini"},
        {"sh.tar.gz", "sh.tar.ini"},
        {"c:\\dos\\sh.exe", "c:\\dos\\sh.ini"},
        {"", ".ini"},
        {nullptr, ".ini"},
    };
    // The text after the last dot of the final path component is replaced: sh.tar.gz keeps its
    // .tar, and the dot in v1.2 is left alone because it belongs to a directory.
    for (const auto& c : cases) {
        char out[200];
        ASSERT_TRUE(key_file_name(c.shell, out, sizeof out)) << c.name;
        EXPECT_STREQ(out, c.name);
    }
    // The result /bin/sh.ini needs 12 bytes with its final 0, so 8 are too few. The call must then
    // leave an empty string, not a cut-off name that could open some other file.
    char small[8];
    EXPECT_FALSE(key_file_name("/bin/sh.exe", small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST_F(KeyTableTest, LoadKeyFileFollowsShell) {
    std::string ini = temp_file("quillon.ini", "InsertMode 1\nClear 0 118\n");
    // Swapping the four characters .ini for .exe gives a shell path whose key file name leads back
    // to the file just written.
    std::string shell = ini.substr(0, ini.size() - 4) + ".exe";
    ASSERT_TRUE(set_var("SHELL", 0, shell.c_str()));
    load_key_file();
    EXPECT_EQ(key_table.rows[ROW_INSERT_MODE].character, 1);
    // By default 0/118 finds no row, so this shows that lookups use the loaded binding.
    EXPECT_EQ(lookup_key(&key_table, 0, 118), ROW_CLEAR);
    // a missing key file changes nothing
    reset_key_table(&key_table);
    // The path goes through a directory that does not exist, so there is no key file to open.
    ASSERT_TRUE(set_var("SHELL", 0, (shell + "-missing/sh").c_str()));
    load_key_file();
    EXPECT_EQ(key_table.rows[ROW_INSERT_MODE].character, 0);
    // The fixture resets only the key table, so the variable has to be cleared here.
    set_var("SHELL", 0, "");
}

TEST_F(KeyTableTest, SetOptionReachesOptionRowsOnly) {
    const struct {
        const char* name;
        bool on;
        int row;  // -1: no editor option
    } cases[] = {
        {"Bell", false, ROW_BELL},         {"bell", true, ROW_BELL},
        {"INSERTMODE", true, ROW_INSERT_MODE}, {"HalfHeight", true, ROW_HALF_HEIGHT},
        {"EOFKey", false, ROW_EOF_KEY},    {"EOFKey", true, ROW_EOF_KEY},
        {"RootDrive", true, ROW_ROOT_DRIVE},
        {"Previous", true, -1},            {"Quote", false, -1},
        {"vi", true, -1},                  {"", true, -1},
    };
    // Previous and Quote are valid names in a key file but must be refused here, or set -o could
    // overwrite the character of a key binding.
    for (const auto& c : cases) {
        reset_key_table(&key_table);
        KeyTable before = key_table;
        EXPECT_EQ(editor_set_option(c.name, c.on), c.row >= 0) << c.name;
        for (int i = 0; i < KEY_ROWS; i++) {
            // For a refused name c.row is -1 and matches no index, so every row must equal its
            // earlier value. An accepted option stores 1 or 0 as the character and leaves the scan
            // code alone.
            int expected = i == c.row ? (c.on ? 1 : 0) : before.rows[i].character;
            EXPECT_EQ(key_table.rows[i].character, expected) << c.name << " row " << i;
            EXPECT_EQ(key_table.rows[i].scan, before.rows[i].scan) << c.name << " row " << i;
        }
    }
}

}  // namespace
