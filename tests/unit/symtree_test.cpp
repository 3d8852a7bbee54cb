// The ordered symbol tree: insertion, deletion, rebalancing, the walk and iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
// Keys are compared as numbers and never dereferenced, so no storage stands behind them and block
// counts cover the nodes alone.
intptr_t value_of(const void* key) { return reinterpret_cast<intptr_t>(key); }
// Gives -1, 0 or 1 by comparison, since the difference of two intptr_t values need not fit into an
// int.
int compare_ints(const void* a, const void* b) {
    intptr_t x = value_of(a), y = value_of(b);
    return x < y ? -1 : x > y;
}

// Height of a subtree, checking on the way every balance, every parent link and
// the search order; a fault marks ok false.
int check_subtree(TreeNode* n, TreeNode* parent, bool& ok, std::string& why) {
    // An empty subtree has height 0, so a leaf has height 1 and balance 0.
    if (!n) return 0;
    if (n->parent != parent) {
        ok = false;
        why = "parent link of " + std::to_string(value_of(n->key));
    }
    // Each node is compared with its direct children only. The order across deeper levels is
    // covered where a test also compares the in_order list.
    if ((n->left && compare_ints(n->left->key, n->key) >= 0) ||
        (n->right && compare_ints(n->right->key, n->key) <= 0)) {
        ok = false;
        why = "search order at " + std::to_string(value_of(n->key));
    }
    int hl = check_subtree(n->left, n, ok, why);
    int hr = check_subtree(n->right, n, ok, why);
    // The balance is the right height minus the left: a node whose only child is a right leaf must
    // hold 1. Checking goes on after a fault, so why describes the last one found.
    if (n->balance != hr - hl || n->balance < -1 || n->balance > 1) {
        ok = false;
        why = "balance of " + std::to_string(value_of(n->key)) + " is " +
              std::to_string(n->balance) + ", heights " + std::to_string(hl) + "/" +
              std::to_string(hr);
    }
    return 1 + std::max(hl, hr);
}

// Uses tree_first and tree_next, so it also tests stepping from node to node, which the recursive
// check does not touch.
std::vector<intptr_t> in_order(TreeNode* root) {
    std::vector<intptr_t> keys;
    for (TreeNode* n = tree_first(root); n; n = tree_next(n)) keys.push_back(value_of(n->key));
    return keys;
}

// Keys seen by a walk acting on orders 1 and 3 only.
std::vector<intptr_t> walked;
// The walk reports an inner node before its left subtree (0), between the subtrees (1) and after
// the right one (2), but a leaf just once (3). Taking 1 and 3 therefore lists each key once, in
// ascending order.
void collect_sorted(TreeNode* n, int order, int) {
    if (order == 1 || order == 3) walked.push_back(value_of(n->key));
}

// The callback has no argument for user data, so results are gathered in globals that must be
// cleared before each walk.
std::string steps;
void record_step(TreeNode* n, int order, int depth) {
    steps += std::to_string(value_of(n->key)) + ":" + std::to_string(order) + "@" +
             std::to_string(depth) + " ";
}

struct TreeTest : testing::Test {
    TreeNode* root = nullptr;
    void insert(intptr_t k) { ASSERT_NE(tree_insert(key_of(k), &root, compare_ints), nullptr); }
    // Nodes are permanent, so a test has to delete them itself or they would stay allocated. The
    // root's key is looked up again on each pass because a deletion may put another node there.
    void TearDown() override {
        while (root) tree_delete(root->key, &root, compare_ints);
    }
};

TEST_F(TreeTest, InsertingAnExistingKeyReturnsItsNodeAndAllocatesNothing) {
    for (intptr_t k : {5, 3, 8, 1, 4}) insert(k);
    TreeNode* node = tree_find(key_of(3), root, compare_ints);
    ASSERT_NE(node, nullptr);
    // Nodes are allocated in area 0, so the block count of that area shows whether an insertion
    // allocated or a deletion freed one.
    size_t blocks = count_blocks(0);
    EXPECT_EQ(tree_insert(key_of(3), &root, compare_ints), node);
    EXPECT_EQ(count_blocks(0), blocks);
    EXPECT_EQ(in_order(root), (std::vector<intptr_t>{1, 3, 4, 5, 8}));
}

TEST_F(TreeTest, NodesArePermanent) {
    int saved = current_area;
    // The area is raised first so that a node placed in the current area would be told apart from
    // a permanent one.
    current_area = saved + 3;
    TreeNode* node = tree_insert(key_of(1), &root, compare_ints);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(block_area(node), 0);
    release_area(saved + 1);
    current_area = saved;
    EXPECT_EQ(tree_find(key_of(1), root, compare_ints), node);
}

TEST_F(TreeTest, DeletingTheOnlyNodeEmptiesTheTree) {
    insert(7);
    size_t blocks = count_blocks(0);
    EXPECT_EQ(tree_delete(key_of(7), &root, compare_ints), nullptr);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(count_blocks(0), blocks - 1);
}

TEST_F(TreeTest, DeletingAnAbsentKeyChangesNothing) {
    EXPECT_EQ(tree_delete(key_of(1), &root, compare_ints), nullptr);
    for (intptr_t k : {2, 1, 3}) insert(k);
    size_t blocks = count_blocks(0);
    // A null result alone proves little, as removing a root can give it too. The unchanged block
    // count and key list show that nothing was deleted.
    EXPECT_EQ(tree_delete(key_of(9), &root, compare_ints), nullptr);
    EXPECT_EQ(count_blocks(0), blocks);
    EXPECT_EQ(in_order(root), (std::vector<intptr_t>{1, 2, 3}));
}

// What counts is the place that becomes vacant, not the key that was removed. Removing 4 from {4,
// 2, 6, 5, 7} brings its successor 5 to the root, so the vacated place is below 6 and the node
// with 6 is returned. Removing 2 from {2, 1, 3} vacates the place below the root, which by then
// holds 3.
TEST_F(TreeTest, DeleteGivesTheParentOfTheUnlinkedNode) {
    struct Case {
        std::vector<intptr_t> keys;
        intptr_t remove;
        intptr_t parent_key;  // key held afterwards by the returned node; 0: none
    };
    const Case cases[] = {
        {{2, 1, 3}, 1, 2},           // a leaf: its parent
        {{2, 1, 3}, 2, 3},           // the root's successor was its right child
        {{4, 2, 6, 5, 7}, 4, 6},     // the successor 5 hung below 6
        {{2, 1}, 2, 0},              // the root without a right subtree
        {{4, 2, 6, 1, 3, 5}, 6, 4},  // no right subtree: the left one takes its place
    };
    for (const Case& c : cases) {
        TreeNode* r = nullptr;
        for (intptr_t k : c.keys) tree_insert(key_of(k), &r, compare_ints);
        TreeNode* p = tree_delete(key_of(c.remove), &r, compare_ints);
        if (c.parent_key) {
            ASSERT_NE(p, nullptr) << "removing " << c.remove;
            EXPECT_EQ(value_of(p->key), c.parent_key) << "removing " << c.remove;
        } else {
            EXPECT_EQ(p, nullptr) << "removing " << c.remove;
        }
        bool ok = true;
        std::string why;
        check_subtree(r, nullptr, ok, why);
        EXPECT_TRUE(ok) << why;
        while (r) tree_delete(r->key, &r, compare_ints);
    }
}

TEST_F(TreeTest, StaysBalancedThroughRandomInsertionsAndDeletions) {
    // The fixed seed lets a failing step be reproduced with the same library. The std::set serves
    // as the model the tree must agree with.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> key(1, 3000);
    std::set<intptr_t> model;
    size_t blocks = count_blocks(0);
    for (int step = 0; step < 40000; step++) {
        intptr_t k = key(rng);
        // Two steps in three insert and one deletes. With keys from 1 to 3000 the tree settles
        // near 2000 entries, so repeated insertions and deletions of absent keys both occur often.
        if (rng() % 3) {
            tree_insert(key_of(k), &root, compare_ints);
            model.insert(k);
        } else {
            TreeNode* p = tree_delete(key_of(k), &root, compare_ints);
            // Only one direction can be checked: an absent key must give null, but null may also
            // follow from removing a real root.
            if (model.erase(k) == 0) {
                EXPECT_EQ(p, nullptr);
            }
        }
        // The full check visits the entire tree, so it runs at every 199th step and then at each
        // of the last 99.
        if (step % 199 == 0 || step > 39900) {
            bool ok = true;
            std::string why;
            check_subtree(root, nullptr, ok, why);
            ASSERT_TRUE(ok) << "after step " << step << ": " << why;
            ASSERT_EQ(in_order(root), std::vector<intptr_t>(model.begin(), model.end()));
            ASSERT_EQ(count_blocks(0), blocks + model.size());
        }
    }
    walked.clear();
    tree_walk(root, collect_sorted);
    EXPECT_EQ(walked, std::vector<intptr_t>(model.begin(), model.end()));
    // The keys come from the model, which the deletions do not change, so the loop is unaffected
    // by the tree shrinking.
    for (intptr_t k : model) {
        ASSERT_NE(tree_find(key_of(k), root, compare_ints), nullptr);
        tree_delete(key_of(k), &root, compare_ints);
    }
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(count_blocks(0), blocks);
}

TEST_F(TreeTest, AscendingAndDescendingInsertsGiveLogarithmicHeight) {
    for (int direction : {1, -1}) {
        // 4095 is 2 to the power 12 minus 1, so a perfectly filled tree has height 12, the lower
        // bound below. The upper bound works out at 1.44 times about 12, cut to 17.
        const int n = 4095;
        for (int i = 1; i <= n; i++) insert(direction > 0 ? i : n + 1 - i);
        bool ok = true;
        std::string why;
        int height = check_subtree(root, nullptr, ok, why);
        EXPECT_TRUE(ok) << why;
        // an AVL tree of n nodes is never taller than 1.44 log2(n + 2)
        EXPECT_LE(height, static_cast<int>(1.44 * std::log2(n + 2.0))) << "direction " << direction;
        EXPECT_GE(height, 12);
        while (root) tree_delete(root->key, &root, compare_ints);
    }
}

// Each step reads key:order@depth, with the root at depth 0. A node with one child still gets all
// three visits, so in the last case 2:1@1 and 2:2@1 follow each other directly.
TEST_F(TreeTest, WalkGivesEveryOrderWithItsDepth) {
    struct Case {
        std::vector<intptr_t> keys;
        const char* steps;
    };
    const Case cases[] = {
        {{}, ""},
        {{1}, "1:3@0 "},
        {{2, 1, 3}, "2:0@0 1:3@1 2:1@0 3:3@1 2:2@0 "},
        // 3 has only a right child, 1 is a leaf
        {{2, 1, 3, 4}, "2:0@0 1:3@1 2:1@0 3:0@1 3:1@1 4:3@2 3:2@1 2:2@0 "},
        // 2 has only a left child
        {{3, 2, 4, 1}, "3:0@0 2:0@1 1:3@2 2:1@1 2:2@1 3:1@0 4:3@1 3:2@0 "},
    };
    for (const Case& c : cases) {
        TreeNode* r = nullptr;
        for (intptr_t k : c.keys) tree_insert(key_of(k), &r, compare_ints);
        steps.clear();
        tree_walk(r, record_step);
        EXPECT_EQ(steps, c.steps);
        while (r) tree_delete(r->key, &r, compare_ints);
    }
}

TEST_F(TreeTest, RotationsOnInsertKeepTheShapeExact) {
    // each insertion order forces one kind of rotation; the result is the same tree
    const std::vector<intptr_t> orders[] = {{1, 2, 3}, {3, 2, 1}, {1, 3, 2}, {3, 1, 2}};
    for (const auto& order : orders) {
        TreeNode* r = nullptr;
        for (intptr_t k : order) tree_insert(key_of(k), &r, compare_ints);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(value_of(r->key), 2);
        // Rotations have to rewrite parent links as well as child links, and the new root's parent
        // must become null.
        EXPECT_EQ(r->parent, nullptr);
        EXPECT_EQ(r->balance, 0);
        // Stops the test here if a child is missing, since the lines below dereference both.
        ASSERT_TRUE(r->left && r->right);
        EXPECT_EQ(value_of(r->left->key), 1);
        EXPECT_EQ(value_of(r->right->key), 3);
        EXPECT_EQ(r->left->parent, r);
        EXPECT_EQ(r->right->parent, r);
        while (r) tree_delete(r->key, &r, compare_ints);
    }
}

}  // namespace
