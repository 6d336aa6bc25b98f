// lan.h - the simulator's sockets: the portmapper (TCP and UDP, or a
// registration with the system's own), the VXI-11 core and abort listeners
// and the raw socket ports, all driven by one poll() loop. What arrives goes
// to a NetServer and what it answers goes out; this file holds no protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "netserver.h"

namespace sim {

// A numeric IPv4 or IPv6 address ("127.0.0.1", "::1", "[::1]").
bool numericAddress(const std::string &address);

struct LanOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 ("::1", "[::1]")
  // Own: our portmapper on portmapPort (TCP and UDP). System: register the
  // core channel with the portmapper already listening on this host's
  // portmapPort. Auto: own, or system when the port is taken.
  enum class Portmap { Auto, Own, System } portmap = Portmap::Auto;
  std::uint16_t portmapPort = 111;
  std::uint16_t corePort = 0;  // 0: any free port
  struct Socket {
    std::uint16_t port;  // 0: any free port
    std::size_t device;
  };
  std::vector<Socket> sockets;
};

class Lan {
 public:
  static constexpr std::size_t kMaxConnections = 64;

  Lan(NetServer &server, LogSink log);
  // Closes every socket and takes the registration back from the system's
  // portmapper.
  ~Lan();
  Lan(const Lan &) = delete;
  Lan &operator=(const Lan &) = delete;

  // Binds and listens; false and a reason when a socket cannot be had.
  bool open(const LanOptions &options, std::string *why);

  bool ipv6() const { return ipv6_; }
  const std::string &host() const { return host_; }  // numeric, no brackets
  bool ownPortmap() const { return pmapTcp_ >= 0; }
  std::uint16_t portmapPort() const { return pmapPort_; }
  std::uint16_t corePort() const { return corePort_; }
  std::uint16_t abortPort() const { return abortPort_; }
  // The port of options.sockets[i].
  std::uint16_t socketPort(std::size_t i) const { return socketPorts_.at(i); }

  // Serves until something arrives on wakeFd (the signal descriptor): waits
  // in poll() no longer than the next reply or time-out is due. Returns
  // false and a reason when the system fails.
  bool serve(int wakeFd, std::string *why);

  // Closes everything now (also done by the destructor).
  void close();

 private:
  struct Listener;
  struct Conn;
  void accept(Listener &l);
  void datagrams();
  void process(Conn &c, std::int64_t now);
  void distribute();
  void drop(std::size_t i, std::int64_t now, const char *why);
  bool writeOut(Conn &c);

  NetServer &server_;
  LogSink log_;
  bool ipv6_ = false;
  std::string host_;  // numeric, without brackets
  std::uint16_t pmapPort_ = 0, corePort_ = 0, abortPort_ = 0;
  std::vector<std::uint16_t> socketPorts_;
  int pmapTcp_ = -1, pmapUdp_ = -1;
  bool registered_ = false;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::uint64_t nextConn_ = 1;
};

}  // namespace sim
