// The OS/2 shell's job builtins: detach, start, jobs, kill and wait, and the
// process-tree listing of jobs -p and the line editor's Jobs key.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/process.h"
#include "host/sysio.h"
#include "platform/os2/os2.h"

namespace {

constexpr const char* DETACH_USAGE = "detach program [ parameters ... ]";
constexpr const char* START_USAGE =
    "start [[ -dfWPFiCIS ] [ -c [ vilsna ]] [ -t title ] [ -e string ] [ program args.. ]] "
    "[ -A sessionId ]";
constexpr const char* JOBS_USAGE = "jobs [-lp] [ -P pid]";
constexpr const char* KILL_USAGE =
    "kill [ [-l] | [ [-sig] [ process id | %job number ] ... ] ]";
constexpr const char* WAIT_USAGE = "wait [ job ]";

// A title is cut to this many characters.
constexpr size_t START_TITLE_MAX = 33;

// ORDER: the order kill -l lists them in.
struct SignalName {
    const char* name;
    int flag;  // -1: end the process; otherwise the process flag raised (0 A, 1 B, 2 C)
};
const SignalName signal_names[] = {
    {"term", -1},
    {"usr1", 0},
    {"usr2", 1},
    {"usr3", 2},
};

// Folds only the ASCII letters A to Z, so the result does not depend on the locale. The loop stops
// at the end of the shorter text.
bool same_nocase(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    // Equal only when both texts ended together: "usr" against "usr1" leaves a terminator against
    // '1' and fails, so an abbreviated signal name does not match.
    return *a == *b;
}

// A process id operand: hexadecimal after 0x, octal after a leading 0,
// decimal otherwise, converted completely.
bool process_number(const char* text, long* out) {
    // Signs, a leading blank and empty text are refused before the conversion. The upper bound
    // below lets callers cast the result to int without losing bits.
    if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
    return parse_number(text, 0, out) && *out >= 0 && *out <= INT32_MAX;
}

// A target of kill or wait: a job reference or a number; -1 when neither.
long target_pid(const char* operand) {
    // "%2" hands "2" to the job lookup. Callers treat a negative result as a bad operand; zero
    // passes here and is turned away later by signal_process and builtin_wait.
    if (operand[0] == '%') return find_job(operand + 1);
    long n;
    return process_number(operand, &n) ? n : -1;
}

// Returns 0 or an errno value, which builtin_kill translates for its message. Process id 0 parses
// as a valid operand but ends here as ESRCH.
int signal_process(int pid, int flag) {
    // only the shell's own processes and their descendants take its signals
    if (pid <= 0 || !sys_is_descendant(pid)) return ESRCH;
    // The flag comes from signal_names: -1 gives SIGTERM, 0 SIGUSR1, 1 SIGUSR2, and 2 the signal
    // that sys_flag_c_signal chooses. A new table entry needs a case here too, or it falls into
    // the last one.
    int signo = flag < 0 ? SYS_SIGTERM : flag == 0 ? SYS_SIGUSR1 : flag == 1 ? SYS_SIGUSR2
                                                                          : sys_flag_c_signal();
    return sys_signal_tree(pid, signo);
}

// The line editor's display of a text: a tab advances to the next multiple of
// 8 from the column, a control character shows as '^' and the character 64 above.
void put_displayed(const char* text, int column) {
    for (const char* p = text; *p; p++) {
        // Unsigned, because a byte above 127 held in a signed char would be negative and pass the
        // control character test below.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\t') {
            // The body runs before the test, so a tab that already stands on a multiple of 8 still
            // advances: from column 8 it prints eight blanks and stops at 16.
            do {
                putchar(' ');
                column++;
            } while (column % 8);
        } else if (c < 32) {
            putchar('^');
            // Code 3 prints as ^C, since 3 + 64 is 'C'. The pair takes two columns, which later
            // tabs depend on.
            putchar(c + 64);
            column += 2;
        } else {
            putchar(c);
            column++;
        }
    }
}

// ---- the process-status records ----

// The records the system's process status call fills a buffer with: a type
// and the offset of the next record, then the data. Fields are 32 bits wide on
// this host, whose process ids do not fit in 16.
enum : uint32_t { REC_PROCESS = 0, REC_THREAD = 1, REC_MODULE = 2, REC_END = 0xFFFF };

// Fills buf with the chain; 0, or 111 (buffer overflow) with *needed the size
// that would hold it.
int query_process_status(std::vector<uint32_t>& buf, size_t* needed) {
    // Room for 8192 processes at most. The snapshot is taken anew on each call, so the size
    // reported by one call may not fit the next.
    std::vector<SysProcess> list(8192);
    int n = sys_list_processes(list.data(), static_cast<int>(list.size()));
    std::vector<std::string> modules;
    std::vector<uint32_t> out;
    // Numbers the program paths from 1 in order of first use and shares the number between
    // processes: paths a, b, a give 1, 2, 1. Zero is kept for a process without a path, and no
    // module record carries it.
    auto module_of = [&](const char* path) -> uint32_t {
        if (!*path) return 0;
        for (size_t i = 0; i < modules.size(); i++)
            if (modules[i] == path) return static_cast<uint32_t>(i + 1);
        modules.push_back(path);
        return static_cast<uint32_t>(modules.size());
    };
    // Appends one record. The second word is a placeholder until the data is in, then gets the
    // byte offset of the following record, counted from the start of the buffer. A first process
    // record has 2 + 4 words, so its offset is 24.
    auto record = [&](uint32_t type, std::initializer_list<uint32_t> data) {
        size_t at = out.size();
        out.push_back(type);
        out.push_back(0);
        out.insert(out.end(), data);
        out[at + 1] = static_cast<uint32_t>(out.size() * sizeof(uint32_t));
    };
    for (int i = 0; i < n; i++) {
        const SysProcess& p = list[static_cast<size_t>(i)];
        record(REC_PROCESS, {static_cast<uint32_t>(p.pid), static_cast<uint32_t>(p.parent), 0,
                             module_of(p.program)});
        // One record per thread, with the owner's id as the second data word. They must come after
        // the owner's process record, because list_process_tree counts them against processes it
        // has already read.
        for (int t = 0; t < p.threads; t++) record(REC_THREAD, {0, static_cast<uint32_t>(p.pid)});
    }
    for (size_t i = 0; i < modules.size(); i++) {
        size_t at = out.size();
        // Built by hand rather than with record, as the path has a variable length. The data is
        // the module number, the count of references, two unused words and then the path; the
        // reader finds the path at word 4 plus that count.
        out.push_back(REC_MODULE);
        out.push_back(0);
        out.push_back(static_cast<uint32_t>(i + 1));
        out.push_back(0);  // no referenced modules
        out.push_back(0);
        out.push_back(0);
        // Whole words for the path and its terminator, rounded up: 7 characters take 2 words, 8
        // characters take 3.
        size_t words = (modules[i].size() + 1 + 3) / 4;
        size_t start = out.size();
        out.resize(start + words, 0);
        memcpy(&out[start], modules[i].c_str(), modules[i].size() + 1);
        out[at + 1] = static_cast<uint32_t>(out.size() * sizeof(uint32_t));
    }
    out.push_back(REC_END);
    out.push_back(0);
    *needed = out.size() * sizeof(uint32_t);
    // The size is reported in either case, and on overflow buf is left untouched. The function
    // never grows buf itself; its current size is the capacity offered.
    if (*needed > buf.size() * sizeof(uint32_t)) return 111;
    std::copy(out.begin(), out.end(), buf.begin());
    return 0;
}

struct ListedProcess {
    int pid, parent, threads;
    uint32_t module;
    // Points into the record buffer of list_process_tree, so that buffer must stay unchanged until
    // the tree is printed.
    const char* name;  // the module's path, or null
    bool shown;
};

// Drops the directory and the last extension: "/bin/tool.exe" gives "tool". The result lives in
// the caller's buffer and is cut to its size.
const char* base_without_extension(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    snprintf(out, size, "%s", slash ? slash + 1 : path);
    if (char* dot = strrchr(out, '.')) *dot = 0;
    return out;
}

// Prints the process at index at, then its children depth first, each level two columns further
// in. The vector must not grow or be reordered during the recursion, since p refers into it.
void print_tree(std::vector<ListedProcess>& procs, size_t at, int indent) {
    ListedProcess& p = procs[at];
    p.shown = true;
    char name[64];
    // The empty string printed with width indent makes the blanks before the path; the other
    // columns stay aligned at every depth.
    printf("%5d %5d %3d %-8s %*s%s\n", p.pid, p.parent, p.threads,
           p.name ? base_without_extension(p.name, name, sizeof name) : "unknown", indent, "",
           p.name ? p.name : "");
    // a process shown once is not shown again, so a cycle of parent links ends
    for (size_t i = 0; i < procs.size(); i++)
        if (!procs[i].shown && procs[i].parent == p.pid && procs[i].pid != p.pid)
            print_tree(procs, i, indent + 2);
}

}  // namespace

// Prints nothing and reports success when the configured major version is 20 or higher. Otherwise
// it walks the record chain, joins processes with threads and modules, and prints the tree below
// root.
int list_process_tree(int root) {
    if (pc_info.os2_major >= 20) return 0;
    // the listing of a busy machine needs more than the first buffer: it grows
    // (to twice what the last query needed, since processes come and go between
    // two queries)
    std::vector<uint32_t> buf(8192 / sizeof(uint32_t));
    size_t needed = 0;
    int rc = query_process_status(buf, &needed);
    for (int tries = 0; rc == 111 && tries < 8; tries++) {
        // The size is in words: 40000 bytes needed gives 20000 + 1024 words, about twice the
        // demand. After eight retries that still overflow, the failure is reported below.
        buf.assign(needed * 2 / sizeof(uint32_t) + 1024, 0);
        rc = query_process_status(buf, &needed);
    }
    if (rc != 0) {
        print_warning("jobs: DosQProcStatus failed\n%s", os2_error_message(rc));
        return 1;
    }
    std::vector<ListedProcess> procs;
    std::vector<std::pair<uint32_t, const char*>> modules;
    size_t limit = buf.size();
    for (size_t at = 0; at + 1 < limit;) {
        uint32_t type = buf[at];
        // Offsets are stored in bytes, while buf is indexed in words.
        uint32_t next = buf[at + 1] / sizeof(uint32_t);
        // The next record must lie ahead and inside the buffer, so a bad offset ends the walk
        // instead of looping or running past the end.
        if (type == REC_END || next <= at || next > limit) break;
        const uint32_t* d = &buf[at + 2];
        if (type == REC_PROCESS) {
            procs.push_back({static_cast<int>(d[0]), static_cast<int>(d[1]), 0, d[3], nullptr, false});
        } else if (type == REC_THREAD) {
            for (ListedProcess& p : procs)
                if (p.pid == static_cast<int>(d[1])) {
                    p.threads++;
                    break;
                }
        } else if (type == REC_MODULE) {
            uint32_t count = d[1];
            modules.push_back({d[0], reinterpret_cast<const char*>(d + 4 + count)});
        }
        at = next;
    }
    // Names are joined only after the walk, because the module records follow all process records
    // in the chain. A process with module number 0 matches none and is printed as "unknown".
    for (ListedProcess& p : procs)
        for (auto& m : modules)
            if (m.first == p.module) {
                p.name = m.second;
                break;
            }
    // Sorting by process id makes print_tree list siblings in ascending order. It has to happen
    // before the first index is passed on.
    std::sort(procs.begin(), procs.end(),
              [](const ListedProcess& a, const ListedProcess& b) { return a.pid < b.pid; });
    printf("   PID  PPID TC Name     Program\n");
    // If root is not among the processes, only the heading appears and the result is still 0.
    for (size_t i = 0; i < procs.size(); i++)
        if (procs[i].pid == root) {
            print_tree(procs, i, 0);
            break;
        }
    fflush(stdout);
    return 0;
}

int builtin_detach(int argc, char** argv) {
    if (argc < 2) return usage(DETACH_USAGE);
    // Only -1 counts as failure; every other result of the launch becomes 0.
    return run_external(argv + 1, EXEC_DETACH) == -1 ? -1 : 0;
}

namespace {

// -c's letters: the session's control bits; false after the message.
bool start_control(StartData* sd, const char* letters) {
    // The letters build the value from zero, so the default of 8 set by builtin_start is lost once
    // -c is given. "ln" gives 2 + 8 = 10. Letters l and s clear each other's bit, as do v and i or
    // n and a in effect, so the later one wins.
    sd->control = 0;
    for (const char* p = letters; *p; p++) {
        switch (*p) {
            case 'v': sd->control &= ~1; break;
            case 'i': sd->control |= 1; break;
            case 'l': sd->control = (sd->control | 2) & ~4; break;
            case 's': sd->control = (sd->control | 4) & ~2; break;
            case 'n': sd->control |= 8; break;
            case 'a': sd->control &= ~8; break;
            default:
                print_warning("start: option must be one of [vilsna]");
                return false;
        }
    }
    return true;
}

// What the session runs: the program itself (-d, or a program found along
// PATH), the command processor (-C, with /c before a command) or the shell,
// followed by the words; null when memory ran out.
char** start_call(char** words, bool direct, bool command_processor) {
    StringVector* list = new_string_vector();
    if (!list) return nullptr;
    // The PATH search is made only when neither -d nor -C decided the matter. Anything other than
    // a binary is left to the shell.
    if (*words && !direct && !command_processor) {
        char found[SEARCH_PATH_SIZE];
        if (search_path(found, words[0]) == PROG_BINARY) direct = true;
    }
    bool ok = true;
    if (*words && direct) {
        // Steps past the program so that the loop below appends only its arguments. With -d but no
        // words, this branch is skipped and a command processor or shell is started instead.
        ok = sv_append(list, *words++);
    } else if (command_processor) {
        ok = sv_append(list, const_cast<char*>(get_var("COMSPEC", 0, false)));
        if (ok && *words) ok = sv_append(list, const_cast<char*>("/c"));
    } else {
        ok = sv_append(list, const_cast<char*>(get_var("SHELL", 0, false)));
    }
    for (; ok && *words; words++) ok = sv_append(list, *words);
    return ok ? sv_terminate(list) : nullptr;
}

}  // namespace

int builtin_start(int argc, char** argv) {
    StartData sd = {};
    sd.length = 50;
    sd.related = 1;
    sd.background = 1;
    sd.environment = START_ENV_SHELL;
    sd.session_type = 2;
    sd.control = 8;
    sd.width = sd.height = 100;
    bool direct = false, command_processor = false, option_seen = false;
    StringVector* strings = nullptr;
    char title[START_TITLE_MAX + 1];
    scanner_reset();
    // option_seen is set in the loop's step, after an option has been handled, so it is still
    // false while the first option is processed. The check under -A relies on this.
    for (int c; (c = scan_option(argc, argv, "St:dfWPFiCIe:c:A:", 0)) != -1; option_seen = true) {
        switch (c) {
            case 'd': direct = true; break;
            case 'S': direct = false; break;
            case 'C': command_processor = true; break;
            case 'f': sd.background = 0; break;
            case 'W': sd.background = 0; sd.session_type = 2; break;
            case 'P': sd.background = 0; sd.session_type = 3; break;
            case 'F': sd.background = 0; sd.session_type = 1; break;
            case 'I': sd.related = 0; break;
            case 'i':
                // Options -i and -e exclude each other in either order: here through the collected
                // strings, and under -e through the environment no longer being the default
                // marker.
                if (strings) return usage(START_USAGE);
                sd.environment = nullptr;
                break;
            case 'e':
                if (sd.environment != START_ENV_SHELL) return usage(START_USAGE);
                // Repeated -e options share one vector. sd.environment keeps its default marker
                // until the scan is over, which is what lets a second -e pass the test above.
                if (!strings) strings = new_string_vector();
                if (!strings || !sv_append(strings, const_cast<char*>(option_scanner.optionArg)))
                    return report_out_of_memory(MEMORY_WARNING, "start");
                break;
            case 't':
                snprintf(title, sizeof title, "%s", option_scanner.optionArg);
                // The title stays in this function's buffer, which outlives the launch below. A
                // second -t overwrites the first.
                sd.title = title;
                break;
            case 'c':
                if (!start_control(&sd, option_scanner.optionArg)) return 2;
                break;
            case 'A': {
                long session;
                const char* arg = option_scanner.optionArg;
                // -A must be the first option and the last word: both "start -f -A 5" and "start
                // -A 5 prog" give the usage message.
                if (option_seen || option_scanner.argIndex != argc || !process_number(arg, &session))
                    return usage(START_USAGE);
                int rc = sys_select_session(get_var("TMUX", 0, false), static_cast<int>(session));
                if (rc == 0) return 0;
                return print_warning("start: Cannot switch to session %lu\n%s",
                                     static_cast<unsigned long>(session),
                                     os2_error_message(369));
            }
            default: return usage(START_USAGE);
        }
    }
    int first = option_scanner.argIndex;
    char** words = argv + first;
    char** call = start_call(words, direct, command_processor);
    bool ok = call != nullptr;
    if (strings) {
        // Terminated only now, when no further -e can add a string.
        char** block = ok ? sv_terminate(strings) : nullptr;
        if (!block) ok = false;
        sd.environment = block;
    }
    if (!call || !ok) return report_out_of_memory(MEMORY_WARNING, "start");
    // The pointer refers to a local variable, so it must be cleared on every way out, including an
    // exception from run_external; otherwise it would dangle after the return.
    pending_session = &sd;
    int r;
    try {
        r = run_external(call, 0);
    } catch (...) {
        pending_session = nullptr;
        throw;
    }
    pending_session = nullptr;
    return r == -1 ? 1 : 0;
}

int builtin_jobs(int argc, char** argv) {
    bool long_form = false, tree = false;
    // With -p alone the tree starts at the shell itself; -P replaces the root and implies the
    // tree. The tree listing ignores -l.
    long pid = sys_getpid();
    scanner_reset();
    for (int c; (c = scan_option(argc, argv, "plP:", 0)) != -1;) {
        switch (c) {
            case 'l': long_form = true; break;
            case 'p': tree = true; break;
            case 'P':
                if (!process_number(option_scanner.optionArg, &pid))
                    return print_warning("jobs: bad process id (%s)", option_scanner.optionArg);
                tree = true;
                break;
            default: return usage(JOBS_USAGE);
        }
    }
    if (tree) return list_process_tree(static_cast<int>(pid));
    for (JobEntry* j = first_job(); j; j = next_job(j)) {
        char mark = j->number == current_job ? '+' : j->number == previous_job ? '-' : ' ';
        char head[64];
        int n = long_form ? snprintf(head, sizeof head, "[%d] %c %d\t", j->number, mark, j->pid)
                          : snprintf(head, sizeof head, "[%d] %c\t", j->number, mark);
        fputs(head, stdout);
        fflush(stdout);
        fflush(stderr);
        // The column reached after the head's tab, so that tabs in the command line up. "[1] +"
        // and its tab make n 6, giving column 8; a long head of 11 characters plus tab makes n 12,
        // giving 16.
        put_displayed(j->command, ((n - 1) / 8 + 1) * 8);
        putchar('\n');
    }
    fflush(stdout);
    return 0;
}

int builtin_kill(int argc, char** argv) {
    if (argc < 2) return usage(KILL_USAGE);
    if (strcmp(argv[1], "-l") == 0) {
        for (const SignalName& s : signal_names) printf("%s\n", s.name);
        return 0;
    }
    int first = 1;
    int flag = -1;
    if (argv[1][0] == '-') {
        const SignalName* found = nullptr;
        for (const SignalName& s : signal_names)
            if (same_nocase(argv[1] + 1, s.name)) found = &s;
        // Only names from the table are accepted, in any case, so "-9" is refused. The name is
        // checked before the operand count, so a bad name alone gets this message and not the
        // usage.
        if (!found) return print_warning("kill: bad signal name (%s)", argv[1] + 1);
        if (argc < 3) return usage(KILL_USAGE);
        flag = found->flag;
        first = 2;
    }
    // Stops at the first operand that fails; processes named before it have already been
    // signalled.
    for (int i = first; i < argc; i++) {
        long pid = target_pid(argv[i]);
        if (pid < 0) return print_warning("kill: bad process/job id (%s)", argv[i]);
        int err = signal_process(static_cast<int>(pid), flag);
        if (err)
            return print_warning("kill: Cannot signal process %s\n%s", argv[i],
                                 os2_error_message(os2_error_code(err)));
    }
    return 0;
}

int builtin_wait(int argc, char** argv) {
    if (argc > 2) return usage(WAIT_USAGE);
    ChildEnd end = {0, 0};
    bool waited = false;
    if (argc == 2) {
        long pid = target_pid(argv[1]);
        if (pid < 0) return print_warning("wait: bad process/job id (%s)", argv[1]);
        // Zero is not passed on but treated as no such child, which leads to the "not active"
        // message.
        int got = pid > 0 ? collect_child(static_cast<int>(pid), &end) : 0;
        if (got < 0) return -1;
        if (got == 0) return print_warning("wait: Process id (%s) not active", argv[1]);
        remove_job(got);
        waited = true;
    } else {
        // Collects children until none is left. The end of the last one collected decides the
        // result, and each is removed from the job table as it is collected.
        for (;;) {
            ChildEnd one;
            int got = collect_child(-1, &one);
            if (got < 0) return -1;
            if (got == 0) break;
            remove_job(got);
            end = one;
            waited = true;
        }
    }
    // Reached without a collected child only when wait had no operand and there was nothing to
    // collect.
    if (!waited) return -1;
    // A nonzero code takes precedence over the result: code 0 with result 3 returns 3, while code
    // 1 with result 0 returns 1.
    return end.code != 0 ? end.code : end.result;
}
