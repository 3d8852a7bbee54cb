// The command-line argument builder: every program's argument vector at start-up
// (quotes, environment references, response files, wildcards, the OS/2 exact list).
#pragma once
#include <cstddef>

struct StringVector;

// What a program asks of the builder (combined with |).
enum : int {
    // The shell builds: failures go through the shell's message routines and
    // the shell's file-name generation expands wildcards. Without it the
    // program is a utility and "stdargv" speaks for it.
    ARGB_SHELL = 0x01,
    // Expand unquoted words with pattern characters against the disk. The
    // host's vector was already globbed (and quoted) by whoever started us, so
    // its arguments are never expanded again; the flag applies to the words of
    // a command string split by split_command_tail.
    ARGB_WILDCARDS = 0x02,
};

// Builds the program's argument vector from the one the host gives, in place:
// argument 0 gets '/' for every '\' (and, in the utilities, lower case where the
// file system ignores case); every argument beginning with '@' is replaced by the
// lines of the response file it names ("@name.tmp" files are deleted after they
// are read); in the OS/2 builds an exact argument list ("~" + argument 0, then
// "~"-prefixed strings up to an empty one) is taken as it is. The vector, its
// strings and the raw command tail live in area 0 and stay for the process's
// life. A response file that cannot be read ends the program with its message
// (status 255 in the shells, 1 in the OS/2 utility; the DOS utility keeps the
// word as an ordinary argument).
void build_argv(int* argc, char*** argv, int flags);

// The command tail as DOS would have held it: the built arguments after
// argument 0 joined by blanks. Empty until build_argv has run.
const char* built_command_tail();

// Splits one command string (a DOS command tail) into words appended to out:
// white space separates words; a word beginning with '"' or '\'' runs to the
// next same quote not preceded by '\' (backslashes kept); environment references
// ($NAME of letters and digits, ${NAME}) are replaced unless the word was in
// single quotes; an unquoted "@name" word is read as a response file; under
// ARGB_WILDCARDS an unquoted word with ?, *, [, ] or \ is expanded as a pattern.
// Strings are in the current area. 0 on success, otherwise as read_response_file
// (the failing file's name is left in *failed_name when it is given).
int split_command_tail(const char* tail, StringVector* out, int flags,
                       const char** failed_name = nullptr);

// How split_command_tail expands a word under ARGB_WILDCARDS: appends the names
// it matches, or the word itself, to out; false when memory ran out. The driver
// installs the shell's file-name generation at start-up (install_hooks); by
// default the word stands as it is.
extern bool (*argb_expand_wildcards)(const char* word, StringVector* out);

// The DOS quoting of one word of a command tail, which split_command_tail and a
// program's start-up code read back as the word: enclosed in '"' when it is empty
// or holds a blank or tab, '"' as \", and a run of backslashes doubled when a quote
// follows it. Writes the quoted form to out when it is not null; its length.
size_t quote_tail_word(const char* word, char* out);
// Whether a word must be quoted in a command tail (it is empty, or holds a blank,
// a tab or a '"').
bool tail_word_needs_quotes(const char* word);

// Results of read_response_file.
enum : int {
    ARGB_OK = 0,
    ARGB_CANNOT_OPEN = -1,  // errno tells why
    ARGB_READ_ERROR = -2,   // errno tells why
    ARGB_NO_MEMORY = -3,
};

// Appends one argument per line of the response file name (a shell file name,
// '\' or '/' separators): a line ending in '\' goes on with the next line, the
// backslash becoming a newline in the argument; a Ctrl+Z ends the data; the
// last line needs no newline. A name with the extension ".tmp" (in any case) is
// deleted once it has been read. Strings are in the current area.
int read_response_file(const char* name, StringVector* out);

// The environment reference rule on one word: a copy (current area) with every
// $NAME or ${NAME} that is set in the process environment replaced by its value.
// Null when memory ran out.
char* replace_env_references(const char* word);
