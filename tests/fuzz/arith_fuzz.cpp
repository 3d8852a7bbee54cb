// Fuzz target: integer arithmetic. The input is one expression, evaluated twice on
// a fresh shell state with some variables set (numbers, expressions, strings, an
// array, an integer with a base, a read-only one): first the way an integer
// assignment does, with errors returning to the caller, then the way $(( )) does,
// with errors unwinding to the recovery point here as at the command loop. Every
// result must be a 32-bit value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "expand/arith.h"
#include "tests/unit/shell_state.h"

namespace {

void set(const char* name, const char* value, int index = 0) { set_var(name, index, value); }

void set_variables() {
    set("n", "12");
    set("neg", "-7");
    set("expr", "n*2+1");
    set("nested", "expr+expr");
    set("self", "self+1");  // refers to itself
    set("word", "abc");
    set("blank", " ");
    set("hex", "16#ff");
    set("arr", "3", 1);
    set("arr", "n", 2);
    set("big", "2147483647");
    set("i", "5");
    add_var_flags("i", VAR_INTEGER);
    set("ro", "1");
    add_var_flags("ro", VAR_READONLY);
}

void check(long value) {
    if (value != static_cast<int32_t>(value)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ShellState state;
    state.enter();
    scanner.source = nullptr;
    set_variables();
    auto* text = static_cast<char*>(must_alloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;

    long value = 0;
    if (!evaluate_checked(text, &value)) check(value);
    else if (value != 0) abort();
    try {
        RecoveryPoint point;
        arith_error = false;
        value = evaluate(text);
        check(value);
    } catch (const ShellUnwind&) {
        // the expression's error abandons the command
    }
    state.leave();
    return 0;
}
