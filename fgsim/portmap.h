// portmap.h - fgsim's portmapper as pure data handling: version 2 (NULL,
// SET, UNSET, GETPORT, DUMP) and rpcbind versions 3 and 4 (NULL, GETADDR,
// DUMP, GETTIME; version 4 also GETVERSADDR and GETADDRLIST; their SET and
// UNSET answer FALSE, registrations come through version 2). Each version
// is a table of procedures; a procedure not in it is PROC_UNAVAIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log.h"
#include "oncrpc.h"

namespace sim {

// What the network layer knows about the peer and our end of a connection.
struct Peer {
  bool loopback = false;   // the client is on this host (may SET/UNSET)
  std::string localHost;   // our address as the client reached it, for
                           // rpcbind universal addresses ("127.0.0.1", "::1")
  bool ipv6 = false;
  std::string address;     // the client's address, numeric: limits are per client
};

// Copies a finished body (whole XDR units) after a reply header.
void appendBody(rpc::XdrWriter &w, const rpc::XdrWriter &body);

class Portmap {
 public:
  static constexpr std::size_t kMaxMappings = 64;
  // Bound on each string an rpcbind client sends.
  static constexpr std::size_t kMaxString = 255;

  explicit Portmap(LogSink log) : log_(std::move(log)) {}

  // (prog, vers, prot) -> port. False when the table is full.
  bool add(std::uint32_t prog, std::uint32_t vers, std::uint32_t prot, std::uint16_t port);

  // A call to the portmapper's program (RPC version already checked, the
  // reader at the arguments): the whole reply message into w.
  void call(const rpc::CallHeader &h, rpc::XdrReader &args, const Peer &peer,
            rpc::XdrWriter &w);

 private:
  struct Mapping {
    std::uint32_t prog, vers, prot, port;
  };
  struct Request {
    const rpc::CallHeader &h;
    rpc::XdrReader &args;
    const Peer &peer;
  };
  // A procedure: its results into res; false when the arguments are garbage.
  using Proc = bool (Portmap::*)(const Request &, rpc::XdrWriter &res);
  struct Row {
    std::uint32_t proc;
    Proc run;
  };
  static const Row kPmapV2[];
  static const Row kRpcbV3[];
  static const Row kRpcbV4[];

  bool null(const Request &, rpc::XdrWriter &) { return true; }
  bool set(const Request &q, rpc::XdrWriter &res);
  bool unset(const Request &q, rpc::XdrWriter &res);
  bool getPort(const Request &q, rpc::XdrWriter &res);
  bool dump(const Request &q, rpc::XdrWriter &res);
  bool rpcbRefuse(const Request &q, rpc::XdrWriter &res);
  bool rpcbGetAddr(const Request &q, rpc::XdrWriter &res);
  bool rpcbGetVersAddr(const Request &q, rpc::XdrWriter &res);
  bool rpcbDump(const Request &q, rpc::XdrWriter &res);
  bool rpcbGetTime(const Request &q, rpc::XdrWriter &res);
  bool rpcbGetAddrList(const Request &q, rpc::XdrWriter &res);
  bool getAddr(const Request &q, rpc::XdrWriter &res, bool anyVersion);

  LogSink log_;
  std::vector<Mapping> mappings_;
};

}  // namespace sim
