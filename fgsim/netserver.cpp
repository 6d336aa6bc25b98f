// netserver.cpp - portmapper, VXI-11 core and abort channels and raw socket
// lines over the simulated instruments; see netserver.h.
#include "netserver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "vxi11intr.h"

namespace sim {
namespace {

using rpc::XdrReader;
using rpc::XdrWriter;

// Compares two names byte by byte with std::tolower, so the comparison ignores case. Names of
// different lengths never match. For example, "Dev0" and "DEV0" match. addDevice uses it to keep
// device names unique without regard to case, and createLink uses it so a client may name a device
// in any case.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Accepts only one to nine decimal digits, with no sign or spaces. Nine digits stay below 2^31, so
// n cannot overflow a long. Leading zeros are allowed, so "007" gives 7. On any failure, including
// a value outside [min, max], *v is left untouched.
bool parseCount(std::string_view text, long min, long max, long *v) {
  if (text.empty() || text.size() > 9) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < min || n > max) return false;
  *v = n;
  return true;
}

}  // namespace

// Splits the word at its first '=' into a name and an optional value. Each accepted word sets
// exactly one field of *m and leaves the rest alone, so several words can be applied one after
// another. Flags that take no value reject any '=' form, so "silent=1" fails. A bad value such as
// "slow=0" or "drop=x" matches no branch and ends at the error text, which is written only when
// why is non-null.
bool parseMisbehaviour(std::string_view word, Misbehaviour *m, std::string *why) {
  const std::size_t eq = word.find('=');
  const std::string_view name = word.substr(0, eq);
  const bool hasValue = eq != std::string_view::npos;
  const std::string_view value = hasValue ? word.substr(eq + 1) : std::string_view();
  long v = 0;
  if (name == "silent" && !hasValue) {
    m->silent = true;
    return true;
  }
  if (name == "garbage" && !hasValue) {
    m->garbage = true;
    return true;
  }
  if (name == "srq-garbage" && !hasValue) {
    m->srqGarbage = true;
    return true;
  }
  if (name == "slow" && hasValue && parseCount(value, 1, 600000, &v)) {
    m->slowMs = static_cast<int>(v);
    return true;
  }
  // Short-circuiting means parseCount runs only when a value is present. A bare "drop" hangs up on
  // the first data reply.
  if (name == "drop" && (!hasValue || parseCount(value, 1, 1000000, &v))) {
    m->dropAt = hasValue ? static_cast<int>(v) : 1;
    return true;
  }
  if (name == "split" && (!hasValue || parseCount(value, 1, 1000000, &v))) {
    // A bare "split" cuts replies into pieces of three bytes.
    m->split = hasValue ? static_cast<std::size_t>(v) : 3;
    return true;
  }
  if (name == "fatal" && hasValue && parseCount(value, 0, 255, &v)) {
    m->fatalCode = static_cast<int>(v);
    return true;
  }
  if (name == "wrong-id" && !hasValue) {
    m->wrongId = true;
    return true;
  }
  if (name == "oversized" && !hasValue) {
    m->oversized = true;
    return true;
  }
  if (why)
    *why = "unknown misbehaviour '" + std::string(word) +
           "' (silent, slow=MS, drop[=N], garbage, split[=N], srq-garbage, fatal=CODE, "
           "wrong-id, oversized)";
  return false;
}


NetServer::NetServer(LogSink log, Misbehaviour misbehaviour, std::uint32_t maxRecvSize)
    : log_(log), mis_(misbehaviour), maxRecvSize_(maxRecvSize), portmap_(log) {}

NetServer::~NetServer() = default;

// Fails on an empty or over-long name, a null model, or a name equal to an existing one ignoring
// case. Devices are only appended in this file, so the index returned in *index is also the index
// taken by deviceName, device and socketBytes.
bool NetServer::addDevice(const std::string &name, std::unique_ptr<Instrument> model,
                          std::size_t *index) {
  if (name.empty() || name.size() > kMaxDeviceName || !model) return false;
  for (const auto &d : devices_)
    if (sameName(d->name, name)) return false;
  devices_.push_back(std::make_unique<Device>(name, std::move(model), log_));
  if (index) *index = devices_.size() - 1;
  return true;
}

std::size_t NetServer::deviceCount() const { return devices_.size(); }
// Uses at(), so an index past the end throws std::out_of_range instead of reading out of bounds.
const std::string &NetServer::deviceName(std::size_t i) const { return devices_.at(i)->name; }
Instrument &NetServer::device(std::size_t i) { return *devices_.at(i)->model; }

std::size_t NetServer::maxRecord(Channel ch) const {
  // Call header with two authentication bodies of at most 400 bytes, then
  // the arguments: for the core channel up to maxRecvSize of data.
  switch (ch) {
    // Worked example: with maxRecvSize 1024, a core record may be up to 3072 bytes.
    case Channel::Core: return static_cast<std::size_t>(maxRecvSize_) + 2048;
    case Channel::Portmap: return 4096;
    default: return 2048;
  }
}

// Searches linearly by connection number. On first use it adds a default entry, so even a plain
// lookup creates state. closed() removes that state again.
NetServer::ConnState &NetServer::connState(std::uint64_t conn) {
  for (auto &c : conns_)
    if (c.first == conn) return c.second;
  conns_.push_back({conn, ConnState{}});
  return conns_.back().second;
}

NetServer::Link *NetServer::findLink(std::int32_t lid) {
  for (Link &l : links_)
    if (l.lid == lid) return &l;
  return nullptr;
}

// A link is blocked when another link holds the VXI-11 lock or a HiSLIP session holds the device.
// The lock holder itself is never blocked by its own lock.
bool NetServer::lockedAgainst(const Link &l) const {
  const Device &d = *devices_[l.device];
  return (d.lockHolder && *d.lockHolder != l.lid) || hislipHeldAgainst(l.device, nullptr);
}

// Stops at the first match, since createLink never hands out a lid that is in use. If the link
// held its device's lock, the lock is released and the event notes it. An unknown lid does
// nothing.
void NetServer::destroyLink(std::int32_t lid, const char *why) {
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->lid != lid) continue;
    Device &d = *devices_[it->device];
    const bool held = d.lockHolder == lid;
    if (held) d.lockHolder.reset();
    d.traffic.event("link " + std::to_string(lid) + " " + why +
                    (held ? ", its lock released" : ""));
    links_.erase(it);
    return;
  }
}

// ---- Sending ----------------------------------------------------------------

std::uint8_t NetServer::noiseByte() {
  // A 64-bit xorshift step (shifts 13, 7 and 17) on noise_. It returns bits 24 to 31, so the noise
  // sequence is fixed by the starting value of noise_.
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 7;
  noise_ ^= noise_ << 17;
  return static_cast<std::uint8_t>(noise_ >> 24);
}

// Frames msg with rpc::record and queues it for delivery at now. Only when misbehave is set are
// the slow delay and, for data-bearing replies, the per-connection data-reply count, garbling and
// drop applied. Replies without data never advance the drop count.
void NetServer::send(std::uint64_t conn, const XdrWriter &msg, std::int64_t now, bool misbehave,
                     bool carriesData) {
  Output o;
  o.conn = conn;
  o.bytes = rpc::record(msg);
  o.at = now;
  if (misbehave) {
    o.at += mis_.slowMs;
    if (carriesData) {
      ConnState &cs = connState(conn);
      ++cs.dataReplies;
      if (mis_.garbage)
        for (std::size_t i = 4; i < o.bytes.size(); ++i) o.bytes[i] = noiseByte();
      if (mis_.dropAt > 0 && cs.dataReplies == mis_.dropAt) {
        // The connection is cut halfway through the bytes: a 100-byte record hangs up after 50.
        o.hangUpAfter = o.bytes.size() / 2;
        log_("connection " + std::to_string(conn) + " dropped in the middle of a reply");
      }
    }
  }
  out_.push_back(std::move(o));
}

// Applies the same faults to raw socket replies, where every line reply counts as a data reply.
// Garbling spares the last byte, so a reply ending in a line feed still ends a line: "1.5\n"
// becomes three noise bytes and then '\n'.
void NetServer::sendLine(std::uint64_t conn, const std::string &reply, std::int64_t now) {
  ConnState &cs = connState(conn);
  ++cs.dataReplies;
  std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
  if (mis_.garbage)
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) bytes[i] = noiseByte();
  const std::int64_t at = now + mis_.slowMs;
  if (mis_.dropAt > 0 && cs.dataReplies == mis_.dropAt) {
    Output o{conn, bytes, at};
    o.hangUpAfter = bytes.size() / 2;
    log_("connection " + std::to_string(conn) + " dropped in the middle of a reply");
    out_.push_back(std::move(o));
    return;
  }
  // With split=3, an 8-byte reply goes out as pieces of 3, 3 and 2 bytes, all due at the same
  // time. Without split it goes out as one piece.
  const std::size_t piece = mis_.split > 0 ? mis_.split : bytes.size();
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    const std::size_t n = std::min(piece, bytes.size() - i);
    out_.push_back(Output{conn, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(i),
                                                          bytes.begin() + static_cast<long>(i + n)),
                          at});
  }
}

// Swaps the queue out, so each Output is handed over once and the server's queue starts empty
// again.
std::vector<Output> NetServer::takeOutput() {
  std::vector<Output> out;
  out.swap(out_);
  return out;
}

// ---- Records and datagrams ----------------------------------------------------

void NetServer::record(std::uint64_t conn, Channel ch, const Peer &peer, const std::uint8_t *data,
                       std::size_t n, std::int64_t now) {
  // A message that is not a call gets no reply at all. A call with the wrong RPC version gets an
  // RPC mismatch reply.
  XdrReader r(data, n);
  rpc::CallHeader h;
  std::uint32_t rpcvers = 0;
  if (!rpc::readCall(r, &h, &rpcvers)) {
    log_("connection " + std::to_string(conn) + ": a message that is not a call, ignored");
    return;
  }
  XdrWriter w;
  if (rpcvers != rpc::kRpcVersion) {
    rpc::writeRpcMismatch(w, h.xid);
  } else {
    switch (ch) {
      case Channel::Portmap: portmap_.call(h, r, peer, w); break;
      case Channel::Core:
        // Passes only the bytes after the call header (n minus what the reader still holds is the
        // header length). The Call keeps its own copy of these bytes for later retries.
        coreRecord(h, data + (n - r.left()), r.left(), conn, peer, now, w);
        if (w.size() == 0) return;  // taken as a call: answered, or waiting
        break;
      case Channel::Abort: abortRecord(h, r, now, w); break;
      case Channel::Socket:
      // Socket and HiSLIP bytes are not RPC records, so nothing is answered here.
      case Channel::Hislip: return;
    }
  }
  // Replies built in this function (portmapper, abort channel, rejected programs) go out with
  // misbehave false, so no slow, garbage or drop is applied to them.
  send(conn, w, now, false, false);
}

// Answers a portmapper datagram directly with the unframed reply bytes. The result is empty when
// the datagram is not a call.
std::vector<std::uint8_t> NetServer::datagram(const Peer &peer, const std::uint8_t *data,
                                              std::size_t n) {
  XdrReader r(data, n);
  rpc::CallHeader h;
  std::uint32_t rpcvers = 0;
  if (!rpc::readCall(r, &h, &rpcvers)) return {};
  XdrWriter w;
  if (rpcvers != rpc::kRpcVersion) rpc::writeRpcMismatch(w, h.xid);
  else portmap_.call(h, r, peer, w);
  return w.bytes();
}

// A call on the core channel for another program or version is answered
// here (in w); one for DEVICE_CORE goes on as a Call.
void NetServer::coreRecord(const rpc::CallHeader &h, const std::uint8_t *args, std::size_t n,
                           std::uint64_t conn, const Peer &peer, std::int64_t now,
                           XdrWriter &w) {
  if (h.prog != vxi11::kCoreProg) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgUnavail);
    return;
  }
  if (h.vers != vxi11::kCoreVers) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgMismatch, vxi11::kCoreVers, vxi11::kCoreVers);
    return;
  }
  // started and deadline both begin at now. lid stays -1 until a procedure that checks links sets
  // it. The peer address is the client used for the per-client link limit.
  Call c{conn, h.xid, h.proc, std::vector<std::uint8_t>(args, args + n), now, now, -1,
         peer.address};
  answerCore(c, now);
  // Any new call can free a lock or queue reply data, so every waiting call is tried again right
  // after it.
  retryWaiting(now);
}

void NetServer::abortRecord(const rpc::CallHeader &h, XdrReader &r, std::int64_t now,
                            XdrWriter &w) {
  // Only DEVICE_ABORT does work here. It names a link, gets invalid-link when that link is
  // unknown, and otherwise gets no error, even when that link has no waiting call to abort.
  std::uint32_t lid = 0;
  if (h.prog != vxi11::kAsyncProg) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgUnavail);
  } else if (h.vers != vxi11::kAsyncVers) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgMismatch, vxi11::kAsyncVers, vxi11::kAsyncVers);
  } else if (h.proc == 0) {  // NULL
    rpc::writeAcceptedReply(w, h.xid, rpc::kSuccess);
  } else if (h.proc != vxi11::kDeviceAbort) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProcUnavail);
  } else if (!r.u32(&lid)) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kGarbageArgs);
  } else {
    rpc::writeAcceptedReply(w, h.xid, rpc::kSuccess);
    const auto id = static_cast<std::int32_t>(lid);
    if (!findLink(id)) {
      w.i32(vxi11::kErrInvalidLink);
    } else {
      w.i32(vxi11::kErrNone);
      abort(id, now);
    }
  }
}

// ---- VXI-11 core channel --------------------------------------------------------------

// Every argument a core procedure may take.
struct NetServer::Args {
  // -1 until the layout reads a link id, so a layout without one has no id to check.
  std::int32_t lid = -1;
  std::uint32_t flags = 0, lockTimeout = 0, ioTimeout = 0;
  std::uint32_t requestSize = 0, termChar = 0;
  std::int32_t clientId = 0;
  std::uint32_t lockDevice = 0;
  std::string device;
  vxi11::RemoteFunc remote;
  vxi11::EnableSrqParms srq;
  // Points into the Call's copied args, so it stays valid only as long as that Call is alive.
  const std::uint8_t *data = nullptr;  // into the call's args
  std::size_t size = 0;
  std::int32_t refused = vxi11::kErrNone;  // an error found before the link is looked at
};

// One attempt at answering a call: its arguments and the results so far.
struct NetServer::Turn {
  // A reference, so lockWait and deadline changes persist in the Call across retries. Args and res
  // are fresh on each attempt, and the arguments are parsed again every time.
  Call &c;
  std::int64_t now;
  Args a;
  XdrWriter res;
  bool carriesData = false;
};

// One row per procedure: number, name for logs, argument layout, which link or lock check core()
// makes, and the handler. core() takes the last row whose number matches.
const NetServer::CoreProc NetServer::kCoreProcs[] = {
    {vxi11::kCreateLink, "create_link", Layout::CreateLink, Check::None, &NetServer::createLink},
    {vxi11::kDeviceWrite, "device_write", Layout::Write, Check::LinkAndLock,
     &NetServer::deviceWrite},
    {vxi11::kDeviceRead, "device_read", Layout::Read, Check::LinkAndLock, &NetServer::deviceRead},
    {vxi11::kDeviceReadStb, "device_readstb", Layout::Generic, Check::LinkAndLock,
     &NetServer::deviceReadStb},
    {vxi11::kDeviceTrigger, "device_trigger", Layout::Generic, Check::LinkAndLock,
     &NetServer::deviceTrigger},
    {vxi11::kDeviceClear, "device_clear", Layout::Generic, Check::LinkAndLock,
     &NetServer::deviceClear},
    {vxi11::kDeviceRemote, "device_remote", Layout::Generic, Check::LinkAndLock,
     &NetServer::deviceRemote},
    {vxi11::kDeviceLocal, "device_local", Layout::Generic, Check::LinkAndLock,
     &NetServer::deviceLocal},
    // Locks do not nest: the holder locking again changes nothing.
    {vxi11::kDeviceLock, "device_lock", Layout::Lock, Check::LinkAndLock, &NetServer::deviceLock},
    {vxi11::kDeviceUnlock, "device_unlock", Layout::Lid, Check::Link, &NetServer::deviceUnlock},
    {vxi11::kDestroyLink, "destroy_link", Layout::Lid, Check::Link, &NetServer::destroyLinkProc},
    // Service requests: the interrupt channel belongs to the connection.
    {vxi11::kDeviceEnableSrq, "device_enable_srq", Layout::EnableSrq, Check::Link,
     &NetServer::deviceEnableSrq},
    {vxi11::kCreateIntrChan, "create_intr_chan", Layout::RemoteFunc, Check::None,
     &NetServer::createIntrChan},
    {vxi11::kDestroyIntrChan, "destroy_intr_chan", Layout::None, Check::None,
     &NetServer::destroyIntrChan},
    // Gateway commands are not simulated.
    {vxi11::kDeviceDocmd, "device_docmd", Layout::None, Check::None, &NetServer::notSupported},
};

// Returns false only for arguments that do not decode, which becomes GARBAGE_ARGS. A decodable but
// unacceptable argument is instead recorded in a.refused.
bool NetServer::parse(Layout layout, XdrReader &r, Args &a) const {
  switch (layout) {
    case Layout::None: return true;
    case Layout::CreateLink:
      return r.i32(&a.clientId) && r.u32(&a.lockDevice) && r.u32(&a.lockTimeout) &&
             r.string(&a.device, kMaxDeviceName);
    case Layout::Write: {
      if (!r.i32(&a.lid) || !r.u32(&a.ioTimeout) || !r.u32(&a.lockTimeout) || !r.u32(&a.flags))
        return false;
      // A copy of the reader, so peeking at the opaque's length word does not move r. With
      // maxRecvSize 1024, a length word of 2000 becomes a parameter error in a normal reply
      // instead of garbage arguments.
      XdrReader probe = r;
      std::uint32_t len = 0;
      if (probe.u32(&len) && len > maxRecvSize_) {
        a.refused = vxi11::kErrParameter;
        return true;
      }
      return r.opaque(&a.data, &a.size, maxRecvSize_);
    }
    case Layout::Read:
      return r.i32(&a.lid) && r.u32(&a.requestSize) && r.u32(&a.ioTimeout) &&
             r.u32(&a.lockTimeout) && r.u32(&a.flags) && r.u32(&a.termChar);
    case Layout::Generic:  // lock_timeout comes before io_timeout here
      return r.i32(&a.lid) && r.u32(&a.flags) && r.u32(&a.lockTimeout) && r.u32(&a.ioTimeout);
    case Layout::Lock: return r.i32(&a.lid) && r.u32(&a.flags) && r.u32(&a.lockTimeout);
    case Layout::Lid: return r.i32(&a.lid);
    case Layout::RemoteFunc: return vxi11::readRemoteFunc(r, &a.remote);
    case Layout::EnableSrq:
      if (!vxi11::readEnableSrq(r, &a.srq)) return false;
      // Copied into a.lid so the shared link check in core() applies to enable_srq too.
      a.lid = a.srq.lid;
      return true;
  }
  return false;
}

// Writes the error and then zeroed fields, so an error reply still has the shape of that
// procedure's result. create_link still reports the abort port and maximum receive size, with link
// id 0. Procedures whose result is only the error get nothing more.
void NetServer::errorResult(std::uint32_t proc, std::int32_t error, std::uint16_t abortPort,
                            std::uint32_t maxRecv, XdrWriter &res) {
  res.i32(error);
  switch (proc) {
    case vxi11::kCreateLink:
      res.i32(0);
      res.u32(abortPort);
      res.u32(maxRecv);
      break;
    case vxi11::kDeviceWrite:     // size
    case vxi11::kDeviceReadStb:   // stb
      res.u32(0);
      break;
    case vxi11::kDeviceRead:  // reason, empty data
      res.u32(0);
      res.u32(0);
      break;
    case vxi11::kDeviceDocmd:  // empty data_out
      res.u32(0);
      break;
    default: break;
  }
}

void NetServer::answerCore(Call &c, std::int64_t now) {
  Turn t{c, now, {}, {}, false};
  XdrWriter w;
  switch (core(t)) {
    case Result::Wait:
      // c is moved into the queue, so c must not be used after this case. retryWaiting iterates
      // over a swapped-out deque, so calls that wait again land in a fresh waiting_.
      waiting_.push_back(std::move(c));
      return;
    case Result::Garbage: rpc::writeAcceptedReply(w, c.xid, rpc::kGarbageArgs); break;
    case Result::Unavailable: rpc::writeAcceptedReply(w, c.xid, rpc::kProcUnavail); break;
    case Result::Done:
      rpc::writeAcceptedReply(w, c.xid, rpc::kSuccess);
      appendBody(w, t.res);
      break;
  }
  // Core replies go out with misbehave true, so slow, garbage and drop apply to them. Only replies
  // marked carriesData (reads that returned bytes) can be garbled or dropped.
  send(c.conn, w, now, true, t.carriesData);
}

// The procedure's row, its arguments, then the one link-and-lock check.
NetServer::Result NetServer::core(Turn &t) {
  // NULL succeeds with an empty body.
  if (t.c.proc == 0) return Result::Done;  // NULL
  const CoreProc *p = nullptr;
  for (const CoreProc &row : kCoreProcs)
    if (row.proc == t.c.proc) p = &row;
  if (!p) return Result::Unavailable;
  XdrReader r(t.c.args);
  if (!parse(p->layout, r, t.a)) return Result::Garbage;
  if (t.a.refused != vxi11::kErrNone) return fail(t, t.a.refused);
  Link *l = nullptr;
  if (p->check != Check::None) {
    // Recorded before the lookup, so abort() can find this call by lid if it ends up waiting.
    t.c.lid = t.a.lid;
    l = findLink(t.a.lid);
    if (!l) return fail(t, vxi11::kErrInvalidLink);
    if (p->check == Check::LinkAndLock && lockedAgainst(*l)) return lockBlocked(t, *p, *l);
    // A call that had waited for the lock and now passes logs how long the wait took.
    if (t.c.lockWait) lockCame(t, p->name, l->device);
  }
  return (this->*p->run)(t, l);
}

NetServer::Result NetServer::lockBlocked(Turn &t, const CoreProc &p, const Link &l) {
  Device &d = *devices_[l.device];
  // With the wait-lock flag, the call waits until lockTimeout ms after it arrived. Without it, the
  // call is refused at once. Example: arrival 1000, timeout 500, retried at 1600: the deadline of
  // 1500 has passed, so it is refused with "(waited 600 ms)".
  const bool wait = (t.a.flags & vxi11::kFlagWaitLock) != 0;
  const Result r = wait ? waitOr(t, t.a.lockTimeout, vxi11::kErrLocked)
                        : fail(t, vxi11::kErrLocked);
  const std::string who = "link " + std::to_string(l.lid) + " " + p.name;
  const std::string holder = lockHolderName(l.device);
  if (r == Result::Wait) {
    // Only the first waiting attempt is logged, not every retry.
    if (!t.c.lockWait)
      d.traffic.event(who + " waits up to " + std::to_string(t.a.lockTimeout) + " ms for " +
                      holder + "'s lock");
    t.c.lockWait = true;
  } else {
    d.traffic.event(who + " refused: locked by " + holder +
                    (wait ? " (waited " + std::to_string(t.now - t.c.started) + " ms)" : ""));
  }
  return r;
}

void NetServer::lockCame(Turn &t, const char *what, std::size_t device) {
  t.c.lockWait = false;
  devices_[device]->traffic.event(std::string(what) + " goes on: the lock came free after " +
                                  std::to_string(t.now - t.c.started) + " ms");
}

// Always Done: the VXI-11 error travels inside a successful RPC reply.
NetServer::Result NetServer::fail(Turn &t, std::int32_t error) {
  errorResult(t.c.proc, error, abortPort_, maxRecvSize_, t.res);
  return Result::Done;
}

// Waits until ms after the call came, or gives error when that has passed.
NetServer::Result NetServer::waitOr(Turn &t, std::uint32_t ms, std::int32_t error) {
  // The deadline counts from the call's arrival, not from this attempt, so retries never extend
  // it. A timeout of 0 fails on the first attempt, because now equals started.
  t.c.deadline = t.c.started + static_cast<std::int64_t>(ms);
  if (t.now < t.c.deadline) return Result::Wait;
  return fail(t, error);
}

NetServer::Result NetServer::createLink(Turn &t, Link *) {
  const Args &a = t.a;
  // dev stays at devices_.size() when no name matches, which marks the device as unknown.
  std::size_t dev = devices_.size();
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (sameName(devices_[i]->name, a.device)) dev = i;
  if (dev == devices_.size()) {
    log_("create_link to unknown device '" + escape(a.device) + "' refused");
    return fail(t, vxi11::kErrNoDevice);
  }
  Device &d = *devices_[dev];
  const auto mine = static_cast<std::size_t>(std::count_if(
      links_.begin(), links_.end(), [&](const Link &l) { return l.client == t.c.client; }));
  // Limits the total number of links and the links per client address. The event names the client
  // only when the per-client limit was the one reached.
  if (links_.size() >= kMaxLinks || mine >= kMaxLinksPerClient) {
    d.traffic.event(std::string("create_link refused: no more links") +
                    (links_.size() < kMaxLinks ? " for " + t.c.client : std::string()));
    return fail(t, vxi11::kErrOutOfResources);
  }
  // A request to lock at creation waits, like a locked call, while the VXI-11 lock or a HiSLIP
  // session holds the device.
  if (a.lockDevice && (d.lockHolder || hislipHeldAgainst(dev, nullptr))) {
    const Result r = waitOr(t, a.lockTimeout, vxi11::kErrLocked);
    const std::string holder = lockHolderName(dev);
    if (r != Result::Wait)
      d.traffic.event("create_link refused: locked by " + holder);
    else if (!t.c.lockWait)
      d.traffic.event("create_link waits up to " + std::to_string(a.lockTimeout) + " ms for " +
                      holder + "'s lock");
    t.c.lockWait = r == Result::Wait;
    return r;
  }
  if (t.c.lockWait) lockCame(t, "create_link", dev);
  // Skips lids already in use and lids that are not positive, wrapping to 1 after the largest
  // int32. A call can wait on a link by lid, so a lid must never be handed out while it is in use.
  while (findLink(nextLid_) || nextLid_ <= 0)
    nextLid_ = nextLid_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextLid_ + 1;
  const std::int32_t lid = nextLid_++;
  // The new link starts with service requests off and no handle. It belongs to this connection and
  // client, so closing the connection destroys it.
  links_.push_back({lid, dev, t.c.conn, t.c.client, false, {}});
  if (a.lockDevice) d.lockHolder = lid;
  d.traffic.event("link " + std::to_string(lid) + " created (client id " +
                  std::to_string(a.clientId) + (a.lockDevice ? ", locked)" : ")"));
  t.res.i32(vxi11::kErrNone);
  t.res.i32(lid);
  t.res.u32(abortPort_);
  t.res.u32(maxRecvSize_);
  return Result::Done;
}

NetServer::Result NetServer::deviceWrite(Turn &t, Link *l) {
  Device &d = *devices_[l->device];
  const std::size_t n = t.a.size;
  d.traffic.receive(std::string_view(reinterpret_cast<const char *>(t.a.data), n));
  // Remembers whether the data ended without a line feed, so a later END can finish the line. An
  // empty write leaves the flag as it was.
  if (n > 0) d.midLine = t.a.data[n - 1] != '\n';
  // END ends the message as a line end would.
  if ((t.a.flags & vxi11::kFlagEnd) && d.midLine) {
    d.traffic.receive("\n");
    d.midLine = false;
  }
  // In silent mode, any reply the instrument has queued is taken off and discarded, so reads never
  // see it.
  if (mis_.silent && d.model->pending() > 0) {
    std::string gone(d.model->pending(), '\0');
    d.model->take(gone.data(), gone.size());
    d.traffic.replied(gone, "withheld");
  }
  serviceRequests(l->device);
  t.res.i32(vxi11::kErrNone);
  // All n bytes are reported as written.
  t.res.u32(static_cast<std::uint32_t>(n));
  return Result::Done;
}

NetServer::Result NetServer::deviceRead(Turn &t, Link *l) {
  const Args &a = t.a;
  Device &d = *devices_[l->device];
  if (mis_.silent || d.model->pending() == 0) {
    // A read of zero bytes with nothing queued returns at once with REQCNT and no data, instead of
    // waiting.
    if (a.requestSize == 0) {
      t.res.i32(vxi11::kErrNone);
      t.res.u32(vxi11::kReasonReqCnt);
      t.res.u32(0);
      return Result::Done;
    }
    // Waits up to ioTimeout ms after arrival. When that passes, the model hears of the empty read
    // (unless silent) and the reply carries the I/O timeout error.
    const Result r = waitOr(t, a.ioTimeout, vxi11::kErrIoTimeout);
    if (r == Result::Done) {
      if (!mis_.silent) {
        d.model->readEmpty();
        d.traffic.notes();
        serviceRequests(l->device);
      }
      d.traffic.event("read on link " + std::to_string(t.c.lid) + " timed out");
    }
    return r;
  }
  // A reply message ends at its line feed: END goes with that byte.
  const std::string_view queued = d.model->peek();
  // Example: with "1.23\n" queued and requestSize 3, this read returns "1.2" with REQCNT, and the
  // next read returns "3\n" with END. If the term char '.' is set and requestSize is 100, the read
  // returns "1." with CHR.
  std::size_t n = std::min<std::size_t>({a.requestSize, queued.size(), kMaxReadChunk});
  if (mis_.split > 0) n = std::min(n, mis_.split);
  std::uint32_t reason = 0;
  if (a.flags & vxi11::kFlagTermChrSet) {
    const std::size_t at = queued.substr(0, n).find(static_cast<char>(a.termChar & 0xFF));
    if (at != std::string_view::npos) {
      n = at + 1;
      reason |= vxi11::kReasonChr;
    }
  }
  std::string data(n, '\0');
  d.model->take(data.data(), n);
  if (n == a.requestSize) reason |= vxi11::kReasonReqCnt;
  if (n > 0 && data.back() == '\n') reason |= vxi11::kReasonEnd;
  d.traffic.replied(data, mis_.garbage ? "sent as noise" : nullptr);
  serviceRequests(l->device);
  t.res.i32(vxi11::kErrNone);
  t.res.u32(reason);
  t.res.string(data);
  // Only a read that returned bytes counts toward the drop count and is garbled.
  t.carriesData = n > 0;
  return Result::Done;
}

NetServer::Result NetServer::deviceReadStb(Turn &t, Link *l) {
  Instrument &m = *devices_[l->device]->model;
  // Clears the flag that enable_srq checks before reporting a held request.
  devices_[l->device]->requesting = false;  // the serial poll answers the request
  t.res.i32(vxi11::kErrNone);
  t.res.u32(m.hasStatusByte() ? m.statusByte() : 0);
  return Result::Done;
}

NetServer::Result NetServer::deviceClear(Turn &t, Link *l) {
  Device &d = *devices_[l->device];
  d.model->deviceClear();
  // Without this, a half line before the clear would still get an END line feed on the next write.
  d.midLine = false;
  d.traffic.event("device clear");
  d.traffic.notes();
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

NetServer::Result NetServer::deviceTrigger(Turn &t, Link *l) {
  devices_[l->device]->model->trigger();
  devices_[l->device]->traffic.event("trigger");
  // A trigger can raise a service request, so one is checked for right away.
  serviceRequests(l->device);
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

// Only logged; no state changes.
NetServer::Result NetServer::deviceRemote(Turn &t, Link *l) {
  devices_[l->device]->traffic.event("remote");
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

NetServer::Result NetServer::deviceLocal(Turn &t, Link *l) {
  devices_[l->device]->traffic.event("local");
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

NetServer::Result NetServer::deviceLock(Turn &t, Link *l) {
  Device &d = *devices_[l->device];
  // core() has already checked that no other link holds the lock, so here it is free or already
  // this link's. Only a newly taken lock is logged.
  if (!d.lockHolder) d.traffic.event("locked by link " + std::to_string(l->lid));
  d.lockHolder = l->lid;
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

NetServer::Result NetServer::deviceUnlock(Turn &t, Link *l) {
  Device &d = *devices_[l->device];
  // Only the link check applies, so any link may try; a link that does not hold the lock gets the
  // no-lock error.
  if (d.lockHolder != l->lid) return fail(t, vxi11::kErrNoLock);
  d.lockHolder.reset();
  // Setting the HiSLIP due time to now makes nextDeadline report now, so the next tick runs the
  // HiSLIP waiters.
  hislipDue_ = t.now;  // HiSLIP sessions held by it go on
  d.traffic.event("unlocked by link " + std::to_string(l->lid));
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

NetServer::Result NetServer::destroyLinkProc(Turn &t, Link *l) {
  // destroyLink also releases the lock if this link held it.
  destroyLink(l->lid, "destroyed");
  hislipDue_ = t.now;  // HiSLIP sessions held by its lock go on
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

// The interrupt channel is the connection's: one at a time, another
// create_intr_chan is error 29 until destroy_intr_chan; only TCP to
// DEVICE_INTR version 1 is taken.
NetServer::Result NetServer::createIntrChan(Turn &t, Link *) {
  const vxi11::RemoteFunc &f = t.a.remote;
  ConnState &cs = connState(t.c.conn);
  if (cs.intrPort != 0) return fail(t, vxi11::kErrChannelEstablished);
  if (f.progNum != vxi11::kIntrProg || f.progVers != vxi11::kIntrVers ||
      f.family != vxi11::kFamilyTcp || f.hostPort == 0) {
    char what[96];
    std::snprintf(what, sizeof what, "program 0x%X version %u family %u port %u", f.progNum,
                  f.progVers, f.family, f.hostPort);
    log_(std::string("create_intr_chan refused: ") + what);
    return fail(t, vxi11::kErrParameter);
  }
  char host[16];
  std::snprintf(host, sizeof host, "%u.%u.%u.%u", f.hostAddr >> 24, (f.hostAddr >> 16) & 0xFF,
                (f.hostAddr >> 8) & 0xFF, f.hostAddr & 0xFF);
  cs.intrHost = host;
  cs.intrPort = f.hostPort;
  log_("connection " + std::to_string(t.c.conn) + ": interrupt channel at " + cs.intrHost + ":" +
       std::to_string(cs.intrPort));
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

NetServer::Result NetServer::destroyIntrChan(Turn &t, Link *) {
  ConnState &cs = connState(t.c.conn);
  // Links keep their enable flag after this, but interrupt() sends nothing while the connection
  // has no channel.
  if (cs.intrPort == 0) return fail(t, vxi11::kErrNoChannel);
  log_("connection " + std::to_string(t.c.conn) + ": interrupt channel destroyed");
  cs.intrHost.clear();
  cs.intrPort = 0;
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

// On needs the connection's interrupt channel (error 6 without); off is
// taken at any time. Turned on while the instrument holds a request (made,
// not yet serial-polled, its summary bit still up), the link hears of it at
// once, as a controller enabling SRQ on a bus whose SRQ line is asserted
// would.
NetServer::Result NetServer::deviceEnableSrq(Turn &t, Link *l) {
  const vxi11::EnableSrqParms &p = t.a.srq;
  if (p.enable && connState(l->conn).intrPort == 0) return fail(t, vxi11::kErrNoChannel);
  Device &d = *devices_[l->device];
  if (l->srq != p.enable)
    d.traffic.event(std::string("service requests ") + (p.enable ? "enabled" : "disabled") +
                    " on link " + std::to_string(l->lid) + " (handle '" + escape(p.handle) +
                    "')");
  // Computed before l->srq changes, because only a switch from off to on reports the held request.
  const bool held = p.enable && !l->srq && d.requesting && d.model->hasStatusByte() &&
                    (d.model->statusByte() & Instrument::kMss) != 0;
  l->srq = p.enable;
  // The handle is kept only while enabled and is sent back in each interrupt.
  l->handle = p.enable ? p.handle : std::string();
  if (held) interrupt(*l, "held ");
  t.res.i32(vxi11::kErrNone);
  return Result::Done;
}

void NetServer::serviceRequests(std::size_t device) {
  // Acts only when the model reports a newly raised request. The device then stays marked
  // requesting until a serial poll.
  if (!devices_[device]->model->serviceRequestRose()) return;
  devices_[device]->requesting = true;
  for (const Link &l : links_)
    if (l.device == device && l.srq) interrupt(l, "");
  // HiSLIP sessions on the same device are told as well, with the current status byte.
  hislipServiceRequests(device, devices_[device]->model->statusByte());
}

void NetServer::interrupt(const Link &l, const char *what) {
  const ConnState &cs = connState(l.conn);
  // Nothing is queued when the link's connection has no interrupt channel.
  if (cs.intrPort == 0) return;
  Interrupt i{cs.intrHost, cs.intrPort, vxi11::intrSrqCall(++intrXid_, l.handle)};
  if (mis_.srqGarbage) {  // the handle's length word: far past the record's end
    // Example: handle "abcde" pads to 8 bytes, so at is size minus 12, the first byte of the
    // length word. Setting it to 0x7F makes the length enormous.
    const std::size_t at = i.bytes.size() - 4 - (l.handle.size() + 3) / 4 * 4;
    i.bytes[at] = 0x7F;
  }
  devices_[l.device]->traffic.event(std::string(what) + "service request to " + cs.intrHost +
                                    ":" + std::to_string(cs.intrPort) + " for link " +
                                    std::to_string(l.lid) +
                                    (mis_.srqGarbage ? " (malformed)" : ""));
  interrupts_.push_back(std::move(i));
}

// Swaps the queue out, so each interrupt is handed over once.
std::vector<Interrupt> NetServer::takeInterrupts() {
  std::vector<Interrupt> out;
  out.swap(interrupts_);
  return out;
}

NetServer::Result NetServer::notSupported(Turn &t, Link *) {
  return fail(t, vxi11::kErrNotSupported);
}

void NetServer::retryWaiting(std::int64_t now) {
  // The queue is swapped into a local first, because answerCore pushes calls that still wait onto
  // waiting_. Calls are retried in the order they arrived.
  std::deque<Call> calls;
  calls.swap(waiting_);
  for (Call &c : calls) answerCore(c, now);
}

// Only the first waiting call on the link is answered, with the abort error, and the rest keep
// waiting. The reply goes out as a core reply with misbehave on and no data.
void NetServer::abort(std::int32_t lid, std::int64_t now) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->lid != lid) continue;
    Call c = std::move(*it);
    waiting_.erase(it);
    log_("link " + std::to_string(lid) + ": call aborted");
    XdrWriter res;
    errorResult(c.proc, vxi11::kErrAbort, abortPort_, maxRecvSize_, res);
    XdrWriter w;
    rpc::writeAcceptedReply(w, c.xid, rpc::kSuccess);
    appendBody(w, res);
    send(c.conn, w, now, true, false);
    return;
  }
}

bool NetServer::waiting(std::uint64_t conn) const {
  return hislipBlocked(conn) || std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Call &c) { return c.conn == conn; });
}

// A negative value means no deadline. Example: HiSLIP due time -1 and waiting deadlines 1500 and
// 1200 give 1200. With nothing due, the result is -1.
std::int64_t NetServer::nextDeadline() const {
  std::int64_t next = hislipDue_;
  for (const Call &c : waiting_)
    if (next < 0 || c.deadline < next) next = c.deadline;
  return next;
}

void NetServer::tick(std::int64_t now) {
  // Retrying is what times out calls whose deadline has passed.
  retryWaiting(now);
  hislipTick(now);
}

// Waiting calls on the connection are dropped with no reply. Its links are destroyed, releasing
// their locks, and its state, including its interrupt channel, is forgotten. Calls on other
// connections are then retried, since a freed lock may let them go on.
void NetServer::closed(std::uint64_t conn, std::int64_t now) {
  hislipClosed(conn, now);
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const Call &c) { return c.conn == conn; }),
                 waiting_.end());
  std::vector<std::int32_t> gone;
  for (const Link &l : links_)
    if (l.conn == conn) gone.push_back(l.lid);
  for (std::int32_t lid : gone) destroyLink(lid, "destroyed: its connection closed");
  if (!gone.empty()) hislipDue_ = now;  // HiSLIP sessions held by their locks go on
  conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                              [&](const auto &c) { return c.first == conn; }),
               conns_.end());
  retryWaiting(now);
}

// ---- Raw socket lines --------------------------------------------------------------

void NetServer::socketBytes(std::uint64_t conn, std::size_t device, const std::uint8_t *data,
                            std::size_t n, std::int64_t now) {
  // An unknown device index is ignored.
  if (device >= devices_.size()) return;
  Device &d = *devices_[device];
  std::string_view rest(reinterpret_cast<const char *>(data), n);
  // One line at a time, its reply out before the next line, as on a serial
  // line: lines that arrive together must not interrupt each other's
  // queries.
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    // Each piece ends at a line feed. A trailing piece without one is still passed on.
    const std::size_t len = lf == std::string_view::npos ? rest.size() : lf + 1;
    d.traffic.receive(rest.substr(0, len));
    rest.remove_prefix(len);
    serviceRequests(device);
    // Example: "A?\nB?\n" arriving at once gives two receives, each followed by its own reply.
    if (d.model->pending() == 0) continue;
    std::string reply(d.model->pending(), '\0');
    d.model->take(reply.data(), reply.size());
    if (mis_.silent) {
      d.traffic.replied(reply, "withheld");
      continue;
    }
    d.traffic.replied(reply, mis_.garbage ? "sent as noise" : nullptr);
    sendLine(conn, reply, now);
  }
}

void NetServer::flushLogs() {
  // Flushes the traffic log of every device.
  for (auto &d : devices_) d->traffic.flush();
}

}  // namespace sim
