// The OS/2 shell's own services: programs started with or without waiting,
// detached processes, sessions, the job table and its reports, the window-list
// title, the shell's semaphore and termination queue and the system's messages.
#pragma once
#include <vector>

// How os2_launch starts a program.
enum LaunchMode : int {
    LAUNCH_MODE_WAIT = 0,         // an ordinary command: waited for
    LAUNCH_MODE_JOB = 1,          // a command of `&`: recorded as a job
    LAUNCH_MODE_REPLACE = 2,      // exec
    LAUNCH_MODE_PIPE_MEMBER = 3,  // a stage of a real pipe, waited for by the pipeline
    LAUNCH_MODE_DETACHED = 4,     // detach, and `&` under option m
};

// One background process (or session) started by the shell.
struct JobEntry {
    int number;     // 1 .. 32000
    int pid;
    int session;    // 0 for a process in the shell's own session
    char* command;  // the command line that started it (permanent)
};

// The OS/2 start-data structure that `start` fills for the next launch.
struct StartData {
    int length;         // 50
    int related;        // 1 a child session, 0 independent
    int background;     // 1 background, 0 foreground
    int trace;
    char* title;        // none, or the session's title
    const char* program;
    char* inputs;       // the quoted arguments, joined by blanks
    const char* queue;  // the termination queue's name
    char** environment; // ENV_SHELL (the shell's), null (none) or the -e strings
    int inherit;
    int session_type;   // 1 full screen, 2 text window, 3 Presentation Manager
    int program_handle;
    int control;        // 1 invisible, 2 maximized, 4 minimized, 8 stays open
    int x, y, width, height;
};
// The environment field's marker for "the shell's environment".
extern char** const START_ENV_SHELL;

// The start request prepared by `start` for the next launch, or none.
extern StartData* pending_session;
// Set by exit after it refused once because of running jobs; every other
// simple command clears it.
extern bool jobs_warned;
// The last OS/2 return code of a start (0 when it succeeded) and the module or
// file that made it fail (empty when none).
extern int last_os_error;
extern char failed_object[195];

// Start-up: the shell's semaphore and termination queue (a failure to make
// either ends the shell). os2_shutdown closes both; every way out calls it.
void os2_init();
void os2_shutdown();

// Starts the found program host_path (argv as the user gave it) for the
// launcher: a session when `start` asked for one, a detached process, a
// background job, or a program waited for. The status (the exit code of a
// program waited for, 0 for one left running), or -1 with *error_out the host's
// error number. response: the response file handed to the program, which a
// program left running deletes when it has been collected; emptied then.
int os2_dispatch(const char* host_path, char** argv, char** envp, int flags, char* response,
                 int* error_out);
// Whether os2_dispatch takes a launch with these flags (the executor's pipe
// stages that are waited for by the pipeline stay with the launcher).
bool os2_takes_launch(int flags);
// Starts a pipeline stage without waiting, in a process group of its own when
// the pipeline runs in the background.
int os2_start_pipe_member(const char* host_path, char** argv, char** envp, int flags,
                          int* error_out);

// The argument block a program is started with: argv[0]; the quoted arguments
// joined by blanks; "~" and argv[0]; each argument as it is ("~" for an empty
// one, one more '~' before one that begins with '~'); an empty string.
std::vector<char> argument_block(char** argv);
// The argument vector that a program knowing the convention finds in a block
// (the strings from the third on, read back), null-terminated; it points into
// the block. Empty when the block is not of that form.
std::vector<char*> vector_of_block(std::vector<char>& block);

// The report of a failed launch: "name: text", then the failing module or the
// system's message for the last start's return code.
void report_launch_failure(const char* name, const char* text);
// Forgets what the last failed start left for its report (a new launch begins).
void forget_launch_failure();
// The system's message text for a return code ("SYS%.4d: ..."), in a static buffer.
const char* os2_error_message(int code);
// The OS/2 return code for a host error number.
int os2_error_code(int host_error);

// The job table.
int add_job(int pid, int session, const char* command);
void remove_job(int pid);
void remove_job_of_session(int session);
// A job by the text after '%': its PID (the job becomes the current one), or -1.
int find_job(const char* spec);
// The jobs in number order: first, then next of one, null at the end.
JobEntry* first_job();
JobEntry* next_job(JobEntry* job);
extern int current_job, previous_job;
bool running_jobs();

// Before a simple command runs (it clears the exit warning unless it is exit)
// and after it (the report of a job it started: "[n] pid").
void before_simple_command(char** words);
void after_simple_command();
// The ends of sessions and background processes, before each prompt.
void report_terminations();

// Waiting for background processes: one (pid) or any (-1). The process id
// collected and how it ended, 0 when pid is no child of the shell (nothing to
// wait for), -1 when interrupted by a signal the shell must serve.
struct ChildEnd;
int collect_child(int pid, ChildEnd* end);

// The window-list entry's title: title, or the shell's own (null).
void set_window_title(const char* title);

// The process tree below root as `jobs -p` shows it; the status.
int list_process_tree(int root);

// For the launcher: a program started beside the shell (its response file,
// when it got one, goes when it has been collected); record: enter it in the
// job table and report it after the command; child: it is a child of the shell.
void note_background_start(int pid, const char* command, bool record, char* response,
                           bool child);
// A session started: its end is reported when the queue brings it.
void note_session_start(int session);
// At the shell's end: the programs started beside it are ended and collected.
void end_background_processes();
// The termination queue's descriptor (-1 when there is none).
int os2_queue_descriptor();
