// statuses.h - the one table of status names, for the trace and for anyone
// who shows a status to a person.
#pragma once

#include "visa.h"

namespace visa {

// "VI_ERROR_TMO", or nullptr for a value not in the table.
const char *statusName(ViStatus st);
// What it means in a few words ("the time-out passed before the operation
// completed"), or nullptr for a value not in the table.
const char *statusText(ViStatus st);

}  // namespace visa
