// Drive letters over host directories, and the translation of shell paths to host paths.
//
// Without QUILLON_DRIVES the shell works on host paths and nothing here renames
// anything. With it, each mapped letter is a DOS drive. A host with drive letters
// of its own gives them all, each over its root ("C:"), and the setting is not
// read. Either way a drive has its own current
// directory, kept here as the part below the drive's host directory, and paths on
// it are resolved lexically ("x:/.." is "x:/", as on DOS), so that no name reaches
// above the directory the drive stands for. The process's working directory is
// always the host path of the current drive's current directory.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "host/critical.h"
#include "host/files.h"
#include "host/pc.h"
#include "host/sysio.h"

namespace {

struct DriveEntry {
    bool mapped;
    bool empty;               // a diskette drive without a diskette: no directory at all
    bool fat;                 // emulates FAT: lower case, 8.3 components, dot fixing
    bool read_only;           // ",ro": every write is refused
    char root[SYS_PATH_MAX];  // canonical host directory without a final '/' ("" for "/", "C:")
    char cwd[SYS_PATH_MAX];   // the drive's current directory below root: "/" or "/a/b"
};

DriveEntry drive_table[26];
char current = 0;  // letter of the current drive; 0 without drives
bool any_mapped = false;
bool host_drives = false;  // the drives are the host's own, not mapped by the setting
bool drives_read = false;
// The process's directory when the drives were read, before any drive moved it:
// where the file operands of the shell's command line are looked for.
char start_host_dir[SYS_PATH_MAX] = "";

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

DriveEntry* drive_of(char letter) {
    letter = lower_ascii(letter);
    if (letter < 'a' || letter > 'z') return nullptr;
    DriveEntry* d = &drive_table[letter - 'a'];
    return d->mapped ? d : nullptr;
}

// Bounded appending into a caller's buffer; ok turns false once something did not fit.
struct PathBuf {
    char* buf;
    size_t size;
    size_t len;
    bool ok;
    void put(const char* s, size_t n) {
        if (!ok) return;
        if (len + n >= size) {
            ok = false;
            return;
        }
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = 0;
    }
    void put(const char* s) { put(s, strlen(s)); }
};

// A FAT name: lower case, at most 8 characters of name and 3 of extension.
void put_fat_component(PathBuf& p, const char* s, size_t n) {
    char piece[13];
    size_t dot = 0;
    while (dot < n && s[dot] != '.') dot++;
    size_t k = 0;
    for (size_t i = 0; i < dot && i < 8; i++) piece[k++] = lower_ascii(s[i]);
    if (dot + 1 < n) {
        piece[k++] = '.';
        for (size_t i = dot + 1; i < n && i < dot + 4; i++) piece[k++] = lower_ascii(s[i]);
    }
    p.put(piece, k);
}

// Appends the components of s to p, applying "." and ".." (never above the root).
void add_components(PathBuf& p, const char* s, bool fat) {
    while (*s) {
        while (*s == '/') s++;
        const char* e = s;
        while (*e && *e != '/') e++;
        size_t n = static_cast<size_t>(e - s);
        if (n == 0) break;
        if (n == 1 && s[0] == '.') {
            // stays
        } else if (n == 2 && s[0] == '.' && s[1] == '.') {
            if (!p.ok) return;
            while (p.len > 0 && p.buf[p.len - 1] != '/') p.len--;
            if (p.len > 0) p.len--;
            p.buf[p.len] = 0;
        } else {
            p.put("/", 1);
            if (fat) put_fat_component(p, s, n);
            else p.put(s, n);
        }
        s = e;
    }
}

// The directory below d's root that rest names: absolute when it begins with '/',
// else relative to d's current directory. The stored current directory keeps its
// case; only what the user wrote is folded on a FAT drive.
bool resolve_under(const DriveEntry& d, const char* rest, char* out, size_t size) {
    PathBuf p{out, size, 0, size > 0};
    if (size) out[0] = 0;
    if (rest[0] != '/') add_components(p, d.cwd, false);
    add_components(p, rest, d.fat);
    if (p.len == 0) p.put("/", 1);
    if (!p.ok) errno = ENAMETOOLONG;
    return p.ok;
}

bool join_host(const DriveEntry& d, const char* under, char* out, size_t size) {
    if (d.empty) {
        errno = EIO;
        return false;
    }
    PathBuf p{out, size, 0, size > 0};
    if (size) out[0] = 0;
    p.put(d.root);
    // a host drive's root keeps its '/': "C:" alone is that drive's current directory
    size_t n = strlen(d.root);
    if (n == 0 || d.root[n - 1] == ':' || strcmp(under, "/") != 0) p.put(under);
    if (!p.ok) errno = ENAMETOOLONG;
    return p.ok;
}

bool resolve_to_host(const DriveEntry& d, const char* rest, char* out, size_t size) {
    char under[SYS_PATH_MAX];
    return resolve_under(d, rest, under, sizeof under) && join_host(d, under, out, size);
}

// path lies in the directory root (or is it)
size_t under_root(const char* root, const char* path) {
    size_t n = strlen(root);
    if (strncmp(path, root, n) != 0 || (path[n] != '/' && path[n] != 0)) return SIZE_MAX;
    return n;
}

bool copy_out(const char* s, char* out, size_t size) {
    size_t n = strlen(s);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(out, s, n + 1);
    return true;
}

bool equal_nocase(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (lower_ascii(*a) != lower_ascii(*b)) return false;
    return *a == *b;
}

// "/dev/name": the host's device of that name ("con" and "nul" in any case).
bool map_device(const char* path, char* out, size_t size) {
    char name[16];
    size_t n = 0;
    for (const char* p = path + 5; *p; p++) {
        if (n + 1 >= sizeof name) return copy_out(path, out, size);  // no device has so long a name
        name[n++] = lower_ascii(*p);
    }
    name[n] = 0;
    return sys_device_name(name, out, size);
}

void report_entry(const char* entry, const char* reason) {
    print_message("sh: QUILLON_DRIVES entry <%s> ignored: %s", entry, reason);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One "L=/dir" or "L=/dir,fat" entry; returns the letter mapped, or 0.
char map_entry(const char* s, size_t n) {
    char entry[SYS_PATH_MAX + 16];
    while (n && is_blank(*s)) s++, n--;
    while (n && is_blank(s[n - 1])) n--;
    if (n == 0) return 0;  // an empty entry (";;" or a final ';') means nothing
    if (n >= sizeof entry) {
        char start[48];
        snprintf(start, sizeof start, "%.40s...", s);
        report_entry(start, "too long");
        return 0;
    }
    memcpy(entry, s, n);
    entry[n] = 0;
    if (n < 3 || !is_letter(entry[0]) || entry[1] != '=' || entry[2] != '/') {
        report_entry(entry, "not of the form L=/dir or L=/dir,fat");
        return 0;
    }
    char dir[sizeof entry];
    strcpy(dir, entry + 2);
    bool fat = false, read_only = false;
    // the options after the directory, each after a ','
    while (char* comma = strrchr(dir, ',')) {
        if (equal_nocase(comma + 1, "fat")) fat = true;
        else if (equal_nocase(comma + 1, "ro")) read_only = true;
        else {
            report_entry(entry, "the options are ,fat and ,ro");
            return 0;
        }
        *comma = 0;
    }
    char letter = lower_ascii(entry[0]);
    DriveEntry& d = drive_table[letter - 'a'];
    if (d.mapped) {
        report_entry(entry, "drive already mapped");
        return 0;
    }
    char real[SYS_PATH_MAX];
    SysStat st;
    if (!sys_realpath(dir, real, sizeof real) || !sys_stat(real, &st)) {
        // a directory that is missing is a drive whose medium is out: it is
        // there, and every access to it is not ready until the directory exists
        size_t k = strlen(dir);
        while (k > 1 && dir[k - 1] == '/') dir[--k] = 0;
        strcpy(real, dir);
    } else if (!st.is_dir) {
        report_entry(entry, "not a directory");
        return 0;
    }
    size_t len = strlen(real);
    if (len == 1) len = 0;  // the host's root: drive paths begin with its '/'
    memcpy(d.root, real, len);
    d.root[len] = 0;
    strcpy(d.cwd, "/");
    d.fat = fat;
    d.read_only = read_only;
    d.empty = false;
    d.mapped = true;
    any_mapped = true;
    return letter;
}

}  // namespace

bool copy_path(const char* path, char* out, size_t size) {
    size_t i = 0;
    for (; path[i]; i++) {
        if (i + 1 >= size) {
            if (size) out[0] = 0;
            errno = ENAMETOOLONG;
            return false;
        }
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    if (size == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    out[i] = 0;
    return true;
}

bool has_drive(const char* path) { return is_letter(path[0]) && path[1] == ':'; }

bool is_device_path(const char* path) {
    static const char prefix[] = "/dev/";
    for (int i = 0; i < 5; i++)
        if (lower_ascii(path[i]) != prefix[i]) return false;
    // a device is one name under /dev/; "/dev/shm/x" is an ordinary file
    return path[5] && !strchr(path + 5, '/') && !strchr(path + 5, '\\');
}

void init_drives() {
    if (!drives_read) init_drives_from(getenv("QUILLON_DRIVES"));  // a host with drives of its own ignores it
}

namespace {

// The host's own drives, each over its root and in the directory the host keeps
// for it; the one the process is in is current.
void take_host_drives(uint32_t letters) {
    for (int i = 0; i < 26; i++) {
        if (!(letters & (1u << i))) continue;
        DriveEntry& d = drive_table[i];
        d = DriveEntry{};
        d.mapped = true;
        d.root[0] = static_cast<char>('A' + i);
        d.root[1] = ':';
        d.root[2] = 0;
        strcpy(d.cwd, "/");
        char dir[SYS_PATH_MAX];
        size_t n;
        if (sys_drive_directory(d.root[0], dir, sizeof dir) && (n = under_root(d.root, dir)) != SIZE_MAX &&
            dir[n] == '/')
            copy_out(dir + n, d.cwd, sizeof d.cwd);
        any_mapped = true;
    }
    host_drives = any_mapped;
    char cwd[SYS_PATH_MAX];
    if (!sys_getcwd(cwd, sizeof cwd) || !copy_out(cwd, start_host_dir, sizeof start_host_dir)) {
        start_host_dir[0] = 0;
        cwd[0] = 0;
    }
    if (has_drive(cwd) && drive_of(cwd[0])) {
        DriveEntry& d = *drive_of(cwd[0]);
        strcpy(d.cwd, cwd[2] ? cwd + 2 : "/");
        current = lower_ascii(cwd[0]);
    }
    for (int i = 0; !current && i < 26; i++)
        if (drive_table[i].mapped) current = static_cast<char>('a' + i);
}

}  // namespace

void init_drives_from(const char* setting) {
    drives_read = true;
    for (DriveEntry& d : drive_table) d.mapped = false;
    any_mapped = false;
    host_drives = false;
    current = 0;
    if (uint32_t letters = sys_host_drives()) {
        take_host_drives(letters);
        return;
    }
    if (!setting) return;
    char first = 0;
    for (const char* s = setting; *s;) {
        const char* e = strchr(s, ';');
        if (!e) e = s + strlen(s);
        char letter = map_entry(s, static_cast<size_t>(e - s));
        if (!first) first = letter;
        s = *e ? e + 1 : e;
    }
    if (!any_mapped) return;
    // the diskette drives no entry maps hold no diskette
    init_pc();
    for (int i = 0; i < pc_info.floppies && i < 2; i++) {
        DriveEntry& d = drive_table[i];
        if (d.mapped) continue;
        d = DriveEntry{};
        d.mapped = d.empty = d.fat = true;
        strcpy(d.cwd, "/");
    }
    // Every drive whose directory holds the process's directory starts there; the
    // deepest such drive is the current one.
    char cwd[SYS_PATH_MAX];
    bool have_cwd = sys_getcwd(cwd, sizeof cwd);
    if (!have_cwd || !copy_out(cwd, start_host_dir, sizeof start_host_dir)) start_host_dir[0] = 0;
    size_t deepest = 0;
    for (int i = 0; have_cwd && i < 26; i++) {
        DriveEntry& d = drive_table[i];
        if (!d.mapped || d.empty) continue;
        size_t n = under_root(d.root, cwd);
        if (n == SIZE_MAX) continue;
        strcpy(d.cwd, cwd[n] ? cwd + n : "/");
        if (!current || n > deepest) {
            current = static_cast<char>('a' + i);
            deepest = n;
        }
    }
    if (!current) current = first;
    select_drive(current);
}

bool drives_mapped() { return any_mapped; }

bool drives_emulated() { return any_mapped && !host_drives; }

int drive_medium_error(char letter, bool write) {
    const DriveEntry* d = drive_of(letter);
    if (!d) return -1;
    if (d->empty) return 2;
    SysStat st;
    char root[SYS_PATH_MAX];
    if (!join_host(*d, "/", root, sizeof root) || !sys_stat(root, &st) || !st.is_dir) return 2;
    if (write && d->read_only) return 0;
    return -1;
}

bool drive_exists(char letter) { return drive_of(letter) != nullptr; }

bool drive_is_fat(char letter) {
    const DriveEntry* d = drive_of(letter ? letter : current);
    return d && d->fat;
}

int drive_number(char letter) {
    letter = lower_ascii(letter);
    return letter >= 'a' && letter <= 'z' ? letter - 96 : 0;
}

char drive_letter(int number) { return number >= 1 && number <= 26 ? static_cast<char>(number + 96) : 0; }

char current_drive() { return current; }

bool select_drive(char letter) {
    DriveEntry* d = drive_of(letter);
    if (!d) {
        errno = ENOENT;
        return false;
    }
    if (drive_medium_error(letter, false) >= 0) {
        // selecting a drive does not touch its medium; the process stays where
        // it is until the drive can be read
        current = lower_ascii(letter);
        return true;
    }
    char host[SYS_PATH_MAX];
    file_operation = 1;
    bool ok = join_host(*d, d->cwd, host, sizeof host) && sys_chdir(host);
    if (!ok) {
        // the drive's directory went away under the shell: fall back to its root
        ok = join_host(*d, "/", host, sizeof host) && sys_chdir(host);
        if (ok) strcpy(d->cwd, "/");
    }
    file_operation = 0;
    if (ok) current = lower_ascii(letter);
    return ok;
}

bool get_cwd(char drive, char* buf, size_t size) {
    if (size == 0) {
        errno = ERANGE;
        return false;
    }
    if (!any_mapped) {
        if (drive) {
            errno = ENOENT;
            return false;
        }
        file_operation = 1;
        bool ok = sys_getcwd(buf, size);
        file_operation = 0;
        return ok;
    }
    char letter = drive ? lower_ascii(drive) : current;
    const DriveEntry* d = drive_of(letter);
    if (!d) {
        errno = ENOENT;
        return false;
    }
    size_t n = strlen(d->cwd);
    if (n + 2 >= size) {
        errno = ERANGE;
        return false;
    }
    buf[0] = letter;
    buf[1] = ':';
    for (size_t i = 0; i <= n; i++) buf[2 + i] = d->fat ? lower_ascii(d->cwd[i]) : d->cwd[i];
    return true;
}

bool to_host_path(const char* path, char* out, size_t size) {
    char tmp[SYS_PATH_MAX];
    if (!copy_path(path, tmp, sizeof tmp)) return false;
    if (is_device_path(tmp)) return map_device(tmp, out, size);
    if (has_drive(tmp)) {
        const DriveEntry* d = drive_of(tmp[0]);
        if (!d) {
            errno = ENOENT;
            return false;
        }
        return resolve_to_host(*d, tmp + 2, out, size);
    }
    if (any_mapped && tmp[0]) return resolve_to_host(*drive_of(current), tmp, out, size);
    return copy_out(tmp, out, size);
}

bool operand_host_path(const char* name, char* out, size_t size) {
    char path[SYS_PATH_MAX];
    if (!copy_path(name, path, sizeof path)) return false;
    if (!any_mapped || is_device_path(path)) return to_host_path(path, out, size);
    if (path[0] == '/' || !start_host_dir[0] || (has_drive(path) && host_drives))
        return copy_out(path, out, size);
    PathBuf p{out, size, 0, size > 0};
    p.put(start_host_dir);
    if (strcmp(start_host_dir, "/") != 0) p.put("/", 1);
    p.put(path);
    if (!p.ok) errno = ENAMETOOLONG;
    return p.ok;
}

void from_host_path(const char* host, char* out, size_t size) {
    if (size == 0) return;
    const DriveEntry* best = nullptr;
    size_t best_len = 0;
    char letter = 0;
    for (int i = 0; any_mapped && i < 26; i++) {
        const DriveEntry& d = drive_table[i];
        if (!d.mapped || d.empty) continue;
        size_t n = under_root(d.root, host);
        if (n == SIZE_MAX || (best && n <= best_len)) continue;
        best = &d;
        best_len = n;
        letter = static_cast<char>('a' + i);
    }
    if (!best) {
        size_t n = strlen(host);
        if (n >= size) n = size - 1;
        memcpy(out, host, n);
        out[n] = 0;
        return;
    }
    const char* rest = host[best_len] ? host + best_len : "/";
    size_t k = 0;
    if (k + 1 < size) out[k++] = letter;
    if (k + 1 < size) out[k++] = ':';
    for (; *rest && k + 1 < size; rest++) out[k++] = best->fat ? lower_ascii(*rest) : *rest;
    out[k] = 0;
}

bool change_dir(const char* name) {
    char path[SYS_PATH_MAX];
    if (!copy_path(name, path, sizeof path)) return false;
    if (!path[0]) {
        errno = ENOENT;
        return false;
    }
    fix_file_name(path);
    char host[SYS_PATH_MAX];
    if (!any_mapped) {
        if (!to_host_path(path, host, sizeof host)) return false;
        file_operation = 1;
        bool ok = sys_chdir(host);
        file_operation = 0;
        return ok;
    }
    // A drive's directory is changed whether or not it is current; only the
    // current drive's change moves the process.
    bool other = has_drive(path);
    char letter = other ? lower_ascii(path[0]) : current;
    DriveEntry* d = drive_of(letter);
    if (!d) {
        errno = ENOENT;
        return false;
    }
    char under[SYS_PATH_MAX];
    file_operation = 1;
    bool ready = medium_ready(path, false);
    file_operation = 0;
    if (!ready || !resolve_under(*d, other ? path + 2 : path, under, sizeof under) ||
        !join_host(*d, under, host, sizeof host))
        return false;
    file_operation = 1;
    bool ok;
    if (letter == current) {
        ok = sys_chdir(host);
    } else {
        SysStat st;
        ok = sys_stat(host, &st);
        if (ok && !st.is_dir) {
            errno = ENOTDIR;
            ok = false;
        }
        ok = ok && sys_access(host, 1);
    }
    file_operation = 0;
    if (ok) strcpy(d->cwd, under);
    return ok;
}
