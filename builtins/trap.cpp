// trap, the trap store and the trap runner.
#include "builtins/trap.h"

#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "host/sysio.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"

namespace {

struct SignalRow {
    const char* name;  // none: reached through its UNIX number only
    int number16;      // trap number in the 16-bit builds
    int number32;      // trap number in the 32-bit build
    const int* host;   // the host's signal
};

// ORDER: the named rows are what `trap -l` lists, in this order; the indexes
// are used by unix_signal_map and ROW_*.
const SignalRow signal_rows[] = {
    {"SIGINT", 2, 4, &SYS_SIGINT},
    {"SIGFPE", 8, 2, &SYS_SIGFPE},
    {"SIGILL", 4, 3, &SYS_SIGILL},
    {"SIGSEGV", 11, 5, &SYS_SIGSEGV},
    {"SIGABRT", 22, 1, &SYS_SIGABRT},
    {nullptr, 15, 6, &SYS_SIGTERM},
};
constexpr int ROW_COUNT = sizeof signal_rows / sizeof signal_rows[0];
constexpr signed char ROW_INT = 0, ROW_FPE = 1, ROW_ILL = 2, ROW_SEGV = 3, ROW_TERM = 5;

// The UNIX signal numbers 0-15 a trap may name: a row of signal_rows, EXIT, or
// nothing on these systems.
constexpr signed char MAP_EXIT = -2;
constexpr signed char MAP_NONE = -1;
const signed char unix_signal_map[16] = {
    MAP_EXIT, MAP_NONE, ROW_INT,  MAP_NONE, ROW_ILL,  MAP_NONE, MAP_NONE, MAP_NONE,
    ROW_FPE,  MAP_NONE, MAP_NONE, ROW_SEGV, MAP_NONE, MAP_NONE, MAP_NONE, ROW_TERM,
};

// The listing walks the trap numbers up to this one.
constexpr int LIST_LAST = build_is_dos32 ? 9 : 22;

enum EventKind { EV_BAD, EV_UNMAPPED, EV_EXIT, EV_DEBUG, EV_ERR, EV_SIGNAL };

struct TrapEvent {
    EventKind kind;
    int row;  // EV_SIGNAL: the row of signal_rows
};

// Which of EXIT, DEBUG and ERR ever had a text: until then the hooks that run
// after every command or call need not look for one.
enum : unsigned { SEEN_EXIT = 1, SEEN_DEBUG = 2, SEEN_ERR = 4, SEEN_SIGNAL = 8 };
unsigned traps_seen = 0;

// The traps whose text is running: DEBUG, ERR, and a bit per signal row above them.
enum : unsigned { RUNNING_DEBUG = 1, RUNNING_ERR = 2 };
unsigned running = 0;
inline unsigned running_signal(int row) { return 4u << row; }

int trap_number(int row) {
    return build_is_dos32 ? signal_rows[row].number32 : signal_rows[row].number16;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (ascii_upper(*a) != ascii_upper(*b)) return false;
    return *a == *b;
}

TrapEvent parse_event(const char* word) {
    if (word[0] >= '0' && word[0] <= '9') {
        int n = 0;
        const char* p = word;
        for (; *p >= '0' && *p <= '9'; p++)
            if (n < 100) n = n * 10 + (*p - '0');
        if (*p || n > 15) return {EV_BAD, 0};
        int mapped = unix_signal_map[n];
        if (mapped == MAP_EXIT) return {EV_EXIT, 0};
        if (mapped == MAP_NONE) return {EV_UNMAPPED, 0};
        return {EV_SIGNAL, mapped};
    }
    if (same_name(word, "DEBUG")) return {EV_DEBUG, 0};
    if (same_name(word, "ERR")) return {EV_ERR, 0};
    if (same_name(word, "exit")) return {EV_EXIT, 0};
    for (int row = 0; row < ROW_COUNT; row++)
        if (signal_rows[row].name && same_name(word, signal_rows[row].name)) return {EV_SIGNAL, row};
    return {EV_BAD, 0};
}

// The variable that holds an event's text; out holds 16 bytes.
void trap_variable(const TrapEvent& e, char* out) {
    if (e.kind == EV_DEBUG) snprintf(out, 16, "~DEBUG");
    else if (e.kind == EV_ERR) snprintf(out, 16, "~ERR");
    else snprintf(out, 16, "~%d", e.kind == EV_SIGNAL ? trap_number(e.row) : 0);
}

// The entry holding a trap's text, or none when the trap is not set.
VarEntry* trap_entry(const char* name) {
    VarEntry* e = find_var(name, 0, false);
    return (e->flags & VAR_NOTFOUND) || is_null_value(e->value) ? nullptr : e;
}

// Marks a trap as running for the length of its run, however the run ends.
struct RunningMark {
    unsigned bit;
    explicit RunningMark(unsigned b) : bit(b) { running |= bit; }
    ~RunningMark() { running &= ~bit; }
};

// Runs a trap's text as a string source. The text is copied first, because the
// trap may change or remove its own variable while it runs (with once, the
// variable is removed before the run). The status of the command the trap
// followed is put back afterwards, so a trap does not change $?.
int run_trap_text(VarEntry* e, bool once) {
    int status = exit_status;
    int area = current_area;
    current_area = area + 1;
    int result = -1;
    char* text = copy_string(e->value);
    if (once) delete_var(e);
    if (InputSource* source = text ? new_source(SRC_STRING) : nullptr) {
        source->read_ptr = text;
        result = run_source(source, nullptr);
    }
    release_area(area + 1);
    current_area = area;
    set_status(status);
    return result;
}

// Puts a signal's handling back to what the shell starts with.
void reset_signal(int row) {
    int host = *signal_rows[row].host;
    if (row == ROW_INT) install_interrupt_handler();
    else if (row == ROW_TERM && interactive) install_trap_handler(host);
    else install_default_action(host);
}

void run_signal_trap(int signo) {
    int row = -1;
    for (int r = 0; r < ROW_COUNT; r++)
        if (*signal_rows[r].host == signo) row = r;
    if (row < 0) return;
    char name[16];
    snprintf(name, sizeof name, "~%d", trap_number(row));
    VarEntry* e = trap_entry(name);
    // A signal that arrives while its own trap runs waits for that run to end;
    // one that a function cannot see the trap of (a function starts without
    // its caller's traps) waits for the first command back in the caller.
    if ((e && (running & running_signal(row))) || (!e && scope_depth() > 0)) {
        if (!pending_signal) pending_signal = signo;
        return;
    }
    if (!e) {
        // The text went with the function or subshell scope that set it, but its
        // handler stayed: the signal gets the handling it would have had.
        if (!(row == ROW_TERM && interactive)) {
            reset_signal(row);
            sys_kill(sys_getpid(), signo);
        }
        return;
    }
    RunningMark mark(running_signal(row));
    run_trap_text(e, false);
}

void set_trap(const TrapEvent& ev, const char* text) {
    char name[16];
    trap_variable(ev, name);
    VarEntry* old = find_var(name, 0, false);
    if (!(old->flags & VAR_NOTFOUND)) delete_var(old);
    bool storing = text && *text;
    if (storing) {
        set_var(name, 0, text);
        if (ev.kind == EV_EXIT) traps_seen |= SEEN_EXIT;
        if (ev.kind == EV_DEBUG) traps_seen |= SEEN_DEBUG;
        if (ev.kind == EV_ERR) traps_seen |= SEEN_ERR;
        if (ev.kind == EV_SIGNAL) traps_seen |= SEEN_SIGNAL;
    }
    if (ev.kind != EV_SIGNAL) return;
    if (storing) install_trap_handler(*signal_rows[ev.row].host);
    else if (text) sys_signal_ignore(*signal_rows[ev.row].host);
    else reset_signal(ev.row);
}

void list_traps() {
    char name[16];
    for (int n = 0; n <= LIST_LAST; n++) {
        snprintf(name, sizeof name, "~%d", n);
        if (VarEntry* e = trap_entry(name)) printf("%u: %s\n", static_cast<unsigned>(n), e->value);
    }
    if (VarEntry* e = trap_entry("~DEBUG")) printf("%s: %s\n", "DEBUG", e->value);
    if (VarEntry* e = trap_entry("~ERR")) printf("%s: %s\n", "ERR", e->value);
}

}  // namespace

int builtin_trap(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "-l") == 0) {
        for (const SignalRow& row : signal_rows)
            if (row.name) printf("%s\n", row.name);
        return 0;
    }
    if (argc < 2) {
        list_traps();
        return 0;
    }
    // a first word that names no event is the command text
    int first = 1;
    const char* text = nullptr;
    if (parse_event(argv[1]).kind == EV_BAD) {
        text = argv[1];
        first = 2;
    }
    for (int i = first; i < argc; i++) {
        TrapEvent ev = parse_event(argv[i]);
        if (ev.kind == EV_BAD) return print_warning("trap: bad signal number - %s", argv[i]);
        if (ev.kind == EV_UNMAPPED) {
            if (opt('w')) print_warning("trap: No UNIX to DOS signal map for %s", argv[i]);
            continue;
        }
        set_trap(ev, text);
    }
    return 0;
}

// ---- the hooks of the executor and the command loop ----

void run_trap(int signo) {
    if (signo != 0) {
        run_signal_trap(signo);
        return;
    }
    if (!(traps_seen & SEEN_EXIT)) return;
    if (VarEntry* e = trap_entry("~0")) run_trap_text(e, true);
}

void run_exit_trap() {
    if (exit_trap_set()) {
        run_trap(0);
        return;
    }
    // leaving from inside a function: its scope hides the traps the shell has,
    // and no scope will be needed again
    if (scope_depth() > 0 && (traps_seen & SEEN_EXIT)) {
        exec_state.depth = 0;
        pop_scopes();
        run_trap(0);
    }
}

void reset_trap_guards() { running = 0; }

void run_debug_trap() {
    if (!(traps_seen & SEEN_DEBUG) || (running & RUNNING_DEBUG)) return;
    VarEntry* e = trap_entry("~DEBUG");
    if (!e) return;
    RunningMark mark(RUNNING_DEBUG);
    run_trap_text(e, false);
}

void run_err_trap() {
    if (!(traps_seen & SEEN_ERR) || (running & RUNNING_ERR)) return;
    VarEntry* e = trap_entry("~ERR");
    if (!e) return;
    RunningMark mark(RUNNING_ERR);
    run_trap_text(e, false);
}

bool traps_ever_set() { return traps_seen != 0; }

bool exit_trap_set() { return (traps_seen & SEEN_EXIT) && trap_entry("~0"); }

void run_function_exit_trap() { run_trap(0); }
