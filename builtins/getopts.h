// getopts: option parsing for scripts with the shell's own option scanner.
#pragma once

// The handler (builtins/builtins.h declares it for the table). Its position
// between calls lives in getopts_position and OPTIND (builtins/getopts_state.cpp).
int builtin_getopts(int argc, char** argv);
