// rpcchannel.cpp - ONC RPC calls over one TCP connection.
#include "rpcchannel.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace visa {
namespace {

constexpr std::size_t kFirstLimit = 1024;  // the record's limit until a call sets one
constexpr std::size_t kMaxStale = 16;      // late replies remembered, discarded
constexpr std::size_t kStage = 64 * 1024;
constexpr std::size_t kStopFeed = 512;     // stage bytes fed at once while a reply's start is awaited
constexpr std::size_t kDirect = 16 * 1024;  // reads this large go straight to the record

std::uint32_t load32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

std::uint32_t firstXid() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_nsec) ^ (static_cast<std::uint32_t>(getpid()) << 16);
}

RpcChannel::RpcChannel(Fd fd)
    : fd_(std::move(fd)), reader_(kFirstLimit), stage_(new std::uint8_t[kStage]) {
  // Reads sleep in recv() for at most SO_RCVTIMEO; every send says
  // MSG_DONTWAIT. Should the socket stay non-blocking, reads wait in poll().
  int off = 0;
  blocking_ = ::ioctl(fd_.get(), FIONBIO, &off) == 0;
}

ViStatus RpcChannel::call(const std::vector<std::uint8_t> &rec, std::uint32_t xid,
                          std::size_t replyLimit, const Deadline &local, Detail *why,
                          Enough enough, void *context) {
  if (broken_) {
    *why = {Detail::Errno, ENOTCONN, "link ended by an earlier failure"};
    return VI_ERROR_CONN_LOST;
  }
  ViStatus st = sendAll(rec, local, why);
  if (st != VI_SUCCESS) return st;
  std::size_t limit = replyLimit;
  for (const Pending &p : abandoned_) limit = std::max(limit, p.limit);
  const Stop stop{xid, enough, context};
  quickAcked_ = false;
  for (std::size_t discarded = 0;;) {
    st = readRecord(limit, local, why, enough ? &stop : nullptr);
    if (st == VI_ERROR_TMO) {
      giveUp(xid, replyLimit);
      return st;
    }
    if (st != VI_SUCCESS) return breakOff(st);
    if (reader_.size() < 4) {
      *why = {Detail::Rpc, -1, "reply shorter than its xid"};
      return breakOff(VI_ERROR_IO);
    }
    const std::uint32_t got = load32(reader_.data());
    if (got == xid) return VI_SUCCESS;
    // A late reply to a call given up on: drop it, and every call before
    // it, which the peer answers in order.
    auto it = std::find_if(abandoned_.begin(), abandoned_.end(),
                           [got](const Pending &p) { return p.xid == got; });
    if (it == abandoned_.end() || ++discarded > kMaxStale) {
      *why = {Detail::Rpc, -1, "reply to a call not made"};
      return breakOff(VI_ERROR_IO);
    }
    abandoned_.erase(abandoned_.begin(), it + 1);
    reader_.reset();
    quickAcked_ = false;
  }
}

ViStatus RpcChannel::readOn(std::uint8_t *dst, std::size_t n, const Deadline &local,
                            std::size_t *got, Detail *why) {
  reader_.divert(dst, n);
  ViStatus st = readRecord(0, local, why, nullptr, n > 0);
  *got = n - reader_.divertLeft();
  if (st == VI_SUCCESS && reader_.divertLeft() > 0) {  // the record ended first
    *why = {Detail::Rpc, -1, "record ended inside the data"};
    st = VI_ERROR_IO;
  }
  reader_.divert(nullptr, 0);  // dst is the caller's only for this call
  if (st != VI_SUCCESS && st != VI_ERROR_TMO) return breakOff(st);
  return st;
}

ViStatus RpcChannel::breakOff(ViStatus st) {
  broken_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
  return st;
}

void RpcChannel::giveUp(std::uint32_t xid, std::size_t limit) {
  if (abandoned_.size() == kMaxStale) abandoned_.pop_front();
  abandoned_.push_back({xid, limit});
}

// The whole record goes, or the channel ends: half a call would leave the
// stream out of step.
ViStatus RpcChannel::sendAll(const std::vector<std::uint8_t> &rec, const Deadline &local,
                             Detail *why) {
  const IoResult r =
      fdio::sendAll(fd_.get(), fdio::Kind::Socket, rec.data(), rec.size(), local, why);
  if (r.status == VI_SUCCESS) return VI_SUCCESS;
  return r.count > 0 || r.status != VI_ERROR_TMO ? breakOff(r.status) : r.status;
}

// Reads until one whole record is there. A record cut off by the deadline
// stays half read and is finished by the next call. Once local has passed,
// the bytes already read are used and no other read is made, however fast
// the peer writes. With stop, it returns as soon as the awaited reply's
// start satisfies it; with diverting, as soon as the diverted bytes are all
// in (limit 0: the record's limit stays as it was).
ViStatus RpcChannel::readRecord(std::size_t limit, const Deadline &local, Detail *why,
                                const Stop *stop, bool diverting) {
  if (limit > 0) {
    if (reader_.state() != rpc::RecordReader::State::NeedMore) reader_.reset();
    reader_.setLimit(limit);
  }
  bool started = reader_.size() > 0 || reader_.wanted() != 4;  // part of it came before
  bool read = false;  // a read made by this call
  for (;;) {
    if (reader_.state() == rpc::RecordReader::State::Complete) return VI_SUCCESS;
    if (diverting && reader_.divertLeft() == 0) return VI_SUCCESS;
    if (stop && reader_.size() >= 4 && load32(reader_.data()) == stop->xid &&
        stop->enough(reader_.data(), reader_.size(), stop->context))
      return VI_SUCCESS;
    if (reader_.state() == rpc::RecordReader::State::TooLarge) {
      *why = {Detail::Rpc, -1, "record larger than any reply, or in too many fragments"};
      return VI_ERROR_IO;
    }
    if (stagePos_ < stageEnd_) {
      std::size_t n = stageEnd_ - stagePos_;
      if (stop && n > kStopFeed) n = kStopFeed;  // the start first, then look
      stagePos_ += reader_.feed(stage_.get() + stagePos_, n);
      started = true;
      continue;
    }
    if (read && local.expired()) return VI_ERROR_TMO;
    if (started && !quickAcked_) {
      // A peer that writes its reply in pieces must not wait for our
      // delayed acknowledgement of the first one (asked once a record).
      const int one = 1;
      setsockopt(fd_.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      quickAcked_ = true;
    }
    std::size_t room = 0;
    std::uint8_t *space = reader_.space(&room);
    const bool direct = room >= kDirect;
    std::size_t n = 0;
    const ViStatus st = receive(direct ? space : stage_.get(), direct ? room : kStage, local, &n, why);
    read = true;
    if (st != VI_SUCCESS) return st;
    if (direct) {
      reader_.filled(n);
    } else {
      stagePos_ = 0;
      stageEnd_ = n;
    }
    started = true;
  }
}

// Reads what is there, up to n bytes, waiting until local for the first.
ViStatus RpcChannel::receive(std::uint8_t *buf, std::size_t n, const Deadline &local,
                             std::size_t *got, Detail *why) {
  for (;;) {
    const int left = local.pollTimeout();
    int flags = 0;
    if (left == 0 || !blocking_) {
      flags = MSG_DONTWAIT;
    } else if (!armReceive(left, why)) {
      return VI_ERROR_IO;
    }
    const ssize_t r = ::recv(fd_.get(), buf, n, flags);
    if (r > 0) {
      *got = static_cast<std::size_t>(r);
      return VI_SUCCESS;
    }
    if (r == 0) {
      *why = {Detail::Errno, ECONNRESET, "peer closed the connection"};
      return VI_ERROR_CONN_LOST;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return fdio::streamFailure(err, why);
    if (local.expired()) return VI_ERROR_TMO;
    if (blocking_) continue;  // SO_RCVTIMEO passed a little early: set again
    const ViStatus st = fdio::waitFor(fd_.get(), POLLIN, local, why);
    if (st != VI_SUCCESS) return st;
  }
}

// SO_RCVTIMEO for a wait of ms (-1: no limit): a recv() then sleeps no
// longer than the time left and a few ms, and no shorter than half of it.
// The one in place is kept while it fits, so the calls of one operation,
// and operations with the same time-out, set it once.
bool RpcChannel::armReceive(int ms, Detail *why) {
  timeval tv{};
  if (ms < 0) {
    if (rcvTimeout_ < 0) return true;
  } else {
    if (rcvTimeout_ > 0 && rcvTimeout_ >= ms / 2 && rcvTimeout_ <= ms + ms / 32 + 2) return true;
    const int set = std::max(ms, 1);  // 0 would mean no limit
    tv.tv_sec = set / 1000;
    tv.tv_usec = (set % 1000) * 1000;
  }
  if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    *why = {Detail::Errno, errno};
    return false;
  }
  rcvTimeout_ = ms < 0 ? -1 : std::max(ms, 1);
  return true;
}

}  // namespace visa
