// Stand-ins until the OS/2 job table exists: no window title, no jobs. Built
// into every shell, since the DOS builds answer the same.
#include "platform/os2/jobs.h"

void set_window_title(const char*) {}
bool running_jobs() { return false; }
