// alias, unalias, type and whence.
#include "builtins/alias.h"

#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/symtree.h"
#include "exec/launch.h"
#include "host/files.h"
#include "language/alias.h"
#include "language/functions.h"
#include "language/scanner.h"

namespace {

// Defines, lists and removes aliases, and reports what a command name stands for. Entries sit in
// the tree at alias_root and are looked up by strcmp on the name, while changes go through
// define_alias and remove_alias. An entry flagged as tracked with an empty value counts as
// unresolved: listings and name reports pass over it, yet unalias can still remove it. Program
// paths from search_path go through show_found_path before they are stored or printed.
int compare_alias_name(const void* search, const void* key) {
    return strcmp(static_cast<const char*>(search), static_cast<const AliasEntry*>(key)->name);
}

// The alias of that name as stored, unresolved tracked aliases included.
AliasEntry* stored_alias(const char* name) {
    TreeNode* n = tree_find(name, alias_root, compare_alias_name);
    return n ? static_cast<AliasEntry*>(n->key) : nullptr;
}

// A tracked alias whose path has not been found (or was forgotten when PATH changed).
bool unresolved(const AliasEntry* e) { return (e->flags & ALIAS_TRACKED) && !e->value[0]; }

void print_alias(const AliasEntry* e) { printf("%s=%s\n", e->name, e->value); }

void list_aliases(bool tracked_only) {
    for (TreeNode* n = tree_first(alias_root); n; n = tree_next(n)) {
        auto* e = static_cast<AliasEntry*>(n->key);
        // Without -t, resolved tracked aliases are listed along with the ordinary ones.
        if (unresolved(e) || (tracked_only && !(e->flags & ALIAS_TRACKED))) continue;
        print_alias(e);
    }
}

int invalid_name(const char* name) {
    return print_warning("%s: %s (%s)", "alias", "Invalid alias name", name);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// alias -t: each name becomes a tracked alias for the program the command search
// finds, or an unresolved one when there is none.
int track_aliases(int first, int argc, char** argv) {
    char* path = nullptr;
    int status = 0;
    for (int i = first; i < argc; i++) {
        // A bad name ends the command here; names handled before it stay defined.
        if (!is_function_name(argv[i])) return invalid_name(argv[i]);
        // One buffer, allocated at the first valid name, serves the later names too.
        if (!path && !(path = static_cast<char*>(shell_alloc(FOUND_PATH_SIZE))))
            return report_out_of_memory(MEMORY_WARNING, argv[0]);
        bool found = search_path(path, argv[i]) != PROG_NOT_FOUND;
        // Converted before define_alias, so the alias is given the same form the shell shows.
        if (found) show_found_path(path);
        if (!define_alias(argv[i], found ? path : null_value, true)) status = 1;
    }
    return status;
}

void describe_builtin(const char* name, bool verbose) {
    if (verbose) printf("%s %s\n", name, "is a shell internal command");
    else printf("%s\n", name);
}

// How one name would be resolved, in the order the executor tries it.
void describe(const char* name, bool verbose, bool path_only, char* path) {
    AliasEntry* a = stored_alias(name);
    if (a && !unresolved(a)) {
        if (verbose)
            printf("%s is %s alias for %s\n", name,
                   (a->flags & ALIAS_TRACKED) ? "a tracked" : "an", a->value);
        else
            printf("%s\n", a->value);
        return;
    }
    int flags = 0;
    // With -p the lookup is skipped and flags stays 0, so builtins, functions and keywords drop
    // out, while an alias found above is still reported.
    BuiltinHandler builtin = path_only ? nullptr : find_builtin(name, &flags);
    if (builtin && (flags & BUILTIN_ENABLED)) {
        describe_builtin(name, verbose);
        return;
    }
    if (!path_only && find_function(name)) {
        if (verbose) printf("%s is a function\n", name);
        else printf("%s\n", name);
        return;
    }
    path[0] = 0;
    if (name[0] && search_path(path, name) != PROG_NOT_FOUND) {
        // The search may fill all 101 bytes, so the last one is forced to be the terminator.
        path[FOUND_PATH_SIZE - 1] = 0;
        show_found_path(path);
        if (verbose) printf("%s is %s\n", name, path);
        else printf("%s\n", path);
        return;
    }
    // A builtin that is not enabled ranks below functions and programs, so it is reported after
    // both of those lookups miss.
    if (builtin) {
        describe_builtin(name, verbose);
        return;
    }
    if (!path_only && find_keyword(name)) {
        if (verbose) printf("%s is a shell keyword\n", name);
        else printf("%s\n", name);
        return;
    }
    if (verbose) print_warning("%s %s", name, "not found");
}

}  // namespace

void show_found_path(char* path) {
    char drive = has_drive(path) ? path[0] : current_drive();
    // A drive of 0 means no folding. On a folding drive C:\BIN\LS.EXE ends as c:/bin/ls.exe;
    // elsewhere just the separators change.
    bool fold = drive && drive_is_fat(drive);
    for (char* p = path; *p; p++) {
        if (*p == '\\') *p = '/';
        else if (fold) *p = ascii_lower(*p);
    }
}

int builtin_alias(int argc, char** argv) {
    int first = 1;
    bool tracked = argc > 1 && strcmp(argv[1], "-t") == 0;
    if (tracked) first = 2;
    if (first >= argc) {
        list_aliases(tracked);
        return 0;
    }
    if (tracked) return track_aliases(first, argc, argv);
    int status = 0;
    for (int i = first; i < argc; i++) {
        const char* eq = strchr(argv[i], '=');
        const char* name = argv[i];
        if (eq) {
            // The first '=' splits the word: for "ll=ls -l" n is 2, the copy holds "ll" and the
            // value starts at eq + 1. Later '=' signs belong to the value, and argv[i] itself is
            // not changed.
            size_t n = static_cast<size_t>(eq - argv[i]);
            auto* copy = static_cast<char*>(must_alloc(n + 1));
            if (!copy) return 1;
            memcpy(copy, argv[i], n);
            copy[n] = 0;
            name = copy;
        }
        if (!is_function_name(name)) return invalid_name(name);
        if (eq) {
            if (!define_alias(name, eq + 1, false)) status = 1;
            continue;
        }
        // An unresolved tracked alias is found here but has no path to show, so it prints nothing
        // and leaves status alone.
        AliasEntry* e = stored_alias(name);
        if (!e) {
            print_warning("%s: %s is not an alias", "alias", name);
            status = 1;
        } else if (!unresolved(e)) {
            print_alias(e);
        }
    }
    return status;
}

int builtin_unalias(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (stored_alias(argv[i])) remove_alias(argv[i]);
        else print_warning("%s: %s is not an alias", "unalias", argv[i]);
    }
    // Unknown names bring a warning each but do not affect the status.
    return 0;
}

int builtin_whence(int argc, char** argv) {
    auto* path = static_cast<char*>(shell_alloc(FOUND_PATH_SIZE));
    if (!path) return report_out_of_memory(MEMORY_WARNING, argv[0]);
    bool is_type = strcmp(argv[0], "type") == 0;
    bool verbose = is_type;
    bool path_only = false;
    // The scanner's position is shared with other commands, so it must go back to the first word
    // before parsing starts.
    scanner_reset();
    for (int c; (c = scan_option(argc, argv, "pv", 0)) != -1;) {
        if (c == 'p') path_only = true;
        else if (c == 'v') verbose = true;
        else return usage(is_type ? "type [ -p ] [ -v ] name ..." : "whence [ -p ] [ -v ] name ...");
    }
    for (int i = option_scanner.argIndex; i < argc; i++) describe(argv[i], verbose, path_only, path);
    return 0;
}
