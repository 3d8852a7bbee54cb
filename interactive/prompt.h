// The prompt: which variable is printed before the next line the terminal reads.
#pragma once
#include <cstddef>

// Name of the variable whose value is the next prompt ("PS1", "PS2", "" or none).
extern const char* prompt_var;
// Prompt used when prompt_var is none (read's name?prompt form).
extern const char* fixed_prompt;
// Prints the prompt: var_name's value (which becomes prompt_var) or, when
// prompt_var is none, fixed_prompt, with its %-sequences and backslash escapes.
// Writes it to standard output and flushes it.
void put_prompt(const char* var_name);
// Expands the same prompt and hands its bytes to out, piece by piece.
typedef void (*PromptWriter)(const char* bytes, size_t length);
void write_prompt(const char* var_name, PromptWriter out);
