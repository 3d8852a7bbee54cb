// Stand-ins for the builtins whose commands are being built in their own files;
// each one goes away when its command lands.
#include "builtins/builtins.h"
#include "core/errors.h"

namespace {

int not_yet(const char* name) { return print_warning("sh: %s: not yet available", name); }

}  // namespace

int builtin_cd(int, char** argv) { return not_yet(argv[0]); }
int builtin_pwd(int, char** argv) { return not_yet(argv[0]); }
int builtin_set(int, char** argv) { return not_yet(argv[0]); }
int builtin_typeset(int, char** argv) { return not_yet(argv[0]); }
int builtin_export(int, char** argv) { return not_yet(argv[0]); }
int builtin_readonly(int, char** argv) { return not_yet(argv[0]); }
int builtin_msdos(int, char** argv) { return not_yet(argv[0]); }
int builtin_unset(int, char** argv) { return not_yet(argv[0]); }
int builtin_test(int, char** argv) { return not_yet(argv[0]); }
int builtin_trap(int, char** argv) { return not_yet(argv[0]); }
int builtin_alias(int, char** argv) { return not_yet(argv[0]); }
int builtin_unalias(int, char** argv) { return not_yet(argv[0]); }
int builtin_whence(int, char** argv) { return not_yet(argv[0]); }
int builtin_getopts(int, char** argv) { return not_yet(argv[0]); }
int builtin_history(int, char** argv) { return not_yet(argv[0]); }
int builtin_fc(int, char** argv) { return not_yet(argv[0]); }
int builtin_detach(int, char** argv) { return not_yet(argv[0]); }
int builtin_start(int, char** argv) { return not_yet(argv[0]); }
int builtin_jobs(int, char** argv) { return not_yet(argv[0]); }
int builtin_kill(int, char** argv) { return not_yet(argv[0]); }
int builtin_wait(int, char** argv) { return not_yet(argv[0]); }
