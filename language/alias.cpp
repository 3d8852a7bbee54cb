// Aliases: the table, tracked aliases and the in-use list.
//
// Signal handlers only set flags, so nothing can interrupt a change of the table
// half-way and no signal needs to be held off around it.
#include "language/alias.h"

#include <cstring>

#include "core/memory.h"
#include "core/symtree.h"
#include "language/scanner.h"

TreeNode* alias_root = nullptr;
AliasPathSearch alias_path_search = nullptr;

namespace {

AliasEntry* in_use[ALIAS_IN_USE_MAX];
int in_use_count = 0;

int compare_name(const void* search, const void* key) {
    return strcmp(static_cast<const char*>(search), static_cast<const AliasEntry*>(key)->name);
}

int compare_entry(const void* search, const void* key) {
    return strcmp(static_cast<const AliasEntry*>(search)->name,
                  static_cast<const AliasEntry*>(key)->name);
}

void release_value(AliasEntry* e) {
    // The shared empty value belongs to no single record, so it must not reach release_block.
    if (!is_null_value(e->value)) release_block(e->value);
    e->value = null_value;
}

void release_entry(AliasEntry* e) {
    release_block(e->name);
    release_value(e);
    release_block(e);
}

// A removed alias must not stay on the in-use list.
void forget_mark(const AliasEntry* e) {
    for (int i = 0; i < in_use_count; i++)
        if (in_use[i] == e) {
            // The last mark fills the gap, as order does not matter: A, B, C without A becomes C,
            // B.
            in_use[i] = in_use[--in_use_count];
            return;
        }
}

}  // namespace

bool define_alias(const char* name, const char* value, bool tracked) {
    auto* e = static_cast<AliasEntry*>(set_block_area(must_alloc(sizeof(AliasEntry)), 0));
    if (!e) return false;
    e->name = save_string(name);
    e->value = null_value;
    bool ok = !is_null_value(e->name);
    // A null, shared empty or zero-length value leaves null_value in place, which marks a tracked
    // alias as unresolved.
    if (ok && value && !is_null_value(value) && *value) {
        e->value = save_string(value);
        ok = !is_null_value(e->value);
    }
    if (!ok) {
        release_entry(e);
        return false;
    }
    e->flags = tracked ? ALIAS_TRACKED : 0u;
    e->readers = 0;
    // Both strings are copied by now, so value may point into the record released here.
    remove_alias(name);
    if (!tree_insert(e, &alias_root, compare_entry)) {
        release_entry(e);
        return false;
    }
    return true;
}

void remove_alias(const char* name) {
    TreeNode* n = tree_find(name, alias_root, compare_name);
    if (!n) return;
    auto* e = static_cast<AliasEntry*>(n->key);
    // Must come before the release, or clear_alias_marks would write through a dangling pointer.
    forget_mark(e);
    tree_delete(e->name, &alias_root, compare_name);
    if (e->readers) e->flags |= ALIAS_REMOVED;
    else release_entry(e);
}

void alias_source_opened(AliasEntry* e) { e->readers++; }

void alias_source_closed(AliasEntry* e) {
    if (e->readers) e->readers--;
    // With two readers at removal, the first close leaves one and the second frees the record.
    if (!e->readers && (e->flags & ALIAS_REMOVED)) release_entry(e);
}

AliasEntry* find_alias(const char* name, bool resolve) {
    TreeNode* n = tree_find(name, alias_root, compare_name);
    if (!n) return nullptr;
    auto* e = static_cast<AliasEntry*>(n->key);
    if ((e->flags & ALIAS_TRACKED) && !*e->value) {
        if (!resolve || !alias_path_search) return nullptr;
        auto* path = static_cast<char*>(set_block_area(must_alloc(ALIAS_PATH_SIZE), 0));
        if (!path) return nullptr;
        if (alias_path_search(path, name) == 0 || !*path) {
            release_block(path);
            return nullptr;
        }
        path[ALIAS_PATH_SIZE - 1] = 0;
        release_value(e);
        e->value = path;
    }
    return e;
}

void forget_tracked_aliases() {
    // Records stay linked while their values go, so the walk can continue.
    for (TreeNode* n = tree_first(alias_root); n; n = tree_next(n)) {
        auto* e = static_cast<AliasEntry*>(n->key);
        if (e->flags & ALIAS_TRACKED) release_value(e);
    }
}

bool is_function_name(const char* s) {
    if (!(char_class[static_cast<unsigned char>(*s)] & CLASS_NAME)) return false;
    for (const char* p = s; *p; p++)
        if (!is_name_char(*p)) return false;
    return !find_keyword(s);
}

bool mark_alias_in_use(AliasEntry* e) {
    // A twenty-first mark is refused before the flag is set, so no alias is flagged without being
    // listed.
    if (in_use_count == ALIAS_IN_USE_MAX) return false;
    in_use[in_use_count++] = e;
    e->flags |= ALIAS_IN_USE;
    return true;
}

void clear_alias_marks() {
    // The list is the only way back to the flagged records, so flags are cleared before the count.
    for (int i = 0; i < in_use_count; i++) in_use[i]->flags &= ~ALIAS_IN_USE;
    in_use_count = 0;
}
