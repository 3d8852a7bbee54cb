// The function table: stored definitions, the copy made for each call, tree release.
//
// A definition is stored as a permanent copy of its tree, not by taking over the
// command's own nodes: a definition inside a loop runs again from the same nodes,
// and those must still be there after the first run stored them (or after the
// function was removed in between).
//
// Signal handlers only set flags and nothing transfers control while the table
// is being changed, so an interrupt can never leave it half-linked.
#include "language/functions.h"

#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/symtree.h"
#include "host/files.h"
#include "language/alias.h"
#include "language/node.h"
#include "language/printer.h"

TreeNode* function_root = nullptr;

namespace {

// Removed records, kept so that a pointer held by a running call stays valid;
// the next new definition takes one from here before allocating.
FuncEntry* retired = nullptr;

const char* entry_name(const void* record) {
    const ParseNode* d = static_cast<const FuncEntry*>(record)->definition;
    return d && d->name ? d->name : "";
}

// Searches by name.
int compare_name(const void* search, const void* record) {
    return strcmp(static_cast<const char*>(search), entry_name(record));
}

// Inserts a record, whose definition carries the name.
int compare_entry(const void* search, const void* record) {
    return strcmp(entry_name(search), entry_name(record));
}

// ---- copying ----

// A block of the tree duplicated in the current area; a failure leaves by the
// copy's recovery point.
template <typename T>
T* dup_part(T* block) {
    if (!block) return nullptr;
    if (block == static_cast<void*>(null_value)) return block;
    void* copy = dup_block(block);
    if (!copy) throw ShellUnwind{1};
    return static_cast<T*>(copy);
}

char** copy_words(char** words) {
    if (!words) return nullptr;
    char** copy = dup_part(words);
    for (char** w = copy; *w; w++) *w = dup_part(*w);
    return copy;
}

IoRedirect** copy_redirections(IoRedirect** redirections) {
    if (!redirections) return nullptr;
    IoRedirect** copy = dup_part(redirections);
    for (IoRedirect** r = copy; *r; r++) {
        *r = dup_part(*r);
        (*r)->word = dup_part((*r)->word);
    }
    return copy;
}

// A traversal follows one child of a node in its loop and recurses into the
// other. Sequences, pipes and case items nest to the right and and-or lists to
// the left; both chains are followed in the loop, so that a long body does not
// nest deeply.
bool chain_on_left(const ParseNode* node) {
    return node->kind == NODE_AND || node->kind == NODE_OR;
}
ParseNode* chain_next(const ParseNode* node) {
    return chain_on_left(node) ? node->left : node->right;
}
ParseNode* branch(const ParseNode* node) {
    return chain_on_left(node) ? node->right : node->left;
}

ParseNode* copy_nodes(const ParseNode* node) {
    ParseNode* head = nullptr;
    ParseNode** slot = &head;
    for (; node; node = chain_next(node)) {
        ParseNode* copy = dup_part(const_cast<ParseNode*>(node));
        copy->left = copy->right = nullptr;
        copy->name = dup_part(node->name);
        copy->list = copy_words(node->list);
        copy->args = copy_words(node->args);
        copy->redirections = copy_redirections(node->redirections);
        ParseNode* other = copy_nodes(branch(node));
        if (chain_on_left(node)) copy->right = other;
        else copy->left = other;
        *slot = copy;
        slot = chain_on_left(node) ? &copy->left : &copy->right;
    }
    return head;
}

// ---- visiting ----

void act_on(void* block, TreeAction action) {
    if (!block || block == null_value) return;
    if (action == TREE_PERMANENT) set_block_area(block, 0);
    else release_block(block);
}

void act_on_words(char** words, TreeAction action) {
    if (!words) return;
    for (char** w = words; *w; w++) act_on(*w, action);
    act_on(words, action);
}

// Whether a tree holds a here-document whose file is name.
bool tree_names_file(const ParseNode* node, const char* name) {
    for (; node; node = chain_next(node)) {
        if (node->redirections)
            for (IoRedirect** r = node->redirections; *r; r++)
                if (((*r)->type & IO_TYPE_MASK) == IO_HERE && (*r)->word &&
                    strcmp((*r)->word, name) == 0)
                    return true;
        if (tree_names_file(branch(node), name)) return true;
    }
    return false;
}

bool file_named_by_function(const char* name) {
    for (TreeNode* n = tree_first(function_root); n; n = tree_next(n))
        if (tree_names_file(static_cast<FuncEntry*>(n->key)->definition, name)) return true;
    return false;
}

// A here-document's file, once its body was read, is a plain name; a word that
// still begins with a code byte is an unread delimiter and names no file.
void delete_heredoc_file(const char* name) {
    if (!name || static_cast<unsigned char>(name[0]) < ' ') return;
    if (file_named_by_function(name)) return;
    remove_file(name);
}

void visit_redirections(IoRedirect** redirections, TreeAction action) {
    if (!redirections) return;
    for (IoRedirect** r = redirections; *r; r++) {
        IoRedirect* io = *r;
        if ((io->type & IO_TYPE_MASK) == IO_HERE) {
            io->type |= IO_FUNCTION;
            if (action == TREE_RELEASE) delete_heredoc_file(io->word);
        }
        act_on(io->word, action);
        act_on(io, action);
    }
    act_on(redirections, action);
}

// Every here-document of a tree becomes the function's, so the release of the
// command's area leaves its file alone.
void mark_heredocs(ParseNode* node) {
    for (; node; node = chain_next(node)) {
        if (node->redirections)
            for (IoRedirect** r = node->redirections; *r; r++)
                if (((*r)->type & IO_TYPE_MASK) == IO_HERE) (*r)->type |= IO_FUNCTION;
        mark_heredocs(branch(node));
    }
}

// Frees a stored tree with its here-document files.
void release_tree(ParseNode* definition) { visit_tree(definition, TREE_RELEASE); }

DefinitionHold* holds = nullptr;  // innermost first

// A tree that left the table goes now, or when the last call running it ends.
void release_unless_held(ParseNode* definition) {
    bool held = false;
    for (DefinitionHold* h = holds; h; h = h->outer)
        if (h->definition == definition) {
            h->released = true;
            held = true;
        }
    if (!held) release_tree(definition);
}

void retire_entry(FuncEntry* e) {
    e->definition = nullptr;
    e->next_retired = retired;
    retired = e;
}

}  // namespace

ParseNode* copy_tree(const ParseNode* node) {
    if (!node) return nullptr;
    RecoveryPoint point;
    try {
        return copy_nodes(node);
    } catch (ShellUnwind&) {
        // the partial copy is left to the current area
        return nullptr;
    }
}

void visit_tree(ParseNode* node, TreeAction action) {
    while (node) {
        act_on(node->name, action);
        act_on_words(node->list, action);
        act_on_words(node->args, action);
        visit_redirections(node->redirections, action);
        visit_tree(branch(node), action);
        ParseNode* next = chain_next(node);
        act_on(node, action);
        node = next;
    }
}

bool define_function(ParseNode* node) {
    const char* name = node && node->name ? node->name : "";
    if (!is_function_name(name)) {
        print_warning("%s: %s", name, "Invalid function name");
        return false;
    }
    ParseNode* copy = copy_tree(node);
    if (!copy) return false;

    TreeNode* found = tree_find(name, function_root, compare_name);
    ParseNode* old = nullptr;
    FuncEntry* entry;
    if (found) {
        // redefinition: the record stays, with a fresh tree and no marks
        entry = static_cast<FuncEntry*>(found->key);
        old = entry->definition;
        entry->definition = copy;
        entry->attributes = 0;
    } else {
        // a retired record leaves its chain only once it is in the table
        entry = retired ? retired : static_cast<FuncEntry*>(must_alloc(sizeof(FuncEntry)));
        if (!entry) return false;
        entry->definition = copy;  // the insertion compares by the definition's name
        entry->attributes = 0;
        TreeNode* added;
        try {
            added = tree_insert(entry, &function_root, compare_entry);
        } catch (ShellUnwind&) {
            entry->definition = nullptr;
            throw;
        }
        if (!added) {
            entry->definition = nullptr;
            return false;
        }
        if (entry == retired) retired = entry->next_retired;
        entry->next_retired = nullptr;
    }
    set_block_area(entry, 0);
    visit_tree(copy, TREE_PERMANENT);
    mark_heredocs(node);
    // the old tree goes after the new one is in place, so a here-document file
    // both name (the same definition run again) is kept
    if (old) release_unless_held(old);
    return true;
}

ParseNode* find_function(const char* name) {
    FuncEntry* e = find_function_entry(name);
    return e ? e->definition : nullptr;
}

FuncEntry* find_function_entry(const char* name) {
    if (!name) return nullptr;
    TreeNode* n = tree_find(name, function_root, compare_name);
    return n ? static_cast<FuncEntry*>(n->key) : nullptr;
}

void remove_function(const char* name) {
    FuncEntry* e = find_function_entry(name);
    if (!e) return;
    ParseNode* definition = e->definition;
    tree_delete(name, &function_root, compare_name);
    retire_entry(e);
    release_unless_held(definition);
}

void hold_definition(DefinitionHold* hold, ParseNode* definition) {
    hold->definition = definition;
    hold->released = false;
    hold->outer = holds;
    holds = hold;
}

void end_hold(DefinitionHold* hold) {
    if (holds != hold) return;
    holds = hold->outer;
    if (!hold->released) return;
    for (DefinitionHold* h = holds; h; h = h->outer)
        if (h->definition == hold->definition) return;  // an outer call still runs it
    release_tree(hold->definition);
}

void release_all_functions() {
    while (function_root) {
        auto* e = static_cast<FuncEntry*>(function_root->key);
        ParseNode* definition = e->definition;
        tree_delete(entry_name(e), &function_root, compare_name);
        release_block(e);
        release_tree(definition);
    }
    while (retired) {
        FuncEntry* next = retired->next_retired;
        release_block(retired);
        retired = next;
    }
}

bool print_function(const char* name) {
    ParseNode* d = find_function(name);
    if (!d) return false;
    print_tree(d);
    return true;
}

void print_all_functions() {
    for (TreeNode* n = tree_first(function_root); n; n = tree_next(n))
        print_tree(static_cast<FuncEntry*>(n->key)->definition);
}
