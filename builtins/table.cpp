// The builtin table, its lookup, the usage message and the `builtin` command.
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "platform/build_kind.h"

// alias, export, readonly, typeset: assignment-like arguments, neither split nor
// file-name expanded.
constexpr int BUILTIN_DECLARATION =
    BUILTIN_ENABLED | BUILTIN_NO_GLOB | BUILTIN_SPECIAL | BUILTIN_NO_SPLIT;

// ORDER: byte order of the names (a plain strcmp); find_builtin searches it by
// halving and `builtin` lists it as it stands. The OS/2 build has six more rows.
BuiltinEntry builtin_table[] = {
    {".", builtin_dot, BUILTIN_ALWAYS | BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {":", builtin_true, BUILTIN_ALWAYS | BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"[", builtin_test, BUILTIN_ENABLED},
    {"[[", builtin_test, BUILTIN_ALWAYS | BUILTIN_ENABLED | BUILTIN_NO_GLOB | BUILTIN_SPECIAL},
    {"alias", builtin_alias, BUILTIN_ALWAYS | BUILTIN_DECLARATION},
    {"break", builtin_break, BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"builtin", builtin_builtin, BUILTIN_ALWAYS | BUILTIN_ENABLED},
    {"cd", builtin_cd, BUILTIN_ENABLED},
    {"chdir", builtin_cd, BUILTIN_ALWAYS | BUILTIN_ENABLED},
    {"continue", builtin_break, BUILTIN_ENABLED | BUILTIN_SPECIAL},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"detach", builtin_detach, BUILTIN_ALWAYS | BUILTIN_ENABLED},
#endif
    {"echo", builtin_print, BUILTIN_ENABLED},
    {"eval", builtin_eval, BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"exec", builtin_exec_words, BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"exit", builtin_exit, BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"export", builtin_export, BUILTIN_DECLARATION},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"extproc", builtin_true, BUILTIN_ENABLED | BUILTIN_SPECIAL},
#endif
    {"false", builtin_false, BUILTIN_ENABLED},
    {"fc", builtin_fc, BUILTIN_ENABLED},
    {"functions", builtin_functions, BUILTIN_ALWAYS | BUILTIN_ENABLED},
    {"getopts", builtin_getopts, BUILTIN_ENABLED},
    {"history", builtin_history, BUILTIN_ENABLED},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"jobs", builtin_jobs, BUILTIN_ENABLED},
    {"kill", builtin_kill, BUILTIN_ENABLED},
#endif
    {"let", builtin_let, BUILTIN_ENABLED},
    {"msdos", builtin_msdos, BUILTIN_ENABLED},
    {"print", builtin_print, BUILTIN_ENABLED},
    {"pwd", builtin_pwd, BUILTIN_ENABLED},
    {"read", builtin_read, BUILTIN_ENABLED},
    {"readonly", builtin_readonly, BUILTIN_DECLARATION},
    {"return", builtin_return, BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"set", builtin_set, BUILTIN_ENABLED},
    {"shift", builtin_shift, BUILTIN_ENABLED | BUILTIN_SPECIAL},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"start", builtin_start, BUILTIN_ENABLED},
#endif
    {"swap", builtin_swap, BUILTIN_ENABLED},
    {"test", builtin_test, BUILTIN_ENABLED},
    {"trap", builtin_trap, BUILTIN_ENABLED | BUILTIN_SPECIAL},
    {"true", builtin_true, BUILTIN_ENABLED},
    {"type", builtin_whence, BUILTIN_ENABLED},
    {"typeset", builtin_typeset, BUILTIN_DECLARATION},
    {"umask", builtin_umask, BUILTIN_ENABLED},
    {"unalias", builtin_unalias, BUILTIN_ALWAYS | BUILTIN_ENABLED},
    {"unfunction", builtin_unset, BUILTIN_ENABLED},
    {"unset", builtin_unset, BUILTIN_ENABLED},
    {"ver", builtin_ver, BUILTIN_ENABLED},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"wait", builtin_wait, BUILTIN_ENABLED},
#endif
    {"whence", builtin_whence, BUILTIN_ENABLED},
    {nullptr, nullptr, 0},
};

namespace {

// Leaves out the closing null row, so the search never passes a null name to strcmp. The count
// follows the build, since the OS/2 rows are compiled in or out.
constexpr int ROW_COUNT = sizeof builtin_table / sizeof builtin_table[0] - 1;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr const char* BUILTIN_USAGE = "builtin [ -ads ] [ commands ]";

}  // namespace

BuiltinEntry* find_builtin_row(const char* name) {
    // A command name is looked up when its words are expanded and again when it
    // runs, and a loop names the same few commands over and over: the answers for
    // short names are kept by a hash of the name (the rows never move, and their
    // flags are read anew each time).
    struct Remembered {
        char name[16];
        BuiltinEntry* row;
    };
    static Remembered remembered[32];
    unsigned hash = 0;
    size_t n = 0;
    for (; name[n] && n < sizeof remembered[0].name; n++)
        hash = hash * 31 + static_cast<unsigned char>(name[n]);
    Remembered* slot = nullptr;
    if (n > 0 && n < sizeof remembered[0].name) {
        slot = &remembered[(hash ^ (hash >> 5)) % 32];
        if (memcmp(slot->name, name, n + 1) == 0) return slot->row;
    }
    BuiltinEntry* row = nullptr;
    int low = 0, high = ROW_COUNT - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = strcmp(builtin_table[mid].name, name);
        if (c == 0) {
            row = &builtin_table[mid];
            break;
        }
        if (c < 0) low = mid + 1;
        else high = mid - 1;
    }
    if (slot) {
        memcpy(slot->name, name, n + 1);
        slot->row = row;
    }
    return row;
}

// The handler comes back even for a row that is not enabled; a caller that cares must look at the
// flags. flags_out may be null, and an unknown name stores 0 there.
BuiltinHandler find_builtin(const char* name, int* flags_out) {
    // the drive change comes first, so no row can shadow it
    if (is_ascii_letter(name[0]) && name[1] == ':' && name[2] == 0) {
        // A drive has no row to hold flags, so they are made up here, and builtin -d cannot switch
        // a drive change off.
        if (flags_out) *flags_out = BUILTIN_ALWAYS | BUILTIN_ENABLED;
        return builtin_drive;
    }
    BuiltinEntry* row = find_builtin_row(name);
    if (flags_out) *flags_out = row ? row->flags : 0;
    return row ? row->handler : nullptr;
}

bool is_exec_builtin(BuiltinHandler h) { return h == builtin_exec_words; }

// The fixed result 2 lets a handler print its usage and fail in one return statement.
int usage(const char* text) {
    print_warning("Usage: %s", text);
    return 2;
}

int builtin_builtin(int argc, char** argv) {
    if (argc < 2) {
        for (const BuiltinEntry* row = builtin_table; row->name; row++)
            printf("%s %s%s\n", "builtin", row->name,
                   (row->flags & BUILTIN_ENABLED) ? " - preferred" : "");
        return 0;
    }
    scanner_reset();
    // The last letter wins: -ad acts as -d. Zero means no option was given, and the words are then
    // a command to run.
    int action = 0;
    for (int c; (c = scan_option(argc, argv, "sad", 0)) != -1;) {
        if (c == '?') return usage(BUILTIN_USAGE);
        action = c;
    }
    int first = option_scanner.argIndex;
    if (!action) {
        if (first >= argc) return 0;
        // Flags are not asked for, so a builtin switched off with -d still runs when named this
        // way.
        BuiltinHandler h = find_builtin(argv[first], nullptr);
        if (!h) {
            printf("%s: %s\n", argv[first], "not a builtin");
            return 1;
        }
        // the option scan above is complete: the inner builtin may reset the scanner
        return h(argc - first, argv + first);
    }
    // An unknown name sets the result to 1 but does not stop the loop; the names after it are
    // still handled.
    int status = 0;
    for (int i = first; i < argc; i++) {
        BuiltinEntry* row = find_builtin_row(argv[i]);
        if (!row) {
            printf("%s: %s\n", argv[i], "not a builtin");
            status = 1;
            continue;
        }
        switch (action) {
            case 's':
                printf("%s: %s\n", argv[i], (row->flags & BUILTIN_ENABLED) ? "builtin" : "external");
                break;
            case 'a': row->flags |= BUILTIN_ENABLED; break;
            // Only d reaches this case. Refusing an always-builtin row prints a message but leaves
            // the status as it was.
            default:
                if (row->flags & BUILTIN_ALWAYS) printf("%s: %s\n", argv[i], "always builtin");
                else row->flags &= ~BUILTIN_ENABLED;
                break;
        }
    }
    return status;
}
