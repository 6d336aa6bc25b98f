// scanning.h - what the scan targets share: which formats a run may try, and
// a variadic front to scanFormat.
#pragma once

#include <cstdarg>

#include "scan.h"

namespace fuzz {

// A format the arguments' arena can serve: at most 8 conversions, no number
// of more than 3 digits (counts and widths stay within the arena).
inline bool tame(const char *format) {
  int conversions = 0, digits = 0;
  for (const char *p = format; *p; ++p) {
    conversions += *p == '%';
    digits = (*p >= '0' && *p <= '9') ? digits + 1 : 0;
    if (digits > 3) return false;
  }
  return conversions <= 8;
}

inline ViStatus scan(visa::ScanSource &in, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const ViStatus st = visa::scanFormat(in, format, &ap);
  va_end(ap);
  return st;
}

}  // namespace fuzz
