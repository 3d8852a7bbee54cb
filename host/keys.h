// Keys as a US PC keyboard gives them through the BIOS: the bytes a terminal sends
// for a key decoded into a (character code, scan code) pair and the shift state.
#pragma once
#include <cstddef>
#include <cstdint>

// Bits of the BIOS keyboard flags byte, the shift state of the DOS builds.
enum : uint8_t {
    KEY_DOS_RIGHT_SHIFT = 0x01,
    KEY_DOS_LEFT_SHIFT = 0x02,
    KEY_DOS_CONTROL = 0x04,
    KEY_DOS_ALT = 0x08,
};

// Bits of the keyboard subsystem's shift-state word, the shift state of the OS/2 build.
enum : uint16_t {
    KEY_OS2_RIGHT_SHIFT = 0x0001,
    KEY_OS2_LEFT_SHIFT = 0x0002,
    KEY_OS2_CONTROL = 0x0004,
    KEY_OS2_ALT = 0x0008,
    KEY_OS2_SCROLLLOCK_ON = 0x0010,
    KEY_OS2_NUMLOCK_ON = 0x0020,
    KEY_OS2_CAPSLOCK_ON = 0x0040,
    KEY_OS2_INSERT_ON = 0x0080,
    KEY_OS2_LEFT_CONTROL = 0x0100,
    KEY_OS2_LEFT_ALT = 0x0200,
    KEY_OS2_RIGHT_CONTROL = 0x0400,
    KEY_OS2_RIGHT_ALT = 0x0800,
    KEY_OS2_SCROLLLOCK = 0x1000,
    KEY_OS2_NUMLOCK = 0x2000,
    KEY_OS2_CAPSLOCK = 0x4000,
    KEY_OS2_SYSREQ = 0x8000,
};

// One key. A terminal cannot tell the left and right Shift, Ctrl and Alt keys
// apart, so a held Shift reads as Left Shift and Ctrl and Alt as the left ones; it
// does not report the lock states either, and they read as off.
struct PcKey {
    uint8_t character;   // character code; 0 for an extended key (F1, arrows, Alt+letter)
    uint8_t scan;        // scan code; 0 for a byte no US key types, and for an unknown sequence
    uint8_t dos_shift;   // KEY_DOS_ bits
    uint16_t os2_shift;  // KEY_OS2_ bits
};

// How long, after an ESC or inside an escape sequence, the decoder waits for the
// next byte before it takes what it has: an ESC with nothing after it is the Esc key.
inline constexpr int KEY_ESCAPE_PAUSE_MS = 50;

// Reads one key from fd (a terminal in raw mode, or any other descriptor: a pipe
// gives the same keys for the same bytes) and decodes it into *out. It reads byte by
// byte, so nothing after the key is taken from fd; a byte that turned out not to
// belong to a sequence is kept for the next call on the same fd.
// A sequence the decoder does not know (a terminal report, a pasted-text mark) is
// taken whole and gives the key character 0, scan 0, no shift: no PC key reads so,
// and a caller ignores it. A cursor position report (ESC [ row ; col R) is no key
// either, except in row 1, where it has the bytes of xterm's modified F3: whoever
// asks the terminal for the cursor position reads the reply itself. Bytes
// 0x80-0xff give themselves as the character with scan code 0, as a character
// typed with Alt and the keypad does.
// Returns false when no key came: at end of input (errno 0), when the read failed
// (errno set), or when a signal arrived while waiting for the key's first byte
// (errno EINTR; nothing was taken, the caller checks its flags and calls again).
bool read_pc_key(int fd, PcKey* out);

// True when a key can be read from fd within timeout_ms milliseconds (0: only what is
// there now), or when the input has ended (read_pc_key then returns false at once).
// The byte kept from the last read counts as waiting input.
bool pc_key_ready(int fd, int timeout_ms);

// Decodes the key at the start of bytes, as read_pc_key does, into *out and returns
// the number of bytes it takes (0 only when length is 0). The end of the bytes
// counts as the pause after an ESC.
size_t decode_pc_key(const unsigned char* bytes, size_t length, PcKey* out);
