// pending.cpp - calls of the C API that exist but are not built yet: each
// answers as described in visa.h after VI_ERROR_INV_OBJECT for an unknown
// session, touches no out parameter, and leaves one trace line. Whoever
// builds one of these calls removes its stub from here.
//
// Locks and events answer as a session with nothing locked and no event
// enabled does, so that a program's or a binding's usual close sequence
// (viDisableEvent, viDiscardEvents, viUnlock...) works today.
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

// Locks, events and asynchronous I/O.
ViStatus viLock(ViSession vi, ViAccessMode, ViUInt32, ViConstKeyId, ViChar[]) { return refused(__func__, vi); }
ViStatus viUnlock(ViSession vi) { return visa::api::fixedAnswer(__func__, vi, VI_ERROR_SESN_NLOCKED); }
ViStatus viEnableEvent(ViSession vi, ViEventType, ViUInt16, ViEventFilter) { return visa::api::fixedAnswer(__func__, vi, VI_ERROR_INV_EVENT); }
ViStatus viDisableEvent(ViSession vi, ViEventType, ViUInt16) { return visa::api::fixedAnswer(__func__, vi, VI_SUCCESS_EVENT_DIS); }
ViStatus viDiscardEvents(ViSession vi, ViEventType, ViUInt16) { return visa::api::fixedAnswer(__func__, vi, VI_SUCCESS_QUEUE_EMPTY); }
ViStatus viWaitOnEvent(ViSession vi, ViEventType, ViUInt32, ViPEventType, ViPEvent) { return refused(__func__, vi); }
ViStatus viInstallHandler(ViSession vi, ViEventType, ViHndlr, ViAddr) { return refused(__func__, vi); }
ViStatus viUninstallHandler(ViSession vi, ViEventType, ViHndlr, ViAddr) { return refused(__func__, vi); }
ViStatus viReadAsync(ViSession vi, ViPBuf, ViUInt32, ViPJobId) { return refused(__func__, vi); }
ViStatus viWriteAsync(ViSession vi, ViConstBuf, ViUInt32, ViPJobId) { return refused(__func__, vi); }
ViStatus viTerminate(ViObject vi, ViUInt16, ViJobId) { return refused(__func__, vi); }
// clang-format on

}  // extern "C"
