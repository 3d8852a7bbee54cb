// The symbol tree's allocation-free half: unlinking a node, linking one back,
// and iterating backwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/symtree.h"

namespace {

// Keys are small integers carried in the key pointer itself.
void* key_of(intptr_t k) { return reinterpret_cast<void*>(k); }
intptr_t value_of(const void* key) { return reinterpret_cast<intptr_t>(key); }
int compare_ints(const void* a, const void* b) {
    intptr_t x = value_of(a), y = value_of(b);
    return x < y ? -1 : x > y;
}

// Height of a subtree; a wrong parent link, order or balance clears ok.
int checked_height(const TreeNode* n, const TreeNode* parent, bool& ok) {
    if (!n) return 0;
    if (n->parent != parent) ok = false;
    if ((n->left && compare_ints(n->left->key, n->key) >= 0) ||
        (n->right && compare_ints(n->right->key, n->key) <= 0))
        ok = false;
    int hl = checked_height(n->left, n, ok);
    int hr = checked_height(n->right, n, ok);
    if (n->balance != hr - hl || n->balance < -1 || n->balance > 1) ok = false;
    return 1 + std::max(hl, hr);
}

std::vector<intptr_t> forwards(TreeNode* root) {
    std::vector<intptr_t> keys;
    for (TreeNode* n = tree_first(root); n; n = tree_next(n)) keys.push_back(value_of(n->key));
    return keys;
}

std::vector<intptr_t> backwards(TreeNode* root) {
    std::vector<intptr_t> keys;
    for (TreeNode* n = tree_last(root); n; n = tree_prev(n)) keys.push_back(value_of(n->key));
    return keys;
}

struct TreeLinkTest : testing::Test {
    int saved_area = 0;
    void SetUp() override {
        saved_area = current_area;
        current_area = saved_area + 1;
    }
    void TearDown() override {
        release_area(saved_area + 1);
        current_area = saved_area;
    }
};

TEST_F(TreeLinkTest, TheEmptyAndTheOneNodeTree) {
    TreeNode* root = nullptr;
    EXPECT_EQ(tree_last(root), nullptr);
    EXPECT_EQ(tree_unlink(key_of(1), &root, compare_ints), nullptr);
    ASSERT_NE(tree_insert(key_of(5), &root, compare_ints), nullptr);
    EXPECT_EQ(tree_unlink(key_of(4), &root, compare_ints), nullptr);  // absent: nothing changes
    EXPECT_EQ(forwards(root), std::vector<intptr_t>{5});
    TreeNode* n = tree_unlink(key_of(5), &root, compare_ints);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(value_of(n->key), 5);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(tree_link(n, &root, compare_ints), n);
    EXPECT_EQ(root, n);
    EXPECT_EQ(n->parent, nullptr);
    EXPECT_EQ(backwards(root), std::vector<intptr_t>{5});
    release_block(n);
}

// Random insertions, unlinks and relinks against a set: after every step the
// tree is a valid AVL tree holding the set's keys in both directions, an
// unlinked node carries the key that left, and a link onto a present key
// changes nothing. Nothing but the insertions allocates.
TEST_F(TreeLinkTest, UnlinkAndLinkKeepTheTreeAndAllocateNothing) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 40; round++) {
        TreeNode* root = nullptr;
        std::set<intptr_t> model;
        std::vector<TreeNode*> loose;  // unlinked nodes, ours to link or free
        size_t inserted = 0;
        size_t blocks = count_blocks(0);
        for (int step = 0; step < 400; step++) {
            intptr_t k = static_cast<intptr_t>(rng() % 64);
            int what = static_cast<int>(rng() % 3);
            std::string trail = "round " + std::to_string(round) + " step " + std::to_string(step);
            if (what == 0) {
                bool fresh = !model.count(k);
                TreeNode* n = tree_insert(key_of(k), &root, compare_ints);
                ASSERT_NE(n, nullptr);
                if (fresh) inserted++;
                model.insert(k);
            } else if (what == 1) {
                TreeNode* n = tree_unlink(key_of(k), &root, compare_ints);
                if (!model.count(k)) {
                    EXPECT_EQ(n, nullptr) << trail;
                } else {
                    ASSERT_NE(n, nullptr) << trail;
                    EXPECT_EQ(value_of(n->key), k) << trail;
                    model.erase(k);
                    loose.push_back(n);
                }
            } else if (!loose.empty()) {
                TreeNode* n = loose.back();
                n->key = key_of(k);
                TreeNode* got = tree_link(n, &root, compare_ints);
                if (model.count(k)) {
                    EXPECT_NE(got, n) << trail;
                    EXPECT_EQ(value_of(got->key), k) << trail;
                } else {
                    EXPECT_EQ(got, n) << trail;
                    loose.pop_back();
                    model.insert(k);
                }
            }
            bool ok = true;
            checked_height(root, nullptr, ok);
            ASSERT_TRUE(ok) << trail;
            std::vector<intptr_t> expected(model.begin(), model.end());
            ASSERT_EQ(forwards(root), expected) << trail;
            std::reverse(expected.begin(), expected.end());
            ASSERT_EQ(backwards(root), expected) << trail;
            ASSERT_EQ(count_blocks(0), blocks + inserted) << trail;
        }
        for (TreeNode* n : loose) release_block(n);
        while (root) release_block(tree_unlink(root->key, &root, compare_ints));
        EXPECT_EQ(count_blocks(0), blocks);
    }
}

}  // namespace
