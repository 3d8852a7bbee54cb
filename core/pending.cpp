// Stand-ins for entry points whose subsystems are not built yet. Each goes away
// when its owner defines the real one.
#include "core/pending.h"

#include "core/errors.h"
#include "core/variables.h"
#include "host/files.h"

// Line editor: plain line reading (interactive/lineread.cpp) stands in for it.
void select_vi_mode() {}
void load_key_file() {}
void prepare_prompt_line() {}

void set_window_title(const char*) {}
bool running_jobs() { return false; }

