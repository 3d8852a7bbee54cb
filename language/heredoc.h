// Here documents: bodies read into temporary files, their lifetime, and temporary names.
#pragma once

struct IoRedirect;

// Room for any temporary name temp_file_name produces.
inline constexpr int TEMP_NAME_SIZE = 512;

// The next free temporary name "<dir>/shtNNNNN.tmp" (dir: TMP, HOME, TMPDIR or ".")
// in a static buffer that the next call overwrites; callers copy it.
char* temp_file_name();
// The same in the choice-th directory that is set of TMP, HOME, TMPDIR, then ".";
// null past the last. Choice 0 is temp_file_name's. Only with drives mapped is
// there a choice past 0: there a file that cannot be made in one directory (a HOME
// given as a host path, outside every drive) is tried in the next.
char* temp_file_name_at(int choice);
// True when one of the directories temp_file_name_at names is a directory the
// shell may write to: where a temporary file could be made, without making one.
bool temp_directory_writable();
// Creates a new temporary file exclusively (mode 0600, not inherited), moving on to
// the next number while a name is taken and, with drives mapped, to the next
// directory when one cannot hold the file. Returns the descriptor and copies the
// name to name_out (TEMP_NAME_SIZE bytes), or -1 with errno (the first directory's).
int create_temp_file(char* name_out);

// Appends a here-document redirection to the list whose bodies are read at the
// next newline token.
void add_pending_heredoc(IoRedirect* io);
bool heredocs_pending();
// Reads every pending body from the current input into its own temporary file,
// whose name replaces the delimiter in the redirection, and makes the records
// active: their files live until release_heredocs of their area.
void read_pending_heredocs();
// Forgets the here-documents whose bodies were not read (an abandoned command).
void drop_pending_heredocs();
// Deletes the body files of the here-documents whose records live in area level
// or above (those of function definitions are kept).
void release_heredocs(int level);

// The text of a here-document word with the quoting removed (current area), its
// substitutions left out. The delimiter that ends a body is this text when the
// word holds no substitution, otherwise the word's expansion when the body is read.
char* heredoc_delimiter(const char* word);

// Opens a body file for reading. With expand (a plain delimiter) and an expander
// installed, the body is scanned and expanded into a fresh copy that disappears
// when its last descriptor closes. -1 on failure.
int open_heredoc(const char* name, bool expand);
