// Stand-ins for entry points whose subsystems are not built yet. Each goes away
// when its owner defines the real one.
#include "core/pending.h"

#include "core/errors.h"
#include "core/variables.h"
#include "host/files.h"

// getopts: nothing to reset yet.
void reset_getopts() {}

// Line editor: plain line reading (interactive/lineread.cpp) stands in for it.
void select_vi_mode() {}
void load_key_file() {}
void prepare_prompt_line() {}

// History: off until the history list exists.
bool history_on = false;
void history_init() {}
void history_commit_pending() {}
void history_save() {}
int history_next_number() { return 1; }

void set_window_title(const char*) {}

// Current directory: the shell's form of the process's directory.
void init_current_dir() {
    char cwd[300];
    if (!get_cwd(0, cwd, sizeof cwd)) return;
    set_var("~", 0, cwd);
    set_var("PWD", 0, cwd);
    set_var("OLDPWD", 0, cwd);
}
bool restore_current_dir(const char* dir) { return change_dir(dir); }

// Traps: none yet.
void run_trap(int) {}
void run_exit_trap() {}
void reset_trap_guards() {}
void run_debug_trap() {}
void run_err_trap() {}
GetoptsPosition getopts_save() { return {1, 1}; }
void getopts_restore(GetoptsPosition) {}
bool exit_trap_set() { return false; }
void run_function_exit_trap() {}
