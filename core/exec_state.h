// The executor's mutable state: its jump targets, the pending jump, the running
// function and its nesting depth. It lives here, below exec/, because the
// variable scopes and the error routines read the depth too.
#pragma once

struct LoopFrame;
struct ReturnFrame;
struct SubshellFrame;
struct FuncEntry;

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

struct ExecState {
    // The jump targets and the running function; ExecFrames (exec/executor.h)
    // puts these back when a construct ends, with exit_unwinds.
    LoopFrame* loop_frame;         // innermost loop (break, continue)
    ReturnFrame* return_frame;     // innermost function call (return)
    SubshellFrame* subshell_exit;  // innermost subshell or substitution (exit)
    FuncEntry* current_function;
    PendingJump pending_jump;
    // Nesting depth of execute; scopes and descriptor saves remember the depth
    // they were made at.
    int depth;
    // Set while a construct runs whose standard input its caller gave it, through
    // a pipe or a redirection: the first command of a pipeline inside it (in a
    // function, eval, a redirected compound command) reads that input, as a filter
    // function expects. Elsewhere it reads the null device.
    bool input_given;
    bool reporting_depth;  // "recursion too deep" is being reported
    // leave_shell unwinds instead of ending: set by ., eval, traps and $() for
    // the text they run, cleared by exit and wherever the shell must end.
    bool exit_unwinds;
};
extern ExecState exec_state;

inline bool jump_pending() { return exec_state.pending_jump.kind != JUMP_NONE; }
inline void clear_jump() { exec_state.pending_jump = {JUMP_NONE, nullptr, nullptr}; }
