// callback.h - the simulator's connections back to its clients: each
// service request (a device_intr_srq record, netserver.h's Interrupt) goes
// to the interrupt channel its client registered, over one TCP connection
// per channel, made on the first and kept until the client closes it.
//
// Nothing here waits: connections are made and written without blocking,
// from the one poll() loop of lan.cpp. A client that does not take what is
// sent costs at most kMaxQueued bytes, then its service requests are
// dropped; one that does not answer the connection within kConnectMs is
// given up. Every failure is logged.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log.h"
#include "netserver.h"

namespace sim {

class Callbacks {
 public:
  static constexpr std::size_t kMaxQueued = 64 * 1024;
  static constexpr std::int64_t kConnectMs = 3000;
  static constexpr std::size_t kMaxConnections = 16;

  explicit Callbacks(LogSink log) : log_(std::move(log)) {}
  ~Callbacks() { close(); }
  Callbacks(const Callbacks &) = delete;
  Callbacks &operator=(const Callbacks &) = delete;

  // Sends i (connecting first when needed) as far as the socket takes it.
  void send(Interrupt i, std::int64_t now);
  // Appends what to poll, one entry per connection, in order.
  void pollFds(std::vector<pollfd> &fds) const;
  // What poll() said of the entries pollFds() appended (fds: the first).
  void served(const pollfd *fds, std::size_t n, std::int64_t now);
  // When a connection being made is given up (-1: none is).
  std::int64_t due() const;
  std::size_t connections() const { return conns_.size(); }
  void close();

 private:
  struct Conn {
    int fd = -1;
    std::string host;
    std::uint16_t port = 0;
    bool connecting = false;
    std::int64_t started = 0;
    std::vector<std::uint8_t> out;  // [at, size) still to send
    std::size_t at = 0;
  };
  bool open(Conn &c, std::int64_t now);
  bool flush(Conn &c);
  bool serve(Conn &c, short revents, std::int64_t now);
  void drop(std::size_t i, const std::string &why);
  std::string name(const Conn &c) const;

  LogSink log_;
  std::vector<Conn> conns_;
};

}  // namespace sim
