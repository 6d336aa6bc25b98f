// pending.cpp - calls of the C API that exist but are not built yet: each
// answers as described in visa.h after VI_ERROR_INV_OBJECT for an unknown
// session, touches no out parameter, and leaves one trace line. Whoever
// builds one of these calls removes its stub from here.
//
// Locks answer as a session with nothing locked does, so that a program's
// or a binding's usual close sequence (viUnlock...) works today.
#include <cstdarg>

#include "apicall.h"
#include "visa.h"

namespace {

ViStatus refused(const char *call, ViSession vi) {
  return visa::api::fixedAnswer(call, vi, VI_ERROR_NSUP_OPER);
}

}  // namespace

extern "C" {

// clang-format off

// Locks.
ViStatus viLock(ViSession vi, ViAccessMode, ViUInt32, ViConstKeyId, ViChar[]) { return refused(__func__, vi); }
ViStatus viUnlock(ViSession vi) { return visa::api::fixedAnswer(__func__, vi, VI_ERROR_SESN_NLOCKED); }
// clang-format on

}  // extern "C"
