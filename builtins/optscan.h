// The one getopt-style option scanner, shared by the builtins, the shell's own
// command line and getopts.
#pragma once

struct OptionScanner {
    int argIndex;       // word being scanned; after a scan, the first operand
    int charIndex;      // next letter within that word; 1 = start on a new word
    const char* optionArg;  // argument of the option just returned, or missing_option_arg
    char badOption;     // last unknown letter, or the letter whose argument was missing
    char signChar;      // '-' or '+'
};

extern OptionScanner option_scanner;
// The marker optionArg holds after a missing-argument error.
extern const char missing_option_arg[];

enum : int {
    SCAN_PLUS = 0x01,       // a word starting with '+' also holds options
    SCAN_REPORT = 0x02,     // errors are printed
    SCAN_THIS_WORD = 0x04,  // only the letters left in the current word are scanned
};

void scanner_reset();
// One option letter, '?' for an error, -1 at the end of the options. The options end
// at the first word that is not an option word, and at a word "--"; either way that
// word is not used up, and argIndex names it afterwards.
int scan_option(int argc, char** argv, const char* optstring, int mode);
