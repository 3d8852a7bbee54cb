// Shell variables: the VarEntry tree, attributes, special variables, scopes and
// the exchange with the process environment.
//
// Every entry, its name (kept in the entry's own block) and its text value live
// in area 0; the tree nodes too. Changes to the tree are never interrupted half
// way: the interrupt handler only sets a flag, and the flag is acted on at the
// executor's safe points, so no SIGINT juggling is needed around them.
//
// Scopes are an undo log. Opening one costs nothing but its record; the first
// change of an entry inside a scope saves the entry's state in the log (the
// entry's touched_scope stamp makes that test one comparison), a creation is
// logged as "absent", and a removed entry stays out of the tree, kept by the
// log. Closing a subshell's scope undoes its records backwards; closing a
// function's scope keeps the changes except for its locals and the traps. A
// saved value is the entry's own block: the entry goes on showing it (HELD_VALUE)
// until it is replaced, and the block is released by whoever holds it last.
#include "core/variables.h"

#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "host/files.h"
#include "host/sysio.h"
#include "platform/build_kind.h"

VarState vars = {};
bool restricted = false;

namespace {

inline constexpr size_t ENVIRONMENT_LIMIT = 32512;
inline constexpr int SUBSCRIPT_MAX = 32767;

// Returned for a name that does not exist and for positional parameters.
VarEntry placeholder;

// Run-time library generator of the 32-bit build, used by every build.
uint32_t random_seed = 1;

// How the undo log holds an entry (VarEntry::held).
enum : uint32_t {
    HELD_VALUE = 1,     // the value block belongs to an undo record, not to the entry
    HELD_DETACHED = 2,  // removed inside a scope: out of the tree, kept for an undo
};

enum : uint8_t {
    UNDO_CHANGED,  // the entry was in the tree with the saved state
    UNDO_CREATED,  // the entry did not exist
};

// An entry's state before its first change in one scope.
struct UndoRecord {
    VarEntry* entry;
    char* value;
    int32_t number;
    int base;
    int width;
    uint32_t flags;
    int touched_scope;  // the entry's stamp before this record
    int local_scope;
    uint8_t kind;
    bool owns_value;  // value is this record's block (else an outer record's)
    bool keep;        // decided while a function's scope closes
};

struct ScopeRecord {
    int depth;             // the executor's depth when pushed
    ShellOptions options;  // as they were, SCOPE_COPY_BACK added to the named word
    int log_start;         // its first record in undo_log
    TreeNode* hidden;      // trap entries put aside by a function's scope, chained by parent
};
// Scope levels count from 1; entries stamped with a level are in that scope's log.
ScopeRecord* scopes = nullptr;
int scope_count = 0;
int scope_capacity = 0;

// The records of every open scope, innermost last.
UndoRecord* undo_log = nullptr;
int undo_count = 0;
int undo_capacity = 0;

// The nodes given up by entries removed inside scopes, chained by parent: there
// is one for each such entry, so putting one back never needs an allocation.
TreeNode* spare_nodes = nullptr;

// The directory pop_scopes last went back to, so that it changes it only when
// "~" says something else.
char popped_dir[512];

inline bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool ascii_name_start(char c) { return ascii_letter(c) || c == '_'; }
inline bool ascii_name_char(char c) { return ascii_name_start(c) || ascii_digit(c); }
inline bool ascii_blank(char c) { return c == ' ' || c == '\t'; }

// Trap texts live in "~" followed by the event: "~0", "~2", "~DEBUG", "~ERR".
inline bool is_trap_name(const char* name) { return name[0] == '~' && name[1]; }

// Byte-wise order of two names, as strcmp gives it. Names are short, so the
// loop in line beats a call.
inline int compare_names(const char* a, const char* b) {
    auto* x = reinterpret_cast<const unsigned char*>(a);
    auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x == *y) {
        if (!*x) return 0;
        x++;
        y++;
    }
    return *x < *y ? -1 : 1;
}

inline bool same(const char* a, const char* b) { return a[0] == b[0] && compare_names(a, b) == 0; }

int compare_entries(const void* a, const void* b) {
    auto* x = static_cast<const VarEntry*>(a);
    auto* y = static_cast<const VarEntry*>(b);
    int c = compare_names(x->name, y->name);
    if (c) return c;
    return x->index < y->index ? -1 : x->index > y->index;
}

// Decimal text of a number into buf (at least 24 bytes); the text's start.
char* decimal_text(long number, char* buf) {
    char* p = buf + 23;
    *p = 0;
    unsigned long u = static_cast<unsigned long>(number);
    if (number < 0) u = 0ul - u;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (number < 0) *--p = '-';
    return p;
}

// Recently found entries, a slot chosen by the name's first two bytes and the
// index. A slot holds only an entry that is in the tree vars.root was when it
// was filled: every removal from the tree empties them all, and so does a
// change of vars.root (a rotation at the root costs a refill, nothing more).
inline constexpr unsigned LOOKUP_SLOTS = 64;
VarEntry* found_entries[LOOKUP_SLOTS];
TreeNode* found_root = nullptr;

inline unsigned lookup_slot(const char* name, int index) {
    unsigned a = static_cast<unsigned char>(name[0]);
    unsigned b = a ? static_cast<unsigned char>(name[1]) : 0u;
    return (a * 5u + b * 3u + static_cast<unsigned>(index)) & (LOOKUP_SLOTS - 1);
}

void forget_found_entries() { memset(found_entries, 0, sizeof found_entries); }

// The last name looked up and not found (a script may ask for an unset
// variable on every command); every insertion into the tree forgets it.
char missing_name[32];
int missing_index = -1;

inline void forget_missing() { missing_index = -1; }

inline bool known_missing(const char* name, int index) {
    return index == missing_index && same(missing_name, name);
}

void note_missing(const char* name, int index) {
    size_t n = strlen(name);
    if (n >= sizeof missing_name) return;
    memcpy(missing_name, name, n + 1);
    missing_index = index;
}

// The cached entry of (name, index), or none; index is not negative.
inline VarEntry* cached_entry(const char* name, int index, unsigned slot) {
    if (found_root != vars.root) {
        forget_found_entries();
        forget_missing();
        found_root = vars.root;
        return nullptr;
    }
    VarEntry* e = found_entries[slot];
    if (e && e->index == index && same(e->name, name)) return e;
    return nullptr;
}

int32_t next_random() {
    random_seed = random_seed * 1103515245u + 12345u;
    return static_cast<int32_t>((random_seed >> 16) & 32767);
}

// Decimal reading of a value: leading blanks, one sign, digits; 0 without digits.
// Values beyond 32 bits are clamped.
long read_decimal(const char* s) {
    while (ascii_blank(*s)) s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    long long n = 0;
    for (; ascii_digit(*s); s++) {
        n = n * 10 + (*s - '0');
        if (n > 2147483648LL) n = 2147483648LL;
    }
    if (negative) return static_cast<long>(-n);
    return static_cast<long>(n > INT32_MAX ? INT32_MAX : n);
}

void no_effect() {}
void no_text_effect(const char*) {}
bool read_as_decimal(const char* text, long* out, int* base_out) {
    *out = read_decimal(text);
    *base_out = 0;
    return true;
}
bool directory_kept(const char*) { return true; }

void release_entry(VarEntry* e) {
    if (!(e->held & HELD_VALUE)) release_block(e->value);
    release_block(e);
}

// The value goes; a block an undo record holds stays with the record.
void drop_text(VarEntry* e) {
    if (is_null_value(e->value)) return;
    if (e->held & HELD_VALUE) e->held &= ~HELD_VALUE;
    else release_block(e->value);
    e->value = null_value;
}

bool reserve_log() {
    if (undo_count < undo_capacity) return true;
    int capacity = undo_capacity ? undo_capacity * 2 : 32;
    auto* grown = static_cast<UndoRecord*>(must_alloc(static_cast<size_t>(capacity) * sizeof(UndoRecord)));
    if (!grown) return false;
    set_block_area(grown, 0);
    if (undo_log) memcpy(grown, undo_log, static_cast<size_t>(undo_count) * sizeof(UndoRecord));
    release_block(undo_log);
    undo_log = grown;
    undo_capacity = capacity;
    return true;
}

// Logs the entry's present state in the innermost scope.
bool save_state(VarEntry* e, uint8_t kind) {
    if (!reserve_log()) return false;
    UndoRecord& r = undo_log[undo_count++];
    r.entry = e;
    r.value = e->value;
    r.number = e->number;
    r.base = e->base;
    r.width = e->width;
    r.flags = e->flags;
    r.touched_scope = e->touched_scope;
    r.local_scope = e->local_scope;
    r.kind = kind;
    r.keep = false;
    r.owns_value = !is_null_value(e->value) && !(e->held & HELD_VALUE);
    if (!is_null_value(e->value)) e->held |= HELD_VALUE;
    e->touched_scope = scope_count;
    return true;
}

// Called before every change of an entry; outside any scope (stamp 0 = level 0)
// and after the first change in the innermost one it costs one comparison.
inline bool touch(VarEntry* e) { return e->touched_scope == scope_count || save_state(e, UNDO_CHANGED); }

void keep_node(TreeNode* n) {
    n->key = nullptr;
    n->parent = spare_nodes;
    spare_nodes = n;
}

TreeNode* take_node() {
    TreeNode* n = spare_nodes;
    spare_nodes = n->parent;
    return n;
}

// A new entry in the current area, its name in the same block.
VarEntry* new_entry(const char* name, int index) {
    size_t n = strlen(name);
    auto* e = static_cast<VarEntry*>(must_alloc(sizeof(VarEntry) + n + 1));
    if (!e) return nullptr;
    e->name = reinterpret_cast<char*>(e + 1);
    memcpy(e->name, name, n + 1);
    e->value = null_value;
    e->index = index;
    return e;
}

// Links a new entry into the tree and makes it permanent. False (e released)
// when no node could be had.
bool insert_entry(VarEntry* e) {
    forget_missing();
    if (!tree_insert(e, &vars.root, compare_entries)) {
        release_entry(e);
        return false;
    }
    set_block_area(e, 0);
    return true;
}

VarEntry* lookup(const char* name, int index) {
    unsigned slot = 0;
    if (index >= 0) {
        slot = lookup_slot(name, index);
        if (VarEntry* e = cached_entry(name, index, slot)) return e;
        if (known_missing(name, index)) return nullptr;
    }
    VarKey key{name, index};
    TreeNode* node = tree_find(&key, vars.root, compare_var);
    if (!node) {
        if (index >= 0) note_missing(name, index);
        return nullptr;
    }
    auto* e = static_cast<VarEntry*>(node->key);
    if (index >= 0) found_entries[slot] = e;
    return e;
}

// Inside a scope the creation is logged, with room for the record made first.
VarEntry* create_entry(const char* name, int index) {
    if (scope_count && !reserve_log()) return nullptr;
    VarEntry* e = new_entry(name, index);
    if (!e || !insert_entry(e)) return nullptr;
    if (scope_count) save_state(e, UNDO_CREATED);
    return e;
}

// SECONDS and RANDOM are computed whenever they are looked up.
void refresh_special(VarEntry* e) {
    const char* name = e->name;
    int32_t number;
    if (name[0] == 'S' && keeps_special(SPECIAL_SECONDS) && same(name, "SECONDS")) {
        number = static_cast<int32_t>(sys_time() - vars.seconds_base_time + vars.seconds_base_value);
    } else if (name[0] == 'R' && keeps_special(SPECIAL_RANDOM) && same(name, "RANDOM")) {
        number = next_random();
    } else {
        return;
    }
    if (!touch(e)) return;
    e->number = number;
    if (!e->base) e->base = 10;
    drop_text(e);
}

// The refusals of an assignment; the messages may not return.
bool assignable(VarEntry* e) {
    if (e->flags & VAR_READONLY) {
        print_error_at("%s is read-only", e->name);
        return false;
    }
    if (restricted) {
        // COMSPEC runs every batch file, with words of its own in front, as
        // SHELL runs every script: set freely it would run any program by path
        const char* n = e->name;
        if (same(n, "PATH") || same(n, "ENV") || same(n, "SHELL") || same(n, "COMSPEC")) {
            print_error("%s: %s", n, "restricted");
            return false;
        }
    }
    return true;
}

// OPTIND keeps its meaning: assigning 1 starts getopts again.
bool is_optind(const VarEntry* e) {
    return e->name[0] == 'O' && keeps_special(SPECIAL_OPTIND) && same(e->name, "OPTIND");
}

// A Unix-style list "/bin:/usr/bin" becomes "/bin;/usr/bin", keeping the colon of
// a drive that begins an element; a lone drive colon ("c:/bin") and lists that
// already use ';' or '\' are left alone.
void normalise_path(char* v) {
    if (strchr(v, ';') || strchr(v, '\\')) return;
    bool unix_list = false;
    for (char* p = v; *p; p++)
        if (*p == ':' && p - v != 1) {
            unix_list = true;
            break;
        }
    if (!unix_list) return;
    // a drive's colon stays: a single letter that begins an element, with the
    // colon and a separator or the element's end after it ("c:/bin:/usr/bin")
    for (char* p = v; *p; p++) {
        if (*p != ':') continue;
        bool drive = p - v >= 1 && ((p[-1] | 0x20) >= 'a' && (p[-1] | 0x20) <= 'z') &&
                     (p - v == 1 || p[-2] == ';') && (p[1] == '/' || p[1] == '\\' || p[1] == ':' || !p[1]);
        if (!drive) *p = ';';
    }
}

bool names_vi_editor(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') last = p + 1;
    return strstr(last, "vi") != nullptr;
}

// What an assignment to a plain variable of these names sets in motion.
void assignment_side_effects(VarEntry* e) {
    const char* n = e->name;
    switch (n[0]) {
    case 'P':
        if (same(n, "PATH") && !is_null_value(e->value)) normalise_path(e->value);
        break;
    case 'I':
        if (same(n, "IFS")) variable_hooks.ifs_changed(e->value);
        break;
    case 'F':
        if (same(n, "FCEDIT") && names_vi_editor(e->value)) variable_hooks.vi_editor_named();
        break;
    case 'W':
        if (same(n, "WINTITLE")) variable_hooks.window_title_named(e->value);
        break;
    default:
        break;
    }
}

// The assignment proper, once the refusals are passed.
bool store_text(VarEntry* e, const char* text) {
    if (!touch(e)) return false;
    if (e->name[0] == 'P' && same(e->name, "PATH") && strcmp(text, e->value) != 0)
        variable_hooks.path_changed();
    if (is_optind(e) && read_decimal(text) == 1) variable_hooks.optind_reset();
    if (e->flags & VAR_INTEGER) {
        long number;
        int base = 0;
        // evaluated before the old text goes: text may be that very text
        bool ok = variable_hooks.eval_integer(text, &number, &base);
        drop_text(e);
        if (!ok) return false;  // the message is out; the old number stays
        set_number(e, number, base);
    } else {
        const char* t = text;
        if (e->flags & VAR_LEFT) {
            while (ascii_blank(*t)) t++;
            if (e->flags & VAR_ZERO)
                while (*t == '0') t++;
        }
        // copied before the old text is released, for the same reason
        char* copy = *t ? save_string(t) : null_value;
        drop_text(e);
        e->value = copy;
        if (e->width == 0) e->width = static_cast<int>(strlen(text));
    }
    // allexport leaves "?", "#", "~" and the trap texts out of the environment
    if (opt('a') && ascii_name_start(e->name[0])) e->flags |= VAR_EXPORT;
    if (e->index == 0) assignment_side_effects(e);
    return true;
}

char* format_number(const VarEntry* e) {
    auto* buf = static_cast<char*>(must_alloc(40));
    if (!buf) return null_value;
    int base = e->base;
    if (base < 2 || base > 36) base = 10;
    char* p = buf;
    if (base != 10) {
        *p++ = '[';
        if (base >= 10) *p++ = static_cast<char>('0' + base / 10);
        *p++ = static_cast<char>('0' + base % 10);
        *p++ = ']';
    }
    uint32_t u = static_cast<uint32_t>(e->number);
    if (base == 10 && e->number < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    char digits[33];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[u % base];
        u /= base;
    } while (u);
    while (n) *p++ = digits[--n];
    *p = 0;
    return buf;
}

// A new string of exactly width characters from the text (justification).
char* justify(const char* v, uint32_t flags, int width) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    auto* out = static_cast<char*>(must_alloc(w + 1));
    if (!out) return nullptr;
    if (flags & VAR_LEFT) {
        while (ascii_blank(*v)) v++;
        if (flags & VAR_ZERO)
            while (*v == '0') v++;
        size_t len = strlen(v);
        size_t take = len < w ? len : w;
        memcpy(out, v, take);
        memset(out + take, ' ', w - take);
    } else {
        size_t len = strlen(v);
        if (len >= w) {
            memcpy(out, v + len - w, w);
        } else {
            char fill = (flags & VAR_ZERO) && ascii_digit(v[0]) ? '0' : ' ';
            memset(out, fill, w - len);
            memcpy(out + w - len, v, len);
        }
    }
    out[w] = 0;
    return out;
}

enum AssignParse { ASSIGN_NONE, ASSIGN_BAD_SUBSCRIPT, ASSIGN_OK };

struct ParsedAssign {
    size_t name_len;
    int index;
    const char* value;
};

// "name=value" or "name[n]=value" with n a plain decimal 0..32767. "a[3=x" is no
// assignment at all; "a[x]=1", "a[1+1]=1" and "a[40000]=1" have a bad subscript.
AssignParse parse_assignment(const char* text, ParsedAssign* out) {
    if (!ascii_name_start(text[0])) return ASSIGN_NONE;
    const char* p = text + 1;
    while (ascii_name_char(*p)) p++;
    out->name_len = static_cast<size_t>(p - text);
    out->index = 0;
    if (*p == '=') {
        out->value = p + 1;
        return ASSIGN_OK;
    }
    if (*p != '[') return ASSIGN_NONE;
    const char* eq = strchr(p, '=');
    if (!eq) return ASSIGN_NONE;
    auto* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(eq - p)));
    if (!close) return ASSIGN_NONE;
    if (close + 1 != eq || close == p + 1) return ASSIGN_BAD_SUBSCRIPT;
    long n = 0;
    for (const char* d = p + 1; d < close; d++) {
        if (!ascii_digit(*d)) return ASSIGN_BAD_SUBSCRIPT;
        n = n * 10 + (*d - '0');
        if (n > SUBSCRIPT_MAX) return ASSIGN_BAD_SUBSCRIPT;
    }
    out->index = static_cast<int>(n);
    out->value = eq + 1;
    return ASSIGN_OK;
}

// The name part of an assignment as a string: in buf when it fits, else a copy
// in the current area.
const char* name_of(const char* text, size_t len, char* buf, size_t size) {
    if (len < size) {
        memcpy(buf, text, len);
        buf[len] = 0;
        return buf;
    }
    char* copy = static_cast<char*>(must_alloc(len + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, len);
    return copy;
}

// Performs a parsed assignment; the entry assigned, or none when refused.
VarEntry* perform_assignment(const char* name, const ParsedAssign& pa) {
    VarEntry* e = find_var(name, pa.index, true);
    if (!assignable(e) || !store_text(e, pa.value)) return nullptr;
    if (pa.index == 0) {
        if (name[0] == 'S' && keeps_special(SPECIAL_SECONDS) && same(name, "SECONDS")) {
            vars.seconds_base_value = read_decimal(pa.value);
            vars.seconds_base_time = static_cast<long>(sys_time());
        } else if (name[0] == 'R' && keeps_special(SPECIAL_RANDOM) && same(name, "RANDOM")) {
            random_seed = static_cast<uint32_t>(read_decimal(pa.value));
        }
    }
    return e;
}

void remember_dir(const char* dir) {
    size_t n = strlen(dir);
    if (n >= sizeof popped_dir) n = 0;  // too long to keep: the next pop goes there again
    memcpy(popped_dir, dir, n);
    popped_dir[n] = 0;
}

// The directory goes back to the restored scope's "~", so a cd inside a subshell
// is undone when it ends. When "~" was not undone and still names the directory
// the last pop went to, nothing needs doing.
void restore_directory(bool undone) {
    if (!vars.cwd_link || is_null_value(vars.cwd_link->value)) return;
    const char* dir = vars.cwd_link->value;
    if (!undone && strcmp(dir, popped_dir) == 0) return;
    if (variable_hooks.change_directory(dir)) {
        remember_dir(dir);
        return;
    }
    warn_directory_reset();
    variable_hooks.change_directory("/");
    variable_hooks.read_directory();
    popped_dir[0] = 0;
}

// What closing scopes has to refresh afterwards.
struct PopEffects {
    bool ifs;  // IFS was put back: the word-splitting marks
    bool cwd;  // "~" was put back: the link and the directory
};

void note_effects(const VarEntry* e, PopEffects* fx) {
    if (e->index != 0) return;
    if (e->name[0] == '~' && !e->name[1]) fx->cwd = true;
    else if (e->name[0] == 'I' && same(e->name, "IFS")) fx->ifs = true;
}

// Removes an entry for good, from the tree or from the removed ones.
void destroy_entry(VarEntry* e) {
    if (vars.cwd_link == e) vars.cwd_link = nullptr;
    if (e->held & HELD_DETACHED) {
        release_block(take_node());
    } else {
        VarKey key{e->name, e->index};
        release_block(tree_unlink(&key, &vars.root, compare_var));
        forget_found_entries();
    }
    release_entry(e);
}

// An entry removed inside a scope goes back into the tree with its spare node.
void reattach(VarEntry* e) {
    TreeNode* n = take_node();
    n->key = e;
    forget_missing();
    if (tree_link(n, &vars.root, compare_entries) == n) e->held &= ~HELD_DETACHED;
    else keep_node(n);  // the place is taken (callers see to it that it is not)
}

bool place_taken(const VarEntry* e) {
    VarKey key{e->name, e->index};
    return tree_find(&key, vars.root, compare_var) != nullptr;
}

// Puts an entry back into the state a record saved.
void undo_record(const UndoRecord& r, PopEffects* fx) {
    VarEntry* e = r.entry;
    note_effects(e, fx);
    if (r.kind == UNDO_CREATED) {
        destroy_entry(e);
        return;
    }
    if (!(e->held & HELD_VALUE)) release_block(e->value);
    e->value = r.value;
    e->number = r.number;
    e->base = r.base;
    e->width = r.width;
    e->flags = r.flags;
    e->touched_scope = r.touched_scope;
    e->local_scope = r.local_scope;
    uint32_t held = e->held & HELD_DETACHED;
    if (!is_null_value(r.value) && !r.owns_value) held |= HELD_VALUE;
    e->held = held;
    if (held & HELD_DETACHED) reattach(e);
}

// Local to the scope at level: made local there, or local now but not when the
// scope first saw it (a local of an enclosing scope is an ordinary variable to
// the functions it calls).
bool local_to(const VarEntry* e, const UndoRecord& r, int level) {
    return (e->flags & VAR_LOCAL) && (e->local_scope == level || !(r.flags & VAR_LOCAL));
}

// A change a function's scope keeps. The scope below (outer, 0 for none) takes
// the record over when it has none of its own for the entry, so that it can
// still undo the change; otherwise the saved state is done with. True when the
// record is handed on.
bool settle_kept(UndoRecord& r, int outer) {
    VarEntry* e = r.entry;
    bool detached = e->held & HELD_DETACHED;
    if (r.kind == UNDO_CREATED && detached) {
        destroy_entry(e);  // made and removed again: nothing to hand on
        return false;
    }
    if (outer && r.touched_scope != outer) {
        e->touched_scope = outer;
        return true;
    }
    if (r.owns_value) {
        // the entry still showing the saved block has it back; otherwise it goes
        if (e->held & HELD_VALUE) e->held &= ~HELD_VALUE;
        else release_block(r.value);
    }
    e->touched_scope = r.touched_scope;
    if (detached && !r.touched_scope) destroy_entry(e);
    return false;
}

// A subshell's scope: every change undone, newest first.
void close_subshell_scope(const ScopeRecord& s, PopEffects* fx) {
    for (int i = undo_count - 1; i >= s.log_start; i--) undo_record(undo_log[i], fx);
    undo_count = s.log_start;
}

// The rightmost trap entry: names beginning with '~' sort after the letters,
// and the traps after "~" itself.
VarEntry* last_trap() {
    for (TreeNode* n = tree_last(vars.root); n; n = tree_prev(n)) {
        auto* e = static_cast<VarEntry*>(n->key);
        if (is_trap_name(e->name)) return e;
        if (static_cast<unsigned char>(e->name[0]) <= '~') return nullptr;
    }
    return nullptr;
}

// Takes the trap entries out of the tree for a function's scope; they keep
// their nodes, chained by parent.
TreeNode* hide_traps() {
    TreeNode* hidden = nullptr;
    while (VarEntry* t = last_trap()) {
        VarKey key{t->name, t->index};
        TreeNode* n = tree_unlink(&key, &vars.root, compare_var);
        forget_found_entries();
        n->parent = hidden;
        hidden = n;
    }
    return hidden;
}

void restore_traps(TreeNode* hidden) {
    while (hidden) {
        TreeNode* next = hidden->parent;
        // every trap set inside was undone before, so the place is free
        forget_missing();
        if (tree_link(hidden, &vars.root, compare_entries) != hidden) release_block(hidden);
        hidden = next;
    }
}

// A function's scope (or a command's leading assignments): its locals and the
// traps set inside go back, newest first; the other changes stay.
void close_function_scope(const ScopeRecord& s, PopEffects* fx) {
    int level = scope_count;
    for (int i = undo_count - 1; i >= s.log_start; i--) {
        UndoRecord& r = undo_log[i];
        VarEntry* e = r.entry;
        bool undo = is_trap_name(e->name) || local_to(e, r, level);
        // a local removed and then assigned as an ordinary variable: the new entry stands
        if (undo && r.kind == UNDO_CHANGED && (e->held & HELD_DETACHED) && place_taken(e)) undo = false;
        r.keep = !undo;
        if (undo) undo_record(r, fx);
    }
    int kept = s.log_start;
    for (int i = s.log_start; i < undo_count; i++)
        if (undo_log[i].keep && settle_kept(undo_log[i], level - 1)) undo_log[kept++] = undo_log[i];
    undo_count = kept;
    restore_traps(s.hidden);
}

void set_count_variable(int count) { set_int_var("#", 0, count); }

// A permanent parameter vector: dollar_zero, then copies of params, then null.
// Built in the current area and made permanent only when complete, so a failure
// part way leaves nothing behind after the area is released.
char** new_parameter_vector(char* dollar_zero, char** params, int count, bool take = false) {
    auto* v = static_cast<char**>(must_alloc((static_cast<size_t>(count) + 2) * sizeof(char*)));
    if (!v) return nullptr;
    if (take) {
        for (int i = 0; i < count; i++) v[i + 1] = params[i];
        v[count + 1] = nullptr;
        set_block_area(v, 0);
        v[0] = dollar_zero;
        return v;
    }
    for (int i = 0; i < count; i++) {
        v[i + 1] = copy_string(params[i]);
        if (!v[i + 1]) return nullptr;
    }
    for (int i = 0; i < count; i++) set_block_area(v[i + 1], 0);
    set_block_area(v, 0);
    v[0] = dollar_zero;
    return v;
}

struct DefaultVariable {
    const char* name;
    uint32_t flags;
    const char* value;  // null: none assigned
};

const DefaultVariable default_variables[] = {
    {"COLUMNS", VAR_INTEGER, "80"},
    {"HISTSIZE", VAR_INTEGER, "100"},
    {"LINENO", VAR_INTEGER, "1"},
    {"LINES", VAR_INTEGER, "25"},
    {"OPTIND", VAR_INTEGER, "1"},
    {"RANDOM", VAR_INTEGER | VAR_EXPORT, nullptr},
    {"SECONDS", VAR_INTEGER | VAR_EXPORT, nullptr},
    {"OSMODE", VAR_INTEGER | VAR_NOUNSET | VAR_EXPORT, nullptr},
    {"SHMODE", VAR_INTEGER | VAR_NOUNSET | VAR_EXPORT, nullptr},
    {"$", VAR_INTEGER | VAR_NOUNSET, nullptr},
    {"_", VAR_EXPORT, nullptr},
    {"PATH", VAR_NOUNSET | VAR_EXPORT, ";c:/bin;c:/usr/bin"},
    {"IFS", VAR_NOUNSET | VAR_EXPORT, " \t\n"},
    {"PS1", VAR_NOUNSET | VAR_EXPORT, "%e$ "},
    {"PS2", VAR_NOUNSET | VAR_EXPORT, "> "},
    {"PS3", VAR_EXPORT, "#? "},
    {"PS4", VAR_EXPORT, "+ "},
    {"HOME", VAR_EXPORT, nullptr},
    {"SHELL", VAR_EXPORT, nullptr},
};

}  // namespace

VariableHooks variable_hooks = {no_text_effect,   no_effect,      no_effect, no_effect,
                                read_as_decimal, directory_kept, no_effect, no_text_effect};

int compare_var(const void* search, const void* key) {
    auto* k = static_cast<const VarKey*>(search);
    auto* e = static_cast<const VarEntry*>(key);
    // most comparisons are settled by the first byte
    if (k->name[0] != e->name[0])
        return static_cast<unsigned char>(k->name[0]) < static_cast<unsigned char>(e->name[0]) ? -1 : 1;
    int c = compare_names(k->name, e->name);
    if (c) return c;
    if (k->index == -1) return 0;
    return k->index < e->index ? -1 : k->index > e->index;
}

void create_default_variables() {
    for (const DefaultVariable& d : default_variables) {
        VarEntry* e = find_var(d.name, 0, true);
        if (!change_var_flags(e, d.flags, 0)) continue;
        if (d.value) set_var(d.name, 0, d.value);
    }
    set_count_variable(vars.positional_count);
    if (!vars.seconds_base_time) vars.seconds_base_time = static_cast<long>(sys_time());
    // differs from run to run, so that scripts using RANDOM for names do not collide
    random_seed = static_cast<uint32_t>(sys_time()) * 2654435761u ^ static_cast<uint32_t>(sys_getpid());
}

void import_environment(char** environ) {
    for (char** p = environ; p && *p; p++) {
        const char* text = *p;
        if (strncmp(text, "SECONDS=", 8) == 0) continue;
        ParsedAssign pa;
        if (parse_assignment(text, &pa) != ASSIGN_OK) continue;
        char buf[128];
        const char* name = name_of(text, pa.name_len, buf, sizeof buf);
        if (!name) continue;
        VarEntry* e = perform_assignment(name, pa);
        if (e && pa.index == 0) change_var_flags(e, VAR_EXPORT, 0);
    }
}

VarEntry* find_var(const char* name, int index, bool create) {
    placeholder.name = const_cast<char*>(name);
    placeholder.value = null_value;
    placeholder.index = index;
    placeholder.number = 0;
    placeholder.base = 0;
    placeholder.width = 0;
    placeholder.flags = VAR_READONLY;
    if (ascii_digit(name[0])) {
        long n = 0;
        for (const char* p = name; ascii_digit(*p) && n < 1000; p++) n = n * 10 + (*p - '0');
        n += index;
        if (vars.positional && n >= 0 && n <= vars.positional_count) placeholder.value = vars.positional[n];
        return &placeholder;
    }
    if (VarEntry* e = lookup(name, index)) {
        if (e->index == 0) refresh_special(e);
        return e;
    }
    placeholder.flags |= VAR_NOTFOUND;
    if (!create) return &placeholder;
    VarEntry* e = create_entry(name, index);
    return e ? e : &placeholder;
}

const char* var_text(VarEntry* e, bool formatted) {
    if (e->flags & VAR_INTEGER) return format_number(e);
    const char* v = e->value;
    uint32_t f = e->flags;
    // an unset value stays unset whatever the attributes
    if (!formatted || is_null_value(v)) return v;
    if (!(f & (VAR_LEFT | VAR_RIGHT | VAR_ZERO | VAR_LOWER | VAR_UPPER))) return v;
    char* out = nullptr;
    if (f & (VAR_LEFT | VAR_RIGHT | VAR_ZERO)) {
        out = justify(v, f, e->width);
        if (!out) return v;
    }
    if (f & (VAR_LOWER | VAR_UPPER)) {
        if (!out && !(out = copy_string(v))) return v;
        for (char* p = out; *p; p++) {
            if ((f & VAR_LOWER) && *p >= 'A' && *p <= 'Z') *p += 'a' - 'A';
            if ((f & VAR_UPPER) && *p >= 'a' && *p <= 'z') *p -= 'a' - 'A';
        }
    }
    return out;
}

const char* get_var(const char* name, int index, bool formatted) {
    return var_text(find_var(name, index, false), formatted);
}

long get_int_var(const char* name, int index) {
    VarEntry* e = find_var(name, index, false);
    if (e->flags & VAR_INTEGER) return e->number;
    return read_decimal(e->value);
}

bool set_var(const char* name, int index, const char* text) {
    VarEntry* e = find_var(name, index, true);
    if (!assignable(e)) return false;
    return store_text(e, text);
}

bool var_already_holds(const char* name, long number) {
    VarEntry* e = find_var(name, 0, false);
    if (e->flags & (VAR_NOTFOUND | VAR_LEFT | VAR_READONLY)) return false;
    if (opt('a') && !(e->flags & VAR_EXPORT)) return false;
    // an integer variable keeps its number (its text is made from it when read)
    if (e->flags & VAR_INTEGER) return e->base != 0 && e->number == number;
    if (e->width == 0) return false;
    char buf[24];
    return same(e->value, decimal_text(number, buf));
}

bool set_int_var(const char* name, int index, long number) {
    VarEntry* e = find_var(name, index, true);
    if (!assignable(e)) return false;
    if (!(e->flags & VAR_INTEGER)) {
        char buf[24];
        const char* text = decimal_text(number, buf);
        // "?" and "#" take the same number over and over: with nothing to
        // change, and no side effects for such names, the entry stays as it is
        // (once its state is saved for the innermost scope, as any store does)
        if (!ascii_name_start(e->name[0]) && e->touched_scope == scope_count && e->width != 0 &&
            !(e->flags & VAR_LEFT) && same(e->value, text))
            return true;
        return store_text(e, text);
    }
    if (number == 1 && is_optind(e)) variable_hooks.optind_reset();
    set_number(e, number, 0);
    return true;
}

void set_number(VarEntry* e, long number, int base) {
    if (!touch_var(e)) return;
    e->number = static_cast<int32_t>(number);
    e->flags |= VAR_INTEGER;
    if (!e->base) e->base = base > 1 && base <= 36 ? base : 10;
    drop_text(e);
}

void add_var_flags(const char* name, uint32_t bits) { add_var_flags_at(name, 0, bits); }

void clear_var_flags(const char* name, uint32_t bits) {
    if (!ascii_name_start(name[0])) return;
    change_var_flags(find_var(name, 0, true), 0, bits);
}

void add_var_flags_at(const char* name, int index, uint32_t bits) {
    if (!ascii_name_start(name[0])) return;
    uint32_t unexported = index != 0 ? uint32_t{VAR_EXPORT} : 0u;
    change_var_flags(find_var(name, index, true), bits & ~unexported, unexported);
}

bool touch_var(VarEntry* e) {
    if (!e || e == &placeholder || (e->held & HELD_DETACHED)) return false;
    return touch(e);
}

bool change_var_flags(VarEntry* e, uint32_t set, uint32_t clear) {
    if (!touch_var(e)) return false;
    e->flags = (e->flags & ~clear) | set;
    if (set & VAR_LOCAL) e->local_scope = scope_count;
    return true;
}

bool assign_word(const char* text, int* index_out) {
    ParsedAssign pa;
    AssignParse kind = parse_assignment(text, &pa);
    if (kind == ASSIGN_NONE) return false;
    char buf[128];
    const char* name = name_of(text, pa.name_len, buf, sizeof buf);
    if (!name) return false;
    if (kind == ASSIGN_BAD_SUBSCRIPT) {
        print_error("%s: bad array value", name);
        return false;
    }
    if (index_out) *index_out = pa.index;
    return perform_assignment(name, pa) != nullptr;
}

int count_elements(const char* name) {
    if (ascii_digit(name[0])) return vars.positional_count;
    int n = 0;
    for (TreeNode* node = find_first_element(name); node; node = tree_next(node)) {
        if (!same(static_cast<VarEntry*>(node->key)->name, name)) break;
        n++;
    }
    return n;
}

TreeNode* find_first_element(const char* name) {
    TreeNode* first = nullptr;
    for (TreeNode* n = vars.root; n;) {
        int c = compare_names(name, static_cast<VarEntry*>(n->key)->name);
        if (c == 0) first = n;
        n = c <= 0 ? n->left : n->right;
    }
    return first;
}

void delete_var(VarEntry* e) {
    if (!touch_var(e)) return;
    VarKey key{e->name, e->index};
    TreeNode* n = tree_unlink(&key, &vars.root, compare_var);
    if (!n) return;
    forget_found_entries();
    if (vars.cwd_link == e) vars.cwd_link = nullptr;
    if (!scope_count) {
        release_block(n);
        release_entry(e);
        return;
    }
    // the scopes may want it back: it keeps its name and flags, and its node waits
    drop_text(e);
    keep_node(n);
    e->held |= HELD_DETACHED;
}

void release_var_tree(TreeNode* root) {
    forget_found_entries();
    // post-order with the parent links: a node goes once both its subtrees have gone
    for (TreeNode* n = root; n;) {
        if (n->left) {
            n = n->left;
            continue;
        }
        if (n->right) {
            n = n->right;
            continue;
        }
        TreeNode* up = n->parent;
        if (up) (up->left == n ? up->left : up->right) = nullptr;
        release_entry(static_cast<VarEntry*>(n->key));
        release_block(n);
        n = up;
    }
}

int push_scope(int kind) {
    bool copy_back = kind == SCOPE_COPY_BACK;
    if (scope_count == scope_capacity) {
        auto* grown = static_cast<ScopeRecord*>(must_alloc((scope_capacity + 4) * sizeof(ScopeRecord)));
        if (!grown) return -1;
        set_block_area(grown, 0);
        if (scopes) memcpy(grown, scopes, scope_count * sizeof(ScopeRecord));
        release_block(scopes);
        scopes = grown;
        scope_capacity += 4;
    }
    TreeNode* hidden = copy_back ? hide_traps() : nullptr;
    ShellOptions options = shell_options;
    if (copy_back) options.named |= SCOPE_COPY_BACK;
    scopes[scope_count++] = {exec_state.depth, options, undo_count, hidden};
    if (!vars.cwd_link) refresh_cwd_link();  // a link once made stays right until "~" goes
    return 0;
}

void pop_scopes() {
    if (!scope_count || scopes[scope_count - 1].depth < exec_state.depth) return;
    const ShellOptions before = shell_options;
    PopEffects fx{false, false};
    bool copy_back = false;
    while (scope_count > 0 && scopes[scope_count - 1].depth >= exec_state.depth) {
        const ScopeRecord& s = scopes[scope_count - 1];
        copy_back = s.options.named & SCOPE_COPY_BACK;
        if (copy_back) close_function_scope(s, &fx);
        else close_subshell_scope(s, &fx);
        shell_options = s.options;
        shell_options.named &= ~static_cast<uint32_t>(SCOPE_COPY_BACK);
        scope_count--;
    }
    if (fx.ifs) refresh_ifs_marks();
    if (fx.cwd || !vars.cwd_link) refresh_cwd_link();
    // a subshell's undo put "-" back too; a function keeps what its set made of it
    if (copy_back && (shell_options.letters != before.letters || shell_options.named != before.named))
        set_option_letters();
    restore_directory(fx.cwd);
}

int scope_depth() { return scope_count; }

void release_scope_array() {
    if (scope_count) return;
    release_block(scopes);
    scopes = nullptr;
    scope_capacity = 0;
    release_block(undo_log);
    undo_log = nullptr;
    undo_capacity = 0;
}

void set_positional(char** params, int count) {
    char* dollar_zero = vars.positional ? vars.positional[0] : save_string("");
    char** v = new_parameter_vector(dollar_zero, params, count);
    if (!v) {
        if (!vars.positional) release_block(dollar_zero);
        return;
    }
    if (vars.positional) {
        vars.positional[0] = nullptr;  // $0 moved to the new vector
        for (int i = 1; i <= vars.positional_count; i++) release_block(vars.positional[i]);
        release_block(vars.positional);
    }
    vars.positional = v;
    vars.positional_count = count;
    set_count_variable(count);
}

void set_dollar_zero(const char* name) {
    char* copy = save_string(name);
    if (!vars.positional) {
        vars.positional = static_cast<char**>(set_block_area(must_alloc(2 * sizeof(char*)), 0));
        if (!vars.positional) {
            release_block(copy);
            return;
        }
        vars.positional_count = 0;
    } else {
        release_block(vars.positional[0]);
    }
    vars.positional[0] = copy;
}

PositionalParams swap_positional(char** params, int count, const char* zero, bool take) {
    PositionalParams saved{vars.positional, vars.positional_count};
    char* dollar_zero = save_string(zero ? zero : vars.positional ? vars.positional[0] : "");
    char** v = new_parameter_vector(dollar_zero, params, count, take);
    if (!v) {
        // nothing changed; restore_positional then has nothing to release
        release_block(dollar_zero);
        return saved;
    }
    vars.positional = v;
    vars.positional_count = count;
    set_count_variable(count);
    return saved;
}

void restore_positional(PositionalParams saved) {
    if (vars.positional != saved.params) release_vector(vars.positional);
    vars.positional = saved.params;
    vars.positional_count = saved.count;
    set_count_variable(saved.count);
}

char** build_environment(bool msdos_conversion) {
    find_var("SECONDS", 0, false);
    find_var("RANDOM", 0, false);
    bool convert = msdos_conversion || (shell_options.named & OPT_MSDOS);
    size_t n = 0;
    for (TreeNode* node = tree_first(vars.root); node; node = tree_next(node)) {
        auto* e = static_cast<VarEntry*>(node->key);
        if ((e->flags & VAR_EXPORT) && e->index == 0) n++;
    }
    auto* out = static_cast<char**>(must_alloc((n + 1) * sizeof(char*)));
    if (!out) return nullptr;
    size_t total = 0;
    size_t k = 0;
    for (TreeNode* node = tree_first(vars.root); node; node = tree_next(node)) {
        auto* e = static_cast<VarEntry*>(node->key);
        if (!(e->flags & VAR_EXPORT) || e->index != 0) continue;
        const char* v = var_text(e, true);
        size_t nl = strlen(e->name);
        size_t vl = strlen(v);
        total += nl + vl + 2;
        if (total >= ENVIRONMENT_LIMIT) return nullptr;
        auto* s = static_cast<char*>(must_alloc(nl + vl + 2));
        if (!s) return nullptr;
        memcpy(s, e->name, nl);
        s[nl] = '=';
        memcpy(s + nl + 1, v, vl + 1);
        if (convert && (e->flags & VAR_MSDOS))
            for (char* p = s; *p; p++)
                if (*p == '/') *p = '\\';
        out[k++] = s;
    }
    out[k] = nullptr;
    return out;
}

void refresh_ifs_marks() {
    VarEntry* e = lookup("IFS", 0);
    variable_hooks.ifs_changed(e ? e->value : null_value);
}

void refresh_cwd_link() { vars.cwd_link = lookup("~", 0); }
