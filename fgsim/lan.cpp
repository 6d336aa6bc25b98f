// lan.cpp - listeners, connections and the poll() loop of the simulator on
// the network.
#include "lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "oncrpc.h"
#include "vxi11codec.h"

namespace sim {
namespace {

// Milliseconds of the monotonic clock, so deadlines are unaffected by changes to the wall clock.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string sysError(const std::string &what) { return what + ": " + std::strerror(errno); }

struct Address {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

// Numeric addresses only: inet_pton does no name lookup, so a host name returns false. ipv6
// chooses the family, not the text.
bool makeAddress(const std::string &host, bool ipv6, std::uint16_t port, Address *a) {
  a->ss = {};
  if (ipv6) {
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&a->ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    a->len = sizeof *s6;
    return inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr) == 1;
  }
  auto *s4 = reinterpret_cast<sockaddr_in *>(&a->ss);
  s4->sin_family = AF_INET;
  s4->sin_port = htons(port);
  a->len = sizeof *s4;
  return inet_pton(AF_INET, host.c_str(), &s4->sin_addr) == 1;
}

std::uint16_t portOf(const sockaddr_storage &ss) {
  return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in &>(ss).sin_port);
}

std::string hostOf(const sockaddr_storage &ss) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr, buf, sizeof buf);
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, buf, sizeof buf);
  return buf;
}

bool isLoopback(const sockaddr_storage &ss) {
  if (ss.ss_family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return (ntohl(reinterpret_cast<const sockaddr_in &>(ss).sin_addr.s_addr) >> 24) == 127;
}

// A bound socket of the given type; -1 with errno set on failure.
int bound(int type, const Address &a) {
  const int fd = socket(a.ss.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPV6_V6ONLY keeps an IPv6 socket from also taking IPv4 traffic on the same port.
  if (a.ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&a.ss), a.len) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0)) {
    // errno is saved around close() so the caller's error message names the bind or listen
    // failure.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The port actually bound, which differs from the one asked for when that was 0.
std::uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  return portOf(ss);
}

// A SET or UNSET of the core channel, as one whole record, sent to the
// portmapper on this host and its boolean result read back (*ok), bounded by
// a 2 s deadline.
constexpr std::uint32_t kPmapXid = 0x5ed;

// The portmapper runs on this host, so the loopback address of the server's family is used.
// Connect, send and reply all share one 2000 ms deadline; false with *why set on any failure,
// otherwise *ok holds the portmapper's answer.
bool pmapCall(bool ipv6, std::uint16_t pmapPort, const std::vector<std::uint8_t> &rec, bool *ok,
              std::string *why) {
  Address a;
  makeAddress(ipv6 ? "::1" : "127.0.0.1", ipv6, pmapPort, &a);
  const int fd = socket(a.ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = sysError("socket");
    return false;
  }
  const std::int64_t deadline = nowMs() + 2000;
  auto wait = [&](short events) {
    pollfd p{fd, events, 0};
    const std::int64_t left = deadline - nowMs();
    return left > 0 && poll(&p, 1, static_cast<int>(left)) == 1;
  };
  bool done = false;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&a.ss), a.len) != 0 &&
      errno != EINPROGRESS) {
    *why = sysError("connect to the system's portmapper");
  } else if (!wait(POLLOUT) || send(fd, rec.data(), rec.size(), MSG_NOSIGNAL) !=
                                   static_cast<ssize_t>(rec.size())) {
    *why = errno ? sysError("send to the system's portmapper")
                 : std::string("the system's portmapper does not answer");
  } else {
    rpc::RecordReader rr(1024);
    // Reads no more than the record reader still wants, so bytes past the reply are never taken; a
    // close or the deadline ends the loop with the record incomplete.
    while (rr.state() == rpc::RecordReader::State::NeedMore && wait(POLLIN)) {
      std::uint8_t buf[256];
      const ssize_t n = recv(fd, buf, std::min(sizeof buf, rr.wanted()), 0);
      if (n <= 0) break;
      rr.feed(buf, static_cast<std::size_t>(n));
    }
    const std::vector<std::uint8_t> reply =
        rr.state() == rpc::RecordReader::State::Complete ? rr.take() : std::vector<std::uint8_t>();
    // An incomplete reply becomes an empty one, which fails to decode; a reply with a different
    // xid is rejected too.
    done = vxi11::decodePmapBool(reply.data(), reply.size(), kPmapXid, ok).verdict ==
           vxi11::Verdict::Ok;
    if (!done) *why = "the system's portmapper gave no usable answer";
  }
  ::close(fd);
  return done;
}

bool registerCore(bool ipv6, std::uint16_t pmapPort, std::uint16_t corePort, bool *ok,
                  std::string *why) {
  return pmapCall(ipv6, pmapPort,
                  vxi11::pmapSetCall(kPmapXid, vxi11::kCoreProg, vxi11::kCoreVers,
                                     vxi11::kIpprotoTcp, corePort),
                  ok, why);
}

bool unregisterCore(bool ipv6, std::uint16_t pmapPort, bool *ok, std::string *why) {
  return pmapCall(ipv6, pmapPort,
                  vxi11::pmapUnsetCall(kPmapXid, vxi11::kCoreProg, vxi11::kCoreVers), ok, why);
}

// "[::1]" becomes "::1"; anything not wrapped in both brackets is returned unchanged.
std::string unbracket(const std::string &a) {
  return a.size() >= 2 && a.front() == '[' && a.back() == ']' ? a.substr(1, a.size() - 2) : a;
}

}  // namespace

bool numericAddress(const std::string &address) {
  const std::string host = unbracket(address);
  Address a;
  return makeAddress(host, host.find(':') != std::string::npos, 0, &a);
}

struct Lan::Listener {
  int fd;
  Channel channel;
  std::size_t device;  // Socket only
};

struct Lan::Conn {
  Conn(std::size_t maxRecord) : records(maxRecord) {}
  std::uint64_t id = 0;
  int fd = -1;
  Channel channel = Channel::Core;
  std::size_t device = 0;
  Peer peer;
  std::string client;  // the peer's address
  std::string from;    // and port, for the log
  rpc::RecordReader records;
  // -1 while no record or HiSLIP message is half read; due() and readFrom() measure kHalfRecordMs
  // from this time.
  std::int64_t recordSince = -1;  // a record begun: when its last bytes came
  // Bytes received but not yet consumed, from inAt on; filled only when empty, so one recv is
  // processed before the next.
  std::vector<std::uint8_t> in;
  std::size_t inAt = 0;
  std::deque<Output> out;
  // How many bytes of the front output are already sent.
  std::size_t outAt = 0;
  bool dead = false;
};

// A null clock falls back to the monotonic nowMs.
Lan::Lan(NetServer &server, LogSink log, Clock clock)
    : server_(server), log_(log), clock_(clock ? std::move(clock) : Clock(nowMs)),
      callbacks_(log) {}

Lan::~Lan() { close(); }

// Opens listeners in order: socket ports, HiSLIP, then, unless the portmapper is off, core, abort
// (on a port the system picks) and portmapper. A failure returns false at once; close() releases
// what was opened.
bool Lan::open(const LanOptions &o, std::string *why) {
  host_ = unbracket(o.address);
  ipv6_ = host_.find(':') != std::string::npos;
  Address a;
  if (!makeAddress(host_, ipv6_, 0, &a)) {
    *why = "'" + o.address + "' is not a numeric IPv4 or IPv6 address";
    return false;
  }
  // Returns the bound port, which for port 0 is the one the system chose, or -1 with *why set.
  auto listen = [&](Channel ch, std::uint16_t port, std::size_t device, const char *what) {
    Address at;
    makeAddress(host_, ipv6_, port, &at);
    const int fd = bound(SOCK_STREAM, at);
    if (fd < 0) {
      *why = sysError(std::string(what) + " port " + std::to_string(port));
      return -1;
    }
    listeners_.push_back(std::make_unique<Listener>(Listener{fd, ch, device}));
    return static_cast<int>(localPort(fd));
  };

  int p = 0;
  for (const LanOptions::Socket &s : o.sockets) {
    if ((p = listen(Channel::Socket, s.port, s.device, "socket")) < 0) return false;
    socketPorts_.push_back(static_cast<std::uint16_t>(p));
  }
  if (o.hislip != LanOptions::Hislip::Off && !openHislip(o, why)) return false;
  if (o.portmap == LanOptions::Portmap::None) return true;
  if ((p = listen(Channel::Core, o.corePort, 0, "core channel")) < 0) return false;
  corePort_ = static_cast<std::uint16_t>(p);
  if ((p = listen(Channel::Abort, 0, 0, "abort channel")) < 0) return false;
  abortPort_ = static_cast<std::uint16_t>(p);
  // The server learns the abort port so it can hand it to clients.
  server_.setAbortPort(abortPort_);
  return openPortmap(o, why);
}

// The HiSLIP listener; on the default port only when it is free.
bool Lan::openHislip(const LanOptions &o, std::string *why) {
  Address at;
  makeAddress(host_, ipv6_, o.hislipPort, &at);
  const int fd = bound(SOCK_STREAM, at);
  if (fd < 0) {
    const std::string what = sysError("HiSLIP port " + std::to_string(o.hislipPort));
    // In Auto mode a taken port only means running without HiSLIP; any other failure, or a
    // required HiSLIP, is an error.
    if (o.hislip == LanOptions::Hislip::Auto && errno == EADDRINUSE) {
      log_(what + ": serving without HiSLIP");
      return true;
    }
    *why = what;
    return false;
  }
  listeners_.push_back(std::make_unique<Listener>(Listener{fd, Channel::Hislip, 0}));
  hislipPort_ = localPort(fd);
  log_("HiSLIP on " + host_ + " port " + std::to_string(hislipPort_));
  return true;
}

bool Lan::openPortmap(const LanOptions &o, std::string *why) {
  pmapPort_ = o.portmapPort;
  // Any mode but System first tries to serve the portmapper itself, TCP and UDP on the same port;
  // if UDP fails, TCP is closed too so both or neither are held.
  if (o.portmap != LanOptions::Portmap::System) {
    Address at;
    makeAddress(host_, ipv6_, pmapPort_, &at);
    pmapTcp_ = bound(SOCK_STREAM, at);
    if (pmapTcp_ >= 0) {
      pmapUdp_ = bound(SOCK_DGRAM, at);
      if (pmapUdp_ < 0) {
        const int e = errno;
        ::close(pmapTcp_);
        pmapTcp_ = -1;
        errno = e;
      }
    }
    // A port in use falls back to the system's portmapper except in Own mode, where it, like every
    // other bind error, is fatal.
    if (pmapTcp_ < 0 && (o.portmap == LanOptions::Portmap::Own || errno != EADDRINUSE)) {
      *why = sysError("portmapper port " + std::to_string(pmapPort_)) +
             (errno == EACCES ? " (needs root, or a network namespace of its own: unshare -rn)"
                              : "");
      return false;
    }
  }
  if (pmapTcp_ >= 0) {
    // The own portmapper answers for itself in versions kPmapVers through kRpcbVers4 over both
    // protocols, and for the core channel over TCP.
    for (std::uint32_t v = vxi11::kPmapVers; v <= vxi11::kRpcbVers4; ++v) {
      server_.addMapping(vxi11::kPmapProg, v, vxi11::kIpprotoTcp, pmapPort_);
      server_.addMapping(vxi11::kPmapProg, v, vxi11::kIpprotoUdp, pmapPort_);
    }
    server_.addMapping(vxi11::kCoreProg, vxi11::kCoreVers, vxi11::kIpprotoTcp, corePort_);
    log_("portmapper on " + host_ + " port " + std::to_string(pmapPort_) + " (TCP and UDP)");
  } else {
    bool ok = false;
    // Unregistering first clears a registration left by an earlier run; its result is ignored.
    unregisterCore(ipv6_, pmapPort_, &ok, why);  // a stale one
    if (!registerCore(ipv6_, pmapPort_, corePort_, &ok, why)) return false;
    if (!ok) {
      *why = "the system's portmapper refused the registration";
      return false;
    }
    // registered_ makes close() take the registration back.
    registered_ = true;
    log_("core channel registered with the system's portmapper on port " +
         std::to_string(pmapPort_));
  }
  log_("core channel on " + host_ + " port " + std::to_string(corePort_) +
       ", abort channel port " + std::to_string(abortPort_));
  return true;
}

// Safe to call twice: listeners and connections are cleared, sockets reset to -1, and the
// registration is withdrawn only once.
void Lan::close() {
  for (auto &c : conns_)
    if (c->fd >= 0) ::close(c->fd);
  conns_.clear();
  for (auto &l : listeners_) ::close(l->fd);
  listeners_.clear();
  callbacks_.close();
  if (pmapTcp_ >= 0) ::close(pmapTcp_);
  if (pmapUdp_ >= 0) ::close(pmapUdp_);
  pmapTcp_ = pmapUdp_ = -1;
  if (registered_) {
    bool ok = false;
    std::string why;
    if (!unregisterCore(ipv6_, pmapPort_, &ok, &why))
      log_("taking the registration back failed: " + why);
    registered_ = false;
  }
}

void Lan::accept(Listener &l) {
  // At most 16 connections per turn, so a flood cannot starve the other sockets; the loop ends as
  // soon as accept4 has nothing more.
  for (int i = 0; i < 16; ++i) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = accept4(l.fd, reinterpret_cast<sockaddr *>(&ss), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (const char *full = noRoom(l.channel, hostOf(ss))) {
      log_("connection from " + hostOf(ss) + " refused: " + full);
      ::close(fd);
      continue;
    }
    const int one = 1;
    // TCP_NODELAY sends small replies at once rather than waiting to coalesce them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>(server_.maxRecord(l.channel));
    c->id = nextConn_++;
    c->fd = fd;
    c->channel = l.channel;
    c->device = l.device;
    c->peer.loopback = isLoopback(ss);
    c->peer.address = hostOf(ss);
    c->client = c->peer.address;
    c->peer.ipv6 = ipv6_;
    sockaddr_storage local{};
    socklen_t llen = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen);
    c->peer.localHost = hostOf(local);
    c->from = hostOf(ss) + " port " + std::to_string(portOf(ss));
    // Indexed by the Channel value, so this list follows that enum's order.
    static const char *const names[] = {"portmapper", "core", "abort", "socket", "hislip"};
    log_("connection " + std::to_string(c->id) + " (" + names[static_cast<int>(l.channel)] +
         ") from " + c->from);
    conns_.push_back(std::move(c));
  }
}

// Returns why a new connection is refused, or null. Other channels may fill only kMaxConnections
// minus kPortmapRoom slots, keeping the rest for portmapper queries; per-client limits count only
// connections of the same kind, portmapper or not.
const char *Lan::noRoom(Channel ch, const std::string &client) const {
  const bool pmap = ch == Channel::Portmap;
  std::size_t all = 0, others = 0, mine = 0;
  for (const auto &c : conns_) {
    const bool cPmap = c->channel == Channel::Portmap;
    ++all;
    if (!cPmap) ++others;
    if (cPmap == pmap && c->client == client) ++mine;
  }
  if (all >= kMaxConnections || (!pmap && others >= kMaxConnections - kPortmapRoom))
    return "too many connections";
  if (mine >= (pmap ? kMaxPortmapPerClient : kMaxPerClient))
    return "too many connections from this client";
  return nullptr;
}

void Lan::datagrams() {
  // Up to 16 datagrams per turn. MSG_TRUNC makes recvfrom return the real length, so a datagram
  // larger than the buffer is recognised and skipped instead of read cut short.
  for (int i = 0; i < 16; ++i) {
    std::uint8_t buf[8192];
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const ssize_t n = recvfrom(pmapUdp_, buf, sizeof buf, MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(&ss), &len);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) > sizeof buf) continue;  // larger than any call
    Peer peer;
    peer.loopback = isLoopback(ss);
    peer.address = hostOf(ss);
    peer.ipv6 = ipv6_;
    peer.localHost = host_;
    const std::vector<std::uint8_t> reply =
        server_.datagram(peer, buf, static_cast<std::size_t>(n));
    // Replies are sent without blocking; one the socket cannot take is lost, as any UDP datagram
    // may be.
    if (!reply.empty())
      sendto(pmapUdp_, reply.data(), reply.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr *>(&ss), len);
  }
}

void Lan::distribute() {
  // Service requests go to the callback connections; each output is appended to its connection's
  // queue, and one for a connection already gone or dead is discarded.
  for (Interrupt &i : server_.takeInterrupts()) callbacks_.send(std::move(i), clock_());
  for (Output &o : server_.takeOutput()) {
    for (auto &c : conns_) {
      if (c->id == o.conn && !c->dead) {
        c->out.push_back(std::move(o));
        break;
      }
    }
  }
}

void Lan::process(Conn &c, std::int64_t now) {
  // Input is fed only while nothing waits to be sent and no call of this connection is pending, so
  // each reply goes out before the next call is read.
  while (!c.dead && c.inAt < c.in.size() && c.out.empty() && !server_.waiting(c.id)) {
    const std::uint8_t *p = c.in.data() + c.inAt;
    const std::size_t n = c.in.size() - c.inAt;
    if (c.channel == Channel::Socket) {
      // Socket input is passed on whole; no framing applies.
      c.inAt += n;
      server_.socketBytes(c.id, c.device, p, n, now);
    } else if (c.channel == Channel::Hislip) {
      c.inAt += server_.hislipBytes(c.id, c.peer, p, n, now);
      // HiSLIP consumes one message per pass; the half-message timer restarts on each pass while a
      // message is incomplete.
      c.recordSince = server_.hislipPartial(c.id) ? now : -1;
    } else {
      const std::size_t used = c.records.feed(p, n);
      c.inAt += used;
      // The timer restarts whenever record bytes arrive, so only a client that stops mid-record is
      // timed out.
      if (used > 0) c.recordSince = now;
      if (c.records.state() == rpc::RecordReader::State::TooLarge) {
        log_("connection " + std::to_string(c.id) + ": record over " +
             std::to_string(server_.maxRecord(c.channel)) + " bytes announced, closing");
        c.dead = true;
        break;
      }
      if (c.records.state() == rpc::RecordReader::State::Complete) {
        c.recordSince = -1;
        const std::vector<std::uint8_t> rec = c.records.take();
        server_.record(c.id, c.channel, c.peer, rec.data(), rec.size(), now);
      }
    }
    distribute();
  }
  // Once all input is consumed the buffer is emptied, which lets events() ask for POLLIN again.
  if (c.inAt == c.in.size()) {
    c.in.clear();
    c.inAt = 0;
  }
}

// Sends what is due at the front of the queue; false when the connection
// is to close (a write failed, or a reply was cut on purpose).
bool Lan::writeOut(Conn &c) {
  const std::int64_t now = clock_();
  while (!c.out.empty() && c.out.front().at <= now) {
    Output &o = c.out.front();
    // hangUpAfter within the length cuts the output there; e.g. 100 bytes with hangUpAfter 50
    // sends 50 and then reports the connection for closing.
    const std::size_t limit = std::min(o.bytes.size(), o.hangUpAfter);
    while (c.outAt < limit) {
      const ssize_t n = send(c.fd, o.bytes.data() + c.outAt, limit - c.outAt, MSG_NOSIGNAL);
      // A full socket leaves outAt where it is, and sending resumes at the next POLLOUT.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (n <= 0) return false;
      c.outAt += static_cast<std::size_t>(n);
    }
    if (o.hangUpAfter <= o.bytes.size()) return false;
    c.out.pop_front();
    c.outAt = 0;
  }
  return true;
}

void Lan::drop(std::size_t i, std::int64_t now, const char *why) {
  Conn &c = *conns_[i];
  log_("connection " + std::to_string(c.id) + " " + why);
  ::close(c.fd);
  const std::uint64_t id = c.id;
  // The connection is erased before the server hears of it, so distribute() cannot queue output to
  // it; outputs the close produces for other connections, such as a HiSLIP partner's hang-up, are
  // queued.
  conns_.erase(conns_.begin() + static_cast<long>(i));
  server_.closed(id, now);
  distribute();
}

std::int64_t Lan::due(const Conn &c, std::int64_t now) const {
  std::int64_t at = -1;
  // The earlier of a delayed reply's time and the moment a half-read record times out; -1 when
  // neither applies.
  if (!c.out.empty() && c.out.front().at > now) at = c.out.front().at;
  if (c.recordSince >= 0) {
    const std::int64_t idle = c.recordSince + kHalfRecordMs;
    if (at < 0 || idle < at) at = idle;
  }
  return at;
}

// Input while nothing is buffered, nothing is to be sent and no call
// waits. Hang-ups too while reading or while a call waits, so that a client
// that leaves with its call waiting is seen at once (not when the call's
// time-out ends, which may be days away); while a reply waits to be sent,
// the send meets the hang-up.
short Lan::events(const Conn &c, std::int64_t now) const {
  short ev = 0;
  const bool waiting = server_.waiting(c.id);
  if (c.in.empty() && c.out.empty() && !waiting) ev |= POLLIN | POLLRDHUP;
  if (waiting) ev |= POLLRDHUP;
  if (!c.out.empty() && c.out.front().at <= now) ev |= POLLOUT;
  return ev;
}

// Runs turns without a wait limit until the wake descriptor fires (true) or poll fails (false).
bool Lan::serve(int wakeFd, std::string *why) {
  for (;;) {
    switch (turn(wakeFd, -1, why)) {
      case Turn::Served: break;
      case Turn::Woken: return true;
      case Turn::Failed: return false;
    }
  }
}

Lan::Turn Lan::turn(int wakeFd, int maxWaitMs, std::string *why) {
  std::int64_t now = clock_();
  // Descriptors: the wake descriptor, the listeners, the portmapper's
  // datagram socket, then each connection.
  std::vector<pollfd> fds;
  fds.push_back({wakeFd, POLLIN, 0});
  for (auto &l : listeners_) fds.push_back({l->fd, POLLIN, 0});
  if (pmapTcp_ >= 0) fds.push_back({pmapTcp_, POLLIN, 0});
  if (pmapUdp_ >= 0) fds.push_back({pmapUdp_, POLLIN, 0});
  const std::size_t first = fds.size();
  // The wait is bounded by the server's next deadline, each connection's due time and the
  // callbacks' connect time-out, clamped to 0..60000 ms, then capped by maxWaitMs when that is
  // given.
  std::int64_t due = server_.nextDeadline();
  for (auto &c : conns_) {
    fds.push_back({c->fd, events(*c, now), 0});
    const std::int64_t at = this->due(*c, now);
    if (at >= 0 && (due < 0 || at < due)) due = at;
  }
  const std::size_t callbacks = fds.size();
  callbacks_.pollFds(fds);
  if (callbacks_.due() >= 0 && (due < 0 || callbacks_.due() < due)) due = callbacks_.due();
  std::int64_t wait = due < 0 ? -1 : std::clamp<std::int64_t>(due - now, 0, 60000);
  if (maxWaitMs >= 0 && (wait < 0 || wait > maxWaitMs)) wait = maxWaitMs;
  if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0) {
    // An interrupted poll counts as an ordinary turn; the caller simply polls again.
    if (errno == EINTR) return Turn::Served;
    *why = sysError("poll");
    return Turn::Failed;
  }
  now = clock_();
  // A wake returns at once, leaving any other events for a later turn.
  if (fds[0].revents & POLLIN) return Turn::Woken;

  // Connections as they were when polled, first: those that left make
  // room for those that come. New ones wait for the next turn.
  for (std::size_t i = callbacks - first; i-- > 0;) readFrom(i, fds[first + i].revents, now);
  callbacks_.served(fds.data() + callbacks, fds.size() - callbacks, now);

  // Any event on a listening or datagram socket is met by accept() or
  // recvfrom(), which also clear a pending error: poll() never spins.
  std::size_t k = 1;
  for (auto &l : listeners_) {
    if (fds[k++].revents) accept(*l);
  }
  if (pmapTcp_ >= 0 && fds[k++].revents) {
    Listener pl{pmapTcp_, Channel::Portmap, 0};
    accept(pl);
  }
  if (pmapUdp_ >= 0 && fds[k++].revents) datagrams();
  // Timers run after all I/O: HiSLIP lock deadlines, and whatever else the server times.
  server_.tick(now);
  distribute();
  processAll(now);
  return Turn::Served;
}

// What poll() said of connection i: input read, a hang-up met, output sent.
void Lan::readFrom(std::size_t i, short rev, std::int64_t now) {
  Conn &c = *conns_[i];
  // recv only when the previous input is consumed and nothing is queued or waiting, matching what
  // events() asked for.
  const bool reading = c.in.empty() && c.out.empty() && !server_.waiting(c.id);
  if ((rev & POLLIN) && reading) {
    // Up to 64 KiB per read; the buffer is shrunk to what arrived.
    c.in.resize(65536);
    const ssize_t n = recv(c.fd, c.in.data(), c.in.size(), 0);
    if (n > 0) {
      c.in.resize(static_cast<std::size_t>(n));
    } else {
      c.in.clear();
      // EAGAIN or EINTR just leaves the buffer empty; end of stream or any other error drops the
      // connection.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        drop(i, now, n == 0 ? "closed by the client" : "failed");
        return;
      }
    }
  } else if (rev & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) {
    // Gone, or sending no more while its call waits: the call, its links
    // and their locks go with it.
    drop(i, now, server_.waiting(c.id) ? "gone while its call waited" : "lost");
    return;
  }
  // A record or HiSLIP message left unfinished for kHalfRecordMs is closed even without a poll
  // event.
  if (c.recordSince >= 0 && now - c.recordSince >= kHalfRecordMs) {
    drop(i, now, "closed: a record begun and left unfinished");
    return;
  }
  if ((rev & POLLOUT) && !writeOut(c))
    drop(i, now, c.dead ? "closed" : "closed in the middle of a reply");
}

// Calls that arrived, one at a time: each reply out (if due) before the
// next call is taken. HiSLIP's connections first and oldest first: a
// session's synchronous channel opens before its asynchronous one, so what a
// client wrote before its clear reaches the instrument before the clear.
void Lan::processAll(std::int64_t now) {
  // Ids are collected first, and each one looked up again, because drop() erases connections and
  // invalidates positions. Non-HiSLIP connections go newest first.
  std::vector<std::uint64_t> order;
  for (const auto &c : conns_)
    if (c->channel == Channel::Hislip) order.push_back(c->id);
  for (auto c = conns_.rbegin(); c != conns_.rend(); ++c)
    if ((*c)->channel != Channel::Hislip) order.push_back((*c)->id);
  for (std::uint64_t id : order) {
    const auto at = std::find_if(conns_.begin(), conns_.end(),
                                 [&](const auto &c) { return c->id == id; });
    if (at == conns_.end()) continue;
    Conn &c = **at;
    for (;;) {
      process(c, now);
      // Stops when nothing is due to send now; otherwise writes it and processes more input in the
      // same turn.
      if (c.dead || c.out.empty() || c.out.front().at > now) break;
      if (!writeOut(c)) {
        c.dead = true;
        break;
      }
      if (!c.out.empty()) break;  // the socket is full: wait for POLLOUT
    }
    if (c.dead) drop(static_cast<std::size_t>(at - conns_.begin()), now, "closed");
  }
}

}  // namespace sim
