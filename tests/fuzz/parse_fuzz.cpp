// Fuzz target: any bytes as a string source, parsed command after command to its end.
//
// The shell is set up as a non-interactive syntax check (noexec), so every error
// message returns to the parser instead of ending the process, and each command's
// storage and here-document files are released as the command loop does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

namespace {

constexpr int LEVEL = 2;  // the input's area; each command gets the one above

void set_up() {
    build_class_table();
    current_area = 1;
    set_opt('n', true);
    set_opt('e', false);
    interactive = false;
    // here-document bodies go to a directory of their own
    static char dir[] = "/tmp/parse_fuzz_XXXXXX";
    if (mkdtemp(dir)) {
        set_var("TMP", 0, dir);
        atexit([] { remove(dir); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (set_up(), true);
    (void)ready;
    current_area = LEVEL;
    auto* text = static_cast<char*>(must_alloc(size + 1));
    if (!text) return 0;
    memcpy(text, data, size);
    text[size] = 0;
    InputSource* source = new_source(SRC_STRING);
    source->read_ptr = text;

    // every command takes at least one byte (or the final newline) or ends the input
    for (size_t parses = 0;; parses++) {
        if (parses > size + 2) abort();
        current_area = LEVEL + 1;
        ParseNode* tree = nullptr;
        bool unwound = false;
        try {
            RecoveryPoint point;
            tree = parse_command(source);
        } catch (const ShellUnwind&) {
            unwound = true;
        }
        bool finished = unwound || (tree && tree->kind == NODE_END);
        drop_pending_heredocs();
        release_heredocs(LEVEL + 1);
        release_area(LEVEL + 1);
        if (finished) break;
    }
    current_area = LEVEL;
    release_heredocs(LEVEL);
    release_area(LEVEL);
    scanner.source = nullptr;
    return 0;
}
