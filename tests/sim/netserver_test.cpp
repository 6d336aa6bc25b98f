// The simulator's RPC handling without sockets: portmapper, VXI-11 core and
// abort channels, raw socket lines, misbehaviour modes and hostile calls,
// driven through NetServer with a clock the test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "factory.h"
#include "log.h"
#include "models.h"
#include "netserver.h"
#include "rpc_util.h"
#include "vxi11intr.h"

namespace {

using namespace rpctest;
using sim::Channel;
namespace vx = vxi11;

constexpr std::uint16_t kAbortPort = 777;
constexpr std::uint16_t kCorePort = 4321;  // 0x10E1: universal address ".16.225"

// Wraps a NetServer with two devices, the 33220A as "inst0" and the FG503 as "gpib0,5", plus an
// abort port and a portmapper entry for the core program. Calls are fed as whole records at the
// test's clock `now`, and each call gets the next xid.
struct Server {
  explicit Server(sim::Misbehaviour m = {}, std::uint32_t maxRecv = 65536)
      : s([this](const std::string &l) { log.push_back(l); }, m, maxRecv) {
    std::string why;
    // The 33220A is added first; MisbehaviourModes and SocketLinesAndTheirMisbehaviour reach it as
    // device(0) and cast it to A33220a.
    s.addDevice("inst0", sim::make("33220A", {}, &why));
    s.addDevice("gpib0,5", sim::make("FG503", {}, &why));
    s.setAbortPort(kAbortPort);
    s.addMapping(vxi11::kCoreProg, 1, vxi11::kIpprotoTcp, kCorePort);
  }

  // A whole record on a connection; the outputs it caused.
  std::vector<sim::Output> feed(const Bytes &message, std::uint64_t conn = 1,
                                Channel ch = Channel::Core, bool loopback = true) {
    // Exactly the message's bytes on the heap, so a read past them shows.
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[message.size() + 1]);
    // memcpy is skipped for an empty message, whose data() may be null.
    if (!message.empty()) std::memcpy(buf.get(), message.data(), message.size());
    // The fourth field is the client address, so changing srv.client makes later calls come from
    // another host, as LinksAreSharedOutPerClient does.
    sim::Peer peer{loopback, "127.0.0.1", false, client};
    // Passing `now` makes every deadline the call sets relative to the test's clock, for example
    // 1000 + 250 = 1250.
    s.record(conn, ch, peer, buf.get(), message.size(), now);
    // Drains all queued output, including outputs of other connections that this record released.
    return s.takeOutput();
  }
  // A call answered at once: its reply.
  Reply call(std::uint32_t proc, const Args &args, std::uint64_t conn = 1,
             Channel ch = Channel::Core, std::uint32_t prog = vxi11::kCoreProg,
             std::uint32_t vers = 1) {
    // On the portmap channel the core-program default becomes portmapper version 2, so callers
    // need not name it; the comma lets the single if set both values.
    if (ch == Channel::Portmap && prog == vxi11::kCoreProg) prog = vxi11::kPmapProg, vers = 2;
    const std::vector<sim::Output> out = feed(callMessage(++xid, prog, vers, proc, args), conn, ch);
    // A call that waits, or that releases several outputs, yields a default Reply rather than a
    // guess at which output answers it.
    if (out.size() != 1) return Reply{};
    return parseReply(unrecord(out[0].bytes));
  }
  std::int32_t link(const std::string &device, std::uint64_t conn = 1) {
    Reply r = call(vx::kCreateLink, [&](rpc::XdrWriter &w) {
      // create_link arguments: client id 7, lockDevice off, lock timeout 0, then the device name.
      w.i32(7), w.u32(0), w.u32(0), w.string(device);
    }, conn);
    rpc::XdrReader res = r.results();
    // error starts non-zero, so a reply too short to read counts as a refusal.
    std::uint32_t error = 1, lid = 0;
    res.u32(&error), res.u32(&lid);
    // Refusal is -1; callers count grants with lid > 0.
    return error == 0 ? static_cast<std::int32_t>(lid) : -1;
  }
  Args writeArgs(std::int32_t lid, const std::string &data, std::uint32_t flags = vx::kFlagEnd) {
    return [=](rpc::XdrWriter &w) {
      // device_write arguments: link id, I/O timeout 1000 ms, lock timeout 0, flags (END unless
      // given), then the data.
      w.i32(lid), w.u32(1000), w.u32(0), w.u32(flags), w.string(data);
    };
  }
  Args readArgs(std::int32_t lid, std::uint32_t size = 4096, std::uint32_t flags = 0,
                std::uint32_t termChar = '\n', std::uint32_t io = 1000) {
    return [=](rpc::XdrWriter &w) {
      // device_read arguments in order: link id, requested size, I/O timeout, lock timeout 0,
      // flags, termination character.
      w.i32(lid), w.u32(size), w.u32(io), w.u32(0), w.u32(flags), w.u32(termChar);
    };
  }
  Args generic(std::int32_t lid, std::uint32_t flags = 0, std::uint32_t lockTimeout = 0) {
    // Arguments shared by the generic calls: link id, flags, lock timeout, I/O timeout 1000 ms.
    return [=](rpc::XdrWriter &w) { w.i32(lid), w.u32(flags), w.u32(lockTimeout), w.u32(1000); };
  }
  std::int64_t write(std::int32_t lid, const std::string &data, std::uint64_t conn = 1) {
    // The first result word is the VXI-11 error code, 0 on success.
    return call(vx::kDeviceWrite, writeArgs(lid, data), conn).first();
  }
  ReadResult read(std::int32_t lid, std::uint32_t size = 4096, std::uint32_t flags = 0,
                  std::uint32_t termChar = '\n') {
    ReadResult rr;
    // readResult's return value is ignored here, so on a bad reply rr keeps its defaults.
    readResult(call(vx::kDeviceRead, readArgs(lid, size, flags, termChar)), &rr);
    return rr;
  }
  std::string logText() const {
    std::string t;
    for (const std::string &l : log) t += l + "\n";
    return t;
  }

  std::vector<std::string> log;
  std::string client = "127.0.0.1";  // the address calls come from
  sim::NetServer s;
  // Starts at 1000 so deadlines read plainly: a 250 ms timeout falls due at 1250.
  std::int64_t now = 1000;
  // Pre-incremented by call, so the first call carries 0x101.
  std::uint32_t xid = 0x100;
};

const std::string kIdn = "Agilent Technologies,33220A,SIM0000001,1.00-sim\n";

// Names match regardless of case but otherwise exactly, so a trailing space or an empty name is
// refused. Every reply, refusals included, carries the abort port and maxRecvSize and exactly four
// words.
TEST(NetServer, CreateLinkByDeviceName) {
  struct Case {
    const char *device;
    std::int32_t error;
  };
  const Case cases[] = {
      {"inst0", 0}, {"INST0", 0}, {"gpib0,5", 0}, {"GPIB0,5", 0},
      {"gpib0,10", vx::kErrNoDevice}, {"inst1", vx::kErrNoDevice},
      {"", vx::kErrNoDevice}, {"inst0 ", vx::kErrNoDevice},
  };
  Server srv;
  std::vector<std::uint32_t> lids;
  for (const Case &c : cases) {
    Reply r = srv.call(vx::kCreateLink, [&](rpc::XdrWriter &w) {
      w.i32(1234), w.u32(0), w.u32(0), w.string(c.device);
    });
    ASSERT_TRUE(r.ok && r.h.acceptStat == rpc::kSuccess) << c.device;
    rpc::XdrReader res = r.results();
    std::uint32_t error = 99, lid = 0, abortPort = 0, maxRecv = 0;
    ASSERT_TRUE(res.u32(&error) && res.u32(&lid) && res.u32(&abortPort) && res.u32(&maxRecv));
    EXPECT_EQ(static_cast<std::int32_t>(error), c.error) << c.device;
    EXPECT_EQ(abortPort, kAbortPort) << c.device;
    EXPECT_EQ(maxRecv, 65536u) << c.device;
    EXPECT_EQ(res.left(), 0u) << c.device;
    if (error == 0) lids.push_back(lid);
  }
  // Successive granted links must get distinct ids.
  for (std::size_t i = 1; i < lids.size(); ++i) EXPECT_NE(lids[i], lids[i - 1]);
  EXPECT_NE(srv.logText().find("create_link to unknown device 'gpib0,10' refused"),
            std::string::npos);
}

TEST(NetServer, ReadsEndAtEndTermCharOrCount) {
  struct Case {
    const char *what;
    std::string written;
    std::uint32_t size, flags, termChar;
    std::vector<std::pair<std::string, std::uint32_t>> reads;  // data, reason
  };
  // A count equal to the reply's length ends both by count and by END, so both reason bits are
  // set.
  const std::uint32_t n = static_cast<std::uint32_t>(kIdn.size());
  const Case cases[] = {
      {"whole reply", "*IDN?\n", 4096, 0, 0, {{kIdn, vx::kReasonEnd}}},
      {"END without a line feed ends the query", "*IDN?", 4096, 0, 0, {{kIdn, vx::kReasonEnd}}},
      {"count smaller than the reply", "*IDN?\n", 30, 0, 0,
       {{kIdn.substr(0, 30), vx::kReasonReqCnt}, {kIdn.substr(30), vx::kReasonEnd}}},
      {"count exactly the reply", "*IDN?\n", n, 0, 0, {{kIdn, vx::kReasonReqCnt | vx::kReasonEnd}}},
      {"termination character", "*IDN?\n", 4096, vx::kFlagTermChrSet, ',',
       {{"Agilent Technologies,", vx::kReasonChr}, {"33220A,", vx::kReasonChr}}},
      {"termination character at the end", "*IDN?\n", 4096, vx::kFlagTermChrSet, '\n',
       {{kIdn, vx::kReasonChr | vx::kReasonEnd}}},
      {"termination character not set: ignored", "*IDN?\n", 4096, 0, ',',
       {{kIdn, vx::kReasonEnd}}},
      {"two units, one reply", "FREQ?;FUNC?\n", 4096, 0, 0,
       {{"+1.000000000000000E+03;SIN\n", vx::kReasonEnd}}},
  };
  for (const Case &c : cases) {
    // A fresh server per case, so no unread reply is carried from one case into the next.
    Server srv;
    const std::int32_t lid = srv.link("inst0");
    EXPECT_EQ(srv.write(lid, c.written), 0) << c.what;
    for (const auto &expect : c.reads) {
      const ReadResult rr = srv.read(lid, c.size, c.flags, c.termChar);
      EXPECT_EQ(rr.error, 0) << c.what;
      EXPECT_EQ(rr.data, expect.first) << c.what;
      EXPECT_EQ(rr.reason, expect.second) << c.what;
    }
  }
}

TEST(NetServer, WriteReplyAndStatusByte) {
  Server srv;
  const std::int32_t lid = srv.link("inst0");
  Reply w = srv.call(vx::kDeviceWrite, srv.writeArgs(lid, "*IDN?\n"));
  rpc::XdrReader res = w.results();
  std::uint32_t error = 9, size = 0;
  ASSERT_TRUE(res.u32(&error) && res.u32(&size));
  EXPECT_EQ(error, 0u);
  // size is the number of bytes accepted: all six of "*IDN?\n".
  EXPECT_EQ(size, 6u);
  // MAV while the reply waits, gone once it is read or cleared.
  auto stb = [&] {
    const Reply rep = srv.call(vx::kDeviceReadStb, srv.generic(lid));
    rpc::XdrReader r = rep.results();
    std::uint32_t e = 9, v = 0;
    r.u32(&e), r.u32(&v);
    EXPECT_EQ(e, 0u);
    return v;
  };
  // 0x10 is the MAV bit of the status byte.
  EXPECT_EQ(stb() & 0x10, 0x10u);
  EXPECT_EQ(srv.read(lid).data, kIdn);
  EXPECT_EQ(stb() & 0x10, 0u);
  srv.write(lid, "*IDN?\n");
  EXPECT_EQ(srv.call(vx::kDeviceClear, srv.generic(lid)).first(), 0);
  EXPECT_EQ(stb() & 0x10, 0u);
  // A message cut short by the clear is gone too: the next one stands alone.
  srv.call(vx::kDeviceWrite, srv.writeArgs(lid, "FRE", 0));
  srv.call(vx::kDeviceClear, srv.generic(lid));
  srv.write(lid, "FUNC?\n");
  EXPECT_EQ(srv.read(lid).data, "SIN\n");
  // A model without a status byte answers 0.
  const std::int32_t fg = srv.link("gpib0,5");
  const Reply fgStb = srv.call(vx::kDeviceReadStb, srv.generic(fg));
  rpc::XdrReader r = fgStb.results();
  std::uint32_t e = 9, v = 9;
  ASSERT_TRUE(r.u32(&e) && r.u32(&v));
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(v, 0u);
}

TEST(NetServer, ReadWithNothingWaitsItsTimeOut) {
  Server srv;
  const std::int32_t lid = srv.link("inst0");
  // An empty output means the read is held; its I/O timeout is 250 ms and its termination
  // character 0.
  EXPECT_TRUE(srv.feed(callMessage(0x50, vxi11::kCoreProg, 1, vx::kDeviceRead,
                                   srv.readArgs(lid, 4096, 0, 0, 250)))
                  .empty());
  EXPECT_TRUE(srv.s.waiting(1));
  EXPECT_FALSE(srv.s.waiting(2));
  // Deadline = now + io timeout = 1000 + 250.
  EXPECT_EQ(srv.s.nextDeadline(), 1250);
  // One millisecond early nothing fires; the reply comes at exactly 1250, so a deadline is reached
  // when the clock equals it.
  srv.s.tick(1249);
  EXPECT_TRUE(srv.s.takeOutput().empty());
  srv.s.tick(1250);
  std::vector<sim::Output> out = srv.s.takeOutput();
  ASSERT_EQ(out.size(), 1u);
  ReadResult rr;
  Reply rep = parseReply(unrecord(out[0].bytes));
  ASSERT_TRUE(readResult(rep, &rr));
  EXPECT_EQ(rep.h.xid, 0x50u);
  EXPECT_EQ(rr.error, vx::kErrIoTimeout);
  EXPECT_EQ(rr.data, "");
  EXPECT_FALSE(srv.s.waiting(1));
  // The instrument noted the read with nothing to read, and the log shows it.
  srv.write(lid, "SYST:ERR?\n");
  // The read that timed out with nothing to read queued -420 in the instrument's error queue.
  EXPECT_EQ(srv.read(lid).data, "-420,\"Query UNTERMINATED\"\n");
  EXPECT_NE(srv.logText().find("!! -420,\"Query UNTERMINATED\""), std::string::npos);

  // A reply made for another link's query ends the wait at once.
  const std::int32_t other = srv.link("inst0", 2);
  // Connection 1's read waits; the other link is on the same device, so its write releases two
  // outputs: its own write reply on connection 2 and the held read on connection 1.
  srv.feed(callMessage(0x51, vxi11::kCoreProg, 1, vx::kDeviceRead, srv.readArgs(lid)));
  EXPECT_TRUE(srv.s.waiting(1));
  std::vector<sim::Output> both =
      srv.feed(callMessage(0x52, vxi11::kCoreProg, 1, vx::kDeviceWrite, srv.writeArgs(other, "*IDN?\n")), 2);
  ASSERT_EQ(both.size(), 2u);
  for (const sim::Output &o : both) {
    Reply r = parseReply(unrecord(o.bytes));
    if (o.conn == 1) {
      ASSERT_TRUE(readResult(r, &rr));
      EXPECT_EQ(rr.data, kIdn);
    }
  }
}

TEST(NetServer, AbortEndsAWaitingCall) {
  Server srv;
  const std::int32_t lid = srv.link("inst0");
  // A read held on connection 1 for the abort to end.
  srv.feed(callMessage(0x60, vxi11::kCoreProg, 1, vx::kDeviceRead, srv.readArgs(lid)));
  ASSERT_TRUE(srv.s.waiting(1));
  auto abortCall = [&](std::int32_t id) {
    // device_abort goes on the abort channel (connection 5, the async program) and names the link
    // by id.
    return srv.feed(callMessage(0x61, vxi11::kAsyncProg, 1, vx::kDeviceAbort,
                                [&](rpc::XdrWriter &w) { w.i32(id); }),
                    5, Channel::Abort);
  };
  std::vector<sim::Output> out = abortCall(lid);
  ASSERT_EQ(out.size(), 2u);
  Reply aborted = parseReply(unrecord(out[0].bytes));
  Reply answer = parseReply(unrecord(out[1].bytes));
  // The two outputs may come in either order, so they are told apart by connection: the aborted
  // read belongs to connection 1.
  if (out[0].conn != 1) std::swap(aborted, answer);
  ReadResult rr;
  ASSERT_TRUE(readResult(aborted, &rr));
  EXPECT_EQ(rr.error, vx::kErrAbort);
  EXPECT_EQ(answer.first(), 0);
  EXPECT_FALSE(srv.s.waiting(1));
  // Nothing in progress: 0; an unknown link: 4; NULL answers on the abort channel.
  EXPECT_EQ(parseReply(unrecord(abortCall(lid)[0].bytes)).first(), 0);
  EXPECT_EQ(parseReply(unrecord(abortCall(lid + 100)[0].bytes)).first(), vx::kErrInvalidLink);
  Reply ping = srv.call(0, {}, 5, Channel::Abort, vxi11::kAsyncProg, 1);
  EXPECT_TRUE(ping.ok && ping.h.acceptStat == rpc::kSuccess);
}

TEST(NetServer, LocksBelongToLinks) {
  Server srv;
  // Two links to one device from different connections; locks are per link, not per device.
  const std::int32_t a = srv.link("inst0", 1);
  const std::int32_t b = srv.link("inst0", 2);
  auto lockArgs = [](std::int32_t lid, std::uint32_t flags, std::uint32_t ms) -> Args {
    return [=](rpc::XdrWriter &w) { w.i32(lid), w.u32(flags), w.u32(ms); };
  };
  auto unlockArgs = [](std::int32_t lid) -> Args { return [=](rpc::XdrWriter &w) { w.i32(lid); }; };
  EXPECT_EQ(srv.call(vx::kDeviceLock, lockArgs(a, 0, 0), 1).first(), 0);
  // A second lock by the holder succeeds without nesting, so the single unlock below frees it.
  EXPECT_EQ(srv.call(vx::kDeviceLock, lockArgs(a, 0, 0), 1).first(), 0);  // no nesting
  // Without the waitlock flag another link is refused at once.
  EXPECT_EQ(srv.write(b, "*IDN?\n", 2), vx::kErrLocked);
  EXPECT_EQ(srv.call(vx::kDeviceReadStb, srv.generic(b), 2).first(), vx::kErrLocked);
  EXPECT_EQ(srv.call(vx::kDeviceUnlock, unlockArgs(b), 2).first(), vx::kErrNoLock);
  // With waitlock, b waits for the lock; a's unlock hands it over.
  EXPECT_TRUE(srv.feed(callMessage(0x70, vxi11::kCoreProg, 1, vx::kDeviceLock,
                                   lockArgs(b, vx::kFlagWaitLock, 5000)), 2)
                  .empty());
  EXPECT_TRUE(srv.s.waiting(2));
  // The unlock releases two outputs, a's unlock reply and b's delayed grant, and both carry error
  // 0.
  std::vector<sim::Output> out = srv.feed(
      callMessage(0x71, vxi11::kCoreProg, 1, vx::kDeviceUnlock, unlockArgs(a)), 1);
  ASSERT_EQ(out.size(), 2u);
  for (const sim::Output &o : out) EXPECT_EQ(parseReply(unrecord(o.bytes)).first(), 0);
  // A wait that runs out: 11 at its deadline.
  srv.feed(callMessage(0x72, vxi11::kCoreProg, 1, vx::kDeviceWrite,
                       [&](rpc::XdrWriter &w) {
                         w.i32(a), w.u32(1000), w.u32(300), w.u32(vx::kFlagWaitLock | vx::kFlagEnd),
                             w.string("*RST\n");
                       }),
           1);
  ASSERT_TRUE(srv.s.waiting(1));
  srv.s.tick(srv.now + 300);
  out = srv.s.takeOutput();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parseReply(unrecord(out[0].bytes)).first(), vx::kErrLocked);
  // b's connection closing destroys its link and frees the device.
  srv.s.closed(2, srv.now);
  EXPECT_EQ(srv.write(b, "*IDN?\n", 2), vx::kErrInvalidLink);
  EXPECT_EQ(srv.call(vx::kDeviceLock, lockArgs(a, 0, 0), 1).first(), 0);
  // destroy_link releases the lock; a second destroy finds no link.
  const auto destroy = [](std::int32_t lid) -> Args { return [=](rpc::XdrWriter &w) { w.i32(lid); }; };
  // destroy_link drops a's lock as well; the second destroy finds no link.
  EXPECT_EQ(srv.call(vx::kDestroyLink, destroy(a), 1).first(), 0);
  EXPECT_EQ(srv.call(vx::kDestroyLink, destroy(a), 1).first(), vx::kErrInvalidLink);
  // A fresh link on a third connection can write, proving the device is no longer locked.
  const std::int32_t c = srv.link("inst0", 3);
  EXPECT_EQ(srv.write(c, "*IDN?\n", 3), 0);
}

// A second link waits for the lock (device_lock with waitlock, or
// create_link with lockDevice) without holding up the holder or another
// device's link, and has it once the holder lets go, whichever way it does;
// every change of the lock is logged.
TEST(NetServer, AWaitingLinkGetsTheLockHoweverTheHolderLetsGo) {
  // How the second link waits, and how the holder lets go; kCreateLink is not combined with
  // kDestroy.
  enum Waiter { kDeviceLock, kCreateLink };
  enum Freed { kUnlock, kDestroy, kClosed };
  const struct {
    Waiter waiter;
    Freed freed;
    const char *released;  // the log's line for it
  } cases[] = {
      {kDeviceLock, kUnlock, "unlocked by link 1"},
      {kDeviceLock, kDestroy, "link 1 destroyed, its lock released"},
      {kDeviceLock, kClosed, "link 1 destroyed: its connection closed, its lock released"},
      {kCreateLink, kUnlock, "unlocked by link 1"},
      {kCreateLink, kClosed, "link 1 destroyed: its connection closed, its lock released"},
  };
  for (const auto &c : cases) {
    // Enum values as numbers, to label failures.
    const std::string what = std::to_string(c.waiter) + "/" + std::to_string(c.freed);
    Server srv;
    const std::int32_t a = srv.link("inst0", 1);
    // A link to the other device, on its own connection, which must keep working while inst0 is
    // locked.
    const std::int32_t other = srv.link("gpib0,5", 4);
    EXPECT_EQ(srv.call(vx::kDeviceLock, [&](rpc::XdrWriter &w) { w.i32(a), w.u32(0), w.u32(0); }, 1)
                  .first(), 0) << what;
    std::int32_t b = -1;
    Bytes waiting;
    if (c.waiter == kDeviceLock) {
      b = srv.link("inst0", 2);
      // In this case a is link 1, other link 2 and b link 3, which the log check at the end relies
      // on.
      EXPECT_EQ(srv.write(b, "*RST\n", 2), vx::kErrLocked) << what;  // no waitlock: at once
      waiting = callMessage(0x80, vxi11::kCoreProg, 1, vx::kDeviceLock, [&](rpc::XdrWriter &w) {
        w.i32(b), w.u32(vx::kFlagWaitLock), w.u32(5000);
      });
    } else {
      waiting = callMessage(0x80, vxi11::kCoreProg, 1, vx::kCreateLink, [&](rpc::XdrWriter &w) {
        // create_link arguments: client id 7, lockDevice set, lock timeout 5000 ms.
        w.i32(7), w.u32(1), w.u32(5000), w.string("inst0");
      });
    }
    EXPECT_TRUE(srv.feed(waiting, 2).empty()) << what;
    ASSERT_TRUE(srv.s.waiting(2)) << what;
    // The holder and another device's link are served meanwhile.
    srv.now += 100;
    EXPECT_EQ(srv.write(a, "*IDN?\n", 1), 0) << what;
    EXPECT_EQ(srv.write(other, "*IDN?\n", 4), 0) << what;
    srv.now += 100;
    std::vector<sim::Output> out;
    switch (c.freed) {
      case kUnlock:
        out = srv.feed(callMessage(0x81, vxi11::kCoreProg, 1, vx::kDeviceUnlock,
                                   [&](rpc::XdrWriter &w) { w.i32(a); }), 1);
        break;
      case kDestroy:
        out = srv.feed(callMessage(0x81, vxi11::kCoreProg, 1, vx::kDestroyLink,
                                   [&](rpc::XdrWriter &w) { w.i32(a); }), 1);
        break;
      case kClosed:
        srv.s.closed(1, srv.now);
        out = srv.s.takeOutput();
        break;
    }
    // Unlock and destroy answer the holder and then grant the waiter; a closed connection gets no
    // reply, so only the grant comes out, and in both cases the grant is last.
    ASSERT_EQ(out.size(), c.freed == kClosed ? 1u : 2u) << what;
    const sim::Output &granted = out.back();
    EXPECT_EQ(granted.conn, 2u) << what;
    const Reply r = parseReply(unrecord(granted.bytes));
    EXPECT_EQ(r.h.xid, 0x80u) << what;
    EXPECT_EQ(r.first(), 0) << what;
    EXPECT_FALSE(srv.s.waiting(2)) << what;
    // A granted create_link reply carries the new link's id, which becomes b.
    if (c.waiter == kCreateLink) {
      rpc::XdrReader res = r.results();
      std::uint32_t error = 1, lid = 0;
      ASSERT_TRUE(res.u32(&error) && res.u32(&lid)) << what;
      b = static_cast<std::int32_t>(lid);
    }
    // b holds it now: another link is refused.
    if (c.freed == kUnlock) {
      EXPECT_EQ(srv.write(a, "*RST\n", 1), vx::kErrLocked) << what;
    }
    EXPECT_EQ(srv.write(b, "*RST\n", 2), 0) << what;
    const std::string log = srv.logText();
    const std::string waitedFor = c.waiter == kDeviceLock
                                      ? "link " + std::to_string(b) + " device_lock waits up to "
                                      : std::string("create_link waits up to ");
    for (const std::string &line :
         {std::string("inst0 locked by link 1"), waitedFor + "5000 ms for link 1's lock",
          std::string("inst0 ") + c.released, std::string("lock came free after 200 ms"),
          c.waiter == kDeviceLock ? "inst0 locked by link " + std::to_string(b)
                                  : "link " + std::to_string(b) + " created (client id 7, locked)"})
      EXPECT_NE(log.find(line), std::string::npos) << what << ": no '" << line << "' in\n" << log;
    if (c.waiter == kDeviceLock) {
      EXPECT_NE(log.find("link 3 device_write refused: locked by link 1"), std::string::npos)
          << what << "\n" << log;
    }
  }
}

// A lock wait that runs out is refused with 11 and logged with how long it
// waited; create_link's lockDevice without any wait is refused at once.
TEST(NetServer, ALockWaitThatRunsOutIsRefusedAndLogged) {
  Server srv;
  const std::int32_t a = srv.link("inst0", 1);
  EXPECT_EQ(srv.call(vx::kDeviceLock, [&](rpc::XdrWriter &w) { w.i32(a), w.u32(0), w.u32(0); }, 1)
                .first(), 0);
  // lockDevice with a lock timeout of 0 does not wait: refused immediately.
  const Reply now = srv.call(vx::kCreateLink, [](rpc::XdrWriter &w) {
    w.i32(7), w.u32(1), w.u32(0), w.string("inst0");
  }, 2);
  EXPECT_EQ(now.first(), vx::kErrLocked);
  // With 250 ms the create_link waits; srv.now is still 1000, so it falls due at 1250.
  EXPECT_TRUE(srv.feed(callMessage(0x90, vxi11::kCoreProg, 1, vx::kCreateLink,
                                   [](rpc::XdrWriter &w) {
                                     w.i32(7), w.u32(1), w.u32(250), w.string("inst0");
                                   }), 2)
                  .empty());
  // Nothing at 249 ms; the refusal comes at exactly 250.
  srv.s.tick(srv.now + 249);
  EXPECT_TRUE(srv.s.takeOutput().empty());
  srv.s.tick(srv.now + 250);
  const std::vector<sim::Output> out = srv.s.takeOutput();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parseReply(unrecord(out[0].bytes)).first(), vx::kErrLocked);
  const std::int32_t b = srv.link("inst0", 3);
  // device_readstb with waitlock and a 40 ms lock timeout waits, then is refused with how long it
  // waited.
  EXPECT_TRUE(srv.feed(callMessage(0x91, vxi11::kCoreProg, 1, vx::kDeviceReadStb,
                                   srv.generic(b, vx::kFlagWaitLock, 40)), 3)
                  .empty());
  srv.s.tick(srv.now + 40);
  EXPECT_EQ(parseReply(unrecord(srv.s.takeOutput().at(0).bytes)).first(), vx::kErrLocked);
  const std::string log = srv.logText();
  for (const char *line : {"inst0 create_link refused: locked by link 1",
                           "inst0 create_link waits up to 250 ms for link 1's lock",
                           "device_readstb waits up to 40 ms for link 1's lock",
                           "device_readstb refused: locked by link 1 (waited 40 ms)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
}

TEST(NetServer, LinksAreSharedOutPerClient) {
  // One client may hold kMaxLinksPerClient links, whatever it does; the
  // others keep theirs, and the whole table stays bounded.
  struct Case {
    const char *client;
    std::uint64_t conn;
    std::size_t links;    // asked for
    std::size_t granted;  // expected
  };
  constexpr std::size_t kPer = sim::NetServer::kMaxLinksPerClient;
  const Case cases[] = {
      {"10.0.0.1", 1, kPer + 5, kPer},  // one connection
      {"10.0.0.1", 2, 3, 0},            // another connection, the same client
      {"10.0.0.2", 3, kPer, kPer},
      {"10.0.0.3", 4, kPer, kPer},
      {"10.0.0.4", 5, kPer, sim::NetServer::kMaxLinks - 3 * kPer},  // the table is full
      {"10.0.0.5", 6, 1, 0},
  };
  Server srv;
  for (const Case &c : cases) {
    srv.client = c.client;
    std::size_t granted = 0;
    // link() returns -1 on refusal, so only granted links add one.
    for (std::size_t i = 0; i < c.links; ++i) granted += srv.link("inst0", c.conn) > 0;
    EXPECT_EQ(granted, c.granted) << c.client << " on " << c.conn;
  }
  EXPECT_NE(srv.logText().find("create_link refused: no more links for 10.0.0.1"),
            std::string::npos);
  // A client's links end with its connection: it and others may link again.
  srv.s.closed(1, srv.now);
  srv.client = "10.0.0.5";
  EXPECT_GT(srv.link("inst0", 6), 0);
  srv.client = "10.0.0.1";
  EXPECT_GT(srv.link("inst0", 2), 0);
}

TEST(NetServer, ProceduresProgramsAndVersions) {
  Server srv;
  const std::int32_t lid = srv.link("inst0");
  struct Case {
    std::uint32_t prog, vers, proc;
    std::uint32_t acceptStat;
    std::int64_t first;  // first result word, -1 for none
  };
  // Every call sends the four generic words; create_intr_chan reads five and so reports garbage
  // arguments.
  const Case cases[] = {
      {vxi11::kCoreProg, 1, 0, rpc::kSuccess, -1},
      {vxi11::kCoreProg, 1, vx::kDeviceTrigger, rpc::kSuccess, 0},
      {vxi11::kCoreProg, 1, vx::kDeviceRemote, rpc::kSuccess, 0},
      {vxi11::kCoreProg, 1, vx::kDeviceLocal, rpc::kSuccess, 0},
      {vxi11::kCoreProg, 1, vx::kDeviceEnableSrq, rpc::kSuccess, 0},  // off, empty handle
      {vxi11::kCoreProg, 1, vx::kDeviceDocmd, rpc::kSuccess, vx::kErrNotSupported},
      {vxi11::kCoreProg, 1, vx::kCreateIntrChan, rpc::kGarbageArgs, -1},  // 4 words of 5
      {vxi11::kCoreProg, 1, vx::kDestroyIntrChan, rpc::kSuccess, vx::kErrNoChannel},
      {vxi11::kCoreProg, 1, 21, rpc::kProcUnavail, -1},
      {vxi11::kCoreProg, 1, 24, rpc::kProcUnavail, -1},
      {vxi11::kCoreProg, 1, 9999, rpc::kProcUnavail, -1},
      {vxi11::kCoreProg, 2, 0, rpc::kProgMismatch, -1},
      {vxi11::kAsyncProg, 1, 0, rpc::kProgUnavail, -1},
      {vxi11::kPmapProg, 2, 0, rpc::kProgUnavail, -1},
  };
  for (const Case &c : cases) {
    Reply r = srv.call(c.proc, srv.generic(lid), 1, Channel::Core, c.prog, c.vers);
    const std::string what = std::to_string(c.prog) + " v" + std::to_string(c.vers) + " proc " +
                             std::to_string(c.proc);
    ASSERT_TRUE(r.ok) << what;
    EXPECT_EQ(r.h.acceptStat, c.acceptStat) << what;
    if (c.acceptStat == rpc::kSuccess) {
      EXPECT_EQ(r.first(), c.first) << what;
    }
    if (c.acceptStat == rpc::kProgMismatch) {
      // A version mismatch reply carries the supported range; its low and high are checked through
      // their sum.
      EXPECT_EQ(r.h.low + r.h.high, 2u) << what;
    }
  }
  // docmd's result carries an empty data_out after the error.
  const Reply docmd = srv.call(vx::kDeviceDocmd, srv.generic(lid));
  rpc::XdrReader d = docmd.results();
  std::uint32_t e = 0;
  std::string out = "x";
  // docmd's results are exactly the error word and an empty string, nothing after.
  EXPECT_TRUE(d.u32(&e) && d.string(&out, 16) && out.empty() && d.left() == 0);
  // An RPC version other than 2: denied.
  Bytes v3 = callMessage(9, vxi11::kCoreProg, 1, 0);
  // Byte 11 is the low byte of the RPC version word, the third word of the call header, so the
  // call claims version 3.
  v3[11] = 3;
  Reply denied = parseReply(unrecord(srv.feed(v3)[0].bytes));
  ASSERT_TRUE(denied.ok);
  EXPECT_EQ(denied.h.replyStat, rpc::kMsgDenied);
  // The denial reports 2 as the lowest supported RPC version.
  EXPECT_EQ(denied.h.low, 2u);
}

TEST(NetServer, HostileCallsAreRefusedNotTrusted) {
  struct Case {
    const char *what;
    Bytes message;
    // Expected: no reply (-1), or an accept_stat, or a SUCCESS with this error.
    int acceptStat;
    std::int64_t error;
  };
  auto core = [](std::uint32_t proc, std::initializer_list<std::uint32_t> ws, const Bytes &tail = {}) {
    // The call header followed by raw words and bytes, so argument lengths and counts can be made
    // wrong on purpose.
    Bytes m = callMessage(0x99, vxi11::kCoreProg, 1, proc);
    const Bytes w = words(ws);
    m.insert(m.end(), w.begin(), w.end());
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
  };
  Bytes authHuge = callMessage(0x98, vxi11::kCoreProg, 1, 0);
  // The credential length is the eighth word of the call header; all ones claim far more bytes
  // than the record holds.
  authHuge[28] = authHuge[29] = authHuge[30] = authHuge[31] = 0xFF;  // credential length
  // A case with acceptStat -1 must produce no output at all; the rest must produce one accepted
  // reply, and SUCCESS replies also carry the expected error.
  const Case cases[] = {
      {"empty record", {}, -1, 0},
      {"three bytes", {0, 0, 0}, -1, 0},
      {"a reply, not a call", words({5, 1, 0, 0, 0, 0}), -1, 0},
      {"credential body longer than the record", authHuge, -1, 0},
      {"create_link cut short", core(vx::kCreateLink, {1, 0}), rpc::kGarbageArgs, 0},
      {"device name length 4 GiB", core(vx::kCreateLink, {1, 0, 0, 0xFFFFFFFF}), rpc::kGarbageArgs, 0},
      {"device name over 256 bytes", core(vx::kCreateLink, {1, 0, 0, 300}, Bytes(300, 'a')),
       rpc::kGarbageArgs, 0},
      {"write data past the record", core(vx::kDeviceWrite, {1, 0, 0, 8, 40, 0x41414141}),
       rpc::kGarbageArgs, 0},
      {"write data over maxRecvSize", core(vx::kDeviceWrite, {1, 0, 0, 8, 70000}),
       rpc::kSuccess, vx::kErrParameter},
      {"write data length 4 GiB", core(vx::kDeviceWrite, {1, 0, 0, 8, 0xFFFFFFFF}),
       rpc::kSuccess, vx::kErrParameter},
      {"read without termChar", core(vx::kDeviceRead, {1, 4096, 0, 0, 0}), rpc::kGarbageArgs, 0},
      {"write on a link never made", core(vx::kDeviceWrite, {0x7FFFFFFF, 0, 0, 8, 1, 0x0A000000}),
       rpc::kSuccess, vx::kErrInvalidLink},
      {"read on a negative link", core(vx::kDeviceRead, {0xFFFFFFFF, 1, 0, 0, 0, 0}),
       rpc::kSuccess, vx::kErrInvalidLink},
      {"destroy_link without its lid", core(vx::kDestroyLink, {}), rpc::kGarbageArgs, 0},
  };
  Server srv;
  for (const Case &c : cases) {
    const std::vector<sim::Output> out = srv.feed(c.message);
    if (c.acceptStat < 0) {
      EXPECT_TRUE(out.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.what;
    Reply r = parseReply(unrecord(out[0].bytes));
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.h.acceptStat, static_cast<std::uint32_t>(c.acceptStat)) << c.what;
    if (c.acceptStat == rpc::kSuccess) {
      EXPECT_EQ(r.first(), c.error) << c.what;
    }
  }
  // A read asking for 4 GiB gets the reply there is, no more.
  const std::int32_t lid = srv.link("inst0");
  srv.write(lid, "*IDN?\n");
  // A request size of 0xFFFFFFFF gets the 48-byte reply, and the reason is END alone, without the
  // count bit.
  const ReadResult rr = srv.read(lid, 0xFFFFFFFF);
  EXPECT_EQ(rr.data, kIdn);
  EXPECT_EQ(rr.reason, vx::kReasonEnd);
  // A record larger than the core channel takes is refused before reading.
  EXPECT_EQ(srv.s.maxRecord(Channel::Core), 65536u + 2048u);
}

TEST(NetServer, MisbehaviourModes) {
  auto replyOf = [](const sim::Output &o) { return parseReply(unrecord(o.bytes)); };
  {  // split: several replies without END, then END on the last
    sim::Misbehaviour m;
    m.split = 20;
    Server srv(m);
    const std::int32_t lid = srv.link("inst0");
    srv.write(lid, "*IDN?\n");
    std::string got;
    std::vector<std::uint32_t> reasons;
    // At most five reads, so a reply that never completes cannot loop forever.
    for (int i = 0; i < 5 && got.size() < kIdn.size(); ++i) {
      const ReadResult rr = srv.read(lid);
      EXPECT_LE(rr.data.size(), 20u);
      got += rr.data;
      reasons.push_back(rr.reason);
    }
    EXPECT_EQ(got, kIdn);
    // The reply is 48 bytes, so split 20 gives pieces of 20, 20 and 8, and only the last carries
    // END.
    EXPECT_EQ(reasons, (std::vector<std::uint32_t>{0, 0, vx::kReasonEnd}));
  }
  {  // silent: the reply is withheld, the read times out, no -420 is queued
    sim::Misbehaviour m;
    m.silent = true;
    Server srv(m);
    const std::int32_t lid = srv.link("inst0");
    srv.write(lid, "*IDN?\n");
    // A 100 ms I/O timeout, so the tick at now + 100 ends the read.
    srv.feed(callMessage(0x80, vxi11::kCoreProg, 1, vx::kDeviceRead, srv.readArgs(lid, 4096, 0, 0, 100)));
    srv.s.tick(srv.now + 100);
    std::vector<sim::Output> out = srv.s.takeOutput();
    ASSERT_EQ(out.size(), 1u);
    ReadResult rr;
    ASSERT_TRUE(readResult(replyOf(out[0]), &rr));
    EXPECT_EQ(rr.error, vx::kErrIoTimeout);
    // device(0) is the 33220A; the withheld reply left its error queue empty.
    EXPECT_EQ(static_cast<sim::A33220a &>(srv.s.device(0)).errorCount(), 0u);
    EXPECT_NE(srv.logText().find("-> Agilent Technologies,33220A,SIM0000001,1.00-sim\\n  !! withheld"),
              std::string::npos)
        << srv.logText();
  }
  {  // slow: every reply leaves late
    sim::Misbehaviour m;
    m.slowMs = 250;
    Server srv(m);
    std::vector<sim::Output> out = srv.feed(callMessage(1, vxi11::kCoreProg, 1, 0));
    ASSERT_EQ(out.size(), 1u);
    // Even a NULL call's reply leaves at now + slowMs.
    EXPECT_EQ(out[0].at, srv.now + 250);
  }
  {  // drop: the second reply carrying data on a connection is cut in half
    sim::Misbehaviour m;
    m.dropAt = 2;
    Server srv(m);
    const std::int32_t lid = srv.link("inst0");
    // Only the reads' replies carry data; the second of them must ask for a hang-up halfway
    // through its bytes, and the others carry the maximum, meaning no hang-up.
    for (int i = 1; i <= 3; ++i) {
      srv.write(lid, "*IDN?\n");
      std::vector<sim::Output> out =
          srv.feed(callMessage(0x90, vxi11::kCoreProg, 1, vx::kDeviceRead, srv.readArgs(lid)));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].hangUpAfter,
                i == 2 ? out[0].bytes.size() / 2 : std::numeric_limits<std::size_t>::max())
          << i;
    }
  }
  {  // garbage: the record mark holds, the message in it is noise
    sim::Misbehaviour m;
    m.garbage = true;
    Server srv(m);
    const std::int32_t lid = srv.link("inst0");
    srv.write(lid, "*IDN?\n");
    std::vector<sim::Output> out =
        srv.feed(callMessage(0x91, vxi11::kCoreProg, 1, vx::kDeviceRead, srv.readArgs(lid)));
    ASSERT_EQ(out.size(), 1u);
    bool whole = false;
    // The record mark itself is intact: the whole record comes back.
    const Bytes msg = unrecord(out[0].bytes, &whole);
    EXPECT_TRUE(whole);
    const Reply r = parseReply(msg);
    EXPECT_FALSE(r.ok && r.h.xid == 0x91) << "a garbled reply read as the real one";
  }
}

// The interrupt channel is the connection's; service requests go to every
// link that enabled them, with its handle, when the model's summary bit
// rises, and in srq-garbage mode they cannot be read.
TEST(NetServer, ServiceRequestsGoBackToTheRegisteredChannel) {
  for (const bool garbage : {false, true}) {
    sim::Misbehaviour m;
    m.srqGarbage = garbage;
    Server srv(m);
    // lid is on connection 1 and other on connection 2; the interrupt channel is made on
    // connection 1 only.
    const std::int32_t lid = srv.link("inst0"), other = srv.link("inst0", 2);
    auto chan = [&](std::uint32_t port, std::uint32_t prog = vx::kIntrProg,
                    std::uint64_t conn = 1) {
      return srv.call(vx::kCreateIntrChan, [=](rpc::XdrWriter &w) {
        w.u32(0x7F000001), w.u32(port), w.u32(prog), w.u32(1), w.u32(vx::kFamilyTcp);
      }, conn).first();
    };
    auto srq = [&](std::int32_t l, bool on, const std::string &handle, std::uint64_t conn = 1) {
      return srv.call(vx::kDeviceEnableSrq, [=](rpc::XdrWriter &w) {
        w.i32(l), w.u32(on), w.string(handle);
      }, conn);
    };
    EXPECT_EQ(srq(lid, true, "h1").first(), vx::kErrNoChannel);
    // A channel naming the core program instead of the interrupt program is refused as a parameter
    // error.
    EXPECT_EQ(chan(5000, vx::kCoreProg), vx::kErrParameter);
    EXPECT_EQ(chan(5000), 0);
    // A connection holds one interrupt channel; a second is refused.
    EXPECT_EQ(chan(5001), vx::kErrChannelEstablished);
    EXPECT_EQ(srq(lid, true, std::string(41, 'h')).h.acceptStat, rpc::kGarbageArgs);
    EXPECT_EQ(srq(lid, true, "h1").first(), 0);
    EXPECT_EQ(srq(other, true, "h2", 2).first(), vx::kErrNoChannel);  // connection 2 has none
    EXPECT_TRUE(srv.s.takeInterrupts().empty());

    // *ESE 1 enables the OPC event and *SRE 32 the event summary bit, so the *OPC below raises the
    // summary bit and sends one service request.
    srv.write(lid, "*CLS;*ESE 1;*SRE 32\n");
    EXPECT_TRUE(srv.s.takeInterrupts().empty()) << "no rise yet";
    srv.write(lid, "*OPC\n");
    std::vector<sim::Interrupt> in = srv.s.takeInterrupts();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].host, "127.0.0.1");
    EXPECT_EQ(in[0].port, 5000);
    const Bytes msg = unrecord(in[0].bytes);
    const vx::IntrCall c = vx::readIntrCall(msg.data(), msg.size());
    EXPECT_EQ(c.kind, garbage ? vx::IntrKind::BadArgs : vx::IntrKind::Srq);
    EXPECT_EQ(c.handle, garbage ? "" : "h1");
    srv.write(lid, "*OPC\n");
    EXPECT_TRUE(srv.s.takeInterrupts().empty()) << "still up: no new rise";
    // *CLS drops the summary bit and *OPC raises it again within one message, which counts as a
    // new rise.
    srv.write(lid, "*CLS;*OPC\n");
    EXPECT_EQ(srv.s.takeInterrupts().size(), 1u) << "down and up again in one message";

    EXPECT_EQ(srq(lid, false, "h1").first(), 0);
    srv.write(lid, "*CLS\n");
    srv.write(lid, "*OPC\n");
    EXPECT_TRUE(srv.s.takeInterrupts().empty()) << "disabled";
    EXPECT_EQ(srq(lid, true, "h3").first(), 0);
    // Enabling while a request is pending but untold sends it at once.
    EXPECT_EQ(srv.s.takeInterrupts().size(), 1u) << "enabled while one is held: told at once";
    EXPECT_EQ(srq(lid, false, "h3").first(), 0);
    // The serial poll reads the status byte and so answers the pending request; the next enable
    // finds nothing to tell.
    srv.call(vx::kDeviceReadStb, srv.generic(lid));  // the serial poll answers it
    EXPECT_EQ(srq(lid, true, "h4").first(), 0);
    EXPECT_TRUE(srv.s.takeInterrupts().empty()) << "answered: no longer held";
    EXPECT_EQ(srq(lid, false, "h4").first(), 0);
    EXPECT_EQ(srv.call(vx::kDestroyIntrChan, [](rpc::XdrWriter &) {}).first(), 0);
    EXPECT_EQ(srv.call(vx::kDestroyIntrChan, [](rpc::XdrWriter &) {}).first(), vx::kErrNoChannel);
    EXPECT_NE(srv.logText().find("interrupt channel at 127.0.0.1:5000"), std::string::npos);
  }
  sim::Misbehaviour m;
  std::string why;
  // srq-garbage is a bare flag and takes no value.
  EXPECT_TRUE(sim::parseMisbehaviour("srq-garbage", &m, &why) && m.srqGarbage);
  EXPECT_FALSE(sim::parseMisbehaviour("srq-garbage=1", &m, &why));
  // HiSLIP's own modes.
  EXPECT_TRUE(sim::parseMisbehaviour("fatal=200", &m, &why) && m.fatalCode == 200);
  EXPECT_FALSE(sim::parseMisbehaviour("fatal=256", &m, &why));
  EXPECT_FALSE(sim::parseMisbehaviour("fatal", &m, &why));
  EXPECT_TRUE(sim::parseMisbehaviour("wrong-id", &m, &why) && m.wrongId);
  EXPECT_TRUE(sim::parseMisbehaviour("oversized", &m, &why) && m.oversized);
}

TEST(NetServer, SocketLinesAndTheirMisbehaviour) {
  struct Case {
    const char *what;
    sim::Misbehaviour m;
    std::vector<std::string> pieces;  // outputs expected, in order
  };
  sim::Misbehaviour silent, split, plain;
  silent.silent = true;
  split.split = 16;
  const Case cases[] = {
      {"plain", plain, {kIdn, "SIN\n"}},
      {"silent", silent, {}},
      {"split", split, {kIdn.substr(0, 16), kIdn.substr(16, 16), kIdn.substr(32), "SIN\n"}},
  };
  for (const Case &c : cases) {
    Server srv(c.m);
    // Two queries in one piece: each answered before the next is taken.
    const std::string in = "*IDN?\nFUNC?\n";
    // Raw socket bytes on connection 9: replies come back as plain bytes without a record mark.
    srv.s.socketBytes(9, 0, reinterpret_cast<const std::uint8_t *>(in.data()), in.size(), srv.now);
    std::vector<std::string> got;
    for (const sim::Output &o : srv.s.takeOutput()) got.emplace_back(o.bytes.begin(), o.bytes.end());
    EXPECT_EQ(got, c.pieces) << c.what;
    // Even the silent case must not queue errors for the withheld replies.
    EXPECT_EQ(static_cast<sim::A33220a &>(srv.s.device(0)).errorCount(), 0u) << c.what;
  }
}

TEST(NetServer, PortmapperAndRpcbind) {
  Server srv;
  auto getport = [&](std::uint32_t prog, std::uint32_t vers, std::uint32_t prot) -> Args {
    return [=](rpc::XdrWriter &w) { w.u32(prog), w.u32(vers), w.u32(prot), w.u32(0); };
  };
  struct Case {
    std::uint32_t prog, vers, prot;
    std::int64_t port;
  };
  // GETPORT answers only an exact program, version and TCP match; anything else gets port 0.
  const Case cases[] = {
      {vxi11::kCoreProg, 1, vxi11::kIpprotoTcp, kCorePort},
      {vxi11::kCoreProg, 1, vxi11::kIpprotoUdp, 0},
      {vxi11::kCoreProg, 2, vxi11::kIpprotoTcp, 0},
      {vxi11::kAsyncProg, 1, vxi11::kIpprotoTcp, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(srv.call(3, getport(c.prog, c.vers, c.prot), 1, Channel::Portmap).first(), c.port)
        << c.prog << " v" << c.vers << " prot " << c.prot;
    // The same over UDP: a datagram without record mark.
    const Bytes q = callMessage(77, vxi11::kPmapProg, 2, 3, getport(c.prog, c.vers, c.prot));
    // UDP datagrams carry no record mark, so the reply is parsed as it comes; it is answered even
    // though the peer is not loopback.
    Reply r = parseReply(srv.s.datagram(sim::Peer{false, "127.0.0.1", false, "192.0.2.1"}, q.data(), q.size()));
    EXPECT_EQ(r.h.xid, 77u);
    EXPECT_EQ(r.first(), c.port);
  }
  // rpcbind GETADDR (versions 3 and 4) and GETVERSADDR (4): universal addresses.
  auto rpcb = [](std::uint32_t prog, std::uint32_t vers, const char *netid) -> Args {
    return [=](rpc::XdrWriter &w) {
      // rpcbind arguments: program, version, netid, then empty address and owner.
      w.u32(prog), w.u32(vers), w.string(netid), w.string(""), w.string("");
    };
  };
  struct AddrCase {
    std::uint32_t vers, proc, progVers;
    const char *netid;
    const char *uaddr;
  };
  // The universal address is the IP address followed by the port's high and low bytes: 4321 = 16 *
  // 256 + 225. GETADDR accepts any version and an empty netid, GETVERSADDR only the exact version,
  // and no match gives an empty string.
  const AddrCase addrs[] = {
      {3, 3, 1, "tcp", "127.0.0.1.16.225"}, {4, 3, 1, "tcp", "127.0.0.1.16.225"},
      {4, 9, 1, "tcp", "127.0.0.1.16.225"}, {4, 3, 1, "", "127.0.0.1.16.225"},
      {4, 3, 2, "tcp", "127.0.0.1.16.225"},  // any version of the program
      {4, 9, 2, "tcp", ""},                  // this version only
      {4, 3, 1, "udp", ""},
  };
  for (const AddrCase &a : addrs) {
    Reply r = srv.call(a.proc, rpcb(vxi11::kCoreProg, a.progVers, a.netid), 1, Channel::Portmap,
                       vxi11::kPmapProg, a.vers);
    ASSERT_TRUE(r.ok && r.h.acceptStat == rpc::kSuccess) << a.vers << "/" << a.proc;
    rpc::XdrReader res = r.results();
    std::string uaddr = "?";
    ASSERT_TRUE(res.string(&uaddr, 64));
    EXPECT_EQ(uaddr, a.uaddr) << a.vers << "/" << a.proc << " " << a.netid << " v" << a.progVers;
  }
  // GETADDRLIST (version 4): one entry per address of the program.
  const Reply addrList =
      srv.call(11, rpcb(vxi11::kCoreProg, 1, ""), 1, Channel::Portmap, vxi11::kPmapProg, 4);
  rpc::XdrReader list = addrList.results();
  std::uint32_t follows = 0, semantics = 0, last = 1;
  std::string maddr, netid, family, proto;
  // One entry: the "follows" flag, the address, netid, semantics, family and protocol, then a zero
  // flag ending the list.
  ASSERT_TRUE(list.u32(&follows) && follows == 1 && list.string(&maddr, 64) &&
              list.string(&netid, 64) && list.u32(&semantics) && list.string(&family, 64) &&
              list.string(&proto, 64) && list.u32(&last));
  EXPECT_EQ(maddr + " " + netid + " " + family + " " + proto, "127.0.0.1.16.225 tcp inet tcp");
  EXPECT_EQ(semantics, 3u);
  EXPECT_EQ(last, 0u);
  // GETADDRLIST exists only in version 4; version 3 answers procedure unavailable.
  EXPECT_EQ(srv.call(11, rpcb(vxi11::kCoreProg, 1, ""), 1, Channel::Portmap, vxi11::kPmapProg, 3)
                .h.acceptStat,
            rpc::kProcUnavail);
  EXPECT_EQ(srv.call(0, {}, 1, Channel::Portmap, vxi11::kPmapProg, 5).h.acceptStat,
            rpc::kProgMismatch);
  // Procedure 5 of portmapper version 2 is not offered.
  EXPECT_EQ(srv.call(5, {}, 1, Channel::Portmap).h.acceptStat, rpc::kProcUnavail);

  // SET from this host, then GETPORT finds it and DUMP lists it; not from
  // another host; UNSET removes it.
  auto mapping = [](std::uint32_t prog, std::uint32_t port) -> Args {
    return [=](rpc::XdrWriter &w) { w.u32(prog), w.u32(1), w.u32(vxi11::kIpprotoTcp), w.u32(port); };
  };
  const Bytes setFar = callMessage(3, vxi11::kPmapProg, 2, 1, mapping(0x20000000, 999));
  // SET from a non-loopback peer is refused with 0.
  EXPECT_EQ(parseReply(unrecord(srv.feed(setFar, 1, Channel::Portmap, false)[0].bytes)).first(), 0);
  EXPECT_EQ(srv.call(1, mapping(0x20000000, 999), 1, Channel::Portmap).first(), 1);
  // A second SET for the same program, version and protocol returns 0, and the first port stays:
  // GETPORT still finds 999.
  EXPECT_EQ(srv.call(1, mapping(0x20000000, 998), 1, Channel::Portmap).first(), 0);
  EXPECT_EQ(srv.call(3, getport(0x20000000, 1, vxi11::kIpprotoTcp), 1, Channel::Portmap).first(), 999);
  const Reply dumped = srv.call(4, {}, 1, Channel::Portmap);
  rpc::XdrReader dump = dumped.results();
  std::vector<std::uint32_t> progs;
  std::uint32_t more = 0, m[4];
  // DUMP entries are a "more" flag and four words (program, version, protocol, port) until a zero
  // flag; the core mapping comes first.
  while (dump.u32(&more) && more && dump.u32(&m[0]) && dump.u32(&m[1]) && dump.u32(&m[2]) &&
         dump.u32(&m[3]))
    progs.push_back(m[0]);
  EXPECT_EQ(progs, (std::vector<std::uint32_t>{vxi11::kCoreProg, 0x20000000}));
  EXPECT_EQ(dump.left(), 0u);
  // UNSET returns 1 and removes the mapping, so GETPORT answers 0 again.
  EXPECT_EQ(srv.call(2, mapping(0x20000000, 0), 1, Channel::Portmap).first(), 1);
  EXPECT_EQ(srv.call(3, getport(0x20000000, 1, vxi11::kIpprotoTcp), 1, Channel::Portmap).first(), 0);
}

TEST(NetServer, LogMarksRefusalsAndErrorQueueEntries) {
  Server srv;
  const std::int32_t a = srv.link("inst0");
  const std::int32_t f = srv.link("gpib0,5");
  srv.write(a, "FREQ 3E9\n");
  srv.write(a, "BOGUS\n");
  srv.write(a, "FREQ?\n");
  srv.read(a);
  srv.write(f, "9E9HZ\r\n");
  srv.write(f, "SIN\r\n");
  const std::string t = srv.logText();
  // "<-" marks what a device received and "->" what it sent, with line ends escaped; a "!!" part
  // follows a line that queued an error or that the FG503 refused.
  for (const char *line : {
           "inst0 <- FREQ 3E9\\n  !! -222,\"Data out of range\"\n",
           "inst0 <- BOGUS\\n  !! -113,\"Undefined header\"\n",
           "inst0 <- FREQ?\\n\n",
           "inst0 -> +1.000000000000000E+03\\n\n",
           "gpib0,5 <- 9E9HZ\\r\\n  !! refused\n",
           "gpib0,5 <- SIN\\r\\n\n",
       })
    EXPECT_NE(t.find(line), std::string::npos) << line << "in:\n" << t;
}

TEST(Traffic, LongLinesAreShownInBoundedPieces) {
  std::string why;
  std::unique_ptr<sim::Instrument> m = sim::make("33220A", {}, &why);
  std::vector<std::string> lines;
  sim::Traffic t(*m, "x", [&](const std::string &l) { lines.push_back(l); });
  const std::string chunk(100000, 'A');
  // 30 pieces of 100000 bytes make 3,000,000 bytes with no line end, which must be logged in many
  // bounded lines, not one.
  for (int i = 0; i < 30; ++i) t.receive(chunk);  // 3 MB, no line end
  t.receive("\n");
  ASSERT_GT(lines.size(), 2000u);
  for (const std::string &l : lines) ASSERT_LE(l.size(), sim::Traffic::kMaxShown + 100);
  // The overlong line ends with the input buffer overrun error queued.
  EXPECT_NE(lines.back().find("-363,\"Input buffer overrun\""), std::string::npos) << lines.back();
}

TEST(Models, Fg503KeepsitsLastRefusedLinesAndCountsAll) {
  sim::Fg503 m;
  for (int i = 0; i < 300; ++i) m.receive("BAD" + std::to_string(i) + "\r\n");
  // Only the newest refused lines are kept, newest last, while describe() counts all 300.
  ASSERT_EQ(m.refused().size(), sim::Fg503::kKeptRefused);
  EXPECT_EQ(m.refused().back(), "BAD299");
  EXPECT_NE(m.describe().find("refused=300"), std::string::npos);
  // Notes waiting for a log are bounded too.
  const std::vector<std::string> notes = m.takeNotes();
  // The bounded notes list keeps kMaxNotes entries plus a first note counting those dropped.
  EXPECT_EQ(notes.size(), sim::Instrument::kMaxNotes + 1);
  EXPECT_EQ(notes.front(), "236 earlier notes dropped");
}

}  // namespace
