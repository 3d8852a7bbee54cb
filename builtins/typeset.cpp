// typeset and its front ends export, readonly and msdos; unset and unfunction;
// the listing of variables by attribute.
#include "builtins/typeset.h"

#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "expand/arith.h"
#include "host/files.h"
#include "language/functions.h"

namespace {

constexpr char TYPESET_USAGE[] =
    "typeset [ [ [+|-][Hflprtux] ] [+|-][LRZi[n]] [ name [=value] ...]";
constexpr int SUBSCRIPT_MAX = 32767;
// Widths beyond this would make every read of the variable build a huge string.
constexpr long WIDTH_MAX = 32767;

inline bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool name_start(char c) { return ascii_letter(c) || c == '_'; }
inline bool name_char(char c) { return name_start(c) || ascii_digit(c); }
inline bool same(const char* a, const char* b) { return a[0] == b[0] && strcmp(a, b) == 0; }

// The option letters of typeset and the attribute each one stands for.
struct AttributeLetter {
    char letter;
    uint32_t bit;
};
constexpr AttributeLetter attribute_letters[] = {
    {'H', VAR_MSDOS}, {'L', VAR_LEFT},    {'R', VAR_RIGHT},    {'Z', VAR_ZERO}, {'i', VAR_INTEGER},
    {'l', VAR_LOWER}, {'r', VAR_READONLY}, {'t', VAR_TAGGED}, {'u', VAR_UPPER}, {'x', VAR_EXPORT},
};

uint32_t attribute_bit(char c) {
    for (const AttributeLetter& a : attribute_letters)
        if (a.letter == c) return a.bit;
    return 0;
}

// The words of a listing line. ORDER: the order a line shows them in.
struct ListingWord {
    uint32_t bit;
    const char* word;
    bool with_width;  // followed by the width and a blank
};
constexpr ListingWord listing_words[] = {
    {VAR_INTEGER, "integer ", false},      {VAR_LEFT, "left justified ", true},
    {VAR_RIGHT, "right justified ", true}, {VAR_ZERO, "zero filled ", true},
    {VAR_MSDOS, "MS-DOS Format ", false},  {VAR_LOWER, "lowercase ", false},
    {VAR_UPPER, "uppercase ", false},      {VAR_READONLY, "readonly ", false},
    {VAR_TAGGED, "tagged ", false},        {VAR_EXPORT, "exported ", false},
};

// The special variables whose meaning unset takes away for good.
struct ProtectedName {
    const char* name;
    unsigned bit;
};
constexpr ProtectedName protected_names[] = {
    {"MAILCHECK", SPECIAL_MAILCHECK}, {"OPTARG", SPECIAL_OPTARG}, {"OPTIND", SPECIAL_OPTIND},
    {"SECONDS", SPECIAL_SECONDS},     {"RANDOM", SPECIAL_RANDOM}, {"_", SPECIAL_UNDERSCORE},
    {"LINENO", SPECIAL_LINENO},
};

void print_listing_line(VarEntry* e, uint32_t words, bool with_values, bool show_index) {
    for (const ListingWord& w : listing_words) {
        if (!(e->flags & words & w.bit)) continue;
        fputs(w.word, stdout);
        if (w.with_width) printf("%d ", e->width);
    }
    fputs(e->name, stdout);
    if (show_index) printf("[%d]", e->index);
    if (with_values) {
        putchar('=');
        fputs(var_text(e, true), stdout);
    }
    putchar('\n');
}

// What one typeset, export, readonly or msdos command asks for.
struct TypesetRequest {
    uint32_t set;    // attributes to add
    uint32_t clear;  // attributes to remove
    int base;        // from -i n; 0 = none
    int width;       // from -L n, -R n, -Z n; 0 = none
    bool functions;  // -f or +f
    bool local;      // typeset itself: inside a function the variable becomes local
};

// The name of an operand as a string: in buf when it fits, else in the current area.
const char* name_copy(const char* s, size_t n, char* buf, size_t size) {
    char* out = n < size ? buf : static_cast<char*>(must_alloc(n + 1));
    if (!out) return nullptr;
    memcpy(out, s, n);
    out[n] = 0;
    return out;
}

// The variables a restricted shell does not let its user change (the same four
// that the variable store refuses to assign).
bool restricted_name(const char* name) {
    return same(name, "PATH") || same(name, "ENV") || same(name, "SHELL") || same(name, "COMSPEC");
}

// A restricted shell may still export, protect or tag those variables: these
// leave the value and what programs receive as they were. Any other change of
// attributes alters the text read or exported (case, justification, integer,
// backslashes, a new width or base), and losing the export attribute takes the
// variable from every program's environment.
bool changes_restricted_value(const TypesetRequest& r, uint32_t old, const char* value) {
    constexpr uint32_t harmless = VAR_READONLY | VAR_EXPORT | VAR_TAGGED;
    uint32_t now = (old & ~r.clear) | r.set;
    return value || ((old ^ now) & ~harmless) || (old & ~now & VAR_EXPORT) || r.width || r.base;
}

// Re-storing a variable's own text passes the restricted refusal: only a new
// value is an assignment the restricted shell forbids.
struct Unrestricted {
    bool saved;
    Unrestricted() : saved(restricted) { restricted = false; }
    ~Unrestricted() { restricted = saved; }
    Unrestricted(const Unrestricted&) = delete;
    Unrestricted& operator=(const Unrestricted&) = delete;
};

// The attribute changes and the assignment for one name. False when a numeric
// value was bad or the change was refused.
bool apply_request(const TypesetRequest& r, const char* name, int index, const char* value) {
    VarEntry* e = find_var(name, index, false);
    bool existed = !(e->flags & VAR_NOTFOUND);
    uint32_t old = existed ? e->flags : 0;
    // A variable that is read-only already keeps its value and its protection;
    // only the read-only bit this command adds waits for the assignment.
    if ((old & VAR_READONLY) && (value || (r.clear & VAR_READONLY))) {
        print_error_at("%s is read-only", name);
        return false;
    }
    if (restricted && restricted_name(name) && changes_restricted_value(r, old, value)) {
        print_error("%s: %s", name, "restricted");
        return false;
    }
    if (!existed) {
        e = find_var(name, index, true);
        if (e->flags & VAR_NOTFOUND) return false;  // out of memory, already reported
    }
    uint32_t flags = (old & ~r.clear) | r.set;
    if (index != 0) flags &= ~VAR_EXPORT;
    // The changed bits only, so that a local of an enclosing scope stays its
    // local; inside a function typeset makes the entry local to the function's
    // scope (export and readonly change the caller's variable, as users expect).
    uint32_t adding = (flags & ~old) | (r.local && exec_state.current_function ? uint32_t{VAR_LOCAL} : 0u);
    uint32_t removing = old & ~flags;

    if (flags & VAR_INTEGER) {
        long number = e->number;
        // an integer given no value keeps its number; anything else is evaluated
        bool evaluated = value || !(old & VAR_INTEGER);
        if (evaluated) {
            const char* text = value ? value : e->value;
            if (evaluate_checked(text, &number)) {
                print_warning("%s: %s (%s)", "bad numeric value", name, text);
                if (!existed) delete_var(e);
                return false;
            }
        }
        if (opt('a') && value) adding |= VAR_EXPORT;
        if (!change_var_flags(e, adding, removing)) return false;
        if (evaluated && !e->base) e->base = arith_last_base > 1 ? arith_last_base : 10;
        if (r.base) e->base = r.base;
        set_number(e, number, 0);
    } else {
        // read before the flags change: an integer reads as its number
        const char* text = value ? value : var_text(e, false);
        if (!change_var_flags(e, adding & ~VAR_READONLY, removing | VAR_READONLY)) return false;
        {
            Unrestricted guard;
            set_var(name, index, text);
        }
        if (flags & VAR_READONLY) change_var_flags(e, VAR_READONLY, 0);
    }
    if (r.width) e->width = r.width;
    return true;
}

// The engine behind typeset's variables mode and export, readonly and msdos.
int typeset_variables(TypesetRequest& r, int argc, char** argv, int first) {
    uint32_t request = r.set | r.clear;
    bool all = request == 0;
    if (all) request = VAR_ALL_ATTRIBUTES;
    bool with_values = r.clear != 0;
    if (r.set & VAR_LOWER) r.clear |= VAR_UPPER;
    if (r.set & VAR_UPPER) r.clear |= VAR_LOWER;
    if (r.set & VAR_RIGHT) r.clear |= VAR_LEFT;
    if (r.set & VAR_LEFT) r.clear |= VAR_RIGHT;
    if (first >= argc) {
        list_variables(request, with_values);
        return 0;
    }
    int status = 0;
    for (int i = first; i < argc; i++) {
        const char* operand = argv[i];
        const char* eq = strchr(operand, '=');
        size_t len = eq ? static_cast<size_t>(eq - operand) : strlen(operand);
        size_t name_len;
        int index;
        bool subscripted;
        if (!parse_variable_name(operand, len, &name_len, &index, &subscripted)) {
            print_error("%s: %s", operand, "bad identifier");
            return 1;
        }
        char buf[64];
        const char* name = name_copy(operand, name_len, buf, sizeof buf);
        if (!name) return 1;
        if (all && !eq) {
            VarEntry* e = find_var(name, index, false);
            if (!(e->flags & VAR_NOTFOUND))
                print_listing_line(e, VAR_ALL_ATTRIBUTES, false, index != 0 || count_elements(name) > 1);
            continue;
        }
        if (!apply_request(r, name, index, eq ? eq + 1 : nullptr)) status = 1;
    }
    return status;
}

// typeset -f and +f: only the trace attribute of functions can change.
int typeset_functions(const TypesetRequest& r, int argc, char** argv, int first) {
    uint32_t letters = r.set | r.clear;
    if (!letters || (letters & ~(VAR_EXPORT | VAR_TAGGED)))
        return print_warning("typeset: Only -xt allowed with -f");
    int status = 0;
    for (int i = first; i < argc; i++) {
        const char* name = argv[i];
        if (strchr(name, '=')) {
            status = print_warning("typeset: cannot assign to functions");
            continue;
        }
        FuncEntry* f = find_function(name) ? find_function_entry(name) : nullptr;
        if (!f) {
            status = print_warning("typeset: function %s does not exist", name);
            continue;
        }
        if (r.set & VAR_TAGGED) f->attributes |= FUNC_TRACE;
        else f->attributes &= static_cast<unsigned char>(~FUNC_TRACE);
    }
    return status;
}

// The number after -L, -R, -Z or -i: a whole decimal number above 0 (a base
// from 2 to 36). False for anything else.
bool read_option_number(const char* digits, char letter, TypesetRequest& r) {
    long n;
    if (!parse_number(digits, 10, &n) || n <= 0) return false;
    if (letter == 'i') {
        if (n < 2 || n > 36) return false;
        r.base = static_cast<int>(n);
    } else {
        if (n > WIDTH_MAX) return false;
        r.width = static_cast<int>(n);
    }
    return true;
}

int run_fixed_attribute(uint32_t bit, int argc, char** argv) {
    TypesetRequest r{};
    r.set = bit;
    return typeset_variables(r, argc, argv, 1);
}

// Deletes an entry unless it is protected; false (after the warning) when it stays.
bool remove_entry(VarEntry* e) {
    if (e->flags & (VAR_READONLY | VAR_NOUNSET)) {
        print_warning("unset: %s %s", e->name,
                      (e->flags & VAR_READONLY) ? "is read-only" : "cannot be unset");
        return false;
    }
    // unsetting SHELL, ENV or COMSPEC would take them from every program's environment,
    // which a restricted shell no more allows than assigning them
    if (restricted && restricted_name(e->name)) {
        print_error("%s: %s", e->name, "restricted");
        return false;
    }
    delete_var(e);
    return true;
}

// unset -xv ...: the option letters of the word go off. The restricted
// option cannot be changed this way any more than by set.
void clear_option_letters(const char* letters) {
    for (const char* p = letters; *p; p++)
        if (*p >= 'a' && *p <= 'z' && *p != 'r') set_opt(*p, false);
    set_option_letters();
}

}  // namespace

bool parse_variable_name(const char* text, size_t len, size_t* name_len, int* index,
                         bool* subscripted) {
    if (len == 0 || !name_start(text[0])) return false;
    size_t k = 1;
    while (k < len && name_char(text[k])) k++;
    *name_len = k;
    *index = 0;
    *subscripted = false;
    if (k == len) return true;
    if (text[k] != '[' || text[len - 1] != ']' || len - k < 3) return false;
    long n = 0;
    for (size_t d = k + 1; d < len - 1; d++) {
        if (!ascii_digit(text[d])) return false;
        n = n * 10 + (text[d] - '0');
        if (n > SUBSCRIPT_MAX) return false;
    }
    *index = static_cast<int>(n);
    *subscripted = true;
    return true;
}

void list_variables(uint32_t mask, bool with_values) {
    // their numbers are computed when they are looked up
    if (with_values) {
        find_var("SECONDS", 0, false);
        find_var("RANDOM", 0, false);
    }
    bool all = mask == VAR_ALL_ATTRIBUTES;
    const char* previous = nullptr;
    for (TreeNode* n = tree_first(vars.root); n;) {
        auto* e = static_cast<VarEntry*>(n->key);
        TreeNode* next = tree_next(n);
        bool element = e->index != 0 || (previous && same(previous, e->name)) ||
                       (next && same(static_cast<VarEntry*>(next->key)->name, e->name));
        previous = e->name;
        n = next;
        if (!name_start(e->name[0]) || (e->flags & VAR_NOTFOUND)) continue;
        if (!all && !(e->flags & mask)) continue;
        print_listing_line(e, all ? 0 : mask, with_values, element);
    }
}

void unset_variable(const char* name, int index) {
    if (index >= 0) {
        VarEntry* e = find_var(name, index, false);
        if (!(e->flags & VAR_NOTFOUND)) remove_entry(e);
    } else {
        // a removal moves keys between nodes, so the first element is found afresh
        while (TreeNode* n = find_first_element(name))
            if (!remove_entry(static_cast<VarEntry*>(n->key))) break;
    }
}

int builtin_typeset(int argc, char** argv) {
    TypesetRequest r{};
    r.local = true;
    int i = 1;
    for (; i < argc && (argv[i][0] == '-' || argv[i][0] == '+'); i++) {
        const char* word = argv[i];
        bool adding = word[0] == '-';
        for (const char* p = word + 1; *p; p++) {
            char c = *p;
            if (c == 'f') {
                r.functions = true;
                continue;
            }
            if (c == 'p') {
                print_message("typeset: Option (%c) not supported", c);
                continue;
            }
            uint32_t bit = attribute_bit(c);
            if (!bit) return usage(TYPESET_USAGE);
            (adding ? r.set : r.clear) |= bit;
            if (!adding || !(c == 'L' || c == 'R' || c == 'Z' || c == 'i')) continue;
            const char* digits = nullptr;
            if (ascii_digit(p[1])) {
                digits = p + 1;  // the rest of the word is the number
                p += strlen(p) - 1;
            } else if (!p[1] && i + 1 < argc && ascii_digit(argv[i + 1][0])) {
                digits = argv[++i];
            }
            if (digits && !read_option_number(digits, c, r)) return usage(TYPESET_USAGE);
        }
    }
    if (r.functions) return typeset_functions(r, argc, argv, i);
    return typeset_variables(r, argc, argv, i);
}

int builtin_export(int argc, char** argv) { return run_fixed_attribute(VAR_EXPORT, argc, argv); }
int builtin_readonly(int argc, char** argv) { return run_fixed_attribute(VAR_READONLY, argc, argv); }
int builtin_msdos(int argc, char** argv) { return run_fixed_attribute(VAR_MSDOS, argc, argv); }

int builtin_unset(int argc, char** argv) {
    bool functions = strcmp(argv[0], "unfunction") == 0;
    int i = 1;
    if (i < argc && strcmp(argv[i], "-f") == 0) {
        functions = true;
        i++;
    }
    for (; i < argc; i++) {
        const char* operand = argv[i];
        if (functions) {
            remove_function(operand);
            continue;
        }
        if (operand[0] == '-') {
            clear_option_letters(operand + 1);
            continue;
        }
        size_t name_len;
        int index;
        bool subscripted;
        if (!parse_variable_name(operand, strlen(operand), &name_len, &index, &subscripted)) continue;
        char buf[64];
        const char* name = name_copy(operand, name_len, buf, sizeof buf);
        if (!name) continue;
        unset_variable(name, subscripted ? index : -1);
        // the meaning goes even when the variable stays
        for (const ProtectedName& p : protected_names)
            if (same(p.name, name)) vars.special_removed |= p.bit;
    }
    return 0;
}
