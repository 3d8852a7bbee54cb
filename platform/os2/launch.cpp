// Starting programs in the OS/2 shell: waited for, as background jobs, as pipe
// stages, detached, or in sessions of their own; the argument block, the
// window-list title, the semaphore and queue, and the system's messages.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "host/files.h"
#include "host/process.h"
#include "host/sysio.h"
#include "language/scanner.h"
#include "platform/os2/os2.h"

// Starts programs for the OS/2 shell and turns host errors into OS/2 codes and texts. os2_dispatch
// chooses between a session, a program left running and one waited for; start_session and
// os2_launch do the work, both passing the arguments through argument_block and vector_of_block. A
// failure stays in last_os_error and failed_object until report_launch_failure prints and clears
// it, or another start overwrites it. os2_init must run before sessions are started, because the
// queue it claims is named in their requests and read for their ends.
char** const START_ENV_SHELL = reinterpret_cast<char**>(1);
// While this is set, os2_dispatch starts whatever it is given as a session, before it looks at the
// flags.
StartData* pending_session = nullptr;
int last_os_error = 0;
// What a failed start could not find, or the session manager's message. When it is not empty,
// report_launch_failure prints it in place of the text for last_os_error.
char failed_object[195] = "";

namespace {

// OS/2 return codes the shell meets.
enum : int {
    OS2_FILE_NOT_FOUND = 2,
    OS2_PATH_NOT_FOUND = 3,
    OS2_TOO_MANY_OPEN_FILES = 4,
    OS2_ACCESS_DENIED = 5,
    OS2_NOT_ENOUGH_MEMORY = 8,
    OS2_INVALID_DATA = 13,
    OS2_SHARING_VIOLATION = 32,
    OS2_NO_PROC_SLOTS = 89,
    OS2_INTERRUPT = 95,
    OS2_BUFFER_OVERFLOW = 111,
    OS2_WAIT_NO_CHILDREN = 128,
    OS2_BAD_ARGUMENTS = 160,
    OS2_ALREADY_EXISTS = 183,
    OS2_BAD_EXE_FORMAT = 193,
    OS2_INVALID_PROCID = 303,
    OS2_MR_MID_NOT_FOUND = 317,
    OS2_QUE_DUPLICATE = 332,
    OS2_SMG_INVALID_SESSION_ID = 369,
    OS2_SMG_START_IN_BACKGROUND = 457,
};

struct Message {
    int code;
    const char* text;
};
// The texts of the system's message file that the shell shows.
const Message messages[] = {
    {OS2_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {OS2_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {OS2_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {OS2_ACCESS_DENIED, "Access is denied."},
    {OS2_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {OS2_INVALID_DATA, "The data is invalid."},
    {OS2_SHARING_VIOLATION,
     "The process cannot access the file because\r\nit is being used by another process."},
    {OS2_NO_PROC_SLOTS, "The system cannot start another process at this time."},
    {OS2_INTERRUPT, "A system call has been interrupted."},
    {OS2_BUFFER_OVERFLOW, "The buffer is too small for the information requested."},
    {OS2_WAIT_NO_CHILDREN, "There are no child processes to wait for."},
    {OS2_BAD_ARGUMENTS, "One or more arguments are not correct."},
    {OS2_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {OS2_BAD_EXE_FORMAT, "The file is not a valid OS/2 application.\r\n"},
    {OS2_INVALID_PROCID, "The process identification number is not valid."},
    {OS2_QUE_DUPLICATE, "The queue name already exists."},
    {OS2_SMG_INVALID_SESSION_ID, "The session identifier is not valid."},
    {OS2_SMG_START_IN_BACKGROUND, "The session was started in the background."},
};

// The largest number that fits the five digits of the name patterns.
constexpr int OBJECT_NUMBER_MAX = 99999;
constexpr int TITLE_MAX = 60;

int semaphore_fd = -1;
int queue_fd = -1;
// "\SEM\SHELL\00000" takes 16 characters, so the patterns fit with room to spare.
char semaphore_name[32] = "";
char queue_name[32] = "";

// The first free name of the pattern; -1 (and the return code in *code) when
// none can be made.
int claim_numbered(const char* pattern, bool receives, char* name_out, size_t size, int* code) {
    for (int n = 0; n <= OBJECT_NUMBER_MAX; n++) {
        snprintf(name_out, size, pattern, n);
        int fd = sys_claim_name(name_out, receives);
        if (fd >= 0) return fd;
        int err = sys_errno();
        // Only a name in use leads on to the next number; any other error ends the search at once.
        // name_out then still holds the last name tried, so only the result tells whether it was
        // claimed.
        if (err != EADDRINUSE) {
            *code = os2_error_code(err);
            return -1;
        }
    }
    *code = receives ? OS2_QUE_DUPLICATE : OS2_ALREADY_EXISTS;
    return -1;
}

// Whether the commands come from the terminal of an interactive shell.
bool commands_from_terminal() {
    if (!interactive) return false;
    // An alias lies on top of the input it was typed in, so aliases are stepped through to the
    // source below. Any other kind of source on top, except the terminal, gives false.
    InputSource* s = scanner.source;
    while (s && s->kind == SRC_ALIAS && s->link) s = s->link;
    return s && s->kind == SRC_TERMINAL;
}

// The last path component, after '/' or '\'.
const char* base_of(const char* path) {
    const char* base = path;
    // "c:\os2/e.exe" gives "e.exe"; a path that ends in a separator gives an empty string.
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

}  // namespace

// ---- the argument block ----

std::vector<char> argument_block(char** argv) {
    // The block holds argv[0], the quoted arguments joined by blanks, "~" with argv[0], each exact
    // argument, and an empty string as the end. For prog with the arguments x and an empty one,
    // the exact part is "~prog", "x", "~". argv[0] must not be null.
    std::vector<char> block;
    auto put = [&](const char* s) { block.insert(block.end(), s, s + strlen(s) + 1); };
    put(argv[0]);
    std::vector<char> joined;
    for (char** a = argv + 1; *a; a++) {
        if (a != argv + 1) joined.push_back(' ');
        const char* q = quote_argument(*a);
        joined.insert(joined.end(), q, q + strlen(q));
    }
    joined.push_back(0);
    block.insert(block.end(), joined.begin(), joined.end());
    block.push_back('~');
    put(argv[0]);
    for (char** a = argv + 1; *a; a++) {
        // An empty string would read as the end of the block, so an empty argument is written as a
        // lone "~".
        if (!**a) {
            put("~");
            continue;
        }
        // Doubling the mark keeps a real "~" argument, written "~~", apart from an empty one.
        if (**a == '~') block.push_back('~');
        put(*a);
    }
    block.push_back(0);
    return block;
}

// Undoes the exact part of argument_block. The pointers lead into block, which must outlive them
// and must not grow; it is also changed in place. The result is empty when the exact part is
// missing, and otherwise ends with a null.
std::vector<char*> vector_of_block(std::vector<char>& block) {
    std::vector<char*> v;
    char* p = block.data();
    char* end = p + block.size();
    p += strlen(p) + 1;  // argv[0] as typed
    p += strlen(p) + 1;  // the joined arguments
    if (p >= end || *p != '~') return v;
    v.push_back(p + 1);  // "~" argv[0]
    p += strlen(p) + 1;
    while (p < end && *p) {
        char* s = p;
        // p moves on before the string is changed: shortening "~" first would make strlen stop too
        // early.
        p += strlen(p) + 1;
        // The lone mark becomes an empty string again; for a doubled one the pointer skips the
        // first "~".
        if (strcmp(s, "~") == 0) s[0] = 0;
        else if (s[0] == '~') s++;
        v.push_back(s);
    }
    v.push_back(nullptr);
    return v;
}

namespace {

// ---- application types ----

// A program of the windowing system (a Presentation Manager application on
// this host): an executable that names one of the graphical toolkits' libraries.
bool is_windowing_program(const char* host_path) {
    // Looked for as plain bytes, so an entry without a version also finds longer names: "libgtk-"
    // matches "libgtk-3.so.0".
    static const char* const libraries[] = {"libX11.so", "libxcb.so", "libwayland-client.so",
                                            "libgtk-", "libQt5Gui", "libQt6Gui"};
    int fd = sys_open(host_path, SYS_RDONLY | SYS_NOINHERIT);
    if (fd < 0) return false;
    // Only this much of the start of the file is searched; a library named further on does not
    // count.
    constexpr size_t PROBE = 64 * 1024;
    std::vector<char> buf(PROBE);
    long n = 0;
    // A read may return less than was asked for, so reading goes on until the buffer is full, the
    // file ends or an error comes.
    while (n < static_cast<long>(PROBE)) {
        long r = sys_read(fd, buf.data() + n, PROBE - static_cast<size_t>(n));
        if (r <= 0) break;
        n += r;
    }
    sys_close(fd);
    // Scripts and other files that are not ELF are never windowing programs. The length test keeps
    // the comparison within what was read.
    if (n < 4 || memcmp(buf.data(), "\177ELF", 4) != 0) return false;
    for (const char* lib : libraries) {
        size_t len = strlen(lib);
        // The data contains nul bytes, at which a string search would stop.
        for (long i = 0; i + static_cast<long>(len) <= n; i++)
            if (memcmp(buf.data() + i, lib, len) == 0) return true;
    }
    return false;
}

void set_bang(int pid) { set_int_var("!", 0, pid); }

void record_failure(int err) {
    last_os_error = os2_error_code(err);
    // Cleared so that the report shows the text for the code and not an object left from an
    // earlier failure.
    failed_object[0] = 0;
}

// The program interpreter (the dynamic loader) an executable names, when it
// does not exist: the module whose absence makes the start fail. False when
// the file names none or it is there.
bool missing_loader(const char* host_path, char* out, size_t size) {
    int fd = sys_open(host_path, SYS_RDONLY | SYS_NOINHERIT);
    if (fd < 0) return false;
    unsigned char header[64];
    bool found = false;
    if (sys_read(fd, header, sizeof header) == static_cast<long>(sizeof header) &&
        memcmp(header, "\177ELF", 4) == 0 && header[4] == 2 && header[5] == 1) {
        // a 64-bit little-endian file: its program headers
        auto word = [&](const unsigned char* p, int n) {
            // Little-endian bytes, taken from the last to the first: 38 00 gives 0x38, that is,
            // 56.
            uint64_t v = 0;
            for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
            return v;
        };
        // In a 64-bit ELF header the offset of the program headers is at byte 32, the size of an
        // entry at 54 and their count at 56.
        uint64_t table = word(header + 32, 8);
        uint64_t entry_size = word(header + 54, 2), count = word(header + 56, 2);
        // At most 64 entries are looked at, whatever count the file gives.
        for (uint64_t i = 0; i < count && i < 64 && !found; i++) {
            unsigned char ph[56];
            // Any doubt about the table ends the search with found still false, so the start is
            // tried and reports its own error.
            if (entry_size < sizeof ph ||
                sys_lseek(fd, static_cast<long>(table + i * entry_size), 0) < 0 ||
                sys_read(fd, ph, sizeof ph) != static_cast<long>(sizeof ph))
                break;
            if (word(ph, 4) != 3) continue;  // PT_INTERP
            uint64_t at = word(ph + 8, 8), length = word(ph + 32, 8);
            // The length has to stay below size to leave room for the closing nul.
            if (length == 0 || length >= size || sys_lseek(fd, static_cast<long>(at), 0) < 0 ||
                sys_read(fd, out, length) != static_cast<long>(length))
                break;
            out[length] = 0;
            SysStat st;
            // out is filled in even when the loader exists; only the result says whether it is
            // missing.
            found = !sys_stat(out, &st) || !st.exists;
            break;
        }
    }
    sys_close(fd);
    return found;
}

// ---- sessions ----

char* joined_inputs(char** argv) {
    size_t n = 1;
    // One byte for the nul, then each argument's quoted length and one for a blank: "a" and "b"
    // give 5, of which "a b" uses 4.
    for (char** a = argv + 1; *a; a++) n += strlen(quote_argument(*a)) + 1;
    auto* text = static_cast<char*>(shell_alloc(n));
    if (!text) return nullptr;
    for (char** a = argv + 1; *a; a++) {
        if (a != argv + 1) strcat(text, " ");
        strcat(text, quote_argument(*a));
    }
    return text;
}

// Returns 0 once the session has been started, without waiting for its end, or -1 with *error_out.
// It fills in the caller's StartData on the way.
int start_session(StartData* sd, const char* host_path, char** argv, char** envp,
                  int* error_out) {
    if (is_windowing_program(host_path)) sd->session_type = 3;
    sd->program = host_path;
    sd->queue = queue_name;
    char* no_environment[] = {nullptr};
    // START_ENV_SHELL is a mark and not an address: it is compared and must not be followed. It
    // selects the shell's environment; another pointer is used as given, and null means an empty
    // environment.
    char** environment = sd->environment == START_ENV_SHELL ? envp
                         : sd->environment ? sd->environment
                                           : no_environment;
    sd->inputs = joined_inputs(argv);
    sd->related = 0;  // every session starts independent
    std::vector<char> block = argument_block(argv);
    // call points into block, so block has to stay alive until the start has been made.
    std::vector<char*> call = vector_of_block(block);
    if (call.empty()) {
        *error_out = ENOMEM;
        return -1;
    }
    call[0] = argv[0];
    SessionRequest request{get_var("TMUX", 0, false), sd->title, sd->background == 0,
                           (sd->control & 8) != 0, queue_name};
    int session = 0, pid = 0, err = 0;
    // What the shell has buffered goes out before the session can write anything.
    flush_std();
    if (!sys_start_session(host_path, call.data(), environment, request, &session, &pid, &err)) {
        // the session manager's message names what could not be started
        last_os_error = 0;
        // The message is copied because os2_error_message returns a buffer that its next call
        // overwrites. The caller gets ENOENT whatever the host error was.
        snprintf(failed_object, sizeof failed_object, "%s", os2_error_message(os2_error_code(err)));
        *error_out = ENOENT;
        return -1;
    }
    last_os_error = 0;
    failed_object[0] = 0;
    // Without this, report_terminations would ignore the message about the session's end.
    note_session_start(session);
    if (commands_from_terminal()) {
        fflush(stdout);
        print_message("[0] Independent Session %d started", session);
    }
    set_bang(pid);
    return 0;
}

// The start data of a Presentation Manager program typed as a command.
StartData windowing_start_data() {
    // Fields not set below stay zero or null. related is 1 here, but start_session sets it to 0
    // before the start.
    StartData sd = {};
    sd.length = 50;
    sd.related = 1;
    sd.background = 0;
    sd.environment = START_ENV_SHELL;
    sd.inherit = 1;
    sd.session_type = 3;
    sd.control = 8;
    sd.width = sd.height = 100;
    return sd;
}

// One start: the program waited for, or left running; the status, the PID of
// a program left running, or -1 with *error_out.
int os2_launch(LaunchMode mode, const char* host_path, char** argv, char** envp,
               int* error_out) {
    std::vector<char> block = argument_block(argv);
    std::vector<char*> call = vector_of_block(block);
    if (call.empty()) {
        *error_out = ENOMEM;
        return -1;
    }
    call[0] = argv[0];
    // As large as failed_object, so the path can be copied there without being cut.
    char loader[sizeof failed_object];
    // Looked for before the start, because the host's error would not say that the loader, and not
    // the program itself, is what is missing.
    if (missing_loader(host_path, loader, sizeof loader)) {
        last_os_error = OS2_FILE_NOT_FOUND;
        snprintf(failed_object, sizeof failed_object, "%s", loader);
        *error_out = ENOENT;
        return -1;
    }
    // A detached start leaves the title alone.
    if (mode == LAUNCH_MODE_WAIT || mode == LAUNCH_MODE_JOB) {
        char title[TITLE_MAX + 1];
        snprintf(title, sizeof title, "%s", base_of(host_path));
        // Only the last suffix goes: "make.exe" becomes "make", "a.tar.gz" becomes "a.tar".
        if (char* dot = strrchr(title, '.')) *dot = 0;
        set_window_title(title);
    }
    int err = 0;
    int result;
    switch (mode) {
        // Waiting yields the program's status, the two other ways the PID of a program left
        // running.
        case LAUNCH_MODE_WAIT: result = sys_spawn_wait(host_path, call.data(), envp, &err); break;
        case LAUNCH_MODE_DETACHED: result = sys_spawn_detached(host_path, call.data(), envp, &err); break;
        default: {
            SpawnOptions options{true, true};
            result = sys_spawn_beside(host_path, call.data(), envp, options, &err);
            break;
        }
    }
    if (result < 0) {
        record_failure(err);
        *error_out = err;
        return -1;
    }
    last_os_error = 0;
    failed_object[0] = 0;
    return result;
}

}  // namespace

// ---- start-up and end ----

void os2_init() {
    int code = 0;
    // Tries "\SEM\SHELL\00000", then 00001 and so on, so several shells can run side by side. The
    // shell ends if either name cannot be had.
    semaphore_fd = claim_numbered("\\SEM\\SHELL\\%.5d", false, semaphore_name,
                                  sizeof semaphore_name, &code);
    if (semaphore_fd < 0) {
        print_message("DosCreateSem: Cannot create semaphore\n%s", os2_error_message(code));
        end_process(-1);
    }
    queue_fd = claim_numbered("\\QUEUES\\SHQ%.5d", true, queue_name, sizeof queue_name, &code);
    if (queue_fd < 0) {
        print_message("DosCreateQueue: Cannot create queue\n%s", os2_error_message(code));
        end_process(-1);
    }
}

void os2_shutdown() {
    if (semaphore_fd >= 0) sys_close(semaphore_fd);
    if (queue_fd >= 0) sys_close(queue_fd);
    // Makes a second call do nothing, and os2_queue_descriptor return -1 from now on.
    semaphore_fd = queue_fd = -1;
}

int os2_queue_descriptor() { return queue_fd; }

// ---- messages ----

int os2_error_code(int host_error) {
    // Several host errors share a code, so the way back is not unique. An error not listed here is
    // given as 193, the same as ENOEXEC.
    switch (host_error) {
        case 0: return 0;
        case ENOENT: return OS2_FILE_NOT_FOUND;
        case ENOTDIR: return OS2_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return OS2_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM: return OS2_ACCESS_DENIED;
        case ENOMEM: return OS2_NOT_ENOUGH_MEMORY;
        case EINVAL: return OS2_INVALID_DATA;
        case ETXTBSY: return OS2_SHARING_VIOLATION;
        case EAGAIN: return OS2_NO_PROC_SLOTS;
        case EINTR: return OS2_INTERRUPT;
        case E2BIG: return OS2_BAD_ARGUMENTS;
        case ENOEXEC: return OS2_BAD_EXE_FORMAT;
        case ESRCH: return OS2_INVALID_PROCID;
        case ECHILD: return OS2_WAIT_NO_CHILDREN;
        case EADDRINUSE: return OS2_ALREADY_EXISTS;
        default: return OS2_BAD_EXE_FORMAT;
    }
}

// Returns a static buffer that the next call overwrites, so the text must be printed or copied
// before that.
const char* os2_error_message(int code) {
    static char buffer[256];
    const char* text = nullptr;
    for (const Message& m : messages)
        if (m.code == code) text = m.text;
    if (!text) {
        snprintf(buffer, sizeof buffer, "SYS%.4d: No error message available (%d)", code,
                 OS2_MR_MID_NOT_FOUND);
        return buffer;
    }
    char raw[200];
    snprintf(raw, sizeof raw, "%s", text);
    size_t n = strlen(raw);
    // The final line end goes first; otherwise the loop below would turn it into a blank at the
    // end.
    if (n >= 2 && raw[n - 2] == '\r' && raw[n - 1] == '\n') raw[n -= 2] = 0;
    size_t w = 0;
    // w starts behind the prefix: "SYS0002: " takes 9 characters. A text that brings its own SYS
    // number gets no second one.
    if (strncmp(raw, "SYS", 3) != 0) w = static_cast<size_t>(snprintf(buffer, sizeof buffer, "SYS%.4d: ", code));
    // The bound keeps one byte for the nul. A CR is dropped and an LF becomes a blank, so
    // "because", CR, LF, "it" reads "because it".
    for (size_t i = 0; i < n && w + 1 < sizeof buffer; i++) {
        if (raw[i] == '\r') continue;
        buffer[w++] = raw[i] == '\n' ? ' ' : raw[i];
    }
    buffer[w] = 0;
    return buffer;
}

void forget_launch_failure() {
    // With both cleared, report_launch_failure prints only the name and text it is given.
    last_os_error = 0;
    failed_object[0] = 0;
}

void report_launch_failure(const char* name, const char* text) {
    // A recorded object comes first, then the text for the OS/2 code. With neither, only the
    // caller's text is shown.
    if (failed_object[0])
        print_warning("%s: %s\nSYS1804: Cannot find file - %s", name, text, failed_object);
    else if (last_os_error == 0)
        print_warning("%s: %s", name, text);
    else
        print_warning("%s: %s\n%s", name, text, os2_error_message(last_os_error));
    // Cleared so that a later report does not repeat this failure.
    last_os_error = 0;
    failed_object[0] = 0;
}

// ---- the window-list title ----

void set_window_title(const char* title) {
    char text[TITLE_MAX + 1];
    // Null asks for the shell's own title, from WINTITLE if that is set and not empty. An empty
    // string passed in is used as it is.
    if (!title) {
        const char* value = get_var("WINTITLE", 0, false);
        title = value && *value ? value : "Quillon";
    }
    // Cuts the title to TITLE_MAX bytes.
    snprintf(text, sizeof text, "%s", title);
    sys_set_terminal_title(text);
}

// ---- the launch ----

bool os2_takes_launch(int flags) { return !(flags & (EXEC_REPLACE | EXEC_NOWAIT)); }

int os2_start_pipe_member(const char* host_path, char** argv, char** envp, int flags,
                          int* error_out) {
    // Stages take argv directly, without the argument block, and a failure is told only through
    // error_out, not last_os_error.
    SpawnOptions options{(flags & EXEC_BACKGROUND) != 0, (flags & EXEC_BACKGROUND) != 0};
    int pid = sys_spawn_beside(host_path, argv, envp, options, error_out);
    // Noted as a child so that it is ended with the shell, but without a job table entry. A stage
    // in the foreground is not noted here.
    if (pid >= 0 && (flags & EXEC_BACKGROUND)) note_background_start(pid, host_path, false, nullptr, true);
    return pid;
}

// Returns 0 for a session or a program left running, the status of one that was waited for, or -1
// with *error_out. response is emptied when a program left running takes over the file.
int os2_dispatch(const char* host_path, char** argv, char** envp, int flags, char* response,
                 int* error_out) {
    if (pending_session) {
        StartData* sd = pending_session;
        int r = start_session(sd, host_path, argv, envp, error_out);
        // Puts the shell's own title back, after a failed start too.
        set_window_title(nullptr);
        return r;
    }
    if (flags & (EXEC_BACKGROUND | EXEC_DETACH)) {
        // Detaching can be asked for by flag or follow from option m; the two differ below, where
        // only the second is still noted as a job.
        LaunchMode mode = (flags & EXEC_DETACH) || opt('m') ? LAUNCH_MODE_DETACHED : LAUNCH_MODE_JOB;
        int pid = os2_launch(mode, host_path, argv, envp, error_out);
        set_window_title(nullptr);
        if (pid < 0) return -1;
        bool terminal = commands_from_terminal();
        if (mode == LAUNCH_MODE_JOB) {
            // From a terminal this also makes a table entry; otherwise the program is only noted
            // for collection and for its response file.
            note_background_start(pid, host_path, terminal, response, true);
        } else {
            // a detached program keeps its response file: it is no child whose
            // end the shell could see
            if (response) *response = 0;
            // under option m a job is a detached process all the same
            if (!(flags & EXEC_DETACH)) note_background_start(pid, host_path, terminal, nullptr, false);
        }
        if ((flags & EXEC_DETACH) && terminal) {
            fflush(stdout);
            print_message("[0] Process %d detached", pid);
        }
        set_bang(pid);
        return 0;
    }
    if (is_windowing_program(host_path)) {
        StartData sd = windowing_start_data();
        StartData* saved = pending_session;
        // sd lives on this stack frame, so the pointer has to be put back before returning. saved
        // is null here, since a pending session returned above.
        pending_session = &sd;
        int r = start_session(&sd, host_path, argv, envp, error_out);
        pending_session = saved;
        return r;
    }
    // response is not touched on this path, so a file named there stays with the caller.
    int status = os2_launch(LAUNCH_MODE_WAIT, host_path, argv, envp, error_out);
    set_window_title(nullptr);
    return status;
}
