// The shell's option words: letter options and the named (set -o) options.
#include "core/options.h"

ShellOptions shell_options = {};
