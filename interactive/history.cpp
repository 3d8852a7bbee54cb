// The command history: the numbered list, the history file, `!` references,
// and the builtins history and fc.
#include "interactive/history.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/optscan.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/variables.h"
#include "exec/executor.h"
#include "exec/launch.h"
#include "exec/redirect.h"
#include "host/files.h"
#include "host/sysio.h"
#include "interactive/prompt.h"
#include "language/heredoc.h"
#include "language/scanner.h"
#include "language/source.h"

// While this is false, history_add stores nothing, history_load sets its variables but reads no
// file, and history_save writes none. Entries already in the list stay and can still be recalled.
bool history_on = false;
int history_eof_key = 26;

namespace {

// Numbers rise by exactly one from entry to entry, because history_add takes the newest number
// plus one and entries leave only at the two ends. history_entry relies on this to turn a number
// into an index.
struct HistoryEntry {
    int number;
    char* text;  // area 0
};

// Entries oldest first in an area-0 array of exactly capacity slots.
struct HistoryList {
    // Null exactly while capacity is 0.
    HistoryEntry* entries;
    int capacity;
    int count;
    int current;       // recall position, -1 (before the oldest) .. count (past the newest)
    int match_length;  // prefix length of the scans, -1 when not set
};

// A capacity of 0 makes the first history_add allocate the array once HISTSIZE is not 0.
HistoryList list = {nullptr, 0, 0, -1, -1};

// The line read at the terminal that is still to be stored.
struct PendingLine {
    char text[HISTORY_LINE_SIZE];
    bool pending;        // text is to be stored
    bool continuation;   // ... appended to the newest entry
    // A line passes through two steps: history_begin_line sets coming, history_set_pending turns
    // it into pending, and the next history_begin_line or history_commit_pending stores it.
    bool coming;         // the line now being read is to become pending
    bool coming_continuation;
};

PendingLine pending_line = {};

// The newest entry refused a continuation line: the rest of that command's lines
// are dropped without another message.
bool continuation_refused = false;

// The number of the oldest entry that the history file does not hold yet.
int unsaved_from = 1;

// A longer piece is cut here; the characters beyond are read and dropped.
constexpr int LOAD_PIECE_MAX = 998;  // characters of one piece of the history file
// Bytes of a joined entry, its newline and terminator included.
constexpr int CONTINUATION_MAX = 999;
constexpr int FC_BUFFER_SIZE = 1003;
// Larger than FC_LINE_MAX, so that a text that is too long shows up as such instead of being cut
// silently, and smaller than the buffer, so that a read never overruns it.
constexpr int FC_READ_MAX = 1001;
constexpr int FC_LINE_MAX = 998;
constexpr int FC_LIST_BACK = 16;
// fc re-runs the text it edits at once; a re-run text that itself runs fc on
// an entry that runs fc again would otherwise recurse without end.
constexpr int FC_NESTING_MAX = 32;

constexpr const char* HISTORY_USAGE = "history [ -iedsl ] [ number ]";
constexpr const char* FC_USAGE =
    "fc [ -e EditorName ] [ -nlr ] [ First [Last]]\n"
    "       fc -e - [ Old=New ] [ Command ]";

int fc_nesting = 0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Length of text once trailing newlines and end-of-file keys are dropped.
size_t trimmed_length(const char* text, size_t n) {
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == static_cast<char>(history_eof_key))) n--;
    return n;
}

// A copy of n bytes of text in area 0; null when memory ran out.
char* save_bytes(const char* text, size_t n) {
    auto* copy = static_cast<char*>(shell_alloc(n + 1));
    if (!copy) return nullptr;
    set_block_area(copy, 0);
    memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// Keeps the array and its capacity, and leaves the recall position to the caller, who must reset
// it.
void release_texts() {
    for (int i = 0; i < list.count; i++) release_block(list.entries[i].text);
    list.count = 0;
}

// Makes the array hold exactly size slots; keeps the old one when memory runs out.
void resize_list(long size) {
    // A HISTSIZE of 0 gives up the array as well, and history_add then stops at its capacity test.
    if (size == 0) {
        history_clear();
        return;
    }
    // The size in bytes must fit in 31 bits. A negative or larger size leaves the old array in
    // use.
    if (size < 0 || size > 0x7fffffffL / static_cast<long>(sizeof(HistoryEntry))) return;
    auto* entries = static_cast<HistoryEntry*>(shell_alloc(sizeof(HistoryEntry) * size));
    if (!entries) return;
    set_block_area(entries, 0);
    // Shrinking drops the oldest entries. With 5 entries and a size of 3, drop is 2: entries 2 to
    // 4 move to slots 0 to 2, and a recall position of 5 becomes 3, still just past the newest.
    int drop = list.count > size ? list.count - static_cast<int>(size) : 0;
    for (int i = 0; i < drop; i++) release_block(list.entries[i].text);
    // An empty list may have no array yet, so nothing is copied from it.
    if (list.count - drop > 0)
        memcpy(entries, list.entries + drop, sizeof(HistoryEntry) * (list.count - drop));
    release_block(list.entries);
    list.entries = entries;
    list.count -= drop;
    list.current -= drop;
    if (list.current < -1) list.current = -1;
    list.capacity = static_cast<int>(size);
}

// Copies an entry's text followed by suffix into line; false when it does not fit.
bool load_text(const char* text, const char* suffix, char* line, int* length) {
    // The test comes before any write, so a text that does not fit leaves line and length
    // untouched.
    size_t n = strlen(text), m = strlen(suffix);
    if (n + m + 1 >= static_cast<size_t>(HISTORY_LINE_MAX)) return false;
    memcpy(line, text, n);
    memcpy(line + n, suffix, m);
    line[n + m] = 0;
    *length = static_cast<int>(n + m);
    return true;
}

// Returns null on success and the message otherwise, the convention of all the recall functions.
// The index must be a valid one, as it is not checked here.
const char* load_entry(int index, const char* suffix, char* line, int* length) {
    return load_text(list.entries[index].text, suffix, line, length) ? nullptr
                                                                      : "History line too long";
}

// Index of the newest entry whose text begins with the n characters of prefix, or -1.
int find_prefix_index(const char* prefix, size_t n) {
    // Searching from the newest end makes the latest of several matches win. An empty prefix
    // matches the newest entry.
    for (int i = list.count - 1; i >= 0; i--)
        if (strncmp(list.entries[i].text, prefix, n) == 0) return i;
    return -1;
}

// Whether s begins with an optionally signed decimal number; its value in *out.
bool leading_number(const char* s, long* out) {
    // The digit is checked by hand because strtol answers 0 both for "0" and for text without a
    // number. Text after the digits is ignored, so "12ab" gives 12.
    const char* p = s;
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    *out = strtol(s, nullptr, 10);
    return true;
}

// A `!` reference: token is the line (a copy), n its length.
const char* recall_reference(bool whole, char* token, int n, char* line, int* length) {
    // end becomes the length of the reference, the '!' included; what follows it is appended to
    // the recalled text. "!12abc" gives 3 and the suffix "abc", and "!gr foo" gives 3 and the
    // suffix " foo".
    int end;
    if (whole) {
        // At the End key the whole line is the reference, blanks included, and nothing is left as
        // a suffix.
        end = n;
    } else if (token[1] == '!') {
        end = 2;
    } else if ((token[1] >= '0' && token[1] <= '9') || token[1] == '-') {
        end = 2;
        while (end < n && token[end] >= '0' && token[end] <= '9') end++;
    } else {
        end = 1;
        while (end < n && !is_blank(token[end])) end++;
    }
    const char* suffix = token + end;
    // the token is cut off from its suffix below; the suffix keeps its own copy
    char rest[HISTORY_LINE_SIZE];
    // The count includes the terminator at token[n]. The copy has to come before the cut, which
    // overwrites the first character of the suffix.
    memcpy(rest, suffix, n - end + 1);
    token[end] = 0;
    list.match_length = end - 1;
    long number;
    // A bare "!" and "!!" take the entry at the recall position, or the newest when the position
    // is past the end. A position of -1, before the oldest, is raised to 0.
    if (list.match_length == 0 || token[1] == '!') {
        if (list.count == 0) return "No previous commands";
        int index = list.current < list.count ? list.current : list.count - 1;
        if (index < 0) index = 0;
        return load_entry(index, rest, line, length);
    }
    int found = -1;
    if (leading_number(token + 1, &number)) {
        // A number is no prefix, so the next scan measures its own from the line as it then
        // stands.
        list.match_length = -1;
        for (int i = list.count - 1; i >= 0 && number >= 0; i--)
            if (list.entries[i].number == number) {
                found = i;
                break;
            }
    } else {
        // match_length stays set here, so a scan that follows on the same line compares this many
        // characters: after "!gr" it goes on looking for "gr", although the line now holds a whole
        // command.
        found = find_prefix_index(token + 1, list.match_length);
    }
    if (found < 0) {
        list.current = list.count - 1;
        return "No history match found";
    }
    return load_entry(found, rest, line, length);
}

// The search starts one step away from the recall position, so a repeated key moves on to the next
// match instead of finding the same entry again. A match_length of 0, from an empty line, accepts
// every entry.
const char* recall_scan(int step, const char* prefix, char* line, int* length) {
    if (list.count == 0) return "No history match found";
    for (int i = list.current + step; i >= 0 && i < list.count; i += step)
        if (strncmp(list.entries[i].text, prefix, list.match_length) == 0) {
            // Moved before the text is loaded, so an entry that is too long for the line is
            // reported once and passed over by the next scan.
            list.current = i;
            return load_entry(i, "", line, length);
        }
    list.current = list.count - 1;
    return "No history match found";
}

// Stores the pending terminal line, if any.
void store_pending() {
    if (!pending_line.pending) return;
    // Cleared before the call, so a line is handed to history_add only once.
    pending_line.pending = false;
    history_add(pending_line.text, pending_line.continuation);
}

// The whole-number rule of fc's operands: an optionally signed decimal number.
bool signed_decimal(const char* word, long* out) {
    // The sign is skipped before parse_decimal, whose negative result stands for a word that is no
    // number. "-3" gives -3 and "+5" gives 5.
    const char* p = word;
    if (*p == '-' || *p == '+') p++;
    long value = parse_decimal(p);
    if (value < 0) return false;
    *out = *word == '-' ? -value : value;
    return true;
}

bool negative_number(const char* word) { return word[0] == '-' && parse_decimal(word + 1) >= 0; }

// An fc operand as an event number; 0 after the message when there is none.
int fc_event(const char* word) {
    long value;
    if (signed_decimal(word, &value)) {
        // A negative operand counts back from the newest number: with 20 as the newest, -3 gives
        // 17.
        if (value < 0) value += next_event_number() - 1;
    } else {
        value = history_find_prefix(word);
    }
    // Catches a failed prefix search (-1), an operand of 0 and a count that reaches back too far:
    // with 20 as the newest, -30 gives -10. A positive number that is not in the list passes and
    // simply matches nothing later.
    if (value <= 0 || value > 0x7fffffffL) {
        print_warning("fc: event <%s> not found", word);
        return 0;
    }
    return static_cast<int>(value);
}

// Runs the text fc produced: echoed, stored as the command typed, then run.
int fc_run(char* text) {
    // Echo and flush come first, so that the command appears ahead of its own output.
    puts(text);
    flush_std();
    history_add(text, false);
    if (fc_nesting >= FC_NESTING_MAX) return print_warning("%s: %s", "fc", "re-runs nested too deeply");
    InputSource* source = new_source(SRC_STRING);
    if (!source) return 1;
    // The source reads text where it lies, so the buffer must stay valid until run_source is done.
    source->read_ptr = text;
    fc_nesting++;
    int status;
    // A transfer out of the run text must lower the counter too. Otherwise each abandoned run
    // would use up one level, and after 32 of them fc would refuse to run anything.
    try {
        status = run_source(source, nullptr);
    } catch (...) {
        fc_nesting--;
        throw;
    }
    fc_nesting--;
    return status;
}

// Replaces the first occurrence of old_text in text (capacity FC_BUFFER_SIZE).
int fc_substitute(char* text, const char* old_text, const char* new_text) {
    char* at = strstr(text, old_text);
    if (!at) return print_warning("fc: string not found");
    size_t n = strlen(text), o = strlen(old_text), w = strlen(new_text);
    // The subtraction cannot wrap, since old_text was found in text and so is no longer than it.
    if (n - o + w >= static_cast<size_t>(FC_LINE_MAX)) return print_warning("fc: command line too long");
    // Moves the tail with its terminator; the areas may overlap. For "cc old.c" with old replaced
    // by new1, n is 8, o is 3 and the match is at 3, so 8 - 3 - 3 + 1 = 3 bytes (".c" and the
    // terminator) move from 6 to 7.
    memmove(at + w, at + o, n - (at - text) - o + 1);
    memcpy(at, new_text, w);
    return 0;
}

// Writes the range to a temporary file, lets the editor change it and reads the
// result into work. 0 with the text, 1 after a failure, -1 when the editor left
// the file empty.
int fc_edit(const char* editor, bool reverse, int first, int last, char* work) {
    char name[TEMP_NAME_SIZE];
    // Lets the message below tell whether create_temp_file filled in a name before it failed.
    name[0] = 0;
    int fd = create_temp_file(name);
    if (fd < 0) return print_warning("fc: cannot create %s", name[0] ? name : temp_file_name());
    FILE* out = stream_on_fd(fd, "wb");
    if (!out) {
        // No stream has taken over the descriptor, so it is closed directly.
        sys_close(fd);
        remove_file(name);
        return print_warning("fc: cannot create %s", name);
    }
    // Written without numbers, because the text is to be run again as commands.
    int written = history_print_range(reverse, false, first, last, out);
    close_stream(out);
    if (written == 0) {
        remove_file(name);
        return print_warning("fc: no matches");
    }
    // With "-" as the editor the file is read back as it was written. This is how "fc -e -"
    // re-runs a command without editing.
    if (strcmp(editor, "-") != 0) {
        char* args[3] = {const_cast<char*>(editor), name, nullptr};
        // Only a negative result counts as a failure; the editor's own exit status is not looked
        // at.
        if (run_external(args, 0) < 0) {
            remove_file(name);
            return 1;
        }
    }
    // Opened by name after the editor has ended, so a file that the editor replaced is read in its
    // new form.
    int in = open_tracked(true, name, OPEN_READ);
    if (in < 0) {
        remove_file(name);
        return print_warning("fc: cannot re-open edit file (%s)", name);
    }
    sys_set_inherit(in, false);
    long got = 0;
    for (;;) {
        // A read may return less than asked for, so the pieces are gathered until the end of the
        // file or FC_READ_MAX bytes. An interrupted read is tried again.
        long n = sys_read(in, work + got, FC_READ_MAX - got);
        if (n < 0) {
            if (sys_errno() == EINTR) continue;
            got = -1;
            break;
        }
        if (n == 0) break;
        got += n;
        if (got >= FC_READ_MAX) break;
    }
    close_tracked(in);
    if (got < 0) return 1;
    if (got == 0) return -1;
    // Checked before trailing newlines are trimmed, so they count toward the limit. The terminator
    // stored below then lies well inside the buffer.
    if (got > FC_LINE_MAX) return print_warning("fc: command line too long");
    while (got > 0 && (work[got - 1] == 26 || work[got - 1] == '\n')) got--;
    work[got] = 0;
    return 0;
}

void list_numbered(int first) {
    history_print_range(false, true, first, 0x7fffffff, stdout);
}

}  // namespace

// ---- the terminal reader ----

void history_begin_line() {
    // The previous line must be in the list before the recall position is set, or the first
    // "previous" would miss it.
    store_pending();
    list.current = list.count;
    list.match_length = -1;
    // Only lines read at the command prompts are kept; input read under another prompt variable,
    // or under none, stays out of the history.
    pending_line.coming = prompt_var && (strcmp(prompt_var, "PS1") == 0 || strcmp(prompt_var, "PS2") == 0);
    pending_line.coming_continuation = pending_line.coming && prompt_var[2] == '2';
}

void history_set_pending(const char* text, int length) {
    if (!pending_line.coming) return;
    // Cleared even for an empty line, so one history_begin_line admits one line at most.
    pending_line.coming = false;
    if (length <= 0) return;
    if (length > HISTORY_LINE_MAX) length = HISTORY_LINE_MAX;
    memcpy(pending_line.text, text, length);
    pending_line.text[length] = 0;
    pending_line.pending = true;
    pending_line.continuation = pending_line.coming_continuation;
}

// Stores the line at once instead of at the next history_begin_line, for callers that need the
// list complete now.
void history_commit_pending() {
    store_pending();
    pending_line.text[0] = 0;
    pending_line.pending = false;
    pending_line.continuation = false;
}

// ---- the list ----

void history_add(const char* text, bool continuation) {
    size_t n = trimmed_length(text, strlen(text));
    if (!history_on || n == 0) return;
    // HISTSIZE is read at every addition, so a change of the variable takes effect with the next
    // stored line.
    long size = get_int_var("HISTSIZE", 0);
    if (size != list.capacity) resize_list(size);
    if (list.capacity == 0) return;
    // Without an entry to extend, a continuation line becomes an entry of its own.
    if (continuation && list.count > 0) {
        HistoryEntry* newest = &list.entries[list.count - 1];
        size_t old = strlen(newest->text);
        // The 2 stands for the joining newline and the terminator. An entry of 500 characters
        // takes 497 more (999 bytes) but refuses 498.
        if (old + n + 2 > static_cast<size_t>(CONTINUATION_MAX)) {
            if (!continuation_refused) history_report_recall("History line too long");
            continuation_refused = true;
            return;
        }
        // A later line might be short enough to fit, but storing it would leave a command with a
        // gap in the middle.
        if (continuation_refused) return;
        // The old text is released only after the new one is complete, so a failed allocation
        // leaves the entry as it was.
        auto* joined = static_cast<char*>(shell_alloc(old + n + 2));
        if (!joined) return;
        set_block_area(joined, 0);
        memcpy(joined, newest->text, old);
        joined[old] = '\n';
        memcpy(joined + old + 1, text, n);
        joined[old + 1 + n] = 0;
        release_block(newest->text);
        newest->text = joined;
        return;
    }
    // Copied before the oldest entry is released, so running out of memory costs no stored entry.
    char* copy = save_bytes(text, n);
    if (!copy) return;
    // Taken before room is made: with a capacity of 1 the list is empty for a moment, and the
    // numbering would start again at 1.
    int number = next_event_number();
    // a full list makes room only for a new entry: a continuation line adds none
    if (list.count == list.capacity) {
        release_block(list.entries[0].text);
        memmove(list.entries, list.entries + 1, sizeof(HistoryEntry) * (list.count - 1));
        list.count--;
    }
    continuation_refused = false;
    list.entries[list.count].number = number;
    list.entries[list.count].text = copy;
    list.count++;
    list.current = list.count;
}

void history_add_line(const char* text, bool continuation) { history_add(text, continuation); }

void history_clear() {
    release_texts();
    release_block(list.entries);
    list.entries = nullptr;
    list.capacity = 0;
    list.current = -1;
    unsaved_from = 1;
}

void history_drop_newest() {
    if (list.count == 0) return;
    list.count--;
    release_block(list.entries[list.count].text);
    // the entry that takes its number is not in the file either
    if (unsaved_from > list.entries[list.count].number) unsaved_from = list.entries[list.count].number;
}

int history_first_number() { return list.count ? list.entries[0].number : 0; }
int history_last_number() { return list.count ? list.entries[list.count - 1].number : 0; }

const char* history_entry(int n) {
    if (list.count == 0) return nullptr;
    // With 15 as the oldest number, entry 17 is at index 2. Numbers outside the list fail the
    // range test.
    long index = static_cast<long>(n) - list.entries[0].number;
    if (index < 0 || index >= list.count) return nullptr;
    return list.entries[index].text;
}

int next_event_number() { return list.count ? list.entries[list.count - 1].number + 1 : 1; }
int history_next_number() { return next_event_number(); }

int history_find_prefix(const char* prefix) {
    int i = find_prefix_index(prefix, strlen(prefix));
    return i < 0 ? -1 : list.entries[i].number;
}

// Returns how many entries were written, from which fc_edit learns that the range was empty.
int history_print_range(bool reverse, bool numbered, int first, int last, FILE* out) {
    int written = 0;
    for (int k = 0; k < list.count; k++) {
        const HistoryEntry& e = list.entries[reverse ? list.count - 1 - k : k];
        // Numbers are in order, so the walk can stop once it has passed the far end of the range:
        // below first when going backward, above last when going forward.
        if (reverse ? e.number < first : e.number > last) break;
        if (e.number < first || e.number > last) continue;
        if (!numbered) {
            fputs(e.text, out);
        } else {
            fprintf(out, "%5d: ", e.number);
            for (const char* p = e.text; *p; p++) {
                fputc(*p, out);
                // Seven blanks match the width of "%5d: ", so continuation lines stand under the
                // first one.
                if (*p == '\n') fputs("       ", out);
            }
        }
        fputc('\n', out);
        written++;
    }
    return written;
}

// ---- recall ----

const char* history_recall(int kind, char* line, int* length) {
    // line is both input and output, so the typed text is saved before line is emptied.
    char token[HISTORY_LINE_SIZE];
    int n = *length < 0 ? 0 : (*length > HISTORY_LINE_MAX ? HISTORY_LINE_MAX : *length);
    memcpy(token, line, n);
    token[n] = 0;
    line[0] = 0;
    *length = 0;
    const char* failure = nullptr;
    switch (kind) {
        case HISTORY_PREVIOUS:
            // The position stops at -1, one before the oldest entry, so a following "next" brings
            // back the oldest.
            if (--list.current < 0) {
                list.current = -1;
                failure = "No previous commands";
            } else {
                failure = load_entry(list.current, "", line, length);
            }
            break;
        case HISTORY_NEXT:
            if (++list.current >= list.count) {
                list.current = list.count;
                failure = "No more commands";
            } else {
                failure = load_entry(list.current, "", line, length);
            }
            break;
        case HISTORY_SCAN_OLDER:
        case HISTORY_SCAN_NEWER:
            // Measured only at the first scan. After "ls" has recalled "ls -l src", the next scan
            // still compares just two characters.
            if (list.match_length < 0) list.match_length = n;
            failure = recall_scan(kind == HISTORY_SCAN_OLDER ? -1 : 1, token, line, length);
            break;
        case HISTORY_BANG_ENTER:
        case HISTORY_BANG_END:
            if (n == 0 || token[0] != '!') {
                failure = "No history match found";
                break;
            }
            failure = recall_reference(kind == HISTORY_BANG_END, token, n, line, length);
            break;
        default:
            failure = "No history match found";
            break;
    }
    if (failure) {
        line[0] = 0;
        *length = 0;
    }
    return failure;
}

void history_reset_match() { list.match_length = -1; }

void history_report_recall(const char* message) {
    flush_std();
    print_message("history: %s", message);
}

// ---- the history file ----
//
// The file is the entries oldest first, each followed by a NUL, and several
// shells share it. It is read only when it is a regular file, and only its last
// HISTORY_FILE_MAX bytes. Saving adds this shell's new entries to what the file
// holds then (other shells may have saved theirs since this one read it), under
// a lock on the file, and puts the result in place by renaming a complete copy
// over it: a crash or a full disk leaves the old file as it was.

namespace {

constexpr long HISTORY_FILE_MAX = 4L * 1024 * 1024;
constexpr long READ_CHUNK = 64L * 1024;
constexpr size_t SAMPLE_SIZE = 4096;     // bytes from the start that decide what the file is
constexpr int LOCK_WAIT_MS = 2000;       // another shell saving holds the lock for moments
constexpr int LOCK_ROUNDS = 50;          // new files put in place while this one waited
constexpr unsigned TEMP_TRIES = 1000;
constexpr size_t BINARY_MIN = 16;

// The HISTFILE already reported as not a history file (area 0).
char* reported_file = nullptr;

// The host path of the history file named name; a symbolic link is followed to
// the file it names, so that saving replaces that file and keeps the link.
bool history_host_path(const char* name, char* out, size_t size) {
    char path[SYS_PATH_MAX], host[SYS_PATH_MAX];
    if (!copy_path(name, path, sizeof path)) return false;
    fix_file_name(path);
    if (!to_host_path(path, host, sizeof host)) return false;
    if (sys_realpath(host, out, size)) return true;
    size_t n = strlen(host);
    if (n >= size) return false;
    memcpy(out, host, n + 1);
    return true;
}

// Says once per file that HISTFILE names something that is not a history file.
void report_not_history(const char* name) {
    if (reported_file && strcmp(reported_file, name) == 0) return;
    release_block(reported_file);
    reported_file = save_bytes(name, strlen(name));
    flush_std();
    print_message("sh: %s: not a history file, history not saved", name);
}

// What HISTFILE names, by its status: the null device stands for "keep no
// file" and is passed over in silence; any other thing that is not a regular
// file (a device, a FIFO, a directory) is not a history file.
enum FileKind { FILE_MISSING, FILE_REGULAR, FILE_NULL_DEVICE, FILE_OTHER };

FileKind file_kind(const char* host, const SysStat& st) {
    if (!st.exists) return FILE_MISSING;
    if (st.is_reg) return FILE_REGULAR;
    return st.is_chr && strcmp(host, SYS_NULL_DEVICE) == 0 ? FILE_NULL_DEVICE : FILE_OTHER;
}

// Whether the first bytes of a regular file can be those of a history file. Any
// text is (commands may hold any character a keyboard or print -s gives), so
// only what no shell writes there counts against it: an executable's signature,
// a script's "#!" line, or binary contents (control characters and runs of NULs,
// which never separate two stored entries) in more than one byte in 32 and more
// than a few bytes.
bool looks_like_history(const unsigned char* p, size_t n) {
    if (n >= 4 && memcmp(p, "\x7f" "ELF", 4) == 0) return false;
    if (n >= 2 && p[0] == '#' && p[1] == '!') {
        const void* nl = memchr(p, '\n', n);
        const void* nul = memchr(p, 0, n);
        if (!nul || (nl && nl < nul)) return false;
    }
    size_t binary = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c == 0 ? i == 0 || p[i - 1] == 0
                   : c < 32 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
                         c != 26 && c != 27)
            binary++;
    }
    return binary < BINARY_MIN || binary * 32 <= n;
}

// The bytes read from a history file: its last HISTORY_FILE_MAX bytes, the
// partial entry at their start dropped when the file is longer.
struct FileBytes {
    char* data;  // current area, null when nothing was read
    size_t length;
    size_t start;  // first byte of a whole entry
    bool history;  // the file can be a history file
};

// Reads a regular file open on fd. With interruptible, an interrupt or a caught
// signal ends the reading early (what was read is kept). False when reading
// failed or memory ran out.
bool read_history_file(int fd, const SysStat& st, bool interruptible, FileBytes* out) {
    *out = {nullptr, 0, 0, true};
    int64_t size = st.size;
    long first = size > HISTORY_FILE_MAX ? static_cast<long>(size - HISTORY_FILE_MAX) : 0;
    unsigned char head[SAMPLE_SIZE];
    long got_head = 0;
    if (first > 0) {
        if (sys_lseek(fd, 0, 0) != 0) return false;
        got_head = sys_read(fd, head, sizeof head);
        if (got_head < 0) return false;
        if (sys_lseek(fd, first, 0) != first) return false;
    }
    long room = size - first < HISTORY_FILE_MAX ? static_cast<long>(size - first) : HISTORY_FILE_MAX;
    auto* data = static_cast<char*>(shell_alloc(room + 1));
    if (!data) return false;
    long n = 0;
    while (n < room) {
        if (interruptible && (interrupted || pending_signal)) break;
        long want = room - n < READ_CHUNK ? room - n : READ_CHUNK;
        long r = sys_read(fd, data + n, want);
        if (r < 0 && sys_errno() == EINTR) continue;
        if (r < 0) {
            release_block(data);
            return false;
        }
        if (r == 0) break;
        n += r;
    }
    out->data = data;
    out->length = static_cast<size_t>(n);
    if (first > 0) {
        out->history = looks_like_history(head, static_cast<size_t>(got_head));
        const void* nul = memchr(data, 0, out->length);
        out->start = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) + 1 : out->length;
    } else {
        size_t sample = out->length < SAMPLE_SIZE ? out->length : SAMPLE_SIZE;
        out->history = looks_like_history(reinterpret_cast<unsigned char*>(data), sample);
    }
    return true;
}

// Offset of the first of the newest keep entries in p[0..n): an entry is the
// text up to a NUL, one that holds something besides newlines. 0 when there are
// no more than keep of them; *older (when given) counts the entries before it.
size_t newest_entries(const char* p, size_t n, long keep, long* older = nullptr) {
    long found = 0;
    size_t start = keep > 0 ? 0 : n;
    bool text = false;
    for (size_t i = n; i > 0; i--) {
        char c = p[i - 1];
        if (c == 0) {
            if (text && ++found == keep) {
                start = i;
                if (!older) return start;
            }
            text = false;
        } else if (c != '\n') {
            text = true;
        }
    }
    if (text) found++;
    if (older) *older = found > keep ? found - (keep > 0 ? keep : 0) : 0;
    return start;
}

// Stores the entries of history-file bytes: a NUL or a newline ends a piece; a
// piece after a newline continues the entry before it. Characters beyond the
// 998th of a piece are dropped.
void store_file_pieces(const char* p, size_t length) {
    char piece[LOAD_PIECE_MAX + 1];
    int n = 0;
    bool continuation = false;  // the previous piece ended in a newline
    for (size_t i = 0; i <= length; i++) {
        int c = i < length ? static_cast<unsigned char>(p[i]) : EOF;
        if (c == EOF || c == 0 || c == '\n') {
            // a last piece without its NUL is still a command
            if (c != EOF || n > 0) {
                piece[n] = 0;
                history_add(piece, continuation);
            }
            continuation = c == '\n';
            n = 0;
            continue;
        }
        if (n < LOAD_PIECE_MAX) piece[n++] = static_cast<char>(c);
    }
}

// The number of entries the file keeps: those the list keeps.
long file_entry_limit() {
    long size = get_int_var("HISTSIZE", 0);
    return size >= 0 ? size : list.capacity;
}

// Opens the history file at host path target and locks it, creating an empty
// one when there is none. A file another shell put in place while this one
// waited is opened anew. When the lock does not come in time the file now at
// the path is used without it. -1 when it cannot be opened or is no longer a
// regular file.
int open_locked(const char* target, SysStat* st) {
    int64_t deadline = sys_monotonic_ms() + LOCK_WAIT_MS;
    for (int round = 0;; round++) {
        int fd = sys_open(target, SYS_RDWR | SYS_CREAT | SYS_NONBLOCK | SYS_NOINHERIT, 0666);
        if (fd < 0) return -1;
        if (!sys_fstat(fd, st) || !st->is_reg) {
            sys_close(fd);
            return -1;
        }
        int64_t left = deadline - sys_monotonic_ms();
        sys_lock(fd, left > 0 ? static_cast<int>(left) : 0);
        SysStat now;
        if (round >= LOCK_ROUNDS || (sys_stat(target, &now) && now.dev == st->dev && now.ino == st->ino))
            return fd;
        sys_close(fd);
    }
}

// Writes n bytes to a new file beside target and renames it over target, with
// the permissions and owner of the file it replaces. On any failure the new
// file is removed and target is left as it was.
bool replace_file(const char* target, const SysStat& old, const char* bytes, size_t n) {
    char temp[SYS_PATH_MAX];
    const char* slash = strrchr(target, '/');
    size_t dir = slash ? static_cast<size_t>(slash - target) + 1 : 0;
    if (dir + 13 > sizeof temp) return false;
    memcpy(temp, target, dir);
    int fd = -1;
    unsigned seed = static_cast<unsigned>(sys_getpid());
    for (unsigned i = 0; i < TEMP_TRIES && fd < 0; i++) {
        snprintf(temp + dir, sizeof temp - dir, "sht%05u.tmp", (seed + i) % 100000);
        fd = sys_open(temp, SYS_RDWR | SYS_CREAT | SYS_EXCL | SYS_NOINHERIT, 0600);
        if (fd < 0 && sys_errno() != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = sys_write(fd, bytes, n) == static_cast<long>(n) && sys_fsync(fd) == 0;
    if (ok) {
        sys_fchown(fd, old.uid, old.gid);  // the shell may be another user's (root)
        ok = sys_fchmod(fd, old.mode) == 0;
    }
    if (sys_close(fd) != 0) ok = false;
    if (ok) ok = sys_rename(temp, target) == 0;
    if (!ok) sys_unlink(temp);
    return ok;
}

// The host path of the history file named by file (HISTFILE's value) in host, its
// status in st, and what kind of file it is; a file that is no history file is
// reported. No name, or one without a host path, reads as the null device: no
// file is kept.
FileKind history_target(const char* file, char* host, size_t size, SysStat* st) {
    if (!*file || !history_host_path(file, host, size)) return FILE_NULL_DEVICE;
    sys_stat(host, st);
    FileKind kind = file_kind(host, *st);
    if (kind == FILE_OTHER) report_not_history(file);
    return kind;
}

}  // namespace

void history_init() {
    // Must come before history_load, which reads no file while history is off.
    history_on = true;
    history_load();
}

void history_load_bytes(const char* bytes, size_t length) {
    release_texts();
    list.current = -1;
    long older = 0;
    size_t start = newest_entries(bytes, length, file_entry_limit(), &older);
    if (start < length) store_file_pieces(bytes + start, length - start);
    // the entries passed over keep their numbers: the newest is numbered as if
    // every entry of the file had been stored
    if (older > 0 && older < 0x40000000L)
        for (int i = 0; i < list.count; i++) list.entries[i].number += static_cast<int>(older);
    list.current = list.count;
    unsaved_from = next_event_number();
}

void history_load() {
    release_texts();
    list.current = -1;
    unsaved_from = 1;
    if (is_null_value(get_var("HISTFILE", 0, false))) {
        const char* home = get_var("HOME", 0, false);
        size_t n = strlen(home);
        bool slash = n > 0 && (home[n - 1] == '/' || home[n - 1] == '\\');
        char* name = static_cast<char*>(shell_alloc(n + 12));
        if (name) {
            snprintf(name, n + 12, "%s%shistory.sh", home, slash ? "" : "/");
            set_var("HISTFILE", 0, name);
            release_block(name);
        }
    }
    if (find_var("HISTSIZE", 0, false)->flags & VAR_NOTFOUND) set_var("HISTSIZE", 0, "100");
    if (!history_on) return;
    const char* file = get_var("HISTFILE", 0, false);
    char host[SYS_PATH_MAX];
    SysStat st;
    if (history_target(file, host, sizeof host, &st) != FILE_REGULAR) return;
    // not waiting in the open: a FIFO put there since the look above is no file
    int fd = sys_open(host, SYS_RDONLY | SYS_NONBLOCK | SYS_NOINHERIT);
    if (fd < 0) return;
    FileBytes bytes;
    bool ok = sys_fstat(fd, &st) && st.is_reg && read_history_file(fd, st, true, &bytes);
    sys_close(fd);
    if (!ok) return;
    if (bytes.history) history_load_bytes(bytes.data + bytes.start, bytes.length - bytes.start);
    else report_not_history(file);
    release_block(bytes.data);
}

void history_save() {
    if (!history_on) return;
    const char* file = get_var("HISTFILE", 0, false);
    // this shell's entries that the file does not hold yet
    int fresh = 0;
    size_t fresh_bytes = 0;
    for (int i = list.count - 1; i >= 0 && list.entries[i].number >= unsaved_from; i--) {
        fresh++;
        fresh_bytes += strlen(list.entries[i].text) + 1;
    }
    if (fresh == 0) return;
    char target[SYS_PATH_MAX];
    SysStat st;
    FileKind kind = history_target(file, target, sizeof target, &st);
    if (kind != FILE_REGULAR && kind != FILE_MISSING) return;
    int fd = open_locked(target, &st);
    if (fd < 0) return;
    FileBytes bytes;
    if (!read_history_file(fd, st, false, &bytes)) {
        sys_close(fd);
        return;
    }
    if (!bytes.history) {
        report_not_history(file);
    } else {
        // the newest entries of the file now, then this shell's, as many as the list keeps
        const char* old = bytes.data + bytes.start;
        size_t old_length = bytes.length - bytes.start;
        long limit = list.capacity;
        size_t from = newest_entries(old, old_length, limit - fresh);
        auto* out = static_cast<char*>(shell_alloc(old_length - from + 1 + fresh_bytes));
        if (out) {
            size_t n = 0;
            // empty entries are dropped and the last one gets its NUL
            for (size_t i = from; i < old_length; i++)
                if (old[i] || (n > 0 && out[n - 1])) out[n++] = old[i];
            if (n > 0 && out[n - 1]) out[n++] = 0;
            for (int i = list.count - fresh; i < list.count; i++) {
                size_t t = strlen(list.entries[i].text) + 1;
                memcpy(out + n, list.entries[i].text, t);
                n += t;
            }
            if (replace_file(target, st, out, n)) unsaved_from = next_event_number();
            release_block(out);
        }
    }
    release_block(bytes.data);
    sys_close(fd);  // and the lock with it
}

// ---- the builtins ----

int builtin_history(int argc, char** argv) {
    if (!interactive) return 1;
    if (argc > 1 && argv[1][0] == '-') {
        scanner_reset();
        int c;
        // Options act as they are scanned, so their order matters: "-si" saves the list and then
        // clears it, while "-is" clears it first and saves an empty one.
        while ((c = scan_option(argc, argv, "iedsl", 0)) != -1) {
            switch (c) {
                case 'i': history_clear(); break;
                case 'e': history_on = true; break;
                case 'd': history_on = false; break;
                case 's': history_save(); break;
                case 'l': history_load(); break;
                default: return usage(HISTORY_USAGE);
            }
        }
        if (option_scanner.argIndex < argc) return usage(HISTORY_USAGE);
        return 0;
    }
    if (argc > 2) return usage(HISTORY_USAGE);
    if (argc == 2) {
        long n = parse_decimal(argv[1]);
        if (n < 0) return usage(HISTORY_USAGE);
        // With 20 as the newest number, "history 5" starts at 21 - 5 = 16 and shows 16 to 20. A
        // count larger than the list starts at 1.
        long first = next_event_number() - n;
        list_numbered(first < 1 ? 1 : static_cast<int>(first));
        return 0;
    }
    list_numbered(1);
    return 0;
}

int builtin_fc(int argc, char** argv) {
    const char* editor = get_var("FCEDIT", 0, false);
    bool numbered = true, listing = false, reverse = false;
    int kind = device_kind(0);
    if (!interactive || (kind != 4 && kind != 8))
        return print_warning("fc: only available in interactive mode");
    auto* work = static_cast<char*>(shell_alloc(FC_BUFFER_SIZE));
    if (!work) return report_out_of_memory(MEMORY_WARNING, "fc");
    scanner_reset();
    int c;
    // a negative event number ("fc -l -3") ends the options
    while (!(option_scanner.charIndex == 1 && option_scanner.argIndex < argc &&
             negative_number(argv[option_scanner.argIndex])) &&
           (c = scan_option(argc, argv, "e:nlr", 0)) != -1) {
        switch (c) {
            case 'e': editor = option_scanner.optionArg; break;
            case 'l': listing = true; break;
            case 'n': numbered = false; break;
            case 'r': reverse = true; break;
            default: return usage(FC_USAGE);
        }
    }
    int operand = option_scanner.argIndex;
    if (operand < argc && strcmp(argv[operand], "--") == 0) operand++;
    char* old_text = nullptr;
    char* new_text = nullptr;
    if (operand < argc && strchr(argv[operand], '=')) {
        old_text = copy_string(argv[operand]);
        if (!old_text) return 1;
        new_text = strchr(old_text, '=');
        *new_text++ = 0;
        operand++;
    }
    if (argc - operand > 2) return usage(FC_USAGE);
    // the fc command itself gives way to the text it runs
    if (!listing && history_on) history_drop_newest();
    int newest = next_event_number() - 1;
    int first = 0, last = 0;
    if (operand < argc && !(first = fc_event(argv[operand++]))) return 1;
    if (operand < argc && !(last = fc_event(argv[operand++]))) return 1;
    if (!first) {
        first = listing ? newest - FC_LIST_BACK : newest;
        if (first < 1) first = 1;
    }
    if (!last) last = listing ? newest : first;
    if (listing) {
        history_print_range(reverse, numbered, first, last, stdout);
        return 0;
    }
    if (!editor || !*editor) return print_warning("fc: editor not defined");
    int edited = fc_edit(editor, reverse, first, last, work);
    if (edited < 0) return 0;
    if (edited > 0) return edited;
    if (old_text && fc_substitute(work, old_text, new_text)) return 1;
    return fc_run(work);
}
