// The TCPIP INSTR transport's device lock and abort channel, against a
// VXI-11 instrument played on loopback (vxi11_peer.h): device_lock and
// device_unlock as they go on the wire and what their errors become, lock on
// open through create_link, plain I/O that never sends a lock time-out, and
// abortTransfer ending a call the instrument sits on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netns.h"
#include "tcpip.h"
#include "../common/sleeping.h"
#include "visa.h"
#include "vxi11_peer.h"

namespace {

using peer::Action;
using peer::Call;
using Clock = std::chrono::steady_clock;

constexpr const char *kInstr = "TCPIP0::127.0.0.1::inst0::INSTR";

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::vector<Call> ofProc(const std::vector<Call> &calls, std::uint32_t proc) {
  std::vector<Call> out;
  for (const Call &c : calls)
    if (c.proc == proc) out.push_back(c);
  return out;
}

// The transport itself, opened as viOpen would with this access mode and an
// open deadline of openMs.
struct Opened {
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  std::unique_ptr<visa::Transport> io;
};

Opened openLink(ViAccessMode mode = VI_NULL, ViUInt32 openMs = 2000,
                const std::string &rsrc = kInstr) {
  visa::Resource r;
  Opened o;
  if (visa::parseResource(rsrc, &r) != VI_SUCCESS) return o;
  const visa::Deadline deadline(openMs);
  const visa::OpenRequest req{r, mode, 2000, deadline, openMs};
  visa::Detail why;
  o.status = visa::openVxi11(req, &o.io, &why);
  return o;
}

// Waits (bounded) until a thread of this process sleeps in recvfrom(): a
// link's call is sent and its reply awaited.
bool aThreadAwaitsAReply() {
  return sleeping::untilAThreadSleepsIn(
      getpid(), [](long nr, unsigned long, unsigned long) { return nr == SYS_recvfrom; }, 3000);
}

visa::IoResult sendText(visa::Transport &io, const std::string &s) {
  return io.send(reinterpret_cast<const ViByte *>(s.data()), s.size(), true, visa::Deadline(2000));
}

visa::IoResult receiveSome(visa::Transport &io, ViUInt32 ms = 2000) {
  ViByte buf[256];
  const visa::ReadRequest req{buf, sizeof buf, false, '\n'};
  return io.receive(req, visa::Deadline(ms));
}

// device_lock's flags and lock_timeout, device_unlock, and the device's
// answers as statuses. An answer that comes late but within the deadline
// the caller gave is still taken: the reply wait is that deadline's.
TEST(Vxi11Lock, LockAndUnlockOnTheWireAndTheirErrors) {
  enum Op { kLock, kUnlock };
  const struct {
    const char *what;
    Op op;
    ViUInt32 waitMs;
    std::int32_t answer;  // -1: the well-behaved peer's own
    int lateMs;
    ViStatus expected;
  } cases[] = {
      {"lock, no wait", kLock, 0, -1, 0, VI_SUCCESS},
      {"lock, waiting up to 1500 ms", kLock, 1500, -1, 0, VI_SUCCESS},
      {"lock, infinite wait", kLock, VI_TMO_INFINITE, -1, 0, VI_SUCCESS},
      {"lock held by another link", kLock, 0, vxi11::kErrLocked, 0, VI_ERROR_RSRC_LOCKED},
      {"lock not had within the wait", kLock, 300, vxi11::kErrLocked, 0, VI_ERROR_RSRC_LOCKED},
      {"lock answered late, within the deadline", kLock, 300, 0, 200, VI_SUCCESS},
      {"lock: an I/O error", kLock, 0, vxi11::kErrIoError, 0, VI_ERROR_IO},
      {"unlock without a lock", kUnlock, 0, -1, 0, VI_ERROR_SESN_NLOCKED},
      {"unlock: the device says none held", kUnlock, 0, vxi11::kErrNoLock, 0,
       VI_ERROR_SESN_NLOCKED},
      {"unlock", kUnlock, 0, 0, 0, VI_SUCCESS},
  };
  for (const auto &c : cases) {
    peer::Vxi11Peer p;
    Opened o = openLink();
    ASSERT_EQ(o.status, VI_SUCCESS) << c.what;
    EXPECT_TRUE(o.io->capabilities().lock);
    if (c.answer >= 0) {
      const std::int32_t answer = c.answer;
      const int late = c.lateMs;
      p.then([=](const Call &call) {
        const std::string reply = peer::errorReply(call.xid, answer);
        return late ? Action{"", false, reply, late} : Action{reply};
      });
    }
    // The caller's deadline: the I/O time-out, the wait and a margin.
    const visa::Deadline deadline(c.waitMs == VI_TMO_INFINITE ? VI_TMO_INFINITE
                                                             : 100 + c.waitMs);
    const ViStatus st =
        c.op == kLock ? o.io->lockDevice(c.waitMs, deadline) : o.io->unlockDevice(deadline);
    EXPECT_EQ(st, c.expected) << c.what;
    const std::vector<Call> calls = p.coreCalls();
    ASSERT_EQ(calls.size(), 2u) << c.what;
    const Call &sent = calls[1];
    EXPECT_EQ(sent.lid, 7) << c.what;
    if (c.op == kLock) {
      EXPECT_EQ(sent.proc, vxi11::kDeviceLock) << c.what;
      EXPECT_EQ(sent.flags, c.waitMs > 0 ? vxi11::kFlagWaitLock : 0u) << c.what;
      EXPECT_EQ(sent.lockTimeout, c.waitMs) << c.what;
    } else {
      EXPECT_EQ(sent.proc, vxi11::kDeviceUnlock) << c.what;
    }
  }
}

// An instrument that answers error 11 to any call with a non-zero
// lock_timeout: plain I/O sends none, so it is served, and so is a lock
// taken without waiting; only a lock that asks to wait is refused.
TEST(Vxi11Lock, PlainIoSendsNoLockTimeoutSoAStrictInstrumentServesIt) {
  peer::Vxi11Peer p;
  p.setStrictLockTimeout(true);
  Opened o = openLink();
  ASSERT_EQ(o.status, VI_SUCCESS);
  visa::Transport &io = *o.io;
  const visa::Deadline d(2000);
  EXPECT_EQ(sendText(io, "*IDN?\n").status, VI_SUCCESS);
  p.say("SIM\n");
  EXPECT_EQ(receiveSome(io).status, VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(io.readStatusByte(&stb, d), VI_SUCCESS);
  EXPECT_EQ(io.clear(d), VI_SUCCESS);
  EXPECT_EQ(io.trigger(d), VI_SUCCESS);
  EXPECT_EQ(io.controlRen(VI_GPIB_REN_ASSERT, d), VI_SUCCESS);
  EXPECT_EQ(io.lockDevice(0, d), VI_SUCCESS);
  EXPECT_EQ(sendText(io, "*CLS\n").status, VI_SUCCESS);
  EXPECT_EQ(io.unlockDevice(d), VI_SUCCESS);
  EXPECT_EQ(io.lockDevice(1000, visa::Deadline(2000)), VI_ERROR_RSRC_LOCKED);
  for (const Call &c : p.coreCalls()) {
    const bool waits = c.proc == vxi11::kDeviceLock && c.lockTimeout != 0;
    EXPECT_EQ(c.flags & vxi11::kFlagWaitLock, waits ? 1u : 0u) << c.proc;
    if (c.proc != vxi11::kDeviceLock) {
      EXPECT_EQ(c.lockTimeout, 0u) << c.proc;
    }
  }
}

// viOpen asking for an exclusive lock links holding the device's lock,
// which may be waited for as long as the open's time-out (within what its
// deadline leaves); one that does not asks for none. A lock the instrument
// refuses leaves no session. The lock so taken is the session's exclusive
// lock: viUnlock lets it go with device_unlock.
TEST(Vxi11Lock, LockOnOpenIsCreateLinksLockDevice) {
  const struct {
    ViAccessMode mode;
    ViUInt32 openTimeout;
    std::int32_t linkError;
    ViStatus expected;
    std::uint32_t lockTimeout;  // sent in create_link
  } cases[] = {
      {VI_NULL, 700, 0, VI_SUCCESS, 0},
      {VI_EXCLUSIVE_LOCK, 700, 0, VI_SUCCESS, 700},
      {VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, 0, VI_SUCCESS, 0},
      {VI_EXCLUSIVE_LOCK, 700, vxi11::kErrLocked, VI_ERROR_RSRC_LOCKED, 700},
  };
  for (const auto &c : cases) {
    const std::string what = std::to_string(c.mode) + "/" + std::to_string(c.openTimeout) + "/" +
                             std::to_string(c.linkError);
    peer::Vxi11Peer p;
    p.setLinkError(c.linkError);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, kInstr, c.mode, c.openTimeout, &vi), c.expected) << what;
    const std::vector<Call> links = ofProc(p.coreCalls(), vxi11::kCreateLink);
    ASSERT_EQ(links.size(), 1u) << what;
    const bool lock = c.mode == VI_EXCLUSIVE_LOCK;
    EXPECT_EQ(links[0].lockDevice, lock ? 1u : 0u) << what;
    EXPECT_EQ(links[0].lockTimeout, c.lockTimeout) << what;
    if (c.expected != VI_SUCCESS) {
      EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL)) << what;
      viClose(rm);
      continue;
    }
    EXPECT_EQ(p.locked(), lock) << what;
    EXPECT_EQ(viUnlock(vi), lock ? VI_SUCCESS : VI_ERROR_SESN_NLOCKED) << what;
    EXPECT_FALSE(p.locked()) << what;
    EXPECT_EQ(ofProc(p.coreCalls(), vxi11::kDeviceUnlock).size(), lock ? 1u : 0u) << what;
    viClose(rm);
  }
}

// Through the C API: only the outermost exclusive viLock and viUnlock reach
// the instrument (the session counts the nesting); a lock with a time-out
// lets the instrument wait that long; a shared lock stays in the library.
TEST(Vxi11Lock, OnlyTheOutermostExclusiveLockReachesTheInstrument) {
  peer::Vxi11Peer p;
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, kInstr, VI_NULL, 0, &vi), VI_SUCCESS);
  auto locks = [&] { return ofProc(p.coreCalls(), vxi11::kDeviceLock); };
  auto unlocks = [&] { return ofProc(p.coreCalls(), vxi11::kDeviceUnlock).size(); };
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 1000, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  ASSERT_EQ(locks().size(), 1u);
  EXPECT_EQ(locks()[0].flags, 0u);
  EXPECT_EQ(locks()[0].lockTimeout, 0u);
  EXPECT_TRUE(p.locked());
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(unlocks(), 0u);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(unlocks(), 1u);
  EXPECT_FALSE(p.locked());
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 1500, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(locks().size(), 2u);
  EXPECT_EQ(locks()[1].flags, vxi11::kFlagWaitLock);
  EXPECT_GT(locks()[1].lockTimeout, 1000u);
  EXPECT_LE(locks()[1].lockTimeout, 1500u);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  ViChar key[256] = "";
  EXPECT_EQ(viLock(vi, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(locks().size(), 2u);
  EXPECT_EQ(unlocks(), 2u);
  viClose(rm);
}

// A lock the instrument refuses (another controller holds it) is
// VI_ERROR_RSRC_LOCKED when viLock may not wait, its time-out when the
// instrument waited for it in vain; either leaves the session without any
// lock.
TEST(Vxi11Lock, ALockTheInstrumentRefusesLeavesNoLock) {
  const struct {
    ViUInt32 timeout;
    ViStatus expected;
  } cases[] = {{VI_TMO_IMMEDIATE, VI_ERROR_RSRC_LOCKED}, {300, VI_ERROR_TMO}};
  for (const auto &c : cases) {
    const ViUInt32 timeout = c.timeout;
    peer::Vxi11Peer p;
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, kInstr, VI_NULL, 0, &vi), VI_SUCCESS);
    p.then([](const Call &call) { return Action{peer::errorReply(call.xid, vxi11::kErrLocked)}; });
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, timeout, VI_NULL, VI_NULL), c.expected) << timeout;
    ViAccessMode state = 99;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    EXPECT_EQ(state, static_cast<ViAccessMode>(VI_NO_LOCK)) << timeout;
    EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED) << timeout;
    EXPECT_EQ(ofProc(p.coreCalls(), vxi11::kDeviceUnlock).size(), 0u) << timeout;
    viClose(rm);
  }
}

// abortTransfer from another thread while a read or a write waits on an
// instrument that sits on it. With an abort channel that answers, the
// instrument ends the call with error 23 and the link goes on; with one
// that does not answer, or none, the wait is ended here, within the
// abort's bound, and the link is lost. Nothing reaches the abort channel
// before the first abort. The time-out is 20 s: the limits are hang
// guards.
TEST(Vxi11Lock, AbortTransferEndsTheCallInFlight) {
  using Abort = peer::Vxi11Peer::Abort;
  const struct {
    const char *what;
    Abort mode;
    bool reading;
    ViStatus after;  // a write after it
    long limitMs;
  } cases[] = {
      {"read, abort answered", Abort::Answer, true, VI_SUCCESS, 400},
      {"write, abort answered", Abort::Answer, false, VI_SUCCESS, 400},
      {"read, abort channel silent", Abort::Silent, true, VI_ERROR_CONN_LOST, 1500},
      {"read, no abort channel", Abort::None, true, VI_ERROR_CONN_LOST, 400},
  };
  for (const auto &c : cases) {
    peer::Vxi11Peer p;
    p.setAbort(c.mode);
    Opened o = openLink();
    ASSERT_EQ(o.status, VI_SUCCESS) << c.what;
    visa::Transport &io = *o.io;
    p.then([](const Call &) { return Action{}; });  // sits on the next call
    visa::IoResult r;
    std::thread job([&] {
      const ViByte x = 'x';
      r = c.reading ? receiveSome(io, 20000) : io.send(&x, 1, true, visa::Deadline(20000));
    });
    EXPECT_TRUE(p.waitCall(c.reading ? vxi11::kDeviceRead : vxi11::kDeviceWrite)) << c.what;
    EXPECT_EQ(p.abortConnections(), 0) << c.what;
    const auto t0 = Clock::now();
    io.abortTransfer();
    job.join();
    EXPECT_LT(msSince(t0), c.limitMs) << c.what;
    EXPECT_EQ(r.status, VI_ERROR_ABORT) << c.what;
    EXPECT_EQ(r.count, 0u) << c.what;
    EXPECT_EQ(sendText(io, "*CLS\n").status, c.after) << c.what;
    std::vector<Call> aborts;
    for (const Call &call : p.calls())
      if (call.prog == vxi11::kAsyncProg) aborts.push_back(call);
    if (c.mode == Abort::None) {
      EXPECT_EQ(p.abortConnections(), 0) << c.what;
      continue;
    }
    ASSERT_EQ(aborts.size(), 1u) << c.what;
    EXPECT_EQ(aborts[0].vers, 1u) << c.what;
    EXPECT_EQ(aborts[0].proc, vxi11::kDeviceAbort) << c.what;
    EXPECT_EQ(aborts[0].lid, 7) << c.what;
  }
}

// An abort with nothing in flight changes nothing: the next read is served,
// and a second abort reuses the abort channel's connection.
TEST(Vxi11Lock, AbortWithNothingInFlightLeavesTheLinkAsItWas) {
  peer::Vxi11Peer p;
  Opened o = openLink();
  ASSERT_EQ(o.status, VI_SUCCESS);
  const auto t0 = Clock::now();
  o.io->abortTransfer();
  o.io->abortTransfer();
  EXPECT_LT(msSince(t0), 400);
  p.say("ok\n");
  const visa::IoResult r = receiveSome(*o.io);
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(p.abortConnections(), 1);
}

// Against fgsim: a second link is refused the lock at once, or waits and
// has it when the first unlocks; plain I/O of the link without it is
// refused meanwhile; an open asking for the lock is refused within its
// time-out while another link holds it, and has it once that link is gone.
TEST(Vxi11Lock, FgsimHandsItsLockFromLinkToLink) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A"}, 1)) << sim.log();
  const std::string rsrc = sim.addresses[0] + "::INSTR";
  Opened a = openLink(VI_NULL, 2000, rsrc), b = openLink(VI_NULL, 2000, rsrc);
  ASSERT_EQ(a.status, VI_SUCCESS);
  ASSERT_EQ(b.status, VI_SUCCESS);
  EXPECT_EQ(a.io->lockDevice(0, visa::Deadline(2000)), VI_SUCCESS);
  EXPECT_EQ(b.io->lockDevice(0, visa::Deadline(2000)), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(sendText(*b.io, "*IDN?\n").status, VI_ERROR_RSRC_LOCKED);
  ViStatus waited = VI_ERROR_SYSTEM_ERROR;
  std::thread waiter([&] { waited = b.io->lockDevice(10000, visa::Deadline(13000)); });
  // b's device_lock is on its way (fgsim takes it before a's unlock); then
  // a lets go.
  EXPECT_TRUE(aThreadAwaitsAReply());
  const auto t0 = Clock::now();
  EXPECT_EQ(a.io->unlockDevice(visa::Deadline(2000)), VI_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, VI_SUCCESS);
  EXPECT_LT(msSince(t0), 2000);  // of 10 s
  EXPECT_EQ(sendText(*a.io, "*IDN?\n").status, VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(a.io->unlockDevice(visa::Deadline(2000)), VI_ERROR_SESN_NLOCKED);
  const auto t1 = Clock::now();
  Opened c = openLink(VI_EXCLUSIVE_LOCK, 200, rsrc);
  EXPECT_EQ(c.status, VI_ERROR_RSRC_LOCKED);
  EXPECT_LT(msSince(t1), 1000);
  b.io.reset();  // destroy_link lets its lock go
  c = openLink(VI_EXCLUSIVE_LOCK, 200, rsrc);
  EXPECT_EQ(c.status, VI_SUCCESS);
  EXPECT_EQ(sendText(*a.io, "*IDN?\n").status, VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(sendText(*c.io, "*IDN?\n").status, VI_SUCCESS);
  EXPECT_NE(sim.log().find("device_lock waits up to 10000 ms"), std::string::npos) << sim.log();
  EXPECT_NE(sim.log().find("device_lock goes on"), std::string::npos) << sim.log();
  EXPECT_NE(sim.log().find("create_link refused: locked by link"), std::string::npos) << sim.log();
}

// Against fgsim withholding its replies: abortTransfer ends the read that
// waits for one with VI_ERROR_ABORT, fgsim's own error 23, and the link
// goes on.
TEST(Vxi11Lock, FgsimEndsASilentReadOnDeviceAbort) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--misbehave", "silent", "33220A"}, 1)) << sim.log();
  Opened o = openLink(VI_NULL, 2000, sim.addresses[0] + "::INSTR");
  ASSERT_EQ(o.status, VI_SUCCESS);
  ASSERT_EQ(sendText(*o.io, "*IDN?\n").status, VI_SUCCESS);
  visa::IoResult r;
  std::thread job([&] { r = receiveSome(*o.io, 20000); });
  // The read is on its way: fgsim takes it before the abort channel's
  // connection, which comes after.
  EXPECT_TRUE(aThreadAwaitsAReply());
  const auto t0 = Clock::now();
  o.io->abortTransfer();
  job.join();
  EXPECT_LT(msSince(t0), 400);
  EXPECT_EQ(r.status, VI_ERROR_ABORT);
  EXPECT_EQ(sendText(*o.io, "*CLS\n").status, VI_SUCCESS);
  EXPECT_NE(sim.log().find("call aborted"), std::string::npos) << sim.log();
}

// viTerminate of a viReadAsync that waits on fgsim withholding its reply,
// through the C API: device_abort goes out, the job completes with
// VI_ERROR_ABORT long before its time-out, and the session goes on.
TEST(Vxi11Lock, ViTerminateEndsAnAsyncReadOnASilentInstrument) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--misbehave", "silent", "33220A"}, 1)) << sim.log();
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, (sim.addresses[0] + "::INSTR").c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
  ViByte buf[100];
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &job), VI_SUCCESS);
  EXPECT_TRUE(aThreadAwaitsAReply());
  const auto t0 = Clock::now();
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 2000, &type, &ctx), VI_SUCCESS);
  EXPECT_LT(msSince(t0), 400);  // of 20 s
  ViStatus status = VI_SUCCESS;
  ViJobId id = VI_NULL;
  ViUInt32 count = 99;  // VI_ATTR_RET_COUNT_32: this width whatever the platform
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_JOB_ID, &id), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count), VI_SUCCESS);
  EXPECT_EQ(status, VI_ERROR_ABORT);
  EXPECT_EQ(id, job);
  EXPECT_EQ(count, 0u);
  viClose(ctx);
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &n), VI_SUCCESS);
  viClose(rm);
  EXPECT_NE(sim.log().find("call aborted"), std::string::npos) << sim.log();
}

}  // namespace
