// callback.cpp - connections to the clients' interrupt channels; see
// callback.h.
#include "callback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

// Used as the prefix of every log line about a connection.
std::string Callbacks::name(const Conn &c) const {
  return "interrupt channel " + c.host + ":" + std::to_string(c.port);
}

// Looks up the connection by host and port, opening one if there is none, up to kMaxConnections.
// The index k stays valid because a new connection is pushed at index conns_.size(). While still
// connecting, the bytes only wait; serve() flushes them once the connection is up.
void Callbacks::send(Interrupt i, std::int64_t now) {
  std::size_t k = 0;
  while (k < conns_.size() && (conns_[k].host != i.host || conns_[k].port != i.port)) ++k;
  if (k == conns_.size()) {
    if (conns_.size() >= kMaxConnections) {
      log_("service request to " + i.host + ":" + std::to_string(i.port) +
           " dropped: too many interrupt channels");
      return;
    }
    Conn c;
    c.host = i.host;
    c.port = i.port;
    if (!open(c, now)) return;
    conns_.push_back(std::move(c));
  }
  Conn &c = conns_[k];
  // The limit counts bytes not yet sent (c.out.size() - c.at) plus the new bytes.
  if (c.out.size() - c.at + i.bytes.size() > kMaxQueued) {
    log_("service request dropped: " + name(c) + " takes nothing");
    return;
  }
  // Once everything queued is sent, the buffer restarts from zero so it does not grow without end.
  if (c.at == c.out.size()) {
    c.out.clear();
    c.at = 0;
  }
  c.out.insert(c.out.end(), i.bytes.begin(), i.bytes.end());
  if (!c.connecting && !flush(c)) drop(k, "failed");
}

// Starts a non-blocking connect, where EINPROGRESS is the normal result. Completion is seen in
// serve() as POLLOUT. A host that is not numeric IPv4 fails without a log line.
bool Callbacks::open(Conn &c, std::int64_t now) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(c.port);
  if (inet_pton(AF_INET, c.host.c_str(), &to.sin_addr) != 1) return false;
  c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    log_(name(c) + ": socket: " + std::strerror(errno));
    return false;
  }
  const int one = 1;
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(c.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    log_(name(c) + ": connect: " + std::strerror(errno) + "; service request dropped");
    ::close(c.fd);
    return false;
  }
  c.connecting = true;
  c.started = now;
  log_(name(c) + ": connecting");
  return true;
}

// Sends what the socket takes now; false when the connection failed.
bool Callbacks::flush(Conn &c) {
  // EAGAIN leaves the rest queued for a later POLLOUT. A send that returns 0 counts as a failure.
  while (c.at < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.at, c.out.size() - c.at,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.at += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends one entry per connection in conns_ order, and served() relies on that order. POLLOUT is
// asked for only while connecting or while bytes wait.
void Callbacks::pollFds(std::vector<pollfd> &fds) const {
  for (const Conn &c : conns_)
    fds.push_back({c.fd, static_cast<short>(POLLIN | (c.connecting || c.at < c.out.size()
                                                          ? POLLOUT : 0)), 0});
}

// False when the connection is to go (logged here).
bool Callbacks::serve(Conn &c, short rev, std::int64_t now) {
  // served() calls this even with no events, so the kConnectMs timeout, counted from started, is
  // checked on every poll round.
  if (c.connecting) {
    if (!(rev & (POLLOUT | POLLERR | POLLHUP))) {
      if (now - c.started < kConnectMs) return true;
      log_(name(c) + ": no answer; service requests dropped");
      return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR carries the result of the non-blocking connect.
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      log_(name(c) + ": connect: " + std::strerror(err) + "; service requests dropped");
      return false;
    }
    c.connecting = false;
    log_(name(c) + ": connected");
  }
  if (rev & POLLIN) {  // nothing is expected back: read and forget, or see it go
    std::uint8_t buf[512];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      log_(name(c) + ": closed by the client");
      return false;
    }
  } else if (rev & (POLLERR | POLLHUP)) {
    log_(name(c) + ": lost");
    return false;
  }
  if (!flush(c)) {
    log_(name(c) + ": send failed");
    return false;
  }
  return true;
}

// Walks backwards so that drop() erasing entry i does not shift the entries not yet visited. An
// entry whose fd no longer matches is skipped.
void Callbacks::served(const pollfd *fds, std::size_t n, std::int64_t now) {
  for (std::size_t i = n; i-- > 0;) {
    if (i >= conns_.size() || fds[i].fd != conns_[i].fd) continue;
    if (!serve(conns_[i], fds[i].revents, now)) drop(i, "");
  }
}

// The earliest connect deadline in milliseconds, or -1 when no connection is still connecting.
std::int64_t Callbacks::due() const {
  std::int64_t at = -1;
  for (const Conn &c : conns_)
    if (c.connecting && (at < 0 || c.started + kConnectMs < at)) at = c.started + kConnectMs;
  return at;
}

void Callbacks::drop(std::size_t i, const std::string &why) {
  if (!why.empty()) log_(name(conns_[i]) + ": " + why);
  ::close(conns_[i].fd);
  conns_.erase(conns_.begin() + static_cast<long>(i));
}

// Closes every connection at once; queued bytes are never sent.
void Callbacks::close() {
  for (Conn &c : conns_) ::close(c.fd);
  conns_.clear();
}

}  // namespace sim
