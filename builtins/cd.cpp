// cd, chdir and pwd; the current drive and directory behind "~", PWD and OLDPWD.
#include "builtins/cd.h"

#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/sysio.h"

namespace {

// A directory name handled by cd is at most 96 characters (97 bytes with the end).
constexpr size_t CD_PATH_MAX = PATH_ELEMENT_MAX;
constexpr char CD_USAGE[] = "cd [ -P | -L ] [ directory | - | search replace ]";

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// cd and pwd take one option word, exactly "-L" (logical, the default) or "-P",
// and only in first place; any other word beginning with '-' is an operand.
// Returns the index of the first operand.
int take_mode(int argc, char** argv, bool* physical) {
    *physical = false;
    if (argc > 1) {
        const char* w = argv[1];
        if (w[0] == '-' && (w[1] == 'L' || w[1] == 'P') && w[2] == 0) {
            *physical = w[1] == 'P';
            return 2;
        }
    }
    return 1;
}

// Builds the next candidate of a CDPATH walk in out (97 bytes): the entry, '/'
// unless it is empty or already ends in one, then dir. Returns the rest of the
// list after the ';', or null at its end. fits turns false when the candidate
// would be longer than 96 characters: such a candidate is not tried at all,
// since a cut name could change into some other directory.
const char* next_candidate(const char* list, const char* dir, char* out, bool* fits) {
    size_t entry = strcspn(list, ";");
    size_t need = entry + (entry > 0 && list[entry - 1] != '/') + strlen(dir);
    *fits = need <= CD_PATH_MAX;
    return next_path_element(list, dir, out);
}

// One candidate: a drive prefix selects that drive; the rest, unless empty (a
// bare drive change), must be a directory the system changes to.
bool try_candidate(const char* candidate) {
    if (candidate[0] && candidate[1] == ':') {
        if (!select_drive(candidate[0])) return false;
        if (!candidate[2]) return true;
    }
    return change_dir(candidate);
}

void put_line(const char* s) {
    fputs(s, stdout);
    putchar('\n');
}

}  // namespace

void refresh_directory() {
    char cwd[SYS_PATH_MAX];
    if (!get_cwd(0, cwd, sizeof cwd)) return;
    set_var("~", 0, cwd);
    if (!vars.cwd_link) refresh_cwd_link();
    const char* pwd = get_var("PWD", 0, false);
    if (strcmp(pwd, cwd) == 0) return;
    // OLDPWD copies the text before PWD lets it go
    set_var("OLDPWD", 0, pwd);
    set_var("PWD", 0, cwd);
}

void init_current_dir() { refresh_directory(); }

bool restore_current_dir(const char* dir) {
    // the shell stays in the directory it is in on a drive whose medium is out:
    // going back there would only meet the critical error again
    char here[SYS_PATH_MAX];
    char letter = has_drive(dir) ? dir[0] : current_drive();
    if (letter && drive_medium_error(letter, false) >= 0 && get_cwd(letter, here, sizeof here) &&
        strcmp(here, dir) == 0)
        return letter == current_drive() || select_drive(letter);
    if (has_drive(dir) && lower_ascii(dir[0]) != current_drive()) {
        if (!select_drive(dir[0])) return false;
        if (!dir[2]) return true;
    }
    if (has_drive(dir) && !dir[2]) return true;
    return change_dir(dir);
}

void physical_path(const char* path, char* out, size_t size) {
    if (size == 0) return;
    char host[SYS_PATH_MAX];
    char real[SYS_PATH_MAX];
    bool resolved = to_host_path(path, host, sizeof host) && sys_realpath(host, real, sizeof real);
    if (resolved) {
        from_host_path(real, out, size);
        // a link that leads off every mapped drive has no name the shell could use
        if (drives_mapped() && !has_drive(out)) resolved = false;
    }
    if (resolved) return;
    if (!copy_path(path, out, size)) {
        size_t n = strnlen(path, size - 1);
        memcpy(out, path, n);
        out[n] = 0;
    }
    char letter = has_drive(out) ? out[0] : current_drive();
    if (drives_mapped() && drive_is_fat(letter))
        for (char* p = out; *p; p++) *p = lower_ascii(*p);
}

int builtin_cd(int argc, char** argv) {
    if (check_restricted("cd")) return 1;
    bool physical;
    int first = take_mode(argc, argv, &physical);
    int operands = argc - first;
    if (operands > 2) return usage(CD_USAGE);

    char dir[CD_PATH_MAX + 1];
    const char* wanted;  // the directory as the command names it
    if (operands == 0) {
        wanted = get_var("HOME", 0, false);
        if (is_null_value(wanted)) return print_warning("cd: no home directory");
    } else if (operands == 1) {
        wanted = argv[first];
        if (strcmp(wanted, "-") == 0) {
            wanted = get_var("OLDPWD", 0, false);
            if (is_null_value(wanted)) return print_warning("cd: no previous directory");
        }
    } else {
        const char* search = argv[first];
        const char* replace = argv[first + 1];
        const char* cwd = get_var("~", 0, false);
        const char* at = strstr(cwd, search);
        if (!at) return print_warning("cd: string not in pwd: %s", search);
        size_t before = static_cast<size_t>(at - cwd);
        size_t searched = strlen(search);
        size_t replaced = strlen(replace);
        if (strlen(cwd) - searched + replaced > CD_PATH_MAX)
            return print_warning("cd: new directory string too long: %s", search);
        memcpy(dir, cwd, before);
        memcpy(dir + before, replace, replaced);
        strcpy(dir + before + replaced, at + searched);
        wanted = dir;
    }
    // A name longer than 96 characters fits no candidate; it is reported as
    // given instead of being cut to some other directory's name.
    bool fits = copy_path(wanted, dir, sizeof dir);
    const char* shown = fits ? dir : wanted;

    char remembered = current_drive();
    size_t n = strlen(dir);
    if (fits && n > 1 && dir[n - 1] == '/' && !(n == 3 && dir[1] == ':')) dir[n - 1] = 0;

    // An absolute name or one with a drive is the only candidate; otherwise the
    // CDPATH entries are used as given (an empty entry is the current directory).
    bool absolute = dir[0] == '/' || (dir[0] && dir[1] == ':');
    const char* list = absolute ? "" : get_var("CDPATH", 0, false);
    char candidate[CD_PATH_MAX + 1];
    char resolved[SYS_PATH_MAX];
    bool first_tried = true;
    for (const char* rest = list; fits;) {
        bool candidate_fits;
        rest = next_candidate(rest, dir, candidate, &candidate_fits);
        if (candidate_fits) {
            const char* target = candidate;
            if (physical) {
                physical_path(candidate, resolved, sizeof resolved);
                target = resolved;
            }
            if (try_candidate(target)) {
                refresh_directory();
                if (!first_tried) put_line(get_var("~", 0, false));
                return 0;
            }
            // the next candidate is relative to the drive cd started on
            if (remembered && current_drive() != remembered) select_drive(remembered);
        }
        first_tried = false;
        if (!rest) break;
    }
    if (remembered) select_drive(remembered);
    refresh_directory();
    return print_warning("%s: %s", shown, "bad directory");
}

int builtin_pwd(int argc, char** argv) {
    bool physical;
    int i = take_mode(argc, argv, &physical);
    char resolved[SYS_PATH_MAX];
    if (i >= argc) {
        const char* cwd = get_var("~", 0, false);
        if (physical) {
            physical_path(cwd, resolved, sizeof resolved);
            cwd = resolved;
        }
        put_line(cwd);
        return 0;
    }
    int status = 0;
    char dir[SYS_PATH_MAX];
    for (; i < argc; i++) {
        for (const char* p = argv[i]; *p; p++) {
            if (!get_cwd(*p, dir, sizeof dir)) {
                print_warning("%c: bad drive", *p);
                status = 1;
                continue;
            }
            if (physical) {
                physical_path(dir, resolved, sizeof resolved);
                printf("%c: path is %s\n", lower_ascii(*p), resolved);
            } else {
                put_line(dir);
            }
        }
    }
    return status;
}
