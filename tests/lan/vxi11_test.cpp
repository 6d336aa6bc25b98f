// The TCPIP INSTR transport through the C API, against a VXI-11 instrument
// played on loopback (vxi11_peer.h): open, writes split at the link's
// maximum receive size, reads ended by END, the termination character or
// the count, time-outs, late replies, clear, status byte, close, a dropped
// connection, and every kind of reply that breaks the protocol.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns.h"
#include "tcpip.h"
#include "visa.h"
#include "vxi11_peer.h"

namespace {

using peer::Action;
using peer::Call;
using Clock = std::chrono::steady_clock;

constexpr const char *kInstr = "TCPIP0::127.0.0.1::inst0::INSTR";

struct Read {
  ViStatus status;
  std::string bytes;
};

Read readOnce(ViSession vi, ViUInt32 count) {
  std::vector<ViByte> buf(count + 1);
  ViUInt32 n = 12345;
  const ViStatus st = viRead(vi, buf.data(), count, &n);
  return {st, std::string(reinterpret_cast<char *>(buf.data()), n)};
}

ViStatus writeText(ViSession vi, const std::string &s, ViUInt32 *sent = nullptr) {
  ViUInt32 n = 0;
  const ViStatus st = viWrite(vi, reinterpret_cast<const ViByte *>(s.data()),
                              static_cast<ViUInt32>(s.size()), &n);
  if (sent) *sent = n;
  return st;
}

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A device_read answer with the call's own xid.
peer::Vxi11Peer::Script reply(std::int32_t error, std::uint32_t reason, const std::string &data) {
  return [=](const Call &c) { return Action{peer::readReply(c.xid, error, reason, data)}; };
}

std::vector<Call> ofProc(const std::vector<Call> &calls, std::uint32_t proc) {
  std::vector<Call> out;
  for (const Call &c : calls)
    if (c.proc == proc) out.push_back(c);
  return out;
}

// A peer, a resource manager and one session on the peer.
struct Link {
  peer::Vxi11Peer peer;
  ViSession rm = VI_NULL, vi = VI_NULL;
  ViStatus opened = VI_ERROR_SYSTEM_ERROR;

  explicit Link(std::uint32_t maxRecv = 4096) {
    peer.setMaxRecv(maxRecv);
    viOpenDefaultRM(&rm);
    opened = viOpen(rm, kInstr, VI_NULL, 0, &vi);
  }
  ~Link() { viClose(rm); }
};

TEST(Vxi11, OpenAsksThePortmapperThenLinksTheDeviceNameAsGiven) {
  const struct {
    const char *rsrc;
    const char *device;
  } cases[] = {
      {"TCPIP0::127.0.0.1::INSTR", "inst0"},
      {"tcpip::127.0.0.1::gpib0,5::instr", "gpib0,5"},
      {"TCPIP3::localhost::inst1::INSTR", "inst1"},  // a name, through the system's resolver
  };
  for (const auto &c : cases) {
    peer::Vxi11Peer p;
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, c.rsrc, VI_NULL, 0, &vi), VI_SUCCESS) << c.rsrc;
    const std::vector<Call> calls = p.calls();
    ASSERT_EQ(calls.size(), 2u) << c.rsrc;
    EXPECT_EQ(calls[0].prog, vxi11::kPmapProg);
    EXPECT_EQ(calls[0].vers, 2u);
    EXPECT_EQ(calls[0].proc, vxi11::kPmapGetPort);
    EXPECT_EQ(calls[0].mapProg, 0x0607AFu);
    EXPECT_EQ(calls[0].mapVers, 1u);
    EXPECT_EQ(calls[0].mapProt, 6u);
    EXPECT_EQ(calls[1].proc, vxi11::kCreateLink);
    EXPECT_EQ(calls[1].data, c.device) << c.rsrc;
    ViUInt16 port = 0, type = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
    EXPECT_EQ(port, p.corePort());
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_PORT, 5), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE), VI_SUCCESS);
    ViUInt16 keep = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, &keep), VI_SUCCESS);
    EXPECT_EQ(keep, VI_TRUE);
    viClose(rm);
  }
}

TEST(Vxi11, OpenFailuresNameTheirCause) {
  using Setup = std::function<void(peer::Vxi11Peer &)>;
  const Setup garbage = [](peer::Vxi11Peer &p) {
    p.onGetPort([](const Call &) { return Action{"garbage on the wire"}; });
  };
  const struct {
    const char *what;
    Setup setup;
    ViStatus expected;
  } cases[] = {
      {"portmapper without the program",
       [](peer::Vxi11Peer &p) {
         p.onGetPort([](const Call &c) { return Action{peer::notAccepted(c.xid, rpc::kProgUnavail)}; });
       },
       VI_ERROR_RSRC_NFOUND},
      {"program not registered: port 0",
       [](peer::Vxi11Peer &p) {
         p.onGetPort([](const Call &c) { return Action{peer::getPortReply(c.xid, 0)}; });
       },
       VI_ERROR_RSRC_NFOUND},
      {"portmapper closes at once",
       [](peer::Vxi11Peer &p) { p.onGetPort([](const Call &) { return Action{"", true}; }); },
       VI_ERROR_RSRC_NFOUND},
      {"portmapper answers garbage", garbage, VI_ERROR_IO},
      {"portmapper writes empty fragments without end",
       [](peer::Vxi11Peer &p) {
         p.onGetPort([](const Call &) { return Action{std::string(1 << 20, '\0')}; });
       },
       VI_ERROR_IO},
      // The instrument is there (its portmapper named it, it took the
      // connection) and will not link now: busy, not missing.
      {"create_link answered by a reset",
       [](peer::Vxi11Peer &p) { p.then([](const Call &) { return Action{"", true, {}, 0, true}; }); },
       VI_ERROR_RSRC_BUSY},
      {"create_link answered by closing",
       [](peer::Vxi11Peer &p) { p.then([](const Call &) { return Action{"", true}; }); },
       VI_ERROR_RSRC_BUSY},
      {"no such device name", [](peer::Vxi11Peer &p) { p.setLinkError(3); }, VI_ERROR_RSRC_NFOUND},
      {"no such address behind the gateway", [](peer::Vxi11Peer &p) { p.setLinkError(21); },
       VI_ERROR_RSRC_NFOUND},
      {"no more links", [](peer::Vxi11Peer &p) { p.setLinkError(9); }, VI_ERROR_ALLOC},
      {"device locked", [](peer::Vxi11Peer &p) { p.setLinkError(11); }, VI_ERROR_RSRC_LOCKED},
      {"create_link reply cut short",
       [](peer::Vxi11Peer &p) {
         p.then([](const Call &c) { return Action{peer::errorReply(c.xid, 0)}; });
       },
       VI_ERROR_IO},
  };
  for (const auto &c : cases) {
    peer::Vxi11Peer p;
    c.setup(p);
    ViSession rm = VI_NULL, vi = 12345;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, kInstr, VI_NULL, 0, &vi), c.expected) << c.what;
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL)) << c.what;
    viClose(rm);
  }
}

// Without any peer: nothing listening, no such host, no route.
TEST(Vxi11, NothingThereIsResourceNotFound) {
  const char *const cases[] = {
      "TCPIP0::127.0.0.1::INSTR",
      "TCPIP0::[::1]::inst0::INSTR",
      "TCPIP0::no-such-host.invalid::INSTR",
      "TCPIP0::192.0.2.1::INSTR",  // no route in this namespace
      "TCPIP0::127.0.0.1::1::SOCKET",
      "TCPIP0::no-such-host.invalid::5025::SOCKET",
  };
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  for (const char *name : cases) {
    ViSession vi = 12345;
    EXPECT_EQ(viOpen(rm, name, VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND) << name;
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL)) << name;
  }
  viClose(rm);
}

// A portmapper that never answers: the open ends at its deadline.
TEST(Vxi11, SilentPortmapperEndsTheOpenAtItsDeadline) {
  peer::Vxi11Peer p;
  p.onGetPort([](const Call &) { return Action{}; });
  visa::Resource r;
  ASSERT_EQ(visa::parseResource(kInstr, &r), VI_SUCCESS);
  const visa::Deadline deadline(40);
  const visa::OpenRequest req{r, VI_NULL, 2000, deadline};
  std::unique_ptr<visa::Transport> io;
  visa::Detail why;
  const auto t0 = Clock::now();
  EXPECT_EQ(visa::openVxi11(req, &io, &why), VI_ERROR_TMO);
  EXPECT_LT(msSince(t0), 1500);  // a hang guard, not a speed check
  EXPECT_FALSE(io);
}

TEST(Vxi11, WritesSplitAtTheMaxReceiveSizeWithEndOnTheLastPiece) {
  const struct {
    std::uint32_t maxRecv;
    std::size_t length;
    bool sendEnd;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {10, 25, true, {10, 10, 5}},
      {10, 25, false, {10, 10, 5}},
      {10, 10, true, {10}},
      {0, 2500, true, {1024, 1024, 452}},          // 0 claimed: the least every server takes
      {0xFFFFFFFFu, 2500, true, {2500}},           // absurd: one piece still
      {0xFFFFFFFFu, 1536 * 1024, true, {1024 * 1024, 512 * 1024}},  // our largest piece
  };
  for (const auto &c : cases) {
    const std::string what = std::to_string(c.maxRecv) + "/" + std::to_string(c.length);
    Link l(c.maxRecv);
    ASSERT_EQ(l.opened, VI_SUCCESS) << what;
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_SEND_END_EN, c.sendEnd), VI_SUCCESS);
    std::string data(c.length, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    ViUInt32 sent = 0;
    EXPECT_EQ(writeText(l.vi, data, &sent), VI_SUCCESS) << what;
    EXPECT_EQ(sent, c.length) << what;
    const std::vector<Call> writes = ofProc(l.peer.coreCalls(), vxi11::kDeviceWrite);
    ASSERT_EQ(writes.size(), c.pieces.size()) << what;
    std::string got;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].data.size(), c.pieces[i]) << what << " piece " << i;
      const bool last = i + 1 == writes.size();
      EXPECT_EQ(writes[i].flags, last && c.sendEnd ? vxi11::kFlagEnd : 0u) << what << " piece " << i;
      EXPECT_EQ(writes[i].lid, 7);
      got += writes[i].data;
    }
    EXPECT_TRUE(got == data) << what;
  }
}

TEST(Vxi11, WriteTakenInPartSendsTheRest) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  l.peer.then([](const Call &c) { return Action{peer::writeReply(c.xid, 0, 4)}; });
  ViUInt32 sent = 0;
  EXPECT_EQ(writeText(l.vi, "0123456789", &sent), VI_SUCCESS);
  EXPECT_EQ(sent, 10u);
  const std::vector<Call> writes = ofProc(l.peer.coreCalls(), vxi11::kDeviceWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].data, "0123456789");
  EXPECT_EQ(writes[0].flags, vxi11::kFlagEnd);
  EXPECT_EQ(writes[1].data, "456789");
  EXPECT_EQ(writes[1].flags, vxi11::kFlagEnd);
  // An instrument that takes nothing, again and again, is given up on.
  for (int i = 0; i < 10; ++i)
    l.peer.then([](const Call &c) { return Action{peer::writeReply(c.xid, 0, 0)}; });
  EXPECT_EQ(writeText(l.vi, "abc", &sent), VI_ERROR_IO);
  EXPECT_EQ(sent, 0u);
}

TEST(Vxi11, ReadsEndByEndTermCharCountOrTheDevicesError) {
  using Script = peer::Vxi11Peer::Script;
  const std::string a4k(4096, 'a'), b4k(4096, 'b');
  const struct {
    const char *what;
    bool termCharEn;
    std::vector<Script> replies;
    ViUInt32 count;
    std::vector<Read> reads;
  } cases[] = {
      {"END", false, {reply(0, vxi11::kReasonEnd, "abc")}, 100, {{VI_SUCCESS, "abc"}}},
      {"chunks without a reason, then END",
       false,
       {reply(0, 0, "ab"), reply(0, vxi11::kReasonEnd, "cd")},
       100,
       {{VI_SUCCESS, "abcd"}}},
      {"END alone in an empty reply after the data",
       false,
       {reply(0, 0, "abcd"), reply(0, vxi11::kReasonEnd, "")},
       100,
       {{VI_SUCCESS, "abcd"}}},
      {"END exactly at a chunk boundary",
       false,
       {reply(0, vxi11::kReasonReqCnt, a4k),
        reply(0, vxi11::kReasonReqCnt | vxi11::kReasonEnd, b4k)},
       8192,
       {{VI_SUCCESS, a4k + b4k}}},
      {"END with the count's last byte",
       false,
       {reply(0, vxi11::kReasonEnd, "abc")},
       3,
       {{VI_SUCCESS, "abc"}}},
      {"empty message", false, {reply(0, vxi11::kReasonEnd, "")}, 100, {{VI_SUCCESS, ""}}},
      {"termination character",
       true,
       {reply(0, vxi11::kReasonChr, "ab\n")},
       100,
       {{VI_SUCCESS_TERM_CHAR, "ab\n"}}},
      {"count: the rest stays in the instrument for the next read",
       false,
       {reply(0, vxi11::kReasonReqCnt, "abc"), reply(0, vxi11::kReasonEnd, "def")},
       3,
       {{VI_SUCCESS_MAX_CNT, "abc"}, {VI_SUCCESS, "def"}}},
      {"count reached by the device",
       false,
       {reply(0, vxi11::kReasonReqCnt, std::string(5000, 'c'))},
       5000,
       {{VI_SUCCESS_MAX_CNT, std::string(5000, 'c')}}},
      {"time-out after some bytes",
       false,
       {reply(0, 0, "ab"), reply(vxi11::kErrIoTimeout, 0, "")},
       100,
       {{VI_ERROR_TMO, "ab"}}},
      {"bytes that come with the time-out",
       false,
       {reply(vxi11::kErrIoTimeout, 0, "ab")},
       100,
       {{VI_ERROR_TMO, "ab"}}},
      {"invalid link", false, {reply(4, 0, "")}, 100, {{VI_ERROR_CONN_LOST, ""}}},
      {"locked", false, {reply(11, 0, "")}, 100, {{VI_ERROR_RSRC_LOCKED, ""}}},
      {"I/O error", false, {reply(17, 0, "")}, 100, {{VI_ERROR_IO, ""}}},
      {"abort", false, {reply(23, 0, "")}, 100, {{VI_ERROR_ABORT, ""}}},
      {"a code VXI-11 does not define", false, {reply(99, 0, "")}, 100, {{VI_ERROR_IO, ""}}},
  };
  for (const auto &c : cases) {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS) << c.what;
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TERMCHAR_EN, c.termCharEn), VI_SUCCESS);
    for (const Script &s : c.replies) l.peer.then(s);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const Read r = readOnce(l.vi, c.count);
      EXPECT_EQ(r.status, c.reads[i].status) << c.what << ", read " << i;
      EXPECT_TRUE(r.bytes == c.reads[i].bytes) << c.what << ", read " << i << ": " << r.bytes.size()
                                               << " bytes";
    }
    const std::vector<Call> reads = ofProc(l.peer.coreCalls(), vxi11::kDeviceRead);
    ASSERT_FALSE(reads.empty()) << c.what;
    EXPECT_EQ(reads[0].flags, c.termCharEn ? vxi11::kFlagTermChrSet : 0u) << c.what;
    if (c.termCharEn) {
      EXPECT_EQ(reads[0].termChar, 0x0Au) << c.what;
    }
    EXPECT_EQ(reads[0].lockTimeout, 0u) << c.what;
    EXPECT_GT(reads[0].ioTimeout, 1000u) << c.what;  // the session's 2000 ms, less what has passed
    EXPECT_LE(reads[0].ioTimeout, 2000u) << c.what;
    // The read asks for its count, no more: the instrument keeps the rest.
    EXPECT_EQ(reads[0].requestSize, c.count) << c.what;
  }
}

// A block read asks for all it wants in one device_read and takes the
// reply's data as it arrives, a buffer at a time, across fragments.
TEST(Vxi11, BlockReadsAskForAllAndTakeTheReplyAsItComes) {
  std::string block(2500000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  char path[] = "/tmp/lan_tests_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const bool fragmented : {false, true}) {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS);
    if (fragmented) {
      // The same reply in fragments of 1000 bytes.
      l.peer.then([&](const Call &c) {
        const std::string whole = peer::readReply(c.xid, 0, vxi11::kReasonEnd, block).substr(4);
        std::string out;
        for (std::size_t at = 0; at < whole.size(); at += 1000) {
          const std::size_t n = std::min<std::size_t>(1000, whole.size() - at);
          out += peer::words({(at + n == whole.size() ? 0x80000000u : 0u) | static_cast<std::uint32_t>(n)});
          out += whole.substr(at, n);
        }
        return Action{out};
      });
    } else {
      l.peer.say(block);
    }
    ViUInt32 n = 0;
    EXPECT_EQ(viReadToFile(l.vi, path, 3 << 20, &n), VI_SUCCESS) << fragmented;
    EXPECT_EQ(n, block.size()) << fragmented;
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_TRUE(got.str() == block) << fragmented;
    const std::vector<Call> reads = ofProc(l.peer.coreCalls(), vxi11::kDeviceRead);
    ASSERT_EQ(reads.size(), 1u) << fragmented;
    EXPECT_EQ(reads[0].requestSize, 3u << 20) << fragmented;
    // The link goes on after it.
    l.peer.say("next\n");
    EXPECT_EQ(writeText(l.vi, "*IDN?\n"), VI_SUCCESS) << fragmented;
    EXPECT_EQ(readOnce(l.vi, 100).bytes, "next\n") << fragmented;
  }
  unlink(path);
}

// A read that stops at its count leaves the rest of the reply in the
// instrument (fgsim's 33220A), which drops it when the next query comes: the
// read after that query gets the new answer, not the old reply's tail.
TEST(Vxi11, AReadCutByItsCountLeavesTheRestInTheInstrument) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A::FREQ=2E3"}, 1)) << sim.log();
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, (sim.addresses[0] + "::INSTR").c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(writeText(vi, "*IDN?\n"), VI_SUCCESS);
  const Read part = readOnce(vi, 5);
  EXPECT_EQ(part.status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(part.bytes, "Agile");
  ASSERT_EQ(writeText(vi, "FREQ?\n"), VI_SUCCESS);
  const Read next = readOnce(vi, 100);
  EXPECT_EQ(next.status, VI_SUCCESS);
  EXPECT_EQ(next.bytes, "+2.000000000000000E+03\n");
  viClose(rm);
}

// A call given up on at the time-out is answered later: that reply is
// dropped, whole or cut in two, and the next call gets its own.
TEST(Vxi11, LateRepliesToGivenUpCallsAreDiscarded) {
  for (const bool cut : {false, true}) {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, 30), VI_SUCCESS);
    auto oldXid = std::make_shared<std::uint32_t>(0);
    const std::string late = "<late reply>";
    l.peer.then([=](const Call &c) {
      *oldXid = c.xid;
      // Silent, or half of the reply before the client gives up.
      return Action{cut ? peer::readReply(c.xid, 0, vxi11::kReasonEnd, late).substr(0, 10) : ""};
    });
    const Read first = readOnce(l.vi, 100);
    EXPECT_EQ(first.status, VI_ERROR_TMO) << cut;
    EXPECT_EQ(first.bytes, "") << cut;
    l.peer.then([=](const Call &c) {
      const std::string old = peer::readReply(*oldXid, 0, vxi11::kReasonEnd, late);
      return Action{(cut ? old.substr(10) : old) +
                    peer::readReply(c.xid, 0, vxi11::kReasonEnd, "fresh")};
    });
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    EXPECT_EQ(readOnce(l.vi, 100).bytes, "fresh") << cut;
    EXPECT_EQ(writeText(l.vi, "*CLS\n"), VI_SUCCESS) << cut;
  }
}

// A reply whose data stops coming: the read ends at the time-out with the
// bytes that came; the next read goes on with the same reply, while any
// other call first reads the rest of it and drops it.
TEST(Vxi11, AReplyCutByTheTimeOutIsTakenUpOrDroppedLater) {
  for (const bool readOn : {true, false}) {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, 30), VI_SUCCESS);
    const std::string data = std::string(9000, 'y') + std::string(1000, 'z');
    l.peer.then([=](const Call &c) {
      const std::string whole = peer::readReply(c.xid, 0, vxi11::kReasonEnd, data);
      // Record mark, start and 4960 bytes of data; the rest 100 ms later.
      return Action{whole.substr(0, 5000), false, whole.substr(5000), 100};
    });
    const Read first = readOnce(l.vi, 20000);
    EXPECT_EQ(first.status, VI_ERROR_TMO) << readOn;
    EXPECT_TRUE(first.bytes == data.substr(0, 4960)) << readOn << ": " << first.bytes.size();
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    if (readOn) {
      const Read rest = readOnce(l.vi, 20000);
      EXPECT_EQ(rest.status, VI_SUCCESS);
      EXPECT_TRUE(rest.bytes == data.substr(4960)) << rest.bytes.size();
      EXPECT_EQ(ofProc(l.peer.coreCalls(), vxi11::kDeviceRead).size(), 1u);
    }
    EXPECT_EQ(writeText(l.vi, "*CLS\n"), VI_SUCCESS) << readOn;
    l.peer.say("ok\n");
    EXPECT_EQ(readOnce(l.vi, 100).bytes, "ok\n") << readOn;
  }
}

// A silent instrument: the read ends at the time-out, keeping what came.
TEST(Vxi11, SilentInstrumentTimesOutKeepingTheBytesBefore) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, 30), VI_SUCCESS);
  l.peer.then(reply(0, 0, "part"));
  l.peer.then([](const Call &) { return Action{}; });
  const auto t0 = Clock::now();
  const Read r = readOnce(l.vi, 100);
  EXPECT_EQ(r.status, VI_ERROR_TMO);
  EXPECT_EQ(r.bytes, "part");
  EXPECT_LT(msSince(t0), 1500);  // a hang guard
}

// One deadline per operation, never renewed: the instrument is given what
// is left of it as io_timeout, this side waits for the answer until it and
// a small grace, and a call late in the operation gets no wait of its own.
// Every call returns within its time-out and 10 % (50 ms at the least);
// closing a dead link takes a second at most. The limits checked leave room
// for a loaded machine and still catch a wait doubled.
TEST(Vxi11, EveryCallEndsByItsDeadline) {
  enum Op { kRead, kWrite, kClose };
  using Setup = std::function<void(peer::Vxi11Peer &)>;
  const Setup silent = [](peer::Vxi11Peer &p) {
    for (int i = 0; i < 4; ++i) p.then([](const Call &) { return Action{}; });
  };
  // A byte a reply, each reply 40 ms late and without END (fgsim's slow=40
  // split=1): the read ends at its time-out with the bytes that came.
  const Setup dribble = [](peer::Vxi11Peer &p) {
    for (int i = 0; i < 60; ++i)
      p.then([](const Call &c) { return Action{"", false, peer::readReply(c.xid, 0, 0, "x"), 40}; });
  };
  const struct {
    const char *what;
    ViUInt32 timeout;
    Setup setup;
    Op op;
    ViStatus expected;
    bool someBytes;
    long limitMs;
  } cases[] = {
      {"silent instrument: read", 300, silent, kRead, VI_ERROR_TMO, false, 450},
      {"silent instrument: write", 300, silent, kWrite, VI_ERROR_TMO, false, 450},
      {"short time-out: read", 100, silent, kRead, VI_ERROR_TMO, false, 175},
      {"replies a byte at a time, each late", 300, dribble, kRead, VI_ERROR_TMO, true, 450},
      {"close of a dead link", 300, silent, kClose, VI_SUCCESS, false, 450},
      {"close of a dead link, 2 s time-out", 2000, silent, kClose, VI_SUCCESS, false, 1200},
  };
  for (const auto &c : cases) {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS) << c.what;
    ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, c.timeout), VI_SUCCESS);
    if (c.op == kClose) {
      ASSERT_EQ(writeText(l.vi, "*CLS\n"), VI_SUCCESS) << c.what;
    }
    c.setup(l.peer);
    const auto t0 = Clock::now();
    Read r{VI_SUCCESS, ""};
    switch (c.op) {
      case kRead: r = readOnce(l.vi, 100); break;
      case kWrite: r.status = writeText(l.vi, "*IDN?\n"); break;
      case kClose: r.status = viClose(l.vi); break;
    }
    const long took = msSince(t0);
    EXPECT_EQ(r.status, c.expected) << c.what;
    EXPECT_LT(took, c.limitMs) << c.what;
    EXPECT_EQ(!r.bytes.empty(), c.someBytes) << c.what;  // what came is the caller's
    for (const Call &call : l.peer.coreCalls()) {
      if (call.proc == vxi11::kDeviceRead || call.proc == vxi11::kDeviceWrite) {
        EXPECT_LE(call.ioTimeout, c.timeout) << c.what;
      }
    }
  }
}

TEST(Vxi11, ClearAndStatusByte) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  l.peer.setStb(0x51);
  l.peer.say("stale reply\n");
  EXPECT_EQ(viClear(l.vi), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(l.vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x51);
  const std::vector<Call> calls = l.peer.coreCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].proc, vxi11::kDeviceClear);
  EXPECT_EQ(calls[1].lid, 7);
  EXPECT_GT(calls[1].ioTimeout, 1000u);
  EXPECT_EQ(calls[1].lockTimeout, 0u);
  EXPECT_EQ(calls[2].proc, vxi11::kDeviceReadStb);
  // The clear emptied the instrument's output: a read now waits it out.
  EXPECT_EQ(readOnce(l.vi, 100).status, VI_ERROR_TMO);
  // The device's own refusals.
  l.peer.then([](const Call &c) { return Action{peer::errorReply(c.xid, 11)}; });
  EXPECT_EQ(viClear(l.vi), VI_ERROR_RSRC_LOCKED);
  l.peer.then([](const Call &c) { return Action{peer::stbReply(c.xid, 8, 0)}; });
  EXPECT_EQ(viReadSTB(l.vi, &stb), VI_ERROR_NSUP_OPER);
  // Local buffers only: no call reaches the instrument.
  const std::size_t before = l.peer.coreCalls().size();
  EXPECT_EQ(viFlush(l.vi, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD),
            VI_SUCCESS);
  EXPECT_EQ(viSetBuf(l.vi, VI_READ_BUF, 100), VI_SUCCESS);
  EXPECT_EQ(l.peer.coreCalls().size(), before);
}

TEST(Vxi11, CloseDestroysEveryLinkThenClosesTheConnection) {
  peer::Vxi11Peer p;
  ViSession rm = VI_NULL, a = VI_NULL, b = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, kInstr, VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, kInstr, VI_NULL, 0, &b), VI_SUCCESS);
  EXPECT_EQ(viClose(a), VI_SUCCESS);
  EXPECT_EQ(viClose(rm), VI_SUCCESS);  // b with it
  std::vector<std::int32_t> destroyed;
  for (const Call &c : ofProc(p.coreCalls(), vxi11::kDestroyLink)) destroyed.push_back(c.lid);
  EXPECT_EQ(destroyed, (std::vector<std::int32_t>{7, 8}));
  EXPECT_TRUE(p.waitClosed());
}

TEST(Vxi11, DroppedConnectionIsConnectionLostAtOnce) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  l.peer.then([](const Call &c) {
    // Half a reply, then the connection goes.
    return Action{peer::readReply(c.xid, 0, vxi11::kReasonEnd, "abcdef").substr(0, 20), true};
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(readOnce(l.vi, 100).status, VI_ERROR_CONN_LOST);
  EXPECT_LT(msSince(t0), 1500);
  EXPECT_EQ(writeText(l.vi, "x"), VI_ERROR_CONN_LOST);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(l.vi, &stb), VI_ERROR_CONN_LOST);
  EXPECT_EQ(viClose(l.vi), VI_SUCCESS);
}

// A read waiting on a silent instrument while another thread closes the
// session: the read ends at once with VI_ERROR_INV_OBJECT, far within its
// time-out, and the connection goes.
TEST(Vxi11, CloseFromAnotherThreadEndsAWaitingRead) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
  l.peer.then([](const Call &) { return Action{}; });
  const auto t0 = Clock::now();
  std::thread reader([&] { EXPECT_EQ(readOnce(l.vi, 100).status, VI_ERROR_INV_OBJECT); });
  EXPECT_TRUE(l.peer.waitCall(vxi11::kDeviceRead));
  EXPECT_EQ(viClose(l.vi), VI_SUCCESS);
  reader.join();
  EXPECT_LT(msSince(t0), 5000);  // the time-out is 20 s
  EXPECT_TRUE(l.peer.waitClosed());
}

// Every reply that breaks the protocol ends the call with VI_ERROR_IO well
// within its deadline; a stream out of step ends the link.
TEST(Vxi11, HostileRepliesAreIoErrorsWithinTheDeadline) {
  enum Op { kRead, kBigRead, kWrite, kStb };  // kBigRead: 20000 bytes, the data read in place
  using Make = std::function<std::string(std::uint32_t xid)>;
  auto withXid = [](std::uint32_t xid, std::initializer_list<std::uint32_t> rest) {
    rpc::XdrWriter w = peer::ok(xid);
    for (std::uint32_t x : rest) w.u32(x);
    return peer::str(rpc::record(w));
  };
  const struct {
    const char *what;
    Op op;
    Make bytes;
    bool linkEnds;
  } cases[] = {
      {"record mark: a huge fragment not marked last", kRead,
       [](std::uint32_t) { return peer::words({0x7FFFFFFF, 0}); }, true},
      {"empty fragments without end", kRead,
       [](std::uint32_t) { return std::string(1 << 20, '\0'); }, true},
      {"read in place: empty fragments after the reply's start", kBigRead,
       [](std::uint32_t xid) {
         const std::string r = peer::readReply(xid, 0, vxi11::kReasonEnd, std::string(10000, 'd'));
         return peer::words({36}) + r.substr(4, 36) + std::string(1 << 20, '\0');
       },
       true},
      {"fragment larger than any reply", kWrite,
       [](std::uint32_t xid) { return peer::words({0x80100000, xid, 1, 0}); }, true},
      {"data longer than the record", kRead,
       [&](std::uint32_t xid) { return withXid(xid, {0, vxi11::kReasonEnd, 100, 0x41414141}); },
       false},
      {"data longer than asked", kRead,
       [](std::uint32_t xid) {
         return peer::readReply(xid, 0, vxi11::kReasonEnd, std::string(101, 'x'));
       },
       false},
      {"results of another procedure", kRead,
       [](std::uint32_t xid) { return peer::writeReply(xid, 0, 3); }, false},
      {"bytes after the results", kRead,
       [&](std::uint32_t xid) { return withXid(xid, {0, vxi11::kReasonEnd, 1, 0x41000000, 7}); },
       false},
      {"procedure unavailable", kRead,
       [](std::uint32_t xid) { return peer::notAccepted(xid, rpc::kProcUnavail); }, false},
      {"garbage arguments", kWrite,
       [](std::uint32_t xid) { return peer::notAccepted(xid, rpc::kGarbageArgs); }, false},
      {"call denied", kStb,
       [](std::uint32_t xid) {
         rpc::XdrWriter w;
         rpc::writeRpcMismatch(w, xid);
         return peer::str(rpc::record(w));
       },
       false},
      {"reply to a call never made", kRead,
       [](std::uint32_t xid) { return peer::readReply(xid + 1000, 0, vxi11::kReasonEnd, "x"); },
       true},
      {"a call instead of a reply", kRead,
       [](std::uint32_t xid) {
         rpc::XdrWriter w;
         rpc::writeCall(w, {xid, vxi11::kCoreProg, 1, 12});
         return peer::str(rpc::record(w));
       },
       false},
      {"record shorter than an xid", kRead, [](std::uint32_t) { return peer::words({0x80000002}) + "ab"; },
       true},
      {"more taken than sent", kWrite, [](std::uint32_t xid) { return peer::writeReply(xid, 0, 1000); },
       false},
      {"status byte out of range", kStb, [](std::uint32_t xid) { return peer::stbReply(xid, 0, 0x1FF); },
       false},
      {"read in place: bytes after the data", kBigRead,
       [](std::uint32_t xid) {
         const std::string r = peer::readReply(xid, 0, vxi11::kReasonEnd, std::string(10000, 'd'));
         return peer::words({0x80000000u | static_cast<std::uint32_t>(r.size())}) + r.substr(4) +
                "tail";
       },
       false},
      {"read in place: data longer than asked", kBigRead,
       [](std::uint32_t xid) {
         return peer::readReply(xid, 0, vxi11::kReasonEnd, std::string(30000, 'd'));
       },
       true},
      {"read in place: the record ends inside the data", kBigRead,
       [](std::uint32_t xid) {
         std::string r = peer::readReply(xid, 0, vxi11::kReasonEnd, std::string(10000, 'd'));
         return peer::words({0x80000000u | 5000}) + r.substr(4, 5000) + r.substr(5004);
       },
       true},
  };
  for (const auto &c : cases) {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS) << c.what;
    const Make make = c.bytes;
    l.peer.then([make](const Call &call) { return Action{make(call.xid)}; });
    const auto t0 = Clock::now();
    ViStatus st = VI_SUCCESS;
    ViUInt16 stb = 0;
    switch (c.op) {
      case kRead: st = readOnce(l.vi, 100).status; break;
      case kBigRead: st = readOnce(l.vi, 20000).status; break;
      case kWrite: st = writeText(l.vi, "abc"); break;
      case kStb: st = viReadSTB(l.vi, &stb); break;
    }
    EXPECT_EQ(st, VI_ERROR_IO) << c.what;
    EXPECT_LT(msSince(t0), 1500) << c.what;  // a hang guard: the deadline is 2000 ms
    EXPECT_EQ(writeText(l.vi, "x"), c.linkEnds ? VI_ERROR_CONN_LOST : VI_SUCCESS) << c.what;
  }
}

TEST(Vxi11, EmptyRepliesWithoutEndAreGivenUp) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  for (int i = 0; i < 10; ++i) l.peer.then(reply(0, 0, ""));
  EXPECT_EQ(readOnce(l.vi, 100).status, VI_ERROR_IO);
  EXPECT_LE(ofProc(l.peer.coreCalls(), vxi11::kDeviceRead).size(), 6u);
}

TEST(Vxi11, TraceNamesTheInstrumentsError) {
  char path[] = "/tmp/lan_trace_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VISA_TRACE", path, 1);
  {
    Link l;
    ASSERT_EQ(l.opened, VI_SUCCESS);
    l.peer.then(reply(17, 0, ""));
    EXPECT_EQ(readOnce(l.vi, 100).status, VI_ERROR_IO);
    l.peer.then([](const Call &c) { return Action{peer::notAccepted(c.xid, rpc::kProcUnavail)}; });
    EXPECT_EQ(readOnce(l.vi, 100).status, VI_ERROR_IO);
  }
  unsetenv("VISA_TRACE");
  ViSession rm = VI_NULL;
  viOpenDefaultRM(&rm);  // closes the trace file
  viClose(rm);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("vxi11_error=17 (I/O error)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("rpc=3 (procedure unavailable)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" TCPIP,"), std::string::npos) << text.str();
  unlink(path);
}

TEST(Vxi11, ListerAsksTheNetworksPortmappers) {
  peer::Vxi11Peer p;
  const struct {
    const char *network;
    std::vector<std::string> found;
  } cases[] = {
      {"127.0.0.1/32", {"TCPIP0::127.0.0.1::inst0::INSTR"}},
      {"127.0.0.1", {"TCPIP0::127.0.0.1::inst0::INSTR"}},
      {"", {}},
      {"127.0.0.1/33", {}},
      {"not a network", {}},
      {"::1/128", {}},
  };
  for (const auto &c : cases) {
    const std::size_t before = p.calls().size();
    std::vector<std::string> found;
    const visa::Deadline deadline(100);
    const visa::ListRequest req{deadline, {}, c.network};
    visa::listVxi11(req, &found);
    EXPECT_EQ(found, c.found) << c.network;
    if (c.found.empty()) {
      EXPECT_EQ(p.calls().size(), before) << c.network;  // nothing sent
    }
  }
  const visa::RegistryEntry *e = nullptr;
  visa::Resource r;
  ASSERT_EQ(visa::parseResource(kInstr, &r), VI_SUCCESS);
  ASSERT_EQ(visa::findEntry(r, &e), VI_SUCCESS);
  EXPECT_EQ(e->list, &visa::listVxi11);
}

}  // namespace

// viAssertTrigger and viGpibControlREN as the procedures the link sends:
// device_trigger; device_remote for the modes that assert REN,
// device_local for those that deassert it or go to local.
TEST(Vxi11, TriggerAndRemoteLocalAreTheirProcedures) {
  Link l;
  ASSERT_EQ(l.opened, VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(l.vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(l.vi, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT);
  const struct {
    ViUInt16 mode;
    std::uint32_t proc;
  } modes[] = {{VI_GPIB_REN_DEASSERT, vxi11::kDeviceLocal},
               {VI_GPIB_REN_ASSERT, vxi11::kDeviceRemote},
               {VI_GPIB_REN_DEASSERT_GTL, vxi11::kDeviceLocal},
               {VI_GPIB_REN_ASSERT_ADDRESS, vxi11::kDeviceRemote},
               {VI_GPIB_REN_ASSERT_LLO, vxi11::kDeviceRemote},
               {VI_GPIB_REN_ASSERT_ADDRESS_LLO, vxi11::kDeviceRemote},
               {VI_GPIB_REN_ADDRESS_GTL, vxi11::kDeviceLocal}};
  for (const auto &m : modes) EXPECT_EQ(viGpibControlREN(l.vi, m.mode), VI_SUCCESS) << m.mode;
  EXPECT_EQ(viGpibControlREN(l.vi, 7), VI_ERROR_INV_MODE);
  const std::vector<Call> calls = l.peer.coreCalls();
  ASSERT_EQ(calls.size(), 2u + std::size(modes));  // create_link first
  EXPECT_EQ(calls[1].proc, vxi11::kDeviceTrigger);
  EXPECT_EQ(calls[1].lid, 7);
  for (std::size_t i = 0; i < std::size(modes); ++i)
    EXPECT_EQ(calls[2 + i].proc, modes[i].proc) << modes[i].mode;
  // The device's refusal is the call's status.
  l.peer.then([](const Call &c) { return Action{peer::errorReply(c.xid, 11)}; });
  EXPECT_EQ(viAssertTrigger(l.vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_RSRC_LOCKED);
}

std::string stringAttr(ViSession vi, ViAttr attr) {
  char buf[256];
  const ViStatus st = viGetAttribute(vi, attr, buf);
  return st == VI_SUCCESS ? std::string(buf) : "status " + std::to_string(st);
}

// fgsim answers device_trigger, device_remote and device_local and logs
// them; the LAN sessions' attributes, as (resource, attribute, value) rows.
TEST(Vxi11, FgsimTakesTriggerAndRemoteLocalAndTheSessionsSayWhereTheyAre) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--socket", "0", "33220A"}, 2)) << sim.log();
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const std::string instr = sim.addresses[0] + "::INSTR";
  ASSERT_EQ(viOpen(rm, instr.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT_ADDRESS), VI_SUCCESS);
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ADDRESS_GTL), VI_SUCCESS);
  viClose(vi);
  for (const char *event : {"trigger", "remote", "local"})
    EXPECT_NE(sim.log().find(event), std::string::npos) << event << " not in\n" << sim.log();

  const std::string socket = sim.addresses[1];
  const struct {
    std::string rsrc;
    ViAttr attr;
    std::string value;
  } rows[] = {
      {instr, VI_ATTR_TCPIP_ADDR, "127.0.0.1"},
      {instr, VI_ATTR_TCPIP_HOSTNAME, ""},  // the resource gave an address
      {instr, VI_ATTR_TCPIP_DEVICE_NAME, "inst0"},
      {instr, VI_ATTR_RSRC_NAME, "TCPIP0::127.0.0.1::inst0::INSTR"},
      {instr, VI_ATTR_RSRC_CLASS, "INSTR"},
      {"TCPIP::localhost::INSTR", VI_ATTR_TCPIP_HOSTNAME, "localhost"},
      {socket, VI_ATTR_TCPIP_ADDR, "127.0.0.1"},
      {socket, VI_ATTR_TCPIP_DEVICE_NAME, ""},
      {socket, VI_ATTR_RSRC_CLASS, "SOCKET"},
      {socket, VI_ATTR_RSRC_NAME, socket},
  };
  for (const auto &r : rows) {
    ASSERT_EQ(viOpen(rm, r.rsrc.c_str(), VI_NULL, 0, &vi), VI_SUCCESS) << r.rsrc;
    EXPECT_EQ(stringAttr(vi, r.attr), r.value) << r.rsrc << " " << std::hex << r.attr;
    EXPECT_EQ(viSetAttribute(vi, r.attr, 0), VI_ERROR_ATTR_READONLY);
    viClose(vi);
  }
  viClose(rm);
}

// A socket to fgsim's 33220A under the IEEE 488.2 strings: *TRG and *STB?
// go as text; without them there is no trigger and no status byte.
TEST(Vxi11, SocketTriggerAndStatusByteAsStrings) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--socket", "0", "33220A"}, 2)) << sim.log();
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, sim.addresses[1].c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt16 stb = 0xEEEE;
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT), VI_ERROR_NSUP_OPER);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  ASSERT_EQ(writeText(vi, "*ESE 1;*OPC\n"), VI_SUCCESS);  // ESB set in the status byte
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x20, 0x20);
  // The session's next read is the next reply, nothing of the status byte's.
  ASSERT_EQ(writeText(vi, "*IDN?\n"), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(readOnce(vi, 200).bytes.rfind("Agilent", 0), 0u);
  viClose(rm);
}
