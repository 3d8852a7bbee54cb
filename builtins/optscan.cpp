// The option scanner.
#include "builtins/optscan.h"

#include <cstring>

#include "core/errors.h"

// Hands out option letters one call at a time, keeping its place in the shared option_scanner
// between calls. A caller resets the scanner, calls scan_option until it returns -1, then finds
// the operands from argIndex on. A charIndex above 1 means a word is partly used, and the next
// call goes on inside it.
OptionScanner option_scanner = {1, 1, nullptr, 0, 0};
const char missing_option_arg[] = "";

void scanner_reset() {
    option_scanner.argIndex = 1;
    option_scanner.charIndex = 1;
}

int scan_option(int argc, char** argv, const char* optstring, int mode) {
    OptionScanner& s = option_scanner;
    if (s.charIndex == 1) {
        if (mode & SCAN_THIS_WORD) return -1;
        if (s.argIndex >= argc) return -1;
        const char* w = argv[s.argIndex];
        s.signChar = w[0];
        // "--" ends the options as well, and stays where it is: argIndex names it,
        // so "print -- x" prints it; set is the one user that steps over it
        if (!(w[0] == '-' || (w[0] == '+' && (mode & SCAN_PLUS))) || w[1] == 0 ||
            strcmp(w, "--") == 0)
            return -1;
    }
    const char* word = argv[s.argIndex];
    char c = word[s.charIndex];
    // ':' marks arguments in optstring and strchr would also match the terminator, so neither may
    // count as an option letter.
    const char* hit = c != ':' && c ? strchr(optstring, c) : nullptr;
    if (hit) {
        s.optionArg = nullptr;
        if (hit[1] != ':') {
            // For "-nr" the first call returns 'n' with charIndex 2; the second returns 'r' and
            // moves to the next word.
            if (word[++s.charIndex] == 0) {
                s.charIndex = 1;
                s.argIndex++;
            }
            return c;
        }
        if (word[s.charIndex + 1]) {
            s.optionArg = word + s.charIndex + 1;
            s.argIndex++;
        } else {
            s.argIndex++;
            if (s.argIndex >= argc) {
                if (mode & SCAN_REPORT)
                    print_warning("%s: option (%c) requires an argument", argv[0], c);
                s.badOption = c;
                s.optionArg = missing_option_arg;
                s.charIndex = 1;
                return '?';
            }
            // The next word is taken as the argument even when it starts with '-'.
            s.optionArg = argv[s.argIndex++];
        }
        s.charIndex = 1;
        return c;
    }
    if (mode & SCAN_REPORT) print_warning("%s: illegal option -- %c", argv[0], c);
    s.badOption = c;
    if (word[++s.charIndex] == 0) {
        s.charIndex = 1;
        s.argIndex++;
    }
    return '?';
}
