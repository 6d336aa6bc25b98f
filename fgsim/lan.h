// lan.h - the simulator's sockets: the portmapper (TCP and UDP, or a
// registration with the system's own), the VXI-11 core and abort listeners,
// the raw socket ports and the connections back to the clients' interrupt
// channels (callback.h), all driven by one poll() loop. What arrives goes
// to a NetServer and what it answers goes out; this file holds no protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "callback.h"
#include "log.h"
#include "netserver.h"

namespace sim {

// A numeric IPv4 or IPv6 address ("127.0.0.1", "::1", "[::1]").
bool numericAddress(const std::string &address);

struct LanOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 ("::1", "[::1]")
  // Own: our portmapper on portmapPort (TCP and UDP). System: register the
  // core channel with the portmapper already listening on this host's
  // portmapPort. Auto: own, or system when the port is taken. None: no
  // VXI-11 at all (no portmapper, no core or abort channel): HiSLIP and raw
  // sockets only.
  enum class Portmap { Auto, Own, System, None } portmap = Portmap::Auto;
  std::uint16_t portmapPort = 111;
  std::uint16_t corePort = 0;  // 0: any free port
  struct Socket {
    std::uint16_t port;  // 0: any free port
    std::size_t device;
  };
  std::vector<Socket> sockets;
  // HiSLIP on hislipPort (0: any free one). Auto: on the registered port
  // (hislip::kDefaultPort), or none (logged) when another program has it.
  enum class Hislip { Auto, On, Off } hislip = Hislip::Auto;
  std::uint16_t hislipPort = hislip::kDefaultPort;
};

// The clock the loop's time-outs and replies run on, in ms (a steady clock
// unless a test gives its own).
using Clock = std::function<std::int64_t()>;

class Lan {
 public:
  // Connections: at most kMaxConnections in all, the last kPortmapRoom of
  // them for the portmapper only; from one client address at most
  // kMaxPerClient to the instrument channels and kMaxPortmapPerClient to
  // the portmapper. More are closed as they come.
  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::size_t kPortmapRoom = 8;
  static constexpr std::size_t kMaxPerClient = 24;
  static constexpr std::size_t kMaxPortmapPerClient = 8;
  // A record (or HiSLIP message) begun and left unfinished this long closes
  // its connection.
  static constexpr std::int64_t kHalfRecordMs = 10000;

  Lan(NetServer &server, LogSink log, Clock clock = {});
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
  bool vxi11() const { return corePort_ != 0; }
  // 0: HiSLIP not served.
  std::uint16_t hislipPort() const { return hislipPort_; }
  // The port of options.sockets[i].
  std::uint16_t socketPort(std::size_t i) const { return socketPorts_.at(i); }
  std::size_t socketCount() const { return socketPorts_.size(); }

  // Serves until something arrives on wakeFd (the signal descriptor): waits
  // in poll() no longer than the next reply or time-out is due. Returns
  // false and a reason when the system fails.
  bool serve(int wakeFd, std::string *why);
  // One turn of that loop, waiting in poll() at most maxWaitMs (-1: as
  // long as nothing is due). Woken: something arrived on wakeFd; Failed:
  // the system failed (*why says how).
  enum class Turn { Served, Woken, Failed };
  Turn turn(int wakeFd, int maxWaitMs, std::string *why);
  // Connections open now.
  std::size_t connections() const { return conns_.size(); }

  // Closes everything now (also done by the destructor).
  void close();

 private:
  struct Listener;
  struct Conn;
  void accept(Listener &l);
  bool openPortmap(const LanOptions &o, std::string *why);
  bool openHislip(const LanOptions &o, std::string *why);
  // Why a new connection from client on this channel is refused; nullptr
  // when there is room.
  const char *noRoom(Channel ch, const std::string &client) const;
  void datagrams();
  void readFrom(std::size_t i, short revents, std::int64_t now);
  void process(Conn &c, std::int64_t now);
  void processAll(std::int64_t now);
  void distribute();
  void drop(std::size_t i, std::int64_t now, const char *why);
  bool writeOut(Conn &c);
  // When the next reply or time-out is due for c (-1: nothing).
  std::int64_t due(const Conn &c, std::int64_t now) const;
  // What to poll c for.
  short events(const Conn &c, std::int64_t now) const;

  NetServer &server_;
  LogSink log_;
  Clock clock_;
  bool ipv6_ = false;
  std::string host_;  // numeric, without brackets
  std::uint16_t pmapPort_ = 0, corePort_ = 0, abortPort_ = 0, hislipPort_ = 0;
  std::vector<std::uint16_t> socketPorts_;
  int pmapTcp_ = -1, pmapUdp_ = -1;
  bool registered_ = false;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::uint64_t nextConn_ = 1;
  Callbacks callbacks_;
};

}  // namespace sim
