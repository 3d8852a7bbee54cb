// Fuzz target: the word expander. The first byte chooses the caller's flags and a
// few options, the rest is scanned into words (and redirection targets), which are
// expanded on a fresh shell state with some variables and positional parameters set.
//
// A command substitution would run commands, and those can start programs or write
// files, so an input that could give one (a `, $( not followed by (, $ before a
// backslash, or a word holding the substitution code) is skipped. Everything else
// the expander touches is inside the sandbox: globbing works on its drives, and
// here-document bodies go to its temporary directory. The shell is interactive, so
// an expected error unwinds to the recovery point here, as at the command loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/launch.h"
#include "expand/expand.h"
#include "host/files.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/scanner.h"
#include "language/source.h"
#include "tests/fuzz/sandbox.h"
#include "tests/unit/shell_state.h"

namespace {

// True when the text could make a command substitution anywhere, at its own scan
// or when the text of an arithmetic substitution inside it is scanned again.
bool may_substitute(const char* text, size_t size) {
    for (size_t i = 0; i < size; i++) {
        if (text[i] == '`') return true;
        if (text[i] == '$' && i + 1 < size) {
            if (text[i + 1] == '\\') return true;
            if (text[i + 1] == '(' && !(i + 2 < size && text[i + 2] == '(')) return true;
        }
    }
    return false;
}

// A word the scanner made: the substitution code anywhere in it (a conservative
// test: it also refuses a literal byte 4) or raw text that may substitute.
bool word_may_substitute(const char* word) {
    size_t n = word_length(word);
    return memchr(word, CH_COMSUB, n) || may_substitute(word, n);
}

void set_up() {
    fuzz::make_sandbox("expand_fuzz");
    static const char lines[] =
        "sw switch\nnx = noexpand\nenv environ ARGS 44\nd.exe dos noquote\nu= unix export\n";
    fuzz::write_host_file(fuzz::sandbox_dir + "/c/extline", lines, sizeof lines - 1);
}

void set(const char* name, const char* value, int index = 0) { set_var(name, index, value); }

void set_variables() {
    set("TMP", (fuzz::sandbox_dir + "/c/tmp").c_str());
    set("HOME", "c:/home");
    set("PWD", "c:/sub");
    set("OLDPWD", "d:/dir");
    set("x", "abcabc");
    set("sp", "a b");
    set("multi", "  a  b  ");
    set("star", "*");
    set("pat", "[ab]*");
    set("tl", "~");
    set("path", "c:/sub/deep/z");  // no dots: ".." is kept out
    set("n", "12");
    set("expr", "n*2+1");
    // read-only, so that no ${EXTENDED_LINE=...} points it at a device
    set("EXTENDED_LINE", "c:/extline");
    add_var_flags("EXTENDED_LINE", VAR_READONLY);
    set("arr", "one", 1);
    set("arr", "two words", 3);
    set("arr", "*.c", 5);
    static char one[] = "one", two[] = "two words", empty[] = "", glob[] = "*.txt";
    char* params[] = {one, two, empty, glob, nullptr};
    set_positional(params, 4);
}

// The flags of the callers of the expander, and the step each one takes.
enum Caller { COMMAND_WORDS, ASSIGNMENT, CASE_WORD, CASE_PATTERN, TARGET, TEXT, FIRST_WORD, LIST };

constexpr int LEVEL_STEP = 1;

void expand_all(char** words, char** targets, Caller caller, const char* text) {
    switch (caller) {
    case COMMAND_WORDS: {
        // the command name classifies the command: a builtin's flags, or the entry of
        // the EXTENDED_LINE file (switch conversion, no globbing ...)
        ExtLineInfo info{};
        expand_words(words, EXP_SPLIT | EXP_GLOB | EXP_TILDE, &info);
        break;
    }
    case ASSIGNMENT: expand_words(words, EXP_TILDE, nullptr); break;
    case CASE_WORD: expand_words(words, 0, nullptr); break;
    case CASE_PATTERN: expand_words(words, EXP_PATTERN, nullptr); break;
    case TARGET:
        for (char** w = words; *w; w++) expand_target(*w, EXP_GLOB | EXP_TILDE);
        break;
    case TEXT: expand_text(text, 0); break;
    case FIRST_WORD:
        for (char** w = words; *w; w++) expand_word(*w, EXP_GLOB | EXP_TILDE);
        break;
    case LIST: expand_words(words, EXP_SPLIT | EXP_TILDE, nullptr); break;
    }
    for (char** t = targets; *t; t++) expand_target(*t, EXP_GLOB | EXP_TILDE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1) return 0;
    const char* input = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    // a literal ".." after an active component multiplies the walk at every step
    if (may_substitute(input, length) || memmem(input, length, "..", 2)) return 0;
    const uint8_t choice = data[0];

    ShellState state;
    state.enter();
    scanner.source = nullptr;
    current_area += LEVEL_STEP;
    int level = current_area;
    set_variables();
    // every brace group multiplies the fields: a few are plenty
    if ((choice & 0x08) && std::count(input, input + length, '{') <= 6) shell_options.named |= OPT_ALTERNATION;
    if (choice & 0x10) set_opt('u', true);
    if (choice & 0x20) set_opt('f', true);
    if (choice & 0x40) shell_options.named |= OPT_MARKDIRS;
    if (choice & 0x80) set("IFS", " :");

    auto* text = static_cast<char*>(must_alloc(length + 1));
    memcpy(text, input, length);
    text[length] = 0;
    StringVector* words = new_string_vector();
    StringVector* targets = new_string_vector();
    bool safe = words && targets;
    try {
        RecoveryPoint point;
        reset_scanner();
        InputSource* source = new_source(SRC_STRING_NONL);
        source->read_ptr = text;
        push_source(source);
        for (int token; safe && (token = next_token(0)) != TOK_EOF;) {
            if (token == TOK_WORD) {
                safe = !word_may_substitute(scanner.value.word) && sv_append(words, scanner.value.word);
            } else if (token == TOK_REDIR && scanner.value.redirect->word &&
                       (scanner.value.redirect->type & IO_TYPE_MASK) != IO_HERE) {
                const char* w = scanner.value.redirect->word;
                safe = !word_may_substitute(w) && sv_append(targets, const_cast<char*>(w));
            }
        }
    } catch (const ShellUnwind&) {
        // a syntax error ends the words; the ones before it are expanded
    }
    scanner.source = nullptr;
    drop_pending_heredocs();
    if (safe && sv_terminate(words) && sv_terminate(targets)) {
        try {
            RecoveryPoint point;
            fuzz::RunBudget budget;
            expand_all(words->items, targets->items, static_cast<Caller>(choice & 7), text);
        } catch (const ShellUnwind&) {
            // an expansion error abandons the command, as at the command loop
        }
    }
    release_heredocs(level);
    state.leave();
    return 0;
}
