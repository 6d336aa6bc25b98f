// formatted.h - the formatted and buffered calls (viPrintf, viScanf and
// their family, viBufRead, viBufWrite, viFlush, viSetBuf) over a device
// session's read and write buffers.
#pragma once

#include "session.h"

namespace visa {

// The write and read buffers of one session, made on its first formatted
// call and dropped with it.
struct FormattedState;

// Device clear: the session's formatted buffers are emptied, nothing sent.
void discardFormatted(FormattedState *state);

}  // namespace visa
