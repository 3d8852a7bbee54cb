// Stand-in for the line editor's option rows until the key table exists: no
// name is an editor option yet. Goes away when the line editor defines
// set_editor_option itself.
#include "builtins/set.h"

bool set_editor_option(const char*, bool) { return false; }
