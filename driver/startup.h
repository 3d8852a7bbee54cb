// Start-up state and the command loop.
#pragma once

struct InputSource;

// The start-up steps before the options: defaults, environment, special variables.
// Returns true when the shell is restricted by its name.
bool shell_init(const char* program_name);
// The command loop over one source; returns the last status.
int run_source(InputSource* source);
// Runs a file of commands; "-" is standard input. False when it cannot be opened.
bool run_file(const char* name);
void check_mail();
// Notes the drive and directory the shell starts in.
void note_start_directory();
// Back to the drive and directory the shell started in (the shell is leaving).
void restore_start_directory();
// Converts DOS switches (/c, /x ...) in place; raw is the command tail.
void convert_dos_switches(int* argc, char** argv, const char* raw);
