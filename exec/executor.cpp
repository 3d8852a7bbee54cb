// The tree executor. Every construct runs in the shell process: subshells,
// redirected compound commands and function calls save and restore variables,
// descriptors, options and the directory instead of forking.
#include "exec/executor.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "builtins/builtins.h"
#include "builtins/cd.h"
#include "builtins/getopts.h"
#include "builtins/trap.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/launch.h"
#include "exec/redirect.h"
#include "expand/comsub.h"
#include "expand/expand.h"
#include "expand/pattern.h"
#include "host/files.h"
#include "host/sysio.h"
#include "host/term.h"
#include "interactive/prompt.h"
#include "language/functions.h"
#include "language/heredoc.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"
#include "platform/build_kind.h"
#include "platform/os2/os2.h"

ExecState exec_state = {};  // no frames, no jump pending (JUMP_NONE), depth 0

namespace {

constexpr size_t STACK_MARGIN_MIN = 64 * 1024;
constexpr size_t STACK_MARGIN_MAX = 1024 * 1024;
constexpr size_t STACK_USE_MAX = 64 * 1024 * 1024;

struct InputGiven {
    bool saved;
    explicit InputGiven(bool given) : saved(exec_state.input_given) {
        exec_state.input_given = saved || given;
    }
    ~InputGiven() { exec_state.input_given = saved; }
    InputGiven(const InputGiven&) = delete;
    InputGiven& operator=(const InputGiven&) = delete;
};

// Whether the running function was given the trace attribute (typeset -ft).
bool function_traced() {
    return exec_state.current_function && (exec_state.current_function->attributes & FUNC_TRACE);
}

bool redirects_input(IoRedirect** redirections) {
    for (IoRedirect** r = redirections; r && *r; r++)
        if ((*r)->unit == 0) return true;
    return false;
}

// The directory last established for the shell; finish_command changes
// directory only when the value of "~" differs from it.
char established_dir[300] = "";

// Recursion (a function calling itself, eval of eval) stops with an error while
// enough stack is left to report it, run the EXIT trap and unwind. The margin is
// a share of the stack the shell had when it first ran a command; while the
// error is being reported only a quarter of it is held back, so that what runs
// then has room. Of a stack without a limit, or a very large one, only the top
// STACK_USE_MAX bytes are used, so that recursion ends before memory runs out.
size_t stack_margin = 0;
size_t stack_beyond_use = 0;  // the part of the stack below what is used

bool stack_exhausted() {
    size_t left = sys_stack_left();
    if (left == SIZE_MAX) return false;  // the host cannot tell
    if (stack_margin == 0) {
        if (left > STACK_USE_MAX) stack_beyond_use = left - STACK_USE_MAX;
        size_t share = (left - stack_beyond_use) / 8;
        stack_margin = share < STACK_MARGIN_MIN   ? STACK_MARGIN_MIN
                       : share > STACK_MARGIN_MAX ? STACK_MARGIN_MAX
                                                  : share;
    }
    size_t usable = left > stack_beyond_use ? left - stack_beyond_use : 0;
    if (usable >= (exec_state.reporting_depth ? stack_margin / 4 : stack_margin)) return false;
    struct Reporting {
        bool saved = exec_state.reporting_depth;
        Reporting() { exec_state.reporting_depth = true; }
        ~Reporting() { exec_state.reporting_depth = saved; }
    } reporting;
    print_error_at("recursion too deep");
    return true;  // the error returned (-n): the construct does not run
}

int count_words(char** words) {
    int n = 0;
    while (words && words[n]) n++;
    return n;
}

void run_time(ParseNode* node, int in_fd, int out_fd, int* value) {
    int64_t start = sys_monotonic_ms();
    *value = execute(node->left, in_fd, out_fd, 0);
    if (jump_pending()) return;  // left by break, continue or return: no report
    long e = static_cast<long>(sys_monotonic_ms() - start);
    fputc('\n', stderr);
    long m = e / 60000;
    if (m) fprintf(stderr, "%ldm ", m);
    fprintf(stderr, "%ld.%.3lds real\n", (e % 60000) / 1000, e % 1000);
}

// The pipe descriptors a compound command running as a pipeline stage has made
// its standard input and output for all of its commands at once, or -1: a command
// inside that is handed the same descriptor finds it in place and neither
// redirects nor restores its own standard unit.
int stage_input = -1;
int stage_output = -1;
int stage_input_before = -1;   // the private copies of what they were before
int stage_output_before = -1;

// For the length of a compound command handed pipe descriptors: they become its
// standard input and output at its depth, undone (with the rest of that depth)
// when it ends.
struct StageUnits {
    int saved_input = stage_input, saved_output = stage_output;
    int saved_input_before = stage_input_before, saved_output_before = stage_output_before;
    bool redirected = false;
    int depth = exec_state.depth;
    StageUnits(int in_fd, int out_fd) {
        if (in_fd == stage_input) in_fd = -1;
        if (out_fd == stage_output) out_fd = -1;
        if (in_fd == -1 && out_fd == -1) return;
        redirected = true;
        if (out_fd != -1) flush_std();
        bool in_done = in_fd == -1 || redirect_std(in_fd, 0) == 0;
        bool out_done = out_fd == -1 || redirect_std(out_fd, 1) == 1;
        int in_before = in_fd == -1 ? stage_input_before : saved_std_at_depth(0);
        int out_before = out_fd == -1 ? stage_output_before : saved_std_at_depth(1);
        // a unit that was closed before, or could not be moved, is left to each
        // command as it always was
        if (!in_done || !out_done || (in_fd != -1 && in_before < 0) ||
            (out_fd != -1 && out_before < 0)) {
            restore_std(0, true);
            redirected = false;
            return;
        }
        hold_std_saves(true);
        if (in_fd != -1) {
            stage_input = in_fd;
            stage_input_before = in_before;
        }
        if (out_fd != -1) {
            stage_output = out_fd;
            stage_output_before = out_before;
        }
    }
    void put_back() {
        stage_input = saved_input;
        stage_output = saved_output;
        stage_input_before = saved_input_before;
        stage_output_before = saved_output_before;
    }
    void end(int value) {
        if (redirected) {
            hold_std_saves(false);
            restore_std(value, true);
        }
        redirected = false;
        put_back();
    }
    // Left by a jump (an error, a stage that could not write): the units go back
    // here already, as they would have after each command, so that what runs
    // before the jump lands (the rest of a pipeline) has the shell's own.
    ~StageUnits() {
        if (redirected) {
            int now = exec_state.depth;
            exec_state.depth = depth;
            hold_std_saves(false);
            restore_std(0, true);
            exec_state.depth = now;
        }
        put_back();
    }
};

// For what runs before a command's own redirections (the expansion of its words,
// which may run a command substitution), for the menu of select and for traps:
// the standard units a stage holds go back to what they were before it, at one
// depth more, and come back when this ends.
struct UnitsBeforeStage {
    bool active;
    int saved_input = stage_input, saved_output = stage_output;
    int saved_input_before = stage_input_before, saved_output_before = stage_output_before;
    int depth = exec_state.depth;
    explicit UnitsBeforeStage(bool wanted) : active(wanted && (stage_input != -1 || stage_output != -1)) {
        if (!active) return;
        exec_state.depth = depth + 1;
        if (stage_output != -1) flush_std();
        if (stage_input != -1) redirect_std(stage_input_before, 0);
        if (stage_output != -1) redirect_std(stage_output_before, 1);
        stage_input = stage_output = -1;
        stage_input_before = stage_output_before = -1;
    }
    ~UnitsBeforeStage() {
        if (!active) return;
        exec_state.depth = depth + 1;
        restore_std(0, true);
        exec_state.depth = depth;
        stage_input = saved_input;
        stage_output = saved_output;
        stage_input_before = saved_input_before;
        stage_output_before = saved_output_before;
    }
};

// Whether expanding the words may run a command (a command or arithmetic
// substitution; a byte of either code anywhere counts).
bool may_run_commands(char** words) {
    for (char** w = words; w && *w; w++)
        for (const char* p = *w; *p; p++)
            if (*p == CH_COMSUB || *p == CH_ARITH) return true;
    return false;
}

bool compound_kind(int kind) {
    switch (kind) {
        case NODE_SEQUENCE:
        case NODE_AND:
        case NODE_OR:
        case NODE_FOR:
        case NODE_SELECT:
        case NODE_WHILE:
        case NODE_UNTIL:
        case NODE_CASE:
        case NODE_IF:
        case NODE_ELIF:
        case NODE_BRACE:
        case NODE_TIME: return true;
        default: return false;
    }
}

// The words a for or select loop walks.
char** loop_words(ParseNode* node, int* count) {
    char** words;
    if (node->list) {
        UnitsBeforeStage before(may_run_commands(node->list));
        words = expand_words(node->list, EXP_SPLIT | EXP_GLOB | EXP_TILDE, nullptr);
    } else {
        int n = vars.positional_count < 0 ? 0 : vars.positional_count;
        words = static_cast<char**>(must_alloc(sizeof(char*) * (n + 1)));
        for (int i = 0; i < n; i++) words[i] = vars.positional[i + 1];
    }
    *count = count_words(words);
    return words;
}

// Reads select's reply from descriptor 0; false at end of input or an error.
bool read_reply(char* buf, int size) {
    int n = 0;
    for (;;) {
        char c;
        long got = sys_read(0, &c, 1);
        if (got != 1) {
            buf[n] = 0;
            return false;
        }
        if (c == '\n') break;
        buf[n++] = c;
        if (n >= size - 2) break;
    }
    buf[n] = 0;
    return true;
}

struct LoopState {
    LoopFrame frame;
    int area;                 // the node's area
    const ExecFrames& entry;  // the state at entry, put back when the loop ends
};

// After a loop body or condition with a jump pending: whether the loop ends. A
// break or continue aimed at this loop lands here; any other jump passes on.
bool loop_ends(LoopState& st, int* value, bool* broke) {
    if (exec_state.pending_jump.kind == JUMP_RETURN || exec_state.pending_jump.loop != &st.frame) {
        *broke = true;  // $? is the jump's business
        return true;
    }
    int kind = exec_state.pending_jump.kind;
    clear_jump();
    const int depth = st.entry.saved.depth;
    exec_state.depth = depth;
    current_area = st.area;
    exec_state.loop_frame = &st.frame;
    finish_command(0, depth);
    st.entry.restore();
    exec_state.loop_frame = &st.frame;
    if (kind == JUMP_CONTINUE) return false;
    *value = 1;
    *broke = true;
    return true;
}

int run_loop(ParseNode* t, int in_fd, int out_fd) {
    ExecFrames entry;
    LoopState st{{exec_state.loop_frame}, current_area, entry};
    int value = 0;
    int count = 0;
    char** words = nullptr;
    bool broke = false;
    if (t->kind == NODE_FOR || t->kind == NODE_SELECT) words = loop_words(t, &count);
    exec_state.loop_frame = &st.frame;
    if (t->kind == NODE_FOR) {
        for (int i = 0; i < count; i++) {
            set_var(t->name, 0, words[i]);
            value = execute(t->left, in_fd, out_fd, 0);
            if (jump_pending() && loop_ends(st, &value, &broke)) break;
        }
    } else if (t->kind == NODE_WHILE || t->kind == NODE_UNTIL) {
        bool until = t->kind == NODE_UNTIL;
        for (;;) {
            int c = execute(t->left, in_fd, out_fd, 0);
            if (jump_pending()) {
                if (loop_ends(st, &value, &broke)) break;
                continue;
            }
            if (until ? c == 0 : c != 0) break;
            value = execute(t->right, in_fd, out_fd, 0);
            if (jump_pending() && loop_ends(st, &value, &broke)) break;
        }
    } else if (count > 0) {  // select
        char* reply = static_cast<char*>(shell_alloc(1000));
        if (!reply) {
            entry.restore();
            report_out_of_memory(MEMORY_ERROR_AT);
            return -1;
        }
        bool menu = true;
        for (;;) {
            bool replied;
            {
                UnitsBeforeStage before(true);
                if (menu) print_select_menu(count, words);
                menu = false;
                put_prompt("PS3");
                replied = read_reply(reply, 1000);
                flush_std();
            }
            if (!replied && !reply[0]) break;
            if (!reply[0]) {
                menu = true;
                continue;
            }
            set_var("REPLY", 0, reply);
            long n = parse_decimal(reply);
            set_var(t->name, 0, n >= 1 && n <= count ? words[n - 1] : "");
            value = execute(t->left, in_fd, out_fd, 0);
            if (jump_pending() && loop_ends(st, &value, &broke)) break;
        }
    }
    entry.restore();
    // a loop that ran to its end leaves its value in $? (after break, $? is
    // already 0 from the jump's clean-up; a jump past the loop leaves it alone)
    if (!broke) set_status(value);
    return value;
}

bool is_and_or(const ParseNode* t) { return t && (t->kind == NODE_AND || t->kind == NODE_OR); }

// Whether the operand right of the operator runs, after the value on its left.
bool and_or_goes_on(const ParseNode* op, int value) {
    return op->right && (op->kind == NODE_AND ? value == 0 : value != 0);
}

// a && b || c: the parser nests the chain to the left, ((a && b) || c). The
// operators are collected first and then taken from the innermost out in a loop,
// so that a long chain does not nest execute calls.
int run_and_or(ParseNode* t, int in_fd, int out_fd) {
    int n = 0;
    for (ParseNode* p = t; is_and_or(p); p = p->left) n++;
    // a short chain, as in the condition of a loop, needs no allocation
    ParseNode* few[16];
    ParseNode** chain = nullptr;
    if (n > static_cast<int>(std::size(few)))
        chain = static_cast<ParseNode**>(shell_alloc(sizeof(ParseNode*) * n));
    else if (n > 1)
        chain = few;
    if (!chain) {
        // one operator, or no room for the list: the operand on the left nests
        int value = execute(t->left, in_fd, out_fd, 0);
        if (and_or_goes_on(t, value)) value = execute(t->right, in_fd, out_fd, 0);
        return value;
    }
    int i = n;
    for (ParseNode* p = t; i > 0; p = p->left) chain[--i] = p;
    int value = execute(chain[0]->left, in_fd, out_fd, 0);
    for (i = 0; i < n && !jump_pending(); i++)
        if (and_or_goes_on(chain[i], value)) value = execute(chain[i]->right, in_fd, out_fd, 0);
    return value;
}

int run_case(ParseNode* t, int in_fd, int out_fd) {
    bool commands = false;
    if (stage_input != -1 || stage_output != -1) {
        char* name_words[] = {t->name, nullptr};
        commands = may_run_commands(name_words);
        for (ParseNode* item = t->left; item && !commands; item = item->right)
            commands = may_run_commands(item->list);
    }
    ParseNode* chosen = nullptr;
    {
        UnitsBeforeStage before(commands);
        char* word = expand_word(t->name, 0);
        for (ParseNode* item = t->left; item && !chosen; item = item->right) {
            for (char** p = item->list; p && *p; p++) {
                char* pattern = expand_word(*p, EXP_PATTERN);
                if (match_pattern(word, pattern, false, nullptr, MATCH_WHOLE)) {
                    chosen = item;
                    break;
                }
            }
        }
    }
    return chosen ? execute(chosen->left, in_fd, out_fd, 0) : 0;
}

// ---- real pipes ----

// Whether an encoded word holds a command or arithmetic substitution anywhere,
// nested ones included (arithmetic text may itself hold a command substitution).
// The bytes are scanned without regard to the items: a character that happens to
// carry one of the two code values only makes the answer more cautious.
bool holds_substitution(const char* word) {
    size_t n = word_length(word);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c == CH_COMSUB || c == CH_ARITH) return true;
    }
    return false;
}

// The text of a command word that expands to itself alone: plain and quoted
// characters, no pattern, tilde or brace character unquoted. False for any other
// word, an empty one, or one that does not fit in size bytes.
bool literal_name(const char* word, char* out, size_t size) {
    size_t n = 0;
    for (const char* p = word; *p;) {
        unsigned char code = static_cast<unsigned char>(*p);
        if (code == SQ_OPEN || code == SQ_CLOSE || code == DQ_OPEN || code == DQ_CLOSE) {
            p++;
            continue;
        }
        if ((code != CH_PLAIN && code != CH_SQUOTED && code != CH_ESCAPED) || !p[1]) return false;
        if (code == CH_PLAIN && strchr("*?[]{}~", p[1])) return false;
        if (n + 1 >= size) return false;
        out[n++] = p[1];
        p += 2;
    }
    out[n] = 0;
    return n > 0;
}

// Whether a pipeline stage is a single program started from the shell, so that
// another process writes into the pipe while the shell goes on to the reader.
// The name must be neither a builtin (enabled or not: a disabled one still runs
// when no program is found) nor a function, and no substitution may run commands
// in the shell before the launch: one could define a function of that name.
bool stage_starts_program(const ParseNode* t) {
    if (!t || t->kind != NODE_SIMPLE || !t->args || !t->args[0]) return false;
    char name[256];
    if (!literal_name(t->args[0], name, sizeof name)) return false;
    int bflags = 0;
    if (find_builtin(name, &bflags) || find_function(name)) return false;
    for (char** w = t->args; *w; w++)
        if (holds_substitution(*w)) return false;
    for (char** w = t->list; w && *w; w++)
        if (holds_substitution(*w)) return false;
    for (IoRedirect** r = t->redirections; r && *r; r++) {
        // an expanded here-document body may hold command substitutions too
        if (((*r)->type & IO_TYPE_MASK) == IO_HERE) {
            if ((*r)->type & IO_EXPAND) return false;
        } else if (holds_substitution((*r)->word)) {
            return false;
        }
    }
    return true;
}

// A pipeline through an operating-system pipe, its stages running at the same
// time: the OS/2 shell with realpipes set. False when the pipeline takes the
// temporary-file form instead; otherwise *value_out is the value of the last stage.
//
// Only a program can be left running on the left: a builtin, function or compound
// command there would run inside the shell, before the reader has started, and
// wait for ever once it had written more than the pipe holds. Such a pipeline
// takes the temporary-file form, whose file has room for all of it. So does a
// pipeline whose pipe cannot be made: the file form then runs it, or says why not.
bool run_real_pipeline(ParseNode* t, int in_fd, int out_fd, int flags, int* value_out) {
    if (!build_is_os2 || !(shell_options.named & OPT_REALPIPES) || !stage_starts_program(t->left))
        return false;
    int ends[2];
    if (sys_pipe(ends) != 0) return false;
    // the input of the last stage of an enclosing pipeline is this pipeline's to close
    bool owns_input = (flags & EXEC_PIPE_TAIL) && in_fd != -1;
    // move_fd_high closes the descriptor it is given, also when it fails
    int read_end = -1, write_end = -1;
    auto drop_ends = [&] {
        if (read_end < 0) sys_close(ends[1]);
        else close_tracked(read_end, true);
        if (owns_input) close_if_open(in_fd);
    };
    try {
        read_end = move_fd_high(ends[0]);
        if (read_end >= 0) write_end = move_fd_high(ends[1]);
    } catch (...) {
        drop_ends();
        throw;
    }
    if (write_end < 0) {
        drop_ends();
        *value_out = -1;
        return true;
    }
    // children get the pipe only as a standard descriptor
    sys_set_inherit(read_end, false);
    sys_set_inherit(write_end, false);

    flags |= EXEC_PIPE_HEAD;
    // a background pipeline leaves its stages to the termination report
    bool wait = !(flags & (EXEC_BACKGROUND | EXEC_NOWAIT));
    take_nowait_child();  // only the left stage's own start may count as its writer
    int depth = exec_state.depth;
    int child = -1;
    int value = 0;
    try {
        execute(t->left, in_fd, write_end,
                (flags & (EXEC_PIPE_HEAD | EXEC_PIPE_TAIL | EXEC_BACKGROUND)) | EXEC_NOWAIT);
        child = take_nowait_child();
        // with the shell's write end gone the reader sees end of file when the writer ends
        close_tracked(write_end, true);
        write_end = -1;
        if (owns_input) close_if_open(in_fd);
        owns_input = false;
        int input = read_end;
        // a pipeline on the right closes its input itself
        if (t->right && t->right->kind == NODE_PIPE) read_end = -1;
        value = execute(t->right, input, out_fd, flags | EXEC_PIPE_TAIL);
    } catch (...) {
        // exit or an error in a stage: the writer is not left blocked on a pipe
        // nobody reads, and is collected
        if (child < 0) child = take_nowait_child();
        // the stage that jumped out still has the pipe as a standard descriptor
        exec_state.depth = depth;
        restore_std(0, true);
        if (write_end >= 0) close_tracked(write_end, true);
        if (read_end >= 0) close_tracked(read_end, true);
        if (owns_input) close_if_open(in_fd);
        if (child >= 0 && wait) wait_nowait_child(child);
        throw;
    }
    if (read_end >= 0) close_tracked(read_end, true);
    if (child >= 0 && wait) wait_nowait_child(child);
    *value_out = value;
    return true;
}

// The pipe files of a running pipeline stage: its input when it is this pipeline's
// to close, and the file the stage writes. Whatever way a stage leaves (break,
// return, exit, an error), they are closed, and closing the last descriptor
// deletes the file.
struct PipeFiles {
    int input = -1;
    int output = -1;
    ~PipeFiles() {
        close_if_open(input);
        close_if_open(output);
    }
};

// One stage of a pipeline but the last, writing the pipe file out_fd. A failed
// write of the shell into that file (its file system is full) ends the stage
// where it is: the failure was reported once, and the reader gets what was
// written. What the stage had set up for itself goes back as after any command.
int run_stage(ParseNode* t, int in_fd, int out_fd, int flags) {
    ExecFrames frames;
    const int depth = frames.saved.depth, area = current_area;
    ParseSave input;
    save_parse_state(input);
    const EnvFrame* frame = env.saved_frame;
    const OpenFileRecord* file = set_stage_output(out_fd, true);
    try {
        int value = execute(t, in_fd, out_fd, flags);
        set_stage_output(out_fd, false);
        return value;
    } catch (const StageWriteFailed& failed) {
        set_stage_output(out_fd, false);
        if (!file || failed.file != file) throw;
    } catch (...) {
        set_stage_output(out_fd, false);
        throw;
    }
    while (env.saved_frame && env.saved_frame != frame) pop_env();
    restore_parse_state(input);
    frames.restore();
    clear_jump();
    finish_command(1, depth + 1);
    exec_state.depth = depth;
    release_heredocs(area + 1);
    release_area(area + 1);
    current_area = area;
    return 1;
}

// a | b | c nests to the right, a | (b | c): the stages are run in a loop, one
// after the other, so that a long pipeline does not nest execute calls.
int run_pipeline(ParseNode* t, int in_fd, int out_fd, int flags) {
    int value;
    if (run_real_pipeline(t, in_fd, out_fd, flags, &value)) return value;
    // Only the input of the right side of an enclosing pipeline (one through an
    // operating-system pipe) is this pipeline's to close. Any other input belongs
    // to the construct that got it: a pipeline in the body of `... | while read x`
    // must leave the loop's input open for the next read.
    PipeFiles files;
    if ((flags & EXEC_PIPE_TAIL) && in_fd != -1) files.input = in_fd;
    flags |= EXEC_PIPE_HEAD;
    int input = in_fd;
    for (;;) {
        int pipe = create_pipe_file();
        if (pipe < 0) return pipe;
        files.output = move_fd_high(pipe);
        if (files.output < 0) return -1;
        run_stage(t->left, input, files.output, flags & (EXEC_PIPE_HEAD | EXEC_PIPE_TAIL));
        close_if_open(files.input);
        // the stage's output is the next stage's input
        input = files.input = files.output;
        files.output = -1;
        sys_lseek(input, 0, 0);
        flags |= EXEC_PIPE_TAIL;
        t = t->right;
        if (!t || t->kind != NODE_PIPE) break;
        if (jump_pending()) return exit_status;
        // the rest may run through an operating-system pipe; it then closes its input
        if (run_real_pipeline(t, input, out_fd, flags, &value)) {
            files.input = -1;
            return value;
        }
    }
    return execute(t, input, out_fd, flags);
}

int run_subshell(ParseNode* t, int in_fd, int out_fd, int flags, int depth) {
    // an EXIT trap set inside the subshell runs when the subshell ends, as one
    // set inside a function runs when the function returns
    bool had_exit_trap = exit_trap_set();
    if (push_scope(SCOPE_SUBSHELL) < 0) return -1;
    GetoptsPosition position = getopts_save();
    ExecFrames entry;
    SubshellFrame frame{exec_state.subshell_exit};
    int area = current_area;
    int value;
    char* last = nullptr;
    try {
        exec_state.return_frame = nullptr;
        exec_state.loop_frame = nullptr;
        exec_state.subshell_exit = &frame;
        value = run_simple_command(t, in_fd, out_fd, flags, nullptr, nullptr, &last);
    } catch (SubshellExitJump& j) {
        if (j.target != &frame) throw;
        exec_state.depth = entry.saved.depth;
        current_area = area;
        value = exit_status;
    }
    if (!had_exit_trap && exit_trap_set()) {
        // exit inside the trap still ends only this subshell
        set_status(value);
        exec_state.subshell_exit = &frame;
        try {
            run_function_exit_trap();
        } catch (SubshellExitJump& j) {
            if (j.target != &frame) throw;
            exec_state.depth = entry.saved.depth;
            current_area = area;
            value = exit_status;
        }
    }
    entry.restore();
    getopts_restore(position);
    return finish_command(value, depth);
}

void set_underscore(const char* last) {
    if (vars.special_removed & SPECIAL_UNDERSCORE) return;
    set_var("_", 0, last ? last : "");
    add_var_flags("_", VAR_EXPORT);
}

}  // namespace

int set_status(int value) {
    exit_status = value;
    set_int_var("?", 0, value);
    return value;
}

int finish_command(int status, int depth) {
    exec_state.depth = depth;
    if (scope_depth() > 0) pop_scopes();
    const char* dir = vars.cwd_link ? vars.cwd_link->value : get_var("~", 0, false);
    if (dir && *dir && strcmp(dir, established_dir) != 0) {
        if (restore_current_dir(dir)) {
            snprintf(established_dir, sizeof established_dir, "%s", dir);
        } else {
            warn_directory_reset();
            restore_current_dir("/");
            established_dir[0] = 0;
        }
    }
    set_status(status);
    if (saved_std_count() > 0) restore_std(status, true);
    return status;
}

void trace_command(char** words) {
    if (function_traced() && vars.positional)
        fprintf(stderr, "%s:", vars.positional[0]);
    fputs(get_var("PS4", 0, true), stderr);
    for (int i = 0; words && words[i]; i++) {
        if (i) fputc(' ', stderr);
        fputs(words[i], stderr);
    }
    fputc('\n', stderr);
}

void print_select_menu(int count, char** items) {
    int rows_on_screen = 25, cols_on_screen = 80;
    int r, c;
    if (term_window_size(1, &r, &c) || term_window_size(0, &r, &c) || term_window_size(2, &r, &c)) {
        if (r > 0) rows_on_screen = r;
        if (c > 0) cols_on_screen = c;
    }
    int w = 0;
    for (int i = 0; i < count; i++) {
        int n = static_cast<int>(strlen(items[i]));
        if (n > w) w = n;
    }
    w += 1;
    int d = 1;
    for (int n = count; n >= 10; n /= 10) d++;
    int columns = 1, rows = count;
    if (count >= rows_on_screen - 5) {
        columns = cols_on_screen / (w + d + 3);
        if (columns < 1) columns = 1;
        rows = (count + columns - 1) / columns;
        if (rows < 1) rows = 1;
    }
    for (int row = 0; row < rows; row++) {
        for (int k = row; k < count; k += rows) {
            printf("%*d) ", d, k + 1);
            if (k + rows < count) printf("%-*.*s", w, w, items[k]);
            else printf("%-s", items[k]);
        }
        putchar('\n');
    }
    fflush(stdout);
}

namespace {

// A simple command: its words and assignments expanded, then run.
int run_simple_node(ParseNode* t, int in_fd, int out_fd, int flags, int depth) {
    ExtLineInfo info = {};
    command_substituted = false;
    char** words;
    char** assigns;
    if ((stage_input != -1 || stage_output != -1) &&
        (may_run_commands(t->args) || may_run_commands(t->list))) {
        UnitsBeforeStage before(true);
        words = expand_words(t->args, EXP_SPLIT | EXP_GLOB | EXP_TILDE, &info);
        assigns = expand_words(t->list, EXP_TILDE, nullptr);
    } else {
        words = expand_words(t->args, EXP_SPLIT | EXP_GLOB | EXP_TILDE, &info);
        assigns = expand_words(t->list, EXP_TILDE, nullptr);
    }
    char* last = nullptr;
    if constexpr (build_is_os2) before_simple_command(words);
    int value = run_simple_command(t, in_fd, out_fd, flags, words, assigns, &last);
    finish_command(value, depth);
    if constexpr (build_is_os2) after_simple_command();
    if (last && !jump_pending()) set_underscore(last);
    return value;
}

// list: command { ';' command }, run along the chain without recursing on it.
int run_sequence(ParseNode* t, int in_fd, int out_fd) {
    ParseNode* n = t;
    while (n->right && n->right->kind == NODE_SEQUENCE) {
        execute(n->left, in_fd, out_fd, 0);
        if (jump_pending()) return exit_status;
        n = n->right;
    }
    if (!n->right) return execute(n->left, in_fd, out_fd, 0);
    execute(n->left, in_fd, out_fd, 0);
    return execute(n->right, in_fd, out_fd, 0);
}

// After a node: the DEBUG and ERR traps of a simple command, then a caught
// signal's trap. Both wait until a pending jump has landed.
void after_node(ParseNode* t, int value) {
    if (jump_pending()) return;
    // a trap runs with the standard units of the command it follows, not those
    // of a pipeline stage around it
    UnitsBeforeStage before(traps_ever_set() &&
                            (t->kind == NODE_SIMPLE || pending_signal));
    if (t->kind == NODE_SIMPLE) {
        run_debug_trap();
        if (value != 0) run_err_trap();
    }
    if (pending_signal) {
        int s = pending_signal;
        pending_signal = 0;
        run_trap(s);
    }
    poll_signals();
}

}  // namespace

int execute(ParseNode* t, int in_fd, int out_fd, int flags) {
    if (jump_pending()) {
        // nothing runs until the jump lands; a pipeline on the right of another
        // still owns the input it was handed
        if (t && t->kind == NODE_PIPE && (flags & EXEC_PIPE_TAIL) && in_fd != -1)
            close_if_open(in_fd);
        return exit_status;
    }
    if (!t) return set_status(0);
    if (stack_exhausted()) return -1;
    int depth = exec_state.depth;
    int area = current_area;
    current_area++;
    exec_state.depth++;
    int value = 0;
    bool stage = (in_fd != -1 || out_fd != -1) && compound_kind(t->kind);
    StageUnits units(stage ? in_fd : -1, stage ? out_fd : -1);
    switch (t->kind) {
        case NODE_SIMPLE: value = run_simple_node(t, in_fd, out_fd, flags, depth); break;
        case NODE_SUBSHELL: value = run_subshell(t, in_fd, out_fd, flags, depth); break;
        case NODE_PIPE: value = run_pipeline(t, in_fd, out_fd, flags); break;
        case NODE_SEQUENCE: value = run_sequence(t, in_fd, out_fd); break;
        case NODE_AND:
        case NODE_OR: value = run_and_or(t, in_fd, out_fd); break;
        case NODE_FOR:
        case NODE_SELECT:
        case NODE_WHILE:
        case NODE_UNTIL: value = run_loop(t, in_fd, out_fd); break;
        case NODE_CASE: value = run_case(t, in_fd, out_fd); break;
        case NODE_IF:
        case NODE_ELIF:
            if (t->right) {
                int c = execute(t->left, in_fd, out_fd, 0);
                value = execute(c == 0 ? t->right->left : t->right->right, in_fd, out_fd, 0);
            }
            break;
        case NODE_BRACE:
            if (t->left) value = execute(t->left, in_fd, out_fd, flags & EXEC_FUNCTION_BODY);
            break;
        case NODE_BACKGROUND:
            if constexpr (build_is_os2) {
                // a program is started and left running; what runs in the shell
                // itself (a builtin, a function, a compound command) runs now
                value = execute(t->left, in_fd, out_fd, flags | EXEC_BACKGROUND);
                break;
            }
            value = -1;
            if (!opt('w')) print_warning("sh: Async commands not supported");
            set_status(-1);
            break;
        case NODE_FUNCTION:
            value = define_function(t) ? 0 : 1;
            set_status(value);
            break;
        case NODE_TIME: run_time(t, in_fd, out_fd, &value); break;
        default: break;
    }
    units.end(value);
    exec_state.depth = depth;
    release_heredocs(current_area);
    release_area(current_area);
    current_area = area;
    after_node(t, value);
    return value;
}

int run_simple_command(ParseNode* t, int in_fd, int out_fd, int flags, char** words,
                       char** assigns, char** last_word_out) {
    bool subshell = t->kind == NODE_SUBSHELL;
    BuiltinHandler handler = nullptr;
    int bflags = 0;
    bool scope_open = false;
    if (!subshell) {
        bool has_word = words && words[0];
        if (opt('x') || function_traced())
            trace_command(has_word ? words : assigns);
        bool has_redirs = t->redirections && t->redirections[0];
        if (!has_word && !has_redirs) {
            bool substituted = command_substituted;
            bool failed = false;
            for (char** a = assigns; a && *a; a++) {
                int index;
                if (!assign_word(*a, &index)) {
                    failed = true;
                    break;
                }
            }
            // An assignment that fails and returns (an integer assignment's
            // arithmetic error in an interactive shell) has reported itself: the
            // command fails rather than reading as a success.
            if (failed) return set_status(-1);
            // x=$(cmd) reports how cmd ended, as users of other shells expect
            return set_status(substituted ? exit_status : 0);
        }
        if (has_word) handler = find_builtin(words[0], &bflags);
        bool special = (bflags & (BUILTIN_SPECIAL | BUILTIN_ENABLED)) ==
                       (BUILTIN_SPECIAL | BUILTIN_ENABLED);
        if ((assigns && assigns[0] && !special) || (flags & EXEC_REPLACE)) {
            if (push_scope(SCOPE_COPY_BACK) < 0) return -1;
            scope_open = true;
        }
        if (!handler) {
            for (char** a = assigns; a && *a; a++) {
                int index;
                if (!assign_word(*a, &index)) break;
                size_t n = strcspn(*a, "=[");
                char name[256];
                if (n >= sizeof name) n = sizeof name - 1;
                memcpy(name, *a, n);
                name[n] = 0;
                add_var_flags_at(name, index, VAR_EXPORT | VAR_LOCAL);
            }
        }
    }
    bool null_input = (flags & (EXEC_PIPE_HEAD | EXEC_PIPE_TAIL)) == EXEC_PIPE_HEAD && !exec_state.input_given;
    if (null_input) connect_null_input();
    // a unit the enclosing compound command has already put in place stays
    if (in_fd != -1 && (in_fd != stage_input || null_input)) redirect_std(in_fd, 0);
    if (out_fd != -1) {
        if (out_fd != stage_output) {
            flush_std();
            redirect_std(out_fd, 1);
        }
        sys_lseek(1, 0, 2);
    }
    flush_std();
    for (IoRedirect** r = t->redirections; r && *r; r++)
        if (!apply_redirection(*r, in_fd, out_fd)) return -1;
    InputGiven given(in_fd != -1 || redirects_input(t->redirections));
    if (subshell) {
        int value = execute(t->left, -1, -1, 0);
        restore_std(value, true);
        return value;
    }
    if (!words || !words[0]) {
        if (!(flags & EXEC_REPLACE)) restore_std(0, true);
        return 0;
    }
    int argc = count_words(words);
    *last_word_out = copy_string(words[argc - 1]);
    if (!handler || !(bflags & BUILTIN_ENABLED)) {
        int status;
        if (call_function(words, &status, scope_open)) return status;
    }
    int value = 0;
    bool not_found = false;
    if (!(bflags & BUILTIN_ENABLED)) {
        if (strpbrk(words[0], ":/\\") && check_restricted(words[0])) return -1;
        value = launch_command(words, flags, &not_found);
        if (!not_found) {
            restore_std(value, true);
            return value;
        }
    }
    if (handler) {
        if (is_exec_builtin(handler)) value = builtin_exec(t);
        else value = handler(argc, words);
        set_status(value);
    } else {
        if constexpr (build_is_os2) report_launch_failure(words[0], "not found");
        else print_warning("%s: %s", words[0], "not found");
        value = -1;
    }
    restore_std(value, true);
    return value;
}

bool call_function(char** words, int* status_out, bool scope_open) {
    bool had_exit_trap = exit_trap_set();
    FuncEntry* entry = find_function_entry(words[0]);
    ParseNode* def = entry ? entry->definition : nullptr;
    if (!def) return false;
    if (!scope_open && push_scope(SCOPE_COPY_BACK) < 0) {
        *status_out = -1;
        return true;
    }
    ExecFrames caller;
    int n = count_words(words);
    PositionalParams saved = swap_positional(words + 1, n - 1, words[0], true);
    GetoptsPosition position = getopts_save();
    ReturnFrame frame{exec_state.return_frame};
    int depth = caller.saved.depth, area = current_area;
    int status;
    // the stored tree runs itself; it stays while the call runs, whatever the
    // call does to its function
    struct Hold {
        DefinitionHold hold;
        explicit Hold(ParseNode* def) { hold_definition(&hold, def); }
        ~Hold() { end_hold(&hold); }
    } hold(def);
    try {
        exec_state.current_function = entry;
        exec_state.loop_frame = nullptr;
        exec_state.return_frame = &frame;
        status = execute(def->left, -1, -1, EXEC_FUNCTION_BODY);
        if (exec_state.pending_jump.kind == JUMP_RETURN && exec_state.pending_jump.function == &frame) {
            clear_jump();
            exec_state.depth = depth;
            current_area = area;
            status = exit_status;
        }
    } catch (...) {
        if (exec_state.pending_jump.function == &frame) clear_jump();
        caller.restore();
        restore_positional(saved);
        throw;
    }
    *status_out = status;
    if (!had_exit_trap && exit_trap_set()) run_function_exit_trap();
    getopts_restore(position);
    caller.restore();
    restore_positional(saved);
    return true;
}

int run_source(InputSource* source, char** args) {
    if (stack_exhausted()) return -1;
    ExecFrames caller;
    int depth = caller.saved.depth;
    int area = current_area;
    ParseSave outer;
    save_parse_state(outer);
    current_area++;
    PositionalParams saved{};
    bool swapped = false;
    if (args) {
        char* zero = vars.positional ? vars.positional[0] : nullptr;
        saved = swap_positional(args, count_words(args));
        if (zero) set_dollar_zero(zero);
        swapped = true;
    }
    push_env();
    exec_state.return_frame = nullptr;
    exec_state.loop_frame = nullptr;
    exec_state.exit_unwinds = true;
    int status = -1;
    auto restore = [&] {
        pop_env();
        delete_pending_launch_file();
        restore_parse_state(outer);
        caller.restore();
        if (swapped) restore_positional(saved);
    };
    try {
        RecoveryPoint point;
        int level = current_area;
        for (;;) {
            current_area = level;
            ParseNode* tree = parse_command(source);
            if (!tree) {
                if (scanner.errors) break;  // a syntax error ends the text
                status = 0;  // an empty command
                continue;
            }
            if (tree->kind == NODE_END) break;
            status = execute(tree, -1, -1, 0);
        }
    } catch (ShellUnwind&) {
        status = exit_status;
    } catch (...) {
        // exit from a subshell passes through: put the caller's state back first
        restore();
        exec_state.depth = depth;
        current_area = area;
        throw;
    }
    restore();
    finish_command(status, depth);
    release_heredocs(current_area);
    release_area(current_area);
    current_area = area;
    return status;
}

int execute_tree(ParseNode* node, int flags) { return execute(node, -1, -1, flags); }

void reset_exec_state() {
    clear_jump();
    exec_state.loop_frame = nullptr;
    exec_state.return_frame = nullptr;
    exec_state.subshell_exit = nullptr;
    exec_state.current_function = nullptr;
    exec_state.depth = 0;
}

void cleanup_after_command() {
    clear_jump();
    exec_state.input_given = false;
    env.recovery_point = nullptr;
    exec_state.depth = 0;
    delete_pending_launch_file();
    if (scope_depth() > 0) pop_scopes();
    if (saved_std_count() > 0) restore_std(0, true);
}
