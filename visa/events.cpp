// events.cpp - a session's events: queues, handlers and their thread, and
// event contexts.
//
// Locks: the registry's lock guards the table of sessions' events and of
// contexts and is held only to look up, add and remove. A session's events
// have their own lock (mu) for everything a raise touches, and enableMu,
// which keeps one enable or disable at a time across its call to the
// transport. No events lock is held while a transport or a handler is
// called, and mu is never held while the session's call lock is taken.
#include "events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "attributes.h"
#include "session.h"
#include "transport.h"

namespace visa {
namespace events {
namespace {

constexpr ViUInt16 kHandlerMechs = VI_HNDLR | VI_SUSPEND_HNDLR;
constexpr ViUInt16 kMechs = VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR;

// The event types a session serves, as indexes into its state.
enum TypeIndex { kSrq, kIo, kTypes };
constexpr ViEventType kTypeOf[kTypes] = {VI_EVENT_SERVICE_REQ, VI_EVENT_IO_COMPLETION};

// The event types of a call as bits of TypeIndex: one served type, or all
// served (VI_ALL_ENABLED_EVENTS, where allowAll). 0: none (not served).
unsigned typeMask(ViEventType type, const Capabilities &caps, bool allowAll) {
  const unsigned served = (caps.serviceRequest ? 1u << kSrq : 0u) | 1u << kIo;
  if (type == VI_ALL_ENABLED_EVENTS) return allowAll ? served : 0u;
  for (int t = 0; t < kTypes; ++t)
    if (kTypeOf[t] == type) return served & (1u << t);
  return 0;
}

struct Handler {
  ViHndlr fn;
  ViAddr user;
};

struct Queued {
  std::uint64_t seq;  // order of arrival across a session's types
  Occurrence occ;
};

struct TypeState {
  ViUInt16 mech = 0;          // the mechanisms enabled
  std::deque<Queued> queue;   // VI_QUEUE, for viWaitOnEvent
  bool overflow = false;      // an occurrence found the queue full
  std::deque<Occurrence> held;     // VI_SUSPEND_HNDLR, until VI_HNDLR
  std::vector<Handler> handlers;   // in the order installed; called from the last
};

struct SessionEvents {
  SessionEvents(ViSession v, std::size_t length) : vi(v), maxLength(length) {}
  const ViSession vi;
  std::mutex enableMu;
  std::mutex mu;                // guards all below
  std::condition_variable cv;   // an arrival, a delivery, the close
  bool closed = false;
  bool lengthFixed = false;     // an event was enabled: the length stays
  std::size_t maxLength;        // VI_ATTR_MAX_QUEUE_LENGTH
  bool srqOn = false;           // the transport raises service requests
  std::uint64_t seq = 0;
  TypeState types[kTypes];
  // Occurrences handed to the handlers' thread, and those it has finished.
  std::uint64_t handedOut = 0, delivered = 0;
};
using EventsPtr = std::shared_ptr<SessionEvents>;

struct Context {
  ViSession vi;
  Occurrence occ;
};

struct Registry {
  std::mutex mu;
  std::map<ViSession, EventsPtr> sessions;
  std::map<ViEvent, Context> contexts;
};

// Set once any session has events: until then a close asks nothing here.
std::atomic<bool> g_used{false};

Registry &registry() {
  static Registry *r = new Registry;  // never destroyed: handlers may run while the process exits
  return *r;
}

EventsPtr lookup(ViSession vi) {
  if (!g_used.load(std::memory_order_acquire)) return nullptr;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.sessions.find(vi);
  return it == r.sessions.end() ? nullptr : it->second;
}

std::size_t defaultLength() {
  return static_cast<std::size_t>(findAttr(VI_ATTR_MAX_QUEUE_LENGTH)->defaultValue);
}

// The events of the open session vi, made on first use. A session that
// closed meanwhile is refused (its close has taken, or will take, what was
// made for it).
ViStatus ensure(ViSession vi, EventsPtr *out) {
  Registry &r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    EventsPtr &slot = r.sessions[vi];
    if (!slot) slot = std::make_shared<SessionEvents>(vi, defaultLength());
    *out = slot;
    g_used.store(true, std::memory_order_release);
  }
  if (isOpen(vi)) return VI_SUCCESS;
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.sessions.find(vi);
  if (it != r.sessions.end() && it->second == *out) r.sessions.erase(it);
  return VI_ERROR_INV_OBJECT;
}

ViEvent makeContext(ViSession vi, const Occurrence &occ) {
  const ViEvent ctx = newHandle();
  if (ctx == VI_NULL) return VI_NULL;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.contexts.emplace(ctx, Context{vi, occ});
  return ctx;
}

// ---- The handlers' thread ----

struct Delivery {
  EventsPtr se;
  int type;
  Occurrence occ;
};

struct Dispatcher {
  std::mutex mu;
  std::condition_variable cv;    // work has come
  std::condition_variable idle;  // running has changed
  std::deque<Delivery> work;
  bool started = false;
  std::thread::id id;
  // The session whose occurrence the thread has taken and not finished
  // (its handlers may run), or VI_NULL.
  ViSession running = VI_NULL;
};

Dispatcher &dispatcher() {
  static Dispatcher *d = new Dispatcher;  // never destroyed, as its thread never ends
  return *d;
}

bool onHandlerThread() {
  Dispatcher &d = dispatcher();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.started && d.id == std::this_thread::get_id();
}

// Waits until no handler of vi runs or is about to (one taken before an
// uninstall or a close may still be running); not on the handlers' thread,
// where that handler is the caller.
void awaitHandlersOf(ViSession vi) {
  Dispatcher &d = dispatcher();
  std::unique_lock<std::mutex> lock(d.mu);
  if (!d.started || d.id == std::this_thread::get_id()) return;
  d.idle.wait(lock, [&] { return d.running != vi; });
}

// Calls the handlers of one occurrence, the last installed first, until
// one answers VI_SUCCESS_NCHAIN, with a context that goes afterwards
// (unless a handler closed it).
void deliver(const Delivery &job) {
  SessionEvents &se = *job.se;
  std::vector<Handler> chain;
  {
    std::lock_guard<std::mutex> lock(se.mu);
    TypeState &ts = se.types[job.type];
    if (!se.closed && (ts.mech & VI_HNDLR)) {
      chain = ts.handlers;
    } else if (!se.closed && (ts.mech & VI_SUSPEND_HNDLR) && ts.held.size() < se.maxLength) {
      ts.held.push_back(job.occ);  // suspended since it was handed out
    }
  }
  if (!chain.empty()) {
    const ViEvent ctx = makeContext(se.vi, job.occ);
    for (auto h = chain.rbegin(); h != chain.rend(); ++h) {
      ViStatus st = VI_SUCCESS;
      try {
        st = h->fn(se.vi, kTypeOf[job.type], ctx, h->user);
      } catch (...) {
        // A handler's exception ends its own call only.
      }
      if (st == VI_SUCCESS_NCHAIN) break;
    }
    if (ctx != VI_NULL) closeContext(ctx);
  }
  {
    std::lock_guard<std::mutex> lock(se.mu);
    ++se.delivered;
  }
  se.cv.notify_all();
}

[[noreturn]] void runHandlers() {
  Dispatcher &d = dispatcher();
  for (;;) {
    std::unique_lock<std::mutex> lock(d.mu);
    d.cv.wait(lock, [&] { return !d.work.empty(); });
    Delivery job = std::move(d.work.front());
    d.work.pop_front();
    d.running = job.se->vi;
    lock.unlock();
    try {
      deliver(job);
    } catch (...) {
      // Out of memory for a context: this occurrence is lost, not the thread.
    }
    lock.lock();
    d.running = VI_NULL;
    lock.unlock();
    d.idle.notify_all();
  }
}

void startHandlerThread() {
  Dispatcher &d = dispatcher();
  std::lock_guard<std::mutex> lock(d.mu);
  if (d.started) return;
  std::thread t(runHandlers);
  d.id = t.get_id();
  d.started = true;
  t.detach();
}

// Hands one occurrence to the handlers' thread; the caller holds se.mu.
// As many as the queue's length wait there per session; more are dropped.
void handOver(const EventsPtr &se, int type, const Occurrence &occ) {
  if (se->handedOut - se->delivered >= se->maxLength) return;
  Dispatcher &d = dispatcher();
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.work.push_back(Delivery{se, type, occ});
  }
  ++se->handedOut;
  d.cv.notify_one();
}

// ---- Enabling and disabling ----

// The calls' common start: the session's served types of the call
// (*mask), or the status that refuses it. A session that is not a device
// session serves none.
ViStatus served(ViSession vi, ViEventType type, bool allowAll, unsigned *mask) {
  Capabilities caps;
  if (!deviceCapabilities(vi, &caps)) {
    if (!isOpen(vi)) return VI_ERROR_INV_OBJECT;
    *mask = 0;
    return type == VI_ALL_ENABLED_EVENTS && allowAll ? VI_SUCCESS : VI_ERROR_INV_EVENT;
  }
  *mask = typeMask(type, caps, allowAll);
  return *mask ? VI_SUCCESS : VI_ERROR_INV_EVENT;
}

// A mechanism of viDisableEvent / viDiscardEvents: VI_ALL_MECH or some of
// the three.
bool validMask(ViUInt16 mech) { return mech == VI_ALL_MECH || (mech && !(mech & ~kMechs)); }

// Switches the transport's service requests on (first enable) or off (no
// mechanism left), where the session's state asks for it; the caller holds
// enableMu.
ViStatus settleServiceRequests(const EventsPtr &se) {
  bool want = false, on = false;
  {
    std::lock_guard<std::mutex> lock(se->mu);
    want = !se->closed && se->types[kSrq].mech != 0;
    on = se->srqOn;
  }
  if (want == on) return VI_SUCCESS;
  const ViSession vi = se->vi;
  // Not an operation a lock refuses: another session's lock leaves the
  // events of this one alone.
  const ViStatus st = withDevice(
      vi,
      [&](DeviceAccess &d) {
        if (!want) return d.transport().disableServiceRequest(d.deadline());
        return d.transport().enableServiceRequest(
            [vi] { raise(vi, Occurrence{VI_EVENT_SERVICE_REQ}); }, d.deadline());
      },
      Locks::Ignored);
  std::lock_guard<std::mutex> lock(se->mu);
  // Off is off, whatever the device said; on only when it said yes.
  se->srqOn = want && st == VI_SUCCESS;
  return st;
}

// Turns mech on for one type; *target: the deliveries to wait for (held
// occurrences handed to the handlers by a switch from VI_SUSPEND_HNDLR).
// VI_SUCCESS; VI_SUCCESS_EVENT_EN; VI_ERROR_HNDLR_NINSTALLED.
ViStatus turnOn(const EventsPtr &se, int type, ViUInt16 mech, std::uint64_t *target) {
  std::lock_guard<std::mutex> lock(se->mu);
  if (se->closed) return VI_ERROR_INV_OBJECT;
  TypeState &ts = se->types[type];
  if ((mech & VI_HNDLR) && ts.handlers.empty()) return VI_ERROR_HNDLR_NINSTALLED;
  if ((ts.mech & mech) == mech) return VI_SUCCESS_EVENT_EN;
  se->lengthFixed = true;
  const bool resumed = (ts.mech & VI_SUSPEND_HNDLR) && (mech & VI_HNDLR);
  if (mech & kHandlerMechs) ts.mech &= static_cast<ViUInt16>(~kHandlerMechs);
  ts.mech |= mech;
  if (resumed) {
    while (!ts.held.empty()) {
      handOver(se, type, ts.held.front());
      ts.held.pop_front();
    }
    *target = se->handedOut;
  }
  return VI_SUCCESS;
}

// Waits until the handlers' thread has delivered up to target (not on that
// thread itself, which delivers them once its handler returns).
void awaitDeliveries(const EventsPtr &se, std::uint64_t target) {
  if (target == 0 || onHandlerThread()) return;
  std::unique_lock<std::mutex> lock(se->mu);
  se->cv.wait(lock, [&] { return se->closed || se->delivered >= target; });
}

}  // namespace

void raise(ViSession vi, const Occurrence &occ) {
  int type = -1;
  for (int t = 0; t < kTypes; ++t)
    if (kTypeOf[t] == occ.type) type = t;
  if (type < 0) return;
  try {
    const EventsPtr se = lookup(vi);
    if (!se) return;
    std::lock_guard<std::mutex> lock(se->mu);
    if (se->closed) return;
    TypeState &ts = se->types[type];
    if (ts.mech & VI_QUEUE) {
      if (ts.queue.size() < se->maxLength) {
        ts.queue.push_back(Queued{++se->seq, occ});
        se->cv.notify_all();
      } else {
        ts.overflow = true;  // the newest is the one dropped
      }
    }
    if (ts.mech & VI_HNDLR) handOver(se, type, occ);
    if ((ts.mech & VI_SUSPEND_HNDLR) && ts.held.size() < se->maxLength) ts.held.push_back(occ);
  } catch (...) {
    // Out of memory: the occurrence is lost.
  }
}

ViStatus enable(ViSession vi, ViEventType type, ViUInt16 mech) {
  unsigned mask = 0;
  ViStatus st = served(vi, type, false, &mask);
  if (st != VI_SUCCESS) return st;
  if (mech == 0 || (mech & ~kMechs) || (mech & kHandlerMechs) == kHandlerMechs)
    return VI_ERROR_INV_MECH;
  const int t = (mask & (1u << kSrq)) ? kSrq : kIo;
  EventsPtr se;
  st = ensure(vi, &se);
  if (st != VI_SUCCESS) return st;
  std::uint64_t target = 0;
  {
    std::lock_guard<std::mutex> serial(se->enableMu);
    st = turnOn(se, t, mech, &target);
    if (st == VI_SUCCESS && t == kSrq) {
      const ViStatus on = settleServiceRequests(se);
      if (on != VI_SUCCESS) {
        std::lock_guard<std::mutex> lock(se->mu);
        se->types[t].mech = static_cast<ViUInt16>(se->types[t].mech & ~mech);
        return on;
      }
    }
  }
  if (st == VI_SUCCESS && (mech & VI_HNDLR)) startHandlerThread();
  if (st == VI_SUCCESS) awaitDeliveries(se, target);
  return st;
}

ViStatus disable(ViSession vi, ViEventType type, ViUInt16 mech) {
  unsigned mask = 0;
  const ViStatus st = served(vi, type, true, &mask);
  if (st != VI_SUCCESS) return st;
  if (!validMask(mech)) return VI_ERROR_INV_MECH;
  const EventsPtr se = lookup(vi);
  if (!se) return VI_SUCCESS_EVENT_DIS;
  std::lock_guard<std::mutex> serial(se->enableMu);
  // Either handler mechanism switches off whichever of the two is on.
  const ViUInt16 off = (mech & kHandlerMechs) ? static_cast<ViUInt16>(mech | kHandlerMechs) : mech;
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(se->mu);
    for (int t = 0; t < kTypes; ++t) {
      if (!(mask & (1u << t))) continue;
      any = any || (se->types[t].mech & off);
      se->types[t].mech = static_cast<ViUInt16>(se->types[t].mech & ~off);
    }
  }
  const ViStatus srq = settleServiceRequests(se);
  if (srq != VI_SUCCESS) return srq;
  return any ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

ViStatus discard(ViSession vi, ViEventType type, ViUInt16 mech) {
  unsigned mask = 0;
  const ViStatus st = served(vi, type, true, &mask);
  if (st != VI_SUCCESS) return st;
  if (!validMask(mech)) return VI_ERROR_INV_MECH;
  const EventsPtr se = lookup(vi);
  if (!se) return VI_SUCCESS_QUEUE_EMPTY;
  bool any = false;
  std::lock_guard<std::mutex> lock(se->mu);
  for (int t = 0; t < kTypes; ++t) {
    if (!(mask & (1u << t))) continue;
    TypeState &ts = se->types[t];
    if (mech & VI_QUEUE) {
      any = any || !ts.queue.empty();
      ts.queue.clear();
      ts.overflow = false;
    }
    if (mech & VI_SUSPEND_HNDLR) {
      any = any || !ts.held.empty();
      ts.held.clear();
    }
  }
  return any ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
}

namespace {

// The type among mask whose queue holds the oldest occurrence, or -1.
int oldestQueued(const SessionEvents &se, unsigned mask) {
  int best = -1;
  for (int t = 0; t < kTypes; ++t) {
    if (!(mask & (1u << t)) || se.types[t].queue.empty()) continue;
    if (best < 0 || se.types[t].queue.front().seq < se.types[best].queue.front().seq) best = t;
  }
  return best;
}

// Takes the oldest queued occurrence of mask, waiting for one as long as
// deadline allows. The caller holds lock (se.mu).
ViStatus takeQueued(SessionEvents &se, unsigned mask, const Deadline &deadline,
                    std::unique_lock<std::mutex> &lock, Occurrence *occ) {
  for (;;) {
    if (se.closed) return VI_ERROR_INV_OBJECT;
    const int t = oldestQueued(se, mask);
    if (t >= 0) {
      TypeState &ts = se.types[t];
      *occ = ts.queue.front().occ;
      ts.queue.pop_front();
      if (ts.overflow) {
        ts.overflow = false;
        return VI_WARN_QUEUE_OVERFLOW;
      }
      return oldestQueued(se, mask) >= 0 ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
    }
    bool enabled = false;
    for (int i = 0; i < kTypes; ++i)
      enabled = enabled || ((mask & (1u << i)) && (se.types[i].mech & VI_QUEUE));
    if (!enabled) return VI_ERROR_NENABLED;
    if (deadline.expired()) return VI_ERROR_TMO;
    const int ms = deadline.pollTimeout();
    if (ms < 0)
      se.cv.wait(lock);
    else
      se.cv.wait_for(lock, std::chrono::milliseconds(ms));
  }
}

}  // namespace

ViStatus wait(ViSession vi, ViEventType type, ViUInt32 timeout, ViEventType *outType,
              ViEvent *outContext) {
  if (outType) *outType = VI_NULL;
  if (outContext) *outContext = VI_NULL;
  unsigned mask = 0;
  ViStatus st = served(vi, type, true, &mask);
  if (st != VI_SUCCESS) return st;
  const EventsPtr se = lookup(vi);
  if (!se) return VI_ERROR_NENABLED;
  const Deadline deadline(timeout);
  Occurrence occ;
  {
    std::unique_lock<std::mutex> lock(se->mu);
    st = takeQueued(*se, mask, deadline, lock, &occ);
  }
  if (st < VI_SUCCESS) return st;
  if (outType) *outType = occ.type;
  if (outContext) {
    *outContext = makeContext(vi, occ);
    if (*outContext == VI_NULL) return VI_ERROR_ALLOC;
  }
  return st;
}

ViStatus install(ViSession vi, ViEventType type, ViHndlr handler, ViAddr userHandle) {
  unsigned mask = 0;
  ViStatus st = served(vi, type, false, &mask);
  if (st != VI_SUCCESS) return st;
  if (!handler) return VI_ERROR_INV_HNDLR_REF;
  EventsPtr se;
  st = ensure(vi, &se);
  if (st != VI_SUCCESS) return st;
  std::lock_guard<std::mutex> lock(se->mu);
  se->types[(mask & (1u << kSrq)) ? kSrq : kIo].handlers.push_back(Handler{handler, userHandle});
  return VI_SUCCESS;
}

ViStatus uninstall(ViSession vi, ViEventType type, ViHndlr handler, ViAddr userHandle) {
  unsigned mask = 0;
  const ViStatus st = served(vi, type, false, &mask);
  if (st != VI_SUCCESS) return st;
  const EventsPtr se = lookup(vi);
  if (!se) return VI_ERROR_INV_HNDLR_REF;
  std::lock_guard<std::mutex> serial(se->enableMu);
  {
    std::lock_guard<std::mutex> lock(se->mu);
    TypeState &ts = se->types[(mask & (1u << kSrq)) ? kSrq : kIo];
    const std::size_t before = ts.handlers.size();
    auto gone = [&](const Handler &h) {
      return h.user == userHandle && (handler == VI_ANY_HNDLR || h.fn == handler);
    };
    ts.handlers.erase(std::remove_if(ts.handlers.begin(), ts.handlers.end(), gone),
                      ts.handlers.end());
    if (ts.handlers.size() == before) return VI_ERROR_INV_HNDLR_REF;
    if (ts.handlers.empty()) ts.mech = static_cast<ViUInt16>(ts.mech & ~kHandlerMechs);
  }
  const ViStatus off = settleServiceRequests(se);
  awaitHandlersOf(vi);
  return off;
}

ViStatus setQueueLength(ViSession vi, ViAttrState length) {
  if (length == 0) return VI_ERROR_NSUP_ATTR_STATE;
  EventsPtr se;
  const ViStatus st = ensure(vi, &se);
  if (st != VI_SUCCESS) return st;
  std::lock_guard<std::mutex> lock(se->mu);
  if (se->lengthFixed) return VI_ERROR_ATTR_READONLY;
  se->maxLength = static_cast<std::size_t>(length);
  return VI_SUCCESS;
}

void closing(ViSession vi) {
  stopJobs(vi);
  const EventsPtr se = lookup(vi);
  if (!se) return;
  {
    std::lock_guard<std::mutex> lock(se->mu);
    se->closed = true;
  }
  se->cv.notify_all();
}

void closed(ViSession vi, Transport *io, const Deadline &deadline) {
  if (!g_used.load(std::memory_order_acquire)) return;
  EventsPtr se;
  Registry &r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.sessions.find(vi);
    if (it != r.sessions.end()) {
      se = std::move(it->second);
      r.sessions.erase(it);
    }
    for (auto c = r.contexts.begin(); c != r.contexts.end();)
      c = c->second.vi == vi ? r.contexts.erase(c) : std::next(c);
  }
  if (!se) return;
  bool srqOn = false;
  {
    std::lock_guard<std::mutex> lock(se->mu);
    se->closed = true;
    srqOn = se->srqOn;
    se->srqOn = false;
    for (TypeState &ts : se->types) {
      ts.queue.clear();
      ts.held.clear();
      ts.handlers.clear();
    }
  }
  se->cv.notify_all();
  if (srqOn && io) io->disableServiceRequest(deadline);
}

void closeDone(ViSession vi) {
  if (g_used.load(std::memory_order_acquire)) awaitHandlersOf(vi);
}

ViStatus closeContext(ViObject ctx) {
  if (!g_used.load(std::memory_order_acquire)) return VI_ERROR_INV_OBJECT;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.contexts.erase(ctx) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

ViStatus contextAttribute(ViObject ctx, ViAttr attr, void *value) {
  if (!g_used.load(std::memory_order_acquire)) return VI_ERROR_INV_OBJECT;
  Occurrence occ;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.contexts.find(ctx);
    if (it == r.contexts.end()) return VI_ERROR_INV_OBJECT;
    occ = it->second.occ;
  }
  if (!value) return VI_ERROR_INV_PARAMETER;
  if (attr == VI_ATTR_EVENT_TYPE) {
    std::memcpy(value, &occ.type, sizeof occ.type);
    return VI_SUCCESS;
  }
  if (occ.type != VI_EVENT_IO_COMPLETION) return VI_ERROR_NSUP_ATTR;
  const ViUInt64 count64 = occ.retCount;
  switch (attr) {
    case VI_ATTR_STATUS: std::memcpy(value, &occ.status, sizeof occ.status); return VI_SUCCESS;
    case VI_ATTR_JOB_ID: std::memcpy(value, &occ.jobId, sizeof occ.jobId); return VI_SUCCESS;
    case VI_ATTR_BUFFER: std::memcpy(value, &occ.buffer, sizeof occ.buffer); return VI_SUCCESS;
    case VI_ATTR_RET_COUNT_32:
      std::memcpy(value, &occ.retCount, sizeof occ.retCount);
      return VI_SUCCESS;
    case VI_ATTR_RET_COUNT_64: std::memcpy(value, &count64, sizeof count64); return VI_SUCCESS;
    case VI_ATTR_OPER_NAME:
      storeAttrString(occ.operation ? occ.operation : "", value);
      return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus setContextAttribute(ViObject ctx, ViAttr attr) {
  char scratch[kMaxAttrString];
  const ViStatus st = contextAttribute(ctx, attr, scratch);
  return st == VI_SUCCESS ? VI_ERROR_ATTR_READONLY : st;
}

}  // namespace events
}  // namespace visa
