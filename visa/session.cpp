// session.cpp - sessions and their policy over the transports.
#include "session.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "attributes.h"
#include "deadline.h"
#include "events.h"
#include "find.h"
#include "formatted.h"
#include "locks.h"
#include "rsrc.h"
#include "statuses.h"
#include "trace.h"

namespace visa {
namespace {

constexpr std::size_t kReadBlock = 4096;  // bytes asked of a transport at once, buffered
constexpr std::size_t kFileBlock = 1024 * 1024;  // viReadToFile's block at most
constexpr ViSession kFirstHandle = 0x00010001;
constexpr ViUInt32 kDeviceLockMargin = 1000;  // ms a device lock's call may take beyond its waits

// A resource manager (no transport, no found names), a device session
// (a transport) or a find list (the names viFindRsrc found).
//
// Threads: a session is shared (std::shared_ptr) by the table and by every
// call in flight on it, so a close never frees what a call still uses. mu
// serializes the calls on it and guards everything below it that a call
// changes; rm, findList, caps, intf and transportName are fixed when the
// session is made. A close marks it closing and fires wake, which ends the
// waits of a call in flight, then takes mu, after that call has left.
struct Session {
  ViSession handle = VI_NULL;  // its own, once in the table
  ViSession rm = VI_NULL;  // the resource manager that opened it; VI_NULL for one
  bool findList = false;
  const char *transportName = "RM";  // for the trace: "RM", "FIND" or the transport's
  std::mutex mu;
  std::atomic<bool> closing{false};
  Interrupt wake;  // fired when the session closes
  std::unique_ptr<Transport> io;  // null for a resource manager and a find list
  // viTerminate's way to the transport without mu: the interrupt of the
  // asynchronous job whose transfer holds mu now (or null), and io's end,
  // both under abortMu.
  std::mutex abortMu;
  const Interrupt *jobStop = nullptr;
  std::vector<std::string> found;  // a find list's names and the next to hand out
  std::size_t nextFound = 0;
  Capabilities caps;
  unsigned intf = 0;  // the interface's bit in the attribute table
  // Attributes the session keeps, from the table's defaults.
  std::vector<std::pair<ViAttr, ViAttrState>> attrs;
  // Bytes read from the transport and not yet handed out: in[pos, end).
  // inEnd: the byte at end-1 carried END.
  std::vector<ViByte> in;
  std::size_t pos = 0, end = 0;
  bool inEnd = false;
  std::shared_ptr<FormattedState> fmt;  // the formatted calls' buffers, once used
  std::string rsrcName, rsrcClass;  // canonical name and class, as opened
  // The session's part in its resource's lock (a device session's; fixed
  // when the session is made, used by viLock and viUnlock without mu).
  std::unique_ptr<SessionLock> lock;
  bool deviceLocked = false;  // the device's own lock is held (Capabilities::lock)
  // The last call on this session that failed and the reason behind it,
  // for viStatusDesc; guarded by noteMu, not mu, so that viStatusDesc never
  // waits for a call in flight.
  std::mutex noteMu;
  ViStatus lastFailure = VI_SUCCESS;
  Detail lastWhy;

  bool isRM() const { return !findList && rm == VI_NULL; }
  // The operation's deadline for the session's time-out, ended early by a
  // close.
  Deadline deadline() { return Deadline(timeout()).interruptibleBy(wake); }
  void dropInput() {
    pos = end = 0;
    inEnd = false;
  }
  // The 32-bit user data is the low half of the one value the session keeps.
  static ViAttr stored(ViAttr id) {
    return id == VI_ATTR_USER_DATA_32 ? VI_ATTR_USER_DATA_64 : id;
  }
  ViAttrState *attr(ViAttr id) {
    id = stored(id);
    for (auto &a : attrs)
      if (a.first == id) return &a.second;
    return nullptr;
  }
  ViAttrState value(ViAttr id) const {
    id = stored(id);
    for (const auto &a : attrs)
      if (a.first == id) return a.second;
    return 0;
  }
  ViUInt32 timeout() { return static_cast<ViUInt32>(value(VI_ATTR_TMO_VALUE)); }
  // Whether the termination character ends a read: always when enabled, and
  // on interfaces with VI_ATTR_ASRL_END_IN when that says so.
  bool termCharEnds() {
    if (value(VI_ATTR_TERMCHAR_EN) != VI_FALSE) return true;
    const ViAttrState *endIn = attr(VI_ATTR_ASRL_END_IN);
    return endIn && *endIn == VI_ASRL_END_TERMCHAR;
  }
};

using SessionPtr = std::shared_ptr<Session>;

// Sessions by handle. Its lock is held only to look up, add and remove,
// never during a call; built on first use, so nothing runs at start-up.
struct Table {
  std::mutex mu;
  std::map<ViSession, SessionPtr> byHandle;
  ViSession next = kFirstHandle;  // never reused within a process
};

Table &table() {
  static Table *t = new Table;  // never destroyed: calls may run while the process exits
  return *t;
}

SessionPtr find(ViSession vi) {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byHandle.find(vi);
  return it == t.byHandle.end() ? nullptr : it->second;
}

// Enters s in the table under a new handle. A session made for a resource
// manager (s->rm) is refused with VI_ERROR_INV_OBJECT when that manager
// closed meanwhile, and s goes (after the table's lock is let go).
ViStatus add(SessionPtr s, ViSession *vi) {
  Table &t = table();
  ViStatus st = VI_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (s->rm != VI_NULL && t.byHandle.find(s->rm) == t.byHandle.end()) {
      st = VI_ERROR_INV_OBJECT;
    } else if (t.next == 0) {
      st = VI_ERROR_ALLOC;  // all 2^32 handles used
    } else {
      *vi = t.next++;
      s->handle = *vi;
      t.byHandle.emplace(*vi, std::move(s));
    }
  }
  return st;  // a refused session goes here, outside the lock
}

// The reason behind this thread's last call's failure, for the trace.
thread_local Detail t_detail;

// One call holding one session: its lock taken, the session refused once it
// is closing. On leaving, the transport's reason for a failure becomes this
// thread's (t_detail), taken before another thread's call can follow.
class Held {
 public:
  Held() = default;
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ~Held() {
    if (s_ && s_->io) t_detail = s_->io->takeDetail();
  }
  // VI_SUCCESS; VI_ERROR_INV_OBJECT (no such session, or closed).
  ViStatus take(ViSession vi) {
    t_detail = Detail();
    s_ = find(vi);
    if (!s_) return VI_ERROR_INV_OBJECT;
    lock_ = std::unique_lock<std::mutex>(s_->mu);
    return s_->closing ? VI_ERROR_INV_OBJECT : VI_SUCCESS;
  }
  Session &operator*() const { return *s_; }
  Session *operator->() const { return s_.get(); }
  // A call's status as its caller hears it: a failure that a close brought
  // about (or that ended with the session closing) is VI_ERROR_INV_OBJECT.
  ViStatus result(ViStatus st) const {
    return st < VI_SUCCESS && s_->closing ? VI_ERROR_INV_OBJECT : st;
  }

 private:
  SessionPtr s_;
  std::unique_lock<std::mutex> lock_;  // let go before s_ goes
};

// Ends sessions already out of the table: every call in flight on them is
// woken, then each session's transport goes once its call has left.
void shutDown(const std::vector<SessionPtr> &gone) {
  for (const SessionPtr &s : gone) {
    s->closing = true;
    s->wake.fire();
    events::closing(s->handle);
    // A call in flight may also wait where the interrupt cannot reach it;
    // the transport ends that wait itself (io changes only under mu, here).
    std::unique_lock<std::mutex> idle(s->mu, std::try_to_lock);
    if (!idle.owns_lock() && s->io) s->io->interrupt();
    if (s->lock) s->lock->interrupt();  // a viLock waiting for the lock
  }
  for (const SessionPtr &s : gone) {
    {
      std::lock_guard<std::mutex> lock(s->mu);
      events::closed(s->handle, s->io.get(), Deadline(s->timeout()));
      std::lock_guard<std::mutex> io(s->abortMu);
      s->io.reset();
      s->fmt.reset();
    }
    // After the transport: the device's own lock went with its link, so
    // nobody who gets the resource from here finds that lock still held.
    // Not under mu: a viLock in flight may want mu before it leaves.
    if (s->lock) s->lock->release();
  }
}

// The attributes a session on this interface keeps itself, at their defaults.
void setDefaults(Session &s) {
  for (const AttrInfo *a = attrBegin(); a != attrEnd(); ++a)
    if (a->keeper == Keeper::Session && (a->interfaces & s.intf) &&
        Session::stored(a->id) == a->id)
      s.attrs.emplace_back(a->id, a->defaultValue);
}

// Hands out the session's buffered bytes into buf[*n, count). True when
// that ends the read (*ended: VI_SUCCESS_TERM_CHAR, or VI_SUCCESS at END).
bool takeBuffered(Session &s, ViByte *buf, std::size_t count, std::size_t *n, bool useTermChar,
                  ViByte termChar, ViStatus *ended) {
  if (s.pos >= s.end || *n >= count) return false;
  const ViByte *from = s.in.data() + s.pos;
  std::size_t take = std::min(s.end - s.pos, count - *n);
  const void *term = useTermChar ? std::memchr(from, termChar, take) : nullptr;
  if (term) take = static_cast<std::size_t>(static_cast<const ViByte *>(term) - from) + 1;
  std::memcpy(buf + *n, from, take);
  *n += take;
  s.pos += take;
  if (term) {
    *ended = VI_SUCCESS_TERM_CHAR;
    return true;
  }
  if (s.pos == s.end && s.inEnd) {
    s.inEnd = false;
    *ended = VI_SUCCESS;
    return true;
  }
  return false;
}

// One read under one deadline: the termination character (where it counts),
// END, and the count end it. Bytes that arrived before a failure are handed
// out with it. On a message interface (Capabilities::messages) every byte
// goes straight into the caller's buffer and the transport is asked for no
// more than the operation takes: what the count leaves stays in the device.
// On a byte stream the session reads ahead a block at a time and keeps what
// follows the read's end for the next read; a read of a block or more with
// nothing buffered goes straight into the caller's buffer (only bytes past
// a termination character are then kept back).
// total: what the whole operation takes at most (viReadToFile reads it a
// block at a time), so a transport may ask its device for all of it at once.
// The deadline is the operation's and is never renewed: once it has passed,
// the transport is not asked again and the bytes come back with
// VI_ERROR_TMO, however steadily the device goes on sending. resumed: the
// operation asked the transport before this call.
ViStatus readWithin(Session &s, ViByte *buf, std::size_t count, const Deadline &deadline,
                    std::size_t *got, std::size_t total = 0, bool resumed = false) {
  const bool useTermChar = s.termCharEnds();
  const ViByte termChar = static_cast<ViByte>(s.value(VI_ATTR_TERMCHAR));
  std::size_t n = 0;
  ViStatus failure = VI_SUCCESS;  // the transport's, once its bytes are handed out
  for (;;) {
    ViStatus ended = VI_SUCCESS;
    if (takeBuffered(s, buf, count, &n, useTermChar, termChar, &ended)) {
      *got = n;
      return ended;
    }
    if (n == count) {
      *got = n;
      return VI_SUCCESS_MAX_CNT;
    }
    if (failure != VI_SUCCESS) {
      *got = n;
      return failure;
    }
    // A message device keeps what is not asked for: nothing is read ahead.
    const bool direct = s.caps.messages || (s.pos == s.end && count - n >= kReadBlock);
    if (!direct && s.in.size() < kReadBlock) s.in.resize(kReadBlock);
    ViByte *into = direct ? buf + n : s.in.data();
    const std::size_t room = direct ? count - n : s.in.size();
    const std::size_t rest = (total > count ? total : count) - n;
    if (resumed && deadline.expired()) {
      *got = n;
      return VI_ERROR_TMO;
    }
    const ReadRequest req{into, room, s.value(VI_ATTR_TERMCHAR_EN) != VI_FALSE, termChar,
                          rest > room ? rest : room, resumed};
    const IoResult r = s.io->receive(req, deadline);
    resumed = true;
    const std::size_t k = r.count < room ? r.count : room;
    if (direct) {
      // The bytes are in place; what follows a termination character among
      // them goes back to the session's buffer for the next read.
      const void *term = useTermChar ? std::memchr(into, termChar, k) : nullptr;
      const std::size_t kept =
          term ? static_cast<std::size_t>(static_cast<const ViByte *>(term) - into) + 1 : k;
      n += kept;
      s.pos = s.end = 0;
      s.inEnd = false;
      if (kept < k) {
        if (s.in.size() < k - kept) s.in.resize(k - kept);
        std::memcpy(s.in.data(), into + kept, k - kept);
        s.end = k - kept;
        s.inEnd = r.end;
      }
      if (term) {
        *got = n;
        return VI_SUCCESS_TERM_CHAR;
      }
      if (r.end && (k > 0 || r.status == VI_SUCCESS)) {
        *got = n;
        return VI_SUCCESS;
      }
    } else {
      s.pos = 0;
      s.end = k;
      s.inEnd = r.end && s.end > 0;
      if (r.end && s.end == 0 && r.status == VI_SUCCESS) {  // an empty message
        *got = n;
        return VI_SUCCESS;
      }
    }
    failure = r.status;
    if (failure == VI_SUCCESS && k == 0) failure = VI_ERROR_IO;  // nothing, yet no end
  }
}

// Whether a lock held by another session refuses this session the device
// now (locks.h: no system call while no lock is held anywhere).
bool lockedOut(Session &s) { return s.lock && !s.lock->mayUse(); }

// Holds the device session vi, or gives the status that refuses the call:
// every operation that respects locks comes through here (or through
// withDevice), and a lock another session holds refuses it at once.
ViStatus device(ViSession vi, Held *s, Locks locks = Locks::Respected) {
  const ViStatus st = s->take(vi);
  if (st != VI_SUCCESS) return st;
  if (!(*s)->io) return VI_ERROR_NSUP_OPER;
  return locks == Locks::Respected && lockedOut(**s) ? VI_ERROR_RSRC_LOCKED : VI_SUCCESS;
}

// Writes all of data to fd.
bool writeAll(int fd, const ViByte *data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The table's row for attr if a session on this interface has it.
const AttrInfo *sessionAttr(const Session &s, ViAttr attr) {
  const AttrInfo *a = findAttr(attr);
  return a && (a->interfaces & s.intf) ? a : nullptr;
}

// A device session over io, opened from the resource manager rm, with
// its part in the resource's lock (already holding what the open asked).
ViStatus openDevice(ViSession rm, std::unique_ptr<Transport> io, const std::string &name,
                    const std::string &rsrcClass, std::unique_ptr<SessionLock> lock,
                    bool deviceLocked, ViSession *vi) {
  const SessionPtr m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM() || !io) return VI_ERROR_NSUP_OPER;
  auto s = std::make_shared<Session>();
  s->lock = std::move(lock);
  s->deviceLocked = deviceLocked;
  s->intf = intfBit(io->interfaceType());
  setDefaults(*s);
  s->caps = io->capabilities();
  s->transportName = io->name();
  s->io = std::move(io);
  s->rm = rm;
  s->rsrcName = name;
  s->rsrcClass = rsrcClass;
  return add(std::move(s), vi);
}

// A Keeper::Fixed attribute's value: the session's facts, else the row's.
ViAttrState fixedValue(Session &s, const AttrInfo &a) {
  switch (a.id) {
    case VI_ATTR_INTF_TYPE: return s.io->interfaceType();
    case VI_ATTR_INTF_NUM: return s.io->interfaceNumber();
    case VI_ATTR_RM_SESSION: return s.rm;
    case VI_ATTR_RSRC_LOCK_STATE: return s.lock ? s.lock->state() : VI_NO_LOCK;
    default: return a.defaultValue;
  }
}

// A string attribute's text.
ViStatus stringValue(const Session &s, const AttrInfo &a, std::string *text) {
  switch (a.id) {
    case VI_ATTR_RSRC_NAME: *text = s.rsrcName; return VI_SUCCESS;
    case VI_ATTR_RSRC_CLASS: *text = s.rsrcClass; return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_NAME: *text = kManufacturerName; return VI_SUCCESS;
    default: return s.io->getString(a.id, text);
  }
}

// viOpen's access mode: the lock to take (VI_NO_LOCK, VI_EXCLUSIVE_LOCK
// or VI_SHARED_LOCK); VI_LOAD_CONFIG beside it is accepted and changes
// nothing (no configuration is kept to load).
ViStatus openLockType(ViAccessMode mode, ViAccessMode *type) {
  const ViAccessMode lock = mode & ~static_cast<ViAccessMode>(VI_LOAD_CONFIG);
  if (lock != VI_NO_LOCK && lock != VI_EXCLUSIVE_LOCK && lock != VI_SHARED_LOCK)
    return VI_ERROR_INV_ACC_MODE;
  *type = lock;
  return VI_SUCCESS;
}

// The new session's part in canonical's lock, holding the lock viOpen
// asked for (a shared one with a key of its own). A lock not obtained
// within the open's time-out is VI_ERROR_RSRC_LOCKED.
ViStatus lockOnOpen(const std::string &canonical, ViAccessMode type, ViUInt32 timeout,
                    std::unique_ptr<SessionLock> *lock) {
  Detail why;
  ViStatus st = SessionLock::make(canonical, lock, &why);
  if (st != VI_SUCCESS) {
    t_detail = why;
    return st;
  }
  if (type == VI_NO_LOCK) return VI_SUCCESS;
  std::string key;
  st = (*lock)->lock(type, nullptr, Deadline(timeout), &key);
  return st == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : st;
}

// The device's own lock, at the session's outermost exclusive viLock: the
// device may wait for it as long as the lock's time-out has left, and the
// call as long as the session's time-out allows on top, and a margin.
ViStatus lockDevice(ViSession vi, const Deadline &lockDeadline) {
  Held s;
  const ViStatus held = s.take(vi);
  if (held != VI_SUCCESS) return held;
  if (!s->caps.lock) return VI_SUCCESS;
  const int left = lockDeadline.pollTimeout();
  const ViUInt32 waitMs = left < 0 ? VI_TMO_INFINITE : static_cast<ViUInt32>(left);
  const Deadline call = left < 0 ? Deadline(VI_TMO_INFINITE).interruptibleBy(s->wake)
                                 : s->deadline().plus(Millis{left} + kDeviceLockMargin);
  const ViStatus st = s->io->lockDevice(waitMs, call);
  if (st == VI_SUCCESS) s->deviceLocked = true;
  // Held by another client of the device all the while it waited: not
  // obtained in time (one that may not wait is refused as locked).
  return s.result(st == VI_ERROR_RSRC_LOCKED && waitMs > 0 ? VI_ERROR_TMO : st);
}

// The device's own lock given back, at the session's outermost exclusive
// viUnlock.
ViStatus unlockDevice(ViSession vi) {
  Held s;
  const ViStatus held = s.take(vi);
  if (held != VI_SUCCESS) return held;
  if (!s->deviceLocked) return VI_SUCCESS;
  s->deviceLocked = false;
  return s.result(s->io->unlockDevice(s->deadline()));
}

}  // namespace

ViStatus lockSession(ViSession vi, ViAccessMode type, ViUInt32 timeout, const char *requestedKey,
                     char *accessKey) {
  t_detail = Detail();
  const SessionPtr s = find(vi);
  if (!s || s->closing) return VI_ERROR_INV_OBJECT;
  if (!s->lock) return VI_ERROR_NSUP_OPER;  // a resource manager or a find list
  if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  // An exclusive lock has no key: the requested one is not looked at.
  if (type == VI_SHARED_LOCK && requestedKey && strnlen(requestedKey, kMaxAccessKey) >= kMaxAccessKey)
    return VI_ERROR_INV_ACCESS_KEY;
  const Deadline deadline(timeout);
  std::string key;
  const ViStatus st = s->lock->lock(type, requestedKey, deadline, &key,
                                    [&] { return lockDevice(vi, deadline); });
  if (st < VI_SUCCESS) return s->closing ? VI_ERROR_INV_OBJECT : st;
  if (accessKey) {
    if (type == VI_EXCLUSIVE_LOCK) key.clear();
    key.copy(accessKey, key.size());
    accessKey[key.size()] = '\0';
  }
  return st;
}

ViStatus unlockSession(ViSession vi) {
  t_detail = Detail();
  const SessionPtr s = find(vi);
  if (!s || s->closing) return VI_ERROR_INV_OBJECT;
  if (!s->lock) return VI_ERROR_SESN_NLOCKED;  // a resource manager or a find list
  return s->lock->unlock([&] { return unlockDevice(vi); });
}

ViStatus openDefaultRM(ViSession *vi) {
  if (!vi) return VI_ERROR_INV_PARAMETER;
  *vi = VI_NULL;
  return add(std::make_shared<Session>(), vi);
}

ViStatus openResource(ViSession rm, const char *name, ViAccessMode mode, ViUInt32 openTimeout,
                      ViSession *vi) {
  t_detail = Detail();
  if (!vi || !name) return VI_ERROR_INV_PARAMETER;
  *vi = VI_NULL;
  // The manager is not held while the device is reached: opens run in
  // parallel, and add() refuses the session if the manager closed meanwhile.
  const SessionPtr m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM()) return VI_ERROR_NSUP_OPER;
  ViAccessMode lockType = VI_NO_LOCK;
  ViStatus st = openLockType(mode, &lockType);
  if (st != VI_SUCCESS) return st;

  Resource rsrc;
  const RegistryEntry *entry = nullptr;
  std::string canonical;
  st = lookUp(name, &rsrc, &entry, &canonical);
  if (st != VI_SUCCESS) return st;
  // The lock first: one not obtained in the open's time-out leaves no
  // session, and the device is never reached.
  std::unique_ptr<SessionLock> lock;
  st = lockOnOpen(canonical, lockType, openTimeout, &lock);
  if (st != VI_SUCCESS) return st;

  // Finding and connecting to the device may take as long as one call may,
  // or as long as the caller allows for the open if that is longer.
  const ViUInt32 callTimeout = static_cast<ViUInt32>(findAttr(VI_ATTR_TMO_VALUE)->defaultValue);
  const Deadline deadline(callTimeout > openTimeout ? callTimeout : openTimeout);
  const OpenRequest req{rsrc, mode, callTimeout, deadline, openTimeout};
  Detail why;
  std::unique_ptr<Transport> io;
  st = entry->open(req, &io, &why);
  if (st != VI_SUCCESS || !io) {
    t_detail = why;
    return st != VI_SUCCESS ? st : VI_ERROR_SYSTEM_ERROR;
  }
  // With an exclusive lock asked, a transport whose device has its own
  // lock took that one in its open (VXI-11's create_link).
  const bool deviceLocked = lockType == VI_EXCLUSIVE_LOCK && io->capabilities().lock;
  return openDevice(rm, std::move(io), canonical, rsrc.resourceClass, std::move(lock),
                    deviceLocked, vi);
}

ViStatus openOver(ViSession rm, std::unique_ptr<Transport> io, ViSession *vi) {
  std::unique_ptr<SessionLock> lock;
  Detail why;
  const ViStatus st = SessionLock::make(std::string(), &lock, &why);
  if (st != VI_SUCCESS) {
    t_detail = why;
    return st;
  }
  return openDevice(rm, std::move(io), std::string(), std::string(), std::move(lock), false, vi);
}

ViStatus closeObject(ViSession vi) {
  t_detail = Detail();
  // Out of the table first, so that no new call finds them; a manager takes
  // its sessions and find lists with it.
  std::vector<SessionPtr> gone;
  {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byHandle.find(vi);
    if (it == t.byHandle.end()) return events::closeContext(vi);
    const bool rm = it->second->isRM();
    gone.push_back(std::move(it->second));
    t.byHandle.erase(it);
    for (it = t.byHandle.begin(); rm && it != t.byHandle.end();) {
      if (it->second->rm != vi) {
        ++it;
        continue;
      }
      gone.push_back(std::move(it->second));
      it = t.byHandle.erase(it);
    }
  }
  shutDown(gone);
  for (const SessionPtr &s : gone) events::closeDone(s->handle);
  return VI_SUCCESS;
}

ViStatus setAttr(ViSession vi, ViAttr attr, ViAttrState value) {
  Held s;
  const ViStatus held = s.take(vi);
  if (held == VI_ERROR_INV_OBJECT) return events::setContextAttribute(vi, attr);
  if (held != VI_SUCCESS) return held;
  if (!s->io) return VI_ERROR_NSUP_ATTR;
  const AttrInfo *a = sessionAttr(*s, attr);
  if (!a) return VI_ERROR_NSUP_ATTR;
  if (a->readOnly) return VI_ERROR_ATTR_READONLY;
  if (value > a->maxValue) return VI_ERROR_NSUP_ATTR_STATE;
  if (a->scope == Scope::Global && lockedOut(*s)) return VI_ERROR_RSRC_LOCKED;
  switch (a->keeper) {
    case Keeper::Session:
      // A serial line ends reads at the termination character or not at all
      // here: neither the last data bit nor a break marks an end.
      if (attr == VI_ATTR_ASRL_END_IN && value != VI_ASRL_END_NONE &&
          value != VI_ASRL_END_TERMCHAR)
        return VI_ERROR_NSUP_ATTR_STATE;
      // The buffers' modes: two values each, not a range.
      if (attr == VI_ATTR_WR_BUF_OPER_MODE && value != VI_FLUSH_ON_ACCESS &&
          value != VI_FLUSH_WHEN_FULL)
        return VI_ERROR_NSUP_ATTR_STATE;
      if (attr == VI_ATTR_RD_BUF_OPER_MODE && value != VI_FLUSH_ON_ACCESS &&
          value != VI_FLUSH_DISABLE)
        return VI_ERROR_NSUP_ATTR_STATE;
      // Messages as they are, or IEEE 488.2 strings on a byte stream; the
      // other protocols belong to buses not served here.
      if (attr == VI_ATTR_IO_PROT && value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS)
        return VI_ERROR_NSUP_ATTR_STATE;
      if (attr == VI_ATTR_MAX_QUEUE_LENGTH) {
        const ViStatus st = events::setQueueLength(vi, value);
        if (st != VI_SUCCESS) return st;
      }
      *s->attr(attr) = value;
      return VI_SUCCESS;
    case Keeper::Transport:
      return s->io->setAttribute(attr, value);
    case Keeper::Fixed:
      break;
  }
  return VI_ERROR_ATTR_READONLY;
}

ViStatus getAttr(ViSession vi, ViAttr attr, void *value) {
  Held s;
  const ViStatus held = s.take(vi);
  if (held == VI_ERROR_INV_OBJECT) return events::contextAttribute(vi, attr, value);
  if (held != VI_SUCCESS) return held;
  if (!value) return VI_ERROR_INV_PARAMETER;
  if (!s->io) return VI_ERROR_NSUP_ATTR;
  const AttrInfo *a = sessionAttr(*s, attr);
  if (!a) return VI_ERROR_NSUP_ATTR;
  if (a->width == Width::String) {
    std::string text;
    const ViStatus st = stringValue(*s, *a, &text);
    if (st != VI_SUCCESS) return st;
    storeAttrString(text, value);
    return VI_SUCCESS;
  }
  ViAttrState v = 0;
  switch (a->keeper) {
    case Keeper::Session:
      v = s->value(attr);
      break;
    case Keeper::Transport: {
      const ViStatus st = s->io->getAttribute(attr, &v);
      if (st != VI_SUCCESS) return st;
      if (attr == VI_ATTR_ASRL_AVAIL_NUM) v += s->end - s->pos;  // read ahead, not handed out
      break;
    }
    case Keeper::Fixed:
      v = fixedValue(*s, *a);
      break;
  }
  storeAttr(a->width, v, value);
  return VI_SUCCESS;
}

namespace {

// An asynchronous job's transfer marks itself as the one viTerminate may
// abort while it lasts; a plain call's (stop null) does nothing.
class JobMark {
 public:
  JobMark(Session &s, const Interrupt *stop) : s_(s), on_(stop != nullptr) {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(s_.abortMu);
    s_.jobStop = stop;
  }
  ~JobMark() {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(s_.abortMu);
    s_.jobStop = nullptr;
  }
  JobMark(const JobMark &) = delete;
  JobMark &operator=(const JobMark &) = delete;

 private:
  Session &s_;
  bool on_;
};

// The operation's deadline: the session's, or a job's, which its own
// interrupt ends (fired by viTerminate and by the session's close).
Deadline callDeadline(Session &s, const Interrupt *stop) {
  return stop ? Deadline(s.timeout()).interruptibleBy(*stop) : s.deadline();
}

}  // namespace

ViStatus writeFor(ViSession vi, const ViByte *buf, ViUInt32 count, const Interrupt *stop,
                  ViUInt32 *sent) {
  *sent = 0;
  Held s;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!buf && count > 0) return VI_ERROR_INV_PARAMETER;
  const bool end = s->value(VI_ATTR_SEND_END_EN) != VI_FALSE;
  const JobMark mark(*s, stop);
  const IoResult r = s->io->send(buf, count, end, callDeadline(*s, stop));
  *sent = static_cast<ViUInt32>(r.count);
  return s.result(r.status);
}

ViStatus readFor(ViSession vi, ViByte *buf, ViUInt32 count, const Interrupt *stop,
                 ViUInt32 *got) {
  *got = 0;
  Held s;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!buf && count > 0) return VI_ERROR_INV_PARAMETER;
  std::size_t n = 0;
  const JobMark mark(*s, stop);
  st = readWithin(*s, buf, count, callDeadline(*s, stop), &n);
  *got = static_cast<ViUInt32>(n);
  return s.result(st);
}

ViStatus writeBytes(ViSession vi, const ViByte *buf, ViUInt32 count, ViUInt32 *sent) {
  return writeFor(vi, buf, count, nullptr, sent);
}

ViStatus readBytes(ViSession vi, ViByte *buf, ViUInt32 count, ViUInt32 *got) {
  return readFor(vi, buf, count, nullptr, got);
}

void abortJob(ViSession vi, const Interrupt &stop) {
  const SessionPtr s = find(vi);
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->abortMu);
  if (s->jobStop == &stop && s->io) s->io->abortTransfer();
}

ViStatus readToFile(ViSession vi, const char *fileName, ViUInt32 count, ViUInt32 *got) {
  *got = 0;
  Held s;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!fileName) return VI_ERROR_FILE_ACCESS;
  const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return VI_ERROR_FILE_ACCESS;

  // One read of at most count bytes, passed on to the file a block at a time.
  const Deadline deadline = s->deadline();
  std::vector<ViByte> block(count < kFileBlock ? (count > 0 ? count : 1) : kFileBlock);
  std::size_t left = count;
  bool fileOk = true;
  do {
    const std::size_t want = left < block.size() ? left : block.size();
    std::size_t n = 0;
    st = readWithin(*s, block.data(), want, deadline, &n, left, left < count);
    fileOk = fileOk && writeAll(fd, block.data(), n);
    left -= n;
    *got += static_cast<ViUInt32>(n);
  } while (st == VI_SUCCESS_MAX_CNT && left > 0);
  if (::close(fd) != 0) fileOk = false;
  return s.result(fileOk ? st : VI_ERROR_FILE_IO);
}

ViStatus deviceClear(ViSession vi) {
  Held s;
  const ViStatus held = s.take(vi);
  if (held != VI_SUCCESS) return held;
  if (s->isRM()) return VI_SUCCESS;  // holds no buffers and no device
  if (!s->io || !s->caps.clear) return VI_ERROR_NSUP_OPER;
  if (lockedOut(*s)) return VI_ERROR_RSRC_LOCKED;
  s->dropInput();
  discardFormatted(s->fmt.get());
  return s.result(s->io->clear(s->deadline()));
}

namespace {

// A device session as the formatted calls see it.
class Access final : public DeviceAccess {
 public:
  explicit Access(Session &s) : s_(s) {}
  ViStatus read(ViByte *buf, std::size_t count, const Deadline &deadline,
                std::size_t *got) override {
    return readWithin(s_, buf, count, deadline.interruptibleBy(s_.wake), got);
  }
  ViStatus write(const ViByte *buf, std::size_t count, bool end, const Deadline &deadline,
                 std::size_t *sent) override {
    const IoResult r = s_.io->send(buf, count, end, deadline.interruptibleBy(s_.wake));
    *sent = r.count;
    return r.status;
  }
  ViAttrState attribute(ViAttr attr) const override { return s_.value(attr); }
  std::shared_ptr<FormattedState> &formatted() override { return s_.fmt; }
  void keepAttribute(ViAttr attr, ViAttrState value) override {
    if (ViAttrState *kept = s_.attr(attr)) *kept = value;
  }
  Transport &transport() override { return *s_.io; }
  const Capabilities &capabilities() const override { return s_.caps; }
  Deadline deadline() override { return s_.deadline(); }
  ViStatus discardLow(bool input, bool output) override {
    if (input) s_.dropInput();
    return s_.io->discard(input, output);
  }
  void dropReadAhead() override { s_.dropInput(); }

 private:
  Session &s_;
};

}  // namespace

bool isResourceManager(ViSession vi) {
  const SessionPtr s = find(vi);
  return s && s->isRM();
}

ViStatus withDevice(ViSession vi, const std::function<ViStatus(DeviceAccess &)> &fn,
                    Locks locks) {
  Held s;
  const ViStatus st = device(vi, &s, locks);
  if (st != VI_SUCCESS) return st;
  Access access(*s);
  return s.result(fn(access));
}

bool isOpen(ViSession vi) { return find(vi) != nullptr; }

bool deviceCapabilities(ViSession vi, Capabilities *caps) {
  const SessionPtr s = find(vi);
  if (!s || s->isRM() || s->findList) return false;
  *caps = s->caps;
  return true;
}

ViObject newHandle() {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.next == 0 ? VI_NULL : t.next++;
}

const char *transportName(ViSession vi) {
  const SessionPtr s = find(vi);
  return s ? s->transportName : "-";
}

Detail takeDetail(ViSession) {
  Detail d = std::move(t_detail);
  t_detail = Detail();
  return d;
}

void noteOutcome(ViSession vi, ViStatus st, const Detail &why) {
  if (st >= VI_SUCCESS) return;
  const SessionPtr s = find(vi);
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->noteMu);
  s->lastFailure = st;
  s->lastWhy = why;
}

namespace {

// Copies text with its final zero into a caller's VI_FIND_BUFLEN buffer;
// the callers have made sure it fits.
void handOut(const std::string &text, char *buf) {
  if (!buf) return;
  const std::size_t n = text.size() < VI_FIND_BUFLEN ? text.size() : VI_FIND_BUFLEN - 1;
  text.copy(buf, n);
  buf[n] = '\0';
}

}  // namespace

ViStatus findResources(ViSession rm, const char *expr, ViSession *list, ViUInt32 *count,
                       char *first) {
  if (list) *list = VI_NULL;
  if (count) *count = 0;
  if (first) first[0] = '\0';
  const SessionPtr m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM()) return VI_ERROR_NSUP_OPER;
  if (!expr) return VI_ERROR_INV_EXPR;
  std::vector<std::string> names;
  const ViStatus st = findMatching(expr, &names);
  if (st != VI_SUCCESS) return st;
  if (names.empty()) return VI_ERROR_RSRC_NFOUND;
  handOut(names.front(), first);
  if (count) *count = static_cast<ViUInt32>(names.size());
  if (!list) return VI_SUCCESS;
  auto s = std::make_shared<Session>();
  s->rm = rm;
  s->findList = true;
  s->transportName = "FIND";
  s->found = std::move(names);
  s->nextFound = 1;
  return add(std::move(s), list);
}

ViStatus findNext(ViSession list, char *next) {
  if (next) next[0] = '\0';
  Held s;
  const ViStatus held = s.take(list);
  if (held != VI_SUCCESS) return held;
  if (!s->findList) return VI_ERROR_NSUP_OPER;
  if (s->nextFound >= s->found.size()) return VI_ERROR_RSRC_NFOUND;
  handOut(s->found[s->nextFound++], next);
  return VI_SUCCESS;
}

ViStatus parseResourceName(ViSession rm, const char *name, ViUInt16 *intfType,
                           ViUInt16 *intfNum, char *resourceClass, char *expanded,
                           char *alias) {
  if (resourceClass) resourceClass[0] = '\0';
  if (expanded) expanded[0] = '\0';
  if (alias) alias[0] = '\0';  // no aliases are kept
  const SessionPtr m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM()) return VI_ERROR_NSUP_OPER;
  if (!name) return VI_ERROR_INV_RSRC_NAME;
  ParsedName p;
  const ViStatus st = parseName(name, &p);
  if (st != VI_SUCCESS) return st;
  // A name whose canonical form cannot be handed out whole is refused
  // rather than cut.
  if (expanded && p.canonical.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
  if (intfType) *intfType = p.intfType;
  if (intfNum) *intfNum = p.intfNum;
  handOut(p.resourceClass, resourceClass);
  handOut(p.canonical, expanded);
  return VI_SUCCESS;
}

ViStatus describeStatus(ViSession vi, ViStatus status, char *desc) {
  if (!desc) return VI_ERROR_INV_PARAMETER;
  const char *name = statusName(status);
  if (!name) {
    handOut(trace::format("status 0x%08X: not a status of this library",
                          static_cast<unsigned>(status)),
            desc);
    return VI_WARN_UNKNOWN_STATUS;
  }
  std::string text = std::string(name) + ": " + statusText(status);
  if (const SessionPtr s = find(vi)) {
    std::lock_guard<std::mutex> lock(s->noteMu);
    if (s->lastFailure == status && s->lastWhy.where != Detail::None)
      text += " (" + trace::describeDetail(s->lastWhy, trace::Form::Person) + ")";
  }
  handOut(text, desc);
  return VI_SUCCESS;
}

}  // namespace visa
