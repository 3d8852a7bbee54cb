// Command search and program launch: the EXTENDED_LINE table, quoting and the
// command-tail limit, the path search with its extension order, interpreter lines,
// the environment handed to programs, and the host's process start.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "exec/launch.h"
#include "host/files.h"
#include "host/process.h"
#include "host/sysio.h"
#include "platform/build_kind.h"
#include "tests/unit/shell_state.h"

namespace fs = std::filesystem;

namespace {

constexpr auto EXECUTABLE = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
constexpr auto PLAIN = fs::perms::owner_read | fs::perms::owner_write;

// A fresh variable tree from the defaults table in an area of its own, and a
// temporary directory; the drive table and the process's directory are put back.
struct LaunchTest : testing::Test {
    ShellState state;
    fs::path start_dir;
    fs::path dir;

    void SetUp() override {
        state.enter();
        start_dir = fs::current_path();
        char tmpl[] = "/tmp/quillon-launch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = fs::canonical(tmpl);
    }

    void TearDown() override {
        init_drives_from(nullptr);
        fs::current_path(start_dir);
        fs::remove_all(dir);
        state.leave();
    }

    std::string at(const std::string& rel) const { return (dir / rel).string(); }

    void write(const std::string& rel, const std::string& content, fs::perms perms = PLAIN) {
        fs::path p = dir / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        fs::permissions(p, perms);
    }

    void set(const char* name, const std::string& value) {
        ASSERT_TRUE(set_var(name, 0, value.c_str())) << name;
    }

    ExtLineInfo lookup(const char* name) {
        ExtLineInfo info = {0xdead, nullptr, 'x'};
        lookup_extended_line(name, &info);
        return info;
    }

    // search_path's kind and path (relative to dir when inside it).
    std::pair<int, std::string> search(const char* name) {
        char buffer[SEARCH_PATH_SIZE];
        int kind = search_path(buffer, name);
        std::string path = buffer;
        std::string prefix = dir.string() + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) path = path.substr(prefix.size());
        return {kind, path};
    }
};

// ---- EXTENDED_LINE ----

const char EXTENDED_LINE_FILE[] =
    "compile dos noswap\n"
    "linker = unix\n"
    "assemble environ ASMARGS 59\n"
    "copytree switch\n"
    "# comment dos\n"
    "Mixed.EXE DOS Export NoQuote   # a comment after the entry\n"
    "eq= unix switch\n"
    "pre =dos\n"
    "hexsep environ HEXARGS 0x3b\n"
    "octsep environ OCTARGS 073\n"
    "zerosep environ ZARGS 256\n"
    "badsep environ BARGS 5x\n"
    "noname environ 9bad switch\n"
    "envonly environ\n"
    "short\n"
    "lonely =\n"
    "twice unix\n"
    "twice dos\n"
    "flags noexpand noswap bogus\n"
    "typeset dos\n"
    "echo dos\n"
    "\tspaced\t\tunix\r\n";

TEST_F(LaunchTest, ExtendedLineEntries) {
    // one line longer than the 200-byte buffer: its second piece counts as a line
    std::string file = EXTENDED_LINE_FILE;
    file += "pad" + std::string(196, ' ') + "piece dos\n";
    write("ext", file);
    set("EXTENDED_LINE", at("ext"));
    struct Case {
        const char* name;
        uint32_t flags;
        const char* variable;
        char separator;
    } cases[] = {
        {"compile", EXT_DOS | EXT_NOSWAP, nullptr, ' '},
        {"c:/tools/Compile.exe", EXT_DOS | EXT_NOSWAP, nullptr, ' '},
        {"d:compile.com", EXT_DOS | EXT_NOSWAP, nullptr, ' '},
        {"sub\\compile", EXT_DOS | EXT_NOSWAP, nullptr, ' '},
        {"linker", EXT_UNIX, nullptr, ' '},
        {"assemble", EXT_ENVIRON, "ASMARGS", ';'},
        {"copytree", EXT_SWITCH, nullptr, ' '},
        {"mixed", EXT_DOS | EXT_EXPORT | EXT_NOQUOTE, nullptr, ' '},
        {"comment", 0, nullptr, ' '},
        {"eq", EXT_UNIX | EXT_SWITCH, nullptr, ' '},
        {"pre", EXT_DOS, nullptr, ' '},
        {"hexsep", EXT_ENVIRON, "HEXARGS", ';'},
        {"octsep", EXT_ENVIRON, "OCTARGS", ';'},
        {"zerosep", EXT_ENVIRON, "ZARGS", ' '},  // low byte 0
        {"badsep", EXT_ENVIRON, "BARGS", ' '},
        {"noname", EXT_SWITCH, nullptr, ' '},  // no valid name: flag words only
        {"envonly", 0, nullptr, ' '},
        {"short", 0, nullptr, ' '},
        {"lonely", 0, nullptr, ' '},
        {"twice", EXT_UNIX, nullptr, ' '},  // the first matching line decides
        {"flags", EXT_NOEXPAND | EXT_NOSWAP, nullptr, ' '},
        {"spaced", EXT_UNIX, nullptr, ' '},
        {"piece", EXT_DOS, nullptr, ' '},
        {"pad", 0, nullptr, ' '},
        {"unknown", 0, nullptr, ' '},
        // builtins: the table decides for those that take no file-name generation
        {"typeset", EXT_NOEXPAND | EXT_NOSPLIT, nullptr, ' '},
        {"[[", EXT_NOEXPAND | EXT_NOSPLIT, nullptr, ' '},
        {"echo", EXT_DOS, nullptr, ' '},
    };
    for (const Case& c : cases) {
        ExtLineInfo info = lookup(c.name);
        EXPECT_EQ(info.flags, c.flags) << c.name;
        EXPECT_EQ(info.separator, c.separator) << c.name;
        if (c.variable) {
            ASSERT_NE(info.variable, nullptr) << c.name;
            EXPECT_STREQ(info.variable, c.variable) << c.name;
        } else {
            EXPECT_EQ(info.variable, nullptr) << c.name;
        }
    }
}

TEST_F(LaunchTest, NoExtendedLineFileMeansNoEntry) {
    write("ext", "prog dos\n");
    EXPECT_EQ(lookup("prog").flags, 0u);  // EXTENDED_LINE unset
    set("EXTENDED_LINE", at("missing"));
    EXPECT_EQ(lookup("prog").flags, 0u);
    set("EXTENDED_LINE", at("ext"));
    EXPECT_EQ(lookup("prog").flags, EXT_DOS);
    // the builtin rule needs no file at all
    set("EXTENDED_LINE", "");
    EXPECT_EQ(lookup("alias").flags, EXT_NOEXPAND | EXT_NOSPLIT);
}

// ---- quoting and the command tail ----

// How a program splits a command line by the common DOS rules: 2n backslashes
// before a quote give n and the quote toggles quoting, 2n+1 give n and a literal
// quote, other backslashes are literal, blanks and tabs outside quotes separate.
std::vector<std::string> split_dos_command_line(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t run = 0;
                while (i < line.size() && line[i] == '\\') run++, i++;
                if (i < line.size() && line[i] == '"') {
                    arg.append(run / 2, '\\');
                    if (run % 2) arg += line[i++];
                } else {
                    arg.append(run, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                quoted = !quoted;
                i++;
                continue;
            }
            arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

TEST_F(LaunchTest, QuotedArguments) {
    struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"c\"d", "c\\\"d"},
        {"a b\"c", "\"a b\\\"c\""},
        {"a\\b c", "\"a\\b c\""},         // a backslash before another character stays
        {"a \\\"", "\"a \\\\\\\"\""},     // backslash + quote: three backslashes + quote
        {"dir\\ x\\", "\"dir\\ x\\\\\""},  // a final backslash is doubled before the quote
        {"end\\", "end\\"},               // nothing to quote: unchanged
        {"x\\\\\"y", "x\\\\\\\\\\\"y"},  // two backslashes before a quote: four, then \"
        {"a \\\\", "\"a \\\\\\\\\""},     // two final backslashes: four
        {"c:\\dir\\file", "c:\\dir\\file"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(quote_argument(c.arg), c.quoted) << c.arg;
        // and a program's own parsing gives the argument back
        EXPECT_EQ(split_dos_command_line(c.quoted), std::vector<std::string>{c.arg}) << c.arg;
    }
    // an argument needing no change is the same string
    const char* same = "unchanged";
    EXPECT_EQ(quote_argument(same), same);
}

TEST_F(LaunchTest, QuoteArgumentsReplacesUnlessNoquote) {
    char a[] = "a b", b[] = "c\"d", c[] = "e";
    char* args[] = {a, b, c, nullptr};
    EXPECT_EQ(quote_arguments(args, EXT_NOQUOTE), args);
    EXPECT_STREQ(args[0], "a b");
    EXPECT_STREQ(args[1], "c\"d");
    quote_arguments(args, 0);
    EXPECT_STREQ(args[0], "\"a b\"");
    EXPECT_STREQ(args[1], "c\\\"d");
    EXPECT_EQ(args[2], c);
}

TEST_F(LaunchTest, CommandTailLimit) {
    if constexpr (build_is_os2) GTEST_SKIP() << "the unit tests link a DOS build";
    struct Case {
        std::vector<std::string> args;
        uint32_t flags;
        bool fits;
    } cases[] = {
        {{std::string(124, 'a')}, 0, true},
        {{std::string(125, 'a')}, 0, false},
        {{std::string(62, 'a'), std::string(61, 'b')}, 0, true},   // 124 with the blank
        {{std::string(62, 'a'), std::string(62, 'b')}, 0, false},  // 125
        {{std::string(61, 'a') + " " + std::string(60, 'b')}, 0, true},   // quoted: 124
        {{std::string(61, 'a') + " " + std::string(61, 'b')}, 0, false},  // quoted: 125
        {{std::string(61, 'a') + " " + std::string(61, 'b')}, EXT_NOQUOTE, true},
        {{std::string(122, 'a') + "\""}, 0, true},
        {{std::string(123, 'a') + "\""}, 0, false},  // the quote's backslash counts
        {{"it's"}, 0, true},
        {{"it's"}, EXT_UNIX, false},  // a quote always goes to the response file
        {{"say \"hi\""}, EXT_UNIX, false},
        {{"plain"}, EXT_UNIX, true},
        {{}, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<char*> args;
        for (const std::string& s : c.args) args.push_back(copy_string(s.c_str()));
        args.push_back(nullptr);
        std::string what = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
        EXPECT_EQ(fits_command_line(args.data(), c.flags), c.fits) << what;
        if (!c.fits) {
            EXPECT_STREQ(launch_error_text(), "arg/env list too big") << what;
        }
        // measuring leaves the arguments as they were
        for (size_t i = 0; i < c.args.size(); i++) EXPECT_EQ(args[i], c.args[i]);
    }
}

// ---- the path search ----

TEST_F(LaunchTest, ExtensionOrder) {
    // every candidate present; each found one is removed to reveal the next
    const char* extensions[] = {"", ".exe", ".com", ".sh", ".ksh",
                                build_is_os2 ? ".cmd" : ".bat"};
    const int kinds[] = {PROG_SCRIPT, PROG_BINARY, PROG_BINARY, PROG_SCRIPT, PROG_SCRIPT, PROG_BATCH};
    for (const char* ext : extensions) write(std::string("bin/prog") + ext, "echo x\n", EXECUTABLE);
    write("bin/prog.cmd.txt", "not a candidate\n", EXECUTABLE);
    set("PATH", at("bin"));
    for (int i = 0; i < 6; i++) {
        auto [kind, path] = search("prog");
        EXPECT_EQ(kind, kinds[i]) << extensions[i];
        EXPECT_EQ(path, std::string("bin/prog") + extensions[i]);
        fs::remove(dir / path);
    }
    EXPECT_EQ(search("prog").first, PROG_NOT_FOUND);
    EXPECT_STREQ(launch_error_text(), "not found");
}

TEST_F(LaunchTest, PathElementsBeforeExtensions) {
    write("one/prog.bat", "echo\n");
    write("two/prog.exe", "x", EXECUTABLE);
    write("two/only.com", "x");
    set("PATH", ";" + at("nowhere") + ";" + at("one") + "/;" + at("two"));
    EXPECT_EQ(search("prog"), std::make_pair(int(PROG_BATCH), std::string("one/prog.bat")));
    EXPECT_EQ(search("only"), std::make_pair(int(PROG_BINARY), std::string("two/only.com")));
    EXPECT_EQ(search("prog.exe"), std::make_pair(int(PROG_BINARY), std::string("two/prog.exe")));
    // a name with a directory part is tried as given, not along PATH
    EXPECT_EQ(search("two/prog").first, PROG_NOT_FOUND);
    std::string full = at("two/prog");
    EXPECT_EQ(search(full.c_str()), std::make_pair(int(PROG_BINARY), std::string("two/prog.exe")));
}

TEST_F(LaunchTest, WhichCandidatesCount) {
    // (file written as "prog" or "prog.sh", its content, executable, what is found);
    // beside a "prog" stands prog.exe, beside a "prog.sh" prog.bat, to be found when
    // the first candidate is passed over
    struct Case {
        const char* what;
        const char* name;
        std::string content;
        bool executable;
        int kind;
        const char* found;
    } cases[] = {
        {"text, executable", "prog", "echo hi\n", true, PROG_SCRIPT, "prog"},
        {"text, not executable", "prog", "echo hi\n", false, PROG_BINARY, "prog.exe"},
        {"binary, executable", "prog", std::string("\x7f" "ELF\x02\x01", 6), true, PROG_BINARY, "prog"},
        {"binary, not executable", "prog", std::string("MZ\x01\x00", 4), false, PROG_BINARY, "prog.exe"},
        {"empty, executable", "prog", "", true, PROG_BINARY, "prog.exe"},
        {"byte below 8 after the first line", "prog", "echo hi\n\x07", true, PROG_BINARY, "prog"},
        {"tab and escape are text", "prog", "echo\thi\x1b[m\n", true, PROG_SCRIPT, "prog"},
        {"only 512 bytes are examined", "prog", std::string(512, 'a') + '\x01', true, PROG_SCRIPT, "prog"},
        {"script extension needs no permission", "prog.sh", "echo hi\n", false, PROG_SCRIPT, "prog.sh"},
        {"empty .sh", "prog.sh", "", false, PROG_BATCH, "prog.bat"},
        {"binary .sh", "prog.sh", std::string("\x01\x02", 2), false, PROG_BATCH, "prog.bat"},
    };
    set("PATH", at("bin"));
    for (const Case& c : cases) {
        fs::remove_all(dir / "bin");
        write(std::string("bin/") + c.name, c.content, c.executable ? EXECUTABLE : PLAIN);
        write(strcmp(c.name, "prog") == 0 ? "bin/prog.exe" : "bin/prog.bat", "x", EXECUTABLE);
        auto [kind, path] = search("prog");
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(path, std::string("bin/") + c.found) << c.what;
    }
}

TEST_F(LaunchTest, DirectoriesAreNotPrograms) {
    fs::create_directories(dir / "bin/prog");
    fs::create_directories(dir / "bin/tool.exe");
    write("bin/prog.com", "x");
    set("PATH", at("bin"));
    EXPECT_EQ(search("prog"), std::make_pair(int(PROG_BINARY), std::string("bin/prog.com")));
    EXPECT_EQ(search("tool").first, PROG_NOT_FOUND);
}

TEST_F(LaunchTest, CandidatesLongerThanTheBufferAreNotTried) {
    // a directory whose path with "/prog" is 93 characters: "prog" and "prog.sh" fit
    // in 96, "prog.exe" does not and must not be tried cut short
    std::string sub = std::string(93 - 5 - dir.string().size() - 1, 'd');
    write(sub + "/prog.exe", "x", EXECUTABLE);
    write(sub + "/prog.ex", "x", EXECUTABLE);
    set("PATH", at(sub));
    ASSERT_EQ(at(sub + "/prog").size(), 93u);
    EXPECT_EQ(search("prog").first, PROG_NOT_FOUND);
    write(sub + "/prog.sh", "echo\n");
    EXPECT_EQ(search("prog"), std::make_pair(int(PROG_SCRIPT), sub + "/prog.sh"));
    // an element that cannot hold the name at all is passed over
    set("PATH", at(sub + "/" + std::string(20, 'x')) + ";" + at(sub));
    EXPECT_EQ(search("prog").first, PROG_SCRIPT);
}

// ---- interpreter lines ----

TEST_F(LaunchTest, InterpreterLines) {
    struct Case {
        std::string content;
        bool script;
        const char* interp;
        int count;
    } cases[] = {
        {"#!c:/bin/perl -w\nprint;\n", true, "c:/bin/perl -w", 2},
        {"#!  /usr/bin/env  python3  \r\nrest\n", true, "/usr/bin/env  python3", 2},
        {"#!/bin/sh", true, "/bin/sh", 1},
        {"#!\necho\n", true, nullptr, 0},
        {"#!   \n", true, nullptr, 0},
        {"echo hi\n#!/bin/sh\n", true, nullptr, 0},
        {" #!/bin/sh\n", true, nullptr, 0},
        {"", false, nullptr, 0},
        {std::string("#!/bin/sh\n\0", 11), false, nullptr, 0},
    };
    for (const Case& c : cases) {
        write("script", c.content);
        char* interp = copy_string("stale");
        int count = -1;
        int fd = read_interpreter_line(at("script").c_str(), &interp, &count);
        EXPECT_EQ(fd >= 0, c.script) << c.content;
        if (fd < 0) continue;
        EXPECT_EQ(count, c.count) << c.content;
        if (c.interp) {
            ASSERT_NE(interp, nullptr) << c.content;
            EXPECT_STREQ(interp, c.interp);
        } else {
            EXPECT_EQ(interp, nullptr) << c.content;
        }
        // the descriptor is at the start of the file
        char first = 0;
        EXPECT_EQ(sys_read(fd, &first, 1), 1);
        EXPECT_EQ(first, c.content[0]);
        sys_close(fd);
    }
    EXPECT_EQ(read_interpreter_line(at("missing").c_str(), nullptr, nullptr), -1);
}

// ---- the environment handed to programs ----

std::vector<std::string> entries_of(char** envp, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (char** e = envp; e && *e; e++)
        for (const std::string& n : names)
            if (strncmp(*e, (n + "=").c_str(), n.size() + 1) == 0) out.push_back(*e);
    return out;
}

TEST_F(LaunchTest, EnvironmentInTheHostsForm) {
    fs::create_directories(dir / "c");
    ASSERT_TRUE(sys_chdir(dir.c_str()));
    init_drives_from(("c=" + at("c")).c_str());
    set("PATH", "c:/bin;;/usr/bin;q:/unmapped;c:/usr/bin");
    set("HOME", "c:/home");
    set("TMP", "/plain/tmp");
    set("SHELL", "c:/bin/sh.exe");
    set("OTHER", "c:/left/alone");
    set("SRC", "c:/src/dir");
    add_var_flags("OTHER", VAR_EXPORT);
    add_var_flags("TMP", VAR_EXPORT);
    add_var_flags("SRC", VAR_EXPORT | VAR_MSDOS);
    std::vector<std::string> names = {"PATH", "HOME", "TMP", "SHELL", "OTHER", "SRC"};
    std::string c = at("c");
    // (the tree's order is the names' byte order)
    EXPECT_EQ(entries_of(launch_environment(0), names),
              (std::vector<std::string>{"HOME=" + c + "/home", "OTHER=c:/left/alone",
                                        "PATH=" + c + "/bin::/usr/bin:" + c + "/usr/bin",
                                        "SHELL=" + c + "/bin/sh.exe", "SRC=c:/src/dir",
                                        "TMP=/plain/tmp"}));
    // the program's export flag gives MS-DOS Format values their backslashes
    EXPECT_EQ(entries_of(launch_environment(EXT_EXPORT), {"SRC"}),
              std::vector<std::string>{"SRC=c:\\src\\dir"});
}

TEST_F(LaunchTest, SemicolonPathWithoutDrives) {
    set("PATH", "/usr/bin;/bin;");
    EXPECT_EQ(entries_of(launch_environment(0), {"PATH"}),
              std::vector<std::string>{"PATH=/usr/bin:/bin:"});
    // drive elements mean nothing to the host without drives
    set("PATH", ";c:/bin;c:/usr/bin");
    EXPECT_EQ(entries_of(launch_environment(0), {"PATH"}), std::vector<std::string>{"PATH="});
}

TEST_F(LaunchTest, EnvironmentTooBig) {
    set("BIG", std::string(32000, 'x'));
    add_var_flags("BIG", VAR_EXPORT);
    EXPECT_NE(launch_environment(0), nullptr);
    set("BIG", std::string(32600, 'x'));
    EXPECT_EQ(launch_environment(0), nullptr);
    // a big variable that is not exported does not count
    clear_var_flags("BIG", VAR_EXPORT);
    EXPECT_NE(launch_environment(0), nullptr);
}

// ---- starting a program ----

int spawn(const std::vector<const char*>& args, int* err) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    return sys_spawn_wait(args[0], argv.data(), envp, err);
}

TEST(Spawn, ExitCodesAndSignals) {
    struct {
        const char* command;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + 15},
        {"kill -KILL $$", 128 + 9},
        {"test \"$PATH\" = /usr/bin:/bin", 0},  // the environment given, nothing else
    };
    for (const auto& c : cases) {
        int err = 0;
        EXPECT_EQ(spawn({"/bin/sh", "-c", c.command}, &err), c.status) << c.command;
    }
}

TEST(Spawn, FailuresToStart) {
    char dir[] = "/tmp/quillon-spawn-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string text = std::string(dir) + "/text";
    std::ofstream(text) << "no interpreter line\n";
    fs::permissions(text, EXECUTABLE);
    std::string plain = std::string(dir) + "/plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    struct {
        std::string path;
        int error;
    } cases[] = {
        {std::string(dir) + "/missing", ENOENT},
        {text, ENOEXEC},
        {plain, EACCES},
        {dir, EACCES},
    };
    for (const auto& c : cases) {
        int err = 0;
        EXPECT_EQ(spawn({c.path.c_str()}, &err), -1) << c.path;
        EXPECT_EQ(err, c.error) << c.path;
    }
    fs::remove_all(dir);
}

TEST(Spawn, OnlyTheUserDescriptorsAreInherited) {
    int user = open("/dev/null", O_RDONLY);
    ASSERT_GE(user, 0);
    ASSERT_EQ(dup2(user, 7), 7);
    // a private descriptor without close-on-exec, as F_DUPFD makes them
    ASSERT_EQ(fcntl(user, F_DUPFD, 15), 15);
    int err = 0;
    EXPECT_EQ(spawn({"/bin/sh", "-c", "test -e /proc/self/fd/7"}, &err), 0);
    EXPECT_EQ(spawn({"/bin/sh", "-c", "test -e /proc/self/fd/15"}, &err), 1);
    close(15);
    close(7);
    close(user);
}

}  // namespace
