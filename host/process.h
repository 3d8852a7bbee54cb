// Starting programs: the host's process creation and waiting.
// Only host/ and platform/ talk to the operating system; the launcher calls these.
#pragma once
#include <cstddef>

// Starts the program at host_path (used as given: no search) with the null-terminated
// argument and environment vectors. The child gets the shell's descriptors 0-9 as they
// stand and none of 10 and above (the shell's private range), an empty signal mask,
// and the process's working directory. tail is the command tail as the shell quoted
// it (the arguments after argument 0): a host that hands a program one command line
// gives it argument 0 and this tail, a host with argument vectors the vector. Null
// means the tail of the vector in the usual quoting. Returns the child's process id,
// or -1 with the host's error number in *error_out when it could not be started.
int sys_spawn(const char* host_path, char* const* argv, char* const* envp, int* error_out,
              const char* tail = nullptr);
// Waits for a child started by sys_spawn to end, going on through interrupted waits
// (the shell's signal handlers only set flags; they are served after the wait).
// Returns its exit code, or 128 + the signal number when a signal ended it; -1 with
// *error_out when there is no such child.
int sys_wait_child(int pid, int* error_out);
// The signal that ended the child sys_wait_child last waited for; 0 when it exited.
int sys_last_child_signal();
// sys_spawn, then sys_wait_child: the exit status, or -1 with *error_out when the
// program could not be started.
int sys_spawn_wait(const char* host_path, char* const* argv, char* const* envp, int* error_out,
                   const char* tail = nullptr);
// The table of programs an ending signal is passed on to: sys_spawn and
// sys_spawn_beside add to it; a child leaves it before it is collected.
void sys_note_running_child(int pid);
void sys_forget_running_child(int pid);
// Sends a signal on to every program started by sys_spawn and not yet waited for;
// safe to call from a signal handler (a signal that ends the shell ends the
// programs it runs too).
void sys_signal_children(int signo);

// ---- concurrent programs (the OS/2 build) ----

// How a program that the shell does not wait for is started.
struct SpawnOptions {
    bool own_group;   // a process group of its own: Ctrl+C at the terminal does not reach it
    bool null_input;  // standard input from the null device when it is a terminal
};
// Starts a program that runs beside the shell (a background job, a pipe stage);
// like sys_spawn, and an ending signal is passed on to it too until it has been
// collected (sys_collect_child). The process id, or -1 with the host's error number.
int sys_spawn_beside(const char* host_path, char* const* argv, char* const* envp,
                     const SpawnOptions& options, int* error_out);
// Starts a program that is no child of the shell (it is handed to the system):
// a POSIX session of its own, standard input from the null device. Its process
// id, or -1 with the host's error number.
int sys_spawn_detached(const char* host_path, char* const* argv, char* const* envp,
                       int* error_out);

// How a child ended: code 0 it exited (result = its exit status), 2 a fault
// ended it (SIGSEGV, SIGBUS, SIGFPE, SIGILL), 3 another signal did (result =
// the signal number).
struct ChildEnd {
    int code;
    int result;
};
// Collects a child that has ended: pid, or any child for -1. Without waiting
// when nowait. The process id collected; 0 when none has ended yet (nowait);
// -1 with the host's error number (ECHILD: no such child, EINTR: a signal came).
int sys_collect_child(int pid, bool nowait, ChildEnd* end, int* error_out);
// Sends a signal to a process and, when it leads a process group, the group
// (its descendants). 0, or the host's error number.
int sys_signal_tree(int pid, int signo);
// Whether pid is a descendant of this process (a child, a grandchild ...).
bool sys_is_descendant(int pid);
// Whether a process is there and has not ended (an ended one that nobody has
// collected yet does not count).
bool sys_process_exists(int pid);
// The signal that raises a process's third flag (the first two are SIGUSR1
// and SIGUSR2).
int sys_flag_c_signal();

// One process of the system's process list.
struct SysProcess {
    int pid;
    int parent;
    int threads;
    char program[256];  // the executable's full path; empty when not known
};
// Fills list with at most max processes, in no particular order; the count.
int sys_list_processes(SysProcess* list, int max);

// A name that at most one process on the machine holds at a time (a named
// object of the system). The descriptor that holds it, -1 with EADDRINUSE when
// another process holds it, or another error. The name goes with the descriptor.
int sys_claim_name(const char* name, bool receives);
// Sends a small message to the holder of a name taken with receives set; 0, or
// the host's error number.
int sys_send_to_name(const char* name, const void* data, size_t size);
// Reads one message from a name's descriptor without waiting: its size, or -1
// when none is waiting.
long sys_receive_message(int fd, void* data, size_t size);

// Where a session started by sys_start_session runs: a window of the terminal
// multiplexer the shell runs in (tmux names its server), or a POSIX session of
// its own.
struct SessionRequest {
    const char* tmux;    // the value of TMUX, or null/empty outside tmux
    const char* title;   // null: the program's name
    bool foreground;     // the new window is selected
    bool keep_open;      // the window stays after the program ends
    const char* queue;   // the name its end is sent to: (session id, result) as two ints
};
// Starts the program in a new session, which is no child of the shell. The
// session id and the process id of the program, or false with the host's error.
bool sys_start_session(const char* host_path, char* const* argv, char* const* envp,
                       const SessionRequest& request, int* session_out, int* pid_out,
                       int* error_out);
// Brings the session with that id to the front (a window of the tmux server
// that tmux names); 0, or the host's error number.
int sys_select_session(const char* tmux, int session);
// Sets the terminal's title when standard error is a terminal; false otherwise.
bool sys_set_terminal_title(const char* title);
// Ends a process (and the group it leads) at once; it cannot refuse.
void sys_end_tree_now(int pid);
// Sleeps for about ms milliseconds (a signal may cut it short).
void sys_pause_ms(int ms);
