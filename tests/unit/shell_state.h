// A fresh variable tree, option words and area for one test; everything is put
// back afterwards, so tests that run in one process do not see each other's shell.
#pragma once

#include "core/errors.h"
#include "core/exec_state.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

struct ShellState {
    VarState saved_vars{};
    ShellOptions saved_options{};
    ExecState saved_exec{};
    bool saved_interactive = false, saved_restricted = false;
    int saved_area = 0;
    ParseSave saved_parse{};

    // An empty tree with the defaults, no options, an interactive shell (so an
    // error returns to the test's recovery point) and a new area.
    void enter() {
        saved_vars = vars;
        saved_options = shell_options;
        saved_exec = exec_state;
        saved_interactive = interactive;
        saved_restricted = restricted;
        saved_area = current_area;
        save_parse_state(saved_parse);
        // the defaults start the SECONDS clock now
        vars = {};
        shell_options = {};
        interactive = true;
        restricted = false;
        exec_state.depth = 10;
        current_area = saved_area + 1;
        build_class_table();
        create_default_variables();
    }

    void leave() {
        exec_state.depth = 10;
        pop_scopes();
        release_var_tree(vars.root);
        release_vector(vars.positional);
        vars = saved_vars;
        shell_options = saved_options;
        exec_state = saved_exec;
        interactive = saved_interactive;
        restricted = saved_restricted;
        restore_parse_state(saved_parse);
        release_area(saved_area + 1);
        current_area = saved_area;
        if (vars.root) refresh_ifs_marks();
    }
};
