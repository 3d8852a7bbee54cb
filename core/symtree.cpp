// The ordered symbol tree: a height-balanced search tree over the caller's records.
//
// Balance is height(right) - height(left). Insertion and deletion walk up the
// parent links and rotate where a node would lean by two; the walk and the
// in-order iteration also use the parent links, so nothing here needs a stack.
#include "core/symtree.h"

#include "core/memory.h"

namespace {

// The child of n on side s (+1 right, -1 left).
inline TreeNode*& child(TreeNode* n, int s) { return s > 0 ? n->right : n->left; }

// Makes replacement take old's place under old's parent (or as the root).
void replace_child(TreeNode** root, TreeNode* parent, TreeNode* old, TreeNode* replacement) {
    if (replacement) replacement->parent = parent;
    if (!parent) *root = replacement;
    else if (parent->left == old) parent->left = replacement;
    else parent->right = replacement;
}

// Rotation at n, which leans to side s and has become two deeper on that side.
// Returns the node now standing in n's place.
TreeNode* rotate(TreeNode** root, TreeNode* n, int s) {
    TreeNode* k = child(n, s);
    TreeNode* parent = n->parent;
    int old_n = n->balance;
    int old_k = k->balance;
    if (old_k != -s) {
        // single rotation: k rises, its inner subtree moves across to n
        TreeNode* inner = child(k, -s);
        child(n, s) = inner;
        if (inner) inner->parent = n;
        child(k, -s) = n;
        n->parent = k;
        replace_child(root, parent, n, k);
        n->balance = old_n - old_k;
        k->balance = -n->balance;
        return k;
    }
    // double rotation: k's inner child g rises above both and shares out its subtrees
    TreeNode* g = child(k, -s);
    int old_g = g->balance;
    TreeNode* g_outer = child(g, s);   // goes to k
    TreeNode* g_inner = child(g, -s);  // goes to n
    child(k, -s) = g_outer;
    if (g_outer) g_outer->parent = k;
    child(n, s) = g_inner;
    if (g_inner) g_inner->parent = n;
    child(g, s) = k;
    k->parent = g;
    child(g, -s) = n;
    n->parent = g;
    replace_child(root, parent, n, g);
    k->balance = old_g == old_k ? -old_k : 0;
    n->balance = old_g == old_n ? -old_n : 0;
    g->balance = 0;
    return g;
}

// After the subtree on side s of n lost one level of height.
void rebalance_after_delete(TreeNode** root, TreeNode* n, int s) {
    while (n) {
        int before = n->balance;
        if (before == -s) {
            // n leans away from the shrunken side: rotate towards it
            int heavy_child_balance = child(n, -s)->balance;
            n = rotate(root, n, -s);
            if (heavy_child_balance == 0) return;  // height of this subtree unchanged
        } else {
            n->balance = before - s;
            if (before == 0) return;  // now leans, but keeps its height
        }
        TreeNode* parent = n->parent;
        if (!parent) return;
        s = parent->left == n ? -1 : 1;
        n = parent;
    }
}

// The node holding an equal key, or none; then *parent and *side say where a
// node for the key goes (no parent: it becomes the root).
TreeNode* find_slot(const void* key, TreeNode* root, TreeCompare compare, TreeNode** parent, int* side) {
    *parent = nullptr;
    *side = 0;
    for (TreeNode* n = root; n;) {
        int c = compare(key, n->key);
        if (c == 0) return n;
        *parent = n;
        *side = c < 0 ? -1 : 1;
        n = child(n, *side);
    }
    return nullptr;
}

// Hangs a new leaf under parent on side and rebalances on the way up.
void attach(TreeNode** root, TreeNode* node, TreeNode* parent, int side) {
    node->parent = parent;
    node->left = node->right = nullptr;
    node->balance = 0;
    if (!parent) {
        *root = node;
        return;
    }
    child(parent, side) = node;
    // walk up while the subtree that grew makes its ancestor taller
    for (TreeNode* n = parent; n;) {
        if (n->balance == side) {
            rotate(root, n, side);
            break;
        }
        n->balance += side;
        if (n->balance == 0) break;
        TreeNode* up = n->parent;
        if (up) side = up->left == n ? -1 : 1;
        n = up;
    }
}

// Takes found out of the tree's shape and gives back the node that left it:
// found itself, or its successor's node after the successor's key moved into
// found (the returned node then carries found's old key). *parent_out is the
// parent of the node that left.
TreeNode* unlink_found(TreeNode** root, TreeNode* found, TreeNode** parent_out) {
    TreeNode* parent;
    if (found->right) {
        // the successor gives up its key and its node instead
        TreeNode* succ = found->right;
        while (succ->left) succ = succ->left;
        parent = succ->parent;
        int side = parent->left == succ ? -1 : 1;
        replace_child(root, parent, succ, succ->right);
        void* removed = found->key;
        found->key = succ->key;
        succ->key = removed;
        rebalance_after_delete(root, parent, side);
        *parent_out = parent;
        return succ;
    }
    parent = found->parent;
    int side = parent && parent->right == found ? 1 : -1;
    replace_child(root, parent, found, found->left);
    rebalance_after_delete(root, parent, side);
    *parent_out = parent;
    return found;
}

}  // namespace

TreeNode* tree_insert(void* key, TreeNode** root, TreeCompare compare) {
    TreeNode* parent;
    int side;
    if (TreeNode* existing = find_slot(key, *root, compare, &parent, &side)) return existing;
    auto* node = static_cast<TreeNode*>(must_alloc(sizeof(TreeNode)));
    if (!node) return nullptr;
    set_block_area(node, 0);
    node->key = key;
    attach(root, node, parent, side);
    return node;
}

TreeNode* tree_link(TreeNode* node, TreeNode** root, TreeCompare compare) {
    TreeNode* parent;
    int side;
    if (TreeNode* existing = find_slot(node->key, *root, compare, &parent, &side)) return existing;
    attach(root, node, parent, side);
    return node;
}

TreeNode* tree_find(const void* key, TreeNode* root, TreeCompare compare) {
    for (TreeNode* n = root; n;) {
        int c = compare(key, n->key);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

TreeNode* tree_delete(const void* key, TreeNode** root, TreeCompare compare) {
    TreeNode* found = tree_find(key, *root, compare);
    if (!found) return nullptr;
    TreeNode* parent;
    release_block(unlink_found(root, found, &parent));
    return parent;
}

TreeNode* tree_unlink(const void* key, TreeNode** root, TreeCompare compare) {
    TreeNode* found = tree_find(key, *root, compare);
    if (!found) return nullptr;
    TreeNode* parent;
    return unlink_found(root, found, &parent);
}

void tree_walk(TreeNode* root, TreeVisit visit) {
    TreeNode* n = root;
    int depth = 0;
    while (n) {
        // n is entered from above
        if (!n->left && !n->right) {
            visit(n, 3, depth);
        } else {
            visit(n, 0, depth);
            if (n->left) {
                n = n->left;
                depth++;
                continue;
            }
            visit(n, 1, depth);
            if (n->right) {
                n = n->right;
                depth++;
                continue;
            }
            visit(n, 2, depth);
        }
        // n is finished: climb until a right subtree is still to be seen
        for (;;) {
            TreeNode* up = n->parent;
            if (!up) return;
            depth--;
            if (up->left == n) {
                visit(up, 1, depth);
                if (up->right) {
                    n = up->right;
                    depth++;
                    break;
                }
            }
            visit(up, 2, depth);
            n = up;
        }
    }
}

TreeNode* tree_first(TreeNode* root) {
    if (!root) return nullptr;
    while (root->left) root = root->left;
    return root;
}

TreeNode* tree_next(TreeNode* node) {
    if (node->right) return tree_first(node->right);
    TreeNode* up = node->parent;
    while (up && up->right == node) {
        node = up;
        up = up->parent;
    }
    return up;
}

TreeNode* tree_last(TreeNode* root) {
    if (!root) return nullptr;
    while (root->right) root = root->right;
    return root;
}

TreeNode* tree_prev(TreeNode* node) {
    if (node->left) return tree_last(node->left);
    TreeNode* up = node->parent;
    while (up && up->left == node) {
        node = up;
        up = up->parent;
    }
    return up;
}
