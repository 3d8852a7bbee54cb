// The small builtins: :, true, false, ver, ., eval, exec, shift, break,
// continue, exit, return, umask, let, functions and the drive change X:.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/cd.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "exec/redirect.h"
#include "expand/arith.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"
#include "language/functions.h"
#include "language/node.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"

namespace {

// A 96-character candidate, then room for ".ksh" and the terminator.
constexpr size_t DOT_PATH_SIZE = PATH_ELEMENT_MAX + 1 + 4;

// Opens the file `.` reads: the candidate as built, then with ".sh", then with
// ".ksh". A directory never counts as found. Returns the descriptor or -1.
int open_candidate(char* path) {
    size_t n = strlen(path);
    static const char* const suffixes[] = {"", ".sh", ".ksh"};
    for (const char* suffix : suffixes) {
        strcpy(path + n, suffix);
        if (is_directory(path)) continue;
        int fd = open_file(path, SYS_RDONLY | SYS_NOINHERIT);
        if (fd >= 0) return fd;
    }
    path[n] = 0;
    return -1;
}

// The file of `. name`: as given when the name has a '/' or a drive, otherwise
// along PATH. path receives the name that opened.
int open_dot_file(const char* name, char* path) {
    if (strchr(name, '/') || (name[0] && name[1] == ':')) {
        size_t n = strlen(name);
        if (n > PATH_ELEMENT_MAX) n = PATH_ELEMENT_MAX;
        memcpy(path, name, n);
        path[n] = 0;
        return open_candidate(path);
    }
    const char* list = get_var("PATH", 0, false);
    do {
        list = next_path_element(list, name, path);
        int fd = open_candidate(path);
        if (fd >= 0) return fd;
    } while (list);
    return -1;
}

// An encoded word that expands to exactly text: every character single-quoted.
char* quoted_word(const char* text) {
    size_t n = strlen(text);
    auto* w = static_cast<char*>(must_alloc(2 * n + 1));
    if (!w) return nullptr;
    for (size_t i = 0; i < n; i++) {
        w[2 * i] = CH_SQUOTED;
        w[2 * i + 1] = text[i];
    }
    w[2 * n] = 0;
    return w;
}

int count_args(char** a) {
    int n = 0;
    while (a && a[n]) n++;
    return n;
}

// break and continue: code 1 or 2.
int loop_control(int argc, char** argv, int code) {
    const char* name = argv[0];
    if (argc > 2) return usage(code == 1 ? "break [ count ]" : "continue [ count ]");
    long n = 1;
    if (argc == 2 && (!whole_decimal(argv[1], &n) || n < 0))
        return print_warning("%s: %s (%s)", name, "bad level number", argv[1]);
    LoopFrame* target = exec_state.loop_frame;
    if (target && n == 0) {
        while (target->link) target = target->link;
    } else {
        for (long i = 1; target && i < n; i++) target = target->link;
    }
    if (!target) return print_warning("%s: %s", name, "bad level");
    exec_state.loop_frame = target->link;
    exec_state.pending_jump = {code, target, nullptr};
    return 0;
}

}  // namespace

bool whole_decimal(const char* text, long* out) {
    const char* p = text;
    if (!*p) {
        *out = 0;
        return true;
    }
    while (isspace(static_cast<unsigned char>(*p))) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + (*p - '0');
        if (value > limit) value = limit;  // clamps; keeps reading the digits
    }
    if (*p) return false;
    *out = static_cast<long>(negative ? -value : value);
    return true;
}

int builtin_true(int, char**) { return 0; }

int builtin_false(int, char**) { return 1; }

void print_banner(FILE* stream) {
    const char* build_name = build_is_os2 ? "OS/2 (16-Bit)"
                             : build_is_dos16 ? "MS-DOS (16-Bit)"
                                              : "MS-DOS (32-Bit)";
    const char* date = build_is_os2 ? "Dec 01 1993" : "Dec 02 1993";
    int major, minor;
    os_version(&major, &minor);
    if (build_is_os2) major /= 10;
    fprintf(stream, "%s SH Version %s (%s) - %s (OS %d.%d)\n", build_name, QUILLON_VERSION_SHORT,
            "Release", date, major, minor);
    fprintf(stream, "Quillon %s, a Korn-style shell for PCs; this build runs on %s.\n",
            QUILLON_VERSION, SYS_HOST_DESCRIPTION);
}

int builtin_ver(int, char**) {
    print_banner(stdout);
    return 0;
}

int builtin_dot(int argc, char** argv) {
    if (argc < 2) return 0;
    const char* name = argv[1];
    auto* path = static_cast<char*>(shell_alloc(DOT_PATH_SIZE));
    if (!path) return report_out_of_memory(MEMORY_WARNING, ".");
    int fd = open_dot_file(name, path);
    if (fd < 0) return print_warning("%s: %s", name, "not found");
    fd = move_fd_high(fd);
    FILE* stream = fd >= 0 ? stream_on_fd(fd, "r") : nullptr;
    if (!stream) {
        if (fd >= 0) close_tracked(fd);
        return print_warning("Cannot remap file");
    }
    InputSource* source = new_source(SRC_FILE);
    if (!source) {
        close_stream(stream);
        return 1;
    }
    source->stream = stream;
    source->name = copy_string(name);
    try {
        // the words after the name replace the positional parameters, even none
        run_source(source, argv + 2);
    } catch (...) {
        if (source->stream) close_stream(source->stream);
        throw;
    }
    // the scanner closes the stream itself when it reaches the end
    if (source->stream) close_stream(source->stream);
    return static_cast<int>(get_int_var("?", 0));
}

int builtin_eval(int argc, char** argv) {
    if (argc < 2) return 0;
    InputSource* source = new_source(SRC_WORDS_BEFORE);
    if (!source) return 1;
    source->words = argv + 1;
    return run_source(source, nullptr);
}

int builtin_exec(ParseNode* node) {
    // A copy of the node runs, so that a loop or a function body running this
    // command again finds it as written.
    int n = count_args(node->args);
    auto* copy = static_cast<ParseNode*>(must_alloc(sizeof(ParseNode)));
    auto* words = static_cast<char**>(must_alloc(sizeof(char*) * (n > 0 ? n : 1)));
    if (!copy || !words) return 1;
    *copy = *node;
    for (int i = 1; i < n; i++) words[i - 1] = node->args[i];
    words[n > 0 ? n - 1 : 0] = nullptr;
    copy->args = words;
    copy->redirections = nullptr;  // already applied by the executor
    // without a command the redirections stay in force: their saves are dropped
    if (!words[0]) restore_std(0, false);

    ExecFrames frames;
    int area = current_area;
    int status;
    exec_state.exit_unwinds = true;
    try {
        RecoveryPoint point;
        status = execute(copy, -1, -1, EXEC_REPLACE);
    } catch (ShellUnwind&) {
        exec_state.depth = frames.saved.depth;
        current_area = area;
        status = 1;
    }
    delete_pending_launch_file();
    frames.restore();
    // A command that comes back to exec (a builtin or a function: a program ends
    // the shell) leaves it with 1, unless a break, continue or return in it is on
    // its way out. Without a command exec succeeds.
    if (!words[0] || jump_pending()) return status;
    return 1;
}

int builtin_exec_words(int argc, char** argv) {
    // reached through `builtin exec ...`: the words are already expanded, so
    // they go into the node quoted
    auto* node = static_cast<ParseNode*>(must_alloc(sizeof(ParseNode)));
    auto* words = static_cast<char**>(must_alloc(sizeof(char*) * (argc + 1)));
    if (!node || !words) return 1;
    for (int i = 0; i < argc; i++)
        if (!(words[i] = quoted_word(argv[i]))) return 1;
    words[argc] = nullptr;
    node->kind = NODE_SIMPLE;
    node->args = words;
    return builtin_exec(node);
}

int builtin_shift(int argc, char** argv) {
    if (argc > 2) return usage("shift [ count ]");
    long n = 1;
    if (argc == 2 && (!whole_decimal(argv[1], &n) || n < 0))
        return print_warning("%s: %s (%s)", "shift", "bad shift value", argv[1]);
    int have = vars.positional_count < 0 ? 0 : vars.positional_count;
    if (n > have) return print_warning("%s: %s", "shift", "nothing to shift");
    if (n == 0) return 0;
    // set_positional copies the survivors before it releases the old vector
    int count = have - static_cast<int>(n);
    char** old = vars.positional;
    set_positional(vars.positional + 1 + n, count);
    if (vars.positional == old) return report_out_of_memory(MEMORY_WARNING, "shift");
    return 0;
}

int builtin_break(int argc, char** argv) {
    return loop_control(argc, argv, strcmp(argv[0], "continue") == 0 ? 2 : 1);
}

int builtin_exit(int argc, char** argv) {
    exec_state.exit_unwinds = false;
    if (argc > 2) return usage("exit [ status ]");
    long status = 0;
    if (argc == 2 && !whole_decimal(argv[1], &status)) status = -1;
    set_status(static_cast<int>(status));
    if (exec_state.subshell_exit) {
        SubshellFrame* target = exec_state.subshell_exit;
        exec_state.subshell_exit = target->saved;
        throw SubshellExitJump{target};
    }
    if constexpr (build_is_os2) {
        if (!jobs_warned && interactive && running_jobs()) {
            print_message("You have running jobs.");
            jobs_warned = true;
            return 0;
        }
    }
    leave_shell();
}

int builtin_return(int argc, char** argv) {
    if (argc > 2) return usage("return [ value ]");
    if (argc == 2) {
        set_var("?", 0, argv[1]);
        // the function's status is the numeric value of $?
        exit_status = static_cast<int>(get_int_var("?", 0));
    }
    if (exec_state.return_frame) {
        ReturnFrame* target = exec_state.return_frame;
        exec_state.return_frame = target->saved;
        exec_state.pending_jump = {JUMP_RETURN, nullptr, target};
        return exit_status;
    }
    if (argc < 2) return 0;
    long value;
    return whole_decimal(argv[1], &value) ? static_cast<int>(value) : -1;
}

int builtin_umask(int argc, char** argv) {
    if (argc > 2) return usage("umask [ new mask ]");
    if (argc < 2) {
        int mask = sys_umask(0);
        sys_umask(mask);
        printf("%o\n", static_cast<unsigned>(mask));
        return 0;
    }
    const char* p = argv[1];
    unsigned long mask = 0;
    bool ok = *p != 0;
    for (; *p && ok; p++) {
        if (*p < '0' || *p > '7') ok = false;
        else mask = (mask * 8 + static_cast<unsigned long>(*p - '0')) & 0xffffffu;
    }
    if (!ok) return print_warning("umask: bad mask (%s)", argv[1]);
    sys_umask(static_cast<int>(mask & 0xffff));
    return 0;
}

int builtin_let(int argc, char** argv) {
    arith_error = false;
    long value = 0;
    for (int i = 1; i < argc && !arith_error; i++) value = evaluate(argv[i]);
    return argc > 1 && value != 0 && !arith_error ? 0 : 1;
}

int builtin_functions(int argc, char** argv) {
    if (argc < 2) {
        print_all_functions();
        return 0;
    }
    for (int i = 1; i < argc; i++)
        if (!print_function(argv[i])) print_warning("functions: %s is not a function", argv[i]);
    return 0;
}

int builtin_drive(int argc, char** argv) {
    // a drive change is a change of directory, and `builtin x:` reaches this
    // handler without passing the executor's test of the command name
    if (check_restricted(argv[0])) return 1;
    if (argc > 1) return usage("drive:");
    char letter = argv[0][0];
    char lower = static_cast<char>(tolower(static_cast<unsigned char>(letter)));
    char dir[SYS_PATH_MAX];
    bool ok = select_drive(lower) && get_cwd(lower, dir, sizeof dir);
    if (ok) {
        refresh_directory();
        ok = current_drive() == lower;
    }
    if (!ok) return print_warning("%c: bad drive", letter);
    return 0;
}
