// api_locks.cpp - viLock and viUnlock, guarded and traced like every call
// of the C API; the rules are the session layer's (session.h) over the
// resource locks of locks.h.
#include "apicall.h"
#include "session.h"

using visa::api::guarded;
using visa::api::noArgs;
using visa::api::quoted;
using visa::api::started;
using visa::api::traced;
using visa::trace::format;

extern "C" {

ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                ViChar accessKey[]) {
  const std::int64_t start = started();
  const ViStatus st = guarded(
      [&] { return visa::lockSession(vi, lockType, timeout, requestedKey, accessKey); });
  traced(start, vi, visa::transportName(vi), "viLock",
         [&] {
           return format("%u, %u, ", static_cast<unsigned>(lockType),
                         static_cast<unsigned>(timeout)) +
                  quoted(requestedKey);
         },
         st, st >= VI_SUCCESS && accessKey ? "key=" + quoted(accessKey) : std::string());
  return st;
}

ViStatus viUnlock(ViSession vi) {
  const std::int64_t start = started();
  const ViStatus st = guarded([&] { return visa::unlockSession(vi); });
  traced(start, vi, visa::transportName(vi), "viUnlock", noArgs, st);
  return st;
}

}  // extern "C"
