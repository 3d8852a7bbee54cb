// The swapper on the simulated PC: the bytes each device takes are the image's,
// the image comes back byte for byte after a program has used the memory, and a
// swap-in that fails or brings back other bytes stops with the stub's panic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/pc.h"
#include "platform/dos16/faults.h"
#include "platform/dos16/swapper.h"
#include "../shell_state.h"

namespace fs = std::filesystem;

namespace {

struct SwapperTest : testing::Test {
    ShellState state;
    fs::path dir;

    int saved_mode = 0;

    void SetUp() override {
        state.enter();
        saved_mode = swap_mode;
        swap_mode = SWAP_MODE_DISK | SWAP_MODE_EXPAND;
        char tmpl[] = "/tmp/quillon-swapper-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = fs::canonical(tmpl);
        ASSERT_TRUE(set_var("TMP", 0, dir.c_str()));
    }
    void TearDown() override {
        delete_swap_file();
        init_pc_from(nullptr);
        reset_simulated_pc();
        fs::remove_all(dir);
        swap_mode = saved_mode;
        state.leave();
    }
    void machine(const char* setting) {
        init_pc_from(setting);
        reset_simulated_pc();
    }
    std::vector<uint8_t> image() const {
        const uint8_t* m = simulated_memory() + image_start();
        return std::vector<uint8_t>(m, m + image_length());
    }
    // The stub's working fields differ between a copy and the image: the move
    // block of each transfer and the stack.
    static void blank_working_fields(std::vector<uint8_t>& bytes) {
        ResidentStub* s = resident_stub();
        for (auto [at, n] : {std::pair<const void*, size_t>{s->move_block, sizeof s->move_block},
                             {s->stack, sizeof s->stack}}) {
            size_t offset = static_cast<const uint8_t*>(at) - (simulated_memory() + image_start());
            memset(bytes.data() + offset, 0, n);
        }
    }
    size_t files_in_dir() const {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }
};

struct Device {
    const char* name;
    const char* setting;
    uint16_t method;
};
const Device devices[] = {
    {"disk", "", SWAP_DISK},
    {"EMS", "ems=1024", SWAP_EMS},
    {"XMS", "xms=1024", SWAP_XMS},
    {"BIOS", "extended=1024", SWAP_BIOS},
};

TEST_F(SwapperTest, EachDeviceHoldsTheImageAndGivesItBack) {
    for (const Device& d : devices) {
        machine(d.setting);
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(swap_out_only(d.method), 0) << d.name << round;
            std::vector<uint8_t> before = image();
            std::vector<uint8_t> held(before.size());
            ASSERT_TRUE(device_bytes(0, held.data(), held.size())) << d.name;
            blank_working_fields(before);
            blank_working_fields(held);
            EXPECT_TRUE(held == before) << d.name << " round " << round;
            give_memory_to_program();
            std::vector<uint8_t> used = image();
            blank_working_fields(used);
            EXPECT_FALSE(used == before) << d.name << ": the program left the memory as it was";
            swap_in_and_check();
            std::vector<uint8_t> after = image();
            blank_working_fields(after);
            EXPECT_TRUE(after == before) << d.name << " round " << round;
            release_swap_device();
        }
        delete_swap_file();
    }
}

TEST_F(SwapperTest, TheReusedSwapFileIsRewrittenFromCodeEndOnly) {
    machine("image=240");
    ASSERT_EQ(swap_out_only(SWAP_DISK), 0);
    EXPECT_EQ(resident_stub()->swap_file_reused, 0);
    EXPECT_EQ(resident_stub()->blocks_total, 16);  // 240 KB and its header: 16 blocks
    give_memory_to_program();
    swap_in_and_check();
    release_swap_device();
    ASSERT_NE(swap_file_name, nullptr);
    std::string name = swap_file_name;
    // the part below code end is not written again: a byte changed there in the
    // file stays changed, and comes back on the next swap-in
    size_t code_end = (resident_stub()->code_end - resident_stub()->arena_header) * 16;
    size_t probe = code_end - 100;
    ASSERT_GT(probe, SWAP_BLOCK);
    FILE* f = fopen(name.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, static_cast<long>(probe), SEEK_SET);
    int old = fgetc(f);
    fseek(f, static_cast<long>(probe), SEEK_SET);
    fputc(old ^ 0xff, f);
    fclose(f);
    ASSERT_EQ(swap_out_only(SWAP_DISK), 0);
    EXPECT_EQ(resident_stub()->swap_file_reused, 1);
    uint8_t b;
    ASSERT_TRUE(device_bytes(probe, &b, 1));
    EXPECT_EQ(b, old ^ 0xff);
    uint8_t first[SWAP_BLOCK];
    ASSERT_TRUE(device_bytes(0, first, sizeof first));
    EXPECT_EQ(memcmp(first, image().data(), 0x110), 0);  // block 0 is written again
    give_memory_to_program();
    EXPECT_EXIT(
        {
            if (!freopen("/dev/null", "r", stdin)) abort();
            swap_in_and_check();
            exit(0);
        },
        testing::ExitedWithCode(255), "PANIC: Swap file re-load error - REBOOT");
    release_swap_device();
    delete_swap_file();
    EXPECT_EQ(files_in_dir(), 0u);
}

// A failing or corrupting swap-in is never run on: the stub's panic, status 255,
// and no temporary file of the shell's is left.
TEST_F(SwapperTest, AFailedOrCorruptedSwapInStopsWithThePanic) {
    struct Case {
        const char* setting;
        uint16_t method;
    } cases[] = {
        {"fault=corrupt-in", SWAP_DISK},           {"ems=1024 fault=corrupt-in", SWAP_EMS},
        {"xms=1024 fault=corrupt-in", SWAP_XMS},   {"extended=1024 fault=corrupt-in", SWAP_BIOS},
        {"fault=disk-read", SWAP_DISK},            {"ems=1024 fault=ems-map-in", SWAP_EMS},
        {"xms=1024 fault=xms-move-in", SWAP_XMS},  {"extended=1024 fault=bios-move-in", SWAP_BIOS},
    };
    for (const Case& c : cases) {
        machine(c.setting);
        ASSERT_EQ(swap_out_only(c.method), 0) << c.setting;
        give_memory_to_program();
        EXPECT_EXIT(
            {
                // the panic is written to the screen: here standard error
                if (!freopen("/dev/null", "r", stdin)) abort();
                swap_in_and_check();
                exit(0);
            },
            testing::ExitedWithCode(255), "^PANIC: Swap file re-load error - REBOOT\n\r$")
            << c.setting;
        release_swap_device();
        delete_swap_file();
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(SwapperTest, AFailedSwapOutLeavesTheImageInPlace) {
    struct Case {
        const char* setting;
        uint16_t method;
    } cases[] = {
        {"fault=disk-write", SWAP_DISK},
        {"fault=disk-short", SWAP_DISK},
        {"ems=1024 fault=ems-map-out", SWAP_EMS},
        {"xms=1024 fault=xms-move-out", SWAP_XMS},
        {"extended=1024 fault=bios-move-out", SWAP_BIOS},
    };
    for (const Case& c : cases) {
        machine(c.setting);
        EXPECT_EQ(swap_out_only(c.method), -2) << c.setting;
        release_swap_device();
        delete_swap_file();
    }
}

TEST_F(SwapperTest, DevicesTooSmallOrMissingAreNotPrepared) {
    struct Case {
        const char* setting;
        uint16_t method;
    } cases[] = {
        {"", SWAP_EMS},         {"ems=0", SWAP_EMS},           {"ems=240", SWAP_EMS},
        {"xms=0", SWAP_XMS},    {"xms=255", SWAP_XMS},         {"", SWAP_BIOS},
        {"extended=256", SWAP_BIOS},
    };
    for (const Case& c : cases) {
        machine(c.setting);
        testing::internal::CaptureStderr();
        EXPECT_EQ(swap_out_only(c.method), -3) << c.setting;
        testing::internal::GetCapturedStderr();
    }
    // just big enough: 16 blocks of 16 KB (17 for the BIOS, which must have more)
    for (const char* setting : {"ems=256", "xms=256", "extended=272"}) {
        machine(setting);
        uint16_t method = setting[0] == 'e' && setting[1] == 'm' ? SWAP_EMS
                          : setting[0] == 'x'                  ? SWAP_XMS
                                                               : SWAP_BIOS;
        EXPECT_EQ(swap_out_only(method), 0) << setting;
        give_memory_to_program();
        swap_in_and_check();
        release_swap_device();
    }
}

// The environment block is at least ENVIRONMENTSPACE bytes: the shell's block,
// shrunk for the program, ends that much later.
TEST_F(SwapperTest, TheEnvironmentSpaceIsGivenToTheProgram) {
    machine("");
    auto shrunk_size = [&](const char* space) {
        set_var("ENVIRONMENTSPACE", 0, space);
        EXPECT_EQ(swap_out_only(SWAP_DISK), 0) << space;
        give_memory_to_program();
        const uint8_t* arena = simulated_memory() + image_start();
        unsigned size = arena[3] | (arena[4] << 8);
        EXPECT_EQ(arena[0], 'M');
        swap_in_and_check();
        release_swap_device();
        return size;
    };
    unsigned none = shrunk_size("");
    // without a space the block holds the two zero bytes that end it: one paragraph
    EXPECT_EQ(shrunk_size("4096"), none - 1 + 4096 / 16);
    EXPECT_EQ(shrunk_size("100"), none - 1 + 7);
    EXPECT_EQ(shrunk_size("junk"), none);
    delete_swap_file();
}

// The EXEC call's command tail and FCBs, as the stub keeps them: the quoted
// arguments joined by blanks, or " @name" for a response file.
TEST_F(SwapperTest, TheCommandTailAndTheFcbsOfTheExecCall) {
    machine("ems=1024");
    struct Case {
        std::vector<const char*> args;
        bool response;
        const char* tail;
        const char* fcb1;  // drive byte as a digit, then the 11 name bytes
        const char* fcb2;
    } cases[] = {
        {{"true", "file1.txt", "b:x.c"}, false, "file1.txt b:x.c", "0FILE1   TXT", "2X       C  "},
        {{"true", "two words", "*"}, false, "\"two words\" *", "0           ", "0           "},
        {{"true", "*.c", "a:?b*"}, false, "*.c a:?b*", "0????????C  ", "1?B??????   "},
        {{"true"}, false, "", "0           ", "0           "},
        {{"true", "@c:\\tmp\\sht00001.tmp"}, true, " @c:\\tmp\\sht00001.tmp", "0@C         ", "0           "},
    };
    char* envp[] = {const_cast<char*>("A=1"), nullptr};
    for (const Case& c : cases) {
        std::vector<char*> args;
        for (const char* a : c.args) args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        int error = 0;
        EXPECT_EQ(swap_run("/bin/true", "/bin/true", args.data(), envp, 0, c.response, &error), 0);
        const ResidentStub* s = resident_stub();
        std::string tail(reinterpret_cast<const char*>(s->command_tail + 1), s->command_tail[0]);
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(s->command_tail[1 + s->command_tail[0]], '\r') << c.tail;
        EXPECT_STREQ(s->program_path, "/bin/true");
        for (auto [fcb, want] : {std::pair{s->fcb1, c.fcb1}, {s->fcb2, c.fcb2}}) {
            std::string got(1, static_cast<char>('0' + fcb[0]));
            got.append(reinterpret_cast<const char*>(fcb + 1), 11);
            EXPECT_EQ(got, want) << c.tail;
        }
        EXPECT_EQ(s->method, SWAP_EMS);
        EXPECT_EQ(s->swap_handle, -1);  // the pages are given back
    }
}

}  // namespace
