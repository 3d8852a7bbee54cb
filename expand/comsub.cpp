// Command substitution run in the shell process. The command gets its own frame,
// area and variable scope, and its standard output goes to a temporary pipe file
// that the expander reads back; assignments, cd and exit inside it stay inside.
#include "expand/comsub.h"

#include <cstdint>

#include "builtins/trap.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/redirect.h"
#include "expand/expand.h"
#include "host/sysio.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"

namespace {

// Owns the pipe file until the reader takes it; closing deletes the file.
struct PipeOwner {
    int fd;
    ~PipeOwner() {
        if (fd >= 0) close_tracked(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// What the command may change and the substitution puts back. The frames go back
// by their guard however the substitution is left.
struct ShellState {
    ShellOptions options = shell_options;
    ExecFrames frames;
    int depth() const { return frames.saved.depth; }
};

void restore_state(const ShellState& s) {
    shell_options = s.options;
    s.frames.restore();
    exec_state.depth = s.depth();
}

// $(< file): a simple command of nothing but redirections.
bool is_file_form(const ParseNode* t) {
    return t && t->kind == NODE_SIMPLE && !(t->args && t->args[0]) && !(t->list && t->list[0]) &&
           t->redirections && t->redirections[0];
}

int open_file_form(const ParseNode* t) {
    const IoRedirect* io = t->redirections[0];
    if ((io->type & IO_TYPE_MASK) != IO_READ) {
        print_error_at("funny $() command");
        return -1;
    }
    char* name = expand_word(io->word, EXP_TILDE);
    int fd = open_tracked(false, name, OPEN_READ);
    if (fd < 0) print_error_at("cannot open %s", name);
    return fd;
}

// The first tree and every further command of the text, one after the other.
int run_trees(ParseNode* tree, InputSource* source) {
    int value = 0;
    while (tree && tree->kind != NODE_END) {
        value = execute(tree, -1, -1, 0);
        tree = parse_command(source);
    }
    return value;
}

// Runs the command with standard output on the pipe file. False when the
// substitution is abandoned: no scope, an error, or the value -1.
bool run_in_shell(ParseNode* tree, InputSource* source, int pipe_fd) {
    ShellState saved;
    // an EXIT trap set inside the substitution runs when it ends, into its output
    bool had_exit_trap = exit_trap_set();
    exec_state.depth = saved.depth() + 1;
    // exit inside the substitution ends the substitution, as it ends a subshell
    SubshellFrame frame{exec_state.subshell_exit};
    int value = -1;
    bool ran = false;
    // a failed write of the shell into the full pipe file ends the command there,
    // and the substitution gives what was written
    const OpenFileRecord* file = set_stage_output(pipe_fd, true);
    try {
        RecoveryPoint point;
        if (redirect_std(pipe_fd, 1) >= 0) {
            set_opt('e', false);
            set_opt('n', false);
            set_opt('v', false);
            if (push_scope(SCOPE_SUBSHELL) == 0) {
                exec_state.return_frame = nullptr;
                exec_state.loop_frame = nullptr;
                exec_state.exit_unwinds = true;
                exec_state.current_function = nullptr;
                exec_state.subshell_exit = &frame;
                value = run_trees(tree, source);
                ran = true;
            }
        }
    } catch (const ShellUnwind&) {
    } catch (const SubshellExitJump& jump) {
        if (jump.target != &frame) {
            set_stage_output(pipe_fd, false);
            finish_command(-1, saved.depth() + 1);
            restore_state(saved);
            throw;
        }
        value = exit_status;
        ran = true;
    } catch (const StageWriteFailed& failed) {
        if (!file || failed.file != file) {
            set_stage_output(pipe_fd, false);
            finish_command(-1, saved.depth() + 1);
            restore_state(saved);
            throw;
        }
        value = 1;
        ran = true;
    } catch (...) {
        set_stage_output(pipe_fd, false);
        finish_command(-1, saved.depth() + 1);
        restore_state(saved);
        throw;
    }
    set_stage_output(pipe_fd, false);
    if (ran && !had_exit_trap && exit_trap_set()) {
        set_status(value);
        exec_state.subshell_exit = &frame;
        try {
            run_function_exit_trap();
        } catch (const SubshellExitJump& jump) {
            if (jump.target != &frame) {
                finish_command(-1, saved.depth() + 1);
                restore_state(saved);
                throw;
            }
            value = exit_status;
        } catch (...) {
            finish_command(-1, saved.depth() + 1);
            restore_state(saved);
            throw;
        }
    }
    // closes the scope, re-establishes the directory and gives back standard output
    finish_command(ran ? value : -1, saved.depth() + 1);
    restore_state(saved);
    return ran && value != -1;
}

// Pops frames until the one pushed with the given saved copy is gone too, so that
// a frame an inner construct left behind cannot outlive the substitution.
void pop_frames_to(const EnvFrame* pushed) {
    while (env.saved_frame && env.saved_frame != pushed) pop_env();
    if (env.saved_frame == pushed) pop_env();
}

}  // namespace

bool command_substituted = false;

int run_command_substitution(const char* text) {
    int fd = create_pipe_file();
    if (fd < 0) return -1;
    // out of the user's descriptors 0-9, which the command may redirect
    fd = move_fd_high(fd);
    if (fd < 0) return -1;
    PipeOwner pipe{fd};
    ParseSave input;
    save_parse_state(input);
    const int area = current_area;
    const EnvFrame* outer = env.saved_frame;
    push_env();
    const EnvFrame* pushed = env.saved_frame;
    if (pushed == outer) return -1;  // no memory for the frame
    bool popped = false;
    int result = -1;
    auto clean_up = [&] {
        command_substituted = true;  // an assignment-only command takes its status
        restore_parse_state(input);
        current_area = area;
        release_heredocs(area + 1);
        release_area(area + 1);
        if (!popped) pop_frames_to(pushed);
    };
    try {
        RecoveryPoint point;
        current_area = area + 1;
        if (InputSource* source = new_source(SRC_STRING)) {
            source->read_ptr = text;
            ParseNode* tree = parse_command(source);
            if (is_file_form(tree)) {
                close_tracked(pipe.release());
                pop_frames_to(pushed);
                popped = true;
                result = open_file_form(tree);
            } else if (tree && run_in_shell(tree, source, fd)) {
                sys_lseek(fd, 0, 0);
                result = pipe.release();
            }
        }
    } catch (const ShellUnwind&) {
        // an error of $(< file) belongs to the command being expanded
        if (popped) {
            clean_up();
            throw;
        }
    } catch (...) {
        clean_up();
        throw;
    }
    clean_up();
    return result;
}
