// The shell's main: invocation options, the interactive decision and the top-level loop.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "builtins/optscan.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/pending.h"
#include "exec/redirect.h"
#include "core/startup.h"
#include "core/variables.h"
#include "host/argbuild.h"
#include "host/files.h"
#include "host/sysio.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"

namespace {

bool is_char_device(int fd) { return sys_is_chardev(fd); }

// -c and scripts run without prompts.
void clear_prompts() {
    for (const char* name : {"PS1", "PS2", "PS3"}) {
        clear_var_flags(name, VAR_EXPORT);
        set_var(name, 0, "");
    }
}

// The positional parameters and command-line assignments from words[0..count-1].
void take_parameters(char** words, int count) {
    // The extra slot holds the null that ends the vector, so a count of 0 still hands
    // set_positional a valid empty list. On exhaustion the function returns before reaching
    // set_positional.
    char** params = static_cast<char**>(shell_alloc(sizeof(char*) * (count + 1)));
    if (!params) {
        fputs("sh: Out of memory\n", stderr);
        return;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        int index;
        const char* w = words[i];
        const char* end = skip_identifier(w);
        // A word counts as an assignment when an identifier is followed by "=", or by "[" with a
        // "=" somewhere after it: "A=1" and "a[2]=x" qualify, while "a[2]" and "=x" stay
        // parameters.
        bool assignment = end != w && (*end == '=' || (*end == '[' && strchr(end, '=')));
        // Assignments are taken wherever they stand, not just in front: "a X=1 b" leaves $1 as a
        // and $2 as b. A word that assign_word turns down is kept as a parameter.
        if (assignment && assign_word(w, &index)) continue;
        params[n++] = words[i];
    }
    params[n] = nullptr;
    set_positional(params, n);
}

void login_profile(char start_drive) {
    interactive = true;
    // A start drive of 0 skips the system profile; the user's own profile is still tried.
    if (start_drive) {
        char profile[] = "x:/etc/profile";
        profile[0] = start_drive;
        run_file(profile);
    }
    // HOME is read only now, so a value set by the system profile decides where the user's profile
    // is looked for.
    const char* home = get_var("HOME", 0, false);
    // Backslashes become slashes in a copy, which is then stored back: "C:\USR" turns into
    // "C:/USR". HOME is fetched again afterwards so that the path below is built from the stored
    // value.
    if (strchr(home, '\\')) {
        char* copy = copy_string(home);
        for (char* p = copy; p && *p; p++)
            if (*p == '\\') *p = '/';
        if (copy) set_var("HOME", 0, copy);
        add_var_flags("HOME", VAR_MSDOS);
        home = get_var("HOME", 0, false);
    }
    size_t n = strlen(home);
    // The longest addition is "/profile" with its final null, 9 bytes, which fits in the 10
    // reserved. An empty HOME gives "/profile".
    char* name = static_cast<char*>(must_alloc(n + 10));
    if (!name) return;
    strcpy(name, home);
    if (n == 0 || name[n - 1] != '/') strcat(name, "/");
    strcat(name, "profile");
    run_file(name);
}

// The first of the three variables that has a value decides, even when it does not name vi: with
// FCEDIT=ed, a VISUAL of vi is not looked at. Only the part after the last slash is searched, so
// "/bin/vim" selects vi mode and "/vi/ed" does not.
void choose_editing_mode() {
    for (const char* name : {"FCEDIT", "EDITOR", "VISUAL"}) {
        const char* v = get_var(name, 0, false);
        if (is_null_value(v)) continue;
        const char* slash = strrchr(v, '/');
        if (strstr(slash ? slash + 1 : v, "vi")) select_vi_mode();
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    build_argv(&argc, &argv, ARGB_SHELL);
    const char* program = argc > 0 ? argv[0] : "sh";
    bool restricted_name = shell_init(program);
    if constexpr (build_is_os2) set_window_title(nullptr);
    install_ending_handlers();
    // Standard input is the source until something else claims it: -c replaces it with a string, a
    // script operand swaps the stream, and an interactive start changes the kind to terminal.
    top_source = new_source(SRC_FILE);
    top_source->stream = stdin;
    start_time = static_cast<long>(sys_time());
    seconds_base_time = start_time;

    // the argument vector is ours to change: copy it into the permanent area
    char** args = static_cast<char**>(must_alloc(sizeof(char*) * (argc + 2)));
    // Area 0 keeps the vector alive when inner areas are released.
    set_block_area(args, 0);
    for (int i = 0; i < argc; i++) args[i] = argv[i];
    args[argc] = nullptr;
    if (argc > 1) convert_dos_switches(&argc, args, built_command_tail());

    // Drive and directory are recorded before any profile runs, since a profile could change them.
    char start_drive = current_drive();
    get_cwd(0, start_directory, sizeof start_directory);

    bool login = program[0] == '-', c_given = false, x_given = false;
    bool r_given = restricted_name, big_r = false, s_given = false;
    int first = 1;
    scanner_reset();
    for (;;) {
        int c = scan_option(argc, args, "MPRabc:defghijklmnopqrtsuvwxyz0", SCAN_REPORT);
        if (c == -1) {
            // a "--" that ended the options is not the script's name; after -c
            // and its text it is the word skipped before the parameters
            first = option_scanner.argIndex;
            if (!c_given && first < argc && strcmp(args[first], "--") == 0) first++;
            break;
        }
        switch (c) {
            case '?': end_process(1);
            case '0': login = true; break;
            case 'M': option_named |= OPT_MSDOS; break;
            case 'P': case 'q': break;
            case 'R': big_r = true; break;
            case 'c':
                c_given = true;
                clear_prompts();
                top_source = new_source(SRC_STRING);
                top_source->read_ptr = option_scanner.optionArg;
                set_var("_cString", 0, option_scanner.optionArg);
                break;
            // -r and -x are only noted here and take effect after the login profile; the letters
            // handled by the default case are set at once and so are in force while it runs.
            case 'r': r_given = true; break;
            case 'x': x_given = true; break;
            case 'i':
                interactive = true;
                set_opt('i', true);
                break;
            case 's':
                if (c_given) print_error("cannot use -s and -c together");
                interactive = true;
                set_opt('s', true);
                s_given = true;
                break;
            default:
                if (c >= 'a' && c <= 'z') set_opt(static_cast<char>(c), true);
                break;
        }
        // -s ends option scanning, so words after it are parameters even if they begin with "-".
        if (s_given) {
            // the word holding -s stands in the script name's place
            first = option_scanner.charIndex == 1 ? option_scanner.argIndex - 1
                                                  : option_scanner.argIndex;
            break;
        }
    }
    int remaining = argc - first;

    bool devices = is_char_device(0) && is_char_device(1);
    // Standard input becomes a terminal source when -i was given or both descriptors 0 and 1 are
    // character devices, provided there is no -c and no operand, unless -s made the operands
    // parameters.
    if (top_source->kind == SRC_FILE && top_source->stream == stdin &&
        (opt('i') || devices) && !c_given && (remaining == 0 || s_given)) {
        top_source->kind = SRC_TERMINAL;
        set_opt('s', true);
        set_opt('i', true);
        interactive = true;
        if (devices) {
            print_banner(stderr);
            load_key_file();
        }
    }
    if (big_r) {
        if (top_source->kind != SRC_TERMINAL || !devices)
            print_error("-R not valid on non-interactive shells");
        if (build_is_dos) lowest_level = true;
    }

    if (top_source->kind == SRC_FILE && top_source->stream == stdin && remaining > 0 &&
        !interactive) {
        clear_prompts();
        const char* name = args[first];
        int fd = open_operand(name, SYS_RDONLY | SYS_NOINHERIT);
        if (fd >= 0) fd = move_fd_high(fd);
        FILE* stream = fd >= 0 ? stream_on_fd(fd, "r") : nullptr;
        if (!stream) {
            // The error number is saved first because the calls before the message may change it.
            int err = sys_errno();
            // the exit code is 1, errexit or not
            set_opt('e', false);
            print_warning("%s: %s (%s)", "cannot open script", name, sys_strerror(err));
            end_process(1);
        }
        env.private_fds &= ~(1u << (fd - 10));
        top_source->stream = stream;
        // Besides naming the source, a non-null name later selects the script's way of setting $0
        // and the parameters.
        top_source->name = save_string(name);
        if (build_is_os2) set_var("WINTITLE", 0, name);
    }
    if (top_source->kind == SRC_FILE && top_source->stream == stdin)
        setvbuf(stdin, nullptr, _IONBF, 0);  // programs run from the script read the rest

    setvbuf(stderr, nullptr, _IONBF, 0);
    if (interactive && !is_char_device(1)) {
        // The buffer is static because stdout goes on using it for as long as the stream is open.
        static char out_buf[4096];
        setvbuf(stdout, out_buf, _IOLBF, build_is_16bit ? 512 : 4096);
    }
    set_option_letters();
    if (interactive) install_trap_handler(SYS_SIGTERM);

    // positional parameters; their assignments are the caller's, not the
    // profile's, so a restricted shell refuses PATH, ENV and SHELL among them
    restricted = r_given;
    if (top_source->name) {
        set_dollar_zero(top_source->name);
        take_parameters(args + first + 1, remaining - 1);
    } else {
        set_dollar_zero(program);
        if (s_given) take_parameters(args + first + 1, remaining > 0 ? remaining - 1 : 0);
        else if (c_given) take_parameters(args + first + 1, remaining > 0 ? remaining - 1 : 0);
        else take_parameters(args + first, remaining);
    }
    restricted = false;  // the restriction proper begins after the profile

    try {
        RecoveryPoint point;
        install_interrupt_handler();
        if (login) login_profile(start_drive);
        if (top_source->kind == SRC_TERMINAL) history_init();
        if (x_given) set_opt('x', true);
        if (r_given) {
            set_opt('r', true);
            restricted = true;
        }
        set_option_letters();
        // ENV is looked up after the profile, which may have set it, and its file already runs
        // with -x and the restriction in force.
        const char* env_file = get_var("ENV", 0, false);
        if (!is_null_value(env_file)) run_file(env_file);
        // This comes last so that editor variables set by the profile or the ENV file count.
        if (interactive) choose_editing_mode();
    } catch (ShellUnwind&) {
        leave_shell();
    }

    for (;;) {
        try {
            // Each round needs its own recovery point, as unwinding to the handler destroys the
            // previous one.
            RecoveryPoint point;
            run_source(top_source);
            leave_shell();
        } catch (ShellUnwind& u) {
            // Only code 2 resumes the loop; other codes end the shell. Resuming drops the unread
            // rest of the input line and carries on as a terminal source.
            if (u.code != 2) leave_shell();
            top_source->kind = SRC_TERMINAL;
            top_source->read_ptr = "";
        }
    }
}
