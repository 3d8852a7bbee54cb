// The shell's main: invocation options, the interactive decision and the top-level loop.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "driver/hooks.h"
#include "driver/startup.h"
#include "exec/redirect.h"
#include "host/argbuild.h"
#include "host/files.h"
#include "host/sysio.h"
#include "interactive/edit.h"
#include "interactive/history.h"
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
    char** params = static_cast<char**>(shell_alloc(sizeof(char*) * (count + 1)));
    if (!params) {
        report_out_of_memory(MEMORY_NOTE);
        return;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        int index;
        const char* w = words[i];
        const char* end = skip_identifier(w);
        bool assignment = end != w && (*end == '=' || (*end == '[' && strchr(end, '=')));
        if (assignment && assign_word(w, &index)) continue;
        params[n++] = words[i];
    }
    params[n] = nullptr;
    set_positional(params, n);
}

void login_profile(char start_drive) {
    interactive = true;
    if (start_drive) {
        char profile[] = "x:/etc/profile";
        profile[0] = start_drive;
        run_file(profile);
    }
    const char* home = get_var("HOME", 0, false);
    if (strchr(home, '\\')) {
        char* copy = copy_string(home);
        for (char* p = copy; p && *p; p++)
            if (*p == '\\') *p = '/';
        if (copy) set_var("HOME", 0, copy);
        add_var_flags("HOME", VAR_MSDOS);
        home = get_var("HOME", 0, false);
    }
    size_t n = strlen(home);
    char* name = static_cast<char*>(must_alloc(n + 10));
    if (!name) return;
    strcpy(name, home);
    if (n == 0 || name[n - 1] != '/') strcat(name, "/");
    strcat(name, "profile");
    run_file(name);
}

void choose_editing_mode() {
    for (const char* name : {"FCEDIT", "EDITOR", "VISUAL"}) {
        const char* v = get_var(name, 0, false);
        if (is_null_value(v)) continue;
        const char* slash = strrchr(v, '/');
        if (strstr(slash ? slash + 1 : v, "vi")) select_vi_mode();
        return;
    }
}

// What the command line asked for, gathered by the start-up steps below.
struct Invocation {
    InputSource* source;  // the top-level source: standard input, -c's text or the script
    const char* program;  // argument 0, or "sh"
    int argc;
    char** args;  // the permanent copy of the argument vector
    char start_drive;
    bool login;  // a '-' before the program's name, or -0
    bool c_given, x_given, s_given;
    bool r_given;   // -r, or restricted by the program's name
    bool big_r;     // -R: the lowest-level shell
    bool devices;   // standard input and output are character devices
    int first;      // index of the script's name or the first parameter
    int remaining;  // words from first on
};

// The argument vector built and copied, the defaults and environment read, the
// start time and directory noted.
void begin_invocation(Invocation* inv, int argc, char** argv) {
    install_hooks();
    build_argv(&argc, &argv, ARGB_SHELL);
    inv->program = argc > 0 ? argv[0] : "sh";
    inv->r_given = shell_init(inv->program);
    if constexpr (build_is_os2) set_window_title(nullptr);
    install_ending_handlers();
    inv->source = new_source(SRC_FILE);
    inv->source->stream = stdin;
    vars.seconds_base_time = static_cast<long>(sys_time());

    // the argument vector is ours to change: copy it into the permanent area
    char** args = static_cast<char**>(must_alloc(sizeof(char*) * (argc + 2)));
    set_block_area(args, 0);
    for (int i = 0; i < argc; i++) args[i] = argv[i];
    args[argc] = nullptr;
    if (argc > 1) convert_dos_switches(&argc, args, built_command_tail());
    inv->argc = argc;
    inv->args = args;

    inv->start_drive = current_drive();
    note_start_directory();
    inv->login = inv->program[0] == '-';
}

// The invocation options up to the script's name, the parameters or "--".
void scan_invocation_options(Invocation* inv) {
    int argc = inv->argc;
    char** args = inv->args;
    inv->first = 1;
    scanner_reset();
    for (;;) {
        int c = scan_option(argc, args, "MPRabc:defghijklmnopqrtsuvwxyz0", SCAN_REPORT);
        if (c == -1) {
            // a "--" that ended the options is not the script's name; after -c
            // and its text it is the word skipped before the parameters
            inv->first = option_scanner.argIndex;
            if (!inv->c_given && inv->first < argc && strcmp(args[inv->first], "--") == 0)
                inv->first++;
            break;
        }
        switch (c) {
            case '?': end_process(1);
            case '0': inv->login = true; break;
            case 'M': shell_options.named |= OPT_MSDOS; break;
            case 'P': case 'q': break;
            case 'R': inv->big_r = true; break;
            case 'c':
                inv->c_given = true;
                clear_prompts();
                inv->source = new_source(SRC_STRING);
                inv->source->read_ptr = option_scanner.optionArg;
                set_var("_cString", 0, option_scanner.optionArg);
                break;
            case 'r': inv->r_given = true; break;
            case 'x': inv->x_given = true; break;
            case 'i':
                interactive = true;
                set_opt('i', true);
                break;
            case 's':
                if (inv->c_given) print_error("cannot use -s and -c together");
                interactive = true;
                set_opt('s', true);
                inv->s_given = true;
                break;
            default:
                if (c >= 'a' && c <= 'z') set_opt(static_cast<char>(c), true);
                break;
        }
        if (inv->s_given) {
            // the word holding -s stands in the script name's place
            inv->first = option_scanner.charIndex == 1 ? option_scanner.argIndex - 1
                                                       : option_scanner.argIndex;
            break;
        }
    }
    inv->remaining = argc - inv->first;
}

// Standard input becomes the terminal source when the shell is interactive;
// -R is checked against that.
void choose_terminal_source(Invocation* inv) {
    inv->devices = is_char_device(0) && is_char_device(1);
    if (inv->source->kind == SRC_FILE && inv->source->stream == stdin &&
        (opt('i') || inv->devices) && !inv->c_given && (inv->remaining == 0 || inv->s_given)) {
        inv->source->kind = SRC_TERMINAL;
        set_opt('s', true);
        set_opt('i', true);
        interactive = true;
        if (inv->devices) {
            print_banner(stderr);
            load_key_file();
        }
    }
    if (inv->big_r) {
        if (inv->source->kind != SRC_TERMINAL || !inv->devices)
            print_error("-R not valid on non-interactive shells");
        if (build_is_dos) lowest_level = true;
    }
}

// A script named on the command line is opened as the top source; one that
// cannot be opened ends the shell with 1.
void open_script(Invocation* inv) {
    if (inv->source->kind == SRC_FILE && inv->source->stream == stdin && inv->remaining > 0 &&
        !interactive) {
        clear_prompts();
        const char* name = inv->args[inv->first];
        int fd = open_operand(name, SYS_RDONLY | SYS_NOINHERIT);
        if (fd >= 0) fd = move_fd_high(fd);
        FILE* stream = fd >= 0 ? stream_on_fd(fd, "r") : nullptr;
        if (!stream) {
            int err = sys_errno();
            // the exit code is 1, errexit or not
            set_opt('e', false);
            print_warning("%s: %s (%s)", "cannot open script", name, sys_strerror(err));
            end_process(1);
        }
        env.private_fds &= ~(1u << (fd - 10));
        inv->source->stream = stream;
        inv->source->name = save_string(name);
        if (build_is_os2) set_var("WINTITLE", 0, name);
    }
}

// Buffering of the standard streams, the option letters and the TERM trap.
void set_up_streams(const Invocation* inv) {
    if (inv->source->kind == SRC_FILE && inv->source->stream == stdin)
        setvbuf(stdin, nullptr, _IONBF, 0);  // programs run from the script read the rest
    // commands read from standard input are text, in the host's line ends
    if (inv->source->kind == SRC_TERMINAL || inv->source->stream == stdin) sys_text_mode(0);

    setvbuf(stderr, nullptr, _IONBF, 0);
    if (interactive && !is_char_device(1)) {
        static char out_buf[4096];
        setvbuf(stdout, out_buf, _IOLBF, build_is_16bit ? 512 : 4096);
    }
    set_option_letters();
    if (interactive) install_trap_handler(SYS_SIGTERM);
}

// $0 and the positional parameters; their assignments are the caller's, not the
// profile's, so a restricted shell refuses PATH, ENV and SHELL among them.
void set_parameters(const Invocation* inv) {
    char** after = inv->args + inv->first + 1;
    int rest = inv->remaining > 0 ? inv->remaining - 1 : 0;
    restricted = inv->r_given;
    if (inv->source->name) {
        set_dollar_zero(inv->source->name);
        take_parameters(after, inv->remaining - 1);
    } else {
        set_dollar_zero(inv->program);
        if (inv->s_given) take_parameters(after, rest);
        else if (inv->c_given) take_parameters(after, rest);
        else take_parameters(inv->args + inv->first, inv->remaining);
    }
    restricted = false;  // the restriction proper begins after the profile
}

// The profiles and ENV, the history, -x and -r, the editing mode.
void run_start_files(const Invocation* inv) {
    try {
        RecoveryPoint point;
        install_interrupt_handler();
        if (inv->login) login_profile(inv->start_drive);
        if (inv->source->kind == SRC_TERMINAL) history_init();
        if (inv->x_given) set_opt('x', true);
        if (inv->r_given) {
            set_opt('r', true);
            restricted = true;
        }
        set_option_letters();
        const char* env_file = get_var("ENV", 0, false);
        if (!is_null_value(env_file)) run_file(env_file);
        if (interactive) choose_editing_mode();
    } catch (ShellUnwind&) {
        leave_shell();
    }
}

// The top-level command loop: an error in an interactive shell starts it again
// on the terminal; anything else ends the shell.
[[noreturn]] void run_top_source(const Invocation* inv) {
    for (;;) {
        try {
            RecoveryPoint point;
            run_source(inv->source);
            leave_shell();
        } catch (ShellUnwind& u) {
            if (u.code != 2) leave_shell();
            inv->source->kind = SRC_TERMINAL;
            inv->source->read_ptr = "";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Invocation inv{};
    begin_invocation(&inv, argc, argv);
    scan_invocation_options(&inv);
    choose_terminal_source(&inv);
    open_script(&inv);
    set_up_streams(&inv);
    set_parameters(&inv);
    run_start_files(&inv);
    run_top_source(&inv);
}
