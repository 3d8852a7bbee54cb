// Stand-ins for entry points whose subsystems are not built yet. Each goes away
// when its owner defines the real one.
#include "core/pending.h"

#include "core/errors.h"
#include "core/variables.h"
#include "host/files.h"


