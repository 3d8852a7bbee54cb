// The key decoder: terminal bytes and escape sequences as the (character code, scan
// code) pairs and shift state that a US PC keyboard gives through the BIOS. A
// console whose keys come as events with their scan codes is read through the
// terminal layer instead.
#include "host/keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/sysio.h"
#include "host/term.h"

namespace {

// Modifiers while decoding. The values are those of xterm's modifier parameter
// minus one (its Meta bit, 8, is read as Alt).
constexpr unsigned KEYMOD_SHIFT = 0x1;
constexpr unsigned KEYMOD_ALT = 0x2;
constexpr unsigned KEYMOD_CONTROL = 0x4;

constexpr int ESC = 0x1b;

// The key of the US keyboard that types each printable character, and whether
// Shift is held for it.
struct PrintableKey {
    char character;
    uint8_t scan;
    bool shifted;
};

// ORDER ASCII: row i is the character 0x20 + i (checked below).
constexpr PrintableKey printable_keys[95] = {
    {' ', 0x39, false},  {'!', 0x02, true},  {'"', 0x28, true},  {'#', 0x04, true},
    {'$', 0x05, true},   {'%', 0x06, true},  {'&', 0x08, true},  {'\'', 0x28, false},
    {'(', 0x0a, true},   {')', 0x0b, true},  {'*', 0x09, true},  {'+', 0x0d, true},
    {',', 0x33, false},  {'-', 0x0c, false}, {'.', 0x34, false}, {'/', 0x35, false},
    {'0', 0x0b, false},  {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false},
    {'4', 0x05, false},  {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false},
    {'8', 0x09, false},  {'9', 0x0a, false}, {':', 0x27, true},  {';', 0x27, false},
    {'<', 0x33, true},   {'=', 0x0d, false}, {'>', 0x34, true},  {'?', 0x35, true},
    {'@', 0x03, true},   {'A', 0x1e, true},  {'B', 0x30, true},  {'C', 0x2e, true},
    {'D', 0x20, true},   {'E', 0x12, true},  {'F', 0x21, true},  {'G', 0x22, true},
    {'H', 0x23, true},   {'I', 0x17, true},  {'J', 0x24, true},  {'K', 0x25, true},
    {'L', 0x26, true},   {'M', 0x32, true},  {'N', 0x31, true},  {'O', 0x18, true},
    {'P', 0x19, true},   {'Q', 0x10, true},  {'R', 0x13, true},  {'S', 0x1f, true},
    {'T', 0x14, true},   {'U', 0x16, true},  {'V', 0x2f, true},  {'W', 0x11, true},
    {'X', 0x2d, true},   {'Y', 0x15, true},  {'Z', 0x2c, true},  {'[', 0x1a, false},
    {'\\', 0x2b, false}, {']', 0x1b, false}, {'^', 0x07, true},  {'_', 0x0c, true},
    {'`', 0x29, false},  {'a', 0x1e, false}, {'b', 0x30, false}, {'c', 0x2e, false},
    {'d', 0x20, false},  {'e', 0x12, false}, {'f', 0x21, false}, {'g', 0x22, false},
    {'h', 0x23, false},  {'i', 0x17, false}, {'j', 0x24, false}, {'k', 0x25, false},
    {'l', 0x26, false},  {'m', 0x32, false}, {'n', 0x31, false}, {'o', 0x18, false},
    {'p', 0x19, false},  {'q', 0x10, false}, {'r', 0x13, false}, {'s', 0x1f, false},
    {'t', 0x14, false},  {'u', 0x16, false}, {'v', 0x2f, false}, {'w', 0x11, false},
    {'x', 0x2d, false},  {'y', 0x15, false}, {'z', 0x2c, false}, {'{', 0x1a, true},
    {'|', 0x2b, true},   {'}', 0x1b, true},  {'~', 0x29, true},
};

constexpr bool printable_keys_in_order() {
    for (int i = 0; i < 95; i++)
        if (printable_keys[i].character != 0x20 + i) return false;
    return true;
}
static_assert(printable_keys_in_order(), "printable_keys must be in ASCII order");

// The extended keys. This table is the single source of what an escape sequence
// means: the line editor and the key display utility both read keys through it.
// A row is one sequence as the terminal sends it after the ESC, written without
// its modifier parameter ("[A" stands for ESC [ A and ESC [ 1 ; 5 A alike; "[15~"
// for ESC [ 15 ~ and ESC [ 15 ; 2 ~), and the BIOS scan codes of its key alone,
// with Shift, with Ctrl and with Alt; the character code is 0 for all of them.
// When several modifiers are held, Ctrl's code goes before Alt's and Alt's before
// Shift's: Ctrl+Alt reads as the Ctrl form with Alt in the shift state, the pair a
// key table names with the character code 255 (the line editor's Clear key is
// Ctrl+PgDn, 0x76, read while Alt is held). Most keys have several rows: xterm's
// normal and application modes, the VT220 editing keys and the Linux console's F1-F5.
struct KeySequence {
    const char* sequence;
    unsigned implied;  // KEYMOD_ bits the sequence itself carries
    uint8_t plain, shift, control, alt;
};

constexpr KeySequence key_sequences[] = {
    {"[A", 0, 0x48, 0x48, 0x8d, 0x98},    // Up
    {"OA", 0, 0x48, 0x48, 0x8d, 0x98},
    {"[B", 0, 0x50, 0x50, 0x91, 0xa0},    // Down
    {"OB", 0, 0x50, 0x50, 0x91, 0xa0},
    {"[C", 0, 0x4d, 0x4d, 0x74, 0x9d},    // Right
    {"OC", 0, 0x4d, 0x4d, 0x74, 0x9d},
    {"[D", 0, 0x4b, 0x4b, 0x73, 0x9b},    // Left
    {"OD", 0, 0x4b, 0x4b, 0x73, 0x9b},
    {"[H", 0, 0x47, 0x47, 0x77, 0x97},    // Home
    {"OH", 0, 0x47, 0x47, 0x77, 0x97},
    {"[1~", 0, 0x47, 0x47, 0x77, 0x97},
    {"[7~", 0, 0x47, 0x47, 0x77, 0x97},
    {"[F", 0, 0x4f, 0x4f, 0x75, 0x9f},    // End
    {"OF", 0, 0x4f, 0x4f, 0x75, 0x9f},
    {"[4~", 0, 0x4f, 0x4f, 0x75, 0x9f},
    {"[8~", 0, 0x4f, 0x4f, 0x75, 0x9f},
    {"[2~", 0, 0x52, 0x52, 0x92, 0xa2},   // Ins
    {"[3~", 0, 0x53, 0x53, 0x93, 0xa3},   // Del
    {"[5~", 0, 0x49, 0x49, 0x84, 0x99},   // PgUp
    {"[6~", 0, 0x51, 0x51, 0x76, 0xa1},   // PgDn
    {"[Z", KEYMOD_SHIFT, 0x0f, 0x0f, 0x94, 0xa5},  // Shift+Tab
    {"OP", 0, 0x3b, 0x54, 0x5e, 0x68},    // F1
    {"[P", 0, 0x3b, 0x54, 0x5e, 0x68},
    {"[11~", 0, 0x3b, 0x54, 0x5e, 0x68},
    {"[[A", 0, 0x3b, 0x54, 0x5e, 0x68},
    {"OQ", 0, 0x3c, 0x55, 0x5f, 0x69},    // F2
    {"[Q", 0, 0x3c, 0x55, 0x5f, 0x69},
    {"[12~", 0, 0x3c, 0x55, 0x5f, 0x69},
    {"[[B", 0, 0x3c, 0x55, 0x5f, 0x69},
    {"OR", 0, 0x3d, 0x56, 0x60, 0x6a},    // F3
    {"[R", 0, 0x3d, 0x56, 0x60, 0x6a},
    {"[13~", 0, 0x3d, 0x56, 0x60, 0x6a},
    {"[[C", 0, 0x3d, 0x56, 0x60, 0x6a},
    {"OS", 0, 0x3e, 0x57, 0x61, 0x6b},    // F4
    {"[S", 0, 0x3e, 0x57, 0x61, 0x6b},
    {"[14~", 0, 0x3e, 0x57, 0x61, 0x6b},
    {"[[D", 0, 0x3e, 0x57, 0x61, 0x6b},
    {"[15~", 0, 0x3f, 0x58, 0x62, 0x6c},  // F5
    {"[[E", 0, 0x3f, 0x58, 0x62, 0x6c},
    {"[17~", 0, 0x40, 0x59, 0x63, 0x6d},  // F6
    {"[18~", 0, 0x41, 0x5a, 0x64, 0x6e},  // F7
    {"[19~", 0, 0x42, 0x5b, 0x65, 0x6f},  // F8
    {"[20~", 0, 0x43, 0x5c, 0x66, 0x70},  // F9
    {"[21~", 0, 0x44, 0x5d, 0x67, 0x71},  // F10
    {"[23~", 0, 0x85, 0x87, 0x89, 0x8b},  // F11
    {"[24~", 0, 0x86, 0x88, 0x8a, 0x8c},  // F12
};

void set_key(PcKey* key, unsigned character, unsigned scan, unsigned mods) {
    key->character = static_cast<uint8_t>(character);
    key->scan = static_cast<uint8_t>(scan);
    key->dos_shift = static_cast<uint8_t>((mods & KEYMOD_SHIFT ? KEY_DOS_LEFT_SHIFT : 0) |
                                          (mods & KEYMOD_CONTROL ? KEY_DOS_CONTROL : 0) |
                                          (mods & KEYMOD_ALT ? KEY_DOS_ALT : 0));
    key->os2_shift = static_cast<uint16_t>(
        (mods & KEYMOD_SHIFT ? KEY_OS2_LEFT_SHIFT : 0) |
        (mods & KEYMOD_CONTROL ? KEY_OS2_CONTROL | KEY_OS2_LEFT_CONTROL : 0) |
        (mods & KEYMOD_ALT ? KEY_OS2_ALT | KEY_OS2_LEFT_ALT : 0));
}

void unknown_key(PcKey* key) { set_key(key, 0, 0, 0); }

// Where the bytes come from: a descriptor, or a buffer (fd -1).
struct KeyInput {
    int fd;
    const unsigned char* bytes;
    size_t length;
    size_t used;
};

// The byte that ended a malformed sequence on held_fd, for the next read there.
int held_fd = -1;
int held_byte = -1;

// The next byte, or -1 when there is none. The first byte of a key waits as long
// as it takes; the ones after it wait at most the pause.
int next_byte(KeyInput* in, bool first) {
    if (in->fd < 0) return in->used < in->length ? in->bytes[in->used++] : -1;
    if (held_byte >= 0 && held_fd == in->fd) {
        int b = held_byte;
        held_byte = -1;
        return b;
    }
    if (!first && !term_wait_input(in->fd, KEY_ESCAPE_PAUSE_MS)) return -1;
    unsigned char c;
    long n = sys_read(in->fd, &c, 1);
    if (n == 1) return c;
    if (n == 0) errno = 0;
    return -1;
}

// Gives back the byte just read; it starts the next key.
void keep_byte(KeyInput* in, int b) {
    if (in->fd < 0) {
        in->used--;
        return;
    }
    held_fd = in->fd;
    held_byte = b;
}

// A key that is one byte, with the modifiers an ESC prefix or the byte itself brings.
void byte_key(int b, unsigned mods, PcKey* out) {
    unsigned character = static_cast<unsigned>(b);
    unsigned scan;
    switch (b) {
    case '\r': scan = 0x1c; break;  // Enter
    case '\t': scan = 0x0f; break;  // Tab
    case ESC: scan = 0x01; break;   // Esc
    case 0x7f:                      // the terminal's erase key is Backspace
        character = 8;
        scan = 0x0e;
        break;
    default:
        if (b < 0x20) {
            // a control character: its letter's key with Ctrl (NUL is Ctrl+2, 0/3)
            scan = printable_keys[b + 0x40 - 0x20].scan;
            mods |= KEYMOD_CONTROL;
        } else if (b < 0x7f) {
            const PrintableKey& key = printable_keys[b - 0x20];
            scan = key.scan;
            if (key.shifted) mods |= KEYMOD_SHIFT;
        } else {
            scan = 0;  // no key of the US keyboard types it
        }
        break;
    }
    if (mods & KEYMOD_ALT) {
        if (scan == 0x0f)
            scan = 0xa5;  // Alt+Tab
        else if (scan >= 0x02 && scan <= 0x0d)
            scan += 0x76;  // the top row 1 ... = has Alt codes of its own, 0x78-0x83
        if (scan != 0 && scan != 0x39) character = 0;  // Alt+Space keeps its blank
    }
    set_key(out, character, scan, mods);
}

// Looks up the sequence text and sets the key, or the unknown key.
void table_key(const char* text, unsigned mods, PcKey* out) {
    for (const KeySequence& row : key_sequences) {
        if (strcmp(row.sequence, text) != 0) continue;
        mods |= row.implied;
        unsigned scan = mods & KEYMOD_CONTROL ? row.control
                        : mods & KEYMOD_ALT   ? row.alt
                        : mods & KEYMOD_SHIFT ? row.shift
                                              : row.plain;
        set_key(out, 0, scan, mods);
        return;
    }
    unknown_key(out);
}

// The rest of a sequence after ESC and its introducer ('[' or 'O').
void decode_sequence(KeyInput* in, int introducer, unsigned mods, PcKey* out) {
    int c = next_byte(in, false);
    if (c < 0x20 || c > 0x7e) {
        // nothing follows, or nothing a sequence holds: the introducer typed with Alt
        if (c >= 0) keep_byte(in, c);
        byte_key(introducer, mods | KEYMOD_ALT, out);
        return;
    }
    char text[16];
    if (introducer == '[' && c == '[') {  // the Linux console's F1-F5
        int final = next_byte(in, false);
        if (final < 0x40 || final > 0x7e) {
            if (final >= 0) keep_byte(in, final);
            unknown_key(out);
            return;
        }
        snprintf(text, sizeof text, "[[%c", final);
        table_key(text, mods, out);
        return;
    }
    // Parameter bytes (up to two numbers separated by ';') and intermediates, then
    // the final byte. Anything else in there makes a sequence this table lacks.
    int fields[2] = {-1, -1};
    int count = 1;
    bool odd = false;
    while (c >= 0x20 && c <= 0x3f) {
        if (c >= '0' && c <= '9') {
            if (count <= 2) {
                int& f = fields[count - 1];
                f = f < 0 ? c - '0' : f * 10 + (c - '0');
                if (f > 9999) f = 9999;
            }
        } else if (c == ';') {
            if (count <= 2) count++;
        } else {
            odd = true;  // private markers, ':' sub-parameters, intermediates
        }
        c = next_byte(in, false);
    }
    if (c < 0x40 || c > 0x7e) {  // cut short: the rest did not come, or a control byte
        if (c >= 0) keep_byte(in, c);
        unknown_key(out);
        return;
    }
    if (odd || count > 2) {  // a form no key takes (ESC [ 27 ; 5 ; 9 ~ and the like)
        unknown_key(out);
        return;
    }
    int number = fields[0];
    int modifier = fields[1];
    if (introducer == 'O' && count == 1) {  // the old form ESC O 5 P
        modifier = number;
        number = -1;
    }
    if (modifier > 16) {
        unknown_key(out);
        return;
    }
    if (modifier >= 2) {
        unsigned bits = static_cast<unsigned>(modifier - 1);
        mods |= (bits & 7) | (bits & 8 ? KEYMOD_ALT : 0u);
    }
    if (c == '~') {
        if (number < 0) {
            unknown_key(out);
            return;
        }
        snprintf(text, sizeof text, "%c%d~", introducer, number);
    } else if (number > 1) {
        // a letter key carries 1 or nothing before its modifier; anything else is a
        // report (the cursor position ESC [ row ; col R) and not a key
        unknown_key(out);
        return;
    } else {
        snprintf(text, sizeof text, "%c%c", introducer, c);
    }
    table_key(text, mods, out);
}

// After an ESC: the Esc key alone, a sequence, or the next key with Alt.
void decode_escape(KeyInput* in, PcKey* out) {
    int b = next_byte(in, false);
    if (b < 0) {
        byte_key(ESC, 0, out);
        return;
    }
    if (b == '[' || b == 'O') {
        decode_sequence(in, b, 0, out);
        return;
    }
    if (b == ESC) {  // ESC ESC [ A: a sequence typed with Alt
        int c = next_byte(in, false);
        if (c == '[' || c == 'O') {
            decode_sequence(in, c, KEYMOD_ALT, out);
            return;
        }
        if (c >= 0) keep_byte(in, c);
    }
    byte_key(b, KEYMOD_ALT, out);
}

bool decode_key(KeyInput* in, PcKey* out) {
    int b = next_byte(in, true);
    if (b < 0) return false;
    if (b == ESC)
        decode_escape(in, out);
    else
        byte_key(b, 0, out);
    return true;
}

}  // namespace

bool read_pc_key(int fd, PcKey* out) {
    // a console that hands over whole key events needs no decoding
    if (int got = term_read_key(fd, out); got >= 0) return got == 1;
    KeyInput in = {fd, nullptr, 0, 0};
    return decode_key(&in, out);
}

bool pc_key_ready(int fd, int timeout_ms) {
    return (held_byte >= 0 && held_fd == fd) || term_wait_input(fd, timeout_ms);
}

size_t decode_pc_key(const unsigned char* bytes, size_t length, PcKey* out) {
    KeyInput in = {-1, bytes, length, 0};
    if (!decode_key(&in, out)) {
        unknown_key(out);
        return 0;
    }
    return in.used;
}
