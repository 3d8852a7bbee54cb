// trap and the trap runner: signal traps and the EXIT, DEBUG and ERR events.
//
// A trap's text is the value of a shell variable: "~DEBUG", "~ERR", and "~%d"
// with the event's number in this build's numbering for EXIT (0) and the
// signals. The signal handler only records the host signal in pending_signal;
// the executor and the command loop hand that number to run_trap between
// commands. The entry points the rest of the shell calls:
//
//   run_trap(signo)     signo is a host signal number (what pending_signal holds)
//                       or 0 for EXIT; runs that trap's text, if one is set. The
//                       EXIT text is removed before it runs, so it runs once. A
//                       signal whose trap the current function scope cannot see
//                       is put back in pending_signal for the caller's next
//                       command; one whose trap went with an ended scope gets the
//                       handling the shell had before the trap was set.
//   run_exit_trap()     leave_shell: the EXIT trap of the innermost scope, or,
//                       when that has none, the shell's own (scopes are popped).
//   run_debug_trap(), run_err_trap()   after a simple command; neither runs
//                       inside itself.
//   reset_trap_guards() the command loop, before each command.
//   exit_trap_set(), run_function_exit_trap()   an EXIT trap set inside a
//                       function runs when the function returns.
//
// Every trap text runs as a string source through run_source, with $? and
// exit_status put back afterwards: a trap does not change the status of the
// command it followed (exit inside a trap sets the shell's status).
#pragma once

// True once any trap text has been stored (the shell may then run commands of
// its own between two commands of a script).
bool traps_ever_set();

// The handler of trap (builtins/builtins.h declares it for the table).
int builtin_trap(int argc, char** argv);

void run_trap(int signo);
void run_exit_trap();
void reset_trap_guards();
void run_debug_trap();
void run_err_trap();
// Whether an EXIT trap is set; a trap set inside a function runs (and is
// cleared) when the function returns.
bool exit_trap_set();
void run_function_exit_trap();
