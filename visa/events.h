// events.h - the events of a session (VI_EVENT_SERVICE_REQ,
// VI_EVENT_IO_COMPLETION): what transports and asynchronous jobs raise and
// how each occurrence reaches the application through the mechanisms it
// enabled (a queue for viWaitOnEvent, handlers on the library's thread).
//
// Threads: the event calls never hold a session's call lock while they
// wait, so viWaitOnEvent on one thread and viWrite on another go side by
// side. Handlers run on one thread of the library's, started at the first
// enable of VI_HNDLR in the process; nothing runs before that. An
// asynchronous job runs on a thread of its session's, started by the first
// viReadAsync / viWriteAsync and gone when its jobs are done.
#pragma once

#include "deadline.h"
#include "visa.h"

namespace visa {

class Transport;

namespace events {

// One occurrence of an event on a session, with what its context carries.
struct Occurrence {
  ViEventType type = VI_EVENT_SERVICE_REQ;
  // VI_EVENT_IO_COMPLETION: the job's outcome.
  ViStatus status = VI_SUCCESS;
  ViJobId jobId = VI_NULL;
  ViBuf buffer = nullptr;
  ViUInt32 retCount = 0;
  const char *operation = nullptr;  // the call that made the job ("viReadAsync"), or none
};

// Delivers occ to session vi by the mechanisms enabled for its type (and
// drops it when none is). Safe from any thread, also from within a call on
// vi; never waits for a call on vi and never runs a handler itself.
void raise(ViSession vi, const Occurrence &occ);

// The C API's event calls, as visa.h describes them.
ViStatus enable(ViSession vi, ViEventType type, ViUInt16 mechanism);
ViStatus disable(ViSession vi, ViEventType type, ViUInt16 mechanism);
ViStatus discard(ViSession vi, ViEventType type, ViUInt16 mechanism);
ViStatus wait(ViSession vi, ViEventType type, ViUInt32 timeout, ViEventType *outType,
              ViEvent *outContext);
ViStatus install(ViSession vi, ViEventType type, ViHndlr handler, ViAddr userHandle);
ViStatus uninstall(ViSession vi, ViEventType type, ViHndlr handler, ViAddr userHandle);

// Asynchronous I/O (jobs.cpp): viReadAsync, viWriteAsync, viTerminate.
ViStatus readAsync(ViSession vi, ViByte *buf, ViUInt32 count, ViJobId *jobId);
ViStatus writeAsync(ViSession vi, const ViByte *buf, ViUInt32 count, ViJobId *jobId);
ViStatus terminate(ViObject vi, ViUInt16 degree, ViJobId jobId);

// What the session layer tells the events of a session.
// VI_ATTR_MAX_QUEUE_LENGTH is set: VI_SUCCESS; VI_ERROR_ATTR_READONLY
// (an event was enabled already); VI_ERROR_NSUP_ATTR_STATE (0).
ViStatus setQueueLength(ViSession vi, ViAttrState length);
// The session is closing (out of the table, its call perhaps in flight):
// waits on it end, its jobs are stopped. Does not block.
void closing(ViSession vi);
// The session is gone (no call in flight, its transport still there, or
// null): service requests are switched off in io, its events and contexts
// are freed.
void closed(ViSession vi, Transport *io, const Deadline &deadline);
// viClose of vi is about to return (no lock held): waits for a handler of
// vi still running on the handlers' thread, so that none runs afterwards
// (unless the close came from that handler).
void closeDone(ViSession vi);
// viClose and viGetAttribute on an event context: VI_ERROR_INV_OBJECT when
// ctx is none.
ViStatus closeContext(ViObject ctx);
ViStatus contextAttribute(ViObject ctx, ViAttr attr, void *value);
// viSetAttribute on an event context: VI_ERROR_ATTR_READONLY for what it
// has, VI_ERROR_NSUP_ATTR for the rest.
ViStatus setContextAttribute(ViObject ctx, ViAttr attr);

// Stops the asynchronous jobs of a closing session (jobs.cpp).
void stopJobs(ViSession vi);

}  // namespace events
}  // namespace visa
