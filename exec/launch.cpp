// Command search and program launch: classification by the builtin table and the
// EXTENDED_LINE file, the PATH search with the build's extensions, scripts and batch
// files through their interpreters, response files and environment-variable calls,
// and the start of the program itself.
//
// Programs get a real argument vector on this host. The command-tail limit is
// still checked on the DOS-quoted form, so response files and "arg/env list too
// big" behave as they do where programs receive one command line.
#include "exec/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/redirect.h"
#include "host/argbuild.h"
#include "host/files.h"
#include "host/process.h"
#include "host/sysio.h"
#include "interactive/history.h"
#include "language/alias.h"
#include "language/heredoc.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"
#if QUILLON_BUILD_KIND == QUILLON_DOS16
#include "platform/dos16/swapper.h"
#endif

namespace {

// The condition a failed launch leaves; launch_error_text gives its text.
enum : int {
    LAUNCH_OK,
    LAUNCH_NO_SHELL,
    LAUNCH_NOT_FOUND,
    LAUNCH_TOO_BIG,
    LAUNCH_CORRUPT,
    LAUNCH_NO_MEMORY,
    LAUNCH_OTHER,
};
int launch_error = LAUNCH_OK;

// A line of the EXTENDED_LINE file is read in pieces of this size.
constexpr int EXTENDED_LINE_SIZE = 200;
// The command tail of the DOS builds holds fewer quoted characters than this.
constexpr size_t DOS_TAIL_LIMIT = 125;
// The OS/2 argument area: fewer than this plus the argument count.
constexpr size_t OS2_TAIL_LIMIT = 16002;
// Bytes examined to tell a script from a binary.
constexpr int SCRIPT_PROBE_SIZE = 512;
// Scripts whose interpreter is itself a script: deeper chains are refused, so a
// script naming itself cannot recurse for ever.
constexpr int INTERPRETER_DEPTH_MAX = 8;

// ORDER: the order in which candidates are tried.
const char* const dos_extensions[] = {"", ".exe", ".com", ".sh", ".ksh", ".bat", nullptr};
const char* const os2_extensions[] = {"", ".exe", ".com", ".sh", ".ksh", ".cmd", nullptr};
const char* const batch_extension = build_is_os2 ? ".cmd" : ".bat";

struct FlagWord {
    const char* name;
    uint32_t flag;
};
const FlagWord flag_words[] = {
    {"switch", EXT_SWITCH}, {"export", EXT_EXPORT},   {"noswap", EXT_NOSWAP},
    {"noexpand", EXT_NOEXPAND}, {"noquote", EXT_NOQUOTE},
};

// Variables whose drive paths are handed to programs as host paths (PATH is
// converted element by element).
const char* const host_path_variables[] = {"HOME", "PWD", "OLDPWD", "SHELL", "TMP", "TMPDIR",
                                           nullptr};

// The classification the expansion of the last simple command found, kept for its
// launch. A command substitution among the arguments classifies its own commands
// in between, so the launch takes it only for the same name and looks again
// otherwise.
constexpr size_t CLASSIFIED_NAME_SIZE = 128;
struct Classification {
    bool valid;
    char name[CLASSIFIED_NAME_SIZE];
    uint32_t flags;
    char separator;
    char variable[EXTENDED_LINE_SIZE];
};
Classification classified = {};

// The calling convention of the program being launched (an interpreter's own
// while a script starts it).
ExtLineInfo active = {0, nullptr, ' '};

// The response file of the launch in progress; empty when there is none.
char pending_response[TEMP_NAME_SIZE];

int interpreter_depth = 0;

inline bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_nocase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}
bool equal_nocase(const char* a, const char* b) {
    size_t n = strlen(a);
    return n == strlen(b) && same_nocase(a, b, n);
}

// The extensions tried for a name, in ORDER: the build's, then the batch files of
// the host's own command processor when it has another kind (Windows: ".cmd").
const char* const* search_extensions() {
    static const char* list[8];
    if (!list[0]) {
        const char* const* base = build_is_os2 ? os2_extensions : dos_extensions;
        size_t n = 0;
        for (; base[n]; n++) list[n] = base[n];
        if (SYS_HOST_BATCH_EXTENSION && !equal_nocase(SYS_HOST_BATCH_EXTENSION, batch_extension))
            list[n++] = SYS_HOST_BATCH_EXTENSION;
        list[n] = nullptr;
    }
    return list;
}

bool is_batch_extension(const char* ext) {
    return equal_nocase(ext, batch_extension) ||
           (SYS_HOST_BATCH_EXTENSION && equal_nocase(ext, SYS_HOST_BATCH_EXTENSION));
}

bool valid_name(const char* s) { return *s && !*skip_identifier(s); }

// The last path component of a name ('/' or '\' separated, after a drive).
const char* base_name(const char* name) {
    const char* base = has_drive(name) ? name + 2 : name;
    for (const char* p = base; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// The extension of a path's last component ('.' included), or null.
const char* extension_of(const char* path) { return strrchr(base_name(path), '.'); }

// Splits text in place at white space into at most max words; returns the count.
int split_line(char* text, char** words, int max) {
    int n = 0;
    char* p = text;
    for (;;) {
        while (is_white(*p)) *p++ = 0;
        if (!*p || n == max) return n;
        words[n++] = p;
        while (*p && !is_white(*p)) p++;
    }
}

uint32_t flags_of_words(char** words, int from, int count) {
    uint32_t flags = 0;
    for (int i = from; i < count; i++)
        for (const FlagWord& f : flag_words)
            if (equal_nocase(words[i], f.name)) flags |= f.flag;
    return flags;
}

// One line (or piece of a line) of the EXTENDED_LINE file. True when its program
// name is the key: info then holds the entry, and variable the environ variable.
bool match_entry(char* line, const char* key, size_t key_len, ExtLineInfo* info, char* variable) {
    line[strcspn(line, "\n")] = 0;
    line[strcspn(line, "#")] = 0;
    char* words[EXTENDED_LINE_SIZE / 2 + 1];
    int n = split_line(line, words, EXTENDED_LINE_SIZE / 2 + 1);
    if (n < 1) return false;
    size_t first = strlen(words[0]);
    if (first && words[0][first - 1] == '=') words[0][--first] = 0;
    if (n >= 2) {
        if (strcmp(words[1], "=") == 0) {
            for (int i = 1; i + 1 < n; i++) words[i] = words[i + 1];
            n--;
        } else if (words[1][0] == '=') {
            words[1]++;
        }
    }
    if (n < 2) return false;
    const char* dot = strrchr(words[0], '.');
    size_t len = dot ? static_cast<size_t>(dot - words[0]) : first;
    if (len != key_len || !same_nocase(words[0], key, len)) return false;

    const char* mode = words[1];
    if (equal_nocase(mode, "unix")) {
        info->flags = EXT_UNIX | flags_of_words(words, 2, n);
    } else if (equal_nocase(mode, "dos")) {
        info->flags = EXT_DOS | flags_of_words(words, 2, n);
    } else if (equal_nocase(mode, "environ") && n >= 3 && valid_name(words[2])) {
        info->flags = EXT_ENVIRON;
        strcpy(variable, words[2]);
        long number;
        info->separator = ' ';
        if (n >= 4 && parse_number(words[3], 0, &number) && (number & 0xff) != 0)
            info->separator = static_cast<char>(number & 0xff);
    } else {
        info->flags = flags_of_words(words, 1, n);
    }
    return true;
}

void remember_classification(const char* name, const ExtLineInfo* info) {
    size_t n = strlen(name);
    classified.valid = n < CLASSIFIED_NAME_SIZE;
    if (!classified.valid) return;
    memcpy(classified.name, name, n + 1);
    classified.flags = info->flags;
    classified.separator = info->separator;
    classified.variable[0] = 0;
    if (info->variable) {
        strncpy(classified.variable, info->variable, EXTENDED_LINE_SIZE - 1);
        classified.variable[EXTENDED_LINE_SIZE - 1] = 0;
    }
}

// Makes the classification of name the active one for its launch.
void take_classification(const char* name) {
    if (classified.valid && strcmp(classified.name, name) == 0) {
        active.flags = classified.flags;
        active.separator = classified.separator;
        active.variable = classified.variable[0] ? classified.variable : nullptr;
        return;
    }
    lookup_extended_line(name, &active);
}

// ---- quoting for the command tail ----

// The command tail of a call: the arguments after argument 0 joined by blanks,
// each quoted unless the program takes them as they are. In the current area;
// null when memory ran out.
char* command_tail(char* const* args, uint32_t ext_flags) {
    size_t total = 1;
    for (char* const* a = args; *a; a++) total += quote_tail_word(*a, nullptr) + 1;
    auto* tail = static_cast<char*>(must_alloc(total));
    if (!tail) return nullptr;
    size_t n = 0;
    for (char* const* a = args; *a; a++) {
        if (a != args) tail[n++] = ' ';
        if ((ext_flags & EXT_NOQUOTE) || !tail_word_needs_quotes(*a)) {
            size_t k = strlen(*a);
            memcpy(tail + n, *a, k);
            n += k;
        } else {
            n += quote_tail_word(*a, tail + n);
        }
    }
    tail[n] = 0;
    return tail;
}

// ---- the environment ----

bool host_path_value(const char* name, size_t name_len) {
    for (const char* const* v = host_path_variables; *v; v++)
        if (strlen(*v) == name_len && memcmp(*v, name, name_len) == 0) return true;
    return false;
}

// "PATH=a;c:/b" in the host's form: its separator between elements (':' on a
// Unix host), drive paths as host paths. An element on a drive that has no host
// directory cannot be handed over and is left out.
char* host_path_list(const char* entry) {
    std::vector<char> out(entry, entry + 5);  // "PATH="
    const char* list = entry + 5;
    bool first = true;
    char host[SYS_PATH_MAX];
    char element[SYS_PATH_MAX];
    for (const char* p = list;;) {
        const char* end = strchr(p, ';');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        const char* text = p;
        size_t len = n;
        bool keep = true;
        if (n >= 2 && has_drive(p)) {
            keep = n < sizeof element;
            if (keep) {
                memcpy(element, p, n);
                element[n] = 0;
                keep = to_host_path(element, host, sizeof host);
                sys_native_separators(host);
                text = host;
                len = strlen(host);
            }
        }
        if (keep) {
            if (!first) out.push_back(SYS_LIST_SEPARATOR);
            out.insert(out.end(), text, text + len);
            first = false;
        }
        if (!end) break;
        p = end + 1;
    }
    out.push_back(0);
    auto* s = static_cast<char*>(must_alloc(out.size()));
    if (s) memcpy(s, out.data(), out.size());
    return s;
}

// "NAME=d:/..." with the host path of the value; the entry itself otherwise.
char* host_path_entry(char* entry, size_t name_len) {
    const char* value = entry + name_len + 1;
    if (!has_drive(value)) return entry;
    char host[SYS_PATH_MAX];
    if (!to_host_path(value, host, sizeof host)) return entry;
    sys_native_separators(host);
    size_t n = strlen(host);
    auto* s = static_cast<char*>(must_alloc(name_len + n + 2));
    if (!s) return entry;
    memcpy(s, entry, name_len + 1);
    memcpy(s + name_len + 1, host, n + 1);
    return s;
}

// ---- response files ----

// Writes the arguments from args[0] on, one a line, a newline inside an argument
// as a backslash and the newline. False on a write error.
bool write_arguments(int fd, char** args) {
    char buffer[4096];
    size_t n = 0;
    auto flush = [&]() {
        bool ok = n == 0 || sys_write(fd, buffer, n) == static_cast<long>(n);
        n = 0;
        return ok;
    };
    for (char** a = args; *a; a++) {
        for (const char* p = *a;; p++) {
            if (n + 2 > sizeof buffer && !flush()) return false;
            if (!*p) {
                buffer[n++] = '\n';
                break;
            }
            if (*p == '\n') buffer[n++] = '\\';
            buffer[n++] = *p;
        }
    }
    return flush();
}

// Whether an argument reads back whole from a response file: the reader joins a
// line that ends in a backslash to the next one, and stops at a Ctrl-Z, so an
// argument ending in a backslash or holding a Ctrl-Z cannot be written there.
bool fits_response_line(const char* arg) {
    size_t n = strlen(arg);
    return !(n && arg[n - 1] == '\\') && !memchr(arg, 0x1a, n);
}

// Puts the arguments in a new response file and gives the vector that names it:
// [argv[0], "@" + file name]. Null when the file cannot be made or written (it is
// then deleted).
char** make_response_call(char** argv) {
    auto* call = static_cast<char**>(must_alloc(3 * sizeof(char*)));
    auto* at_name = static_cast<char*>(must_alloc(TEMP_NAME_SIZE + 1));
    if (!call || !at_name) return nullptr;
    int fd = create_temp_file(pending_response);
    if (fd < 0) {
        pending_response[0] = 0;
        return nullptr;
    }
    bool written = write_arguments(fd, argv + 1);
    if (sys_close(fd) != 0) written = false;
    if (!written) {
        delete_pending_launch_file();
        return nullptr;
    }
    at_name[0] = '@';
    strcpy(at_name + 1, pending_response);
    if (active.flags & EXT_DOS)
        for (char* p = at_name; *p; p++)
            if (*p == '/') *p = '\\';
    call[0] = argv[0];
    call[1] = at_name;
    call[2] = nullptr;
    return call;
}

// ---- starting ----

int error_condition(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return LAUNCH_NOT_FOUND;
        case E2BIG: return LAUNCH_TOO_BIG;
        case ENOEXEC: return LAUNCH_CORRUPT;
        case ENOMEM: return LAUNCH_NO_MEMORY;
        default: return LAUNCH_OTHER;
    }
}

// The end of a shell replaced by a program: it goes with the program's status,
// leaving no temporary file behind. A subshell or command substitution is what
// the program replaced when the command runs in one, so only that ends.
[[noreturn]] void end_replaced(int status) {
    delete_pending_launch_file();
    set_status(status);
    if (exec_state.subshell_exit) {
        SubshellFrame* target = exec_state.subshell_exit;
        exec_state.subshell_exit = target->saved;
        throw SubshellExitJump{target};
    }
    drop_pending_heredocs();
    // every save goes back, so that no pipe or here-document file keeps a handle
    flush_std();
    exec_state.depth = 0;
    restore_std(status, true);
    release_heredocs(0);
    close_all_private();
    if constexpr (build_is_os2) {
        end_background_processes();
        os2_shutdown();
    }
    end_process(status);
}

// A program started without waiting (EXEC_NOWAIT) that was handed a response
// file: the file goes once the program has been waited for, since the program may
// read it at any time until it ends.
struct NowaitResponse {
    NowaitResponse* link;
    int pid;
    char name[TEMP_NAME_SIZE];
};
NowaitResponse* nowait_responses = nullptr;

// The process the last EXEC_NOWAIT launch started, until take_nowait_child.
int nowait_child = -1;

// Starts a program and leaves it running; status 0, or -1 when it could not be
// started. Its process is kept for take_nowait_child.
int start_nowait(const char* host, char** args, char** envp, int flags) {
    NowaitResponse* response = nullptr;
    if (pending_response[0]) {
        // allocated before the start, so that a running program never loses its record
        int saved_area = current_area;
        current_area = 0;
        response = static_cast<NowaitResponse*>(shell_alloc(sizeof(NowaitResponse)));
        current_area = saved_area;
        if (!response) {
            delete_pending_launch_file();
            launch_error = LAUNCH_NO_MEMORY;
            return -1;
        }
    }
    int err = 0;
    int pid;
    if constexpr (build_is_os2) {
        // a stage of a pipeline in the background runs beside the shell
        pid = (flags & EXEC_BACKGROUND) ? os2_start_pipe_member(host, args, envp, flags, &err)
                                        : sys_spawn(host, args, envp, &err);
    } else {
        pid = sys_spawn(host, args, envp, &err);
    }
    if (pid < 0) {
        release_block(response);
        delete_pending_launch_file();
        launch_error = error_condition(err);
        return -1;
    }
    if (response) {
        response->pid = pid;
        memcpy(response->name, pending_response, sizeof response->name);
        response->link = nowait_responses;
        nowait_responses = response;
        pending_response[0] = 0;
    }
    nowait_child = pid;
    return 0;
}

// The host path of a found program, through the file-name fixer.
bool program_host_path(const char* path, char* out, size_t size) {
    char fixed[SYS_PATH_MAX];
    if (!copy_path(path, fixed, sizeof fixed)) return false;
    fix_file_name(fixed);
    return to_host_path(fixed, out, size);
}

int run_binary(const char* path, char** argv, char** envp, int flags) {
    char host[SYS_PATH_MAX];
    if (!file_exists(path) || !program_host_path(path, host, sizeof host)) {
        launch_error = LAUNCH_NOT_FOUND;
        return -1;
    }
    char** args = argv;
    if (argv[1] && !fits_command_line(argv + 1, active.flags)) {
        bool accepts = (active.flags & (EXT_DOS | EXT_UNIX)) != 0;
        bool ambiguous = false;
        for (char** a = argv + 1; *a && !ambiguous; a++)
            ambiguous = (*a)[0] == '@' || !fits_response_line(*a);
        if (!accepts || ambiguous) {
            launch_error = LAUNCH_TOO_BIG;
            return -1;
        }
        args = make_response_call(argv);
        if (!args) {
            launch_error = LAUNCH_OTHER;
            return -1;
        }
    }
    if (flags & EXEC_REPLACE) history_save();
    flush_std();
    int err = 0;
#if QUILLON_BUILD_KIND == QUILLON_DOS16
    // the real-mode shell swaps itself out for the program; a shell that the
    // program replaces will not need its swap file again
    if (flags & EXEC_REPLACE) {
        delete_swap_file();
    } else if (!(flags & EXEC_NOWAIT) && swap_wanted(flags, active.flags)) {
        int status = swap_run(host, path, args, envp, active.flags, args != argv, &err);
        delete_pending_launch_file();
        if (status < 0) launch_error = err ? error_condition(err) : LAUNCH_OTHER;
        return status;
    }
#endif
    if ((flags & EXEC_NOWAIT) && !(flags & EXEC_REPLACE)) return start_nowait(host, args, envp, flags);
    if constexpr (build_is_os2) {
        if (os2_takes_launch(flags)) {
            // a program left running takes its response file with it
            int status = os2_dispatch(host, args, envp, flags, pending_response, &err);
            delete_pending_launch_file();
            if (status < 0) launch_error = error_condition(err);
            return status;
        }
    }
    char* tail = command_tail(args + 1, active.flags);
    int status = sys_spawn_wait(host, args, envp, &err, tail);
    release_block(tail);
    delete_pending_launch_file();
    if (status < 0) {
        launch_error = error_condition(err);
        if (flags & EXEC_REPLACE) {
            print_warning("unexpected return from exec (%d)", err);
            end_replaced(-1);
        }
        return -1;
    }
    if (flags & EXEC_REPLACE) end_replaced(status);
    return status;
}

int launch_found(char** argv, char** envp, int flags, bool outer);
bool launch_via_environ(char** argv, int flags, bool outer, int* status_out);

// Words of text (copied) appended to v; false when memory ran out.
bool append_words(StringVector* v, const char* text) {
    char* copy = copy_string(text);
    return copy && split_words(copy, v) >= 0;
}

int run_script(const char* path, char** argv, char** envp, int flags, bool is_script) {
    StringVector* v = new_string_vector();
    if (!v) {
        launch_error = LAUNCH_NO_MEMORY;
        return -1;
    }
    char* script = copy_string(path);
    if (!script) {
        launch_error = LAUNCH_NO_MEMORY;
        return -1;
    }
    const char* shell = get_var("SHELL", 0, false);
    if (!is_script) {
        const char* comspec = get_var("COMSPEC", 0, false);
        if (!*comspec || !append_words(v, comspec) || v->count == 0 ||
            !sv_append(v, const_cast<char*>("/c"))) {
            launch_error = LAUNCH_NO_SHELL;
            return -1;
        }
        for (char* p = script; *p; p++)
            if (*p == '/') *p = '\\';
    } else {
        char* line = nullptr;
        int words = 0;
        int fd = read_interpreter_line(path, &line, &words);
        // the path as found, then as its script forms
        char other[SEARCH_PATH_SIZE + 8];
        for (const char* ext : {".sh", ".ksh"}) {
            if (fd >= 0) break;
            snprintf(other, sizeof other, "%s%s", path, ext);
            fd = read_interpreter_line(other, &line, &words);
        }
        if (fd < 0) {
            launch_error = LAUNCH_NOT_FOUND;
            return -1;
        }
        sys_close(fd);
        bool ok = line && words > 0 ? split_words(line, v) >= 0
                                    : (*shell && sv_append(v, const_cast<char*>(shell)));
        if (!ok || v->count == 0) {
            launch_error = LAUNCH_NO_SHELL;
            return -1;
        }
        // scripts written for a Unix shell run in this one
        if (*shell && (strcmp(v->items[0], "/bin/sh") == 0 || strcmp(v->items[0], "/bin/ksh") == 0))
            v->items[0] = const_cast<char*>(shell);
    }
    // the interpreter's words come on top of a list that may already be as long
    // as a list can be
    if (!sv_append(v, script)) {
        launch_error = sv_full(v) ? LAUNCH_TOO_BIG : LAUNCH_NO_MEMORY;
        return -1;
    }
    for (char** a = argv + 1; *a; a++)
        if (!sv_append(v, *a)) {
            launch_error = sv_full(v) ? LAUNCH_TOO_BIG : LAUNCH_NO_MEMORY;
            return -1;
        }
    char** call = sv_terminate(v);
    if (!call) {
        launch_error = LAUNCH_NO_MEMORY;
        return -1;
    }

    if (interpreter_depth >= INTERPRETER_DEPTH_MAX) {
        launch_error = LAUNCH_NO_SHELL;
        return -1;
    }
    // the interpreter is called by its own convention
    ExtLineInfo saved = active;
    lookup_extended_line(call[0], &active);
    if (!is_script) active.flags &= ~EXT_SWITCH;
    interpreter_depth++;
    int status;
    try {
        if (!launch_via_environ(call, flags, false, &status))
            status = launch_found(call, envp, flags, false);
    } catch (...) {
        interpreter_depth--;
        active = saved;
        throw;
    }
    interpreter_depth--;
    active = saved;
    if (status == -1) launch_error = LAUNCH_NO_SHELL;
    return status;
}

// A name run with set -h becomes a tracked alias for the path found, unless the
// user has an alias of that name.
void track_command(const char* name, const char* path) {
    if (!opt('h') || strpbrk(name, "/\\") || has_drive(name)) return;
    AliasEntry* a = find_alias(name, false);
    if (a && (!(a->flags & ALIAS_TRACKED) || strcmp(a->value, path) == 0)) return;
    define_alias(name, path, true);
}

// Search and start. outer: the command the user gave (its failures end an
// exec'ed shell); otherwise an interpreter, whose failure the script reports.
int launch_found(char** argv, char** envp, int flags, bool outer) {
    launch_error = LAUNCH_OK;
    if constexpr (build_is_os2) forget_launch_failure();
    int status = -1;
    char path[SEARCH_PATH_SIZE] = "";
    if (!envp) {
        launch_error = LAUNCH_TOO_BIG;
    } else {
        int kind = search_path(path, argv[0]);
        if (kind == PROG_BINARY) status = run_binary(path, argv, envp, flags);
        else if (kind != PROG_NOT_FOUND) status = run_script(path, argv, envp, flags, kind == PROG_SCRIPT);
    }
    if (status != -1) {
        track_command(argv[0], path);
        return status;
    }
    if (launch_error == LAUNCH_OK) launch_error = LAUNCH_OTHER;
    bool not_found = launch_error == LAUNCH_NOT_FOUND;
    if (!not_found || (outer && (flags & EXEC_REPLACE))) {
        int error = launch_error;
        if constexpr (build_is_os2) report_launch_failure(argv[0], launch_error_text());
        else print_warning("%s: %s", argv[0], launch_error_text());
        launch_error = error;
    }
    if (outer && (flags & EXEC_REPLACE)) end_replaced(-1);
    return -1;
}

// Environment-variable mode: the arguments joined into the variable the entry
// names, the program called with that name as its one argument. False when the
// mode is not in effect (or the joined text cannot be allocated).
bool launch_via_environ(char** argv, int flags, bool outer, int* status_out) {
    if (active.flags != EXT_ENVIRON || !active.variable || !*active.variable) return false;
    size_t len = 1;
    for (char** a = argv + 1; *a; a++) len += strlen(*a) + 1;
    auto* joined = static_cast<char*>(shell_alloc(len));
    if (!joined) return false;
    char* w = joined;
    for (char** a = argv + 1; *a; a++) {
        if (a != argv + 1) *w++ = active.separator;
        size_t n = strlen(*a);
        memcpy(w, *a, n);
        w += n;
    }
    *w = 0;
    char name[EXTENDED_LINE_SIZE];
    strncpy(name, active.variable, sizeof name - 1);
    name[sizeof name - 1] = 0;

    // a value the variable had is given back afterwards
    VarEntry* e = find_var(name, 0, false);
    bool existed = !(e->flags & VAR_NOTFOUND);
    uint32_t old_flags = e->flags;
    char* old_value = existed ? copy_string(var_text(e, false)) : nullptr;
    if (existed && !old_value) return false;
    if (!set_var(name, 0, joined)) {
        launch_error = LAUNCH_OTHER;
        *status_out = -1;
        return true;
    }
    add_var_flags(name, VAR_EXPORT);
    char* call[] = {argv[0], name, nullptr};
    int status = -1;
    try {
        status = launch_found(call, launch_environment(EXT_ENVIRON), flags, outer);
    } catch (...) {
        VarEntry* now = find_var(name, 0, false);
        if (!existed && !(now->flags & VAR_NOTFOUND)) delete_var(now);
        throw;
    }
    int error = launch_error;
    VarEntry* now = find_var(name, 0, false);
    if (existed) {
        if (set_var(name, 0, old_value)) find_var(name, 0, false)->flags = old_flags;
    } else if (!(now->flags & VAR_NOTFOUND)) {
        delete_var(now);
    }
    launch_error = error;
    *status_out = status;
    return true;
}

// Content of a candidate file.
enum : int { CONTENT_NONE, CONTENT_TEXT, CONTENT_BINARY };

// Opens and examines path; a text file stays open (fd_out) unless fd_out is null.
int examine_file(const char* path, char** interp_out, int* count_out, int* fd_out) {
    if (interp_out) *interp_out = nullptr;
    if (count_out) *count_out = 0;
    if (fd_out) *fd_out = -1;
    int fd = open_file(path, SYS_RDONLY | SYS_NOINHERIT);
    if (fd < 0) return CONTENT_NONE;
    char probe[SCRIPT_PROBE_SIZE + 1];
    long n = 0;
    while (n < SCRIPT_PROBE_SIZE) {
        long r = sys_read(fd, probe + n, static_cast<size_t>(SCRIPT_PROBE_SIZE - n));
        if (r < 0 && sys_errno() == EINTR) continue;
        if (r <= 0) break;
        n += r;
    }
    sys_lseek(fd, 0, 0);
    int content = n > 0 ? CONTENT_TEXT : CONTENT_NONE;
    for (long i = 0; i < n; i++)
        if (static_cast<unsigned char>(probe[i]) < 8) content = CONTENT_BINARY;
    if (content != CONTENT_TEXT || !fd_out) {
        sys_close(fd);
        return content;
    }
    probe[n] = 0;
    probe[strcspn(probe, "\n")] = 0;
    if (probe[0] == '#' && probe[1] == '!') {
        char* text = probe + 2;
        while (is_white(*text)) text++;
        // no text-mode translation here: a DOS line end leaves its carriage return
        size_t len = strlen(text);
        while (len && is_white(text[len - 1])) text[--len] = 0;
        if (*text) {
            int words = 0;
            for (const char* p = text; *p;) {
                while (is_white(*p)) p++;
                if (!*p) break;
                words++;
                while (*p && !is_white(*p)) p++;
            }
            if (count_out) *count_out = words;
            if (interp_out) *interp_out = copy_string(text);
        }
    }
    *fd_out = fd;
    return content;
}

// The kind of an existing candidate, or PROG_NOT_FOUND to go on searching.
int candidate_kind(const char* path) {
    SysStat st;
    if (!file_stat(path, &st) || st.is_dir) return PROG_NOT_FOUND;
    const char* ext = extension_of(path);
    if (!ext || equal_nocase(ext, ".sh") || equal_nocase(ext, ".ksh")) {
        // without an extension the execute permission says it may be run at all
        if (!ext && !file_access(path, 1)) return PROG_NOT_FOUND;
        int content = examine_file(path, nullptr, nullptr, nullptr);
        if (content == CONTENT_TEXT) return PROG_SCRIPT;
        if (content == CONTENT_BINARY && !ext) return PROG_BINARY;
        return PROG_NOT_FOUND;
    }
    if (equal_nocase(ext, ".exe") || equal_nocase(ext, ".com")) return PROG_BINARY;
    if (is_batch_extension(ext)) return PROG_BATCH;
    return PROG_NOT_FOUND;
}


}  // namespace

void lookup_extended_line(const char* name, ExtLineInfo* info) {
    info->flags = 0;
    info->variable = nullptr;
    info->separator = ' ';
    int bflags = 0;
    find_builtin(name, &bflags);
    if (strcmp(name, "[[") == 0) {
        // the words of [[ ]] are neither split nor globbed: [[ $empty = x ]] works
        info->flags = EXT_NOEXPAND | EXT_NOSPLIT;
        return;
    }
    if ((bflags & (BUILTIN_ENABLED | BUILTIN_NO_GLOB)) == (BUILTIN_ENABLED | BUILTIN_NO_GLOB)) {
        info->flags = EXT_NOEXPAND | ((bflags & BUILTIN_NO_SPLIT) ? EXT_NOSPLIT : 0u);
        return;
    }
    const char* file = get_var("EXTENDED_LINE", 0, false);
    if (!*file) return;
    const char* key = base_name(name);
    const char* dot = strrchr(key, '.');
    size_t key_len = dot ? static_cast<size_t>(dot - key) : strlen(key);
    FILE* stream = open_stream(file, "r");
    if (!stream) return;
    char line[EXTENDED_LINE_SIZE];
    char variable[EXTENDED_LINE_SIZE] = "";
    bool found = false;
    while (!found && fgets(line, sizeof line, stream)) found = match_entry(line, key, key_len, info, variable);
    close_stream(stream);
    if (found && (info->flags & EXT_ENVIRON)) {
        info->variable = copy_string(variable);
        if (!info->variable) info->flags = 0;
    }
}

void classify_command(const char* name, ExtLineInfo* info) {
    lookup_extended_line(name, info);
    remember_classification(name, info);
}

int launch_command(char** argv, int flags, bool* not_found) {
    *not_found = false;
    if (!argv || !argv[0]) return 0;
    take_classification(argv[0]);
    int status;
    if (!launch_via_environ(argv, flags, true, &status))
        status = launch_found(argv, launch_environment(active.flags), flags, true);
    if (status == -1 && launch_error == LAUNCH_NOT_FOUND) *not_found = true;
    return status;
}

int run_external(char** argv, int flags) {
    if (!argv || !argv[0]) return -1;
    // the editor variables are the user's to set: a restricted shell runs no path
    if (strpbrk(argv[0], ":/\\") && check_restricted(argv[0])) return -1;
    lookup_extended_line(argv[0], &active);
    int status;
    if (!launch_via_environ(argv, flags, true, &status))
        status = launch_found(argv, launch_environment(active.flags), flags, true);
    if (status == -1 && launch_error == LAUNCH_NOT_FOUND) {
        if constexpr (build_is_os2) report_launch_failure(argv[0], "not found");
        else print_warning("%s: %s", argv[0], "not found");
    }
    return status;
}

int launch_program(char** argv, char** envp, int flags) {
    if (!argv || !argv[0]) return -1;
    return launch_found(argv, envp, flags, true);
}

int search_path(char* buffer, const char* name) {
    buffer[0] = 0;
    const char* list = (strchr(name, '/') || has_drive(name)) ? "" : get_var("PATH", 0, false);
    const char* const* extensions = search_extensions();
    size_t name_len = strlen(name);
    char candidate[SEARCH_PATH_SIZE];
    for (const char* element = list; element;) {
        const char* end = strchr(element, ';');
        size_t n = end ? static_cast<size_t>(end - element) : strlen(element);
        bool slash = n > 0 && element[n - 1] != '/' && element[n - 1] != '\\';
        size_t base_len = n + (slash ? 1 : 0) + name_len;
        // a path that does not fit is not tried: cut short it could name another file
        if (base_len <= PATH_ELEMENT_MAX) {
            memcpy(candidate, element, n);
            if (slash) candidate[n] = '/';
            memcpy(candidate + base_len - name_len, name, name_len);
            for (const char* const* ext = extensions; *ext; ext++) {
                size_t ext_len = strlen(*ext);
                if (base_len + ext_len > PATH_ELEMENT_MAX) continue;
                memcpy(candidate + base_len, *ext, ext_len + 1);
                int kind = candidate_kind(candidate);
                if (kind != PROG_NOT_FOUND) {
                    memcpy(buffer, candidate, base_len + ext_len + 1);
                    return kind;
                }
            }
        }
        element = end ? end + 1 : nullptr;
    }
    launch_error = LAUNCH_NOT_FOUND;
    return PROG_NOT_FOUND;
}

int take_nowait_child() {
    int pid = nowait_child;
    nowait_child = -1;
    return pid;
}

int wait_nowait_child(int pid) {
    int err = 0;
    int status = sys_wait_child(pid, &err);
    for (NowaitResponse** p = &nowait_responses; *p; p = &(*p)->link) {
        NowaitResponse* r = *p;
        if (r->pid != pid) continue;
        *p = r->link;
        remove_file(r->name);
        release_block(r);
        break;
    }
    return status;
}

void delete_pending_launch_file() {
    if (!pending_response[0]) return;
    remove_file(pending_response);
    pending_response[0] = 0;
}

int read_interpreter_line(const char* path, char** interp_out, int* count_out) {
    int fd;
    examine_file(path, interp_out, count_out, &fd);
    return fd;
}

char* quote_argument(const char* arg) {
    if (!tail_word_needs_quotes(arg)) return const_cast<char*>(arg);
    size_t n = quote_tail_word(arg, nullptr);
    auto* out = static_cast<char*>(must_alloc(n + 1));
    if (!out) return const_cast<char*>(arg);
    quote_tail_word(arg, out);
    out[n] = 0;
    return out;
}

char** quote_arguments(char** args, uint32_t ext_flags) {
    if (ext_flags & EXT_NOQUOTE) return args;
    for (char** a = args; *a; a++) *a = quote_argument(*a);
    return args;
}

bool fits_command_line(char** args, uint32_t ext_flags) {
    size_t total = 0;
    size_t count = 0;
    for (char** a = args; *a; a++, count++) {
        if ((ext_flags & EXT_UNIX) && strpbrk(*a, "\"'")) {
            launch_error = LAUNCH_TOO_BIG;
            return false;
        }
        total += (ext_flags & EXT_NOQUOTE) || !tail_word_needs_quotes(*a) ? strlen(*a)
                                                                          : quote_tail_word(*a, nullptr);
    }
    if (count > 1) total += count - 1;
    size_t limit = build_is_os2 ? OS2_TAIL_LIMIT + count : DOS_TAIL_LIMIT;
    if (total < limit) return true;
    launch_error = LAUNCH_TOO_BIG;
    return false;
}

char** launch_environment(uint32_t ext_flags) {
    char** envp = build_environment((ext_flags & EXT_EXPORT) != 0);
    if (!envp) return nullptr;
    for (char** e = envp; *e; e++) {
        const char* eq = strchr(*e, '=');
        if (!eq) continue;
        size_t name_len = static_cast<size_t>(eq - *e);
        if (name_len == 4 && memcmp(*e, "PATH", 4) == 0) {
            if (char* converted = host_path_list(*e)) *e = converted;
        } else if (host_path_value(*e, name_len)) {
            *e = host_path_entry(*e, name_len);
        }
    }
    return envp;
}

const char* launch_error_text() {
    switch (launch_error) {
        case LAUNCH_NO_SHELL: return "No Shell";
        case LAUNCH_NOT_FOUND: return "not found";
        case LAUNCH_TOO_BIG: return "arg/env list too big";
        case LAUNCH_CORRUPT: return "program corrupt";
        case LAUNCH_NO_MEMORY: return sys_strerror(ENOMEM);
        default: return "cannot execute";
    }
}
