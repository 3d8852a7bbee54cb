// Environment frames, recovery points, the message routines, signals and leave_shell.
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/options.h"
#include "core/pending.h"
#include "core/variables.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/process.h"
#include "host/sysio.h"
#include "host/term.h"
#include "language/source.h"
#include "platform/build_kind.h"

EnvFrame env = {};
int exit_status = 0;
volatile int interrupted = 0;
volatile int pending_signal = 0;
volatile int waiting_for_key = 0;
volatile int deferred_hangup = 0;
bool exit_unwinds = false;
bool lowest_level = false;
bool interactive = false;

namespace {

// Set by the SIGINT handler; served by poll_signals at the next safe point.
volatile int sigint_seen = 0;
bool leaving = false;  // leave_shell's clean-up has begun

void write_message(const char* prefix, const char* fmt, va_list ap) {
    char buf[1024];
    int n = prefix ? snprintf(buf, sizeof buf, "%s", prefix) : 0;
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) < sizeof buf) vsnprintf(buf + n, sizeof buf - n, fmt, ap);
    fflush(stdout);
    fputs(buf, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

// The source whose name and line an error message names: alias texts stand on
// the source they were read from.
InputSource* named_source() {
    InputSource* s = current_source;
    while (s && s->kind == SRC_ALIAS && s->link) s = s->link;
    return s;
}

// Undoes every save of the standard descriptors, whatever its depth.
void restore_all_std() {
    if (saved_std_count() == 0) return;
    int depth = exec_depth;
    exec_depth = 0;
    restore_std(exit_status, true);
    exec_depth = depth;
}

void close_frame_streams(StringVector* streams) {
    if (!streams) return;
    for (int i = 0; i < streams->count; i++) {
        auto* f = reinterpret_cast<FILE*>(streams->items[i]);
        if (f) close_stream(f);
    }
    release_block(streams->items);
    release_block(streams);
}

void on_sigint(int) {
    interrupted = 1;
    sigint_seen = 1;
}

// A signal that ends the shell (SIGTERM, SIGHUP ... without a trap): the
// temporary files are removed and the terminal put back here, at once, since the
// shell may be waiting for a program or blocked in a read; the programs it runs
// get the signal too. Then the signal ends the process with its default
// action, so that the parent sees it. Only async-signal-safe calls are made.
void on_ending_signal(int signo) {
    if (signo == SYS_SIGHUP && waiting_for_key) {
        deferred_hangup = signo;
        return;
    }
    remove_temp_files_now();
    term_restore();
    sys_signal_children(signo);
    sys_signal(signo, nullptr);
    sys_kill(sys_getpid(), signo);  // delivered when the handler returns
}

// The signals whose default action would end the shell and that it has no
// other use for.
const int* const ending_signals[] = {&SYS_SIGTERM, &SYS_SIGHUP, &SYS_SIGQUIT, &SYS_SIGPIPE,
                                     &SYS_SIGALRM};

bool is_ending_signal(int signo) {
    for (const int* s : ending_signals)
        if (*s == signo) return true;
    return false;
}

void on_trapped_signal(int signo) {
    if (signo == SYS_SIGINT) {
        interrupted = 0;
        sigint_seen = 0;
    }
    pending_signal = signo;
}

}  // namespace

void frame_add_stream(FILE* stream) {
    if (!env.open_streams) {
        int saved = current_area;
        current_area = 0;
        env.open_streams = new_string_vector();
        current_area = saved;
        if (!env.open_streams) return;
    }
    StringVector* v = env.open_streams;
    for (int i = 0; i < v->count; i++)
        if (!v->items[i]) {
            v->items[i] = reinterpret_cast<char*>(stream);
            return;
        }
    sv_append(v, reinterpret_cast<char*>(stream));
}

void frame_forget_stream(FILE* stream) {
    for (EnvFrame* f = &env; f; f = f->saved_frame) {
        StringVector* v = f->open_streams;
        if (!v) continue;
        for (int i = 0; i < v->count; i++)
            if (v->items[i] == reinterpret_cast<char*>(stream)) {
                v->items[i] = nullptr;
                return;
            }
    }
}

void push_env() {
    auto* copy = static_cast<EnvFrame*>(shell_alloc(sizeof(EnvFrame)));
    if (!copy) {
        // no room to save the frame: close everything the frames opened and give up
        while (env.saved_frame) pop_env();
        unwind(1);
        return;
    }
    set_block_area(copy, 0);
    *copy = env;
    env.saved_frame = copy;
    env.private_fds = 0;
    env.open_streams = nullptr;
}

void pop_env() {
    EnvFrame* saved = env.saved_frame;
    if (!saved) return;
    close_frame_streams(env.open_streams);
    uint32_t fds = env.private_fds;
    env = *saved;
    release_block(saved);
    for (int i = 0; i < 32; i++)
        if (fds & (1u << i)) close_tracked(10 + i);
}

void unwind(int code) {
    fflush(stdout);
    fflush(stderr);
    if (env.recovery_point) throw ShellUnwind{code ? code : 1};
}

void end_process(int status) {
    fflush(stdout);
    fflush(stderr);
    sys_exit(status & 0xff);
}

void leave_shell() {
    fflush(stdout);
    fflush(stderr);
    if (exit_unwinds) unwind(1);
    if (build_is_dos && lowest_level) {
        fputs("sh: ignoring attempt to leave lowest level shell\n", stderr);
        unwind(2);
    }
    if (!leaving) {
        leaving = true;
        drop_pending_heredocs();
        release_heredocs(1);
        // An error, interrupt or exit can end the shell in the middle of a
        // command, with its standard descriptors still redirected (to a pipe
        // file, say). Put the shell's own back first: the exit trap then writes
        // where the shell writes, and the pipe file loses its last handle when
        // the private descriptors are closed, so it is deleted.
        restore_all_std();
        // the trap reads the status the shell ends with, also after an error
        // or an interrupt, which set it without passing through $?
        set_int_var("?", 0, exit_status);
        run_exit_trap();
        history_save();
        close_private_fds(true);
        restore_start_directory();
        release_all_functions();
    }
    end_process(exit_status);
}

void end_after_hangup() {
    // the session's commands are kept, as when the shell leaves; then the hangup
    // ends it as it would have at any other moment
    term_restore();
    fflush(stdout);
    fflush(stderr);
    history_save();
    on_ending_signal(deferred_hangup ? deferred_hangup : SYS_SIGHUP);
    end_process(128 + SYS_SIGHUP);
}

void error_sequence() {
    exit_status = -1;
    if (opt('e')) leave_shell();
    if (opt('n')) return;
    if (!interactive) leave_shell();
    unwind(1);
}

int print_warning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_message(nullptr, fmt, ap);
    va_end(ap);
    exit_status = -1;
    if (opt('e')) leave_shell();
    return 1;
}

void print_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_message(nullptr, fmt, ap);
    va_end(ap);
    error_sequence();
}

void print_error_at(const char* fmt, ...) {
    char prefix[300];
    InputSource* s = named_source();
    if (s && s->name) snprintf(prefix, sizeof prefix, "%s: at line %d, ", s->name, s->line);
    else snprintf(prefix, sizeof prefix, "sh: ");
    va_list ap;
    va_start(ap, fmt);
    write_message(prefix, fmt, ap);
    va_end(ap);
    error_sequence();
}

void install_interrupt_handler() { sys_signal(SYS_SIGINT, on_sigint); }

void install_trap_handler(int signo) { sys_signal(signo, on_trapped_signal); }

void install_default_action(int signo) {
    sys_signal(signo, is_ending_signal(signo) ? on_ending_signal : nullptr);
}

void install_ending_handlers() {
    for (const int* s : ending_signals)
        if (!sys_signal_ignored(*s)) sys_signal(*s, on_ending_signal);
}

void serve_interrupt() {
    interrupted = 1;
    if (interactive) {
        unwind(1);
        return;
    }
    exit_unwinds = false;
    exit_status = 1;
    leave_shell();
}

void poll_signals() {
    if (sigint_seen) {
        sigint_seen = 0;
        serve_interrupt();
    }
}
