// getopts: option parsing for scripts with the shell's own option scanner.
#pragma once

// The handler (builtins/builtins.h declares it for the table). Its position
// between calls lives in getopts_position and OPTIND (builtins/getopts_state.cpp).
int builtin_getopts(int argc, char** argv);

// Where getopts stopped: the argument index and the letter within it. Kept apart
// from the option scanner, which every builtin resets; saved around subshells
// and function calls.
struct GetoptsPosition {
    int index;
    int letter;
};
extern GetoptsPosition getopts_position;
// Sets OPTIND and the position back to 1 (also when OPTIND is assigned 1).
void reset_getopts();
GetoptsPosition getopts_save();
void getopts_restore(GetoptsPosition position);
