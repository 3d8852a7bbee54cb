// The shell's option words: letter options and the named (set -o) options.
#include "core/options.h"

uint32_t option_letters = 0;
uint32_t option_named = 0;
