// The growable string vector.
#include <cstring>

#include "core/memory.h"
#include "host/files.h"

namespace {

inline constexpr uint16_t SV_FIRST_CAPACITY = 16;
// The count stays below this so that the terminating null always fits.
inline constexpr uint16_t SV_MAX_CAPACITY = 0xFFFF;

// Doubles the item array in the area it already belongs to. Silent on
// exhaustion: the caller reports (or not) what a failed append means.
bool sv_grow(StringVector* v) {
    uint32_t wanted = v->capacity ? 2u * v->capacity : SV_FIRST_CAPACITY;
    if (wanted > SV_MAX_CAPACITY) wanted = SV_MAX_CAPACITY;
    if (wanted <= v->capacity) return false;
    auto* items = static_cast<char**>(shell_alloc(wanted * sizeof(char*)));
    if (!items) return false;
    if (v->items) {
        memcpy(items, v->items, v->count * sizeof(char*));
        set_block_area(items, block_area(v->items));
        release_block(v->items);
    }
    v->items = items;
    v->capacity = static_cast<uint16_t>(wanted);
    return true;
}

}  // namespace

StringVector* new_string_vector() {
    auto* v = static_cast<StringVector*>(must_alloc(sizeof(StringVector)));
    if (!v) return nullptr;
    v->items = static_cast<char**>(must_alloc(SV_FIRST_CAPACITY * sizeof(char*)));
    if (!v->items) {
        release_block(v);
        return nullptr;
    }
    v->count = 0;
    v->capacity = SV_FIRST_CAPACITY;
    return v;
}

bool sv_append(StringVector* v, char* s) {
    if (sv_full(v)) return false;
    if (v->count >= v->capacity && !sv_grow(v)) return false;
    v->items[v->count++] = s;
    return true;
}

bool sv_full(const StringVector* v) { return v->count + 1u >= SV_MAX_CAPACITY; }

char** sv_terminate(StringVector* v) {
    if (v->count >= v->capacity && !sv_grow(v)) return nullptr;
    v->items[v->count] = nullptr;
    return v->items;
}

void sv_set_area(StringVector* v, int level) {
    if (!v) return;
    set_block_area(v->items, level);
    set_block_area(v, level);
}
