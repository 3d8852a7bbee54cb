// The simulated PC read from QUILLON_PC.
#include "host/pc.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "host/files.h"
#include "platform/build_kind.h"
#include "platform/dos16/faults.h"

namespace {

inline constexpr PcInfo PC_DEFAULTS = {1, false, 0, false, 0, 0, 6, 22, 10, 30, 240, 0};

bool pc_read = false;

void report_item(const char* item, size_t n, const char* reason) {
    char text[64];
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, item, n);
    text[n] = 0;
    print_message("sh: QUILLON_PC item <%s> ignored: %s", text, reason);
}

// A whole decimal number in [0, max], from the value's n characters.
bool read_count(const char* s, size_t n, long max, long* out) {
    // Nine digits at most keep v within even a 32-bit long, so the loop cannot overflow. Leading
    // zeros count towards the nine.
    if (n == 0 || n > 9) return false;
    long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// M, M.N or M.NN: the minor part is read as hundredths, so 3.3 is 3.30.
bool read_version(const char* s, size_t n, long max_major, int* major, int* minor) {
    size_t dot = 0;
    while (dot < n && s[dot] != '.') dot++;
    long m, f = 0;
    if (!read_count(s, dot, max_major, &m) || m == 0) return false;
    // Without a dot the minor stays 0. "6." and "6.222" fail on the digit count, while "3.05"
    // gives 3 and 5.
    if (dot < n) {
        size_t digits = n - dot - 1;
        if (digits == 0 || digits > 2 || !read_count(s + dot + 1, digits, 99, &f)) return false;
        if (digits == 1) f *= 10;
    }
    *major = static_cast<int>(m);
    *minor = static_cast<int>(f);
    return true;
}

void set_floppies(long n, int, int) { pc_info.floppies = static_cast<int>(n); }
void set_ems(long n, int, int) { pc_info.has_ems = true, pc_info.ems_kb = n; }
void set_xms(long n, int, int) { pc_info.has_xms = true, pc_info.xms_kb = n; }
void set_extended(long n, int, int) { pc_info.extended_kb = n; }
void set_dos(long, int major, int minor) { pc_info.dos_major = major, pc_info.dos_minor = minor; }
void set_os2(long, int major, int minor) { pc_info.os2_major = major * 10, pc_info.os2_minor = minor; }
void set_image(long n, int, int) { pc_info.image_kb = n; }

// One row per key. All setters share a signature so that the table can hold them; each ignores the
// arguments its kind of value does not fill, which arrive as 0.
struct PcKey {
    const char* name;
    bool version;  // M.NN rather than a count
    long max;      // largest count, or largest major version
    void (*set)(long count, int major, int minor);
};

// The limits are those of the services that report the values: two bits of the
// equipment word, 32 MB of EMS, 16-bit kilobyte counts of XMS and INT 15h.
const PcKey PC_KEYS[] = {
    {"floppies", false, 4, set_floppies}, {"ems", false, 32768, set_ems},
    {"xms", false, 65535, set_xms},       {"extended", false, 65535, set_extended},
    {"dos", true, 99, set_dos},           {"os2", true, 9, set_os2},
    // the image lies between segment 1000h and the end of conventional memory
    {"image", false, 560, set_image},
};

void apply_item(const char* item, size_t n) {
    const char* eq = static_cast<const char*>(memchr(item, '=', n));
    if (!eq) {
        report_item(item, n, "not key=value");
        return;
    }
    size_t key_len = static_cast<size_t>(eq - item);
    const char* value = eq + 1;
    size_t value_len = n - key_len - 1;
    if (key_len == 5 && memcmp(item, "fault", 5) == 0) {
        int fault = swap_fault_by_name(value, value_len);
        if (fault > 0) pc_info.fault = fault;
        else report_item(item, n, "unknown fault");
        return;
    }
    for (const PcKey& k : PC_KEYS) {
        if (strlen(k.name) != key_len || memcmp(k.name, item, key_len) != 0) continue;
        long count = 0;
        int major = 0, minor = 0;
        bool ok = k.version ? read_version(value, value_len, k.max, &major, &minor)
                            : read_count(value, value_len, k.max, &count);
        // an image smaller than 16 KB could not hold the shell's resident part
        if (ok && k.set == set_image && count < 16) ok = false;
        if (ok) k.set(count, major, minor);
        else report_item(item, n, k.version ? "not a version M.NN" : "not a number in range");
        return;
    }
    report_item(item, n, "unknown key");
}

}  // namespace

PcInfo pc_info = PC_DEFAULTS;

void init_pc() {
    // init_pc_from sets pc_read too, so a setting applied directly beforehand is not overwritten
    // from the environment.
    if (!pc_read) init_pc_from(getenv("QUILLON_PC"));
}

void init_pc_from(const char* setting) {
    pc_read = true;
    pc_info = PC_DEFAULTS;
    if (!setting) return;
    const char* p = setting;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) return;
        const char* e = p;
        while (*e && *e != ' ' && *e != '\t') e++;
        apply_item(p, static_cast<size_t>(e - p));
        p = e;
    }
}

void os_version(int* major, int* minor) {
    if (build_is_os2) {
        *major = pc_info.os2_major;
        *minor = pc_info.os2_minor;
    } else {
        *major = pc_info.dos_major;
        *minor = pc_info.dos_minor;
    }
}
