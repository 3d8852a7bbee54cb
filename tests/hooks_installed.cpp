// The test programs run the shell's code wired as the shell wires it at start-up.
#include "driver/hooks.h"

namespace {

[[maybe_unused]] const bool hooks_installed = (install_hooks(), true);

}  // namespace
