// Descriptors: the files the shell opened, the private range 10-41, the saves of
// the standard descriptors per execution depth, redirections and pipe files.
#pragma once

struct IoRedirect;

inline constexpr int PRIVATE_FD_FIRST = 10;
inline constexpr int PRIVATE_FD_LAST = 41;

// Open modes of open_tracked.
enum : int {
    OPEN_READ = 1,       // <, the null device for a pipeline head
    OPEN_READWRITE = 2,  // <>
    OPEN_CREATE = 3,     // > and >|: write-only, create, truncate
    OPEN_APPEND = 4,     // >>: write-only, then seek to the end (no create)
    OPEN_PIPE = 5,       // pipe file: read-write, create, truncate, private permissions
};

struct OpenFileRecord {
    OpenFileRecord* link;
    char* path;
    bool delete_on_close;
    int capacity;
    int count;
    int mode;
    int* handles;  // -1 marks a free slot
    bool stage_output;  // the pipe file a running pipeline stage writes
};

// Thrown when a write of the shell into the pipe file of a running stage fails
// (its file system is full): the stage ends there, and whoever runs it goes on
// with what was written. Caught where the stage was started, which compares
// the record with its own.
struct StageWriteFailed {
    const OpenFileRecord* file;
};

// Opens path (fixed, device names mapped) and records it; -1 on failure.
int open_tracked(bool delete_on_close, const char* path, int mode);
OpenFileRecord* find_open_file(int fd);
// Makes new_fd another handle of fd's record (marking it private when >= 10).
int add_handle(int fd, int new_fd);
// Forgets fd in its record (deleting a delete-on-close file after its last
// handle); closes fd when really_close.
int close_tracked(int fd, bool really_close = true);
void close_if_open(int fd);
// A private copy (10-41) of fd, fd itself closed; -1 with "too many files open".
int move_fd_high(int fd);
// Makes target refer to what fd refers to, saving a standard target first; fd -1
// leaves target closed. Returns target, or a negative value.
int redirect_std(int fd, int target);
// Undoes the saves of the current depth and deeper; with restore false the
// saves of exactly this depth are dropped, leaving the redirections in force.
int restore_std(int status, bool restore);
// The private copy that holds what standard unit 0, 1 or 2 was before it was
// redirected at the current depth; -2 when it was closed, -1 when not redirected.
int saved_std_at_depth(int unit);
// Holds (or lets go of) the saves of the current depth: while held, a restore at
// this same depth leaves them (and what they put back) alone; one from a lower
// depth, after an error say, still undoes them.
void hold_std_saves(bool held);
// One redirection; in_fd/out_fd are the pipe connections of the command.
bool apply_redirection(IoRedirect* redir, int in_fd, int out_fd);
// A temporary file for a pipeline (deleted when its last descriptor closes).
int create_pipe_file();
// Marks the pipe file behind fd as the output of a running stage, or no longer.
// Answers its record (none when fd has none).
const OpenFileRecord* set_stage_output(int fd, bool on);
// After a write to fd failed and was reported: when fd refers to the pipe file
// of a running stage, the stage ends (StageWriteFailed); otherwise returns.
void end_stage_after_failed_write(int fd);
// Connects the null device to standard input (head of a pipeline).
void connect_null_input();
// 0 query failed, 2 file, 4 character device, 8 the console input.
int device_kind(int fd);
// In a restricted shell: "%s: restricted" and true.
bool check_restricted(const char* name);
// Closes the shell-private descriptors that no stream uses; with tracked_only, just
// those of files the shell opened itself (what an ending shell must close, so that
// its pipe and here-document files go: the others the end of the process closes).
void close_private_fds(bool tracked_only = false);
// Closes every shell-private descriptor and stream (leaving the shell).
void close_all_private();
// Count of FdSave records (the command loop restores what is left).
int saved_std_count();
