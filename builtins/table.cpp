// The builtin table, its lookup, the usage message and the `builtin` command.
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "platform/build_kind.h"

// ORDER: byte order of the names (a plain strcmp); find_builtin searches it by
// halving and `builtin` lists it as it stands. The OS/2 build has six more rows.
BuiltinEntry builtin_table[] = {
    {".", builtin_dot, 0x0B},
    {":", builtin_true, 0x0B},
    {"[", builtin_test, 0x02},
    {"[[", builtin_test, 0x0F},
    {"alias", builtin_alias, 0x1F},
    {"break", builtin_break, 0x0A},
    {"builtin", builtin_builtin, 0x03},
    {"cd", builtin_cd, 0x02},
    {"chdir", builtin_cd, 0x03},
    {"continue", builtin_break, 0x0A},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"detach", builtin_detach, 0x03},
#endif
    {"echo", builtin_print, 0x02},
    {"eval", builtin_eval, 0x0A},
    {"exec", builtin_exec_words, 0x0A},
    {"exit", builtin_exit, 0x0A},
    {"export", builtin_export, 0x1E},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"extproc", builtin_true, 0x0A},
#endif
    {"false", builtin_false, 0x02},
    {"fc", builtin_fc, 0x02},
    {"functions", builtin_functions, 0x03},
    {"getopts", builtin_getopts, 0x02},
    {"history", builtin_history, 0x02},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"jobs", builtin_jobs, 0x02},
    {"kill", builtin_kill, 0x02},
#endif
    {"let", builtin_let, 0x02},
    {"msdos", builtin_msdos, 0x02},
    {"print", builtin_print, 0x02},
    {"pwd", builtin_pwd, 0x02},
    {"read", builtin_read, 0x02},
    {"readonly", builtin_readonly, 0x1E},
    {"return", builtin_return, 0x0A},
    {"set", builtin_set, 0x02},
    {"shift", builtin_shift, 0x0A},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"start", builtin_start, 0x02},
#endif
    {"swap", builtin_swap, 0x02},
    {"test", builtin_test, 0x02},
    {"trap", builtin_trap, 0x0A},
    {"true", builtin_true, 0x02},
    {"type", builtin_whence, 0x02},
    {"typeset", builtin_typeset, 0x1E},
    {"umask", builtin_umask, 0x02},
    {"unalias", builtin_unalias, 0x03},
    {"unfunction", builtin_unset, 0x02},
    {"unset", builtin_unset, 0x02},
    {"ver", builtin_ver, 0x02},
#if QUILLON_BUILD_KIND == QUILLON_OS2
    {"wait", builtin_wait, 0x02},
#endif
    {"whence", builtin_whence, 0x02},
    {nullptr, nullptr, 0},
};

namespace {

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

BuiltinHandler find_builtin(const char* name, int* flags_out) {
    // the drive change comes first, so no row can shadow it
    if (is_ascii_letter(name[0]) && name[1] == ':' && name[2] == 0) {
        if (flags_out) *flags_out = BUILTIN_ALWAYS | BUILTIN_ENABLED;
        return builtin_drive;
    }
    BuiltinEntry* row = find_builtin_row(name);
    if (flags_out) *flags_out = row ? row->flags : 0;
    return row ? row->handler : nullptr;
}

bool is_exec_builtin(BuiltinHandler h) { return h == builtin_exec_words; }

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
    int action = 0;
    for (int c; (c = scan_option(argc, argv, "sad", 0)) != -1;) {
        if (c == '?') return usage(BUILTIN_USAGE);
        action = c;
    }
    int first = option_scanner.argIndex;
    if (!action) {
        if (first >= argc) return 0;
        BuiltinHandler h = find_builtin(argv[first], nullptr);
        if (!h) {
            printf("%s: %s\n", argv[first], "not a builtin");
            return 1;
        }
        // the option scan above is complete: the inner builtin may reset the scanner
        return h(argc - first, argv + first);
    }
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
            default:
                if (row->flags & BUILTIN_ALWAYS) printf("%s: %s\n", argv[i], "always builtin");
                else row->flags &= ~BUILTIN_ENABLED;
                break;
        }
    }
    return status;
}
