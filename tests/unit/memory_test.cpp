// Area-tagged allocation and the message routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "language/parser.h"
#include "language/source.h"

namespace {

// Exercises area-tagged allocation, then the message and unwinding routines, all of which work on
// global state. An allocation test opens an AreaGuard, raises current_area and allocates there;
// when the guard leaves scope it releases the levels above the one it found and puts that level
// back, so blocks of those levels do not leak into the next test. The error tests open an
// ErrorState in the same way for the interactive flag, options and parse state, then check
// captured stderr, exit_status and the code carried by ShellUnwind.
struct AreaGuard {
    int saved = current_area;
    ~AreaGuard() {
        release_area(saved + 1);
        current_area = saved;
    }
};

TEST(Memory, AreaReleaseKeepsEnclosingLevels) {
    AreaGuard guard;
    int base = current_area + 1;
    current_area = base;
    void* outer = must_alloc(10);
    current_area = base + 1;
    for (int i = 0; i < 100; i++) must_alloc(i + 1);
    void* inner = must_alloc(8);
    EXPECT_EQ(block_area(inner), base + 1);
    release_area(base + 1);
    EXPECT_EQ(count_blocks(base + 1), 0u);
    // The count takes in the given level and those above it, so the sweep must have removed the
    // 101 inner blocks for `outer` to be the one left.
    EXPECT_EQ(count_blocks(base), 1u);
    // a block the sweep freed is no longer a block: releasing it does nothing
    release_block(inner);
    release_block(outer);
    EXPECT_EQ(count_blocks(base), 0u);
}

TEST(Memory, BlocksAreZeroFilledAndSized) {
    AreaGuard guard;
    current_area++;
    auto* p = static_cast<unsigned char*>(must_alloc(64));
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(block_size(p), 64u);
    EXPECT_EQ(block_size(must_alloc(0)), 1u);  // a request is for at least one byte
}

TEST(Memory, GrowBlockKeepsTheOldArea) {
    AreaGuard guard;
    current_area++;
    // Area 0 lies below every level a sweep from 1 reaches, which is what makes the block
    // permanent; it must then be released by hand.
    auto* v = static_cast<char*>(set_block_area(must_alloc(4), 0));
    memcpy(v, "abc", 4);
    current_area++;
    auto* w = static_cast<char*>(grow_block(v, 100));
    EXPECT_EQ(block_area(w), 0);
    EXPECT_STREQ(w, "abc");
    release_area(1);
    EXPECT_STREQ(w, "abc");  // permanent: survives the sweep
    release_block(w);
}

TEST(Memory, StringsAndVectors) {
    AreaGuard guard;
    current_area++;
    char* s = save_string("perm");
    char* t = copy_string("temp");
    EXPECT_EQ(block_area(s), 0);
    EXPECT_EQ(block_area(t), current_area);
    // Two strings go into three slots: zero filling leaves the third one null, and that null ends
    // the vector for release_vector.
    auto* vec = static_cast<char**>(must_alloc(3 * sizeof(char*)));
    vec[0] = copy_string("a");
    vec[1] = copy_string("b");
    size_t before = count_blocks(current_area);
    release_vector(vec);
    // Three blocks go: the two strings and the vector that held them.
    EXPECT_EQ(count_blocks(current_area), before - 3);
    release_block(s);
    release_block(nullptr);
    release_block(null_value);
    int not_a_block = 0;
    release_block(&not_a_block);  // ignored
    void* d = dup_block(t);
    EXPECT_STREQ(static_cast<char*>(d), "temp");
}

TEST(Memory, ManyBlocksAcrossLevels) {
    AreaGuard guard;
    int base = current_area + 1;
    std::vector<void*> kept;
    for (int level = 0; level < 50; level++) {
        current_area = base + level;
        for (int i = 0; i < 200; i++) {
            void* p = must_alloc(16);
            if (i % 50 == 0) kept.push_back(p);
        }
    }
    for (size_t i = 0; i < kept.size(); i += 2) release_block(kept[i]);
    release_area(base + 25);
    EXPECT_EQ(count_blocks(base + 25), 0u);
    // Levels base to base + 24 remain with 200 blocks each. Every level put 4 blocks in `kept` (i
    // = 0, 50, 100, 150) and every second one was released, so 25 levels lost 2 each: 5000 - 50 =
    // 4950.
    EXPECT_EQ(count_blocks(base), 25u * 200 - 50);
}

// Message routines: status, prefixes and the transfer to the recovery point.
struct ErrorState {
    bool saved_interactive = interactive;
    ShellOptions saved_options = shell_options;
    ParseSave saved_parse;
    ErrorState() { save_parse_state(saved_parse); }
    ~ErrorState() {
        interactive = saved_interactive;
        shell_options = saved_options;
        restore_parse_state(saved_parse);
    }
};

TEST(Errors, WarningSetsStatusAndReturnsOne) {
    ErrorState state;
    exit_status = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(print_warning("%s: %s", "cd", "bad"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cd: bad\n");
    EXPECT_EQ(exit_status, -1);
}

TEST(Errors, PrefixNamesTheSourceAndLine) {
    ErrorState state;
    interactive = true;
    InputSource file = {};
    file.name = "t.sh";
    file.line = 3;
    file.kind = SRC_FILE;
    InputSource alias = {};
    alias.kind = SRC_ALIAS;
    alias.link = &file;
    struct Case {
        InputSource* source;
        const char* expected;
    } cases[] = {
        {&file, "t.sh: at line 3, oops\n"},
        {&alias, "t.sh: at line 3, oops\n"},  // an alias text reports its file
        {nullptr, "sh: oops\n"},
    };
    for (const Case& c : cases) {
        scanner.source = c.source;
        testing::internal::CaptureStderr();
        // Starts at 0 so that a print_error_at which returned instead of unwinding would fail the
        // check for 1 below.
        int code = 0;
        try {
            RecoveryPoint point;
            print_error_at("oops");
        } catch (ShellUnwind& u) {
            code = u.code;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(exit_status, -1);
    }
}

TEST(Errors, NoexecReturnsAfterTheMessage) {
    ErrorState state;
    interactive = false;
    set_opt('n', true);
    testing::internal::CaptureStderr();
    // There is no try block here: an unwind to this point would leave the test as an uncaught
    // exception and fail it.
    RecoveryPoint point;
    print_error("%s", "syntax");  // returns: a syntax check goes on
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "syntax\n");
}

TEST(Errors, RecoveryPointsNest) {
    ErrorState state;
    interactive = true;
    EXPECT_EQ(env.recovery_point, nullptr);
    int outer_hits = 0, inner_hits = 0;
    try {
        RecoveryPoint outer;
        try {
            RecoveryPoint inner;
            unwind(1);
        } catch (ShellUnwind&) {
            inner_hits++;
        }
        // Leaving the inner try block destroyed `inner`, which must hand the role of current point
        // back to `outer`.
        EXPECT_EQ(env.recovery_point, &outer);
        unwind(2);
    } catch (ShellUnwind& u) {
        outer_hits++;
        EXPECT_EQ(u.code, 2);
    }
    EXPECT_EQ(inner_hits, 1);
    EXPECT_EQ(outer_hits, 1);
    EXPECT_EQ(env.recovery_point, nullptr);
    unwind(1);  // no point installed: returns
}

TEST(Errors, FramesRestoreTheEnclosingState) {
    ErrorState state;
    char buffer[8];
    env.file_line_buffer = buffer;
    env.private_fds = 0;
    push_env();
    EXPECT_EQ(env.file_line_buffer, buffer);
    EXPECT_NE(env.saved_frame, nullptr);
    // Changed inside the pushed frame, so the check after pop_env can pass only if the enclosing
    // value was really brought back.
    env.file_line_buffer = nullptr;
    pop_env();
    EXPECT_EQ(env.file_line_buffer, buffer);
    EXPECT_EQ(env.saved_frame, nullptr);
    pop_env();  // outermost: nothing
    // `buffer` is a local array, so the global pointer must not outlive this test.
    env.file_line_buffer = nullptr;
}

}  // namespace
