// The command history: the numbered list, the history file, `!` references and
// the builtins history and fc.
#pragma once
#include <cstddef>
#include <cstdio>

// ---- what the command loop and the builtins use ----

// Turns recording on and reads the history file (an interactive shell's start).
void history_init();
// Stores the line left pending by the last terminal read (before its command runs).
void history_commit_pending();
// Stores text as a new history entry, or as a continuation of the newest one
// (print -s, read -s).
void history_add_line(const char* text, bool continuation = false);
// Whether commands are recorded (set by history_init).
extern bool history_on;
// The number the next command typed gets (the prompt's %e).
int history_next_number();

// Editable characters of one line; buffers handed to history_recall hold
// HISTORY_LINE_MAX + 2 bytes (the line, a newline the reader may append, a NUL).
inline constexpr int HISTORY_LINE_MAX = 1000;
inline constexpr int HISTORY_LINE_SIZE = HISTORY_LINE_MAX + 2;

// ---- the terminal reader (interactive/lineread.cpp and the line editors) ----
//
// Every line read for the terminal source goes through these two calls, in this
// order, so that the command typed is stored once (a multi-line command as one
// entry whose lines are joined by '\n'):
//   history_begin_line();                 before the prompt
//   ... read or edit the line ...
//   history_set_pending(line, length);    with the line just read

// Start of a line: stores the line left pending by the previous read (as a
// continuation when it was read at PS2), puts the recall position past the
// newest entry and forgets the prefix-match length. The coming line will be
// pending when prompt_var is "PS1" (a new command) or "PS2" (a continuation).
void history_begin_line();
// The line just read (length bytes; trailing newlines and end-of-file keys are
// dropped when it is stored) becomes the pending line, if history_begin_line
// marked one. history_commit_pending or the next history_begin_line stores it.
void history_set_pending(const char* text, int length);

// The end-of-file key removed from the end of stored lines: the editor's EOFKey
// (the editor sets it from its key table); 26 (Ctrl+Z) until then.
extern int history_eof_key;

// ---- recall, for the editors ----

// Number of the oldest / newest entry held; 0 when the list is empty. Numbers
// between them are consecutive.
int history_first_number();
int history_last_number();
// Text of entry number n (inner lines separated by '\n'), or null when no such
// entry is held. Owned by the list: valid until the next entry is stored or the
// list is cleared or reloaded.
const char* history_entry(int n);
// The number the next stored entry gets: newest + 1, or 1 when the list is empty.
int next_event_number();
// Number of the newest entry whose text begins with prefix (case-sensitive),
// or -1.
int history_find_prefix(const char* prefix);

// Kinds of history_recall.
enum : int {
    HISTORY_PREVIOUS = 1,    // the entry before the recall position
    HISTORY_NEXT = 2,        // the entry after it
    HISTORY_SCAN_OLDER = 3,  // older entry beginning with the line's first characters
    HISTORY_SCAN_NEWER = 4,  // newer entry beginning with them
    HISTORY_BANG_ENTER = 5,  // `!` reference ended by Enter: the rest of the line follows
    HISTORY_BANG_END = 6,    // `!` reference ended by End: the whole line is the reference
};

// Replaces the line (HISTORY_LINE_SIZE bytes; *length characters on entry) by a
// history entry chosen by kind. The prefix of the scans is the line's first
// *length characters at the first scan since history_begin_line or
// history_reset_match. Returns null with the new text in line and its length in
// *length, or one of the messages "No previous commands", "No more commands",
// "No history match found", "History line too long" with line empty and
// *length 0; the caller shows a message as "history: <message>"
// (history_report_recall does exactly that).
const char* history_recall(int kind, char* line, int* length);
// Forgets the prefix-match length (the editor starts a line afresh).
void history_reset_match();
// Prints "history: <message>" on standard error (no unwinding).
void history_report_recall(const char* message);

// ---- the list itself ----

// Stores text as one line typed (trailing newlines and end-of-file keys
// dropped; empty lines are never stored); with continuation it is appended to
// the newest entry after a '\n'. Nothing happens while recording is off.
void history_add(const char* text, bool continuation);
// Reads HISTFILE (default HOME/history.sh, HISTSIZE default 100) into a fresh list.
// Only a regular file is read, and of a long one only its last few megabytes; a
// file that is not a history file (a program, a device) is reported once and
// never read or written.
void history_load();
// Reads the bytes of a history file (entries each ended by a NUL; a newline
// inside an entry) into a fresh list, keeping the newest HISTSIZE entries.
void history_load_bytes(const char* bytes, size_t length);
// Adds the entries stored since the file was read or last saved to the newest
// entries the file holds now (another shell may have saved its own meanwhile),
// keeping HISTSIZE, and puts the result in place of the file at once: a failure
// leaves the old file whole. Nothing is written when there is nothing new, when
// recording is off or when HISTFILE is not a history file.
void history_save();
// Frees every entry; the next entry stored is number 1.
void history_clear();
// Forgets the newest entry.
void history_drop_newest();
// Writes every entry numbered first..last to out, oldest first or (reverse)
// newest first; numbered, as "%5d: " and continuation lines indented by seven
// blanks. Returns the number of entries written.
int history_print_range(bool reverse, bool numbered, int first, int last, FILE* out);
