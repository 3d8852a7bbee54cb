// The tree executor: runs parse trees inside the shell process.
#pragma once
#include "core/exec_state.h"

struct ParseNode;
struct InputSource;
struct FuncEntry;

enum : int {
    EXEC_REPLACE = 0x01,        // the command replaces the shell (exec)
    EXEC_FUNCTION_BODY = 0x02,  // the tree is a function body
    EXEC_BACKGROUND = 0x04,     // OS/2: command of an asynchronous list
    EXEC_DETACH = 0x08,         // OS/2: start detached
    EXEC_NOWAIT = 0x10,         // OS/2: do not wait
    EXEC_PIPE_HEAD = 0x20,      // inside a pipeline
    EXEC_PIPE_TAIL = 0x40,      // standard input comes from the previous stage
};

// Jump targets of break/continue, return and exit. exit is realised as an
// exception caught by the subshell or substitution that installed the frame.
struct LoopFrame {
    LoopFrame* link;  // the enclosing loop
};
struct ReturnFrame {
    ReturnFrame* saved;
};
struct SubshellFrame {
    SubshellFrame* saved;
};
struct SubshellExitJump {
    SubshellFrame* target;
};

// The executor's state as a construct found it. A subshell, loop, function
// call, substitution or nested command loop keeps one for as long as it runs;
// restore puts back the jump targets, the running function and whether leaving
// the shell unwinds, however the construct is left, normally or by an unwind, so
// that no target is left pointing into a frame that is gone and an exit that
// ended a subshell leaves the enclosing eval or $() as it was. The depth and the
// pending jump are the construct's to put back (from saved) where it lands one.
struct ExecFrames {
    const ExecState saved;
    ExecFrames() : saved(exec_state) {}
    ~ExecFrames() { restore(); }
    void restore() const {
        exec_state.loop_frame = saved.loop_frame;
        exec_state.return_frame = saved.return_frame;
        exec_state.subshell_exit = saved.subshell_exit;
        exec_state.current_function = saved.current_function;
        exec_state.exit_unwinds = saved.exit_unwinds;
    }
    ExecFrames(const ExecFrames&) = delete;
    ExecFrames& operator=(const ExecFrames&) = delete;
};

// Runs a node; in_fd/out_fd are descriptors to use as standard input/output or -1.
int execute(ParseNode* node, int in_fd, int out_fd, int flags);
// A simple-command node with its expanded words and assignments, or a subshell
// node with none. last_word_out receives a copy of the last word.
int run_simple_command(ParseNode* node, int in_fd, int out_fd, int flags, char** words,
                       char** assigns, char** last_word_out);
// True when a function of words[0]'s name exists; it was run and status_out holds its status.
bool call_function(char** words, int* status_out, bool scope_open);
// Commands of eval, . and traps: one at a time from the source until it is exhausted.
// args, when given, become the positional parameters (the caller's $0 kept).
int run_source(InputSource* source, char** args);
int finish_command(int status, int depth);
// Stores exit_status and the variable "?"; returns value.
int set_status(int value);
void trace_command(char** words);
void print_select_menu(int count, char** items);

// The command loop's calls, around each command it reads.
// Runs a tree; returns its status.
int execute_tree(ParseNode* node, int flags);
void reset_exec_state();      // loop, function and subshell chains; depth 0
void cleanup_after_command(); // launcher temp file, scopes, saved descriptors
