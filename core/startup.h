// Start-up state, the command loop, prompts and the mail check.
#pragma once
#include <cstddef>
#include <cstdio>

struct InputSource;

extern InputSource* top_source;
// Name of the variable whose value is the next prompt ("PS1", "PS2", "" or none).
extern const char* prompt_var;
// Prompt used when prompt_var is none (read's name?prompt form).
extern const char* fixed_prompt;
extern long start_time;
extern long last_mail_check;
inline constexpr int START_DIR_SIZE = 300;
extern char start_directory[START_DIR_SIZE];  // empty when none was saved

// The start-up steps before the options: defaults, environment, special variables.
// Returns true when the shell is restricted by its name.
bool shell_init(const char* program_name);
// The command loop over one source; returns the last status.
int run_source(InputSource* source);
// Runs a file of commands; "-" is standard input. False when it cannot be opened.
bool run_file(const char* name);
// Writes the prompt that var_name's value gives (the fixed prompt text when no
// prompt variable is in use) to standard output and flushes it.
void put_prompt(const char* var_name);
// Expands the same prompt and hands its bytes to out, piece by piece.
typedef void (*PromptWriter)(const char* bytes, size_t length);
void write_prompt(const char* var_name, PromptWriter out);
void check_mail();
void set_option_letters();
void print_banner(FILE* stream);
// Converts DOS switches (/c, /x ...) in place; raw is the command tail.
void convert_dos_switches(int* argc, char** argv, const char* raw);
