// The shell's option words: letter options and the named (set -o) options, and
// the variable "-" that spells the letters.
#include "core/options.h"

#include "core/variables.h"

ShellOptions shell_options = {};

void set_option_letters() {
    char letters[32];
    int n = 0;
    for (char c = 'a'; c <= 'z'; c++)
        if (opt(c)) letters[n++] = c;
    if (shell_options.named & OPT_MSDOS) letters[n++] = 'M';
    letters[n] = 0;
    set_var("-", 0, letters);
}
