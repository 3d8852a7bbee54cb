// Area-tagged allocation.
//
// Every live block carries a header with its area level. Blocks are kept on one
// list per area so that releasing an area touches only the blocks it frees.
//
// Small blocks (up to SMALL_LIMIT bytes) come from a few size classes, each served
// from a free list refilled by carving aligned chunks into equal slots; a freed
// slot goes back to its list, and nothing is handed back to the C library. A
// pointer is a small block when the chunk its address falls in is one of ours, it
// sits exactly at a slot's payload and that slot is marked live. Larger blocks are
// allocated one by one and a set of their addresses tells them apart. Either way
// release_block ignores pointers that are not (or no longer) blocks, such as one an
// area sweep already freed, without reading memory the allocator does not own.
#include "core/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"

char null_value[1] = {0};
int current_area = 0;

namespace {

struct alignas(16) BlockHeader {
    BlockHeader* prev;  // neighbours on the list of the block's area
    BlockHeader* next;  // (for a free slot: the next slot on its class's free list)
    size_t size;        // bytes the caller asked for
    int area;
    uint16_t size_class;  // CLASS_LARGE for a block of its own
    uint16_t live;        // a small slot: handed out and not yet freed
};

// ---- small blocks ----

constexpr size_t SMALL_LIMIT = 256;
constexpr uint16_t CLASS_LARGE = 0xffff;
constexpr size_t CHUNK_SIZE = 64 * 1024;  // chunks are aligned to their size
constexpr size_t CHUNK_HEADER = 64;       // a multiple of 16 keeps payloads aligned

// Payload bytes of each class, and the class of a request of 16 * i bytes or less.
constexpr size_t class_payload[] = {16, 32, 48, 64, 96, 128, 192, 256};
constexpr int CLASS_COUNT = sizeof class_payload / sizeof class_payload[0];
constexpr uint8_t class_of_sixteenths[SMALL_LIMIT / 16 + 1] = {
    0, 0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};

struct alignas(16) ChunkHeader {
    size_t slot_size;  // header plus payload of every slot in the chunk
    size_t slot_count;
    size_t carved;     // slots handed out at least once; the others were never written
};

struct SizeClass {
    BlockHeader* free_list;
    char* carve;       // next never-used slot of the newest chunk
    char* carve_end;
};
SizeClass classes[CLASS_COUNT];

// Open-addressing set of the chunks' base addresses (linear probing, never shrinks).
uintptr_t* chunks = nullptr;
size_t chunk_mask = 0;  // capacity - 1
size_t chunk_count = 0;

inline size_t hash_chunk(uintptr_t base) {
    uintptr_t p = base / CHUNK_SIZE;
    p *= 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(p >> 24);
}

bool chunk_known(uintptr_t base) {
    if (!chunks) return false;
    for (size_t j = hash_chunk(base) & chunk_mask; chunks[j]; j = (j + 1) & chunk_mask)
        if (chunks[j] == base) return true;
    return false;
}

bool chunk_insert(uintptr_t base) {
    if ((chunk_count + 1) * 2 > chunk_mask + 1) {
        size_t cap = chunk_mask ? (chunk_mask + 1) * 2 : 64;
        auto* table = static_cast<uintptr_t*>(calloc(cap, sizeof(uintptr_t)));
        if (!table) return false;
        for (size_t i = 0; chunks && i <= chunk_mask; i++) {
            if (!chunks[i]) continue;
            size_t j = hash_chunk(chunks[i]) & (cap - 1);
            while (table[j]) j = (j + 1) & (cap - 1);
            table[j] = chunks[i];
        }
        free(chunks);
        chunks = table;
        chunk_mask = cap - 1;
    }
    size_t j = hash_chunk(base) & chunk_mask;
    while (chunks[j]) j = (j + 1) & chunk_mask;
    chunks[j] = base;
    chunk_count++;
    return true;
}

// Under AddressSanitizer a free slot's payload is poisoned, so that a use after
// release_block or an area sweep is still reported; headers stay readable. g++
// announces the sanitizer with a macro, clang (the fuzz build) as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QUILLON_ADDRESS_SANITIZER)
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
inline void poison_payload(BlockHeader* h, size_t n) { __asan_poison_memory_region(h + 1, n); }
inline void unpoison_payload(BlockHeader* h, size_t n) { __asan_unpoison_memory_region(h + 1, n); }
#else
inline void poison_payload(BlockHeader*, size_t) {}
inline void unpoison_payload(BlockHeader*, size_t) {}
#endif

// The first chunks lie in the program's zero-initialised data: a short-lived shell
// gets its small blocks without asking the system for memory, and an untouched
// page of them costs nothing.
// The array has room for one chunk more, so that the first chunk boundary inside
// it starts the reserve whatever alignment the object file allows for data.
constexpr int RESERVED_CHUNKS = 12;
char reserved_space[(RESERVED_CHUNKS + 1) * CHUNK_SIZE];
int reserved_used = 0;

char* reserved_chunk(int n) {
    auto start = (reinterpret_cast<uintptr_t>(reserved_space) + CHUNK_SIZE - 1) &
                 ~static_cast<uintptr_t>(CHUNK_SIZE - 1);
    return reinterpret_cast<char*>(start) + static_cast<size_t>(n) * CHUNK_SIZE;
}

// A fresh chunk for class c; false when memory ran out.
bool add_chunk(int c) {
    // The chunk is not cleared: only its carved slots are ever read, so the pages
    // of a chunk are touched one by one as its slots are first used.
    void* mem;
    bool reserved = reserved_used < RESERVED_CHUNKS;
    if (reserved) {
        mem = reserved_chunk(reserved_used);
    } else {
        mem = ::operator new(CHUNK_SIZE, std::align_val_t{CHUNK_SIZE}, std::nothrow);
        if (!mem) return false;
    }
    if (!chunk_insert(reinterpret_cast<uintptr_t>(mem))) {
        if (!reserved) ::operator delete(mem, std::align_val_t{CHUNK_SIZE});
        return false;
    }
    if (reserved) reserved_used++;
    auto* chunk = static_cast<ChunkHeader*>(mem);
    chunk->slot_size = sizeof(BlockHeader) + class_payload[c];
    chunk->slot_count = (CHUNK_SIZE - CHUNK_HEADER) / chunk->slot_size;
    chunk->carved = 0;
    classes[c].carve = static_cast<char*>(mem) + CHUNK_HEADER;
    classes[c].carve_end = classes[c].carve + chunk->slot_count * chunk->slot_size;
    return true;
}

BlockHeader* take_slot(size_t size) {
    int c = class_of_sixteenths[(size + 15) / 16];
    SizeClass& sc = classes[c];
    BlockHeader* h = sc.free_list;
    if (h) {
        sc.free_list = h->next;
    } else {
        if (sc.carve == sc.carve_end && !add_chunk(c)) return nullptr;
        h = reinterpret_cast<BlockHeader*>(sc.carve);
        auto* chunk = reinterpret_cast<ChunkHeader*>(reinterpret_cast<uintptr_t>(sc.carve) &
                                                     ~static_cast<uintptr_t>(CHUNK_SIZE - 1));
        chunk->carved++;
        sc.carve += sizeof(BlockHeader) + class_payload[c];
    }
    unpoison_payload(h, size);
    memset(h + 1, 0, size);
    h->size_class = static_cast<uint16_t>(c);
    h->live = 1;
    return h;
}

void give_back_slot(BlockHeader* h) {
    h->live = 0;
    poison_payload(h, class_payload[h->size_class]);
    SizeClass& sc = classes[h->size_class];
    h->next = sc.free_list;
    sc.free_list = h;
}

// The live small block whose payload is at p, or null.
BlockHeader* small_block_at(uintptr_t p) {
    uintptr_t base = p & ~static_cast<uintptr_t>(CHUNK_SIZE - 1);
    if (p - base < CHUNK_HEADER + sizeof(BlockHeader) || !chunk_known(base)) return nullptr;
    const auto* chunk = reinterpret_cast<const ChunkHeader*>(base);
    size_t offset = p - base - CHUNK_HEADER - sizeof(BlockHeader);
    if (offset % chunk->slot_size != 0 || offset / chunk->slot_size >= chunk->carved)
        return nullptr;
    auto* h = reinterpret_cast<BlockHeader*>(p) - 1;
    return h->live ? h : nullptr;
}

// ---- large blocks ----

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
    BlockHeader* h;
    if (size <= SMALL_LIMIT) {
        h = take_slot(size);
        if (!h) {
            errno = ENOMEM;
            return nullptr;
        }
    } else {
        h = static_cast<BlockHeader*>(calloc(1, sizeof(BlockHeader) + size));
        if (!h) {
            errno = ENOMEM;
            return nullptr;
        }
        if (!live_insert(reinterpret_cast<uintptr_t>(h + 1))) {
            free(h);
            errno = ENOMEM;
            return nullptr;
        }
        h->size_class = CLASS_LARGE;
    }
    h->size = size;
    h->area = current_area;
    link_block(h);
    return h + 1;
}

void* must_alloc(size_t size) {
    void* p = shell_alloc(size);
    if (!p) report_out_of_memory(MEMORY_ERROR);
    return p;
}

int report_out_of_memory(int how, const char* who) {
    static const char text[] = "Out of memory";
    switch (how) {
        case MEMORY_ERROR: print_error("%s: %s", "sh", text); break;
        case MEMORY_ERROR_AT: print_error_at("%s", text); break;
        case MEMORY_WARNING: return print_warning("%s: %s", who, text);
        default: print_message("%s: %s", "sh", text); break;
    }
    return 1;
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
    if (BlockHeader* h = small_block_at(p)) {
        unlink_block(h);
        give_back_slot(h);
        return;
    }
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
            if (h->size_class != CLASS_LARGE) {
                give_back_slot(h);
            } else {
                live_erase(reinterpret_cast<uintptr_t>(h + 1));
                free(h);
            }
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
