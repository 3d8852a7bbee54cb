// Entry points of subsystems that the core calls. Each is defined by its owner;
// core/pending.cpp holds placeholders for the ones not built yet.
#pragma once
#include <cstdint>

struct ParseNode;
struct IoRedirect;

// expand/arith: evaluates an integer assignment's text without a recovery point;
// false after printing the evaluator's message. base_out: last explicit base or 0.
bool arith_assign(const char* text, long* out, int* base_out);
// builtins/getopts
void reset_getopts();
// interactive/edit
void select_vi_mode();
void load_key_file();
void prepare_prompt_line();
// Reads one line into buf (size bytes) for a terminal source, printing the prompt
// first when appropriate; returns the length, or -1 at end of input.
int read_command_line(char* buf, int size);
// interactive/history
void history_init();
void history_commit_pending();
// Stores text as a new history entry, or as a continuation of the newest one
// (print -s, read -s).
void history_add_line(const char* text, bool continuation = false);
void history_save();
extern bool history_on;
int history_next_number();
// builtins/cd: changes the drive and directory back to dir ("~"'s value)
bool restore_current_dir(const char* dir);
void init_current_dir();
// exec: runs a tree; returns its status
int execute_tree(ParseNode* node, int flags);
void reset_exec_state();      // loop, function and subshell chains; exec_depth = 0
void cleanup_after_command(); // launcher temp file, scopes, saved descriptors
// builtins/trap
void run_trap(int signo);
void run_exit_trap();
void reset_trap_guards();
// core/startup: back to the drive and directory the shell started in
void restore_start_directory();
// language/function table
void release_all_functions();
// language/heredoc
void drop_pending_heredocs();
void release_heredocs(int level);
// exec/redirect.h holds the descriptor operations the core uses.
// builtins/trap: the DEBUG and ERR traps after a simple command
void run_debug_trap();
void run_err_trap();
// whether an EXIT trap is set; a trap set inside a function runs (and is
// cleared) when the function returns
bool exit_trap_set();
void run_function_exit_trap();
// builtins/getopts_state.cpp: where getopts stopped, saved around subshells and
// calls. reset_getopts (above) sets OPTIND and the position back to 1.
struct GetoptsPosition {
    int index;
    int letter;
};
GetoptsPosition getopts_save();
void getopts_restore(GetoptsPosition position);
