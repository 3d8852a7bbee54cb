// The ordered symbol tree: an AVL tree of record pointers with a comparison per call.
#pragma once

struct TreeNode {
    void* key;  // the caller's record; first, so a node can stand for a key pointer
    TreeNode* parent;
    TreeNode* left;
    TreeNode* right;
    int balance;  // height(right) - height(left): -1, 0 or +1
};

// compare(search key, node's key): negative, 0 or positive.
typedef int (*TreeCompare)(const void* search, const void* key);
// visit(node, order, depth); orders 0 first of a node with children, 1 between
// its subtrees, 2 last, 3 the only visit of a leaf.
typedef void (*TreeVisit)(TreeNode* node, int order, int depth);

// The node holding an equal key (nothing inserted), a new node, or none when
// memory ran out. Nodes live in area 0.
TreeNode* tree_insert(void* key, TreeNode** root, TreeCompare compare);
TreeNode* tree_find(const void* key, TreeNode* root, TreeCompare compare);
// Removes the entry equal to key; the parent of the unlinked node, or none.
TreeNode* tree_delete(const void* key, TreeNode** root, TreeCompare compare);
void tree_walk(TreeNode* root, TreeVisit visit);

// Without allocating: tree_unlink takes the entry equal to key out and hands
// its node to the caller (the node's key is the removed record; none when
// nothing was found); tree_link puts a node the caller owns, holding its key,
// into a tree, or gives back the node already holding an equal key (the given
// node then stays the caller's). Unlinking may move keys between nodes.
TreeNode* tree_unlink(const void* key, TreeNode** root, TreeCompare compare);
TreeNode* tree_link(TreeNode* node, TreeNode** root, TreeCompare compare);

// In-order iteration without a visit function (orders 1 and 3 of the walk).
TreeNode* tree_first(TreeNode* root);
TreeNode* tree_next(TreeNode* node);
// The same backwards.
TreeNode* tree_last(TreeNode* root);
TreeNode* tree_prev(TreeNode* node);
