// session.h - the session layer: handles, attributes and the read/write
// policy (termination character, END, count, one deadline per call) over
// whichever transport a resource string chose. The C API (api.cpp) calls
// these and nothing else; none of them throws anything but std::bad_alloc.
// The names follow the vi* calls, without the names of the system calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "transport.h"
#include "visa.h"

namespace visa {

ViStatus openDefaultRM(ViSession *vi);
ViStatus openResource(ViSession rm, const char *name, ViAccessMode mode, ViUInt32 openTimeout,
                      ViSession *vi);
ViStatus closeObject(ViSession vi);
ViStatus setAttr(ViSession vi, ViAttr attr, ViAttrState value);
ViStatus getAttr(ViSession vi, ViAttr attr, void *value);
ViStatus writeBytes(ViSession vi, const ViByte *buf, ViUInt32 count, ViUInt32 *sent);
ViStatus readBytes(ViSession vi, ViByte *buf, ViUInt32 count, ViUInt32 *got);
ViStatus readToFile(ViSession vi, const char *fileName, ViUInt32 count, ViUInt32 *got);
ViStatus deviceClear(ViSession vi);
ViStatus findResources(ViSession rm, const char *expr, ViSession *list, ViUInt32 *count,
                       char *first);
ViStatus findNext(ViSession list, char *next);
ViStatus parseResourceName(ViSession rm, const char *name, ViUInt16 *intfType,
                           ViUInt16 *intfNum, char *resourceClass, char *expanded,
                           char *alias);
ViStatus describeStatus(ViSession vi, ViStatus status, char *desc);
// viLock and viUnlock (locks.h): the resource's lock across sessions and
// processes, and at the outermost exclusive lock and unlock the device's
// own lock where it has one (Capabilities::lock).
ViStatus lockSession(ViSession vi, ViAccessMode type, ViUInt32 timeout, const char *requestedKey,
                     char *accessKey);
ViStatus unlockSession(ViSession vi);

// What the formatted calls (formatted.cpp) see of one device session, while
// withDevice holds it for them: its I/O under the operation's one deadline,
// its attributes and the state they keep on it.
struct FormattedState;  // formatted.h
class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;
  // As viRead / viWrite (termination character, END, count), under deadline.
  virtual ViStatus read(ViByte *buf, std::size_t count, const Deadline &deadline,
                        std::size_t *got) = 0;
  virtual ViStatus write(const ViByte *buf, std::size_t count, bool end,
                         const Deadline &deadline, std::size_t *sent) = 0;
  // An attribute the session keeps (the table's Keeper::Session rows), as
  // viGetAttribute would give it; 0 for one it does not keep.
  virtual ViAttrState attribute(ViAttr attr) const = 0;
  // The formatted calls' buffers on this session, made on first use (may be
  // null until then; the formatted calls set it).
  virtual std::shared_ptr<FormattedState> &formatted() = 0;
  // Sets an attribute the session keeps, read-only ones included (the
  // buffer sizes viSetBuf changes); the caller has checked the value.
  virtual void keepAttribute(ViAttr attr, ViAttrState value) = 0;
  // The interface below, for the calls that reach past reading and writing
  // (operations.cpp), and what it can do.
  virtual Transport &transport() = 0;
  virtual const Capabilities &capabilities() const = 0;
  // One operation's deadline: the session's time-out from now, ended early
  // when the session is closed.
  virtual Deadline deadline() = 0;
  // Discards what the interface (or the session's own read-ahead on a byte
  // stream) holds: received and not read, or written and not yet sent.
  virtual ViStatus discardLow(bool input, bool output) = 0;
  // Discards the session's own read-ahead on a byte stream only.
  virtual void dropReadAhead() = 0;
};

// Whether an operation respects locks: a lock another session holds
// refuses it at once with VI_ERROR_RSRC_LOCKED. Ignored: the calls that
// touch no device (viSPrintf, viSScanf).
enum class Locks { Respected, Ignored };

// Runs fn on the device session vi, holding it: no other call on vi runs
// meanwhile (fn must not call the session layer for vi itself: it would
// wait for itself). A close from another thread ends fn's waits at once
// (DeviceAccess's read and write take the session's interrupt) and makes
// its failure VI_ERROR_INV_OBJECT. VI_ERROR_INV_OBJECT (no such session, or
// closed); VI_ERROR_NSUP_OPER (a resource manager or a find list);
// VI_ERROR_RSRC_LOCKED (another session's lock; see Locks); else what fn
// returns.
ViStatus withDevice(ViSession vi, const std::function<ViStatus(DeviceAccess &)> &fn,
                    Locks locks = Locks::Respected);

// Whether vi is an open resource manager session.
bool isResourceManager(ViSession vi);

// Opens a device session over a transport already made, as viOpen does
// after the registry's open function: for tests of the session's policy
// over a scripted transport, and for tools that build a transport
// themselves. VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_OPER.
ViStatus openOver(ViSession rm, std::unique_ptr<Transport> io, ViSession *vi);

// Whether vi is an open session of any kind: device, resource manager or
// find list.
bool isOpen(ViSession vi);

// Whether vi is an open device session, and what its interface can do
// (fixed when it opened; the session is not held).
bool deviceCapabilities(ViSession vi, Capabilities *caps);

// A handle never handed out before in this process, from the sessions'
// own numbers, for an object that is not a session (an event context);
// VI_NULL when all are used.
ViObject newHandle();

// An asynchronous job's transfer: as viRead / viWrite (readBytes,
// writeBytes), but under a deadline of the session's time-out that stop
// ends (viTerminate and the session's close fire it), and abortable by
// abortJob while it holds the session.
ViStatus readFor(ViSession vi, ViByte *buf, ViUInt32 count, const Interrupt *stop,
                 ViUInt32 *got);
ViStatus writeFor(ViSession vi, const ViByte *buf, ViUInt32 count, const Interrupt *stop,
                  ViUInt32 *sent);
// Asks the transport to abort the transfer of the job whose interrupt is
// stop, if that transfer holds vi now (Transport::abortTransfer), without
// waiting for the session.
void abortJob(ViSession vi, const Interrupt &stop);

// For the trace: the name of the transport behind vi ("RM" for a resource
// manager, "FIND" for a find list, "-" for no session), and the reason
// behind this thread's last call's failure (a failed open's, a transport's),
// taken once; kept per thread, so that another thread's call on the same
// session never takes it first.
const char *transportName(ViSession vi);
Detail takeDetail(ViSession vi);

// Keeps a failed call's status and reason on its session for viStatusDesc
// (successes leave the last failure in place).
void noteOutcome(ViSession vi, ViStatus st, const Detail &why);

}  // namespace visa
