// The console's key events as BIOS keys. A console event names its key by its
// virtual key code; the table below gives each key the codes the BIOS gives for
// it, the same codes the key decoder gives for what a terminal sends for that
// key, so that the line editor and the key display utility read the same keys on
// every host.
#include "platform/win32/console_keys.h"

#include "host/keys.h"

namespace {

// The lock bits of the BIOS keyboard flags byte and of the OS/2 shift-state word
// (the same values in both).
constexpr unsigned LOCK_SCROLL = 0x10, LOCK_NUM = 0x20, LOCK_CAPS = 0x40;

enum VkKind : uint8_t {
    VK_FIXED,   // a key whose codes are fixed: the extended keys (character 0), Esc,
                // Enter, Backspace, Tab
    VK_TYPING,  // a key that types a character: the character is the event's
    VK_KEYPAD,  // a typing key of the keypad: with Alt it builds a character instead
};

constexpr uint8_t NO_CONTROL = 0xff;  // the key has no Ctrl character of its own

// One key. For a fixed key: its scan codes alone, with Shift, with Ctrl and with
// Alt, and its character codes alone, with Shift and with Ctrl (with Alt the
// character is 0). For a typing key: its scan code, and the character Ctrl makes
// of it. When several modifiers are held, Ctrl's code goes before Alt's and Alt's
// before Shift's, as the key decoder takes them.
struct VkKey {
    uint8_t vk;
    VkKind kind;
    uint8_t plain, shift, control, alt;  // scan codes (a typing key: plain only)
    uint8_t character, shift_character;  // a fixed key's characters
    uint8_t control_character;           // with Ctrl (a typing key: NO_CONTROL for none)
};

// ORDER: by virtual key code (looked up by a linear search; the order only keeps
// the table readable).
constexpr VkKey vk_keys[] = {
    {0x08, VK_FIXED, 0x0e, 0x0e, 0x0e, 0x0e, 0x08, 0x08, 0x7f},  // Backspace
    {0x09, VK_FIXED, 0x0f, 0x0f, 0x94, 0xa5, 0x09, 0x00, 0x00},  // Tab; Shift+Tab is 0/0x0f
    {0x0d, VK_FIXED, 0x1c, 0x1c, 0x1c, 0x1c, 0x0d, 0x0d, 0x0a},  // Enter
    {0x1b, VK_FIXED, 0x01, 0x01, 0x01, 0x01, 0x1b, 0x1b, 0x1b},  // Esc
    {0x20, VK_TYPING, 0x39, 0, 0, 0, 0, 0, 0x20},                // Space
    {0x21, VK_FIXED, 0x49, 0x49, 0x84, 0x99, 0, 0, 0},           // PgUp
    {0x22, VK_FIXED, 0x51, 0x51, 0x76, 0xa1, 0, 0, 0},           // PgDn
    {0x23, VK_FIXED, 0x4f, 0x4f, 0x75, 0x9f, 0, 0, 0},           // End
    {0x24, VK_FIXED, 0x47, 0x47, 0x77, 0x97, 0, 0, 0},           // Home
    {0x25, VK_FIXED, 0x4b, 0x4b, 0x73, 0x9b, 0, 0, 0},           // Left
    {0x26, VK_FIXED, 0x48, 0x48, 0x8d, 0x98, 0, 0, 0},           // Up
    {0x27, VK_FIXED, 0x4d, 0x4d, 0x74, 0x9d, 0, 0, 0},           // Right
    {0x28, VK_FIXED, 0x50, 0x50, 0x91, 0xa0, 0, 0, 0},           // Down
    {0x2d, VK_FIXED, 0x52, 0x52, 0x92, 0xa2, 0, 0, 0},           // Ins
    {0x2e, VK_FIXED, 0x53, 0x53, 0x93, 0xa3, 0, 0, 0},           // Del
    {'0', VK_TYPING, 0x0b, 0, 0, 0, 0, 0, NO_CONTROL},
    {'1', VK_TYPING, 0x02, 0, 0, 0, 0, 0, NO_CONTROL},
    {'2', VK_TYPING, 0x03, 0, 0, 0, 0, 0, 0x00},  // Ctrl+2 is NUL
    {'3', VK_TYPING, 0x04, 0, 0, 0, 0, 0, NO_CONTROL},
    {'4', VK_TYPING, 0x05, 0, 0, 0, 0, 0, NO_CONTROL},
    {'5', VK_TYPING, 0x06, 0, 0, 0, 0, 0, NO_CONTROL},
    {'6', VK_TYPING, 0x07, 0, 0, 0, 0, 0, 0x1e},  // Ctrl+6 is RS
    {'7', VK_TYPING, 0x08, 0, 0, 0, 0, 0, NO_CONTROL},
    {'8', VK_TYPING, 0x09, 0, 0, 0, 0, 0, NO_CONTROL},
    {'9', VK_TYPING, 0x0a, 0, 0, 0, 0, 0, NO_CONTROL},
    {'A', VK_TYPING, 0x1e, 0, 0, 0, 0, 0, 0x01},
    {'B', VK_TYPING, 0x30, 0, 0, 0, 0, 0, 0x02},
    {'C', VK_TYPING, 0x2e, 0, 0, 0, 0, 0, 0x03},
    {'D', VK_TYPING, 0x20, 0, 0, 0, 0, 0, 0x04},
    {'E', VK_TYPING, 0x12, 0, 0, 0, 0, 0, 0x05},
    {'F', VK_TYPING, 0x21, 0, 0, 0, 0, 0, 0x06},
    {'G', VK_TYPING, 0x22, 0, 0, 0, 0, 0, 0x07},
    {'H', VK_TYPING, 0x23, 0, 0, 0, 0, 0, 0x08},
    {'I', VK_TYPING, 0x17, 0, 0, 0, 0, 0, 0x09},
    {'J', VK_TYPING, 0x24, 0, 0, 0, 0, 0, 0x0a},
    {'K', VK_TYPING, 0x25, 0, 0, 0, 0, 0, 0x0b},
    {'L', VK_TYPING, 0x26, 0, 0, 0, 0, 0, 0x0c},
    {'M', VK_TYPING, 0x32, 0, 0, 0, 0, 0, 0x0d},
    {'N', VK_TYPING, 0x31, 0, 0, 0, 0, 0, 0x0e},
    {'O', VK_TYPING, 0x18, 0, 0, 0, 0, 0, 0x0f},
    {'P', VK_TYPING, 0x19, 0, 0, 0, 0, 0, 0x10},
    {'Q', VK_TYPING, 0x10, 0, 0, 0, 0, 0, 0x11},
    {'R', VK_TYPING, 0x13, 0, 0, 0, 0, 0, 0x12},
    {'S', VK_TYPING, 0x1f, 0, 0, 0, 0, 0, 0x13},
    {'T', VK_TYPING, 0x14, 0, 0, 0, 0, 0, 0x14},
    {'U', VK_TYPING, 0x16, 0, 0, 0, 0, 0, 0x15},
    {'V', VK_TYPING, 0x2f, 0, 0, 0, 0, 0, 0x16},
    {'W', VK_TYPING, 0x11, 0, 0, 0, 0, 0, 0x17},
    {'X', VK_TYPING, 0x2d, 0, 0, 0, 0, 0, 0x18},
    {'Y', VK_TYPING, 0x15, 0, 0, 0, 0, 0, 0x19},
    {'Z', VK_TYPING, 0x2c, 0, 0, 0, 0, 0, 0x1a},
    {0x60, VK_KEYPAD, 0x52, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 0 (Num Lock on)
    {0x61, VK_KEYPAD, 0x4f, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 1
    {0x62, VK_KEYPAD, 0x50, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 2
    {0x63, VK_KEYPAD, 0x51, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 3
    {0x64, VK_KEYPAD, 0x4b, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 4
    {0x65, VK_KEYPAD, 0x4c, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 5
    {0x66, VK_KEYPAD, 0x4d, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 6
    {0x67, VK_KEYPAD, 0x47, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 7
    {0x68, VK_KEYPAD, 0x48, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 8
    {0x69, VK_KEYPAD, 0x49, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad 9
    {0x6a, VK_TYPING, 0x37, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad *
    {0x6b, VK_TYPING, 0x4e, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad +
    {0x6d, VK_TYPING, 0x4a, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad -
    {0x6e, VK_KEYPAD, 0x53, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad .
    {0x6f, VK_TYPING, 0x35, 0, 0, 0, 0, 0, NO_CONTROL},  // keypad /
    {0x70, VK_FIXED, 0x3b, 0x54, 0x5e, 0x68, 0, 0, 0},   // F1
    {0x71, VK_FIXED, 0x3c, 0x55, 0x5f, 0x69, 0, 0, 0},   // F2
    {0x72, VK_FIXED, 0x3d, 0x56, 0x60, 0x6a, 0, 0, 0},   // F3
    {0x73, VK_FIXED, 0x3e, 0x57, 0x61, 0x6b, 0, 0, 0},   // F4
    {0x74, VK_FIXED, 0x3f, 0x58, 0x62, 0x6c, 0, 0, 0},   // F5
    {0x75, VK_FIXED, 0x40, 0x59, 0x63, 0x6d, 0, 0, 0},   // F6
    {0x76, VK_FIXED, 0x41, 0x5a, 0x64, 0x6e, 0, 0, 0},   // F7
    {0x77, VK_FIXED, 0x42, 0x5b, 0x65, 0x6f, 0, 0, 0},   // F8
    {0x78, VK_FIXED, 0x43, 0x5c, 0x66, 0x70, 0, 0, 0},   // F9
    {0x79, VK_FIXED, 0x44, 0x5d, 0x67, 0x71, 0, 0, 0},   // F10
    {0x7a, VK_FIXED, 0x85, 0x87, 0x89, 0x8b, 0, 0, 0},   // F11
    {0x7b, VK_FIXED, 0x86, 0x88, 0x8a, 0x8c, 0, 0, 0},   // F12
    {0xba, VK_TYPING, 0x27, 0, 0, 0, 0, 0, NO_CONTROL},  // ; :
    {0xbb, VK_TYPING, 0x0d, 0, 0, 0, 0, 0, NO_CONTROL},  // = +
    {0xbc, VK_TYPING, 0x33, 0, 0, 0, 0, 0, NO_CONTROL},  // , <
    {0xbd, VK_TYPING, 0x0c, 0, 0, 0, 0, 0, 0x1f},        // - _ (Ctrl+- is US)
    {0xbe, VK_TYPING, 0x34, 0, 0, 0, 0, 0, NO_CONTROL},  // . >
    {0xbf, VK_TYPING, 0x35, 0, 0, 0, 0, 0, NO_CONTROL},  // / ?
    {0xc0, VK_TYPING, 0x29, 0, 0, 0, 0, 0, NO_CONTROL},  // ` ~
    {0xdb, VK_TYPING, 0x1a, 0, 0, 0, 0, 0, 0x1b},        // [ {
    {0xdc, VK_TYPING, 0x2b, 0, 0, 0, 0, 0, 0x1c},        // \ |
    {0xdd, VK_TYPING, 0x1b, 0, 0, 0, 0, 0, 0x1d},        // ] }
    {0xde, VK_TYPING, 0x28, 0, 0, 0, 0, 0, NO_CONTROL},  // ' "
    {0xe2, VK_TYPING, 0x56, 0, 0, 0, 0, 0, NO_CONTROL},  // the extra key of 102-key boards
};

constexpr uint16_t VK_ALT = 0x12;

const VkKey* find_vk(uint16_t vk) {
    for (const VkKey& row : vk_keys)
        if (row.vk == vk) return &row;
    return nullptr;
}

// The shift state the console reports, in both forms. The console tells the left
// and right Ctrl and Alt apart and knows the lock states; Shift is one bit, read
// as Left Shift as on a terminal.
void set_shift(PcKey* key, uint32_t state) {
    bool shift = state & CONSOLE_SHIFT;
    bool control = state & (CONSOLE_LEFT_CTRL | CONSOLE_RIGHT_CTRL);
    bool alt = state & (CONSOLE_LEFT_ALT | CONSOLE_RIGHT_ALT);
    unsigned locks = (state & CONSOLE_SCROLLLOCK_ON ? LOCK_SCROLL : 0u) |
                     (state & CONSOLE_NUMLOCK_ON ? LOCK_NUM : 0u) |
                     (state & CONSOLE_CAPSLOCK_ON ? LOCK_CAPS : 0u);
    key->dos_shift = static_cast<uint8_t>((shift ? KEY_DOS_LEFT_SHIFT : 0) |
                                          (control ? KEY_DOS_CONTROL : 0) |
                                          (alt ? KEY_DOS_ALT : 0) | locks);
    key->os2_shift = static_cast<uint16_t>(
        (shift ? KEY_OS2_LEFT_SHIFT : 0) | (control ? KEY_OS2_CONTROL : 0) |
        (alt ? KEY_OS2_ALT : 0) | (state & CONSOLE_LEFT_CTRL ? KEY_OS2_LEFT_CONTROL : 0) |
        (state & CONSOLE_RIGHT_CTRL ? KEY_OS2_RIGHT_CONTROL : 0) |
        (state & CONSOLE_LEFT_ALT ? KEY_OS2_LEFT_ALT : 0) |
        (state & CONSOLE_RIGHT_ALT ? KEY_OS2_RIGHT_ALT : 0) | locks);
}

size_t one_key(PcKey out[], unsigned character, unsigned scan, uint32_t state) {
    out[0].character = static_cast<uint8_t>(character);
    out[0].scan = static_cast<uint8_t>(scan);
    set_shift(&out[0], state);
    return 1;
}

// A character the key tables do not place: its UTF-8 bytes, each with scan code
// 0, as the key decoder gives bytes 0x80-0xff; an ASCII character by itself.
size_t character_keys(uint32_t code, uint32_t state, PcKey out[]) {
    unsigned char bytes[CONSOLE_KEYS_MAX];
    size_t n;
    if (code < 0x80) {
        bytes[0] = static_cast<unsigned char>(code);
        n = 1;
    } else if (code < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xc0 | (code >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3f));
        n = 2;
    } else if (code < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xe0 | (code >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
        bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3f));
        n = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xf0 | (code >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3f));
        bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
        bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3f));
        n = 4;
    }
    for (size_t i = 0; i < n; i++) one_key(out + i, bytes[i], 0, state);
    return n;
}

// The character the event typed, with a pair of surrogates joined; 0 for none
// (also for the first half of a pair, kept in state).
uint32_t typed_character(const ConsoleKeyEvent& event, ConsoleKeyState* state) {
    uint16_t unit = event.unit;
    if (unit >= 0xd800 && unit <= 0xdbff) {
        state->high_surrogate = unit;
        return 0;
    }
    if (unit >= 0xdc00 && unit <= 0xdfff) {
        uint16_t high = state->high_surrogate;
        state->high_surrogate = 0;
        if (!high) return 0;  // half a pair is no character
        return 0x10000 + ((static_cast<uint32_t>(high) - 0xd800) << 10) + (unit - 0xdc00u);
    }
    state->high_surrogate = 0;
    return unit;
}

size_t fixed_key(const VkKey& row, uint32_t state, PcKey out[]) {
    bool shift = state & CONSOLE_SHIFT;
    bool control = state & (CONSOLE_LEFT_CTRL | CONSOLE_RIGHT_CTRL);
    bool alt = state & (CONSOLE_LEFT_ALT | CONSOLE_RIGHT_ALT);
    unsigned scan = control ? row.control : alt ? row.alt : shift ? row.shift : row.plain;
    unsigned character = alt       ? 0
                         : control ? row.control_character
                         : shift   ? row.shift_character
                                   : row.character;
    return one_key(out, character, scan, state);
}

size_t typing_key(const VkKey& row, uint32_t code, uint32_t state, PcKey out[]) {
    bool control = state & (CONSOLE_LEFT_CTRL | CONSOLE_RIGHT_CTRL);
    bool alt = state & (CONSOLE_LEFT_ALT | CONSOLE_RIGHT_ALT);
    if (control && alt && code >= 0x20) {
        // Ctrl and Alt together type a character of their own on many layouts (AltGr)
        return code < 0x80 ? one_key(out, code, row.plain, state)
                           : character_keys(code, state, out);
    }
    if (alt) {
        if (row.kind == VK_KEYPAD) return 0;  // Alt and keypad digits build a character
        unsigned scan = row.plain;
        if (scan >= 0x02 && scan <= 0x0d) scan += 0x76;  // the top row has Alt codes of its own
        return one_key(out, scan == 0x39 ? ' ' : 0, scan, state);  // Alt+Space keeps its blank
    }
    if (control) {
        if (row.control_character != NO_CONTROL)
            return one_key(out, row.control_character, row.plain, state);
        if (code == 0) return 0;  // a Ctrl form the BIOS does not give
    }
    if (code == 0) return 0;
    if (code >= 0x80) return character_keys(code, state, out);
    return one_key(out, code, row.plain, state);
}

}  // namespace

size_t console_key_translate(const ConsoleKeyEvent& event, ConsoleKeyState* state,
                             PcKey out[CONSOLE_KEYS_MAX]) {
    if (!event.down) {
        // the release of Alt brings the character typed on the keypad while it was held
        if (event.vk != VK_ALT || !event.unit) return 0;
        uint32_t code = typed_character(event, state);
        if (!code) return 0;
        return character_keys(code, event.state & ~(CONSOLE_LEFT_ALT | CONSOLE_RIGHT_ALT), out);
    }
    const VkKey* row = find_vk(event.vk);
    if (row && row->kind == VK_FIXED) return fixed_key(*row, event.state, out);
    uint32_t code = typed_character(event, state);
    if (row) return typing_key(*row, code, event.state, out);
    // a key of no US position (a Shift, Ctrl, Alt or lock key has no character)
    return code ? character_keys(code, event.state, out) : 0;
}

bool console_key_counts(const ConsoleKeyEvent& event) {
    if (event.unit >= 0xd800 && event.unit <= 0xdbff) return event.down || event.vk == VK_ALT;
    ConsoleKeyState scratch = {0};
    PcKey keys[CONSOLE_KEYS_MAX];
    return console_key_translate(event, &scratch, keys) > 0;
}
