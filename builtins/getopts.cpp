// getopts: one option per call, from the positional parameters or the given words.
#include "builtins/getopts.h"

#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/variables.h"

int builtin_getopts(int argc, char** argv) {
    if (argc < 3) return usage("getopts optstring name [ arg ... ]");
    const char* optstring = argv[1];
    const char* name = argv[2];
    int mode = SCAN_PLUS | SCAN_REPORT;
    if (optstring[0] == ':') {
        mode = SCAN_PLUS;  // silent: the caller sees ':' or '?' and the letter in OPTARG
        optstring++;
    }
    // element 0 names the messages: $0, or the variable when words are given
    char* no_parameters[] = {argv[0], nullptr};
    char** words = argc > 3 ? argv + 2 : vars.positional ? vars.positional : no_parameters;
    int count = argc > 3 ? argc - 2 : vars.positional ? vars.positional_count + 1 : 1;

    GetoptsPosition at = getopts_position;
    if (keeps_special(SPECIAL_OPTIND)) {
        long n = get_int_var("OPTIND", 0);
        at.index = n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
    }
    // A letter position belongs to the word it was found in: when OPTIND was
    // moved, or the words changed under it, the word is scanned from its start.
    if (at.index != getopts_position.index || at.letter < 1) at.letter = 1;
    if (at.letter > 1 && (at.index >= count || static_cast<size_t>(at.letter) >= strlen(words[at.index])))
        at.letter = 1;

    scanner_reset();
    option_scanner.argIndex = at.index;
    option_scanner.charIndex = at.letter;
    option_scanner.optionArg = nullptr;
    int c = scan_option(count, words, optstring, mode);
    // a "--" that ends the options is not used up: OPTIND is left naming it
    getopts_restore({option_scanner.argIndex, option_scanner.charIndex});
    if (c == -1) return 1;

    char result[3] = {0, 0, 0};
    char offending[2] = {0, 0};
    const char* arg = nullptr;
    if (c != '?') {
        int n = 0;
        if (option_scanner.signChar == '+') result[n++] = '+';
        result[n] = static_cast<char>(c);
        if (option_scanner.optionArg && option_scanner.optionArg != missing_option_arg)
            arg = option_scanner.optionArg;
    } else if (mode & SCAN_REPORT) {
        result[0] = '?';  // the scanner has printed its message
    } else {
        result[0] = option_scanner.optionArg == missing_option_arg ? ':' : '?';
        offending[0] = option_scanner.badOption;
        arg = offending;
    }
    if (arg && keeps_special(SPECIAL_OPTARG)) set_var("OPTARG", 0, arg);
    return set_var(name, 0, result) ? 0 : 1;
}
