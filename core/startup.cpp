// Start-up, the command loop, prompts, the mail check and the banner.
#include "core/startup.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "builtins/print.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/pending.h"
#include "exec/redirect.h"
#include "core/variables.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"
#include "language/heredoc.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"

// Starts the shell's state and drives its command loop. shell_init fills the variables the rest
// relies on and reports a restricted name; run_file wraps a file or standard input in a source and
// hands it to run_source, which parses and executes one command at a time until the end node. For
// a terminal source the loop checks mail before each parse. prompt_var, fixed_prompt and
// last_mail_check are shared state that put_prompt and check_mail read and update between calls.
InputSource* top_source = nullptr;
const char* prompt_var = "PS1";
const char* fixed_prompt = "";
long start_time = 0;
long last_mail_check = 0;
char start_directory[START_DIR_SIZE] = "";

namespace {

void replace_char(char* s, char from, char to) {
    for (; *s; s++)
        if (*s == from) *s = to;
}

// Replaces every backslash in a variable's value by '/'.
void slashes_in_var(const char* name) {
    const char* v = get_var(name, 0, false);
    // A value without backslashes is left alone, so set_var runs only when something changes. The
    // edit is made on a copy, and if no copy can be had the variable keeps its old value.
    if (!strchr(v, '\\')) return;
    char* copy = copy_string(v);
    if (!copy) return;
    replace_char(copy, '\\', '/');
    set_var(name, 0, copy);
}

// Compares without regard to case. The loop stops at the first end of either string, so the final
// test is true only when both ended together: "exe" against "EXE" matches, "exe" against "ex" does
// not.
bool strcasecmp_ascii_eq(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// After an abandoned command the rest of the current line is not used.
void discard_rest_of_line() {
    // Alias sources are stepped over to the source they link to, so that the line beneath them is
    // dropped and not just the alias text.
    while (current_source && current_source->kind == SRC_ALIAS && current_source->link)
        current_source = current_source->link;
    if (current_source) current_source->read_ptr = "";
}

bool var_is_set(const char* name) { return !is_null_value(get_var(name, 0, false)); }

// The last path component.
const char* base_name(const char* path) {
    // Only '/' counts as a separator, which is why shell_init converts the backslashes in SHELL
    // before taking its base name.
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// The order matters: the variables must exist and the environment be imported before the
// var_is_set tests, since each default below is stored only where nothing came in.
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
    current_area = 1;
    init_current_dir();
    reset_getopts();
    set_var("_", 0, program_name);

    // restricted by name: "rsh" as the program's base name up to its first '.'
    bool restricted_name = false;
    const char* base = base_name(program_name);
    const char* dot = strchr(base, '.');
    // The stem ends at the first dot: "c:/bin/rsh.exe" has base "rsh.exe" and stem 3, so it
    // matches, while "rsh2.exe" has stem 4 and does not.
    size_t stem = dot ? static_cast<size_t>(dot - base) : strlen(base);
    if (stem == 3 && strncmp(base, "rsh", 3) == 0) restricted_name = true;
    if (build_is_os2) {
        if (!var_is_set("SHELL")) set_var("SHELL", 0, program_name);
    } else if (dot && strcasecmp_ascii_eq(dot + 1, "exe") && !var_is_set("SHELL")) {
        set_var("SHELL", 0, program_name);
    }
    if (!var_is_set("SHELL")) set_var("SHELL", 0, "c:/bin/sh");
    slashes_in_var("SHELL");
    // This second test is wider than the first: a SHELL value whose base name merely begins with
    // 'r' restricts the shell, even when the value came from the environment.
    if (*base_name(get_var("SHELL", 0, false)) == 'r') restricted_name = true;

    if (!var_is_set("HOME")) {
        if (var_is_set("INIT")) {
            set_var("HOME", 0, get_var("INIT", 0, false));
        } else {
            char cwd[300];
            // INIT is preferred over the current directory. If get_cwd fails as well, HOME stays
            // unset.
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

// Stops at the first argument that is not '/' plus one character. After /c the command text is
// taken from raw, because argv has already been split into words. With the tail `/x /c "echo hi"`,
// the arguments become -x, -c and echo hi, and argc is 4.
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
        // A /c with no text or no following argument keeps its converted switch, and argc is
        // unchanged. Past this point i + 2 is at most the old argc, so the terminating null
        // pointer stays inside the array.
        if (!*p || i + 1 >= *argc) break;
        char* rest = copy_string(p);
        if (!rest) break;
        char* cr = strchr(rest, '\r');
        if (cr) *cr = 0;
        size_t n = strlen(rest);
        // One pair of quotes around the whole text is removed; the length test keeps a lone quote
        // from being taken as both ends.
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

// The result tells only whether the commands could be started, not how they ended; their status is
// left in exit_status.
bool run_file(const char* name) {
    FILE* stream;
    if (strcmp(name, "-") == 0) {
        stream = stdin;
    } else {
        int fd = open_file(name, SYS_RDONLY | SYS_NOINHERIT);
        if (fd < 0) return false;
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
    // The source is still read after the loop has ended, to learn whether its stream remains to be
    // closed. Standard input is left open for the shell.
    if (stream != stdin && s->kind != SRC_FINISHED) close_stream(stream);
    return true;
}

int run_source(InputSource* source) {
    // Each nested run works one area above its caller. If the caller is at area 2, this loop uses
    // and releases area 3, so the caller's own command tree survives.
    int level = current_area + 1;
    InputSource* outer_source = current_source;
    push_env();
    env.recovery_point = nullptr;
    // Allocated before current_area is raised to level, so the release at the top of each round
    // does not take the line buffer away.
    env.file_line_buffer = static_cast<char*>(must_alloc(FILE_LINE_SIZE));
    for (;;) {
        // The area is set again on each round because an abandoned command may have left it
        // elsewhere; then the previous command's memory is released.
        current_area = level;
        release_heredocs(level);
        release_area(level);
        interrupted = 0;
        exit_unwinds = false;
        if (!source->link) source->echo = opt('v');
        if (source->kind == SRC_TERMINAL) {
            prepare_prompt_line();
            check_mail();
            close_private_fds();
        }
        prompt_var = "PS1";
        flush_std();

        ParseNode* tree = nullptr;
        bool jumped = false;
        try {
            RecoveryPoint point;
            tree = parse_command(source);
        } catch (ShellUnwind&) {
            jumped = true;
            set_int_var("?", 0, exit_status);  // and -1 after a syntax error
        }
        // Nothing is executed after a failed or interrupted parse. Here-documents still waiting
        // for their text belong to the abandoned command and are dropped with it.
        if (jumped || !tree || interrupted) {
            drop_pending_heredocs();
            // an interrupt ends a script with status 1, whatever ran before it
            if (!interactive && interrupted) serve_interrupt();
            if (opt('t')) leave_shell();
            discard_rest_of_line();
            interrupted = 0;
            continue;
        }

        reset_exec_state();
        interrupted = 0;
        exit_unwinds = false;
        history_commit_pending();
        reset_trap_guards();
        if (tree->kind == NODE_END) {
            // With this option, end of input at a terminal only warns and the loop reads again;
            // for other sources the end node finishes the run.
            if (source->kind == SRC_TERMINAL && (option_named & OPT_IGNOREEOF)) {
                print_warning("Use `exit'");
                continue;
            }
            break;
        }
        try {
            RecoveryPoint point;
            // Option n parses without executing, but is ignored at a terminal, where it would
            // otherwise keep the user from running anything.
            if (!(opt('n') && source->kind != SRC_TERMINAL)) execute_tree(tree, 0);
        } catch (ShellUnwind&) {
            set_int_var("?", 0, exit_status);  // $? reads -1 after an abandoned command
        }
        cleanup_after_command();
        if (!interactive && interrupted) serve_interrupt();
        if (opt('t')) {
            exit_unwinds = false;
            leave_shell();
        }
        if (pending_signal) {
            int s = pending_signal;
            // Cleared before the trap runs, so that a signal arriving during the trap is kept for
            // a later round instead of being wiped out.
            pending_signal = 0;
            run_trap(s);
        }
    }
    pop_env();
    current_source = outer_source;
    return exit_status;
}

// Builds the value of $- in alphabetical order, with M last: options e and x plus the MS-DOS
// option give "exM". At most 27 letters and the terminator go into the 32 bytes.
void set_option_letters() {
    char letters[32];
    int n = 0;
    for (char c = 'a'; c <= 'z'; c++)
        if (opt(c)) letters[n++] = c;
    if (option_named & OPT_MSDOS) letters[n++] = 'M';
    letters[n] = 0;
    set_var("-", 0, letters);
}

namespace {

void os_version(int* major, int* minor) {
    if (build_is_os2) {
        *major = pc_info.os2_major;
        *minor = pc_info.os2_minor;
    } else {
        *major = pc_info.dos_major;
        *minor = pc_info.dos_minor;
    }
}

}  // namespace

void put_prompt(const char* var_name) {
    const char* text;
    // While prompt_var is null the fixed text is used and prompt_var stays null; otherwise it is
    // updated to the variable being shown.
    if (prompt_var) {
        prompt_var = var_name;
        text = get_var(var_name, 0, true);
    } else {
        text = fixed_prompt;
    }
    struct tm now;
    sys_localtime(sys_time(), &now);
    for (const char* p = text; *p;) {
        if (*p == '%') {
            // A lone % at the end of the text ends the prompt. An unknown letter after % is
            // skipped together with it.
            if (!p[1]) break;
            char c = static_cast<char>(tolower(static_cast<unsigned char>(p[1])));
            p += 2;
            switch (c) {
                case 'd':
                    // The day name is a three-character slice: tm_wday 3 starts at offset 9 and
                    // gives "Wed". The year keeps two digits, so tm_year 124 prints as 24.
                    printf("%.3s %.2d-%.2d-%.2d", &"SunMonTueWedThuFriSat"[3 * now.tm_wday],
                           now.tm_mday, now.tm_mon + 1, now.tm_year % 100);
                    break;
                case 'e':
                    if (history_on) printf("%d", history_next_number());
                    break;
                case 'n': {
                    const char* cwd = get_var("~", 0, false);
                    if (*cwd) putchar(*cwd);
                    break;
                }
                case 'p': fputs(get_var("~", 0, false), stdout); break;
                case 't': printf("%.2d:%.2d", now.tm_hour, now.tm_min); break;
                case 'v': {
                    int major, minor;
                    os_version(&major, &minor);
                    printf(build_is_os2 ? "OS/2 %.2d:%.2d" : "MS-DOS %.2d:%.2d", major, minor);
                    break;
                }
                case '%': putchar('%'); break;
                default: break;
            }
            continue;
        }
        if (*p == '\\') {
            int ch;
            p = decode_escape(p + 1, &ch);
            putchar(ch < 0 ? 0 : ch);
            continue;
        }
        putchar(*p++);
    }
    flush_std();
}

namespace {

// Reports mail in one file when it changed since the last check.
void check_mailbox(const char* file, size_t len, const char* message, size_t mlen) {
    char name[300];
    // The name is a slice of a longer list and has no terminator of its own, hence the bounded
    // copy; an overlong name is cut to 299 characters.
    if (len >= sizeof name) len = sizeof name - 1;
    memcpy(name, file, len);
    name[len] = 0;
    SysStat st;
    if (!file_stat(name, &st) || !st.exists) return;
    // An empty file is not reported, nor is one last modified at or before the previous check.
    if (st.mtime <= last_mail_check || st.size == 0) return;
    fwrite(message, 1, mlen, stderr);
    fputc('\n', stderr);
}

}  // namespace

void check_mail() {
    long interval = var_is_set("MAILCHECK") ? get_int_var("MAILCHECK", 0) : 0;
    long now = static_cast<long>(sys_time());
    // With an interval of 600 and a last check at 1000, a call at 1500 returns at once and one at
    // 1600 goes on. Without MAILCHECK the interval is 0, so time does not hold the check back.
    if (now - last_mail_check < interval || (special_removed & SPECIAL_MAILCHECK)) return;
    static const char default_message[] = "You have mail";
    const char* mailpath = get_var("MAILPATH", 0, false);
    if (!is_null_value(mailpath)) {
        for (const char* p = mailpath; *p;) {
            const char* end = strchr(p, ';');
            size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
            // An entry may carry its own message after %. In "/m/a%New;/m/b" the first entry has n
            // = 8, a path of 4 characters and a message of 3; the second gets the default message.
            const char* pct = static_cast<const char*>(memchr(p, '%', n));
            if (pct)
                check_mailbox(p, pct - p, pct + 1, n - (pct + 1 - p));
            else if (n)
                check_mailbox(p, n, default_message, sizeof default_message - 1);
            p += n;
            if (*p == ';') p++;
        }
    } else {
        const char* mail = get_var("MAIL", 0, false);
        if (!is_null_value(mail))
            check_mailbox(mail, strlen(mail), default_message, sizeof default_message - 1);
    }
    // Updated only after the mailboxes have been looked at, so that they are all compared with the
    // same earlier time.
    last_mail_check = now;
}

void print_banner(FILE* stream) {
    const char* build_name = build_is_os2 ? "OS/2 (16-Bit)"
                             : build_is_dos16 ? "MS-DOS (16-Bit)"
                                              : "MS-DOS (32-Bit)";
    const char* date = build_is_os2 ? "Dec 01 1993" : "Dec 02 1993";
    int major, minor;
    os_version(&major, &minor);
    // The OS/2 major number is divided by ten for display, so 20 is shown as 2.
    if (build_is_os2) major /= 10;
    fprintf(stream, "%s SH Version 2.2 (%s) - %s (OS %d.%d)\n", build_name, "Release", date,
            major, minor);
    fprintf(stream, "Quillon, a Korn-style shell for PCs; this build runs on a POSIX host.\n");
}

// Does nothing when no directory was saved. If going back fails, the root is used instead, and
// option w silences the warning.
void restore_start_directory() {
    if (!start_directory[0]) return;
    if (restore_current_dir(start_directory)) return;
    if (!opt('w')) fputs("Warning: current directory reset to /\n", stderr);
    restore_current_dir("/");
}
