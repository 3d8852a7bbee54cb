// trap and the trap runner: signal traps and the EXIT, DEBUG and ERR events.
//
// A trap's text is the value of a shell variable: "~DEBUG", "~ERR", and "~%d"
// with the event's number in this build's numbering for EXIT (0) and the
// signals. The signal handler only records the host signal in pending_signal;
// the executor and the command loop hand that number to run_trap between
// commands. The entry points the core calls (run_trap, run_exit_trap,
// reset_trap_guards, run_debug_trap, run_err_trap, exit_trap_set,
// run_function_exit_trap) are declared in core/pending.h.
#pragma once

// The handler of trap (builtins/builtins.h declares it for the table).
int builtin_trap(int argc, char** argv);

// The number a host signal has in this build's trap numbering (SIGINT is 2 in
// the 16-bit builds and 4 in the 32-bit build), or -1 when trap cannot name it.
int trap_number_of_signal(int host_signo);
