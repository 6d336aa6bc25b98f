// events.h - the events of a session (VI_EVENT_SERVICE_REQ,
// VI_EVENT_IO_COMPLETION): what transports and asynchronous jobs raise and
// how each occurrence reaches the application through the mechanisms it
// enabled (a queue for viWaitOnEvent, handlers on the library's thread).
#pragma once

#include "visa.h"

namespace visa {
namespace events {

// One occurrence of an event on a session, with what its context carries.
struct Occurrence {
  ViEventType type = VI_EVENT_SERVICE_REQ;
  // VI_EVENT_IO_COMPLETION: the job's outcome.
  ViStatus status = VI_SUCCESS;
  ViJobId jobId = VI_NULL;
  ViBuf buffer = nullptr;
  ViUInt32 retCount = 0;
};

// Delivers occ to session vi by the mechanisms enabled for its type (and
// drops it when none is). Safe from any thread, also from within a call on
// vi; never waits for a call on vi and never runs a handler itself.
void raise(ViSession vi, const Occurrence &occ);

}  // namespace events
}  // namespace visa
