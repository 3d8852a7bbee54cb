// The tree executor: runs parse trees inside the shell process.
#pragma once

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
// break, continue and return record the jump here and return normally. While one
// is pending, execute runs nothing and every construct stops running further
// commands; the loop or function call it names clears it. Loop and function
// frames are hidden inside subshells, substitutions, eval, . and traps, so a jump
// never has to cross one of those.
enum : int { JUMP_NONE = 0, JUMP_BREAK = 1, JUMP_CONTINUE = 2, JUMP_RETURN = 3 };
struct PendingJump {
    int kind;
    LoopFrame* loop;        // break and continue
    ReturnFrame* function;  // return
};
extern PendingJump pending_jump;
inline bool jump_pending() { return pending_jump.kind != JUMP_NONE; }
struct SubshellFrame {
    SubshellFrame* saved;
};
struct SubshellExitJump {
    SubshellFrame* target;
};

extern LoopFrame* loop_frame;
extern ReturnFrame* return_frame;
extern SubshellFrame* subshell_exit;
extern FuncEntry* current_function;

// The jump targets and the running function as a construct found them. A
// subshell, loop, function call or nested command loop keeps one for as long as
// it runs, and it puts them back however the construct is left, normally or by
// an unwind, so that no target is left pointing into a frame that is gone.
struct ExecFrames {
    ReturnFrame* return_frame;
    LoopFrame* loop_frame;
    SubshellFrame* subshell_exit;
    FuncEntry* current_function;
    ExecFrames()
        : return_frame(::return_frame), loop_frame(::loop_frame),
          subshell_exit(::subshell_exit), current_function(::current_function) {}
    ~ExecFrames() { restore(); }
    void restore() const {
        ::return_frame = return_frame;
        ::loop_frame = loop_frame;
        ::subshell_exit = subshell_exit;
        ::current_function = current_function;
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
void reset_exec_state();      // loop, function and subshell chains; exec_depth = 0
void cleanup_after_command(); // launcher temp file, scopes, saved descriptors
