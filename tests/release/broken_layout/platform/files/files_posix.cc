// The platform layer reaching up into the archive: the layout check must
// refuse it.
#include "archive/core/errors.h"
