// Here documents: reading bodies into temporary files, their release, and temporary names.
#include "language/heredoc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/variables.h"
#include "expand/expand.h"
#include "host/files.h"
#include "host/sysio.h"
#include "language/node.h"
#include "language/parser.h"
#include "language/scanner.h"
#include "language/source.h"


namespace {

// One here-document redirection on the pending or the active list. A record
// lives in the area of the command whose parser made it.
struct HeredocRecord {
    HeredocRecord* next;
    IoRedirect* io;
    bool has_file;  // the body file exists (the word is its name)
    char* delim;    // the line that ends the body, once the body is due
};

// The records of here-documents: the pending ones wait for their bodies at the
// next newline token; the active ones keep their body files until their area is
// released. A parse that starts while bodies are pending (a command substitution
// in a delimiter) finds the pending list set aside (PendingAside).
struct HeredocLists {
    HeredocRecord* pending;
    HeredocRecord** pending_tail;
    HeredocRecord* active;
};
HeredocLists lists = {nullptr, &lists.pending, nullptr};

unsigned temp_counter = 0;
char temp_name[TEMP_NAME_SIZE];

// A name that keeps coming back taken is not worth more attempts than this.
constexpr int TEMP_NAME_TRIES = 10000;

// The choice-th directory a temporary file may go in: TMP, HOME and TMPDIR as
// far as they are set, then "."; none past the last.
const char* temp_directory(int choice) {
    static const char* const names[] = {"TMP", "HOME", "TMPDIR"};
    for (const char* n : names) {
        const char* v = get_var(n, 0, false);
        if (v && *v && choice-- == 0) return v;
    }
    return choice == 0 ? "." : nullptr;
}

// The directory dir as an absolute path in out (size bytes): a relative one ("tmp",
// ".", "c:tmp") is joined to the current directory, a drive-less "/tmp" on mapped
// drives gets the current drive. A temporary name must stay valid after cd: a
// here-document body is read before the command that changes directory runs, and a
// pipe file is deleted after it. False when the result does not fit.
bool absolute_directory(const char* dir, char* out, size_t size) {
    bool drive = has_drive(dir);
    const char* rest = drive ? dir + 2 : dir;
    char cwd[TEMP_NAME_SIZE];
    int written;
    if (rest[0] == '/' || rest[0] == '\\') {
        if (drive || !drives_mapped() || !current_drive()) written = snprintf(out, size, "%s", dir);
        else written = snprintf(out, size, "%c:%s", current_drive(), dir);
    } else if (!get_cwd(drive ? dir[0] : 0, cwd, sizeof cwd)) {
        // a drive that is not there, or a current directory that is gone: the name
        // stays as given
        written = snprintf(out, size, "%s", dir);
    } else {
        while (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\\')) rest += 2;
        if (strcmp(rest, ".") == 0) rest = "";
        size_t n = strlen(cwd);
        const char* sep = !*rest || (n && cwd[n - 1] == '/') ? "" : "/";
        written = snprintf(out, size, "%s%s%s", cwd, sep, rest);
    }
    return written > 0 && static_cast<size_t>(written) < size;
}

// Closes the body stream and leaves body mode on every way out of read_body. A
// write that does not go through (a full disk) is remembered, not ignored: a
// body cut short would reach the command as if it were whole.
struct BodyWriter {
    FILE* stream = nullptr;
    bool failed = false;
    BodyWriter() { scanner.reading_heredoc_body = true; }
    ~BodyWriter() {
        close();
        scanner.reading_heredoc_body = false;
    }
    // Closes the stream; false when some part of the body was not written.
    bool close() {
        if (!stream) return !failed;
        if (fflush(stream) != 0) failed = true;
        close_stream(stream);
        stream = nullptr;
        return !failed;
    }
    void write(const char* text, size_t n) {
        if (stream && n && fwrite(text, 1, n, stream) != n) failed = true;
    }
    void put(int c) {
        if (stream && putc(c, stream) == EOF) failed = true;
    }
};

// True when the word holds a parameter, command or arithmetic substitution.
bool has_substitution(const char* word) {
    for (const char* p = word; *p; p = skip_word_item(p)) {
        unsigned char code = static_cast<unsigned char>(*p);
        if (code == CH_COMSUB || code == CH_ARITH || code == PARAM_OPEN) return true;
    }
    return false;
}

// The line that ends a body: the delimiter word expanded as it stands when the
// body is read, without field splitting, file names or tilde. Under noexec
// nothing runs, so a command substitution is not run for it either: there the
// substitutions drop out as in a quoted word.
char* body_delimiter(const char* word) {
    if (!has_substitution(word) || opt('n')) return heredoc_delimiter(word);
    return expand_word(word, 0);
}

// Reads one body from the current input: line by line up to the delimiter line.
// The body is consumed also when it cannot be stored, so that its lines are never
// taken for commands; false when its file could not be made or written (the file
// is then gone and the redirection keeps its delimiter).
bool read_body(HeredocRecord* rec) {
    IoRedirect* io = rec->io;
    char* delim = rec->delim;
    if (!delim) {
        scanner.errors++;
        return true;  // reported by the allocator
    }
    size_t len = strlen(delim);
    bool strip = io->type & IO_STRIP;
    char* word = io->word;

    BodyWriter body;
    char name[TEMP_NAME_SIZE];
    int fd = create_temp_file(name);
    if (fd >= 0) {
        char* copy = copy_string(name);
        body.stream = copy ? stream_on_fd(fd, "wb") : nullptr;
        if (body.stream) {
            io->word = copy;
            rec->has_file = true;
        } else {
            sys_close(fd);
            remove_file(name);
        }
    }
    bool stored = body.stream != nullptr;

    // room for one character more than the delimiter: a longer line cannot match
    auto* line = static_cast<char*>(must_alloc(len + 3));
    if (!line) {
        scanner.errors++;
        return true;
    }
    for (;;) {
        size_t n = 0;
        int c;
        for (;;) {
            c = read_char();
            if (c == 0 || c == '\n') break;
            if (strip && n == 0 && c == '\t') continue;
            line[n++] = static_cast<char>(c);
            if (n == len + 1) break;
        }
        if (c == '\n') unread_char();
        // end of input is no empty line, not even for an empty delimiter
        if (n == len && memcmp(line, delim, len) == 0 && (n > 0 || c == '\n')) {
            // the delimiter line's newline goes with it, so the next body starts clean
            if (c == '\n') read_char();
            break;
        }
        if (c == 0) {
            body.close();
            print_error_at("here document `%s' unclosed", delim);
            return true;
        }
        body.write(line, n);
        do {
            c = read_char();
            if (c) body.put(c);
        } while (c && c != '\n');
    }
    if (body.close() && stored) return true;
    // no half-written body is left behind
    if (rec->has_file) remove_file(io->word);
    rec->has_file = false;
    io->word = word;
    return false;
}

// Scans an open body file as one here-document word and writes its expansion to a
// new temporary file; the descriptor of that file, or -1.
int expand_body(const char* name) {
    int result = -1;
    ParseSave outer;
    save_parse_state(outer);
    InputSource* src = nullptr;
    FILE* out = nullptr;
    char copy_name[TEMP_NAME_SIZE];
    bool made = false;
    push_env();
    try {
        RecoveryPoint point;
        FILE* in = open_stream(name, "rt");
        if (!in) {
            // a body that is still there but cannot be opened (no descriptor free)
            // is not lost: the caller's "cannot open" says what happened
            if (!file_exists(name)) print_error("Here Document (%s) lost", name);
        } else {
            src = new_source(SRC_FILE);
            if (!src) {
                close_stream(in);
            } else {
                src->stream = in;
                scanner.source = src;
                int t = next_token(LEX_HEREDOC);
                bool reported = scanner.errors != outer.scan.errors;
                char* word = scanner.value.word;
                restore_parse_state(outer);
                char* text = nullptr;
                if (t != TOK_WORD) {
                    if (!reported) print_error("Here Document error");
                } else {
                    text = expand_word(word, 0);
                }
                if (text) {
                    int fd = create_temp_file(copy_name);
                    if (fd >= 0) {
                        made = true;
                        out = stream_on_fd(fd, "wt+");
                        if (!out) sys_close(fd);
                    }
                    bool written = false;
                    if (out) {
                        size_t n = strlen(text);
                        written = fwrite(text, 1, n, out) == n;
                        if (fflush(out) != 0) written = false;
                        close_stream(out);
                        out = nullptr;
                    }
                    if (!written) {
                        // a copy that is not whole is no copy; the message may end
                        // the shell, so the file goes first
                        if (made) remove_file(copy_name);
                        made = false;
                        report_out_of_memory(MEMORY_ERROR_AT);
                        unwind(1);
                    } else {
                        result = open_file(copy_name, SYS_RDONLY | SYS_NOINHERIT);
                        // the copy was written as text, and is read as text
                        if (result >= 0) sys_text_mode(result);
                    }
                }
            }
        }
    } catch (const ShellUnwind&) {
        result = -1;
    }
    restore_parse_state(outer);
    if (src && src->stream) close_stream(src->stream);
    if (out) close_stream(out);
    // an open file outlives its name: the copy goes when its last descriptor closes
    if (made) remove_file(copy_name);
    pop_env();
    return result;
}

// Reports a failure of the bodies at the line of the command that holds the
// redirections (where the bodies began), not at the line where they ended; the
// line count is put back on every way out of the report.
struct ReportLine {
    InputSource* source;
    int line;
    int saved = 0;
    bool moved = false;
    ReportLine() : source(scanner.source) {
        while (source && source->kind == SRC_ALIAS && source->link) source = source->link;
        line = source ? source->line : 0;
    }
    void report(const char* message) {
        if (source) {
            saved = source->line;
            source->line = line;
            moved = true;
        }
        print_error_at("%s", message);
        restore();
    }
    void restore() {
        if (moved) source->line = saved;
        moved = false;
    }
    ~ReportLine() { restore(); }
};

}  // namespace

char* temp_file_name() { return temp_file_name_at(0); }

char* temp_file_name_at(int choice) {
    // With drives mapped over host directories, a HOME or TMP inherited as a host
    // path ("/home/user") lies outside every drive: the next directory is tried.
    // Without them, or on a host's own drives, an unusable directory is the user's
    // to fix, and the failure is reported.
    if (choice > 0 && !drives_emulated()) return nullptr;
    const char* given = temp_directory(choice);
    if (!given) return nullptr;
    // room for the separator and "sht%.5u.tmp" with the largest counter
    char dir[TEMP_NAME_SIZE - 24];
    if (!absolute_directory(given, dir, sizeof dir) && !absolute_directory(".", dir, sizeof dir))
        strcpy(dir, ".");
    size_t n = strlen(dir);
    const char* sep = (dir[n - 1] == '/' || dir[n - 1] == '\\') ? "" : "/";
    for (int tries = 0; tries < TEMP_NAME_TRIES; tries++) {
        snprintf(temp_name, sizeof temp_name, "%s%ssht%.5u.tmp", dir, sep, temp_counter++);
        if (!file_exists(temp_name)) break;
    }
    return temp_name;
}

bool temp_directory_writable() {
    for (int choice = 0; choice == 0 || drives_emulated(); choice++) {
        const char* given = temp_directory(choice);
        if (!given) return false;
        char dir[TEMP_NAME_SIZE - 24];
        if (!absolute_directory(given, dir, sizeof dir) && !absolute_directory(".", dir, sizeof dir))
            strcpy(dir, ".");
        if (is_directory(dir) && file_access(dir, 3)) return true;
    }
    return false;
}

int create_temp_file(char* name_out) {
    int first_error = 0;
    for (int choice = 0;; choice++) {
        for (int tries = 0; tries < TEMP_NAME_TRIES; tries++) {
            const char* name = temp_file_name_at(choice);
            if (!name) {
                // every directory failed: the first one's reason is the one to give
                errno = first_error;
                return -1;
            }
            int fd = create_exclusive(name, false);
            if (fd >= 0) {
                strcpy(name_out, name);
                return fd;
            }
            if (errno != EEXIST) break;
        }
        if (!first_error) first_error = errno;
    }
}

void add_pending_heredoc(IoRedirect* io) {
    auto* rec = static_cast<HeredocRecord*>(must_alloc(sizeof(HeredocRecord)));
    if (!rec) {
        // without its record the body would be read as commands
        discard_input_line();
        return;
    }
    rec->io = io;
    *lists.pending_tail = rec;
    lists.pending_tail = &rec->next;
}

bool heredocs_pending() { return lists.pending != nullptr; }

namespace {

// Takes the pending records off their list for a while and puts them back, also
// when that while is left by a transfer.
struct PendingAside {
    HeredocRecord* list;
    HeredocRecord** tail;
    PendingAside() : list(lists.pending), tail(lists.pending_tail) {
        lists.pending = nullptr;
        lists.pending_tail = &lists.pending;
    }
    ~PendingAside() {
        if (!list) return;
        *tail = lists.pending;
        if (!lists.pending) lists.pending_tail = tail;
        lists.pending = list;
    }
    PendingAside(const PendingAside&) = delete;
    PendingAside& operator=(const PendingAside&) = delete;
};

}  // namespace

void read_pending_heredocs() {
    if (!lists.pending) return;
    // every body is read before a failure is reported: the report may unwind, and
    // the lines of an unread body would then be taken for commands
    ReportLine command_line;
    {
        // Every delimiter first, while no body file of the line exists: an error
        // in expanding one leaves nothing behind, and the commands a command
        // substitution in one parses must neither read nor drop these records.
        PendingAside aside;
        for (HeredocRecord* rec = aside.list; rec; rec = rec->next)
            rec->delim = body_delimiter(rec->io->word);
    }
    bool stored = true;
    for (HeredocRecord* rec = lists.pending; rec; rec = rec->next)
        if (!read_body(rec)) stored = false;
    *lists.pending_tail = lists.active;
    lists.active = lists.pending;
    lists.pending = nullptr;
    lists.pending_tail = &lists.pending;
    if (!stored) {
        scanner.errors++;
        command_line.report("Cannot create temporary file");
    }
}

void drop_pending_heredocs() {
    for (HeredocRecord* rec = lists.pending; rec; rec = rec->next)
        if (rec->has_file) remove_file(rec->io->word);
    lists.pending = nullptr;
    lists.pending_tail = &lists.pending;
}

void release_heredocs(int level) {
    HeredocRecord** link = &lists.active;
    while (HeredocRecord* rec = *link) {
        if (block_area(rec) >= level) {
            if (rec->has_file && !(rec->io->type & IO_FUNCTION)) remove_file(rec->io->word);
            *link = rec->next;
        } else {
            link = &rec->next;
        }
    }
}

char* heredoc_delimiter(const char* word) {
    auto* text = static_cast<char*>(must_alloc(word_length(word) + 1));
    if (!text) return nullptr;
    char* t = text;
    const char* p = word;
    while (*p) {
        unsigned char code = static_cast<unsigned char>(*p);
        if ((code == CH_PLAIN || code == CH_SQUOTED || code == CH_ESCAPED) && p[1]) {
            *t++ = p[1];
            p += 2;
        } else {
            p = skip_word_item(p);
        }
    }
    *t = 0;
    return text;
}

int open_heredoc(const char* name, bool expand) {
    if (!name || !*name) return -1;
    if (!expand) return open_file(name, SYS_RDONLY | SYS_NOINHERIT);
    return expand_body(name);
}
