// The calls the lower layers make into the layers above them, wired at start-up.
#pragma once

// Installs the shell's own handlers in every hook of core/ and host/ (ErrorHooks,
// VariableHooks, argb_expand_wildcards). main calls it first; the test programs
// call it before their tests.
void install_hooks();
