// vxi11_peer.h - a VXI-11 instrument played by the test on loopback: its own
// portmapper on 127.0.0.1:111 (TCP and UDP), a core channel on a free port,
// an abort channel, one thread serving them all. It logs every call it
// receives, answers like a well-behaved instrument by default (one device
// lock, held or not; device_abort ending the core call left unanswered with
// error 23), and lets a test script the answer to each coming core call with
// raw bytes (hostile records, silence, late replies, a dropped connection). Needs a network namespace of its own (port
// 111); the destructor stops the thread and closes every socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oncrpc.h"
#include "vxi11codec.h"
#include "vxi11intr.h"

namespace peer {

struct Call {
  std::uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
  std::int32_t lid = 0;
  std::uint32_t flags = 0, ioTimeout = 0, lockTimeout = 0, requestSize = 0, termChar = 0;
  std::uint32_t lockDevice = 0;  // create_link's
  std::uint32_t mapProg = 0, mapVers = 0, mapProt = 0;  // GETPORT's mapping
  std::string data;  // device_write's data; create_link's device name;
                     // device_enable_srq's handle (flags: enable)
  vxi11::RemoteFunc remote;  // create_intr_chan's
};

// What the peer does with one call: bytes written as they are (any number
// of records, or garbage), then the connection closed if close is set (with
// reset: reset, RST in place of FIN). No bytes and no close: silence.
// later: more bytes, laterMs after the first (the peer serves nothing else
// meanwhile).
struct Action {
  std::string bytes;
  bool close = false;
  std::string later{};
  int laterMs = 0;
  bool reset = false;
};

inline std::string str(const std::vector<std::uint8_t> &v) { return std::string(v.begin(), v.end()); }

inline std::string words(std::initializer_list<std::uint32_t> ws) {
  rpc::XdrWriter w;
  for (std::uint32_t x : ws) w.u32(x);
  return str(w.bytes());
}

// Accepted replies, record mark included.
inline rpc::XdrWriter ok(std::uint32_t xid) {
  rpc::XdrWriter w;
  rpc::writeAcceptedReply(w, xid, rpc::kSuccess);
  return w;
}
inline std::string getPortReply(std::uint32_t xid, std::uint32_t port) {
  rpc::XdrWriter w = ok(xid);
  w.u32(port);
  return str(rpc::record(w));
}
inline std::string createLinkReply(std::uint32_t xid, std::int32_t error, std::int32_t lid,
                                   std::uint32_t maxRecv, std::uint16_t abortPort = 0) {
  rpc::XdrWriter w = ok(xid);
  w.i32(error);
  w.i32(lid);
  w.u32(abortPort);
  w.u32(maxRecv);
  return str(rpc::record(w));
}
inline std::string writeReply(std::uint32_t xid, std::int32_t error, std::uint32_t size) {
  rpc::XdrWriter w = ok(xid);
  w.i32(error);
  w.u32(size);
  return str(rpc::record(w));
}
inline std::string readReply(std::uint32_t xid, std::int32_t error, std::uint32_t reason,
                             const std::string &data) {
  rpc::XdrWriter w = ok(xid);
  w.i32(error);
  w.u32(reason);
  w.string(data);
  return str(rpc::record(w));
}
inline std::string errorReply(std::uint32_t xid, std::int32_t error) {
  rpc::XdrWriter w = ok(xid);
  w.i32(error);
  return str(rpc::record(w));
}
inline std::string stbReply(std::uint32_t xid, std::int32_t error, std::uint32_t stb) {
  rpc::XdrWriter w = ok(xid);
  w.i32(error);
  w.u32(stb);
  return str(rpc::record(w));
}
inline std::string notAccepted(std::uint32_t xid, std::uint32_t acceptStat) {
  rpc::XdrWriter w;
  rpc::writeAcceptedReply(w, xid, acceptStat, 1, 1);
  return str(rpc::record(w));
}

// The reply a call gets when the device refuses it with error, shaped as
// its procedure's results.
inline std::string refusal(const Call &c, std::int32_t error, std::uint32_t maxRecv = 4096) {
  switch (c.proc) {
    case vxi11::kCreateLink: return createLinkReply(c.xid, error, 0, maxRecv);
    case vxi11::kDeviceWrite: return writeReply(c.xid, error, 0);
    case vxi11::kDeviceRead: return readReply(c.xid, error, 0, "");
    case vxi11::kDeviceReadStb: return stbReply(c.xid, error, 0);
    default: return errorReply(c.xid, error);
  }
}

class Vxi11Peer {
 public:
  using Script = std::function<Action(const Call &)>;
  // What device_abort meets: an answer (0) and the core call left
  // unanswered ended with error 23; no answer at all; no abort channel
  // (create_link names port 0).
  enum class Abort { Answer, Silent, None };

  // portmapper: serve port 111 (TCP and UDP) as well as the core channel.
  explicit Vxi11Peer(bool portmapper = true) {
    core_ = listenOn(SOCK_STREAM, 0);
    abort_ = listenOn(SOCK_STREAM, 0);
    if (portmapper) {
      pmap_ = listenOn(SOCK_STREAM, 111);
      udp_ = listenOn(SOCK_DGRAM, 111);
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(core_, reinterpret_cast<sockaddr *>(&a), &len);
    corePort_ = ntohs(a.sin_port);
    len = sizeof a;
    getsockname(abort_, reinterpret_cast<sockaddr *>(&a), &len);
    abortPort_ = ntohs(a.sin_port);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }

  ~Vxi11Peer() {
    if (write(wake_[1], "x", 1) < 0) {
    }
    thread_.join();
    for (Conn &c : conns_) close(c.fd);
    for (int fd : {core_, abort_, pmap_, udp_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }

  std::uint16_t corePort() const { return corePort_; }
  bool ready() const { return core_ >= 0 && wake_[0] >= 0; }

  // The answer to the next core call not yet scripted (create_link included).
  void then(Script s) {
    std::lock_guard<std::mutex> g(m_);
    scripts_.push_back(std::move(s));
  }
  // The answer to GETPORT over TCP, in place of the core channel's port.
  void onGetPort(Script s) {
    std::lock_guard<std::mutex> g(m_);
    getPort_ = std::move(s);
  }
  // A message the instrument has to say: device_read hands it out.
  void say(const std::string &data, std::uint32_t reason = vxi11::kReasonEnd) {
    std::lock_guard<std::mutex> g(m_);
    output_.push_back({data, reason});
  }
  void setMaxRecv(std::uint32_t n) {
    std::lock_guard<std::mutex> g(m_);
    maxRecv_ = n;
  }
  void setLinkError(std::int32_t e) {
    std::lock_guard<std::mutex> g(m_);
    linkError_ = e;
  }
  void setStb(std::uint32_t stb) {
    std::lock_guard<std::mutex> g(m_);
    stb_ = stb;
  }
  // An instrument that answers error 11 to any call with a non-zero
  // lock_timeout, whether a lock is held or not.
  void setStrictLockTimeout(bool on) {
    std::lock_guard<std::mutex> g(m_);
    strictLock_ = on;
  }
  void setAbort(Abort a) {
    std::lock_guard<std::mutex> g(m_);
    abortMode_ = a;
  }
  bool locked() {
    std::lock_guard<std::mutex> g(m_);
    return locked_;
  }
  // Connections made to the abort channel so far.
  int abortConnections() {
    std::lock_guard<std::mutex> g(m_);
    return abortAccepted_;
  }
  // Every call received so far, portmapper's included.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  std::vector<Call> coreCalls() {
    std::vector<Call> out;
    for (const Call &c : calls())
      if (c.prog == vxi11::kCoreProg) out.push_back(c);
    return out;
  }
  // Waits (bounded) until a core call of procedure proc has come.
  bool waitCall(std::uint32_t proc, int ms = 5000) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this, proc] {
      for (const Call &c : calls_)
        if (c.prog == vxi11::kCoreProg && c.proc == proc) return true;
      return false;
    });
  }
  // Waits (bounded) until the client has closed every core connection.
  bool waitClosed(int ms = 2000) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms),
                        [this] { return accepted_ > 0 && openCore_ == 0; });
  }

  // What a well-behaved instrument answers.
  Action normal(const Call &c) {
    std::lock_guard<std::mutex> g(m_);
    return normalLocked(c);
  }

 private:
  enum Kind { kCore, kPmap, kAbortConn };
  struct Conn {
    int fd;
    Kind kind;
    rpc::RecordReader reader{1 << 24};
  };
  // A core call left unanswered (silence), for device_abort to end.
  struct Held {
    int fd = -1;
    Call call;
  };
  struct Message {
    std::string data;
    std::uint32_t reason;
  };

  static int listenOn(int type, std::uint16_t port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, 8) != 0)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static bool decode(const std::uint8_t *p, std::size_t n, Call *c) {
    rpc::XdrReader r(p, n);
    rpc::CallHeader h;
    std::uint32_t rpcvers = 0;
    if (!rpc::readCall(r, &h, &rpcvers)) return false;
    c->xid = h.xid;
    c->prog = h.prog;
    c->vers = h.vers;
    c->proc = h.proc;
    if (h.prog == vxi11::kPmapProg) return r.u32(&c->mapProg) && r.u32(&c->mapVers) && r.u32(&c->mapProt);
    if (h.prog == vxi11::kAsyncProg) return r.i32(&c->lid);
    switch (h.proc) {
      case vxi11::kCreateLink:
        return r.i32(&c->lid) && r.u32(&c->lockDevice) && r.u32(&c->lockTimeout) &&
               r.string(&c->data, 1 << 20);
      case vxi11::kDeviceWrite:
        return r.i32(&c->lid) && r.u32(&c->ioTimeout) && r.u32(&c->lockTimeout) &&
               r.u32(&c->flags) && r.string(&c->data, 1 << 24);
      case vxi11::kDeviceRead:
        return r.i32(&c->lid) && r.u32(&c->requestSize) && r.u32(&c->ioTimeout) &&
               r.u32(&c->lockTimeout) && r.u32(&c->flags) && r.u32(&c->termChar);
      case vxi11::kDeviceReadStb:
      case vxi11::kDeviceClear:
      case vxi11::kDeviceTrigger:
      case vxi11::kDeviceRemote:
      case vxi11::kDeviceLocal:
        return r.i32(&c->lid) && r.u32(&c->flags) && r.u32(&c->lockTimeout) &&
               r.u32(&c->ioTimeout);
      case vxi11::kDeviceLock:
        return r.i32(&c->lid) && r.u32(&c->flags) && r.u32(&c->lockTimeout);
      case vxi11::kDestroyLink:
      case vxi11::kDeviceUnlock:
        return r.i32(&c->lid);
      case vxi11::kCreateIntrChan: return vxi11::readRemoteFunc(r, &c->remote);
      case vxi11::kDeviceEnableSrq: {
        vxi11::EnableSrqParms e;
        if (!vxi11::readEnableSrq(r, &e)) return false;
        c->lid = e.lid;
        c->flags = e.enable;
        c->data = e.handle;
        return true;
      }
      default:
        return true;
    }
  }

  Action normalLocked(const Call &c) {
    if (c.prog == vxi11::kPmapProg) return {getPortReply(c.xid, corePort_)};
    if (strictLock_ && c.lockTimeout != 0) return {refusal(c, vxi11::kErrLocked, maxRecv_)};
    switch (c.proc) {
      case vxi11::kCreateLink:
        if (!linkError_ && c.lockDevice) locked_ = true;
        return {createLinkReply(c.xid, linkError_, linkError_ ? 0 : nextLid_++, maxRecv_,
                                abortMode_ == Abort::None ? 0 : abortPort_)};
      case vxi11::kDeviceWrite:
        return {writeReply(c.xid, 0, static_cast<std::uint32_t>(c.data.size()))};
      case vxi11::kDeviceRead: {
        if (output_.empty()) return {readReply(c.xid, vxi11::kErrIoTimeout, 0, "")};
        Message &m = output_.front();
        if (m.data.size() > c.requestSize) {
          const std::string part = m.data.substr(0, c.requestSize);
          m.data.erase(0, c.requestSize);
          return {readReply(c.xid, 0, vxi11::kReasonReqCnt, part)};
        }
        const Message whole = m;
        output_.pop_front();
        std::uint32_t reason = whole.reason;
        if (whole.data.size() == c.requestSize) reason |= vxi11::kReasonReqCnt;
        return {readReply(c.xid, 0, reason, whole.data)};
      }
      case vxi11::kDeviceReadStb: return {stbReply(c.xid, 0, stb_)};
      case vxi11::kDeviceClear:
        output_.clear();
        return {errorReply(c.xid, 0)};
      case vxi11::kDeviceLock:  // locks do not nest: again changes nothing
        locked_ = true;
        return {errorReply(c.xid, 0)};
      case vxi11::kDeviceUnlock:
        if (!locked_) return {errorReply(c.xid, vxi11::kErrNoLock)};
        locked_ = false;
        return {errorReply(c.xid, 0)};
      case vxi11::kDeviceTrigger:
      case vxi11::kDeviceRemote:
      case vxi11::kDeviceLocal:
      case vxi11::kDestroyLink:
      case vxi11::kCreateIntrChan:
      case vxi11::kDeviceEnableSrq:
      case vxi11::kDestroyIntrChan: return {errorReply(c.xid, 0)};
      default: return {notAccepted(c.xid, rpc::kProcUnavail)};
    }
  }

  static bool sendAll(int fd, const std::string &bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One complete call on connection c: logged, then answered.
  bool answer(Conn &c) {
    Call call;
    const bool decoded = decode(c.reader.data(), c.reader.size(), &call);
    c.reader.reset();
    if (!decoded) return false;
    Action act;
    {
      std::lock_guard<std::mutex> g(m_);
      calls_.push_back(call);
      cv_.notify_all();
      if (c.kind == kAbortConn) {
        act = abortLocked(call);
      } else if (c.kind == kPmap && getPort_) {
        act = getPort_(call);
      } else if (c.kind == kCore && !scripts_.empty()) {
        Script s = std::move(scripts_.front());
        scripts_.pop_front();
        m_.unlock();
        act = s(call);
        m_.lock();
      } else {
        act = normalLocked(call);
      }
      const bool silent = act.bytes.empty() && act.later.empty() && !act.close;
      if (c.kind == kCore) held_ = silent ? Held{c.fd, call} : Held{};
    }
    if (!sendAll(c.fd, act.bytes)) return false;
    if (!act.later.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(act.laterMs));
      if (!sendAll(c.fd, act.later)) return false;
    }
    if (act.reset) {
      const linger now{1, 0};
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    return !act.close;
  }

  // device_abort: answered, and the call held ended with error 23.
  Action abortLocked(const Call &call) {
    if (call.proc != vxi11::kDeviceAbort || abortMode_ != Abort::Answer) return {};
    if (held_.fd >= 0) sendAll(held_.fd, refusal(held_.call, vxi11::kErrAbort, maxRecv_));
    held_ = Held{};
    return {errorReply(call.xid, 0)};
  }

  void answerUdp() {
    std::uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    Call call;
    if (n <= 0 || !decode(buf, static_cast<std::size_t>(n), &call)) return;
    std::string reply;
    {
      std::lock_guard<std::mutex> g(m_);
      calls_.push_back(call);
      rpc::XdrWriter w = ok(call.xid);
      w.u32(corePort_);
      reply = str(w.bytes());
    }
    sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
  }

  void closeConn(std::size_t i) {
    close(conns_[i].fd);
    std::lock_guard<std::mutex> g(m_);
    if (held_.fd == conns_[i].fd) held_ = Held{};
    if (conns_[i].kind == kCore) --openCore_;
    conns_.erase(conns_.begin() + static_cast<long>(i));
    cv_.notify_all();
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> p;
      for (int fd : {wake_[0], core_, pmap_, abort_, udp_}) p.push_back({fd, POLLIN, 0});
      for (const Conn &c : conns_) p.push_back({c.fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 5000) <= 0) continue;
      if (p[0].revents) return;
      const Kind kinds[] = {kCore, kPmap, kAbortConn};
      for (int i = 1; i <= 3; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const int fd = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> g(m_);
        conns_.push_back(Conn{fd, kinds[i - 1]});
        if (i == 1) {
          ++accepted_;
          ++openCore_;
        }
        if (i == 3) ++abortAccepted_;
      }
      if (p[4].revents & POLLIN) answerUdp();
      // Connections in p from index 5 on, in the order conns_ had then.
      std::vector<int> ready;
      for (std::size_t k = 5; k < p.size(); ++k)
        if (p[k].revents) ready.push_back(p[k].fd);
      for (int fd : ready) {
        std::size_t i = 0;
        while (i < conns_.size() && conns_[i].fd != fd) ++i;
        if (i == conns_.size()) continue;
        std::uint8_t buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
          closeConn(i);
          continue;
        }
        bool keep = true;
        std::size_t at = 0;
        while (keep && at < static_cast<std::size_t>(n)) {
          at += conns_[i].reader.feed(buf + at, static_cast<std::size_t>(n) - at);
          if (conns_[i].reader.state() == rpc::RecordReader::State::Complete)
            keep = answer(conns_[i]);
          else if (conns_[i].reader.state() == rpc::RecordReader::State::TooLarge)
            keep = false;
        }
        if (!keep) closeConn(i);
      }
    }
  }

  int core_ = -1, abort_ = -1, pmap_ = -1, udp_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t corePort_ = 0, abortPort_ = 0;
  std::thread thread_;
  std::vector<Conn> conns_;  // the serving thread's only

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::deque<Script> scripts_;
  Script getPort_;
  std::deque<Message> output_;
  std::uint32_t maxRecv_ = 4096;
  std::int32_t linkError_ = 0;
  std::int32_t nextLid_ = 7;
  std::uint32_t stb_ = 0;
  bool strictLock_ = false;
  bool locked_ = false;
  Abort abortMode_ = Abort::Answer;
  Held held_;
  int accepted_ = 0, openCore_ = 0, abortAccepted_ = 0;
};

}  // namespace peer
