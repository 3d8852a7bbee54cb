// swap in the 32-bit DOS and OS/2 shells, which have nothing to swap. The
// real-mode shell's swapper brings its own command; until then that shell
// answers as the 32-bit one does.
#include <cstdio>

#include "builtins/builtins.h"
#include "platform/build_kind.h"

int builtin_swap(int, char**) {
    if constexpr (build_is_os2) fputs("Swapping not available on OS/2\n", stdout);
    else fputs("Swapping not available in 32-bit mode\n", stdout);
    return 0;
}
