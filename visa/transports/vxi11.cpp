// vxi11.cpp - the TCPIP INSTR transport: a link to a LAN instrument over
// VXI-11 (ONC RPC on TCP), and the lister that asks a network for them.
//
// Open: the host's portmapper (TCP port 111) gives the core channel's port,
// then create_link with the LAN device name exactly as written ("inst0",
// "gpib0,5" behind a gateway). I/O: device_write in pieces of at most the
// link's maximum receive size, END on the last one when the session asks;
// device_read until the device's END, its termination character (asked for
// with termchrset when the session's VI_ATTR_TERMCHAR_EN is on) or the
// count, asking at once for all the read will take and handing the data
// out as it arrives. viClear is device_clear, viReadSTB device_readstb; closing sends
// destroy_link, then closes the connection.
//
// Locks: the session's outermost exclusive lock is device_lock (waitlock
// and lock_timeout only when it may wait; plain I/O always sends 0 for
// both, as some instruments refuse any other lock_timeout), its outermost
// unlock device_unlock; an open that asks for an exclusive lock links with
// lockDevice set. viTerminate is device_abort on the abort channel, whose
// port create_link gave and which is connected only when first needed: the
// instrument ends the call in flight with error 23, VI_ERROR_ABORT. If it
// cannot be asked, or does not end the call in time (kAbortMs), the call's
// wait is ended here by shutting the core connection: VI_ERROR_ABORT for
// that call, the link lost after it.
//
// Service requests come on the interrupt channel this side serves
// (intrchannel.h): enabling them enrols the session there, tells the
// instrument where the channel is (create_intr_chan, once per link) and
// registers the session's handle (device_enable_srq); disabling them, or
// closing, takes the handle back and destroys the channel on the
// instrument unless another session of this process still uses it.
//
// Every RPC has two limits, both from the one deadline the session gives
// the operation: the time the instrument may take (io_timeout, the time
// left on it) and the end of this side's wait for the answer (the same
// deadline and a small grace, so that the instrument's own time-out reply
// arrives; see timing()). Nothing here renews that deadline: a call made
// after it gets what is left of the grace, and none is made past that. The
// calls go over an RpcChannel (rpcchannel.h): a call given up on is
// remembered, and its late reply is discarded when it comes. Everything the
// peer sends is read into a record of bounded size and checked by the codec
// before use; a reply that breaks the protocol is VI_ERROR_IO, and a broken
// stream (bad record mark, oversized record, a reply to no call made) ends
// the link: later calls get VI_ERROR_CONN_LOST. An instrument that drops or
// resets the connection instead of answering create_link is there but will
// not link now: VI_ERROR_RSRC_BUSY.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "intrchannel.h"
#include "mdnsfind.h"
#include "net.h"
#include "oncrpc.h"
#include "rpcchannel.h"
#include "tcpip.h"
#include "vxi11codec.h"
#include "vxi11intr.h"

namespace visa {
namespace {

constexpr std::size_t kSmallReply = 1024;        // every reply but device_read's
constexpr std::size_t kMaxRequest = 16 * 1024 * 1024;  // device_read's requestSize at most
constexpr std::size_t kMaxChunk = 1024 * 1024;    // device_write's data at most
constexpr std::uint32_t kMinRecvSize = 1024;      // what every VXI-11 server takes
constexpr int kMaxNoProgress = 4;  // empty replies in a row before giving up
// This side waits for an answer until the operation's deadline and a grace
// for the instrument's own time-out reply to arrive: a twentieth of the time
// left, at least 30 ms, at most a second. With the receive time-out's few
// ms on top, every call returns within its time-out and 10 % (50 ms at the
// least).
constexpr int kGraceMin = 30, kGraceMax = 1000, kGraceShare = 20;
// destroy_link on close: it and its grace end within a second, whatever the
// session's time-out, so that closing a dead link takes no longer.
constexpr ViUInt32 kCloseMax = 900;
// viTerminate: the abort channel's connect, device_abort's answer and the
// end of the call in flight, all within this; past it the wait is ended
// here.
constexpr ViUInt32 kAbortMs = 500;
constexpr ViUInt32 kListWait = 1000;  // ms the lister waits for answers without a deadline
constexpr std::size_t kMaxAnswers = 4096;  // datagrams the lister reads at most

// The time an instrument may take for one call (io_timeout: what is left of
// the operation's deadline) and the end of this side's wait for its answer:
// that deadline and its grace. Both come from the one deadline of the
// operation, so a call made late in it gets only what is left, never a wait
// of its own; past the grace (expired()), no call is made at all.
struct Timing {
  std::uint32_t io;
  Deadline local;
  bool expired() const { return local.expired(); }
};

Timing timing(const Deadline &d) {
  const int left = d.pollTimeout();
  if (left < 0) return {0xFFFFFFFFu, d};
  const int grace = std::min(std::max(left / kGraceShare, kGraceMin), kGraceMax);
  return {static_cast<std::uint32_t>(left), d.plus(grace)};
}

// A Device_ErrorCode (rpc/vxi11.h) as a VISA status.
ViStatus errorStatus(std::int32_t error) {
  switch (error) {
    case vxi11::kErrNone: return VI_SUCCESS;
    case vxi11::kErrNoDevice: return VI_ERROR_RSRC_NFOUND;
    case vxi11::kErrInvalidLink: return VI_ERROR_CONN_LOST;  // the instrument no longer knows it
    case vxi11::kErrParameter: return VI_ERROR_INV_SETUP;
    case vxi11::kErrNotSupported: return VI_ERROR_NSUP_OPER;
    case vxi11::kErrOutOfResources: return VI_ERROR_ALLOC;
    case vxi11::kErrLocked: return VI_ERROR_RSRC_LOCKED;
    case vxi11::kErrNoLock: return VI_ERROR_SESN_NLOCKED;
    case vxi11::kErrIoTimeout: return VI_ERROR_TMO;
    case vxi11::kErrAbort: return VI_ERROR_ABORT;
    // The interrupt channel: not there when it should be, or there already
    // for another controller.
    case vxi11::kErrNoChannel: return VI_ERROR_IO;
    case vxi11::kErrChannelEstablished: return VI_ERROR_RSRC_BUSY;
    default: return VI_ERROR_IO;  // syntax, I/O, address errors; unknown codes
  }
}

// create_link's errors name a device that cannot be had.
ViStatus linkErrorStatus(std::int32_t error) {
  switch (error) {
    case vxi11::kErrNoDevice:
    case vxi11::kErrInvalidAddress: return VI_ERROR_RSRC_NFOUND;  // no such device or address
    case vxi11::kErrOutOfResources: return VI_ERROR_ALLOC;
    case vxi11::kErrLocked: return VI_ERROR_RSRC_LOCKED;
    default: return VI_ERROR_IO;
  }
}

Detail vxiDetail(std::int32_t error) { return {Detail::Vxi11, error, vxi11::errorText(error)}; }

// Why a reply that arrived for our call cannot be used.
Detail replyDetail(const vxi11::Reply &rep) {
  switch (rep.verdict) {
    case vxi11::Verdict::NotAccepted:
      return {Detail::Rpc, static_cast<int>(rep.rpcStatus), vxi11::acceptText(rep.rpcStatus)};
    case vxi11::Verdict::Denied:
      return {Detail::Rpc, static_cast<int>(rep.rpcStatus), "call denied"};
    default:
      return {Detail::Rpc, -1, "malformed reply"};
  }
}

class Vxi11Link final : public Transport {
 public:
  // host: the instrument's address, where the abort channel is too.
  Vxi11Link(RpcChannel channel, const vxi11::CreateLinkResp &link, const net::Address &host,
            ViUInt16 number, net::TcpOptions tcp, ViUInt32 timeout)
      : ch_(std::move(channel)), lid_(link.lid), number_(number), tcp_(std::move(tcp)),
        lastTimeout_(timeout), host_(host), abortPort_(link.abortPort) {
    // A peer that says 0 still takes what every VXI-11 server must; one
    // that claims more than we would ever send gets our largest piece.
    chunk_ = link.maxRecvSize == 0 ? kMinRecvSize
                                   : std::min<std::size_t>(link.maxRecvSize, kMaxChunk);
  }

  ~Vxi11Link() override {
    const Deadline closing(std::min(lastTimeout_, kCloseMax));
    if (srq_) disableServiceRequest(closing);
    if (settle(closing) != VI_SUCCESS || ch_.broken()) return;
    const Timing t = timing(closing);
    if (t.expired()) return;
    const std::uint32_t xid = ch_.nextXid();
    Detail why;
    ch_.call(vxi11::destroyLinkCall(xid, lid_), xid, kSmallReply, t.local, &why);
  }

  const char *name() const override { return "TCPIP"; }
  ViUInt16 interfaceType() const override { return VI_INTF_TCPIP; }
  ViUInt16 interfaceNumber() const override { return number_; }
  // A read sleeps in recv(): the closing session ends it by ending the link.
  void interrupt() override { ch_.interrupt(); }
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

  IoResult send(const ViByte *buf, std::size_t count, bool end, const Deadline &deadline) override {
    InFlight f(*this);
    IoResult r = sendOn(buf, count, end, deadline);
    r.status = f.end(r.status);
    return r;
  }

  IoResult receive(const ReadRequest &req, const Deadline &deadline) override {
    InFlight f(*this);
    IoResult r = receiveOn(req, deadline);
    r.status = f.end(r.status);
    return r;
  }

  // device_lock: waitlock and lock_timeout only when the lock may be waited
  // for; the deadline (the caller's, covering that wait) bounds the answer.
  ViStatus lockDevice(ViUInt32 waitMs, const Deadline &deadline) override {
    const std::uint32_t flags = waitMs > 0 ? vxi11::kFlagWaitLock : 0;
    return errorCall([&](std::uint32_t xid, std::uint32_t) {
      return vxi11::lockCall(xid, lid_, flags, waitMs);
    }, deadline);
  }

  ViStatus unlockDevice(const Deadline &deadline) override {
    return errorCall([&](std::uint32_t xid, std::uint32_t) { return vxi11::unlockCall(xid, lid_); },
                     deadline);
  }

  // device_abort on the abort channel, then the call in flight awaited (all
  // within kAbortMs); failing that, the call's wait is ended here.
  void abortTransfer() override {
    std::lock_guard<std::mutex> one(abortMutex_);
    const Deadline bound(kAbortMs);
    if (askAbort(bound) && callEnded(bound)) return;
    std::lock_guard<std::mutex> g(flightMutex_);
    if (!inFlight_) return;
    cut_ = true;
    ch_.interrupt();
  }

 private:
  IoResult sendOn(const ViByte *buf, std::size_t count, bool end, const Deadline &deadline) {
    IoResult r;
    r.status = settle(deadline);
    if (r.status != VI_SUCCESS) return r;
    int noProgress = 0;
    while (r.count < count) {
      const std::size_t piece = std::min(count - r.count, chunk_);
      const bool last = r.count + piece == count;
      const Timing t = begin(deadline);
      if (t.expired()) {
        r.status = VI_ERROR_TMO;
        return r;
      }
      const std::uint32_t xid = ch_.nextXid();
      Detail why;
      ViStatus st = ch_.call(vxi11::writeCall(xid, lid_, t.io, last && end ? vxi11::kFlagEnd : 0,
                                              buf + r.count, piece),
                             xid, kSmallReply, t.local, &why);
      if (st != VI_SUCCESS) {
        r.status = fail(st, why);
        return r;
      }
      vxi11::WriteResp w;
      const vxi11::Reply rep = vxi11::decodeWrite(ch_.data(), ch_.size(), xid, piece, &w);
      if (rep.verdict != vxi11::Verdict::Ok) {
        r.status = fail(VI_ERROR_IO, replyDetail(rep));
        return r;
      }
      r.count += w.size;
      if (w.error != vxi11::kErrNone) {
        r.status = fail(errorStatus(w.error), vxiDetail(w.error));
        return r;
      }
      // Part of the piece taken: the rest goes again.
      if (w.size == 0 && ++noProgress > kMaxNoProgress) {
        r.status = fail(VI_ERROR_IO, {Detail::Rpc, -1, "device_write took no byte"});
        return r;
      }
      if (w.size > 0) noProgress = 0;
      if (r.count < count && deadline.expired()) {
        r.status = VI_ERROR_TMO;
        return r;
      }
    }
    return r;
  }

  // One device_read asks for all the caller still wants (req.wanted, up to
  // kMaxRequest); its data is handed out over as many receives as the
  // caller's buffer needs, read straight into that buffer as it arrives,
  // so the instrument keeps sending while the caller works on a block.
  IoResult receiveOn(const ReadRequest &req, const Deadline &deadline) {
    if (reply_.active) return handOut(req, deadline);
    IoResult r;
    const std::size_t request = std::min(std::max(req.max, req.wanted), kMaxRequest);
    const std::uint32_t flags = req.termCharEnabled ? vxi11::kFlagTermChrSet : 0;
    for (int empty = 0;;) {
      const Timing t = begin(deadline);
      if (t.expired()) {
        r.status = VI_ERROR_TMO;
        return r;
      }
      const std::uint32_t xid = ch_.nextXid();
      HeadCheck check{xid, request, {}, false};
      Detail why;
      const ViStatus st = ch_.call(vxi11::readCall(xid, lid_, static_cast<std::uint32_t>(request),
                                                   t.io, flags, req.termChar),
                                   xid, request + vxi11::kReplyOverhead, t.local, &why,
                                   &HeadCheck::enough, &check);
      if (st != VI_SUCCESS) {
        r.status = fail(st, why);
        return r;
      }
      Reply &p = reply_;
      p = Reply();
      if (ch_.complete()) {
        vxi11::ReadResp rr;
        const vxi11::Reply rep = vxi11::decodeRead(ch_.data(), ch_.size(), xid, request, &rr);
        if (rep.verdict != vxi11::Verdict::Ok) {
          r.status = fail(VI_ERROR_IO, replyDetail(rep));
          return r;
        }
        p.error = rr.error;
        p.reason = rr.reason;
        p.stored = rr.data;
        p.storedLeft = rr.size;
        p.complete = true;
      } else {
        const vxi11::ReadHead &h = check.head;
        p.error = h.error;
        p.reason = h.reason;
        p.stored = ch_.data() + h.headSize;
        p.storedLeft = std::min(ch_.size() - h.headSize, h.dataSize);
        p.streamLeft = h.dataSize - p.storedLeft;
        p.recordSize = h.headSize + p.storedLeft + (4 - h.dataSize % 4) % 4;
      }
      p.active = true;
      if (p.storedLeft + p.streamLeft > 0 || p.error != vxi11::kErrNone ||
          (p.reason & vxi11::kReasonEnd))
        return handOut(req, deadline);
      // Nothing and no END: ask again, a few times, within the deadline.
      p.active = false;
      if (++empty > kMaxNoProgress) {
        r.status = fail(VI_ERROR_IO, {Detail::Rpc, -1, "empty device_read replies without END"});
        return r;
      }
      if (deadline.expired()) {
        r.status = VI_ERROR_TMO;
        return r;
      }
    }
  }


 public:
  ViStatus clear(const Deadline &deadline) override { return generic(vxi11::kDeviceClear, deadline); }

  ViStatus trigger(const Deadline &deadline) override {
    return generic(vxi11::kDeviceTrigger, deadline);
  }

  // A link reaches the device, not the bus: the modes that leave or send it
  // to local are device_local, those that assert REN (with or without
  // addressing and lockout) device_remote, which also locks out the
  // device's local controls.
  ViStatus controlRen(ViUInt16 mode, const Deadline &deadline) override {
    const bool local = mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL ||
                       mode == VI_GPIB_REN_ADDRESS_GTL;
    return generic(local ? vxi11::kDeviceLocal : vxi11::kDeviceRemote, deadline);
  }

  // Nothing waits here that could be dropped without a wait: a reply still
  // being handed out (a read that timed out in the middle of its data) is
  // the instrument's output on its way, taken by the next read or dropped
  // by viClear.
  ViStatus discard(bool, bool) override { return VI_SUCCESS; }

  ViStatus readStatusByte(ViUInt16 *stb, const Deadline &deadline) override {
    std::uint32_t xid = 0;
    const ViStatus st = callGeneric(vxi11::kDeviceReadStb, deadline, &xid);
    if (st != VI_SUCCESS) return st;
    vxi11::ReadStbResp s;
    const vxi11::Reply rep = vxi11::decodeReadStb(ch_.data(), ch_.size(), xid, &s);
    if (rep.verdict != vxi11::Verdict::Ok) return fail(VI_ERROR_IO, replyDetail(rep));
    if (s.error != vxi11::kErrNone) return fail(errorStatus(s.error), vxiDetail(s.error));
    *stb = s.stb;
    return VI_SUCCESS;
  }

  ViStatus enableServiceRequest(ServiceRequestFn raise, const Deadline &deadline) override {
    if (srq_) disableServiceRequest(deadline);
    const ViStatus settled = settle(deadline);
    if (settled != VI_SUCCESS) return settled;
    sockaddr_in local{}, peer{};
    ViStatus st = ends(&local, &peer);
    if (st != VI_SUCCESS) return st;
    std::unique_ptr<intr::Enrolment> e;
    Detail why;
    st = intr::enrol(local, peer, std::move(raise), &e, &why);
    if (st != VI_SUCCESS) return fail(st, why);
    st = announce(*e, deadline);
    if (st != VI_SUCCESS) return st;
    std::int32_t error = vxi11::kErrNone;
    const std::string &handle = e->handle();
    st = srqCall([&](std::uint32_t x) { return vxi11::enableSrqCall(x, lid_, true, handle); },
                 deadline, &error);
    if (st != VI_SUCCESS) return st;
    if (error != vxi11::kErrNone) return fail(errorStatus(error), vxiDetail(error));
    srq_ = std::move(e);
    return VI_SUCCESS;
  }

  // The session leaves the channel on the way out, whatever the instrument
  // answers: nothing is raised once this returns.
  ViStatus disableServiceRequest(const Deadline &deadline) override {
    if (!srq_) return VI_SUCCESS;
    const std::unique_ptr<intr::Enrolment> leaving = std::move(srq_);
    const std::string &handle = leaving->handle();
    const bool shared = leaving->others() > 0;
    std::int32_t error = vxi11::kErrNone;
    ViStatus st = srqCall(
        [&](std::uint32_t x) { return vxi11::enableSrqCall(x, lid_, false, handle); }, deadline,
        &error);
    if (st != VI_SUCCESS) return st;
    const ViStatus result = error == vxi11::kErrNone || error == vxi11::kErrNoChannel
                          ? VI_SUCCESS
                          : fail(errorStatus(error), vxiDetail(error));
    if (!intrChan_ || shared) return result;
    st = destroyIntrChan(deadline);
    return st != VI_SUCCESS ? st : result;
  }

  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    int err = 0;
    const ViStatus st = tcp_.set(ch_.fd(), attr, value, &err);
    return err ? failErrno(st, err) : st;
  }

  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override {
    return tcp_.get(attr, value);
  }

  ViStatus getString(ViAttr attr, std::string *text) const override {
    return tcp_.getString(attr, text);
  }

 private:
  // Makes one call, its record built by make(xid, io_timeout); on
  // VI_SUCCESS its reply, under *xid, is in the channel for the caller to
  // decode.
  template <typename Make>
  ViStatus callOne(const Make &make, const Deadline &deadline, std::uint32_t *xid) {
    const ViStatus settled = settle(deadline);
    if (settled != VI_SUCCESS) return settled;
    const Timing t = begin(deadline);
    if (t.expired()) return VI_ERROR_TMO;
    *xid = ch_.nextXid();
    Detail why;
    const ViStatus st = ch_.call(make(*xid, t.io), *xid, kSmallReply, t.local, &why);
    return st == VI_SUCCESS ? VI_SUCCESS : fail(st, why);
  }

  // Tells the instrument where the channel is, unless this link has already
  // (a channel at another port, one opened again since, is replaced).
  ViStatus announce(const intr::Enrolment &e, const Deadline &deadline) {
    vxi11::RemoteFunc f;
    f.hostAddr = e.hostAddr();
    f.hostPort = e.port();
    if (intrChan_ && (f.hostAddr != announced_.hostAddr || f.hostPort != announced_.hostPort)) {
      const ViStatus st = destroyIntrChan(deadline);
      if (st != VI_SUCCESS) return st;
    }
    if (intrChan_) return VI_SUCCESS;
    std::int32_t error = vxi11::kErrNone;
    const ViStatus st = srqCall(
        [&](std::uint32_t x) { return vxi11::createIntrChanCall(x, f); }, deadline, &error);
    if (st != VI_SUCCESS) return st;
    // Already there: ours when another session of ours put it there.
    if (error == vxi11::kErrChannelEstablished && e.others() > 0) error = vxi11::kErrNone;
    if (error != vxi11::kErrNone) return fail(errorStatus(error), vxiDetail(error));
    intrChan_ = true;
    announced_ = f;
    return VI_SUCCESS;
  }

  // destroy_intr_chan; error 6 (none there) is as good.
  ViStatus destroyIntrChan(const Deadline &deadline) {
    std::int32_t error = vxi11::kErrNone;
    const ViStatus st = srqCall([](std::uint32_t x) { return vxi11::destroyIntrChanCall(x); },
                                deadline, &error);
    if (st != VI_SUCCESS) return st;
    if (error != vxi11::kErrNone && error != vxi11::kErrNoChannel)
      return fail(errorStatus(error), vxiDetail(error));
    intrChan_ = false;
    return VI_SUCCESS;
  }

  // The core connection's two ends, IPv4 (as create_intr_chan takes them).
  ViStatus ends(sockaddr_in *local, sockaddr_in *peer) {
    sockaddr_storage l{}, p{};
    socklen_t ll = sizeof l, pl = sizeof p;
    if (::getsockname(ch_.fd(), reinterpret_cast<sockaddr *>(&l), &ll) != 0 ||
        ::getpeername(ch_.fd(), reinterpret_cast<sockaddr *>(&p), &pl) != 0)
      return failErrno(VI_ERROR_CONN_LOST, errno);
    if (l.ss_family != AF_INET || p.ss_family != AF_INET)
      return fail(VI_ERROR_INV_EVENT, {Detail::Errno, EAFNOSUPPORT,
                                       "the interrupt channel takes an IPv4 address only"});
    std::memcpy(local, &l, sizeof *local);
    std::memcpy(peer, &p, sizeof *peer);
    return VI_SUCCESS;
  }

  // A call of the interrupt channel's set-up, answered by a Device_Error.
  // build: the call's record for the xid it is given.
  template <typename Build>
  ViStatus srqCall(Build build, const Deadline &deadline, std::int32_t *error) {
    std::uint32_t xid = 0;
    const ViStatus st =
        callOne([&](std::uint32_t x, std::uint32_t) { return build(x); }, deadline, &xid);
    if (st != VI_SUCCESS) return st;
    const vxi11::Reply rep = vxi11::decodeError(ch_.data(), ch_.size(), xid, error);
    return rep.verdict == vxi11::Verdict::Ok ? VI_SUCCESS : fail(VI_ERROR_IO, replyDetail(rep));
  }

  // A call that takes Device_GenericParms.
  ViStatus callGeneric(vxi11::Proc proc, const Deadline &deadline, std::uint32_t *xid) {
    return callOne([&](std::uint32_t x, std::uint32_t io) {
      return vxi11::genericCall(x, proc, lid_, io);
    }, deadline, xid);
  }

  // A call that takes Device_GenericParms and answers Device_Error
  // (device_clear, device_trigger, device_remote, device_local).
  ViStatus generic(vxi11::Proc proc, const Deadline &deadline) {
    return errorCall([&](std::uint32_t x, std::uint32_t io) {
      return vxi11::genericCall(x, proc, lid_, io);
    }, deadline);
  }

  // A call answered by a Device_Error, as a VISA status.
  template <typename Make>
  ViStatus errorCall(const Make &make, const Deadline &deadline) {
    std::uint32_t xid = 0;
    const ViStatus st = callOne(make, deadline, &xid);
    if (st != VI_SUCCESS) return st;
    std::int32_t error = 0;
    const vxi11::Reply rep = vxi11::decodeError(ch_.data(), ch_.size(), xid, &error);
    if (rep.verdict != vxi11::Verdict::Ok) return fail(VI_ERROR_IO, replyDetail(rep));
    if (error != vxi11::kErrNone) return fail(errorStatus(error), vxiDetail(error));
    return VI_SUCCESS;
  }

  // The device_read reply being handed out: its data partly in the record
  // already (stored), partly still on the way (stream).
  struct Reply {
    bool active = false;
    bool complete = false;  // the whole record is in, checked by the codec
    std::int32_t error = 0;
    std::uint32_t reason = 0;
    const std::uint8_t *stored = nullptr;
    std::size_t storedLeft = 0;
    std::size_t streamLeft = 0;
    std::size_t recordSize = 0;  // what the record keeps once whole: start, stored data, padding
  };

  // Watches a device_read reply's start arrive.
  struct HeadCheck {
    std::uint32_t xid;
    std::size_t request;
    vxi11::ReadHead head;
    bool ready;
    static bool enough(const std::uint8_t *data, std::size_t size, void *context) {
      auto *c = static_cast<HeadCheck *>(context);
      std::size_t need = 0;
      c->ready = vxi11::decodeReadHead(data, size, c->xid, c->request, &c->head, &need).verdict ==
                 vxi11::Verdict::Ok;
      return c->ready;
    }
  };

  // The next part of the reply being handed out.
  IoResult handOut(const ReadRequest &req, const Deadline &deadline) {
    IoResult r;
    Reply &p = reply_;
    if (p.storedLeft > 0) {
      const std::size_t k = std::min(p.storedLeft, req.max);
      std::memcpy(req.buf, p.stored, k);
      p.stored += k;
      p.storedLeft -= k;
      r.count = k;
    } else if (p.streamLeft > 0) {
      const Timing t = begin(deadline);
      Detail why;
      std::size_t got = 0;
      const ViStatus st = ch_.readOn(req.buf, std::min(p.streamLeft, req.max), t.local, &got, &why);
      p.streamLeft -= got;
      r.count = got;
      if (st != VI_SUCCESS) {
        if (st != VI_ERROR_TMO) p.active = false;  // the link is gone with it
        r.status = fail(st, why);
        return r;
      }
    }
    if (p.storedLeft > 0 || p.streamLeft > 0) return r;
    if (!p.complete) {  // the padding, and nothing after it
      const Timing t = begin(deadline);
      Detail why;
      std::size_t got = 0;
      const ViStatus st = ch_.readOn(nullptr, 0, t.local, &got, &why);
      if (st != VI_SUCCESS) {
        if (st != VI_ERROR_TMO) p.active = false;
        r.status = fail(st, why);
        return r;
      }
      if (ch_.size() != p.recordSize) {
        p.active = false;
        r.status = fail(VI_ERROR_IO, {Detail::Rpc, -1, "bytes after the data"});
        return r;
      }
    }
    p.active = false;
    if (p.error != vxi11::kErrNone) {  // bytes that came with a time-out are the caller's
      r.status = fail(errorStatus(p.error), vxiDetail(p.error));
      return r;
    }
    r.end = (p.reason & vxi11::kReasonEnd) != 0;
    r.termChar = (p.reason & vxi11::kReasonChr) != 0;
    return r;
  }

  // Any other call first reads the rest of a reply nobody took (a caller
  // that stopped early): it is dropped, as an instrument drops unread
  // output when it is sent a new message.
  ViStatus settle(const Deadline &deadline) {
    std::uint8_t scratch[4096];
    while (reply_.active) {
      ReadRequest req{scratch, sizeof scratch, false, 0, sizeof scratch};
      const IoResult r = handOut(req, deadline);
      if (r.status != VI_SUCCESS) {
        reply_.active = false;
        return r.status == VI_ERROR_TMO ? ch_.breakOff(VI_ERROR_TMO) : r.status;
      }
      if (r.count == 0 && reply_.active) {  // no progress: never loop on it
        reply_.active = false;
        return ch_.breakOff(fail(VI_ERROR_IO, {Detail::Rpc, -1, "reply stopped making progress"}));
      }
    }
    return VI_SUCCESS;
  }

  // The timing of one call; the session's time-out as last seen, for close.
  Timing begin(const Deadline &deadline) {
    const int left = deadline.pollTimeout();
    lastTimeout_ = left < 0 ? VI_TMO_INFINITE : static_cast<ViUInt32>(left);
    return timing(deadline);
  }

  // A send() or receive() in progress, for abortTransfer() on another
  // thread to wait for; end() gives its status, VI_ERROR_ABORT when an
  // abort had to end its wait by shutting the connection.
  class InFlight {
   public:
    explicit InFlight(Vxi11Link &l) : l_(l) {
      std::lock_guard<std::mutex> g(l_.flightMutex_);
      l_.inFlight_ = true;
    }
    ~InFlight() { end(VI_SUCCESS); }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
    ViStatus end(ViStatus st) {
      std::lock_guard<std::mutex> g(l_.flightMutex_);
      if (!l_.inFlight_) return st;
      l_.inFlight_ = false;
      if (l_.cut_) {
        l_.cut_ = false;
        if (st != VI_SUCCESS)
          st = l_.fail(VI_ERROR_ABORT,
                       {Detail::Errno, ECANCELED,
                        "ended here: the instrument did not end it on device_abort"});
      }
      l_.flightEnded_.notify_all();
      return st;
    }

   private:
    Vxi11Link &l_;
  };

  // device_abort(lid) on the abort channel, connected the first time it is
  // needed and kept; true when the instrument took it (error 0).
  bool askAbort(const Deadline &bound) {
    if (abortPort_ == 0) return false;
    Detail why;
    if (!abort_ || abort_->broken()) {
      net::Fd fd;
      if (net::connectTcp({host_}, abortPort_, bound, &fd, &why) != VI_SUCCESS) return false;
      abort_ = std::make_unique<RpcChannel>(std::move(fd));
    }
    const std::uint32_t xid = abort_->nextXid();
    if (abort_->call(vxi11::abortCall(xid, lid_), xid, kSmallReply, bound, &why) != VI_SUCCESS)
      return false;
    std::int32_t error = -1;
    return vxi11::decodeError(abort_->data(), abort_->size(), xid, &error).verdict ==
               vxi11::Verdict::Ok &&
           error == vxi11::kErrNone;
  }

  // Waits until no send() or receive() is in progress, or bound passes.
  bool callEnded(const Deadline &bound) {
    std::unique_lock<std::mutex> g(flightMutex_);
    const int left = bound.pollTimeout();
    return flightEnded_.wait_for(g, std::chrono::milliseconds(left < 0 ? 0 : left),
                                 [this] { return !inFlight_; });
  }

  RpcChannel ch_;
  Reply reply_;
  std::int32_t lid_;
  std::size_t chunk_;
  ViUInt16 number_;
  net::TcpOptions tcp_;
  ViUInt32 lastTimeout_;
  const net::Address host_;
  const std::uint16_t abortPort_;
  std::mutex abortMutex_;            // one abort at a time; guards abort_
  std::unique_ptr<RpcChannel> abort_;
  std::mutex flightMutex_;           // guards inFlight_ and cut_
  std::condition_variable flightEnded_;
  bool inFlight_ = false;
  bool cut_ = false;  // an abort shut the connection under the call in flight
  std::unique_ptr<intr::Enrolment> srq_;  // while service requests are enabled
  bool intrChan_ = false;  // this link's create_intr_chan stands, for announced_
  vxi11::RemoteFunc announced_;
};

// The core channel's port from the host's portmapper.
ViStatus getPort(const std::vector<net::Address> &addrs, const Deadline &deadline,
                 std::uint16_t *port, net::Address *used, Detail *why) {
  net::Fd fd;
  ViStatus st = net::connectTcp(addrs, vxi11::kPmapPort, deadline, &fd, why, used);
  if (st != VI_SUCCESS) return st;
  RpcChannel pm(std::move(fd));
  const std::uint32_t xid = pm.nextXid();
  st = pm.call(vxi11::getPortCall(xid, true), xid, kSmallReply, deadline, why);
  if (st == VI_ERROR_CONN_LOST) return VI_ERROR_RSRC_NFOUND;  // nothing there that answers
  if (st != VI_SUCCESS) return st;
  const vxi11::Reply rep = vxi11::decodeGetPort(pm.data(), pm.size(), xid, port);
  if (rep.verdict == vxi11::Verdict::NotAccepted) {  // not a portmapper of version 2
    *why = replyDetail(rep);
    return VI_ERROR_RSRC_NFOUND;
  }
  if (rep.verdict != vxi11::Verdict::Ok) {
    *why = replyDetail(rep);
    return VI_ERROR_IO;
  }
  if (*port == 0) {
    *why = {Detail::Rpc, 0, "no VXI-11 server registered"};
    return VI_ERROR_RSRC_NFOUND;
  }
  return VI_SUCCESS;
}

}  // namespace

ViStatus openVxi11(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  TcpipAddress a;
  if (parseTcpipInstr(req.rsrc, &a) != VI_SUCCESS) return VI_ERROR_INV_RSRC_NAME;
  std::vector<net::Address> addrs;
  ViStatus st = net::resolve(a.host, req.deadline, &addrs, why);
  if (st != VI_SUCCESS) return st;
  std::uint16_t port = 0;
  net::Address host;
  st = getPort(addrs, req.deadline, &port, &host, why);
  if (st != VI_SUCCESS) return st;
  net::Fd fd;
  st = net::connectTcp({host}, port, req.deadline, &fd, why);
  if (st != VI_SUCCESS) return st;

  RpcChannel ch(std::move(fd));
  const std::uint32_t xid = ch.nextXid();
  // An open that asks for an exclusive lock links holding the device's:
  // the instrument may wait for it the open's time-out (no longer than the
  // open's deadline leaves), and its answer is awaited until that deadline
  // and a grace.
  const bool lock = (req.mode & VI_EXCLUSIVE_LOCK) != 0;
  const Timing t = timing(req.deadline);
  st = ch.call(vxi11::createLinkCall(xid, static_cast<std::int32_t>(getpid()), a.deviceName, lock,
                                     std::min<std::uint32_t>(req.lockWait, t.io)),
               xid, kSmallReply, lock ? t.local : req.deadline, why);
  if (st == VI_ERROR_CONN_LOST) {
    // Its portmapper named this server and it took the connection: the
    // instrument is there, and refuses a link now (its links all taken,
    // another controller's, busy). Not "no such resource".
    *why = {Detail::Errno, why->code ? why->code : ECONNRESET,
            "the instrument closed or reset the connection instead of answering create_link"};
    return VI_ERROR_RSRC_BUSY;
  }
  if (st != VI_SUCCESS) return st;
  vxi11::CreateLinkResp link;
  const vxi11::Reply rep = vxi11::decodeCreateLink(ch.data(), ch.size(), xid, &link);
  if (rep.verdict != vxi11::Verdict::Ok) {
    *why = replyDetail(rep);
    return VI_ERROR_IO;
  }
  if (link.error != vxi11::kErrNone) {
    *why = vxiDetail(link.error);
    return linkErrorStatus(link.error);
  }
  net::TcpOptions tcp(port);
  tcp.describe(a, host);
  *out = std::make_unique<Vxi11Link>(std::move(ch), link, host, a.board, std::move(tcp),
                                     req.timeout);
  return VI_SUCCESS;
}

namespace {

// A UDP socket with the portmapper GETPORT sent to the broadcast address of
// network ("a.b.c.d/len", or one address alone); none when network is not
// an IPv4 network or the call cannot be sent.
Fd sendBroadcast(const std::string &network, std::uint32_t xid) {
  if (network.empty()) return Fd();
  const std::size_t slash = network.find('/');
  const std::string base = network.substr(0, slash);
  unsigned long prefix = 32;
  if (slash != std::string::npos) {
    const std::string len = network.substr(slash + 1);
    if (len.empty() || len.size() > 2 || len.find_first_not_of("0123456789") != std::string::npos)
      return Fd();
    prefix = std::stoul(len);
    if (prefix > 32) return Fd();
  }
  in_addr addr{};
  if (inet_pton(AF_INET, base.c_str(), &addr) != 1) return Fd();
  const std::uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(vxi11::kPmapPort);
  to.sin_addr.s_addr = htonl(ntohl(addr.s_addr) | ~mask);

  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fd();
  const int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  const std::vector<std::uint8_t> call = vxi11::getPortCall(xid, false);
  if (::sendto(fd.get(), call.data(), call.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to) < 0)
    return Fd();
  return fd;
}

// The portmappers' answers waiting on fd: one name per instrument that has
// the VXI-11 core program. False once kMaxAnswers were read.
bool readBroadcastAnswers(int fd, std::uint32_t xid, std::size_t *answers,
                          std::vector<std::string> *found) {
  while (*answers < kMaxAnswers) {
    std::uint8_t buf[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // EAGAIN: all read
    }
    ++*answers;
    if (static_cast<std::size_t>(n) > sizeof buf || fromLen != sizeof from ||
        from.sin_family != AF_INET)
      continue;
    std::uint16_t port = 0;
    const vxi11::Reply rep = vxi11::decodeGetPort(buf, static_cast<std::size_t>(n), xid, &port);
    if (rep.verdict != vxi11::Verdict::Ok || port == 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    const std::string name = std::string("TCPIP0::") + text + "::inst0::INSTR";
    if (std::find(found->begin(), found->end(), name) == found->end()) found->push_back(name);
  }
  return false;
}

}  // namespace

void listVxi11(const ListRequest &req, std::vector<std::string> *found) {
  const std::uint32_t xid = firstXid();
  const Fd broadcast = sendBroadcast(req.network, xid);
  MdnsFinder finder;
  const bool asking = !req.mdnsInterface.empty() && finder.open(req.mdnsInterface);
  if (broadcast.get() < 0 && !asking) return;
  if (asking) finder.ask();
  // Answers come until the deadline; without one, for a second. Multicast
  // DNS is asked once more a second after the first time, if there is time.
  const Deadline fallback(kListWait);
  const Deadline &until = req.deadline.pollTimeout() < 0 ? fallback : req.deadline;
  const Deadline askAgain(MdnsFinder::kAskAgainMs);
  bool askedAgain = !asking;
  std::size_t answers = 0;
  for (;;) {
    pollfd p[3] = {{broadcast.get(), POLLIN, 0}, {finder.fd4(), POLLIN, 0}, {finder.fd6(), POLLIN, 0}};
    int wait = until.pollTimeout();
    if (!askedAgain && askAgain.pollTimeout() < wait) wait = askAgain.pollTimeout();
    const int r = ::poll(p, 3, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || until.expired()) break;
    if (!askedAgain && askAgain.expired()) {
      finder.ask();
      askedAgain = true;
    }
    if ((p[0].revents & POLLIN) && !readBroadcastAnswers(p[0].fd, xid, &answers, found)) break;
    for (int i = 1; i < 3; ++i)
      if (p[i].revents & POLLIN) finder.receive(p[i].fd);
  }
  if (asking) finder.names(found);
}

}  // namespace visa
