// intrchannel.cpp - the interrupt channel's listener, its thread and the
// sessions it serves; see intrchannel.h.
#include "intrchannel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fdio.h"
#include "oncrpc.h"
#include "trace.h"
#include "vxi11intr.h"

namespace visa {
namespace intr {

// A channel: its listener and thread, and the sessions it serves by handle.
struct Channel {
  std::uint32_t local = 0;  // addresses in network byte order, as sockets hold them
  std::uint32_t peer = 0;
  std::uint16_t port = 0;   // host byte order
  Fd listener;
  Fd wake;                  // an eventfd: written when the thread is to end
  std::thread thread;
  std::mutex m;             // guards sessions; held while a raise runs
  std::map<std::string, ServiceRequestFn> sessions;
};

namespace {

// The call header and two authentication bodies at their largest, and a
// handle at its largest with room to spare: no device_intr_srq is longer.
constexpr std::size_t kMaxRecord = 1024;
constexpr int kBacklog = 4;
constexpr int kAcceptsPerTurn = 16;

struct Registry {
  std::mutex m;
  std::vector<std::shared_ptr<Channel>> channels;
  std::uint64_t nextHandle = 0;
};

// Never destroyed: sessions may still be closing while the process exits.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

std::string addressText(std::uint32_t addr) {
  in_addr a{};
  a.s_addr = addr;
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::int64_t nowMs() { return trace::nowMicros() / 1000; }

// The trace lines of one channel, at most kComplaintsPerSecond a second;
// the rest are counted and the count traced when the next second begins.
class Complaints {
 public:
  explicit Complaints(std::string who) : who_(std::move(who)) {}
  void operator()(const std::string &what) {
    if (!trace::on()) return;
    const std::int64_t now = trace::nowMicros();
    if (now - since_ >= 1000000) {
      if (dropped_ > 0)
        trace::emit(now, who_ + ": " + std::to_string(dropped_) + " more like these not traced");
      since_ = now;
      count_ = 0;
      dropped_ = 0;
    }
    if (count_ >= kComplaintsPerSecond) {
      ++dropped_;
      return;
    }
    ++count_;
    trace::emit(now, who_ + ": " + what);
  }

 private:
  std::string who_;
  std::int64_t since_ = 0;
  int count_ = 0;
  long dropped_ = 0;
};

// The channel's thread: the listener, the instrument's one connection and
// the records on it.
class Server {
 public:
  explicit Server(Channel &ch)
      : ch_(ch), reader_(kMaxRecord),
        complain_("interrupt channel " + addressText(ch.local) + ":" + std::to_string(ch.port) +
                  " for " + addressText(ch.peer)) {}

  void run() {
    for (;;) {
      pollfd p[3] = {{ch_.wake.get(), POLLIN, 0},
                     {ch_.listener.get(), POLLIN, 0},
                     {conn_.get(), POLLIN, 0}};
      const bool connected = conn_.get() >= 0;
      const int r = ::poll(p, connected ? 3 : 2, waitMs());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        complain_(std::string("stopped: poll: ") + std::strerror(errno));
        return;
      }
      if (p[0].revents) return;
      if (connected && p[2].revents) readConnection();
      if (p[1].revents) acceptAll();
      if (since_ >= 0 && nowMs() - since_ >= kHalfRecordMs)
        cutOff("a record begun and left unfinished");
    }
  }

 private:
  // For ever, unless a record is half read.
  int waitMs() const {
    if (since_ < 0) return -1;
    return static_cast<int>(std::max<std::int64_t>(0, since_ + kHalfRecordMs - nowMs()));
  }

  void acceptAll() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      Fd fd(::accept4(ch_.listener.get(), reinterpret_cast<sockaddr *>(&from), &len,
                      SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.get() < 0) return;
      if (from.sin_family != AF_INET || from.sin_addr.s_addr != ch_.peer) {
        complain_("connection from " + addressText(from.sin_addr.s_addr) +
                  " refused: not the instrument");
        continue;
      }
      if (conn_.get() >= 0) {
        complain_("a second connection from the instrument cut off");
        continue;
      }
      conn_ = std::move(fd);
      reader_.reset();
      since_ = -1;
    }
  }

  void readConnection() {
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(conn_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      if (since_ >= 0) complain_("the instrument left in the middle of a record");
      drop();
      return;
    }
    std::size_t used = 0;
    while (used < static_cast<std::size_t>(n) && conn_.get() >= 0) {
      used += reader_.feed(buf + used, static_cast<std::size_t>(n) - used);
      if (reader_.state() == rpc::RecordReader::State::TooLarge) {
        cutOff("a record over " + std::to_string(kMaxRecord) +
               " bytes announced, or in too many fragments");
        return;
      }
      if (reader_.state() == rpc::RecordReader::State::Complete) {
        record(reader_.data(), reader_.size());
        reader_.reset();
      }
    }
    const bool partial = reader_.size() > 0 || reader_.wanted() != 4;
    since_ = partial && conn_.get() >= 0 ? nowMs() : -1;
  }

  void record(const std::uint8_t *data, std::size_t n) {
    const vxi11::IntrCall c = vxi11::readIntrCall(data, n);
    const rpc::CallHeader &h = c.header;
    switch (c.kind) {
      case vxi11::IntrKind::Srq: deliver(c.handle); return;
      case vxi11::IntrKind::Null: answerNull(h.xid); return;
      case vxi11::IntrKind::NotACall: cutOff("a record that is not an RPC call"); return;
      case vxi11::IntrKind::WrongRpc: complain_("a call of another RPC version dropped"); return;
      case vxi11::IntrKind::WrongProgram:
        complain_(trace::format("a call to program 0x%X version %u dropped", h.prog, h.vers));
        return;
      case vxi11::IntrKind::WrongProc:
        complain_(trace::format("a call of procedure %u dropped", h.proc));
        return;
      case vxi11::IntrKind::BadArgs:
        complain_("device_intr_srq with malformed arguments dropped");
        return;
    }
  }

  void deliver(const std::string &handle) {
    {
      std::lock_guard<std::mutex> lock(ch_.m);
      const auto it = ch_.sessions.find(handle);
      if (it != ch_.sessions.end()) {
        it->second();
        return;
      }
    }
    complain_("device_intr_srq for " + trace::bytes(handle.data(), handle.size()) +
              ", no session's handle, dropped");
  }

  // A ping: answered if the socket takes it at once, else not at all.
  void answerNull(std::uint32_t xid) {
    rpc::XdrWriter w;
    rpc::writeAcceptedReply(w, xid, rpc::kSuccess);
    const std::vector<std::uint8_t> rec = rpc::record(w);
    if (::send(conn_.get(), rec.data(), rec.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(rec.size()))
      cutOff("a NULL call's reply could not be sent");
  }

  void cutOff(const std::string &why) {
    complain_("the instrument's connection cut off: " + why);
    drop();
  }

  void drop() {
    conn_.reset();
    reader_.reset();
    since_ = -1;
  }

  Channel &ch_;
  Fd conn_;
  rpc::RecordReader reader_;
  std::int64_t since_ = -1;  // ms: a record is half read, its last bytes came then
  Complaints complain_;
};

// A listener on local's address (any free port), its wake descriptor and
// its thread.
ViStatus open(const sockaddr_in &local, const sockaddr_in &peer, std::shared_ptr<Channel> *out,
              Detail *why) {
  auto ch = std::make_shared<Channel>();
  ch->local = local.sin_addr.s_addr;
  ch->peer = peer.sin_addr.s_addr;
  ch->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in at = local;
  at.sin_port = 0;
  socklen_t len = sizeof at;
  if (ch->listener.get() < 0 ||
      ::bind(ch->listener.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 ||
      ::listen(ch->listener.get(), kBacklog) != 0 ||
      ::getsockname(ch->listener.get(), reinterpret_cast<sockaddr *>(&at), &len) != 0) {
    *why = {Detail::Errno, errno, "the interrupt channel's listener"};
    return VI_ERROR_SYSTEM_ERROR;
  }
  ch->port = ntohs(at.sin_port);
  ch->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (ch->wake.get() < 0) {
    *why = {Detail::Errno, errno, "the interrupt channel's eventfd"};
    return VI_ERROR_SYSTEM_ERROR;
  }
  try {
    Channel *c = ch.get();  // lives until the thread is joined
    ch->thread = std::thread([c] { Server(*c).run(); });
  } catch (const std::system_error &e) {
    *why = {Detail::Errno, e.code().value(), "the interrupt channel's thread"};
    return VI_ERROR_SYSTEM_ERROR;
  }
  *out = std::move(ch);
  return VI_SUCCESS;
}

}  // namespace

Enrolment::Enrolment(std::shared_ptr<Channel> channel, std::string handle)
    : channel_(std::move(channel)), handle_(std::move(handle)) {}

Enrolment::~Enrolment() {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.m);
  {
    std::lock_guard<std::mutex> sessions(channel_->m);  // waits for a raise in progress
    channel_->sessions.erase(handle_);
    if (!channel_->sessions.empty()) return;
  }
  reg.channels.erase(std::remove(reg.channels.begin(), reg.channels.end(), channel_),
                     reg.channels.end());
  const std::uint64_t one = 1;
  while (::write(channel_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (channel_->thread.joinable()) channel_->thread.join();
}

std::uint32_t Enrolment::hostAddr() const { return ntohl(channel_->local); }
std::uint16_t Enrolment::port() const { return channel_->port; }

std::size_t Enrolment::others() const {
  std::lock_guard<std::mutex> lock(channel_->m);
  return channel_->sessions.size() - 1;
}

ViStatus enrol(const sockaddr_in &local, const sockaddr_in &peer, ServiceRequestFn raise,
               std::unique_ptr<Enrolment> *out, Detail *why) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.m);
  std::shared_ptr<Channel> ch;
  for (const auto &c : reg.channels)
    if (c->local == local.sin_addr.s_addr && c->peer == peer.sin_addr.s_addr) ch = c;
  if (!ch) {
    const ViStatus st = open(local, peer, &ch, why);
    if (st != VI_SUCCESS) return st;
    reg.channels.push_back(ch);
  }
  // "visa-<pid>-<n>": well under the 40 bytes a handle may have.
  std::string handle = trace::format("visa-%d-%llu", static_cast<int>(::getpid()),
                                     static_cast<unsigned long long>(++reg.nextHandle));
  {
    std::lock_guard<std::mutex> sessions(ch->m);
    ch->sessions.emplace(handle, std::move(raise));
  }
  *out = std::make_unique<Enrolment>(std::move(ch), std::move(handle));
  return VI_SUCCESS;
}

}  // namespace intr
}  // namespace visa
