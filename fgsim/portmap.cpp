// portmap.cpp - the portmapper's procedures, one table per version; see
// portmap.h.
#include "portmap.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "vxi11.h"

namespace sim {
namespace {

using rpc::XdrReader;
using rpc::XdrWriter;

// Reads prog, vers, prot and port in that order and stops at the first word that is missing, so
// callers zero the array first and anything unread stays 0.
bool readMapping(XdrReader &r, std::uint32_t m[4]) {
  return r.u32(&m[0]) && r.u32(&m[1]) && r.u32(&m[2]) && r.u32(&m[3]);
}

// Any protocol number other than TCP or UDP becomes "?", so netid() then gives "?" or "?6".
const char *protName(std::uint32_t prot) {
  return prot == vxi11::kIpprotoTcp ? "tcp" : prot == vxi11::kIpprotoUdp ? "udp" : "?";
}

std::string hex(std::uint32_t v) {
  // 16 bytes hold "0x", up to eight hex digits and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// rpcbind's argument: prog, vers, netid, universal address, owner.
struct Rpcb {
  std::uint32_t prog = 0, vers = 0;
  std::string netid, addr, owner;
  // Each string is read with Portmap::kMaxString as its bound, so the client's length field never
  // sets the size of what is kept; false when any of the five fields fails.
  bool read(XdrReader &r) {
    return r.u32(&prog) && r.u32(&vers) && r.string(&netid, Portmap::kMaxString) &&
           r.string(&addr, Portmap::kMaxString) && r.string(&owner, Portmap::kMaxString);
  }
};

// rpcbind names transports by netid ("tcp", "udp"; "tcp6", "udp6" on IPv6)
// and addresses them by universal address ("127.0.0.1.156.65": host, then
// port high, low).
std::string netid(std::uint32_t prot, const Peer &peer) {
  // For example, TCP asked about over IPv6 gives "tcp6".
  return protName(prot) + std::string(peer.ipv6 ? "6" : "");
}

// The host part is the local address the client reached, not a fixed one; port 40001 is 156*256+65
// and gives "127.0.0.1.156.65".
std::string uaddr(std::uint32_t port, const Peer &peer) {
  return peer.localHost + "." + std::to_string(port >> 8 & 0xFF) + "." +
         std::to_string(port & 0xFF);
}

}  // namespace

// Copies the result word by word as big-endian u32s, which relies on the body writer having padded
// everything to four bytes.
void appendBody(XdrWriter &w, const XdrWriter &body) {
  const std::vector<std::uint8_t> &b = body.bytes();
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4)
    w.u32(static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
          static_cast<std::uint32_t>(b[i + 2]) << 8 | b[i + 3]);
}

// A procedure missing from a version's table is answered PROC_UNAVAIL; version 4 is version 3 plus
// GETVERSADDR and GETADDRLIST, and both map SET and UNSET to a refusal.
const Portmap::Row Portmap::kPmapV2[] = {
    {vxi11::kPmapNull, &Portmap::null},       {vxi11::kPmapSet, &Portmap::set},
    {vxi11::kPmapUnset, &Portmap::unset},     {vxi11::kPmapGetPort, &Portmap::getPort},
    {vxi11::kPmapDump, &Portmap::dump},
};
const Portmap::Row Portmap::kRpcbV3[] = {
    {vxi11::kRpcbNull, &Portmap::null},          {vxi11::kRpcbSet, &Portmap::rpcbRefuse},
    {vxi11::kRpcbUnset, &Portmap::rpcbRefuse},   {vxi11::kRpcbGetAddr, &Portmap::rpcbGetAddr},
    {vxi11::kRpcbDump, &Portmap::rpcbDump},      {vxi11::kRpcbGetTime, &Portmap::rpcbGetTime},
};
const Portmap::Row Portmap::kRpcbV4[] = {
    {vxi11::kRpcbNull, &Portmap::null},
    {vxi11::kRpcbSet, &Portmap::rpcbRefuse},
    {vxi11::kRpcbUnset, &Portmap::rpcbRefuse},
    {vxi11::kRpcbGetAddr, &Portmap::rpcbGetAddr},
    {vxi11::kRpcbDump, &Portmap::rpcbDump},
    {vxi11::kRpcbGetTime, &Portmap::rpcbGetTime},
    {vxi11::kRpcbGetVersAddr, &Portmap::rpcbGetVersAddr},
    {vxi11::kRpcbGetAddrList, &Portmap::rpcbGetAddrList},
};

bool Portmap::add(std::uint32_t prog, std::uint32_t vers, std::uint32_t prot,
                  std::uint16_t port) {
  if (mappings_.size() >= kMaxMappings) return false;
  mappings_.push_back({prog, vers, prot, port});
  return true;
}

// Checks program, then version, then procedure, and only then decodes arguments. The handler fills
// a separate writer, so when it returns false (arguments failed to decode) w holds just a
// GARBAGE_ARGS reply with no partial result.
void Portmap::call(const rpc::CallHeader &h, XdrReader &args, const Peer &peer, XdrWriter &w) {
  if (h.prog != vxi11::kPmapProg) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProgUnavail);
    return;
  }
  const Row *first = nullptr, *last = nullptr;
  switch (h.vers) {
    case vxi11::kPmapVers: first = std::begin(kPmapV2), last = std::end(kPmapV2); break;
    case vxi11::kRpcbVers: first = std::begin(kRpcbV3), last = std::end(kRpcbV3); break;
    case vxi11::kRpcbVers4: first = std::begin(kRpcbV4), last = std::end(kRpcbV4); break;
    default:
      // The mismatch reply advertises versions kPmapVers through kRpcbVers4 as the supported
      // range.
      rpc::writeAcceptedReply(w, h.xid, rpc::kProgMismatch, vxi11::kPmapVers, vxi11::kRpcbVers4);
      return;
  }
  const Row *row = std::find_if(first, last, [&](const Row &r) { return r.proc == h.proc; });
  if (row == last) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kProcUnavail);
    return;
  }
  XdrWriter res;
  if (!(this->*row->run)(Request{h, args, peer}, res)) {
    rpc::writeAcceptedReply(w, h.xid, rpc::kGarbageArgs);
    return;
  }
  rpc::writeAcceptedReply(w, h.xid, rpc::kSuccess);
  appendBody(w, res);
}

// ---- Version 2 ----------------------------------------------------------------

// SET: from this host only, and not over an existing mapping.
bool Portmap::set(const Request &q, XdrWriter &res) {
  // A refusal (not loopback, the same prog/vers/prot already mapped, or the table full) still
  // returns true, so the client gets SUCCESS carrying 0; the port is cut to its low 16 bits.
  std::uint32_t m[4] = {};
  if (!readMapping(q.args, m)) return false;
  const bool ok = q.peer.loopback &&
                  std::none_of(mappings_.begin(), mappings_.end(),
                               [&](const Mapping &x) {
                                 return x.prog == m[0] && x.vers == m[1] && x.prot == m[2];
                               }) &&
                  add(m[0], m[1], m[2], static_cast<std::uint16_t>(m[3] & 0xFFFF));
  log_("portmapper SET " + hex(m[0]) + " v" + std::to_string(m[1]) + " " + protName(m[2]) +
       " port " + std::to_string(m[3]) + (ok ? ": done" : ": refused"));
  res.u32(ok ? 1 : 0);
  return true;
}

// UNSET: every mapping of (prog, vers), from this host only.
bool Portmap::unset(const Request &q, XdrWriter &res) {
  std::uint32_t m[4] = {};
  if (!readMapping(q.args, m)) return false;
  // Prot and port are ignored, and ok is set only when at least one mapping was removed, so
  // unsetting an absent program answers 0.
  bool ok = false;
  if (q.peer.loopback) {
    const std::size_t before = mappings_.size();
    mappings_.erase(std::remove_if(mappings_.begin(), mappings_.end(),
                                   [&](const Mapping &x) {
                                     return x.prog == m[0] && x.vers == m[1];
                                   }),
                    mappings_.end());
    ok = mappings_.size() != before;
  }
  log_("portmapper UNSET " + hex(m[0]) + " v" + std::to_string(m[1]) +
       (ok ? ": done" : ": refused"));
  res.u32(ok ? 1 : 0);
  return true;
}

bool Portmap::getPort(const Request &q, XdrWriter &res) {
  std::uint32_t m[4] = {};
  if (!readMapping(q.args, m)) return false;
  // When several mappings match, the last one in the table wins; 0 tells the client the program is
  // not registered.
  std::uint32_t port = 0;
  for (const Mapping &x : mappings_)
    if (x.prog == m[0] && x.vers == m[1] && x.prot == m[2]) port = x.port;
  log_("portmapper GETPORT " + hex(m[0]) + " v" + std::to_string(m[1]) + " " + protName(m[2]) +
       ": " + std::to_string(port));
  res.u32(port);
  return true;
}

// XDR list encoding: each entry is preceded by 1 and the list ends with 0, so an empty table is
// the single word 0.
bool Portmap::dump(const Request &, XdrWriter &res) {
  for (const Mapping &x : mappings_) {
    res.u32(1);
    res.u32(x.prog);
    res.u32(x.vers);
    res.u32(x.prot);
    res.u32(x.port);
  }
  res.u32(0);
  return true;
}

// ---- rpcbind, versions 3 and 4 ----------------------------------------------------

bool Portmap::rpcbRefuse(const Request &q, XdrWriter &res) {
  // The arguments are still decoded so that malformed ones get GARBAGE_ARGS; well-formed ones are
  // answered with false.
  Rpcb a;
  if (!a.read(q.args)) return false;
  res.u32(0);
  return true;
}

// GETADDR: the exact version, else any version of the program.
bool Portmap::rpcbGetAddr(const Request &q, XdrWriter &res) { return getAddr(q, res, true); }
// GETVERSADDR: the exact version only.
bool Portmap::rpcbGetVersAddr(const Request &q, XdrWriter &res) {
  return getAddr(q, res, false);
}

// An empty netid matches every transport. An exact version match replaces any earlier pick, and
// with anyVersion the first other version is kept until one appears: with (v1,tcp) then (v3,tcp)
// and v3 asked, found becomes v1, then v3.
bool Portmap::getAddr(const Request &q, XdrWriter &res, bool anyVersion) {
  Rpcb a;
  if (!a.read(q.args)) return false;
  const Mapping *found = nullptr;
  for (const Mapping &x : mappings_) {
    if (x.prog != a.prog || (!a.netid.empty() && netid(x.prot, q.peer) != a.netid)) continue;
    if (x.vers == a.vers) found = &x;
    else if (anyVersion && !found) found = &x;
  }
  const std::string addr = found ? uaddr(found->port, q.peer) : std::string();
  log_("rpcbind GETADDR " + hex(a.prog) + " v" + std::to_string(a.vers) + " " + escape(a.netid) +
       ": " + (addr.empty() ? "none" : addr));
  res.string(addr);
  return true;
}

// Each entry's netid and address are built from the asking peer, so an IPv6 client sees "tcp6" and
// its own local host.
bool Portmap::rpcbDump(const Request &q, XdrWriter &res) {
  for (const Mapping &x : mappings_) {
    res.u32(1);
    res.u32(x.prog);
    res.u32(x.vers);
    res.string(netid(x.prot, q.peer));
    res.string(uaddr(x.port, q.peer));
    res.string("fgsim");
  }
  res.u32(0);
  return true;
}

bool Portmap::rpcbGetTime(const Request &, XdrWriter &res) {
  // Seconds since the epoch, cut to 32 bits.
  res.u32(static_cast<std::uint32_t>(std::time(nullptr)));
  return true;
}

// GETADDRLIST: every address of (prog, vers).
bool Portmap::rpcbGetAddrList(const Request &q, XdrWriter &res) {
  Rpcb a;
  if (!a.read(q.args)) return false;
  for (const Mapping &x : mappings_) {
    if (x.prog != a.prog || x.vers != a.vers) continue;
    const bool tcp = x.prot == vxi11::kIpprotoTcp;
    res.u32(1);
    res.string(uaddr(x.port, q.peer));
    res.string(netid(x.prot, q.peer));
    res.u32(tcp ? vxi11::kNcTpiCotsOrd : vxi11::kNcTpiClts);
    res.string(q.peer.ipv6 ? "inet6" : "inet");
    res.string(protName(x.prot));
  }
  res.u32(0);
  return true;
}

}  // namespace sim
