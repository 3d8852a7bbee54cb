// The job table, job references, the reports of ended processes and sessions,
// and the collection of background processes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/symtree.h"
#include "core/variables.h"
#include "host/files.h"
#include "host/process.h"
#include "host/sysio.h"
#include "interactive/history.h"
#include "platform/os2/os2.h"

// Keeps the shell's jobs in a tree ordered by number and ties them to the processes and sessions
// they stand for. add_job hands out a number and makes the new job current; the removals repair
// the current and previous references. Starts are noted in beside, sessions and handed_files, and
// these entries go again as collected and report_terminations learn of the ends.
// note_background_start only leaves a report, which after_simple_command prints, so the two have
// to run in that order around a command.
int current_job = 0, previous_job = 0;
bool jobs_warned = false;

namespace {

// Numbers run from 1 to this and then start over; 0 stands for no job.
constexpr int JOB_NUMBER_MAX = 32000;

TreeNode* job_table = nullptr;
// Where add_job starts looking for a free number; it stays within 1 to JOB_NUMBER_MAX.
int next_job_number = 1;

// The job just started, reported after the command that started it.
struct PendingReport {
    bool set;
    int number;
    int pid;
};
PendingReport pending_job_report = {false, 0, 0};

// Response files handed to programs left running: each is deleted once its
// program has been collected.
struct HandedFile {
    int pid;
    std::string name;
};
std::vector<HandedFile> handed_files;
// The programs started beside the shell and not yet collected.
std::vector<int> beside;
// The sessions started and not yet reported: the queue takes the word of no
// other (a session of an earlier shell that had the same queue, say).
std::vector<int> sessions;

// The two sides differ in type: search points at a bare int, key at a stored JobEntry. The
// pointers must not be swapped.
int compare_job(const void* search, const void* key) {
    int a = *static_cast<const int*>(search);
    int b = static_cast<const JobEntry*>(key)->number;
    return a < b ? -1 : a > b ? 1 : 0;
}

JobEntry* job_by_number(int number) {
    TreeNode* n = tree_find(&number, job_table, compare_job);
    return n ? static_cast<JobEntry*>(n->key) : nullptr;
}

// Changes of the table are made with the interrupt held back.
struct SignalsHeld {
    SignalsHeld() { sys_hold_signals(); }
    ~SignalsHeld() { sys_release_signals(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Unlinks the job and then frees it, so the caller's pointer is dead afterwards: a walk must stop
// here or have fetched its next entry before.
void drop_job(JobEntry* job) {
    int number = job->number;
    {
        SignalsHeld held;
        tree_delete(&number, &job_table, compare_job);
        if (previous_job == number) previous_job = 0;
        // With 5 current and 4 previous, dropping 5 makes 4 current and leaves no previous job;
        // dropping 4 leaves 5 current.
        if (current_job == number) {
            current_job = previous_job;
            previous_job = 0;
        }
    }
    // Freed only once the table no longer leads to them.
    release_block(job->command);
    release_block(job);
}

void make_current(JobEntry* job) {
    // Without this return, choosing the current job again would make it its own previous job.
    if (current_job == job->number) return;
    previous_job = current_job;
    current_job = job->number;
}

const char* end_text(int code) {
    switch (code) {
        case 0: return "Normal Exit";
        case 1: return "Hard error";
        case 2: return "Trapped";
        case 3: return "Killed";
        default: return "Unknown";
    }
}

// What is left to do once a process has been collected.
void collected(int pid) {
    for (size_t i = 0; i < beside.size(); i++)
        if (beside[i] == pid) {
            // Erasing shifts the later entries, so the loop has to end here.
            beside.erase(beside.begin() + static_cast<long>(i));
            break;
        }
    for (size_t i = 0; i < handed_files.size(); i++)
        if (handed_files[i].pid == pid) {
            remove_file(handed_files[i].name.c_str());
            handed_files.erase(handed_files.begin() + static_cast<long>(i));
            break;
        }
}

}  // namespace

// Returns the new number, or 0 when no number is free, memory runs out or the insertion fails. The
// command is copied.
int add_job(int pid, int session, const char* command) {
    int number = next_job_number;
    // Steps over numbers in use, going from 32000 back to 1. The bound on tries ends the search
    // when the table is full.
    for (int tries = 0; job_by_number(number) && tries < JOB_NUMBER_MAX; tries++)
        number = number >= JOB_NUMBER_MAX ? 1 : number + 1;
    if (job_by_number(number)) return 0;  // every number is taken
    // Moves on even if an allocation below fails; that number is then passed over until the
    // numbers come round.
    next_job_number = number >= JOB_NUMBER_MAX ? 1 : number + 1;

    // The entry has to outlive the area of the command being run, so both blocks are taken from
    // area 0 and the caller's area is put back before any return.
    int saved_area = current_area;
    current_area = 0;
    auto* job = static_cast<JobEntry*>(shell_alloc(sizeof(JobEntry)));
    char* text = job ? static_cast<char*>(shell_alloc(strlen(command) + 1)) : nullptr;
    current_area = saved_area;
    if (!job || !text) {
        release_block(job);
        return 0;
    }
    strcpy(text, command);
    // "c:\bin\x" is kept as "c:/bin/x", so a text reference given to find_job matches only with
    // forward slashes.
    for (char* p = text; *p; p++)
        if (*p == '\\') *p = '/';
    job->number = number;
    job->pid = pid;
    job->session = session;
    job->command = text;
    // Held until the return, so that the tree and the two job references change together. A failed
    // insertion leaves the references as they were.
    SignalsHeld held;
    if (!tree_insert(job, &job_table, compare_job)) {
        release_block(text);
        release_block(job);
        return 0;
    }
    previous_job = current_job;
    current_job = number;
    return number;
}

void remove_job(int pid) {
    // Drops the lowest-numbered job with this PID and returns at once, since j is freed. An
    // unknown PID changes nothing.
    for (JobEntry* j = first_job(); j; j = next_job(j))
        if (j->pid == pid) {
            drop_job(j);
            return;
        }
}

void remove_job_of_session(int session) {
    // Session 0 marks a job that is a plain process, so a search for 0 must not match one.
    for (JobEntry* j = first_job(); j; j = next_job(j))
        if (j->session == session && session != 0) {
            drop_job(j);
            return;
        }
}

JobEntry* first_job() {
    TreeNode* n = tree_first(job_table);
    return n ? static_cast<JobEntry*>(n->key) : nullptr;
}

// Looks the job up again by number instead of keeping a tree position, so other entries may be
// dropped between steps, but job itself must still be allocated.
JobEntry* next_job(JobEntry* job) {
    TreeNode* n = tree_find(&job->number, job_table, compare_job);
    n = n ? tree_next(n) : nullptr;
    return n ? static_cast<JobEntry*>(n->key) : nullptr;
}

bool running_jobs() { return job_table != nullptr; }

// Returns the PID, or -1 when nothing matches. A hit also becomes current: with 3 current and 2
// previous, "-" finds 2 and leaves 3 as previous. Text references take the lowest-numbered match.
int find_job(const char* spec) {
    JobEntry* found = nullptr;
    long number;
    // A reference that starts with a digit but is refused by parse_number goes on to the text
    // comparison below. The range is checked before the long is narrowed.
    if (*spec >= '0' && *spec <= '9' && parse_number(spec, 10, &number)) {
        found = number > 0 && number <= JOB_NUMBER_MAX ? job_by_number(static_cast<int>(number))
                                                       : nullptr;
    } else if (strcmp(spec, "%") == 0 || strcmp(spec, "+") == 0 || !*spec) {
        found = current_job ? job_by_number(current_job) : nullptr;
    } else if (strcmp(spec, "-") == 0) {
        found = previous_job ? job_by_number(previous_job) : nullptr;
    } else if (*spec == '?') {
        for (JobEntry* j = first_job(); j && !found; j = next_job(j))
            if (strstr(j->command, spec + 1)) found = j;
    } else {
        size_t n = strlen(spec);
        for (JobEntry* j = first_job(); j && !found; j = next_job(j))
            if (strncmp(j->command, spec, n) == 0) found = j;
    }
    if (!found) return -1;
    make_current(found);
    return found->pid;
}

void note_background_start(int pid, const char* command, bool record, char* response,
                           bool child) {
    // Only a child can be collected later; a program that is none must stay out of beside, which
    // end_background_processes waits to see empty.
    if (child) beside.push_back(pid);
    if (response && *response) {
        // The file now belongs to this list, and the caller's name is emptied to show it.
        handed_files.push_back({pid, response});
        *response = 0;
    }
    if (!record) return;
    // the command line that started the job is the newest history line
    const char* line = history_on ? history_entry(history_last_number()) : nullptr;
    int number = add_job(pid, 0, line && *line ? line : command);
    if (number) pending_job_report = {true, number, pid};
}

void note_session_start(int session) { sessions.push_back(session); }

void before_simple_command(char** words) {
    // Consecutive exit commands leave the flag alone; any other command, or one without words,
    // clears it.
    if (!words || !words[0] || strcmp(words[0], "exit") != 0) jobs_warned = false;
}

void after_simple_command() {
    if (!pending_job_report.set) return;
    pending_job_report.set = false;
    fflush(stdout);
    print_message("[%d] %d", pending_job_report.number, pending_job_report.pid);
    fflush(stderr);
}

// Returns the PID collected, 0 when there is nothing to collect, or -1 when a signal set
// interrupted. Other signals only restart the wait. The job table is not changed here.
int collect_child(int pid, ChildEnd* end) {
    for (;;) {
        int err = 0;
        int got = sys_collect_child(pid, false, end, &err);
        if (got > 0) {
            collected(got);
            return got;
        }
        if (err == EINTR) {
            poll_signals();
            if (interrupted) return -1;
            continue;
        }
        return 0;
    }
}

void report_terminations() {
    int message[2];
    // A message is two ints, the session and its result. No message, or one of another length,
    // ends the loop.
    while (sys_receive_message(os2_queue_descriptor(), message, sizeof message) ==
           static_cast<long>(sizeof message)) {
        bool ours = false;
        for (size_t i = 0; i < sessions.size() && !ours; i++)
            if (sessions[i] == message[0]) {
                // Removed at once, so a second message about the same session is ignored.
                sessions.erase(sessions.begin() + static_cast<long>(i));
                ours = true;
            }
        if (!ours) continue;
        remove_job_of_session(message[0]);
        fflush(stdout);
        print_message("Session %d terminated - Normal Exit (%d)", message[0], message[1]);
    }
    for (;;) {
        ChildEnd end;
        int err = 0;
        int pid = sys_collect_child(-1, true, &end, &err);
        if (pid < 0 && err == EINTR) continue;
        // 0 means that no child has ended yet; a negative value here is an error other than an
        // interruption.
        if (pid <= 0) break;
        collected(pid);
        remove_job(pid);
        fflush(stdout);
        print_message("Process %d terminated - %s (%d)", pid, end_text(end.code), end.result);
    }
    // a job that is no child of the shell (detached under option m) leaves the
    // table once its process is gone
    for (JobEntry* j = first_job(); j;) {
        // Fetched first, because next_job reads the number of an entry that drop_job may free.
        JobEntry* next = next_job(j);
        // Sessions are left to the queue and descendants to the collection above, which reports
        // them; what is dropped here goes without a message.
        if (j->session == 0 && !sys_is_descendant(j->pid) && !sys_process_exists(j->pid))
            drop_job(j);
        j = next;
    }
    fflush(stderr);
}

void end_background_processes() {
    // the processes started beside the shell end with it: each is asked to end
    // (as kill does), and what is still there after a while is ended outright
    if (beside.empty()) return;
    for (int pid : beside) sys_signal_tree(pid, SYS_SIGTERM);
    int64_t until = sys_monotonic_ms() + 2000;
    bool forced = false;
    while (!beside.empty()) {
        ChildEnd end;
        int err = 0;
        // Takes whichever child has ended; one that is not in beside is collected as well and
        // leaves the list unchanged.
        int got = sys_collect_child(-1, true, &end, &err);
        if (got > 0) {
            collected(got);
            continue;
        }
        // No children are left to wait for, even if beside still names some.
        if (got < 0 && err == ECHILD) break;
        if (got < 0 && err != EINTR) break;
        // Happens once, after 2000 ms; the loop then goes on collecting.
        if (!forced && sys_monotonic_ms() > until) {
            for (int pid : beside) sys_end_tree_now(pid);
            forced = true;
        }
        sys_pause_ms(10);
    }
}
