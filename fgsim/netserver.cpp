// netserver.cpp - portmapper, VXI-11 core and abort channels and raw socket
// lines over the simulated instruments; see netserver.h.
#include "netserver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace sim {
namespace {

using rpc::XdrReader;
using rpc::XdrWriter;

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Copies a finished body (always whole XDR units) after a reply header.
void append(XdrWriter &w, const XdrWriter &body) {
  const std::vector<std::uint8_t> &b = body.bytes();
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4)
    w.u32(static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
          static_cast<std::uint32_t>(b[i + 2]) << 8 | b[i + 3]);
}

bool readMapping(XdrReader &r, std::uint32_t m[4]) {
  return r.u32(&m[0]) && r.u32(&m[1]) && r.u32(&m[2]) && r.u32(&m[3]);
}

const char *protName(std::uint32_t prot) {
  return prot == vxi11::kIpprotoTcp ? "tcp" : prot == vxi11::kIpprotoUdp ? "udp" : "?";
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Bounds on what a portmapper client may send as rpcbind strings.
constexpr std::size_t kMaxRpcbString = 255;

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
  if (name == "slow" && hasValue && parseCount(value, 1, 600000, &v)) {
    m->slowMs = static_cast<int>(v);
    return true;
  }
  if (name == "drop" && (!hasValue || parseCount(value, 1, 1000000, &v))) {
    m->dropAt = hasValue ? static_cast<int>(v) : 1;
    return true;
  }
  if (name == "split" && (!hasValue || parseCount(value, 1, 1000000, &v))) {
    m->split = hasValue ? static_cast<std::size_t>(v) : 3;
    return true;
  }
  if (why)
    *why = "unknown misbehaviour '" + std::string(word) +
           "' (silent, slow=MS, drop[=N], garbage, split[=N])";
  return false;
}

struct NetServer::Device {
  Device(std::string n, std::unique_ptr<Instrument> m, LogSink sink)
      : name(std::move(n)), model(std::move(m)), traffic(*model, name, std::move(sink)) {}
  std::string name;
  std::unique_ptr<Instrument> model;
  Traffic traffic;
  std::optional<std::int32_t> lockHolder;
  bool midLine = false;  // the last byte taken was not a line end
};

NetServer::NetServer(LogSink log, Misbehaviour misbehaviour, std::uint32_t maxRecvSize)
    : log_(std::move(log)), mis_(misbehaviour), maxRecvSize_(maxRecvSize) {}

NetServer::~NetServer() = default;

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
const std::string &NetServer::deviceName(std::size_t i) const { return devices_.at(i)->name; }
Instrument &NetServer::device(std::size_t i) { return *devices_.at(i)->model; }

bool NetServer::addMapping(std::uint32_t prog, std::uint32_t vers, std::uint32_t prot,
                           std::uint16_t port) {
  if (mappings_.size() >= kMaxMappings) return false;
  mappings_.push_back({prog, vers, prot, port});
  return true;
}

std::size_t NetServer::maxRecord(Channel ch) const {
  // Call header with two authentication bodies of at most 400 bytes, then
  // the arguments: for the core channel up to maxRecvSize of data.
  switch (ch) {
    case Channel::Core: return static_cast<std::size_t>(maxRecvSize_) + 2048;
    case Channel::Portmap: return 4096;
    default: return 2048;
  }
}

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

bool NetServer::lockedAgainst(const Link &l) const {
  const Device &d = *devices_[l.device];
  return d.lockHolder && *d.lockHolder != l.lid;
}

void NetServer::destroyLink(std::int32_t lid, const char *why) {
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->lid != lid) continue;
    Device &d = *devices_[it->device];
    if (d.lockHolder == lid) d.lockHolder.reset();
    d.traffic.event("link " + std::to_string(lid) + " " + why);
    links_.erase(it);
    return;
  }
}

// ---- Sending ----------------------------------------------------------------

std::uint8_t NetServer::noiseByte() {
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 7;
  noise_ ^= noise_ << 17;
  return static_cast<std::uint8_t>(noise_ >> 24);
}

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
        o.hangUpAfter = o.bytes.size() / 2;
        log_("connection " + std::to_string(conn) + " dropped in the middle of a reply");
      }
    }
  }
  out_.push_back(std::move(o));
}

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
  const std::size_t piece = mis_.split > 0 ? mis_.split : bytes.size();
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    const std::size_t n = std::min(piece, bytes.size() - i);
    out_.push_back(Output{conn, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(i),
                                                          bytes.begin() + static_cast<long>(i + n)),
                          at});
  }
}

std::vector<Output> NetServer::takeOutput() {
  std::vector<Output> out;
  out.swap(out_);
  return out;
}

// ---- Records and datagrams ----------------------------------------------------

void NetServer::record(std::uint64_t conn, Channel ch, const Peer &peer, const std::uint8_t *data,
                       std::size_t n, std::int64_t now) {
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
    send(conn, w, now, false, false);
    return;
  }
  switch (ch) {
    case Channel::Portmap:
      dispatchPortmap(h, r, peer, w);
      send(conn, w, now, false, false);
      break;
    case Channel::Core:
      if (h.prog != vxi11::kCoreProg) {
        rpc::writeAcceptedReply(w, h.xid, rpc::kProgUnavail);
      } else if (h.vers != vxi11::kCoreVers) {
        rpc::writeAcceptedReply(w, h.xid, rpc::kProgMismatch, vxi11::kCoreVers, vxi11::kCoreVers);
      } else {
        Call c{conn, h.xid, h.proc, std::vector<std::uint8_t>(data + (n - r.left()), data + n),
               now, now, -1};
        answerCore(c, now);
        retryWaiting(now);
        return;
      }
      send(conn, w, now, false, false);
      break;
    case Channel::Abort: {
      std::uint32_t lid = 0;
      if (h.prog != vxi11::kAsyncProg) {
        rpc::writeAcceptedReply(w, h.xid, rpc::kProgUnavail);
      } else if (h.vers != vxi11::kAsyncVers) {
        rpc::writeAcceptedReply(w, h.xid, rpc::kProgMismatch, vxi11::kAsyncVers,
                                vxi11::kAsyncVers);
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
      send(conn, w, now, false, false);
      break;
    }
    case Channel::Socket:
      break;
  }
}

std::vector<std::uint8_t> NetServer::datagram(const Peer &peer, const std::uint8_t *data,
                                              std::size_t n) {
  XdrReader r(data, n);
  rpc::CallHeader h;
  std::uint32_t rpcvers = 0;
  if (!rpc::readCall(r, &h, &rpcvers)) return {};
  XdrWriter w;
  if (rpcvers != rpc::kRpcVersion) rpc::writeRpcMismatch(w, h.xid);
  else dispatchPortmap(h, r, peer, w);
  return w.bytes();
}

// ---- Portmapper -----------------------------------------------------------------
// Version 2: NULL, SET, UNSET, GETPORT, DUMP. rpcbind versions 3 and 4: NULL,
// GETADDR, DUMP, GETTIME, and in version 4 GETVERSADDR and GETADDRLIST; SET
// and UNSET answer FALSE there. The rest: PROC_UNAVAIL.

void NetServer::dispatchPortmap(const rpc::CallHeader &h, XdrReader &args, const Peer &peer,
                                XdrWriter &w) {
  if (h.prog != vxi11::kPmapProg) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgUnavail);
    return;
  }
  if (h.vers < vxi11::kPmapVers || h.vers > vxi11::kRpcbVers4) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgMismatch, vxi11::kPmapVers,
                            vxi11::kRpcbVers4);
    return;
  }
  XdrWriter res;
  bool garbage = false, known = true;
  if (h.vers == vxi11::kPmapVers) {
    std::uint32_t m[4] = {};
    switch (h.proc) {
      case vxi11::kPmapNull: break;
      case vxi11::kPmapSet:  // SET: from this host only, and not over an existing mapping
      case vxi11::kPmapUnset: {  // UNSET: every mapping of (prog, vers)
        if (!readMapping(args, m)) {
          garbage = true;
          break;
        }
        bool ok = false;
        if (peer.loopback && h.proc == vxi11::kPmapSet) {
          ok = std::none_of(mappings_.begin(), mappings_.end(), [&](const Mapping &x) {
            return x.prog == m[0] && x.vers == m[1] && x.prot == m[2];
          }) && addMapping(m[0], m[1], m[2], static_cast<std::uint16_t>(m[3] & 0xFFFF));
        } else if (peer.loopback) {
          const std::size_t before = mappings_.size();
          mappings_.erase(std::remove_if(mappings_.begin(), mappings_.end(),
                                         [&](const Mapping &x) {
                                           return x.prog == m[0] && x.vers == m[1];
                                         }),
                          mappings_.end());
          ok = mappings_.size() != before;
        }
        log_(std::string("portmapper ") + (h.proc == vxi11::kPmapSet ? "SET " : "UNSET ") + hex(m[0]) + " v" +
             std::to_string(m[1]) + (h.proc == vxi11::kPmapSet ? std::string(" ") + protName(m[2]) + " port " +
                                                       std::to_string(m[3])
                                                 : std::string()) +
             (ok ? ": done" : ": refused"));
        res.u32(ok ? 1 : 0);
        break;
      }
      case vxi11::kPmapGetPort: {
        if (!readMapping(args, m)) {
          garbage = true;
          break;
        }
        std::uint32_t port = 0;
        for (const Mapping &x : mappings_)
          if (x.prog == m[0] && x.vers == m[1] && x.prot == m[2]) port = x.port;
        log_("portmapper GETPORT " + hex(m[0]) + " v" + std::to_string(m[1]) + " " +
             protName(m[2]) + ": " + std::to_string(port));
        res.u32(port);
        break;
      }
      case vxi11::kPmapDump:
        for (const Mapping &x : mappings_) {
          res.u32(1);
          res.u32(x.prog);
          res.u32(x.vers);
          res.u32(x.prot);
          res.u32(x.port);
        }
        res.u32(0);
        break;
      default: known = false;
    }
  } else {
    // rpcbind: addresses as netid ("tcp", "udp"; "tcp6", "udp6" on IPv6) and
    // universal address ("127.0.0.1.156.65": host, then port high, low).
    const std::string six = peer.ipv6 ? "6" : "";
    auto netid = [&](std::uint32_t prot) { return protName(prot) + six; };
    auto uaddr = [&](std::uint32_t port) {
      return peer.localHost + "." + std::to_string(port >> 8 & 0xFF) + "." +
             std::to_string(port & 0xFF);
    };
    std::uint32_t prog = 0, vers = 0;
    std::string id, addr, owner;
    auto readRpcb = [&] {
      return args.u32(&prog) && args.u32(&vers) && args.string(&id, kMaxRpcbString) &&
             args.string(&addr, kMaxRpcbString) && args.string(&owner, kMaxRpcbString);
    };
    switch (h.proc) {
      case vxi11::kRpcbNull: break;
      case vxi11::kRpcbSet:    // SET and UNSET in this form are not taken: registrations
      case vxi11::kRpcbUnset:  // come through version 2
        if (!readRpcb()) garbage = true;
        else res.u32(0);
        break;
      case vxi11::kRpcbGetAddr:     // GETADDR: the exact version, else any version of the program
      case vxi11::kRpcbGetVersAddr: {  // GETVERSADDR (version 4): the exact version only
        if (h.proc == vxi11::kRpcbGetVersAddr && h.vers != vxi11::kRpcbVers4) {
          known = false;
          break;
        }
        if (!readRpcb()) {
          garbage = true;
          break;
        }
        const Mapping *found = nullptr;
        for (const Mapping &x : mappings_) {
          if (x.prog != prog || (!id.empty() && netid(x.prot) != id)) continue;
          if (x.vers == vers) found = &x;
          else if (h.proc == vxi11::kRpcbGetAddr && !found) found = &x;
        }
        const std::string a = found ? uaddr(found->port) : std::string();
        log_("rpcbind GETADDR " + hex(prog) + " v" + std::to_string(vers) + " " + escape(id) +
             ": " + (a.empty() ? "none" : a));
        res.string(a);
        break;
      }
      case vxi11::kRpcbDump:
        for (const Mapping &x : mappings_) {
          res.u32(1);
          res.u32(x.prog);
          res.u32(x.vers);
          res.string(netid(x.prot));
          res.string(uaddr(x.port));
          res.string("fgsim");
        }
        res.u32(0);
        break;
      case vxi11::kRpcbGetTime:
        res.u32(static_cast<std::uint32_t>(std::time(nullptr)));
        break;
      case vxi11::kRpcbGetAddrList: {  // version 4 only: every address of (prog, vers)
        if (h.vers != vxi11::kRpcbVers4) {
          known = false;
          break;
        }
        if (!readRpcb()) {
          garbage = true;
          break;
        }
        for (const Mapping &x : mappings_) {
          if (x.prog != prog || x.vers != vers) continue;
          res.u32(1);
          res.string(uaddr(x.port));
          res.string(netid(x.prot));
          res.u32(x.prot == vxi11::kIpprotoTcp ? vxi11::kNcTpiCotsOrd : vxi11::kNcTpiClts);
          res.string(peer.ipv6 ? "inet6" : "inet");
          res.string(protName(x.prot));
        }
        res.u32(0);
        break;
      }
      default: known = false;
    }
  }
  if (!known) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProcUnavail);
  } else if (garbage) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kGarbageArgs);
  } else {
    rpc::writeAcceptedReply(w, h.xid, rpc::kSuccess);
    append(w, res);
  }
}

// ---- VXI-11 core channel --------------------------------------------------------------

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
  XdrWriter res;
  bool carriesData = false;
  XdrWriter w;
  switch (core(c, now, res, &carriesData)) {
    case Result::Wait:
      waiting_.push_back(std::move(c));
      return;
    case Result::Garbage:
      rpc::writeAcceptedReply(w, c.xid, rpc::kGarbageArgs);
      break;
    case Result::Done:
      if (res.size() == 0 && c.proc != 0) {
        rpc::writeAcceptedReply(w, c.xid, rpc::kProcUnavail);
      } else {
        rpc::writeAcceptedReply(w, c.xid, rpc::kSuccess);
        append(w, res);
      }
      break;
  }
  send(c.conn, w, now, true, carriesData);
}

NetServer::Result NetServer::core(Call &c, std::int64_t now, XdrWriter &res, bool *carriesData) {
  XdrReader a(c.args);
  auto fail = [&](std::int32_t error) {
    errorResult(c.proc, error, abortPort_, maxRecvSize_, res);
    return Result::Done;
  };
  // Waits until deadline (ms after the call came), or gives error when it
  // has passed.
  auto waitOr = [&](std::uint32_t ms, std::int32_t error) {
    c.deadline = c.started + static_cast<std::int64_t>(ms);
    if (now < c.deadline) return Result::Wait;
    return fail(error);
  };
  std::uint32_t lidWord = 0, flags = 0, lockTimeout = 0, ioTimeout = 0;

  switch (c.proc) {
    case 0:
      return Result::Done;

    case vxi11::kCreateLink: {
      std::int32_t clientId = 0;
      std::uint32_t lockDevice = 0;
      std::string name;
      if (!a.i32(&clientId) || !a.u32(&lockDevice) || !a.u32(&lockTimeout) ||
          !a.string(&name, kMaxDeviceName))
        return Result::Garbage;
      std::size_t dev = devices_.size();
      for (std::size_t i = 0; i < devices_.size(); ++i)
        if (sameName(devices_[i]->name, name)) dev = i;
      if (dev == devices_.size()) {
        log_("create_link to unknown device '" + escape(name) + "' refused");
        return fail(vxi11::kErrNoDevice);
      }
      Device &d = *devices_[dev];
      if (links_.size() >= kMaxLinks) {
        d.traffic.event("create_link refused: no more links");
        return fail(vxi11::kErrOutOfResources);
      }
      if (lockDevice && d.lockHolder) return waitOr(lockTimeout, vxi11::kErrLocked);
      while (findLink(nextLid_) || nextLid_ <= 0)
        nextLid_ = nextLid_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextLid_ + 1;
      const std::int32_t lid = nextLid_++;
      links_.push_back({lid, dev, c.conn});
      if (lockDevice) d.lockHolder = lid;
      d.traffic.event("link " + std::to_string(lid) + " created (client id " +
                      std::to_string(clientId) + (lockDevice ? ", locked)" : ")"));
      res.i32(vxi11::kErrNone);
      res.i32(lid);
      res.u32(abortPort_);
      res.u32(maxRecvSize_);
      return Result::Done;
    }

    case vxi11::kDeviceWrite: {
      if (!a.u32(&lidWord) || !a.u32(&ioTimeout) || !a.u32(&lockTimeout) || !a.u32(&flags))
        return Result::Garbage;
      XdrReader probe = a;
      std::uint32_t len = 0;
      if (probe.u32(&len) && len > maxRecvSize_) return fail(vxi11::kErrParameter);
      const std::uint8_t *data = nullptr;
      std::size_t n = 0;
      if (!a.opaque(&data, &n, maxRecvSize_)) return Result::Garbage;
      c.lid = static_cast<std::int32_t>(lidWord);
      Link *l = findLink(c.lid);
      if (!l) return fail(vxi11::kErrInvalidLink);
      if (lockedAgainst(*l))
        return (flags & vxi11::kFlagWaitLock) ? waitOr(lockTimeout, vxi11::kErrLocked)
                                          : fail(vxi11::kErrLocked);
      Device &d = *devices_[l->device];
      d.traffic.receive(std::string_view(reinterpret_cast<const char *>(data), n));
      if (n > 0) d.midLine = data[n - 1] != '\n';
      // END ends the message as a line end would.
      if ((flags & vxi11::kFlagEnd) && d.midLine) {
        d.traffic.receive("\n");
        d.midLine = false;
      }
      if (mis_.silent && d.model->pending() > 0) {
        std::string gone(d.model->pending(), '\0');
        d.model->take(gone.data(), gone.size());
        d.traffic.replied(gone, "withheld");
      }
      res.i32(vxi11::kErrNone);
      res.u32(static_cast<std::uint32_t>(n));
      return Result::Done;
    }

    case vxi11::kDeviceRead: {
      std::uint32_t requestSize = 0, termChar = 0;
      if (!a.u32(&lidWord) || !a.u32(&requestSize) || !a.u32(&ioTimeout) ||
          !a.u32(&lockTimeout) || !a.u32(&flags) || !a.u32(&termChar))
        return Result::Garbage;
      c.lid = static_cast<std::int32_t>(lidWord);
      Link *l = findLink(c.lid);
      if (!l) return fail(vxi11::kErrInvalidLink);
      if (lockedAgainst(*l))
        return (flags & vxi11::kFlagWaitLock) ? waitOr(lockTimeout, vxi11::kErrLocked)
                                          : fail(vxi11::kErrLocked);
      Device &d = *devices_[l->device];
      if (mis_.silent || d.model->pending() == 0) {
        if (requestSize == 0) {
          res.i32(vxi11::kErrNone);
          res.u32(vxi11::kReasonReqCnt);
          res.u32(0);
          return Result::Done;
        }
        const Result r = waitOr(ioTimeout, vxi11::kErrIoTimeout);
        if (r == Result::Done) {
          if (!mis_.silent) {
            d.model->readEmpty();
            d.traffic.notes();
          }
          d.traffic.event("read on link " + std::to_string(c.lid) + " timed out");
        }
        return r;
      }
      // A reply message ends at its line feed: END goes with that byte.
      const std::string_view queued = d.model->peek();
      std::size_t n = std::min<std::size_t>({requestSize, queued.size(), kMaxReadChunk});
      if (mis_.split > 0) n = std::min(n, mis_.split);
      std::uint32_t reason = 0;
      if (flags & vxi11::kFlagTermChrSet) {
        const std::size_t at = queued.substr(0, n).find(static_cast<char>(termChar & 0xFF));
        if (at != std::string_view::npos) {
          n = at + 1;
          reason |= vxi11::kReasonChr;
        }
      }
      std::string data(n, '\0');
      d.model->take(data.data(), n);
      if (n == requestSize) reason |= vxi11::kReasonReqCnt;
      if (n > 0 && data.back() == '\n') reason |= vxi11::kReasonEnd;
      d.traffic.replied(data, mis_.garbage ? "sent as noise" : nullptr);
      res.i32(vxi11::kErrNone);
      res.u32(reason);
      res.string(data);
      *carriesData = n > 0;
      return Result::Done;
    }

    case vxi11::kDeviceReadStb:
    case vxi11::kDeviceTrigger:
    case vxi11::kDeviceClear:
    case vxi11::kDeviceRemote:
    case vxi11::kDeviceLocal: {
      if (!a.u32(&lidWord) || !a.u32(&flags) || !a.u32(&lockTimeout) || !a.u32(&ioTimeout))
        return Result::Garbage;
      c.lid = static_cast<std::int32_t>(lidWord);
      Link *l = findLink(c.lid);
      if (!l) return fail(vxi11::kErrInvalidLink);
      if (lockedAgainst(*l))
        return (flags & vxi11::kFlagWaitLock) ? waitOr(lockTimeout, vxi11::kErrLocked)
                                          : fail(vxi11::kErrLocked);
      Device &d = *devices_[l->device];
      res.i32(vxi11::kErrNone);
      switch (c.proc) {
        case vxi11::kDeviceReadStb:
          res.u32(d.model->hasStatusByte() ? d.model->statusByte() : 0);
          break;
        case vxi11::kDeviceClear:
          d.model->deviceClear();
          d.midLine = false;
          d.traffic.event("device clear");
          d.traffic.notes();
          break;
        case vxi11::kDeviceTrigger: d.traffic.event("trigger"); break;
        case vxi11::kDeviceRemote: d.traffic.event("remote"); break;
        default: d.traffic.event("local"); break;
      }
      return Result::Done;
    }

    case vxi11::kDeviceLock: {
      if (!a.u32(&lidWord) || !a.u32(&flags) || !a.u32(&lockTimeout)) return Result::Garbage;
      c.lid = static_cast<std::int32_t>(lidWord);
      Link *l = findLink(c.lid);
      if (!l) return fail(vxi11::kErrInvalidLink);
      // Locks do not nest: the holder locking again changes nothing.
      if (lockedAgainst(*l))
        return (flags & vxi11::kFlagWaitLock) ? waitOr(lockTimeout, vxi11::kErrLocked)
                                          : fail(vxi11::kErrLocked);
      Device &d = *devices_[l->device];
      if (!d.lockHolder) d.traffic.event("locked by link " + std::to_string(c.lid));
      d.lockHolder = c.lid;
      res.i32(vxi11::kErrNone);
      return Result::Done;
    }

    case vxi11::kDeviceUnlock: {
      if (!a.u32(&lidWord)) return Result::Garbage;
      c.lid = static_cast<std::int32_t>(lidWord);
      Link *l = findLink(c.lid);
      if (!l) return fail(vxi11::kErrInvalidLink);
      Device &d = *devices_[l->device];
      if (d.lockHolder != c.lid) return fail(vxi11::kErrNoLock);
      d.lockHolder.reset();
      d.traffic.event("unlocked by link " + std::to_string(c.lid));
      res.i32(vxi11::kErrNone);
      return Result::Done;
    }

    case vxi11::kDestroyLink: {
      if (!a.u32(&lidWord)) return Result::Garbage;
      const auto lid = static_cast<std::int32_t>(lidWord);
      if (!findLink(lid)) return fail(vxi11::kErrInvalidLink);
      destroyLink(lid, "destroyed");
      res.i32(vxi11::kErrNone);
      return Result::Done;
    }

    // Service requests, gateway commands and the interrupt channel are not
    // simulated.
    case vxi11::kDeviceEnableSrq:
    case vxi11::kDeviceDocmd:
    case vxi11::kCreateIntrChan:
    case vxi11::kDestroyIntrChan:
      return fail(vxi11::kErrNotSupported);

    default:
      return Result::Done;  // nothing written: PROC_UNAVAIL
  }
}

void NetServer::retryWaiting(std::int64_t now) {
  std::deque<Call> calls;
  calls.swap(waiting_);
  for (Call &c : calls) answerCore(c, now);
}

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
    append(w, res);
    send(c.conn, w, now, true, false);
    return;
  }
}

bool NetServer::waiting(std::uint64_t conn) const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Call &c) { return c.conn == conn; });
}

std::int64_t NetServer::nextDeadline() const {
  std::int64_t next = -1;
  for (const Call &c : waiting_)
    if (next < 0 || c.deadline < next) next = c.deadline;
  return next;
}

void NetServer::tick(std::int64_t now) { retryWaiting(now); }

void NetServer::closed(std::uint64_t conn, std::int64_t now) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const Call &c) { return c.conn == conn; }),
                 waiting_.end());
  std::vector<std::int32_t> gone;
  for (const Link &l : links_)
    if (l.conn == conn) gone.push_back(l.lid);
  for (std::int32_t lid : gone) destroyLink(lid, "destroyed: its connection closed");
  conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                              [&](const auto &c) { return c.first == conn; }),
               conns_.end());
  retryWaiting(now);
}

// ---- Raw socket lines --------------------------------------------------------------

void NetServer::socketBytes(std::uint64_t conn, std::size_t device, const std::uint8_t *data,
                            std::size_t n, std::int64_t now) {
  if (device >= devices_.size()) return;
  Device &d = *devices_[device];
  std::string_view rest(reinterpret_cast<const char *>(data), n);
  // One line at a time, its reply out before the next line, as on a serial
  // line: lines that arrive together must not interrupt each other's
  // queries.
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::size_t len = lf == std::string_view::npos ? rest.size() : lf + 1;
    d.traffic.receive(rest.substr(0, len));
    rest.remove_prefix(len);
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
  for (auto &d : devices_) d->traffic.flush();
}

}  // namespace sim
