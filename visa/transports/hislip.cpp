// hislip.cpp - the TCPIP HiSLIP INSTR transport
// ("TCPIP0::10.0.0.9::hislip0::INSTR", "TCPIP::gen::hislip_CHASSIS1_SLOT3,4881::INSTR").
//
// A session is two TCP connections to the instrument's port: the
// synchronous channel carries the messages (Data, DataEND, Trigger) and the
// answers, the asynchronous one device clear, the status byte and
// remote/local. The client speaks version 1.1 and takes a 1.0 or 2.0
// server; a server that demands encryption is refused (no TLS here).
//
// The open's deadline covers the whole opening: both connections,
// Initialize, AsyncInitialize and AsyncMaximumMessageSize. Messages go out
// cut at the server's maximum message size, each with its message id; an
// answer comes back read straight into the caller's buffer, piecewise when
// the caller reads less than the message holds. In synchronized mode an
// answer whose id is not that of the last message sent is dropped. Every
// header is checked (prologue, payload length against the limit this client
// announced) before anything in it is used; no buffer is sized by a length
// the peer wrote. Once the synchronous channel's framing is lost (a wrong
// prologue, an absurd length, a message cut by a time-out), the session
// answers VI_ERROR_CONN_LOST.
//
// Service requests come on the asynchronous channel at any time: while they
// are enabled a thread of the session's own waits there between the
// session's own exchanges (which take the channel under asyncMutex_ and
// pass on any request they meet), and raises each one.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "fdio.h"
#include "hislip.h"
#include "net.h"
#include "tcpip.h"

namespace visa {
namespace {

constexpr std::size_t kSkipChunk = 4096;  // bytes of a dropped payload read at a time
// A change of VI_ATTR_TCPIP_HISLIP_OVERLAP_EN or _MAX_MESSAGE_KB asks the
// instrument within this time (an attribute's change has no time-out of
// its own).
constexpr ViUInt32 kModeClearMs = 2000;

ViStatus protocolFailure(ViStatus status, std::string text, Detail *why) {
  *why = {Detail::Errno, EPROTO, std::move(text)};
  return status;
}

// Reads exactly n bytes, waiting until the deadline.
ViStatus readExact(int fd, std::uint8_t *buf, std::size_t n, const Deadline &deadline,
                   Detail *why, std::size_t *got = nullptr) {
  std::size_t at = 0;
  ViStatus st = VI_SUCCESS;
  while (at < n) {
    const IoResult r = fdio::readSome(fd, buf + at, n - at, deadline, why);
    at += r.count;
    if (r.status != VI_SUCCESS) {
      st = r.status;
      break;
    }
  }
  if (got) *got = at;
  return st;
}

ViStatus sendMessage(int fd, hislip::Type type, std::uint8_t control, std::uint32_t parameter,
                     const void *payload, std::size_t n, const Deadline &deadline, Detail *why) {
  const std::vector<std::uint8_t> m = hislip::message(type, control, parameter, payload, n);
  return fdio::sendAll(fd, fdio::Kind::Socket, m.data(), m.size(), deadline, why).status;
}

// One whole message from a channel, its payload at most max bytes.
struct Message {
  hislip::Header header;
  std::vector<std::uint8_t> payload;
  hislip::Type type() const { return static_cast<hislip::Type>(header.type); }
};

// Reads one whole message byte-exactly (no byte of the next one taken).
ViStatus readMessage(int fd, std::size_t max, const Deadline &deadline, Message *m, Detail *why) {
  std::uint8_t head[hislip::kHeaderSize];
  ViStatus st = readExact(fd, head, sizeof head, deadline, why);
  if (st != VI_SUCCESS) return st;
  switch (hislip::decodeHeader(head, sizeof head, max, &m->header)) {
    case hislip::HeaderStatus::Ok: break;
    case hislip::HeaderStatus::TooLong:
      return protocolFailure(VI_ERROR_IO,
                             std::string(hislip::typeName(m->header.type)) + " of " +
                                 std::to_string(m->header.length) +
                                 " bytes, more than this channel takes",
                             why);
    default: return protocolFailure(VI_ERROR_IO, "not a HiSLIP message (wrong prologue)", why);
  }
  m->payload.clear();
  // The length is within max: the payload is read in pieces all the same,
  // so memory follows the bytes that came.
  while (m->payload.size() < m->header.length) {
    std::uint8_t buf[kSkipChunk];
    const std::size_t k =
        std::min<std::size_t>(sizeof buf, m->header.length - m->payload.size());
    st = readExact(fd, buf, k, deadline, why);
    if (st != VI_SUCCESS) return st;
    m->payload.insert(m->payload.end(), buf, buf + k);
  }
  return VI_SUCCESS;
}

std::string payloadText(const Message &m) {
  std::string t(m.payload.begin(), m.payload.end());
  for (char &c : t)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '.';
  return t;
}

// Error and FatalError as statuses, the server's words in the detail.
ViStatus peerError(const Message &m, Detail *why) {
  const bool fatal = m.type() == hislip::Type::FatalError;
  std::string text = std::string(fatal ? "HiSLIP fatal error " : "HiSLIP error ") +
                     std::to_string(m.header.control) + " (" +
                     std::string(fatal ? hislip::fatalText(m.header.control)
                                       : hislip::errorText(m.header.control)) +
                     ")";
  if (!m.payload.empty()) text += ": " + payloadText(m);
  *why = {Detail::Errno, fatal ? ECONNRESET : EPROTO, std::move(text)};
  // After a FatalError the server closes both channels.
  return fatal ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
}

class HislipSession final : public Transport {
 public:
  struct Opened {
    Fd sync, async;
    std::uint16_t version = hislip::kVersion10;
    bool overlapped = false;
    std::uint64_t serverMax = 0;
  };

  HislipSession(Opened o, ViUInt16 number, net::TcpOptions tcp)
      : sync_(std::move(o.sync)), async_(std::move(o.async)), version_(o.version),
        overlapped_(o.overlapped), serverMax_(o.serverMax), number_(number),
        tcp_(std::move(tcp)) {}
  ~HislipSession() override { stopWatch(); }

  const char *name() const override { return "TCPIP"; }
  ViUInt16 interfaceType() const override { return VI_INTF_TCPIP; }
  ViUInt16 interfaceNumber() const override { return number_; }
  Capabilities capabilities() const override {
    Capabilities c;
    c.statusByte = true;
    c.clear = true;
    c.trigger = true;
    c.ren = true;
    c.messages = true;
    c.lock = true;
    c.serviceRequest = true;
    return c;
  }

  IoResult send(const ViByte *buf, std::size_t count, bool end, const Deadline &deadline) override;
  IoResult receive(const ReadRequest &req, const Deadline &deadline) override;
  ViStatus clear(const Deadline &deadline) override;
  ViStatus discard(bool, bool) override { return VI_SUCCESS; }
  ViStatus readStatusByte(ViUInt16 *stb, const Deadline &deadline) override;
  ViStatus lockDevice(ViUInt32 waitMs, const Deadline &deadline) override;
  ViStatus unlockDevice(const Deadline &deadline) override;
  ViStatus enableServiceRequest(ServiceRequestFn raise, const Deadline &) override;
  ViStatus disableServiceRequest(const Deadline &) override {
    stopWatch();
    return VI_SUCCESS;
  }
  ViStatus trigger(const Deadline &deadline) override;
  ViStatus controlRen(ViUInt16 mode, const Deadline &deadline) override;
  ViStatus setAttribute(ViAttr attr, ViAttrState value) override;
  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override;
  ViStatus getString(ViAttr attr, std::string *text) const override {
    return tcp_.getString(attr, text);
  }

 private:
  ViStatus lost() {
    return fail(VI_ERROR_CONN_LOST,
                {Detail::Errno, EPROTO, "the HiSLIP channel lost its framing earlier"});
  }
  std::uint64_t clientMax() const { return std::uint64_t{maxKb_} * 1024; }
  // The next Data, DataEND or Trigger: its id, and RMT-delivered once.
  std::uint32_t takeId() {
    lastSent_ = nextId_;
    nextId_ = hislip::nextMessageId(nextId_);
    return lastSent_;
  }
  std::uint8_t takeRmt() {
    const std::uint8_t c = rmt_ ? hislip::kRmtDelivered : 0;
    rmt_ = false;
    return c;
  }
  ViStatus startAnswer(const Deadline &deadline);
  ViStatus finishPartial(const Deadline &deadline);
  ViStatus skipPayload(std::uint64_t n, const Deadline &deadline);
  ViStatus asyncExchange(hislip::Type type, std::uint8_t control, std::uint32_t parameter,
                         const void *payload, std::size_t n, hislip::Type reply,
                         const Deadline &deadline, Message *answer);
  void watch();
  void stopWatch();
  void raise() {
    std::lock_guard<std::mutex> g(raiseMutex_);
    if (raise_) raise_();
  }
  void resetIds() {
    nextId_ = hislip::kFirstMessageId;
    lastSent_ = hislip::kNoMessageSent;
    inAnswer_ = false;
    headFill_ = 0;
  }

  Fd sync_, async_;
  std::uint16_t version_;
  bool overlapped_;
  std::uint64_t serverMax_;
  ViUInt16 number_;
  net::TcpOptions tcp_;
  std::uint32_t maxKb_ = hislip::kDefaultMaxMessageKb;
  std::uint32_t nextId_ = hislip::kFirstMessageId;
  std::uint32_t lastSent_ = hislip::kNoMessageSent;
  std::uint32_t lastReceived_ = hislip::kNoMessageSent;
  bool rmt_ = false;      // an answer was handed over whole since the last message
  bool broken_ = false;   // the synchronous channel's framing is lost
  bool overlapChosen_ = false;  // the application set the mode: clears keep it
  // The answer being read: its header may have come in part; its payload
  // is handed out as the caller reads.
  std::uint8_t head_[hislip::kHeaderSize] = {};
  std::size_t headFill_ = 0;
  bool inAnswer_ = false;
  bool answerEnd_ = false;   // it is a DataEND
  bool skipping_ = false;    // it is no answer: its payload is passed over
  std::uint32_t answerId_ = 0;
  std::uint64_t left_ = 0;   // its payload bytes not yet read
  // The asynchronous channel: one exchange or the watcher at a time.
  std::mutex asyncMutex_;
  std::mutex raiseMutex_;  // guards raise_
  ServiceRequestFn raise_;
  Fd stopWatch_;           // an eventfd that ends the watcher's wait
  std::thread watcher_;
};

IoResult HislipSession::send(const ViByte *buf, std::size_t count, bool end,
                             const Deadline &deadline) {
  IoResult r;
  if (broken_) {
    r.status = lost();
    return r;
  }
  const std::size_t piece =
      static_cast<std::size_t>(std::min<std::uint64_t>(serverMax_, clientMax()));
  do {
    const std::size_t n = std::min(piece, count - r.count);
    const bool last = r.count + n == count;
    const hislip::Type type = last && end ? hislip::Type::DataEnd : hislip::Type::Data;
    const std::uint8_t control = takeRmt();
    const std::vector<std::uint8_t> m =
        hislip::message(type, control, takeId(), buf + r.count, n);
    Detail why;
    const IoResult s = fdio::sendAll(sync_.get(), fdio::Kind::Socket, m.data(), m.size(),
                                     deadline, &why);
    if (s.status != VI_SUCCESS) {
      // A message cut short leaves the channel without framing.
      if (s.count > 0) broken_ = true;
      r.count += s.count > hislip::kHeaderSize ? s.count - hislip::kHeaderSize : 0;
      r.status = fail(s.status, why);
      return r;
    }
    r.count += n;
  } while (r.count < count);
  return r;
}

// Drops n payload bytes of a message nobody will read.
ViStatus HislipSession::skipPayload(std::uint64_t n, const Deadline &deadline) {
  std::uint8_t buf[kSkipChunk];
  while (n > 0) {
    Detail why;
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kSkipChunk));
    const IoResult r = fdio::readSome(sync_.get(), buf, k, deadline, &why);
    n -= r.count;
    left_ -= r.count;
    if (r.status != VI_SUCCESS) return fail(r.status, why);
  }
  return VI_SUCCESS;
}

// Reads the next header on the synchronous channel (it may have begun in
// an earlier call). Error and FatalError come back as statuses.
ViStatus HislipSession::startAnswer(const Deadline &deadline) {
  std::size_t got = 0;
  Detail why;
  const ViStatus st =
      readExact(sync_.get(), head_ + headFill_, hislip::kHeaderSize - headFill_, deadline, &why,
                &got);
  headFill_ += got;
  if (st != VI_SUCCESS) return fail(st, why);
  headFill_ = 0;
  hislip::Header h;
  const hislip::HeaderStatus hs = hislip::decodeHeader(head_, hislip::kHeaderSize, clientMax(), &h);
  if (hs != hislip::HeaderStatus::Ok) {
    broken_ = true;
    const std::string text = hs == hislip::HeaderStatus::TooLong
                                 ? std::string(hislip::typeName(h.type)) + " of " +
                                       std::to_string(h.length) + " bytes, more than announced"
                                 : "not a HiSLIP message (wrong prologue)";
    return fail(VI_ERROR_IO, {Detail::Errno, EPROTO, text});
  }
  const auto type = static_cast<hislip::Type>(h.type);
  if (type == hislip::Type::Error || type == hislip::Type::FatalError) {
    Message m;
    m.header = h;
    const std::size_t keep =
        static_cast<std::size_t>(std::min<std::uint64_t>(h.length, hislip::kAsyncBuffer));
    m.payload.resize(keep);
    ViStatus rs = readExact(sync_.get(), m.payload.data(), keep, deadline, &why);
    if (rs == VI_SUCCESS && h.length > keep) {
      left_ = h.length - keep;
      rs = skipPayload(left_, deadline);
    }
    if (rs != VI_SUCCESS) {
      broken_ = true;
      return fail(rs, why);
    }
    if (type == hislip::Type::FatalError) broken_ = true;
    const ViStatus es = peerError(m, &why);
    return fail(es, why);
  }
  inAnswer_ = true;
  answerEnd_ = type == hislip::Type::DataEnd;
  answerId_ = h.parameter;
  left_ = h.length;
  // Interrupted and anything else the synchronous channel should not carry
  // to a client: passed over with its payload.
  skipping_ = type != hislip::Type::Data && type != hislip::Type::DataEnd;
  return VI_SUCCESS;
}

IoResult HislipSession::receive(const ReadRequest &req, const Deadline &deadline) {
  IoResult r;
  if (broken_) {
    r.status = lost();
    return r;
  }
  for (;;) {
    if (!inAnswer_) {
      r.status = startAnswer(deadline);
      if (r.status != VI_SUCCESS) return r;
    }
    // Synchronized: only the answer to the last message sent is ours; its
    // Data may carry that id or none.
    const bool ours = !skipping_ && (overlapped_ || answerId_ == lastSent_ ||
                                     (!answerEnd_ && answerId_ == hislip::kUnknownMessageId));
    if (!ours) {
      const ViStatus ss = skipPayload(left_, deadline);
      if (ss != VI_SUCCESS) {
        r.status = ss;
        return r;
      }
      inAnswer_ = false;
      continue;
    }
    if (left_ > 0) {
      Detail why;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left_, req.max));
      const IoResult got = fdio::readSome(sync_.get(), req.buf, want, deadline, &why);
      r.count = got.count;
      left_ -= got.count;
      if (got.status != VI_SUCCESS) {
        r.status = fail(got.status, why);
        return r;
      }
    }
    if (left_ == 0) {
      inAnswer_ = false;
      if (answerEnd_) {
        r.end = true;
        rmt_ = true;
        lastReceived_ = answerId_;
      } else if (r.count == 0) {
        continue;  // an empty Data: wait for what follows
      }
    }
    return r;
  }
}

// One request on the asynchronous channel and its reply. A service
// request or an interrupted notice coming first is passed over.
ViStatus HislipSession::asyncExchange(hislip::Type type, std::uint8_t control,
                                      std::uint32_t parameter, const void *payload,
                                      std::size_t n, hislip::Type reply, const Deadline &deadline,
                                      Message *answer) {
  std::lock_guard<std::mutex> g(asyncMutex_);
  Detail why;
  ViStatus st = sendMessage(async_.get(), type, control, parameter, payload, n, deadline, &why);
  if (st != VI_SUCCESS) return fail(st, why);
  for (;;) {
    st = readMessage(async_.get(), hislip::kAsyncBuffer, deadline, answer, &why);
    if (st != VI_SUCCESS) return fail(st, why);
    const hislip::Type t = answer->type();
    if (t == reply) return VI_SUCCESS;
    if (t == hislip::Type::Error || t == hislip::Type::FatalError) {
      if (t == hislip::Type::FatalError) broken_ = true;
      st = peerError(*answer, &why);
      return fail(st, why);
    }
    if (t == hislip::Type::AsyncServiceRequest) raise();
    else if (t != hislip::Type::AsyncInterrupted)
      return fail(VI_ERROR_IO, {Detail::Errno, EPROTO,
                                std::string("unexpected ") +
                                    std::string(hislip::typeName(answer->header.type)) +
                                    " on the asynchronous channel"});
  }
}

// A message begun on the synchronous channel (its header in part, or its
// payload not all read) read to its end and dropped, so that the next
// header read is one.
ViStatus HislipSession::finishPartial(const Deadline &deadline) {
  if (headFill_ > 0) {
    const ViStatus st = startAnswer(deadline);
    if (st != VI_SUCCESS && !inAnswer_) return st;
  }
  if (inAnswer_) {
    const ViStatus st = skipPayload(left_, deadline);
    if (st != VI_SUCCESS) return st;
    inAnswer_ = false;
  }
  return VI_SUCCESS;
}

// The four steps: AsyncDeviceClear, its acknowledgement (the server's
// preferred features), DeviceClearComplete asking for ours, and
// DeviceClearAcknowledge on the synchronous channel with what was agreed;
// answers still on their way there are dropped.
ViStatus HislipSession::clear(const Deadline &deadline) {
  if (broken_) return lost();
  Message ack;
  ViStatus st = asyncExchange(hislip::Type::AsyncDeviceClear, 0, 0, nullptr, 0,
                              hislip::Type::AsyncDeviceClearAcknowledge, deadline, &ack);
  if (st != VI_SUCCESS) return st;
  if (!overlapChosen_) overlapped_ = (ack.header.control & hislip::kFeatureOverlapped) != 0;
  const std::uint8_t ask = overlapped_ ? hislip::kFeatureOverlapped : 0;
  Detail why;
  st = sendMessage(sync_.get(), hislip::Type::DeviceClearComplete, ask, 0, nullptr, 0, deadline,
                   &why);
  if (st != VI_SUCCESS) return fail(st, why);
  st = finishPartial(deadline);
  if (st != VI_SUCCESS) return st;
  for (;;) {
    Message m;
    st = readMessage(sync_.get(), clientMax(), deadline, &m, &why);
    if (st != VI_SUCCESS) {
      broken_ = true;
      return fail(st, why);
    }
    if (m.type() == hislip::Type::DeviceClearAcknowledge) {
      overlapped_ = (m.header.control & hislip::kFeatureOverlapped) != 0;
      break;
    }
  }
  resetIds();
  rmt_ = false;
  return VI_SUCCESS;
}

ViStatus HislipSession::readStatusByte(ViUInt16 *stb, const Deadline &deadline) {
  *stb = 0;
  if (broken_) return lost();
  Message m;
  const std::uint32_t id = overlapped_ ? lastReceived_ : lastSent_;
  const ViStatus st = asyncExchange(hislip::Type::AsyncStatusQuery, takeRmt(), id, nullptr, 0,
                                    hislip::Type::AsyncStatusResponse, deadline, &m);
  if (st == VI_SUCCESS) *stb = m.header.control;
  return st;
}

ViStatus HislipSession::enableServiceRequest(ServiceRequestFn raise, const Deadline &) {
  stopWatch();
  {
    std::lock_guard<std::mutex> g(raiseMutex_);
    raise_ = std::move(raise);
  }
  stopWatch_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stopWatch_.get() < 0) return failErrno(VI_ERROR_ALLOC, errno);
  watcher_ = std::thread([this] { watch(); });
  return VI_SUCCESS;
}

void HislipSession::stopWatch() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(stopWatch_.get(), &one, sizeof one) < 0) {
      // An eventfd write fails only when its counter is full: it is fired.
    }
    watcher_.join();
  }
  stopWatch_.reset();
  std::lock_guard<std::mutex> g(raiseMutex_);
  raise_ = nullptr;
}

// The watcher: waits for the asynchronous channel to have input, then
// reads the message there unless an exchange has taken it meanwhile. A
// message that has begun is read within a second; a channel that fails or
// breaks the protocol ends the watch (the session's next call reports it).
void HislipSession::watch() {
  constexpr ViUInt32 kRestMs = 1000;
  for (;;) {
    pollfd p[2] = {{async_.get(), POLLIN, 0}, {stopWatch_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    std::lock_guard<std::mutex> g(asyncMutex_);
    pollfd again = {async_.get(), POLLIN, 0};
    if (::poll(&again, 1, 0) <= 0) continue;  // an exchange took it
    Message m;
    Detail why;
    if (readMessage(async_.get(), hislip::kAsyncBuffer, Deadline(kRestMs), &m, &why) != VI_SUCCESS)
      return;
    if (m.type() == hislip::Type::AsyncServiceRequest) raise();
  }
}

// The instrument's exclusive lock (an empty lock string), waited for up to
// waitMs by the instrument itself.
ViStatus HislipSession::lockDevice(ViUInt32 waitMs, const Deadline &deadline) {
  if (broken_) return lost();
  Message m;
  const ViStatus st = asyncExchange(hislip::Type::AsyncLock, hislip::kLockRequest, waitMs, nullptr,
                                    0, hislip::Type::AsyncLockResponse, deadline, &m);
  if (st != VI_SUCCESS) return st;
  if (m.header.control == hislip::kLockGranted) return VI_SUCCESS;
  return fail(VI_ERROR_RSRC_LOCKED,
              {Detail::Errno, EBUSY,
               m.header.control == hislip::kLockFailed
                   ? "the instrument's lock stayed with another client"
                   : "the instrument answered the lock request with an error"});
}

// Released once the last message sent has been dealt with.
ViStatus HislipSession::unlockDevice(const Deadline &deadline) {
  if (broken_) return lost();
  Message m;
  const ViStatus st = asyncExchange(hislip::Type::AsyncLock, hislip::kLockRelease, lastSent_,
                                    nullptr, 0, hislip::Type::AsyncLockResponse, deadline, &m);
  if (st != VI_SUCCESS) return st;
  if (m.header.control == hislip::kLockReleasedExclusive ||
      m.header.control == hislip::kLockReleasedShared)
    return VI_SUCCESS;
  return fail(VI_ERROR_SESN_NLOCKED,
              {Detail::Errno, ENOLCK, "the instrument says this session held no lock"});
}

ViStatus HislipSession::trigger(const Deadline &deadline) {
  if (broken_) return lost();
  const std::uint8_t control = takeRmt();
  Detail why;
  const ViStatus st = sendMessage(sync_.get(), hislip::Type::Trigger, control, takeId(), nullptr,
                                  0, deadline, &why);
  return st == VI_SUCCESS ? st : fail(st, why);
}

ViStatus HislipSession::controlRen(ViUInt16 mode, const Deadline &deadline) {
  if (mode > hislip::kRemoteLocalLast) return VI_ERROR_NSUP_MODE;
  if (broken_) return lost();
  Message m;
  return asyncExchange(hislip::Type::AsyncRemoteLocalControl, static_cast<std::uint8_t>(mode),
                       lastSent_, nullptr, 0, hislip::Type::AsyncRemoteLocalResponse, deadline,
                       &m);
}

ViStatus HislipSession::setAttribute(ViAttr attr, ViAttrState value) {
  switch (attr) {
    case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN: {
      // A change of mode takes a device clear; the session's time-out is
      // not known here, so the clear has the default of two seconds.
      const bool want = value != VI_FALSE;
      overlapChosen_ = true;
      if (want == overlapped_) return VI_SUCCESS;
      const bool was = overlapped_;
      overlapped_ = want;
      const ViStatus st = clear(Deadline(kModeClearMs));
      if (st != VI_SUCCESS) overlapped_ = was;
      return st == VI_SUCCESS && overlapped_ != want ? VI_ERROR_NSUP_ATTR_STATE : st;
    }
    case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: {
      if (value == 0 || value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
      std::uint8_t size[hislip::kSizePayload];
      hislip::encodeSize(std::uint64_t{static_cast<std::uint32_t>(value)} * 1024, size);
      Message m;
      const ViStatus st =
          asyncExchange(hislip::Type::AsyncMaximumMessageSize, 0, 0, size, sizeof size,
                        hislip::Type::AsyncMaximumMessageSizeResponse, Deadline(kModeClearMs), &m);
      if (st != VI_SUCCESS) return st;
      std::uint64_t server = 0;
      if (!hislip::decodeSize(m.payload.data(), m.payload.size(), &server) || server == 0)
        return fail(VI_ERROR_IO, {Detail::Errno, EPROTO, "malformed maximum message size"});
      serverMax_ = server;
      maxKb_ = static_cast<std::uint32_t>(value);
      return VI_SUCCESS;
    }
    default: {
      int err = 0;
      const ViStatus st = tcp_.set(sync_.get(), attr, value, &err);
      return err ? failErrno(st, err) : st;
    }
  }
}

ViStatus HislipSession::getAttribute(ViAttr attr, ViAttrState *value) const {
  switch (attr) {
    case VI_ATTR_TCPIP_IS_HISLIP: *value = VI_TRUE; return VI_SUCCESS;
    case VI_ATTR_TCPIP_HISLIP_VERSION: *value = hislip::visaVersion(version_); return VI_SUCCESS;
    case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
      *value = overlapped_ ? VI_TRUE : VI_FALSE;
      return VI_SUCCESS;
    case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: *value = maxKb_; return VI_SUCCESS;
    default: return tcp_.get(attr, value);
  }
}

// Steps 1 and 2 of the opening: Initialize on the synchronous channel, and
// its answer.
ViStatus initialize(const TcpipAddress &a, const Deadline &deadline, HislipSession::Opened *o,
                    std::uint16_t *sessionId, Detail *why) {
  ViStatus st = sendMessage(o->sync.get(), hislip::Type::Initialize, 0,
                            hislip::initializeParameter(hislip::kVersion11, hislip::kVendorId),
                            a.subAddress.data(), a.subAddress.size(), deadline, why);
  if (st != VI_SUCCESS) return VI_ERROR_RSRC_NFOUND;
  Message m;
  st = readMessage(o->sync.get(), hislip::kAsyncBuffer, deadline, &m, why);
  if (st == VI_ERROR_TMO) {
    why->text = "no InitializeResponse within the open's time-out";
    return st;
  }
  if (st != VI_SUCCESS) {
    why->text = "no InitializeResponse: " + why->text.str();
    return VI_ERROR_RSRC_NFOUND;
  }
  if (m.type() == hislip::Type::FatalError) {
    peerError(m, why);
    return m.header.control == static_cast<std::uint8_t>(hislip::FatalCode::TooManyClients)
               ? VI_ERROR_RSRC_BUSY
               : VI_ERROR_RSRC_NFOUND;
  }
  if (m.type() != hislip::Type::InitializeResponse)
    return protocolFailure(VI_ERROR_RSRC_NFOUND,
                           std::string("answered Initialize with ") +
                               std::string(hislip::typeName(m.header.type)),
                           why);
  o->version = hislip::highHalf(m.header.parameter);
  *sessionId = hislip::lowHalf(m.header.parameter);
  o->overlapped = (m.header.control & hislip::kFeatureOverlapped) != 0;
  if (m.header.control & (hislip::kFeatureEncryption | hislip::kFeatureInitialEncryption))
    return protocolFailure(VI_ERROR_NSUP_OPER,
                           "the server demands an encrypted connection, which this library "
                           "does not make",
                           why);
  if (o->version < hislip::kVersion10)
    return protocolFailure(VI_ERROR_RSRC_NFOUND, "the server's HiSLIP version is below 1.0", why);
  return VI_SUCCESS;
}

// Steps 3 to 5: AsyncInitialize and AsyncMaximumMessageSize on the
// asynchronous channel.
ViStatus initializeAsync(std::uint16_t sessionId, const Deadline &deadline,
                         HislipSession::Opened *o, Detail *why) {
  Message m;
  ViStatus st = sendMessage(o->async.get(), hislip::Type::AsyncInitialize, 0, sessionId, nullptr,
                            0, deadline, why);
  if (st == VI_SUCCESS) st = readMessage(o->async.get(), hislip::kAsyncBuffer, deadline, &m, why);
  if (st == VI_SUCCESS && m.type() != hislip::Type::AsyncInitializeResponse) {
    if (m.type() == hislip::Type::FatalError || m.type() == hislip::Type::Error) {
      peerError(m, why);
      return VI_ERROR_RSRC_NFOUND;
    }
    return protocolFailure(VI_ERROR_RSRC_NFOUND, "no AsyncInitializeResponse", why);
  }
  if (st != VI_SUCCESS) return st == VI_ERROR_TMO ? st : VI_ERROR_RSRC_NFOUND;
  std::uint8_t size[hislip::kSizePayload];
  hislip::encodeSize(std::uint64_t{hislip::kDefaultMaxMessageKb} * 1024, size);
  st = sendMessage(o->async.get(), hislip::Type::AsyncMaximumMessageSize, 0, 0, size, sizeof size,
                   deadline, why);
  if (st == VI_SUCCESS) st = readMessage(o->async.get(), hislip::kAsyncBuffer, deadline, &m, why);
  if (st != VI_SUCCESS) return st == VI_ERROR_TMO ? st : VI_ERROR_RSRC_NFOUND;
  if (m.type() != hislip::Type::AsyncMaximumMessageSizeResponse ||
      !hislip::decodeSize(m.payload.data(), m.payload.size(), &o->serverMax) || o->serverMax == 0)
    return protocolFailure(VI_ERROR_RSRC_NFOUND, "no sound AsyncMaximumMessageSizeResponse", why);
  return VI_SUCCESS;
}

}  // namespace

ViStatus openHislip(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  TcpipAddress a;
  if (parseTcpipInstr(req.rsrc, &a) != VI_SUCCESS || !a.hislip) return VI_ERROR_INV_RSRC_NAME;
  std::vector<net::Address> addrs;
  ViStatus st = net::resolve(a.host, req.deadline, &addrs, why);
  if (st != VI_SUCCESS) return st;
  HislipSession::Opened o;
  net::Address host;
  st = net::connectTcp(addrs, a.port, req.deadline, &o.sync, why, &host);
  if (st != VI_SUCCESS) return st;
  std::uint16_t sessionId = 0;
  st = initialize(a, req.deadline, &o, &sessionId, why);
  if (st != VI_SUCCESS) return st;
  st = net::connectTcp({host}, a.port, req.deadline, &o.async, why);
  if (st != VI_SUCCESS) return st;
  st = initializeAsync(sessionId, req.deadline, &o, why);
  if (st != VI_SUCCESS) return st;
  net::TcpOptions tcp(a.port);
  tcp.describe(a, host);
  auto session = std::make_unique<HislipSession>(std::move(o), a.board, std::move(tcp));
  // An open asking for an exclusive lock holds the instrument's too, waited
  // for as long as the open's time-out lets the instrument wait.
  if (req.mode & VI_EXCLUSIVE_LOCK) {
    const int left = req.deadline.pollTimeout();
    const ViUInt32 wait =
        std::min<ViUInt32>(req.lockWait, left < 0 ? req.lockWait : static_cast<ViUInt32>(left));
    st = session->lockDevice(wait, req.deadline);
    if (st != VI_SUCCESS) {
      *why = session->takeDetail();
      return st;
    }
  }
  *out = std::move(session);
  return VI_SUCCESS;
}

}  // namespace visa
