// The console's key events as the keys of a US PC keyboard through the BIOS: the
// same (character code, scan code) pairs the key decoder gives for the bytes a
// terminal sends for the same key, with the shift state the console reports.
#pragma once
#include <cstddef>
#include <cstdint>

struct PcKey;

// Bits of a key event's control key state, with the console's own values.
enum : uint32_t {
    CONSOLE_RIGHT_ALT = 0x0001,
    CONSOLE_LEFT_ALT = 0x0002,
    CONSOLE_RIGHT_CTRL = 0x0004,
    CONSOLE_LEFT_CTRL = 0x0008,
    CONSOLE_SHIFT = 0x0010,
    CONSOLE_NUMLOCK_ON = 0x0020,
    CONSOLE_SCROLLLOCK_ON = 0x0040,
    CONSOLE_CAPSLOCK_ON = 0x0080,
};

// One key event of the console, as ReadConsoleInputW gives it.
struct ConsoleKeyEvent {
    bool down;
    uint16_t vk;     // virtual key code
    uint16_t unit;   // the UTF-16 unit the key typed, 0 for none
    uint32_t state;  // CONSOLE_ bits
};

// What the translation keeps from one event to the next: the first half of a
// character outside the Basic Multilingual Plane.
struct ConsoleKeyState {
    uint16_t high_surrogate;
};

// The most keys one event gives: a character as its UTF-8 bytes.
inline constexpr size_t CONSOLE_KEYS_MAX = 4;

// The keys one event gives, in order, into out; 0 for an event that gives none
// (a key release, a Shift, Ctrl, Alt or lock key alone, a key the BIOS has no
// code for). A character the Alt key and the keypad typed comes with the release
// of Alt.
size_t console_key_translate(const ConsoleKeyEvent& event, ConsoleKeyState* state,
                             PcKey out[CONSOLE_KEYS_MAX]);
// True when the event gives a key or is half of one (console_key_translate is to
// see it): what a wait for input counts.
bool console_key_counts(const ConsoleKeyEvent& event);
