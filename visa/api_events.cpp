// api_events.cpp - the C calls of events.h: events, handlers, asynchronous
// I/O and viTerminate, each guarded and traced like every call of the C
// API.
#include "apicall.h"
#include "events.h"

using visa::api::guarded;
using visa::api::started;
using visa::api::traced;
using visa::trace::format;

namespace {

// Formats a value as hex with at least eight digits, e.g. 255 becomes "0x000000FF".
std::string hex(unsigned long long v) { return format("0x%08llX", v); }

// The argument text for the event calls: type in hex, mechanism in decimal.
std::string typeAndMech(ViEventType type, ViUInt16 mech) {
  return hex(type) + format(", %u", static_cast<unsigned>(mech));
}

// Handler and user pointers are printed with %p; the function pointer is cast to void* to fit that
// format.
std::string handlerArgs(ViEventType type, ViHndlr handler, ViAddr user) {
  return hex(type) + format(", %p, %p", reinterpret_cast<void *>(handler), user);
}

// Shared by viEnableEvent, viDisableEvent and viDiscardEvents, whose arguments trace alike and
// which have no result part.
template <class Call>
ViStatus eventCall(const char *name, ViSession vi, ViEventType type, ViUInt16 mech, Call &&call) {
  const std::int64_t start = started();
  const ViStatus st = guarded(call);
  traced(start, vi, visa::transportName(vi), name, [&] { return typeAndMech(type, mech); }, st);
  return st;
}

// Shared by install and uninstall, tracing the type, handler and user pointer.
template <class Call>
ViStatus handlerCall(const char *name, ViSession vi, ViEventType type, ViHndlr handler,
                     ViAddr user, Call &&call) {
  const std::int64_t start = started();
  const ViStatus st = guarded(call);
  traced(start, vi, visa::transportName(vi), name,
         [&] { return handlerArgs(type, handler, user); }, st);
  return st;
}

// Shared by the asynchronous read and write; the job id goes where the caller asked and is traced.
template <class Call>
ViStatus asyncCall(const char *name, ViSession vi, ViUInt32 count, ViPJobId jobId, Call &&call) {
  const std::int64_t start = started();
  // The id is stored where the caller asked before the transfer can start.
  ViJobId own = VI_NULL;
  // When the caller passes no jobId, the id lands in the local own, so the call always has a
  // writable slot.
  ViJobId *into = jobId ? jobId : &own;
  const ViStatus st = guarded([&] { return call(into); });
  // The id is read after the call for the trace only.
  const ViJobId id = *into;
  traced(start, vi, visa::transportName(vi), name,
         [&] { return format("%u", static_cast<unsigned>(count)); }, st,
         st >= VI_SUCCESS ? format("jobId=%u", static_cast<unsigned>(id)) : std::string());
  return st;
}

}  // namespace

extern "C" {

// The filter argument is unnamed and is not passed on.
ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter) {
  return eventCall("viEnableEvent", vi, eventType, mechanism,
                   [&] { return visa::events::enable(vi, eventType, mechanism); });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return eventCall("viDisableEvent", vi, eventType, mechanism,
                   [&] { return visa::events::disable(vi, eventType, mechanism); });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return eventCall("viDiscardEvents", vi, eventType, mechanism,
                   [&] { return visa::events::discard(vi, eventType, mechanism); });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                       ViPEventType outEventType, ViPEvent outContext) {
  const std::int64_t start = started();
  // Locals receive the outputs, so either caller pointer may be null.
  ViEventType type = VI_NULL;
  ViEvent ctx = VI_NULL;
  const ViStatus st = guarded([&] {
    // A context is asked for only when the caller gave outContext.
    return visa::events::wait(vi, inEventType, timeout, &type, outContext ? &ctx : nullptr);
  });
  // Both outputs are copied out whatever the status.
  if (outEventType) *outEventType = type;
  if (outContext) *outContext = ctx;
  traced(start, vi, visa::transportName(vi), "viWaitOnEvent",
         [&] { return hex(inEventType) + format(", %u", static_cast<unsigned>(timeout)); }, st,
         st >= VI_SUCCESS ? "type=" + hex(type) + (outContext ? " context=" + hex(ctx) : "")
                          : std::string());
  return st;
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                          ViAddr userHandle) {
  return handlerCall("viInstallHandler", vi, eventType, handler, userHandle, [&] {
    return visa::events::install(vi, eventType, handler, userHandle);
  });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                            ViAddr userHandle) {
  return handlerCall("viUninstallHandler", vi, eventType, handler, userHandle, [&] {
    return visa::events::uninstall(vi, eventType, handler, userHandle);
  });
}

// buf and count go straight to readAsync; asyncCall handles the job id.
ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 count, ViPJobId jobId) {
  return asyncCall("viReadAsync", vi, count, jobId, [&](ViJobId *id) {
    return visa::events::readAsync(vi, buf, count, id);
  });
}

ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPJobId jobId) {
  return asyncCall("viWriteAsync", vi, count, jobId, [&](ViJobId *id) {
    return visa::events::writeAsync(vi, buf, count, id);
  });
}

// degree and jobId go to terminate as given and are traced in decimal.
ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
  const std::int64_t start = started();
  const ViStatus st = guarded([&] { return visa::events::terminate(vi, degree, jobId); });
  traced(start, vi, visa::transportName(vi), "viTerminate",
         [&] {
           return format("%u, %u", static_cast<unsigned>(degree), static_cast<unsigned>(jobId));
         },
         st);
  return st;
}

}  // extern "C"
