// The console under the line editor (first cut: no raw mode yet).
#include "host/term.h"

#include <cerrno>

#include "host/keys.h"
#include "platform/win32/win32.h"

void win_restore_console() {}
bool term_enter_raw(int) { return false; }
void term_leave_raw() {}
void term_restore() {}
bool term_is_raw() { return false; }
bool term_window_size(int, int*, int*) { return false; }
bool term_wait_input(int, int) { return true; }
void term_watch_resize(bool) {}
bool term_take_resize() { return false; }
int term_read_key(int, PcKey*) { return -1; }
bool term_answers_position() { return false; }
