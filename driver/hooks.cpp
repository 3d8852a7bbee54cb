// The hooks of core/ and host/, installed with the shell's own handlers.
#include "driver/hooks.h"

#include "builtins/cd.h"
#include "builtins/getopts.h"
#include "builtins/trap.h"
#include "core/errors.h"
#include "core/variables.h"
#include "driver/startup.h"
#include "exec/launch.h"
#include "exec/redirect.h"
#include "expand/arith.h"
#include "expand/glob.h"
#include "host/argbuild.h"
#include "interactive/edit.h"
#include "interactive/history.h"
#include "language/alias.h"
#include "language/functions.h"
#include "language/heredoc.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"

namespace {

// The source whose name and line an error message names: alias texts stand on
// the source they were read from.
bool named_source_place(const char** name, int* line) {
    InputSource* s = scanner.source;
    while (s && s->kind == SRC_ALIAS && s->link) s = s->link;
    if (!s) return false;
    *name = s->name;
    *line = s->line;
    return true;
}

void close_tracked_fd(int fd) { close_tracked(fd); }

// Undoes every save of the standard descriptors, whatever its depth.
void restore_all_std() {
    if (saved_std_count() == 0) return;
    int depth = exec_state.depth;
    exec_state.depth = 0;
    restore_std(exit_status, true);
    exec_state.depth = depth;
}

// What the shell puts in order once, when it leaves.
void clean_up_before_leaving() {
    drop_pending_heredocs();
    release_heredocs(1);
    // An error, interrupt or exit can end the shell in the middle of a
    // command, with its standard descriptors still redirected (to a pipe
    // file, say). Put the shell's own back first: the exit trap then writes
    // where the shell writes, and the pipe file loses its last handle when
    // the private descriptors are closed, so it is deleted.
    restore_all_std();
    // the trap reads the status the shell ends with, also after an error
    // or an interrupt, which set it without passing through $?
    set_int_var("?", 0, exit_status);
    run_exit_trap();
    history_save();
    close_private_fds(true);
    if (swap_file_cleanup) swap_file_cleanup();
    restore_start_directory();
    release_all_functions();
    if constexpr (build_is_os2) {
        end_background_processes();
        os2_shutdown();
    }
}

void mark_ifs(const char* ifs) { mark_class(ifs, CLASS_IFS); }

}  // namespace

void install_hooks() {
    error_hooks.message_place = named_source_place;
    error_hooks.close_private_fd = close_tracked_fd;
    error_hooks.before_leaving = clean_up_before_leaving;
    error_hooks.before_hangup = history_save;

    variable_hooks.ifs_changed = mark_ifs;
    variable_hooks.path_changed = forget_tracked_aliases;
    variable_hooks.optind_reset = reset_getopts;
    variable_hooks.vi_editor_named = select_vi_mode;
    variable_hooks.eval_integer = arith_assign;
    variable_hooks.change_directory = restore_current_dir;
    variable_hooks.read_directory = init_current_dir;
    if constexpr (build_is_os2) variable_hooks.window_title_named = set_window_title;

    argb_expand_wildcards = glob_command_word;

    alias_path_search = search_path;
}
