// File-name generation: a field with active pattern characters becomes the names it matches.
#pragma once
#include <cstddef>
#include <cstdint>

struct StringVector;

// Appends to v the names the field matches, directory level by directory level, sorted
// in byte order; names already in v are not touched. A field that begins with a drive
// pattern ("*:", "[cd]:/x") is tried on every mapped drive. When nothing matches, the
// field itself is appended with its markers removed. Names are copies in the current
// area and use '/' between components; a pattern that ends in '/' matches directories
// only and keeps the '/'. Unreadable directories and missing drives simply give nothing.
// Under noglob the expander never calls this; markdirs is not consulted.
void generate_names(const char* field, StringVector* v);
// A word of a DOS command tail (the argument builder's wildcards): its ?, * and [
// made active and the matches, or the word itself, appended to out. False when
// nothing could be appended (memory ran out).
bool glob_command_word(const char* word, StringVector* out);

// One entry of a directory listing. The name stays valid until close_dir.
struct DirEntry {
    uint32_t number;  // 1 for the first entry
    uint32_t offset;  // 32 times the entry's 0-based position
    uint16_t length;  // of the name
    const char* name;
};

// A directory read completely when it was opened; allocated in the current area.
struct DirListing;

// Lists the directory named by a shell path ("x:/dir", "x:.", "dir", "/"): one trailing
// separator is ignored unless the path is a root. Every entry is listed (names that begin
// with '.' included) in the order the file system gives them; names on a drive that
// ignores case are lower-cased. Null for an empty path, anything that is not a readable
// directory, or a directory without entries.
DirListing* open_dir(const char* path);
// The next entry, or null when the listing is exhausted.
const DirEntry* next_entry(DirListing* dir);
// Frees the listing (null ignored).
void close_dir(DirListing* dir);
