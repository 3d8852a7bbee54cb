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
// Appends; false when the vector cannot grow (the count is then unchanged). The
// count stays below 65535 so that the terminating null always has a place.
bool sv_append(StringVector* v, char* s);
// True when the vector holds as many entries as its 16-bit count allows, so that
// an append fails for that reason and not for want of memory.
bool sv_full(const StringVector* v);
// Makes items[count] null (growing if needed) so items is a null-terminated vector.
char** sv_terminate(StringVector* v);
// Re-tags the vector and its item array (not the strings) to an area level.
void sv_set_area(StringVector* v, int level);

// The file-name fixer: makes the last component acceptable to DOS (on FAT drives
// only) and reduces every "//" to "/" in one pass. Changes path in place.
void fix_file_name(char* path);

// Drives. Without QUILLON_DRIVES the host has no drive letters and the shell
// works on host paths; with it, mapped letters behave as DOS drives.
void init_drives();  // reads QUILLON_DRIVES once at start-up
// Replaces the drive table by the one a setting describes (null or "" for none),
// reporting malformed entries, and moves to the new current directory.
void init_drives_from(const char* setting);
bool drives_mapped();
// Drives mapped by QUILLON_DRIVES over host directories, not a host's own: a host
// path may then lie outside every drive.
bool drives_emulated();
bool drive_exists(char letter);  // a mapped drive
bool drive_is_fat(char letter);
// The critical error an access to the drive meets now (see critical.h): 2 (not
// ready) for a diskette drive without a diskette or a mapped drive whose host
// directory is missing, 0 (write-protect) for a write on a drive mapped ",ro";
// -1 when the access can go ahead. With drives mapped, the diskette drives the
// simulated PC has (A:, and B: with two) that no entry maps are empty.
int drive_medium_error(char letter, bool write);
int drive_number(char letter);   // a = 1, b = 2 ...
char drive_letter(int number);
char current_drive();            // the current drive's letter, or 0 without drives
bool select_drive(char letter);
// The shell's form of the current directory: "x:/dir" on a mapped drive (lower
// case on FAT drives), else the host path. At most size - 1 characters.
bool get_cwd(char drive, char* buf, size_t size);
// Translates a shell path ("x:/dir", "x:rel", "/p", "rel", '\' separators) to a host
// path into out. On mapped drives the result is absolute and never above the
// drive's directory, and on a FAT drive what the path names is lower-cased and cut
// to 8.3. "/dev/" names are the host's devices. False (errno set) when the path
// names an unmapped drive or the result does not fit.
bool to_host_path(const char* path, char* out, size_t size);
// The host path of a file operand of the shell's command line (the script name),
// which the user wrote in the host's terms: with drives mapped a relative name is
// taken from the host directory the shell was started in and an absolute one as
// it stands; without drives it is an ordinary shell path.
bool operand_host_path(const char* name, char* out, size_t size);
// The shell's form of a host path (a path under a mapped drive becomes "x:/...").
void from_host_path(const char* host, char* out, size_t size);
// True when path begins with a drive ("x:").
bool has_drive(const char* path);
// True when path names a device: it begins with "/dev/" in any case. On the host
// "/dev/con" is the terminal (/dev/tty) and "/dev/nul" the null device.
bool is_device_path(const char* path);
// Copies a shell path with '\' turned into '/'; false (ENAMETOOLONG) when the
// path and its terminator do not fit in size bytes.
bool copy_path(const char* path, char* out, size_t size);

// The file-operation flag: set while a wrapper below is in a file-system call,
// so that a critical error arriving then is failed without asking the user.
extern volatile int file_operation;

// Wrappers: names pass through the fixer and the drive mapping.
bool file_exists(const char* name);
bool is_directory(const char* name);
bool file_access(const char* name, int mode);  // 0 exists, 1 execute, 2 write, 4 read
// Changes the directory of the drive the name lies on; only a change on the
// current drive (or on host paths) moves the process.
bool change_dir(const char* name);
struct SysStat;
bool file_stat(const char* name, SysStat* out);
// Opens a file descriptor by shell name (SYS_* flags); -1 on failure with errno.
int open_file(const char* name, int flags, int mode = 0666);
// Opens a file operand of the shell's command line (see operand_host_path). A name
// with a mapped drive letter that names no host file is taken on that drive.
int open_operand(const char* name, int flags);
// Removes a file by shell name.
bool remove_file(const char* name);
// Streams: entered in the open-stream table, fully buffered with 4096 bytes,
// their descriptor added to the shell-internal set; close them with close_stream.
// open_stream's descriptor is not inherited by child programs (sys_set_inherit
// on it makes it so); null with errno on failure or for a mode other than r, w
// or a with optional '+', 't' and 'b'.
FILE* open_stream(const char* name, const char* mode);
FILE* stream_on_fd(int fd, const char* mode);
void close_stream(FILE* stream);
// Closes every stream still in the open-stream table.
void close_open_streams();
void flush_std();
// The shell-internal descriptor set (descriptors 10 and above).
bool internal_fd(int fd);
void set_internal_fd(int fd, bool on);

// Error output helpers.
void put_err_string(const char* s);

// Splits line at white space in place, appending each word to v; returns the
// number of words appended, or -1 when v could not grow.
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

// Every file created exclusively through open_file (temporary files, pipe files)
// is the shell's own until remove_file removes it. This removes all of them at
// once; it is safe to call from a signal handler.
void remove_temp_files_now();
// Creates a file exclusively (mode 0600); -1 with errno when it exists or fails.
int create_exclusive(const char* name, bool inherit = false);
