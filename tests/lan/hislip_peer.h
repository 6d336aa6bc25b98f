// hislip_peer.h - a HiSLIP instrument played by the test on loopback: one
// listening port, one session (a synchronous and an asynchronous
// connection), one thread. It logs every message it receives, opens as the
// test says (answering, silent, closing, refusing, demanding encryption),
// answers device clear, status, remote/local and maximum-size requests like
// a well-behaved server, and lets a test script the raw bytes it writes on
// the synchronous channel for each message there (hostile headers, stale
// ids, errors). The destructor stops the thread and closes every socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hislip.h"

namespace hpeer {

struct Msg {
  bool async = false;
  std::uint8_t type = 0, control = 0;
  std::uint32_t parameter = 0;
  std::string payload;
};

inline std::string raw(hislip::Type t, std::uint8_t control, std::uint32_t parameter,
                       const std::string &payload = "") {
  const std::vector<std::uint8_t> m =
      hislip::message(t, control, parameter, payload.data(), payload.size());
  return std::string(m.begin(), m.end());
}

// How the peer opens: answers every step; says nothing to Initialize;
// closes the connection on Initialize; answers FatalError 4; demands
// encryption; answers Initialize but never AsyncInitialize.
enum class Opening { Normal, Silent, Close, TooMany, Encrypted, SilentAsync };

class HislipPeer {
 public:
  // The bytes written on the synchronous channel for a message received
  // there (Data, DataEND, Trigger).
  using Script = std::function<std::string(const Msg &)>;

  explicit HislipPeer(Opening opening = Opening::Normal, std::uint16_t port = 0,
                      std::uint16_t version = hislip::kVersion11, bool overlapped = false,
                      std::uint64_t maxMessage = 1 << 20)
      : opening_(opening), version_(version), overlapped_(overlapped), max_(maxMessage) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~HislipPeer() {
    if (write(stop_[1], "x", 1) != 1) {
    }
    thread_.join();
    for (int fd : {listen_, sync_, async_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }

  std::uint16_t port() const { return port_; }
  std::string rsrc(const std::string &device = "hislip0") const {
    return "TCPIP0::127.0.0.1::" + device + "," + std::to_string(port_) + "::INSTR";
  }
  void script(Script s) {
    std::lock_guard<std::mutex> g(m_);
    script_ = std::move(s);
  }
  void setStatusByte(std::uint8_t stb) { stb_ = stb; }
  // Bytes written on the asynchronous channel (from a script, on the
  // peer's thread).
  void onAsync(const std::string &bytes) { put(async_, bytes); }
  // Another client holds the instrument's lock: requests fail.
  void lockedByOther(bool held) { other_ = held; }
  std::vector<Msg> log() const {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  // The messages of one type received so far.
  std::vector<Msg> of(hislip::Type t) const {
    std::vector<Msg> out;
    for (const Msg &m : log())
      if (m.type == static_cast<std::uint8_t>(t)) out.push_back(m);
    return out;
  }
  static constexpr std::uint16_t kSession = 0x2A;

 private:
  // Waits for fd (or the stop pipe) to be readable, at most ms.
  bool wait(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP));
  }
  int accept1() {
    if (!wait(listen_, 5000)) return -1;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  // One whole message from fd (which is readable or soon will be).
  bool next(int fd, bool async, Msg *m) {
    hislip::MessageReader r(1 << 22);
    while (r.state() == hislip::MessageReader::State::NeedMore) {
      if (!wait(fd, 5000)) return false;
      std::uint8_t b;
      if (read(fd, &b, 1) != 1) return false;
      r.feed(&b, 1);
    }
    if (r.state() != hislip::MessageReader::State::Complete) return false;
    m->async = async;
    m->type = r.header().type;
    m->control = r.header().control;
    m->parameter = r.header().parameter;
    m->payload.assign(r.payload().begin(), r.payload().end());
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(*m);
    return true;
  }
  static void put(int fd, const std::string &bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  bool open() {
    sync_ = accept1();
    Msg m;
    if (sync_ < 0 || !next(sync_, false, &m)) return false;
    switch (opening_) {
      case Opening::Silent: return false;
      case Opening::Close: close(sync_); sync_ = -1; return false;
      case Opening::TooMany:
        put(sync_, raw(hislip::Type::FatalError, 4, 0, "no room"));
        return false;
      default: break;
    }
    const bool secure = opening_ == Opening::Encrypted;
    const std::uint8_t control =
        static_cast<std::uint8_t>((overlapped_ ? hislip::kFeatureOverlapped : 0) |
                                  (secure ? hislip::kFeatureEncryption : 0));
    put(sync_, raw(hislip::Type::InitializeResponse, control,
                   hislip::initializeResponseParameter(
                       hislip::negotiate(hislip::highHalf(m.parameter), version_), kSession)));
    async_ = accept1();
    if (async_ < 0 || !next(async_, true, &m) || opening_ == Opening::SilentAsync) return false;
    put(async_, raw(hislip::Type::AsyncInitializeResponse, 0, hislip::kVendorId));
    if (!next(async_, true, &m)) return false;
    std::uint8_t size[hislip::kSizePayload];
    hislip::encodeSize(max_, size);
    put(async_, raw(hislip::Type::AsyncMaximumMessageSizeResponse, 0, 0,
                    std::string(size, size + sizeof size)));
    return true;
  }
  void answerAsync(const Msg &m) {
    switch (static_cast<hislip::Type>(m.type)) {
      case hislip::Type::AsyncDeviceClear:
        put(async_, raw(hislip::Type::AsyncDeviceClearAcknowledge,
                        overlapped_ ? hislip::kFeatureOverlapped : 0, 0));
        break;
      case hislip::Type::AsyncStatusQuery:
        put(async_, raw(hislip::Type::AsyncStatusResponse, stb_, 0));
        break;
      case hislip::Type::AsyncLock: {
        std::uint8_t c = hislip::kLockError;
        if (m.control == hislip::kLockRequest && !held_)
          c = other_ ? hislip::kLockFailed : hislip::kLockGranted;
        else if (m.control == hislip::kLockRelease && held_)
          c = hislip::kLockReleasedExclusive;
        if (c != hislip::kLockError) held_ = m.control == hislip::kLockRequest && !other_;
        put(async_, raw(hislip::Type::AsyncLockResponse, c, 0));
        break;
      }
      case hislip::Type::AsyncRemoteLocalControl:
        put(async_, raw(hislip::Type::AsyncRemoteLocalResponse, 0, 0));
        break;
      default: put(async_, raw(hislip::Type::Error, 1, 0)); break;
    }
  }
  void answerSync(const Msg &m) {
    if (m.type == static_cast<std::uint8_t>(hislip::Type::DeviceClearComplete)) {
      put(sync_, raw(hislip::Type::DeviceClearAcknowledge,
                     m.control & hislip::kFeatureOverlapped, 0));
      return;
    }
    Script s;
    {
      std::lock_guard<std::mutex> g(m_);
      s = script_;
    }
    if (s) put(sync_, s(m));
  }
  void run() {
    if (!open()) {
      // Hold what was opened until the test ends: silence, not a close.
      wait(stop_[0], 60000);
      return;
    }
    for (;;) {
      pollfd p[3] = {{sync_, POLLIN, 0}, {async_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 3, 60000) <= 0 || (p[2].revents & POLLIN)) return;
      Msg m;
      if (p[1].revents & (POLLIN | POLLHUP)) {
        if (!next(async_, true, &m)) return;
        answerAsync(m);
      } else if (p[0].revents & (POLLIN | POLLHUP)) {
        if (!next(sync_, false, &m)) return;
        answerSync(m);
      }
    }
  }

  Opening opening_;
  std::uint16_t version_;
  bool overlapped_;
  std::uint64_t max_;
  int listen_ = -1, sync_ = -1, async_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::uint8_t> stb_{0};
  std::atomic<bool> other_{false};
  bool held_ = false;  // this session holds the lock (the peer's thread only)
  mutable std::mutex m_;
  std::vector<Msg> log_;
  Script script_;
  std::thread thread_;
};

}  // namespace hpeer
