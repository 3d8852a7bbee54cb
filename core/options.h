// The shell's options: one bit per lower-case letter and a word of named options.
#pragma once
#include <cstdint>

// A construct that puts the options back afterwards (a command substitution, a
// scope) keeps a copy of the whole structure and assigns it back.
struct ShellOptions {
    uint32_t letters;  // bit (c - 'a') for letter option c
    uint32_t named;    // OPT_* bits
};
extern ShellOptions shell_options;

inline bool opt(char c) { return (shell_options.letters >> (c - 'a')) & 1u; }
inline void set_opt(char c, bool on) {
    if (on) shell_options.letters |= 1u << (c - 'a');
    else shell_options.letters &= ~(1u << (c - 'a'));
}

enum : uint32_t {
    OPT_IGNOREEOF = 0x0001,
    OPT_MARKDIRS = 0x0002,
    OPT_NOCLOBBER = 0x0004,
    OPT_REALPIPES = 0x0010,
    OPT_ALTERNATION = 0x0020,
    OPT_VI = 0x0040,
    OPT_IGNORECASE = 0x0200,
    OPT_MSDOS = 0x0400,
    OPT_VERIFY = 0x0800,
    OPT_BREAK = 0x1000,
};

// Sets the variable "-" to the letters of the options in force (M for msdos).
void set_option_letters();
