// Small-block reuse: recycled blocks come back clean, sized and tagged, and
// release_block still ignores anything that is not a live block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"

namespace {

struct AreaGuard {
    int saved = current_area;
    ~AreaGuard() {
        release_area(saved + 1);
        current_area = saved;
    }
};

// Sizes at and around every class boundary, and past the small limit.
const size_t kSizes[] = {1, 15, 16, 17, 31, 32, 33, 48, 49, 64, 65, 96, 97,
                         128, 129, 192, 193, 255, 256, 257, 1000, 5000};

TEST(MemoryPool, ReusedBlocksAreZeroFilledAndKeepTheirSize) {
    AreaGuard guard;
    int level = current_area + 1;
    for (size_t size : kSizes) {
        current_area = level;
        // dirty a batch of blocks, free them one way or the other, then take them again
        for (int way = 0; way < 2; way++) {
            std::vector<unsigned char*> dirty;
            for (int i = 0; i < 20; i++) {
                auto* p = static_cast<unsigned char*>(must_alloc(size));
                memset(p, 0xa5, size);
                dirty.push_back(p);
            }
            if (way == 0) {
                for (unsigned char* p : dirty) release_block(p);
            } else {
                release_area(level);
            }
            for (int i = 0; i < 20; i++) {
                auto* p = static_cast<unsigned char*>(must_alloc(size));
                ASSERT_EQ(block_size(p), size) << size;
                ASSERT_EQ(block_area(p), level) << size;
                for (size_t k = 0; k < size; k++) ASSERT_EQ(p[k], 0) << size << " at " << k;
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            }
            release_area(level);
        }
    }
}

TEST(MemoryPool, ReleaseIgnoresWhatIsNotALiveBlock) {
    AreaGuard guard;
    int level = current_area + 1;
    current_area = level;
    for (size_t size : kSizes) {
        auto* a = static_cast<char*>(must_alloc(size));
        auto* b = static_cast<char*>(must_alloc(size));
        size_t before = count_blocks(level);
        // inside a block, just before one, and a block already released
        release_block(a + 1);
        if (size >= 16) release_block(a + 16);
        release_block(a - 16);
        EXPECT_EQ(count_blocks(level), before) << size;
        release_block(b);
        release_block(b);
        EXPECT_EQ(count_blocks(level), before - 1) << size;
        // the neighbour is untouched and still live
        EXPECT_EQ(block_size(a), size);
        release_block(a);
        EXPECT_EQ(count_blocks(level), before - 2) << size;
    }
    char on_stack[64] = {};
    release_block(on_stack + 32);
    static char in_data[512];
    release_block(in_data + 64);
    EXPECT_EQ(count_blocks(level), 0u);
}

TEST(MemoryPool, RetaggedSmallBlocksSurviveTheSweepOfTheirOldArea) {
    AreaGuard guard;
    int level = current_area + 1;
    current_area = level + 1;
    std::vector<char*> kept;
    for (int i = 0; i < 3000; i++) {
        auto* p = static_cast<char*>(must_alloc(1 + i % 300));
        if (i % 3 == 0) {
            set_block_area(p, level);
            p[0] = 'k';
            kept.push_back(p);
        }
    }
    release_area(level + 1);
    EXPECT_EQ(count_blocks(level), kept.size());
    // fresh blocks from the freed slots do not overlap the kept ones
    for (int i = 0; i < 3000; i++) memset(must_alloc(1 + i % 300), 'x', 1 + i % 300);
    for (char* p : kept) ASSERT_EQ(p[0], 'k');
    release_area(level + 1);
    EXPECT_EQ(count_blocks(level), kept.size());
    for (char* p : kept) release_block(p);
    EXPECT_EQ(count_blocks(level), 0u);
}

}  // namespace
