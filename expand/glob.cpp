// File-name generation: directory listings and the component walk over a marked field.
#include "expand/glob.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "expand/expand.h"
#include "expand/pattern.h"
#include "host/dirs.h"
#include "host/critical.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"
#include "platform/build_kind.h"

struct DirListing {
    char* pool;         // the names, each with its terminator, one after the other
    size_t pool_used;
    uint32_t* starts;   // offset of each name in the pool
    uint32_t count;
    uint32_t next;      // index of the entry next_entry hands out
    DirEntry entry;
};

namespace {

inline char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// The drive a shell path lies on: its own letter, else the current drive (0 on host
// paths without drives).
char drive_of(const char* path) {
    if (has_drive(path)) return lower_char(path[0]);
    return current_drive();
}

// Diskette drives in the machine's equipment list.
int diskette_drives() { return pc_info.floppies; }

// Names on a FAT drive are kept in lower case; host directories show names as stored.
bool drive_ignores_case(char drive) { return drive && drive_is_fat(drive); }

// Case folding while matching names: always in the DOS builds; on OS/2 where the file
// system ignores case, elsewhere only under the ignorecase option.
bool fold_names(const char* path) {
    if (!build_is_os2) return true;
    return drive_ignores_case(drive_of(path)) || (shell_options.named & OPT_IGNORECASE);
}

// Closes a host directory on every way out of open_dir, an unwinding allocation included.
struct HostDirGuard {
    SysDir* dir;
    ~HostDirGuard() {
        if (dir) sys_closedir(dir);
    }
};

// Adds one name to a listing, growing the pool and the offset table by doubling; false
// when memory ran out.
bool listing_add(DirListing* d, const char* name, size_t& pool_capacity,
                 uint32_t& starts_capacity) {
    size_t length = strlen(name) + 1;
    if (d->pool_used + length > pool_capacity) {
        size_t capacity = pool_capacity ? pool_capacity : 1024;
        while (d->pool_used + length > capacity) capacity *= 2;
        char* pool = static_cast<char*>(grow_block(d->pool, capacity));
        if (!pool) return false;
        d->pool = pool;
        pool_capacity = capacity;
    }
    if (d->count == starts_capacity) {
        uint32_t capacity = starts_capacity ? starts_capacity * 2 : 64;
        auto* starts = static_cast<uint32_t*>(grow_block(d->starts, capacity * sizeof(uint32_t)));
        if (!starts) return false;
        d->starts = starts;
        starts_capacity = capacity;
    }
    memcpy(d->pool + d->pool_used, name, length);
    d->starts[d->count++] = static_cast<uint32_t>(d->pool_used);
    d->pool_used += length;
    return true;
}

// The growing buffer the walk assembles names in, so generated names have no length
// limit.
struct Walk {
    char* path;
    size_t length;
    size_t capacity;
    StringVector* out;
    bool stop;  // memory ran out or the vector is full: the walk ends
};

bool path_reserve(Walk& w, size_t extra) {
    if (w.length + extra + 1 <= w.capacity) return true;
    size_t capacity = w.capacity * 2;
    while (w.length + extra + 1 > capacity) capacity *= 2;
    char* path = static_cast<char*>(grow_block(w.path, capacity));
    if (!path) {
        w.stop = true;
        return false;
    }
    w.path = path;
    w.capacity = capacity;
    return true;
}

void path_add(Walk& w, char c) {
    if (!path_reserve(w, 1)) return;
    w.path[w.length++] = c;
    w.path[w.length] = 0;
}

// Appends text of the given length with its markers removed.
void path_add_text(Walk& w, const char* text, size_t length) {
    if (!path_reserve(w, length)) return;
    const char* end = text + length;
    for (const char* p = text; p < end; p++) {
        if (static_cast<unsigned char>(*p) == PATTERN_MARKER && ++p == end) break;
        w.path[w.length++] = *p;
    }
    w.path[w.length] = 0;
}

void path_cut(Walk& w, size_t length) {
    w.length = length;
    w.path[length] = 0;
}

void append_name(Walk& w, const char* name) {
    char* copy = copy_string(name);
    if (!copy) {
        w.stop = true;
        return;
    }
    if (!sv_append(w.out, copy)) {
        w.stop = true;
        release_block(copy);
        print_error_at("%s", sv_full(w.out) ? "argument list too long" : "too many file names");
    }
}

// A drive prefix is a component of its own; only a mapped drive makes one, since on the
// host ':' is an ordinary character of names.
inline bool drive_prefix(const char* rest) {
    char c = rest[0];
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rest[1] == ':' &&
           drives_mapped();
}

// The walk reached the end of the pattern. After a literal component the name must
// exist (check); a pattern that ended in '/' asks for a directory and keeps the '/'.
void finish_path(Walk& w, bool check, bool after_slash) {
    if (after_slash) {
        if (!is_directory(w.path)) return;
        path_add(w, '/');
        if (w.stop) return;
    } else if (check && !file_exists(w.path)) {
        return;
    }
    append_name(w, w.path);
}

void walk(Walk& w, const char* rest, bool check, bool after_slash);

// Lists the directory the path names and continues the walk with every entry that
// matches the component [component, component_end); next is the pattern after the
// component's '/', or null when the component ends the field.
void walk_listing(Walk& w, const char* component, const char* component_end, const char* next) {
    poll_signals();  // a deep pattern reads many directories: let an interrupt in
    size_t base = w.length;
    // "x:" alone lists the current directory of drive x; the names keep the bare prefix
    if (base == 2 && w.path[1] == ':') path_add(w, '.');
    if (w.stop) return;
    bool fold = fold_names(w.path);
    DirListing* dir = open_dir(base == 0 ? "." : w.path);
    path_cut(w, base);
    if (!dir) return;
    bool show_hidden = component[0] == '.';
    size_t component_length = static_cast<size_t>(component_end - component);
    while (const DirEntry* e = next_entry(dir)) {
        const char* name = e->name;
        if (name[0] == '.' && (!show_hidden || name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (!match_pattern_n(name, e->length, component, component_length, fold, nullptr,
                             MATCH_WHOLE))
            continue;
        path_add_text(w, name, e->length);
        if (w.stop) break;
        // names from a listing exist; literal components after them are checked
        if (next) walk(w, next, true, true);
        else append_name(w, w.path);
        path_cut(w, base);
        if (w.stop) break;
    }
    close_dir(dir);
}

// The component walk: the path so far in w, the rest of the field, the existence-check
// flag, and whether the rest followed a '/'.
void walk(Walk& w, const char* rest, bool check, bool after_slash) {
    if (!*rest) {
        finish_path(w, check, after_slash);
        return;
    }
    size_t base = w.length;
    if (base > 0 && w.path[base - 1] != ':') path_add(w, '/');
    for (; *rest == '/'; rest++) path_add(w, '/');
    if (w.stop) return;
    if (!*rest) {
        finish_path(w, check, false);
        path_cut(w, base);
        return;
    }
    const char* component_end;
    const char* next;  // the pattern after the separator, or null at the field's end
    bool drive = w.length == 0 && drive_prefix(rest);
    if (drive) {
        component_end = rest + 1;
        next = rest + 2;
    } else if ((component_end = strchr(rest, '/'))) {
        next = component_end + 1;
    } else {
        component_end = rest + strlen(rest);
        next = nullptr;
    }
    size_t component_length = static_cast<size_t>(component_end - rest);
    if (has_pattern_chars_n(rest, component_length)) {
        walk_listing(w, rest, component_end, next);
    } else {
        path_add_text(w, rest, component_length);
        if (drive) path_add(w, ':');
        if (w.stop) return;
        if (next) walk(w, next, check, !drive);
        else finish_path(w, check, false);
    }
    path_cut(w, base);
}

// The end of a drive pattern at the start of the field: active elements only, then ':'.
// Null when the field does not begin that way.
const char* drive_pattern_end(const char* field) {
    const char* end = field + strlen(field);
    const char* p = field;
    while (is_active_element(p, end)) p = skip_pattern_element(p, end);
    return p != field && *p == ':' ? p : nullptr;
}

// Tries the field on every drive whose letter matches the drive pattern [field, colon).
// The second diskette letter exists only on a machine with two diskette drives.
void walk_drives(Walk& w, const char* field, const char* colon) {
    const char* rest = colon + 1;
    size_t pattern_length = static_cast<size_t>(colon - field);
    for (char letter = 'a'; letter <= 'z' && !w.stop; letter++) {
        if (!drive_exists(letter)) continue;
        if (letter == 'b' && diskette_drives() < 2) continue;
        if (!match_pattern_n(&letter, 1, field, pattern_length, true, nullptr, MATCH_WHOLE))
            continue;
        path_cut(w, 0);
        path_add(w, letter);
        path_add(w, ':');
        if (w.stop) return;
        // the letter came from a pattern, so literal components after it must exist
        walk(w, rest, *rest != 0, false);
    }
}

}  // namespace

DirListing* open_dir(const char* path) {
    if (!path || !*path) return nullptr;
    size_t n = strlen(path);
    char* name = static_cast<char*>(must_alloc(n + 1));
    if (!name) return nullptr;
    memcpy(name, path, n + 1);
    bool root = (n == 1 && is_separator(name[0])) ||
                (n == 3 && name[1] == ':' && is_separator(name[2]));
    if (n > 1 && !root && is_separator(name[n - 1])) name[--n] = 0;
    fix_file_name(name);
    size_t host_size = n + SYS_PATH_MAX;
    char* host = static_cast<char*>(must_alloc(host_size));
    bool lower = drive_ignores_case(drive_of(name));
    HostDirGuard guard{nullptr};
    // the first search is silent: an empty diskette drive asks nothing
    critical_silent++;
    bool ready = medium_ready(name, false);
    critical_silent--;
    if (host && ready && to_host_path(name, host, host_size)) guard.dir = sys_opendir(host);
    release_block(host);
    release_block(name);
    if (!guard.dir) return nullptr;

    auto* d = static_cast<DirListing*>(must_alloc(sizeof(DirListing)));
    if (!d) return nullptr;
    size_t pool_capacity = 0;
    uint32_t starts_capacity = 0;
    while (const char* entry = sys_readdir(guard.dir)) {
        if (!listing_add(d, entry, pool_capacity, starts_capacity)) break;
    }
    if (d->count == 0) {
        close_dir(d);
        return nullptr;
    }
    if (lower) {
        for (size_t i = 0; i < d->pool_used; i++) d->pool[i] = lower_char(d->pool[i]);
    }
    return d;
}

const DirEntry* next_entry(DirListing* dir) {
    if (!dir || dir->next >= dir->count) return nullptr;
    uint32_t i = dir->next++;
    const char* name = dir->pool + dir->starts[i];
    dir->entry.number = i + 1;
    dir->entry.offset = i * 32;
    dir->entry.length = static_cast<uint16_t>(strlen(name));
    dir->entry.name = name;
    return &dir->entry;
}

void close_dir(DirListing* dir) {
    if (!dir) return;
    release_block(dir->pool);
    release_block(dir->starts);
    release_block(dir);
}

void generate_names(const char* field, StringVector* v) {
    uint16_t start = v->count;
    Walk w{static_cast<char*>(must_alloc(128)), 0, 128, v, false};
    if (!w.path) return;
    const char* colon = drives_mapped() ? drive_pattern_end(field) : nullptr;
    if (colon) walk_drives(w, field, colon);
    else walk(w, field, false, false);
    release_block(w.path);
    if (v->count == start) {
        char* plain = copy_string(field);
        if (!plain) return;
        remove_markers(plain);
        if (!sv_append(v, plain)) release_block(plain);
        return;
    }
    std::sort(v->items + start, v->items + v->count,
              [](const char* a, const char* b) { return strcmp(a, b) < 0; });
}

bool glob_command_word(const char* word, StringVector* out) {
    size_t n = strlen(word);
    auto* field = static_cast<char*>(shell_alloc(2 * n + 1));
    if (!field) return false;
    char* q = field;
    for (const char* p = word; *p; p++) {
        // a marked '[' opens a set that its plain ']' closes; a literal 0x80 is doubled
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '?' || c == '*' || c == '[' || c == PATTERN_MARK) *q++ = static_cast<char>(PATTERN_MARK);
        *q++ = *p;
    }
    *q = 0;
    uint16_t before = out->count;
    generate_names(field, out);
    release_block(field);
    return out->count > before;
}
