// Area-tagged allocation.
//
// Every live block carries a header with its area level. Blocks are kept on one
// list per area so that releasing an area touches only the blocks it frees, and a
// set of live addresses lets release_block ignore pointers that are not (or no
// longer) blocks, such as one an area sweep already freed.
#include "core/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"

char null_value[1] = {0};
int current_area = 0;

namespace {

struct alignas(16) BlockHeader {
    BlockHeader* prev;  // neighbours on the list of the block's area
    BlockHeader* next;
    size_t size;        // bytes the caller asked for
    int area;
};

// List heads, one per area level; level i holds the blocks tagged i (negative
// levels share the list of level 0).
BlockHeader** area_heads = nullptr;
int area_capacity = 0;
int highest_area = -1;  // highest level that may hold blocks

// Open-addressing set of live blocks (linear probing, backward-shift deletion).
uintptr_t* live = nullptr;
size_t live_mask = 0;  // capacity - 1
size_t live_count = 0;

inline size_t hash_ptr(uintptr_t p) {
    p >>= 4;
    p ^= p >> 17;
    p *= 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(p >> 20);
}

bool live_grow() {
    size_t cap = live_mask ? (live_mask + 1) * 2 : 1024;
    auto* table = static_cast<uintptr_t*>(calloc(cap, sizeof(uintptr_t)));
    if (!table) return false;
    for (size_t i = 0; live && i <= live_mask; i++) {
        uintptr_t p = live[i];
        if (!p) continue;
        size_t j = hash_ptr(p) & (cap - 1);
        while (table[j]) j = (j + 1) & (cap - 1);
        table[j] = p;
    }
    free(live);
    live = table;
    live_mask = cap - 1;
    return true;
}

bool live_insert(uintptr_t p) {
    if ((live_count + 1) * 2 > live_mask + 1 && !live_grow()) return false;
    size_t j = hash_ptr(p) & live_mask;
    while (live[j]) j = (j + 1) & live_mask;
    live[j] = p;
    live_count++;
    return true;
}

bool live_contains(uintptr_t p) {
    if (!live) return false;
    for (size_t j = hash_ptr(p) & live_mask; live[j]; j = (j + 1) & live_mask)
        if (live[j] == p) return true;
    return false;
}

void live_erase(uintptr_t p) {
    size_t j = hash_ptr(p) & live_mask;
    while (live[j] != p) {
        if (!live[j]) return;
        j = (j + 1) & live_mask;
    }
    // shift later members of the probe run back into the hole
    size_t hole = j;
    for (size_t k = (hole + 1) & live_mask; live[k]; k = (k + 1) & live_mask) {
        size_t home = hash_ptr(live[k]) & live_mask;
        bool movable = hole <= k ? (home <= hole || home > k) : (home <= hole && home > k);
        if (movable) {
            live[hole] = live[k];
            hole = k;
        }
    }
    live[hole] = 0;
    live_count--;
}

inline BlockHeader* header_of(const void* block) {
    return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(block) - 1);
}

inline int list_index(int area) { return area < 0 ? 0 : area; }

bool ensure_area(int index) {
    if (index < area_capacity) return true;
    int cap = area_capacity ? area_capacity : 16;
    while (cap <= index) cap *= 2;
    auto* heads = static_cast<BlockHeader**>(realloc(area_heads, cap * sizeof(BlockHeader*)));
    if (!heads) return false;
    memset(heads + area_capacity, 0, (cap - area_capacity) * sizeof(BlockHeader*));
    area_heads = heads;
    area_capacity = cap;
    return true;
}

void link_block(BlockHeader* h) {
    int i = list_index(h->area);
    h->prev = nullptr;
    h->next = area_heads[i];
    if (h->next) h->next->prev = h;
    area_heads[i] = h;
    if (i > highest_area) highest_area = i;
}

void unlink_block(BlockHeader* h) {
    if (h->prev) h->prev->next = h->next;
    else area_heads[list_index(h->area)] = h->next;
    if (h->next) h->next->prev = h->prev;
}

}  // namespace

void* shell_alloc(size_t size) {
    if (size == 0) size = 1;
    if (!ensure_area(list_index(current_area))) {
        errno = ENOMEM;
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(calloc(1, sizeof(BlockHeader) + size));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!live_insert(reinterpret_cast<uintptr_t>(h + 1))) {
        free(h);
        errno = ENOMEM;
        return nullptr;
    }
    h->size = size;
    h->area = current_area;
    link_block(h);
    return h + 1;
}

void* must_alloc(size_t size) {
    void* p = shell_alloc(size);
    if (!p) print_error("%s: %s", "sh", "Out of memory");
    return p;
}

void* grow_block(void* old, size_t new_size) {
    if (!old) return must_alloc(new_size);
    void* p = must_alloc(new_size);
    if (!p) return nullptr;
    BlockHeader* oh = header_of(old);
    memcpy(p, old, oh->size < new_size ? oh->size : new_size);
    set_block_area(p, oh->area);
    release_block(old);
    return p;
}

void* dup_block(void* block) {
    if (!block) return nullptr;
    size_t size = header_of(block)->size;
    void* p = must_alloc(size);
    if (p) memcpy(p, block, size);
    return p;
}

char* save_string(const char* s) {
    size_t n = strlen(s) + 1;
    auto* p = static_cast<char*>(must_alloc(n));
    if (!p) return null_value;
    set_block_area(p, 0);
    memcpy(p, s, n);
    return p;
}

char* copy_string(const char* s) {
    size_t n = strlen(s) + 1;
    auto* p = static_cast<char*>(must_alloc(n));
    if (p) memcpy(p, s, n);
    return p;
}

void release_block(void* block) {
    if (!block || block == null_value) return;
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    if (!live_contains(p)) return;
    live_erase(p);
    BlockHeader* h = header_of(block);
    unlink_block(h);
    free(h);
}

void release_vector(void* vector) {
    if (!vector) return;
    for (char** v = static_cast<char**>(vector); *v; v++) release_block(*v);
    release_block(vector);
}

void release_area(int level) {
    int from = list_index(level);
    for (int i = highest_area; i >= from; i--) {
        BlockHeader* h = area_heads[i];
        area_heads[i] = nullptr;
        while (h) {
            BlockHeader* next = h->next;
            live_erase(reinterpret_cast<uintptr_t>(h + 1));
            free(h);
            h = next;
        }
    }
    if (highest_area >= from) highest_area = from - 1;
}

void* set_block_area(void* block, int level) {
    if (!block || block == null_value) return block;
    BlockHeader* h = header_of(block);
    if (h->area == level) return block;
    if (!ensure_area(list_index(level))) return block;
    unlink_block(h);
    h->area = level;
    link_block(h);
    return block;
}

int block_area(const void* block) { return header_of(block)->area; }

size_t block_size(const void* block) { return header_of(block)->size; }

size_t count_blocks(int level) {
    size_t n = 0;
    for (int i = highest_area; i >= list_index(level); i--)
        for (BlockHeader* h = area_heads[i]; h; h = h->next) n++;
    return n;
}
