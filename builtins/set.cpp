// set: option letters, set -o names, set -A arrays, positional parameters and
// the variable listing; the verify and Ctrl-Break settings of the machine.
#include "builtins/set.h"

#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/getopts.h"
#include "builtins/optscan.h"
#include "builtins/typeset.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "platform/build_kind.h"

namespace {

constexpr char SET_USAGE[] = "set [ [-|+][switches] ] [ [-|+]o option ] [ parameter=value ] args";
constexpr char SET_OPTIONS[] = "VMA:abcdefghijklmno:pqrstuvwxyz";
constexpr int SUBSCRIPT_MAX = 32767;

enum OptionKind { OPTION_LETTER, OPTION_NAMED, OPTION_VERIFY, OPTION_BREAK };

struct LongOption {
    const char* name;
    OptionKind kind;
    uint32_t value;  // the letter, or the bit of shell_options.named
    bool in_build;
};

// ORDER: the rows of set -o as the option table lists them.
constexpr LongOption long_options[] = {
    {"allexport", OPTION_LETTER, 'a', true},
    {"errexit", OPTION_LETTER, 'e', true},
    {"keyword", OPTION_LETTER, 'k', true},
    {"noexec", OPTION_LETTER, 'n', true},
    {"noglob", OPTION_LETTER, 'f', true},
    {"nounset", OPTION_LETTER, 'u', true},
    {"privileged", OPTION_LETTER, 'p', true},
    {"verbose", OPTION_LETTER, 'v', true},
    {"trackall", OPTION_LETTER, 'h', true},
    {"xtrace", OPTION_LETTER, 'x', true},
    {"ignoreeof", OPTION_NAMED, OPT_IGNOREEOF, true},
    {"markdirs", OPTION_NAMED, OPT_MARKDIRS, true},
    {"noclobber", OPTION_NAMED, OPT_NOCLOBBER, true},
    {"realpipes", OPTION_NAMED, OPT_REALPIPES, build_is_os2},
    {"ignorecase", OPTION_NAMED, OPT_IGNORECASE, build_is_os2},
    {"vi", OPTION_NAMED, OPT_VI, true},
    {"alternation", OPTION_NAMED, OPT_ALTERNATION, true},
    {"msdos", OPTION_NAMED, OPT_MSDOS, true},
    {"verify", OPTION_VERIFY, OPT_VERIFY, true},
    {"break", OPTION_BREAK, OPT_BREAK, build_is_dos},
};

// The simulated PC's verify flag and Ctrl-Break checking. On DOS these live in
// the system and are asked for and changed there; this host has no such
// settings, so the machine's state is kept here and nothing else consults it.
// Both start off, as DOS boots.
bool verify_setting = false;
bool break_setting = false;

const LongOption* find_long_option(const char* name) {
    for (const LongOption& o : long_options)
        if (o.in_build && strcmp(o.name, name) == 0) return &o;
    return nullptr;
}

// A plain name: no subscript.
bool is_identifier(const char* s) {
    size_t len = strlen(s), name_len;
    int index;
    bool subscripted;
    return parse_variable_name(s, len, &name_len, &index, &subscripted) && !subscripted;
}

// set -A name words / set +A name words: the words become elements 0, 1, ...;
// with '-' the old elements go first.
int set_array(const char* name, bool reset, int argc, char** argv, int first) {
    // the options before -A are in force: $- shows them
    set_option_letters();
    if (!is_identifier(name)) {
        print_error("%s: %s", name, "bad identifier");
        return 1;
    }
    if (first < argc && argc - first > SUBSCRIPT_MAX + 1) {
        print_error("%s: bad array value", name);
        return 1;
    }
    if (reset) unset_variable(name, -1);
    for (int i = first; i < argc; i++)
        if (!set_var(name, i - first, argv[i])) return 1;
    return 0;
}

}  // namespace

bool system_verify() { return verify_setting; }
void set_system_verify(bool on) { verify_setting = on; }
bool system_break() { return break_setting; }
void set_system_break(bool on) { break_setting = on; }

bool set_named_option(const char* name, bool on) {
    if (set_editor_option(name, on)) return true;
    const LongOption* o = find_long_option(name);
    if (!o) return false;
    switch (o->kind) {
    case OPTION_LETTER:
        // errexit would end an interactive shell at its first mistake
        if (o->value == 'e' && interactive) break;
        set_opt(static_cast<char>(o->value), on);
        break;
    case OPTION_VERIFY:
        set_system_verify(on);
        break;
    case OPTION_BREAK:
        set_system_break(on);
        break;
    case OPTION_NAMED:
        shell_options.named &= ~o->value;
        if (on) shell_options.named |= o->value;
        break;
    }
    return true;
}

int query_named_option(const char* name) {
    const LongOption* o = find_long_option(name);
    if (!o) return -1;
    switch (o->kind) {
    case OPTION_LETTER: return opt(static_cast<char>(o->value)) ? 1 : 0;
    case OPTION_VERIFY: return system_verify() ? 1 : 0;
    case OPTION_BREAK: return system_break() ? 1 : 0;
    case OPTION_NAMED: break;
    }
    return (shell_options.named & o->value) ? 1 : 0;
}

int builtin_set(int argc, char** argv) {
    if (argc <= 1) {
        list_variables(VAR_ALL_ATTRIBUTES, true);
        return 0;
    }
    scanner_reset();
    for (int c; (c = scan_option(argc, argv, SET_OPTIONS, SCAN_PLUS)) != -1;) {
        bool on = option_scanner.signChar == '-';
        switch (c) {
        case '?':
            return usage(SET_USAGE);
        case 'A':
            return set_array(option_scanner.optionArg, on, argc, argv, option_scanner.argIndex);
        case 'M':
            shell_options.named &= ~static_cast<uint32_t>(OPT_MSDOS);
            if (on) shell_options.named |= OPT_MSDOS;
            break;
        case 'V':
            set_system_verify(on);
            break;
        case 'o':
            if (!set_named_option(option_scanner.optionArg, on))
                return print_warning("set: -o bad option (%s)", option_scanner.optionArg);
            break;
        case 'r':
            return print_warning("set: r switch cannot be changed");
        case 'e':
            if (interactive) break;
            set_opt('e', on);
            break;
        default:
            set_opt(static_cast<char>(c), on);
            break;
        }
    }
    set_option_letters();
    int i = option_scanner.argIndex;
    // The word that ended the options is skipped when it is "--", "-" or "+" (once:
    // "set -- -- z" keeps the second "--" as $1).
    if (i < argc && (strcmp(argv[i], "--") == 0 || strcmp(argv[i], "-") == 0 ||
                     strcmp(argv[i], "+") == 0))
        i++;
    if (i >= argc) return 0;
    reset_getopts();
    char** before = vars.positional;
    set_positional(argv + i, argc - i);
    if (vars.positional == before) return report_out_of_memory(MEMORY_WARNING, "set");
    return 0;
}
