// Start-up, the command loop and the mail check.
#include "driver/startup.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "builtins/cd.h"
#include "builtins/getopts.h"
#include "builtins/trap.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "interactive/prompt.h"
#include "language/heredoc.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"

namespace {

// When the mail was last checked (the time in seconds); MAILCHECK counts from it.
long last_mail_check = 0;
// The drive and directory the shell started in, where it goes back when it leaves;
// empty when none was saved.
char start_directory[300] = "";

void replace_char(char* s, char from, char to) {
    for (; *s; s++)
        if (*s == from) *s = to;
}

// Replaces every backslash in a variable's value by '/'.
void slashes_in_var(const char* name) {
    // The replacement is made in a copy and stored through set_var. A value without a backslash is
    // not set again, and when no memory is left the variable keeps its backslashes.
    const char* v = get_var(name, 0, false);
    if (!strchr(v, '\\')) return;
    char* copy = copy_string(v);
    if (!copy) return;
    replace_char(copy, '\\', '/');
    set_var(name, 0, copy);
}

bool strcasecmp_ascii_eq(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops at the end of the shorter string, so this is true only when both ended
    // together: "exe" against "exec" compares 0 with 'c' and fails.
    return *a == *b;
}

// After an abandoned command the rest of the current line is not used.
void discard_rest_of_line() {
    // Alias text is stacked on the source it was read from. Stepping down to the first source that
    // is not an alias drops the rest of the alias along with the rest of the line.
    while (scanner.source && scanner.source->kind == SRC_ALIAS && scanner.source->link)
        scanner.source = scanner.source->link;
    if (scanner.source) scanner.source->read_ptr = "";
}

bool var_is_set(const char* name) { return !is_null_value(get_var(name, 0, false)); }

// The last path component.
const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// The environment is imported before COMSPEC, SHELL, HOME and PATH are looked at, so that the
// tests see the caller's values and the fallbacks fill in only what is missing.
bool shell_init(const char* program_name) {
    init_pc();
    init_drives();
    build_class_table();
    create_default_variables();
    import_environment(sys_environ());
    if (var_is_set("COMSPEC")) {
        slashes_in_var("COMSPEC");
        add_var_flags("COMSPEC", VAR_MSDOS);
    }
    sys_close_from(10);
    if constexpr (build_is_os2) os2_init();
    current_area = 1;
    init_current_dir();
    reset_getopts();
    set_var("_", 0, program_name);

    // restricted by name: "rsh" as the program's base name up to its first '.'
    bool restricted_name = false;
    const char* base = base_name(program_name);
    const char* dot = strchr(base, '.');
    // For "c:/bin/rsh.exe" the base is "rsh.exe" and the stem is 3 long, which restricts the
    // shell; "rsh2.exe" has a stem of 4 and does not.
    size_t stem = dot ? static_cast<size_t>(dot - base) : strlen(base);
    if (stem == 3 && strncmp(base, "rsh", 3) == 0) restricted_name = true;
    // On OS/2 the program name always serves as a missing SHELL. Elsewhere it does so only when
    // "exe", in either case, follows the first '.' of the base name; otherwise the fixed path
    // below is used.
    if (build_is_os2) {
        if (!var_is_set("SHELL")) set_var("SHELL", 0, program_name);
    } else if (dot && strcasecmp_ascii_eq(dot + 1, "exe") && !var_is_set("SHELL")) {
        set_var("SHELL", 0, program_name);
    }
    if (!var_is_set("SHELL")) set_var("SHELL", 0, "c:/bin/sh");
    slashes_in_var("SHELL");
    // This must follow the slash conversion, because base_name splits only at '/'. A SHELL of
    // "c:\bin\rksh" gives "rksh" and restricts the shell, whereas unconverted it would begin with
    // 'c'.
    if (*base_name(get_var("SHELL", 0, false)) == 'r') restricted_name = true;

    // INIT is preferred to the current directory. If neither can be had, HOME stays unset.
    if (!var_is_set("HOME")) {
        if (var_is_set("INIT")) {
            set_var("HOME", 0, get_var("INIT", 0, false));
        } else {
            char cwd[300];
            if (get_cwd(0, cwd, sizeof cwd)) set_var("HOME", 0, cwd);
        }
    }
    set_int_var("OSMODE", 0, build_is_os2 ? 1 : 0);
    set_int_var("SHMODE", 0, build_is_16bit ? 16 : 32);
    set_int_var("$", 0, sys_getpid());
    refresh_ifs_marks();
    refresh_cwd_link();
    slashes_in_var("PATH");
    return restricted_name;
}

// Only leading arguments of exactly a slash and one character are converted; the first other one,
// such as "/bin/x", ends the loop. After /c the rest of raw becomes a single argument: with a tail
// of /C "echo hi", argv ends as "-c" and "echo hi".
void convert_dos_switches(int* argc, char** argv, const char* raw) {
    for (int i = 1; i < *argc; i++) {
        char* a = argv[i];
        if (a[0] != '/' || !a[1] || a[2]) break;
        a[0] = '-';
        a[1] = static_cast<char>(tolower(static_cast<unsigned char>(a[1])));
        if (a[1] != 'c') continue;
        const char* p = raw;
        while (*p && !(p[0] == '/' && (p[1] == 'c' || p[1] == 'C'))) p++;
        if (!*p) break;
        p += 2;
        while (*p == ' ' || *p == '\t') p++;
        // An argument after /c must exist, since its slot takes the command text. It also means
        // that i + 2 is at most the old argc, so the closing null pointer stays within the array.
        if (!*p || i + 1 >= *argc) break;
        char* rest = copy_string(p);
        if (!rest) break;
        char* cr = strchr(rest, '\r');
        if (cr) *cr = 0;
        size_t n = strlen(rest);
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (n >= 2 && rest[0] == '"' && rest[n - 1] == '"') {
            rest[n - 1] = 0;
            rest++;
        }
        argv[i + 1] = rest;
        *argc = i + 2;
        argv[*argc] = nullptr;
        break;
    }
}

bool run_file(const char* name) {
    FILE* stream;
    if (strcmp(name, "-") == 0) {
        stream = stdin;
    } else {
        int fd = open_file(name, SYS_RDONLY | SYS_NOINHERIT);
        if (fd < 0) return false;
        // A descriptor from 10 up stays clear of the units a script redirects by number.
        // move_fd_high closes the one it was given even when it fails, so the error return has
        // nothing to close.
        fd = move_fd_high(fd);
        if (fd < 0) return false;
        stream = stream_on_fd(fd, "r");
        if (!stream) {
            close_tracked(fd);
            return false;
        }
    }
    InputSource* s = new_source(SRC_FILE);
    s->stream = stream;
    s->name = copy_string(name);
    run_source(s);
    if (stream != stdin && s->kind != SRC_FINISHED) close_stream(stream);
    return true;
}

int run_source(InputSource* source) {
    int level = current_area + 1;
    ParseSave outer;
    save_parse_state(outer);
    push_env();
    env.recovery_point = nullptr;
    env.file_line_buffer = static_cast<char*>(must_alloc(FILE_LINE_SIZE));
    for (;;) {
        // An abandoned command can leave current_area deeper, so it is set again before the
        // release. The area is emptied on each turn: nothing allocated for one command may be kept
        // for the next, while what lies in the caller's area survives.
        current_area = level;
        release_heredocs(level);
        release_area(level);
        interrupted = 0;
        exec_state.exit_unwinds = false;
        // Read again on every turn, so that a change of -v takes effect from the next command.
        if (!source->link) source->echo = opt('v');
        if (source->kind == SRC_TERMINAL) {
            prepare_prompt_line();
            check_mail();
            if constexpr (build_is_os2) report_terminations();
            close_private_fds();
        }
        prompt_var = "PS1";
        flush_std();

        ParseNode* tree = nullptr;
        bool jumped = false;
        // An error thrown while parsing lands here, so it costs one command and not the whole
        // loop.
        try {
            RecoveryPoint point;
            tree = parse_command(source);
        } catch (ShellUnwind&) {
            jumped = true;
            set_int_var("?", 0, exit_status);  // and -1 after a syntax error
        }
        // A null tree stands for an empty command as well as for a syntax error, so with -t either
        // one ends the shell.
        if (jumped || !tree || interrupted) {
            drop_pending_heredocs();
            // an interrupt ends a script with status 1, whatever ran before it
            if (!interactive && interrupted) serve_interrupt();
            if (opt('t')) leave_shell();
            discard_rest_of_line();
            interrupted = 0;
            continue;
        }

        // Loop, return and subshell frames live on the C++ stack. Pointers left by an abandoned
        // command would refer to frames already unwound, so they are cleared before the next tree
        // runs.
        reset_exec_state();
        interrupted = 0;
        exec_state.exit_unwinds = false;
        history_commit_pending();
        reset_trap_guards();
        if (tree->kind == NODE_END) {
            if (source->kind == SRC_TERMINAL && (shell_options.named & OPT_IGNOREEOF)) {
                print_warning("Use `exit'");
                continue;
            }
            break;
        }
        try {
            RecoveryPoint point;
            // At a terminal -n is ignored; otherwise no command could run there, not even the one
            // that turns it off.
            if (!(opt('n') && source->kind != SRC_TERMINAL)) execute_tree(tree, 0);
        } catch (ShellUnwind&) {
            set_int_var("?", 0, exit_status);  // $? reads -1 after an abandoned command
        }
        // Runs after normal and abandoned commands alike, and before the traps and the -t exit
        // below, so that these find the shell's own descriptors and scopes.
        cleanup_after_command();
        if (!interactive && interrupted) serve_interrupt();
        if (opt('t')) {
            exec_state.exit_unwinds = false;
            leave_shell();
        }
        // Cleared before the trap runs, so that a signal arriving during the trap is kept rather
        // than wiped out afterwards.
        if (pending_signal) {
            int s = pending_signal;
            pending_signal = 0;
            run_trap(s);
        }
    }
    pop_env();
    restore_parse_state(outer);
    return exit_status;
}

namespace {

// The newest modification time an earlier check reported. A file's time may run a
// little ahead of the clock the checks read (or far ahead, set so by hand): mail
// is new only when it is newer than both the last check and what an earlier check
// reported already. The files of one check are each weighed against the same mark.
long newest_reported = 0;

// Reports mail in one file when it changed since the mark; *newest keeps the
// newest time reported.
void check_mailbox(const char* file, size_t len, const char* message, size_t mlen, long mark,
                   long* newest) {
    // The file name may be a slice of MAILPATH without a terminator, hence the copy; it is cut at
    // 299 bytes.
    char name[300];
    if (len >= sizeof name) len = sizeof name - 1;
    memcpy(name, file, len);
    name[len] = 0;
    SysStat st;
    if (!file_stat(name, &st) || !st.exists) return;
    if (st.mtime <= mark || st.size == 0) return;
    print_message("%.*s", static_cast<int>(mlen), message);
    if (st.mtime > *newest) *newest = static_cast<long>(st.mtime);
}

}  // namespace

void check_mail() {
    long interval = var_is_set("MAILCHECK") ? get_int_var("MAILCHECK", 0) : 0;
    long now = static_cast<long>(sys_time());
    // With MAILCHECK at 600 and the last check at 1000, calls before 1600 return here and leave
    // the marks alone. Without MAILCHECK the interval is 0 and does not hold a check back.
    if (now - last_mail_check < interval || (vars.special_removed & SPECIAL_MAILCHECK)) return;
    static const char default_message[] = "You have mail";
    // If the last check was at 1000 but reported a file dated 1005, the mark is 1005 and that file
    // is not announced again. On the first check the mark is 0, so mail of any age counts.
    long mark = last_mail_check > newest_reported ? last_mail_check : newest_reported;
    long newest = newest_reported;
    const char* mailpath = get_var("MAILPATH", 0, false);
    if (!is_null_value(mailpath)) {
        for (const char* p = mailpath; *p;) {
            // Entries are separated by ';' and may carry their own message after '%'. In
            // "/m/a%New;/m/b" the first entry is 8 long, giving a name of 4 and a message of 3;
            // the second gets the default message. Empty entries are skipped.
            const char* end = strchr(p, ';');
            size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
            const char* pct = static_cast<const char*>(memchr(p, '%', n));
            if (pct)
                check_mailbox(p, pct - p, pct + 1, n - (pct + 1 - p), mark, &newest);
            else if (n)
                check_mailbox(p, n, default_message, sizeof default_message - 1, mark, &newest);
            p += n;
            if (*p == ';') p++;
        }
    } else {
        const char* mail = get_var("MAIL", 0, false);
        if (!is_null_value(mail))
            check_mailbox(mail, strlen(mail), default_message, sizeof default_message - 1, mark,
                          &newest);
    }
    last_mail_check = now;
    newest_reported = newest;
}

void note_start_directory() { get_cwd(0, start_directory, sizeof start_directory); }

// Does nothing when no directory was noted. If the noted one can no longer be entered, the shell
// warns and goes to the root instead.
void restore_start_directory() {
    if (!start_directory[0]) return;
    if (restore_current_dir(start_directory)) return;
    warn_directory_reset();
    restore_current_dir("/");
}
