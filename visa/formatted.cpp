// formatted.cpp - the formatted and buffered calls over a session's buffers.
#include "formatted.h"

namespace visa {

struct FormattedState {};

void discardFormatted(FormattedState *) {}

}  // namespace visa
