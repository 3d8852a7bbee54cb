// Environment frames, recovery points, the three message routines and the way out.
#pragma once
#include <cstdint>
#include <cstdio>

// A transfer to a recovery point. Thrown by unwind() only when a point is
// installed; caught by whoever installed it (see RecoveryPoint).
struct ShellUnwind {
    int code;  // never 0: 1 error or interrupt, 2 attempt to leave the lowest-level shell
};

// One recovery point, living in its installer's stack frame.
struct RecoveryPoint;

struct StringVector;

// The environment frame. The current frame is the global `env`; enclosing ones
// are heap copies chained through saved_frame.
struct EnvFrame {
    RecoveryPoint* recovery_point;  // none when unset
    uint32_t private_fds;           // bit i: descriptor 10 + i opened in this frame
    char* file_line_buffer;         // 1000 bytes, for file sources
    EnvFrame* saved_frame;          // the enclosing frame's copy
    StringVector* open_streams;     // streams opened while this frame was current
};

extern EnvFrame env;

// Installs itself as the current frame's recovery point for its lifetime and
// puts the previous one back when it goes out of scope (normally or by a
// transfer). The installer wraps the guarded code in try/catch(ShellUnwind&).
struct RecoveryPoint {
    RecoveryPoint* saved;
    RecoveryPoint() : saved(env.recovery_point) { env.recovery_point = this; }
    ~RecoveryPoint() { env.recovery_point = saved; }
    RecoveryPoint(const RecoveryPoint&) = delete;
    RecoveryPoint& operator=(const RecoveryPoint&) = delete;
};

inline constexpr int FILE_LINE_SIZE = 1000;

// Copies the current frame to the heap; the current frame keeps its recovery
// point and line buffer and starts with no private descriptors or streams.
void push_env();
// Closes the streams and private descriptors of the current frame and restores
// the enclosing one. Does nothing for the outermost frame.
void pop_env();
// Flushes the standard streams and transfers control to the innermost
// recovery point with the code; returns when none is installed.
void unwind(int code);
// The only orderly way out. Returns only by transfer (ExecState::exit_unwinds, -R).
[[noreturn]] void leave_shell();

// Error state.
extern int exit_status;          // status of the last command; -1 after an error
extern volatile int interrupted;  // set by the interrupt handler
// Set by the real-mode swapper once it has a swap file: deletes it. leave_shell
// and the interrupt handling call it (null: nothing to delete).
extern void (*swap_file_cleanup)();
extern volatile int pending_signal;  // caught by the trap handler, not yet served
// Set while the line editor waits for a key. A hangup that comes then is only
// noted in deferred_hangup: the editor's read returns, and end_after_hangup saves
// the history before the shell ends by the signal.
extern volatile int waiting_for_key;
extern volatile int deferred_hangup;
[[noreturn]] void end_after_hangup();
extern bool lowest_level;        // started with -R (DOS builds)
extern bool interactive;         // errors unwind instead of ending the shell

// Messages. Each goes to standard error with a newline.
// Records status -1, ends the shell under errexit, returns 1 for a builtin to return.
int print_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints without prefix, then the error sequence.
void print_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prefixes "%s: at line %d, " for a named source, else "sh: ", then the error sequence.
void print_error_at(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The error sequence alone (status -1, then end, return or unwind).
void error_sequence();
// The message alone: no status, no error sequence, and standard output is not
// flushed first. For what the shell tells between commands (mail, a directory
// it could not go back to) and what a command reports on its way.
void print_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "Warning: current directory reset to /" unless -w is set: the directory the
// shell was in could not be entered again.
void warn_directory_reset();

// Signals. The handlers only set flags; poll_signals() acts on them at safe
// points (each node, each read, each wait) and may transfer control.
void install_interrupt_handler();
void install_trap_handler(int signo);
// The signals that would end the shell by their default action (SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGALRM) still end it, and its parent sees the signal, but
// its temporary files are removed and the terminal is put back first. Installed
// at start-up for each of them not ignored then.
void install_ending_handlers();
// What a signal does when no trap is set: the handling above for those signals,
// the default action for the others.
void install_default_action(int signo);
void poll_signals();
// Called by the interrupt logic when a SIGINT was seen (also usable by tests).
void serve_interrupt();

// Records a stream opened while the current frame is current; pop_env closes it.
void frame_add_stream(FILE* stream);
// Forgets a stream recorded in the current frame (it was closed by its owner).
void frame_forget_stream(FILE* stream);

// Ends the process with the status (also called by leave_shell).
[[noreturn]] void end_process(int status);

// What these routines need from the layers above them. The driver installs the
// shell's own at start-up (install_hooks); until then each default does what a
// shell without those layers would.
struct ErrorHooks {
    // The name and line of the source an error message names; false when the
    // source has no name (the message then begins "sh: "). Default: false.
    bool (*message_place)(const char** name, int* line);
    // Closes a private descriptor of a frame that pop_env ends. Default: closes it.
    void (*close_private_fd)(int fd);
    // The clean-up of leaving the shell, done once before the process ends: the
    // exit trap, the history, descriptors, directory. Default: nothing.
    void (*before_leaving)();
    // What a hangup that came while a key was awaited keeps before it ends the
    // shell (the history). Default: nothing.
    void (*before_hangup)();
};
extern ErrorHooks error_hooks;
