// File names, drives, the file-system wrappers and small helpers shared by every subsystem.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Growable array of string pointers; starts with room for 16 and doubles when full.
// Allocated in the current area (the caller may move it to area 0).
struct StringVector {
    char** items;
    uint16_t count;
    uint16_t capacity;
};
StringVector* new_string_vector();
// Appends; false when the vector cannot grow (the count is then unchanged).
bool sv_append(StringVector* v, char* s);
// Makes items[count] null (growing if needed) so items is a null-terminated vector.
char** sv_terminate(StringVector* v);

// The file-name fixer: makes the last component acceptable to DOS (on FAT drives
// only) and reduces every "//" to "/" in one pass. Changes path in place.
void fix_file_name(char* path);

// Drives. Without QUILLON_DRIVES the host has no drive letters and the shell
// works on host paths; with it, mapped letters behave as DOS drives.
void init_drives();  // reads QUILLON_DRIVES once at start-up
bool drives_mapped();
bool drive_exists(char letter);  // a mapped drive
bool drive_is_fat(char letter);
int drive_number(char letter);   // a = 1, b = 2 ...
char drive_letter(int number);
char current_drive();            // the current drive's letter, or 0 without drives
bool select_drive(char letter);
// The shell's form of the current directory: "x:/dir" on a mapped drive (lower
// case on FAT drives), else the host path. At most size - 1 characters.
bool get_cwd(char drive, char* buf, size_t size);
// Translates a shell path ("x:/dir", "x:rel", "/p", "rel", '\' separators) to a host
// path into out. False when it names an unmapped drive.
bool to_host_path(const char* path, char* out, size_t size);
// The shell's form of a host path (a path under a mapped drive becomes "x:/...").
void from_host_path(const char* host, char* out, size_t size);
// True when path begins with a drive ("x:").
bool has_drive(const char* path);

// Wrappers: names pass through the fixer and the drive mapping.
bool file_exists(const char* name);
bool is_directory(const char* name);
bool file_access(const char* name, int mode);  // 0 exists, 1 execute, 2 write, 4 read
bool change_dir(const char* name);
struct SysStat;
bool file_stat(const char* name, SysStat* out);
// Opens a file descriptor by shell name (SYS_* flags); -1 on failure with errno.
int open_file(const char* name, int flags, int mode = 0666);
// Removes a file by shell name.
bool remove_file(const char* name);
// Streams: entered in the open-stream table, fully buffered with 4096 bytes,
// their descriptor added to the shell-internal set.
FILE* open_stream(const char* name, const char* mode);
FILE* stream_on_fd(int fd, const char* mode);
void close_stream(FILE* stream);
void flush_std();
// The shell-internal descriptor set (descriptors 10 and above).
bool internal_fd(int fd);
void set_internal_fd(int fd, bool on);

// Error output helpers.
void put_err_char(int c);
void put_err_string(const char* s);

// Splits line at white space in place, appending each word to v; returns the count.
int split_words(char* line, StringVector* v);
// When s begins with a letter or '_', skips letters, digits and '_'.
const char* skip_identifier(const char* s);
// Whole-word integer in a base (0: with 0x / leading-0 prefixes).
bool parse_number(const char* word, int base, long* out);
// -1 for anything that is not a complete decimal number.
long parse_decimal(const char* word);
// Copies the next ';' element of list (at most 96 characters) to out, adds '/'
// unless empty or already ending in one, appends name (total cut at 96).
// Returns the rest after the ';', or null at the end. out holds 97 bytes.
const char* next_path_element(const char* list, const char* name, char* out);
inline constexpr size_t PATH_ELEMENT_MAX = 96;

// Creates a file exclusively (mode 0600); -1 with errno when it exists or fails.
int create_exclusive(const char* name, bool inherit = false);
