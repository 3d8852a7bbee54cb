// A fresh variable tree, option words and area for one test; everything is put
// back afterwards, so tests that run in one process do not see each other's shell.
#pragma once

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

struct ShellState {
    TreeNode* saved_root = nullptr;
    VarEntry* saved_cwd = nullptr;
    PositionalParams saved_params{};
    uint32_t saved_letters = 0, saved_named = 0;
    bool saved_interactive = false, saved_restricted = false;
    unsigned saved_special = 0;
    int saved_depth = 0, saved_area = 0;
    long saved_base_time = 0, saved_base_value = 0;
    ParseSave saved_parse{};

    // An empty tree with the defaults, no options, an interactive shell (so an
    // error returns to the test's recovery point) and a new area.
    void enter() {
        saved_root = var_root;
        saved_cwd = cwd_link;
        saved_params = {positional, positional_count};
        saved_letters = option_letters;
        saved_named = option_named;
        saved_interactive = interactive;
        saved_restricted = restricted;
        saved_special = special_removed;
        saved_depth = exec_depth;
        saved_area = current_area;
        saved_base_time = seconds_base_time;
        saved_base_value = seconds_base_value;
        save_parse_state(saved_parse);
        var_root = nullptr;
        cwd_link = nullptr;
        positional = nullptr;
        positional_count = 0;
        option_letters = option_named = 0;
        interactive = true;
        restricted = false;
        special_removed = 0;
        exec_depth = 10;
        seconds_base_time = 0;  // the defaults start the clock now
        seconds_base_value = 0;
        current_area = saved_area + 1;
        build_class_table();
        create_default_variables();
    }

    void leave() {
        exec_depth = 10;
        pop_scopes();
        release_var_tree(var_root);
        release_vector(positional);
        var_root = saved_root;
        cwd_link = saved_cwd;
        positional = saved_params.params;
        positional_count = saved_params.count;
        option_letters = saved_letters;
        option_named = saved_named;
        interactive = saved_interactive;
        restricted = saved_restricted;
        special_removed = saved_special;
        exec_depth = saved_depth;
        seconds_base_time = saved_base_time;
        seconds_base_value = saved_base_value;
        restore_parse_state(saved_parse);
        release_area(saved_area + 1);
        current_area = saved_area;
        if (var_root) refresh_ifs_marks();
    }
};
