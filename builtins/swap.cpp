// swap: the real-mode shell's is the swapper's own command; the 32-bit DOS and
// OS/2 shells have nothing to swap.
#include <cstdio>

#include "builtins/builtins.h"
#include "platform/build_kind.h"
#if QUILLON_BUILD_KIND == QUILLON_DOS16
#include "platform/dos16/swapper.h"
#endif

int builtin_swap(int argc, char** argv) {
#if QUILLON_BUILD_KIND == QUILLON_DOS16
    return swap_command(argc, argv);
#else
    if constexpr (build_is_os2) fputs("Swapping not available on OS/2\n", stdout);
    else fputs("Swapping not available in 32-bit mode\n", stdout);
    return 0;
#endif
}
