// OS/2 background jobs and sessions as the rest of the shell sees them. The DOS
// builds have neither: there the answers are those of a shell with no jobs.
#pragma once

// Sets the title of the shell's window (OS/2; WINTITLE assignments).
void set_window_title(const char* title);
// Whether background jobs or sessions are still running (exit warns once).
bool running_jobs();
