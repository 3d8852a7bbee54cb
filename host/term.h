// The terminal under the line editor: raw mode, its size, and waiting for input.
#pragma once

// Puts the terminal on fd into raw mode: bytes are delivered one by one as typed,
// without echo, and Ctrl+C, Ctrl+S and Enter reach the reader as the bytes 3, 19
// and 13 (the editor decides what they mean); output processing is kept. The
// previous settings are saved and restored at exit. False when fd is not a terminal.
bool term_enter_raw(int fd);
// Puts back the settings saved by term_enter_raw (after pending output is sent).
void term_leave_raw();
// Puts back the saved settings at once; safe to call from a signal handler and
// on every way out. Does nothing when the terminal is not in raw mode.
void term_restore();
bool term_is_raw();
// The window size of the terminal on fd; false when it is unknown.
bool term_window_size(int fd, int* rows, int* cols);
// True when fd has input within timeout_ms milliseconds (0: only what is there now).
// A signal in the meantime does not shorten the wait.
bool term_wait_input(int fd, int timeout_ms);
// While on, a change of the window size is noted (and cuts a waiting read short
// with EINTR); off puts back what the signal did before.
void term_watch_resize(bool on);
// True once after the window size changed while watched.
bool term_take_resize();
// Reads one key from a console that delivers key events of its own, with the
// character, the PC scan code and the shift state (see host/keys.h): 1 with the
// key in *out, 0 when none came (errno as read_pc_key says), -1 when fd is no such
// console and its bytes are to be decoded.
struct PcKey;
int term_read_key(int fd, PcKey* out);
// Whether the terminal may be asked where its cursor is (the reply comes back as
// input); where it may not, the console follows the cursor from what it writes.
bool term_answers_position();
