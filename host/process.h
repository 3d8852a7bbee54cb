// Starting programs: the host's process creation and waiting.
// Only host/ and platform/ talk to the operating system; the launcher calls these.
#pragma once

// Starts the program at host_path (used as given: no search) with the null-terminated
// argument and environment vectors. The child gets the shell's descriptors 0-9 as they
// stand and none of 10 and above (the shell's private range), an empty signal mask,
// and the process's working directory. Returns the child's process id, or -1 with the
// host's error number in *error_out when it could not be started.
int sys_spawn(const char* host_path, char* const* argv, char* const* envp, int* error_out);
// Waits for a child started by sys_spawn to end, going on through interrupted waits
// (the shell's signal handlers only set flags; they are served after the wait).
// Returns its exit code, or 128 + the signal number when a signal ended it; -1 with
// *error_out when there is no such child.
int sys_wait_child(int pid, int* error_out);
// The signal that ended the child sys_wait_child last waited for; 0 when it exited.
int sys_last_child_signal();
// sys_spawn, then sys_wait_child: the exit status, or -1 with *error_out when the
// program could not be started.
int sys_spawn_wait(const char* host_path, char* const* argv, char* const* envp, int* error_out);
// Sends a signal on to every program started by sys_spawn and not yet waited for;
// safe to call from a signal handler (a signal that ends the shell ends the
// programs it runs too).
void sys_signal_children(int signo);
