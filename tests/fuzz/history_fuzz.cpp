// Fuzz target: the history file reader. The first byte sets HISTSIZE, the rest is
// the history file (entries separated by NUL bytes, a newline joining the lines of
// one entry), loaded into a fresh list in the sandbox. The list is then printed;
// saving it unchanged must leave the file alone, and an entry added and saved must
// come back as the newest when the file is loaded again; then it is recalled from
// and searched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "interactive/history.h"
#include "tests/fuzz/sandbox.h"
#include "tests/unit/shell_state.h"

namespace {

FILE* null_output = nullptr;

void set_up() {
    fuzz::make_sandbox("history_fuzz");
    null_output = fopen("/dev/null", "w");
    if (!null_output) abort();
}

std::vector<std::string> entries() {
    std::vector<std::string> list;
    for (int n = history_first_number(); n && n <= history_last_number(); n++) {
        const char* text = history_entry(n);
        if (!text) abort();  // the numbers between the oldest and the newest are consecutive
        list.emplace_back(text);
    }
    return list;
}

void recall_all() {
    char line[HISTORY_LINE_SIZE];
    history_begin_line();
    for (int kind : {HISTORY_PREVIOUS, HISTORY_PREVIOUS, HISTORY_NEXT, HISTORY_SCAN_OLDER,
                     HISTORY_SCAN_NEWER}) {
        int length = 1;
        line[0] = 'e';
        line[1] = 0;
        if (history_recall(kind, line, &length) == nullptr &&
            (length < 0 || length > HISTORY_LINE_MAX || strlen(line) != static_cast<size_t>(length)))
            abort();
    }
    for (const char* reference : {"!!", "!1", "!-2", "!e", "!?"}) {
        int length = static_cast<int>(strlen(reference));
        memcpy(line, reference, length + 1);
        history_recall(HISTORY_BANG_END, line, &length);
    }
    history_find_prefix("e");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1) return 0;
    ShellState state;
    state.enter();
    scanner.source = nullptr;
    exec_state.depth = state.saved_exec.depth;
    std::string file = fuzz::sandbox_dir + "/c/home/history.sh";
    if (!fuzz::write_host_file(file, data + 1, size - 1)) abort();
    set_var("HOME", 0, "c:/home");
    set_var("HISTFILE", 0, "c:/home/history.sh");
    char histsize[8];
    snprintf(histsize, sizeof histsize, "%d", data[0] < 0xf0 ? data[0] % 40 : 500);
    set_var("HISTSIZE", 0, histsize);

    bool saved_on = history_on;
    history_on = true;
    try {
        RecoveryPoint point;
        history_load();
        std::vector<std::string> first = entries();
        if (first.size() > static_cast<size_t>(get_int_var("HISTSIZE", 0))) abort();
        history_print_range(false, true, 1, 0x7fffffff, null_output);
        history_print_range(true, false, history_first_number(), history_last_number(), null_output);
        // saving with nothing new leaves the file as it is
        std::string before, after;
        if (!fuzz::read_host_file(file, &before)) abort();
        history_save();
        if (!fuzz::read_host_file(file, &after) || after != before) abort();
        // a new entry is saved after what the file holds and comes back as the newest
        history_add("echo fuzz", false);
        bool kept = history_last_number() > 0 && history_entry(history_last_number()) &&
                    strcmp(history_entry(history_last_number()), "echo fuzz") == 0;
        history_save();
        history_load();
        std::vector<std::string> again = entries();
        if (kept && !again.empty() && again.back() != "echo fuzz") abort();
        recall_all();
    } catch (const ShellUnwind&) {
    }
    history_clear();
    history_on = saved_on;
    state.leave();
    return 0;
}
