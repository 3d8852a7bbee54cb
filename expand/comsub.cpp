// Command substitution run in the shell process. The command gets its own frame,
// area and variable scope, and its standard output goes to a temporary pipe file
// that the expander reads back; assignments, cd and exit inside it stay inside.
#include "expand/comsub.h"

#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/trap.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/redirect.h"
#include "expand/expand.h"
#include "host/files.h"
#include "host/sysio.h"
#include "language/functions.h"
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
        // without a pipe file the output goes to the capture the caller set
        if (pipe_fd < 0 || redirect_std(pipe_fd, 1) >= 0) {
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

// The output of echo and print can be kept in memory when nothing else could see
// the standard output: the text is that builtin and its words alone, with nothing
// that could redirect, join another command or start one (no further
// substitution either), the name is no function's, and no trap could run a
// command of its own in between. A directory for the file must still be there,
// so that the substitution fails where it would have failed to make its file.
bool capturable_text(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    const char* name = p;
    while (*p >= 'a' && *p <= 'z') p++;
    size_t n = static_cast<size_t>(p - name);
    if (!((n == 4 && strncmp(name, "echo", 4) == 0) || (n == 5 && strncmp(name, "print", 5) == 0)))
        return false;
    if (*p && *p != ' ' && *p != '\t') return false;
    if (strpbrk(p, ";&|<>()`\n\r")) return false;
    char word[6];
    memcpy(word, name, n);
    word[n] = 0;
    int flags = 0;
    if (!find_builtin(word, &flags) || !(flags & BUILTIN_ENABLED) || find_function(word))
        return false;
    return !traps_ever_set() && temp_directory_writable();
}

// The parsed command is still that builtin (an alias may have made it another).
bool capturable_tree(const ParseNode* t) {
    if (!t || t->kind != NODE_SIMPLE || !t->args || !t->args[0] || (t->list && t->list[0]) ||
        (t->redirections && t->redirections[0]))
        return false;
    char name[8];
    size_t n = 0;
    for (const char* p = t->args[0]; *p; p += 2) {
        if (*p != CH_PLAIN || !p[1] || n + 1 >= sizeof name) return false;
        name[n++] = p[1];
    }
    name[n] = 0;
    return strcmp(name, "echo") == 0 || strcmp(name, "print") == 0;
}

// The capture in force, put back however the substitution is left.
struct CaptureScope {
    OutputCapture* saved = output_capture;
    explicit CaptureScope(OutputCapture* c) { output_capture = c; }
    ~CaptureScope() { output_capture = saved; }
};

// Pops frames until the one pushed with the given saved copy is gone too, so that
// a frame an inner construct left behind cannot outlive the substitution.
void pop_frames_to(const EnvFrame* pushed) {
    while (env.saved_frame && env.saved_frame != pushed) pop_env();
    if (env.saved_frame == pushed) pop_env();
}

}  // namespace

bool command_substituted = false;

OutputCapture* output_capture = nullptr;

bool capture_output(const char* buf, size_t n) {
    OutputCapture* c = output_capture;
    if (c->length + n + 1 > c->capacity) {
        size_t capacity = c->capacity ? c->capacity : 256;
        while (c->length + n + 1 > capacity) capacity *= 2;
        auto* grown = static_cast<char*>(grow_block(c->text, capacity));
        if (!grown) return false;
        // the text outlives the areas of the command that writes it
        c->text = static_cast<char*>(set_block_area(grown, c->area));
        c->capacity = capacity;
    }
    memcpy(c->text + c->length, buf, n);
    c->length += n;
    return true;
}

namespace {

// The substitution of a capturable text; NOT_CAPTURED when its command turns out
// to be another after all, and nothing was run.
constexpr int NOT_CAPTURED = -3;

int run_captured(const char* text, OutputCapture* captured) {
    InputSource* saved_source = scanner.source;
    const int area = current_area;
    const EnvFrame* outer = env.saved_frame;
    push_env();
    const EnvFrame* pushed = env.saved_frame;
    if (pushed == outer) return -1;  // no memory for the frame
    *captured = OutputCapture{nullptr, 0, 0, area};
    int result = -1;
    auto clean_up = [&] {
        output_capture = nullptr;
        command_substituted = true;  // an assignment-only command takes its status
        scanner.source = saved_source;
        current_area = area;
        release_heredocs(area + 1);
        release_area(area + 1);
        pop_frames_to(pushed);
        if (result != COMSUB_CAPTURED) {
            release_block(captured->text);
            *captured = OutputCapture{};
        }
    };
    try {
        RecoveryPoint point;
        current_area = area + 1;
        if (InputSource* source = new_source(SRC_STRING)) {
            source->read_ptr = text;
            ParseNode* tree = parse_command(source);
            ParseNode* next = capturable_tree(tree) ? parse_command(source) : nullptr;
            if (!tree) {
                result = -1;
            } else if (!next || next->kind != NODE_END) {
                result = NOT_CAPTURED;
            } else {
                // what the shell's own stream holds goes out first, as before a
                // redirection of its standard output
                flush_std();
                output_capture = captured;
                if (run_in_shell(tree, source, -1)) result = COMSUB_CAPTURED;
            }
        }
    } catch (const ShellUnwind&) {
    } catch (...) {
        clean_up();
        throw;
    }
    clean_up();
    return result;
}

}  // namespace

int run_command_substitution(const char* text, OutputCapture* captured) {
    // a substitution inside a captured command writes where its own command goes
    CaptureScope capture{nullptr};
    if (capturable_text(text)) {
        int result = run_captured(text, captured);
        if (result != NOT_CAPTURED) return result;
    }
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
