// Stand-ins for the builtins whose commands are being built in their own files;
// each one goes away when its command lands.
#include "builtins/builtins.h"
#include "core/errors.h"

namespace {

int not_yet(const char* name) { return print_warning("sh: %s: not yet available", name); }

}  // namespace

int builtin_detach(int, char** argv) { return not_yet(argv[0]); }
int builtin_start(int, char** argv) { return not_yet(argv[0]); }
int builtin_jobs(int, char** argv) { return not_yet(argv[0]); }
int builtin_kill(int, char** argv) { return not_yet(argv[0]); }
int builtin_wait(int, char** argv) { return not_yet(argv[0]); }
