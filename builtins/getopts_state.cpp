// Where getopts stopped: the position, and OPTIND kept in step with it.
#include "builtins/builtins.h"
#include "builtins/getopts.h"
#include "core/variables.h"

GetoptsPosition getopts_position = {1, 1};

namespace {

// Assigning OPTIND = 1 calls reset_getopts again through the variable layer;
// the guard keeps that inner call from assigning once more.
bool setting_optind = false;

void set_optind(int index) {
    if (!keeps_special(SPECIAL_OPTIND) || setting_optind) return;
    // a read-only OPTIND is left alone rather than failing the caller
    if (find_var("OPTIND", 0, false)->flags & VAR_READONLY) return;
    setting_optind = true;
    set_int_var("OPTIND", 0, index);
    setting_optind = false;
}

}  // namespace

void reset_getopts() {
    getopts_position = {1, 1};
    set_optind(1);
}

GetoptsPosition getopts_save() { return getopts_position; }

void getopts_restore(GetoptsPosition position) {
    // a call that left OPTIND as it found it (the rule) need not assign it again
    if (!var_already_holds("OPTIND", position.index)) set_optind(position.index);
    getopts_position = position;
}
