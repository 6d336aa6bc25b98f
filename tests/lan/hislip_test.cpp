// The TCPIP HiSLIP INSTR transport through the C API, against a HiSLIP
// instrument played on loopback (hislip_peer.h): the opening and its
// failures within the open's time-out, queries with message ids and
// RMT-delivered, writes cut at the server's maximum message size, answers
// read piecewise, stale answers dropped, device clear mid-answer, status
// byte, trigger, remote/local, the server's errors and hostile headers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hislip.h"
#include "hislip_peer.h"
#include "netns.h"
#include "visa.h"

namespace {

using hpeer::HislipPeer;
using hpeer::Msg;
using hpeer::Opening;
using hpeer::raw;
using hislip::Type;
using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock since t, so a wall-clock change cannot skew the time-out
// bounds the tests check.
long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One viRead's status together with exactly the bytes it reported delivering.
struct Read {
  ViStatus status;
  std::string bytes;
};

Read readOnce(ViSession vi, ViUInt32 count) {
  // The buffer holds count + 1 bytes so it is never empty, even for a count of 0; only the n bytes
  // viRead reports are kept.
  std::vector<ViByte> buf(count + 1);
  ViUInt32 n = 0;
  const ViStatus st = viRead(vi, buf.data(), count, &n);
  return {st, std::string(reinterpret_cast<char *>(buf.data()), n)};
}

// The whole string goes out in one viWrite; the written count is dropped, and only the status
// reaches the caller.
ViStatus writeText(ViSession vi, const std::string &s) {
  ViUInt32 n = 0;
  return viWrite(vi, reinterpret_cast<const ViByte *>(s.data()), static_cast<ViUInt32>(s.size()),
                 &n);
}

// Every DataEND answered with a DataEND carrying its id.
HislipPeer::Script answer(const std::string &text) {
  // Data and Trigger get an empty string, so the peer writes nothing for them; a DataEND is
  // answered with the query's own parameter, which lets the library match the answer to its query.
  return [text](const Msg &m) {
    if (m.type != static_cast<std::uint8_t>(Type::DataEnd)) return std::string();
    return raw(Type::DataEnd, 0, m.parameter, text);
  };
}

// Opens a resource manager and one session on rsrc; closing the resource manager in the destructor
// also closes the session, as VISA does for every session opened from it. The time-out is set only
// when the open succeeded, and opened keeps an error value until viOpen overwrites it.
struct Session {
  ViSession rm = VI_NULL, vi = VI_NULL;
  ViStatus opened = VI_ERROR_SYSTEM_ERROR;
  explicit Session(const std::string &rsrc, ViUInt32 tmo = 500) {
    viOpenDefaultRM(&rm);
    opened = viOpen(rm, rsrc.c_str(), VI_NULL, 0, &vi);
    if (opened == VI_SUCCESS) viSetAttribute(vi, VI_ATTR_TMO_VALUE, tmo);
  }
  ~Session() { viClose(rm); }
};

// Each case pairs the version the peer offers with the value the version attribute must hold
// afterwards; a 2.0 server yields the same value as 1.1 because the peer agrees on the lower
// version.
TEST(Hislip, OpeningSendsEachStepAndTheAttributesSayWhatWasAgreed) {
  const struct {
    std::uint16_t serverVersion;
    bool overlapped;
    ViUInt32 visaVersion;
  } cases[] = {
      {hislip::kVersion10, false, 0x00100000},
      {hislip::kVersion11, true, 0x00100100},
      {hislip::kVersion20, false, 0x00100100},  // the lower of the two: 1.1
  };
  for (const auto &c : cases) {
    // Port 0 lets the system choose a free port; rsrc puts that port into the resource string.
    HislipPeer p(Opening::Normal, 0, c.serverVersion, c.overlapped);
    Session s(p.rsrc("hislip_CHASSIS1_SLOT3"));
    ASSERT_EQ(s.opened, VI_SUCCESS);
    const std::vector<Msg> log = p.log();
    // An open that succeeded has sent exactly three messages: Initialize on the synchronous
    // channel, then AsyncInitialize and AsyncMaximumMessageSize on the asynchronous one.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].type, static_cast<std::uint8_t>(Type::Initialize));
    EXPECT_EQ(log[0].parameter, 0x01015646u);  // version 1.1, vendor "VF"
    EXPECT_EQ(log[0].payload, "hislip_CHASSIS1_SLOT3");
    EXPECT_EQ(log[1].type, static_cast<std::uint8_t>(Type::AsyncInitialize));
    // AsyncInitialize must echo the session id that the peer handed out in its InitializeResponse.
    EXPECT_EQ(log[1].parameter, HislipPeer::kSession);
    EXPECT_EQ(log[2].type, static_cast<std::uint8_t>(Type::AsyncMaximumMessageSize));
    EXPECT_EQ(log[2].payload, std::string("\0\0\0\0\0\x10\0\0", 8));
    ViUInt32 version = 0, kb = 0;
    // overlap starts at 2, which is neither VI_TRUE nor VI_FALSE, so the check proves the
    // attribute was actually written.
    ViBoolean isHislip = VI_FALSE, overlap = 2;
    ViUInt16 port = 0;
    EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_TCPIP_IS_HISLIP, &isHislip), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_TCPIP_HISLIP_VERSION, &version), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, &overlap), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, &kb), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
    EXPECT_EQ(isHislip, VI_TRUE);
    EXPECT_EQ(version, c.visaVersion);
    EXPECT_EQ(overlap, c.overlapped ? VI_TRUE : VI_FALSE);
    // The peer's default maximum is 1 << 20 = 1048576 bytes, and 1048576 / 1024 = 1024 KB.
    EXPECT_EQ(kb, 1024u);
    EXPECT_EQ(port, p.port());
  }
  // No port given: 4880.
  HislipPeer p(Opening::Normal, hislip::kDefaultPort);
  Session s("TCPIP::127.0.0.1::hislip0::INSTR");
  EXPECT_EQ(s.opened, VI_SUCCESS);
}

TEST(Hislip, OpenFailuresEndWithinTheOpensTimeOut) {
  const struct {
    Opening opening;
    ViStatus want;
  } cases[] = {
      {Opening::Silent, VI_ERROR_TMO},
      {Opening::SilentAsync, VI_ERROR_TMO},
      {Opening::Close, VI_ERROR_RSRC_NFOUND},
      {Opening::TooMany, VI_ERROR_RSRC_BUSY},
      {Opening::Encrypted, VI_ERROR_NSUP_OPER},
  };
  for (const auto &c : cases) {
    // A fresh peer for each case; its destructor at the end of the iteration stops its thread and
    // closes its sockets.
    HislipPeer p(c.opening);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const Clock::time_point t0 = Clock::now();
    // The Opening is printed as a number so that a failure names its case.
    EXPECT_EQ(viOpen(rm, p.rsrc().c_str(), VI_NULL, 500, &vi), c.want)
        << static_cast<int>(c.opening);
    EXPECT_LT(msSince(t0), 3000);  // the session's default time-out, 2 s, and a margin
    viClose(rm);
  }
  // Nobody listening.
  std::uint16_t freePort = 0;
  { freePort = HislipPeer(Opening::Silent).port(); }
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const std::string nobody = "TCPIP::127.0.0.1::hislip0," + std::to_string(freePort) + "::INSTR";
  EXPECT_EQ(viOpen(rm, nobody.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  viClose(rm);
}

TEST(Hislip, QueriesCarryMessageIdsAndRmtDeliveredAndWritesSplitAtTheServersMaximum) {
  // A server maximum of 4 bytes cuts "*IDN?\n" (6 bytes) into a 4-byte Data and a 2-byte DataEND,
  // and "*RST\n" (5 bytes) into "*RST" and "\n".
  HislipPeer p(Opening::Normal, 0, hislip::kVersion11, false, 4);
  p.script(answer("VF,PEER,0,1.0\n"));
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "*IDN?\n"), VI_SUCCESS);
  const Read r = readOnce(s.vi, 100);
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_EQ(r.bytes, "VF,PEER,0,1.0\n");
  ASSERT_EQ(writeText(s.vi, "*RST\n"), VI_SUCCESS);
  // The trigger uses up a message id like the data messages do: 0xFFFFFF08 in the table below.
  ASSERT_EQ(viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // The peer has seen all before it answers this.
  ASSERT_EQ(writeText(s.vi, "*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(readOnce(s.vi, 100).bytes, "VF,PEER,0,1.0\n");

  // Keeps the synchronous channel's messages after the opening; the asynchronous opening steps are
  // already left out by the async flag.
  std::vector<Msg> sync;
  for (const Msg &m : p.log())
    if (!m.async && m.type != static_cast<std::uint8_t>(Type::Initialize)) sync.push_back(m);
  // Ids climb by two per message whatever its type. RMT-delivered is set only on the first message
  // sent after an answer was read whole.
  const struct {
    Type type;
    std::uint8_t control;
    std::uint32_t id;
    const char *payload;
  } want[] = {
      {Type::Data, 0, 0xFFFFFF00u, "*IDN"},
      {Type::DataEnd, 0, 0xFFFFFF02u, "?\n"},
      {Type::Data, hislip::kRmtDelivered, 0xFFFFFF04u, "*RST"},  // an answer was delivered
      {Type::DataEnd, 0, 0xFFFFFF06u, "\n"},
      {Type::Trigger, 0, 0xFFFFFF08u, ""},
      {Type::Data, 0, 0xFFFFFF0Au, "*IDN"},
      {Type::DataEnd, 0, 0xFFFFFF0Cu, "?\n"},
  };
  // Sizes are compared first so the loop never indexes past want.
  ASSERT_EQ(sync.size(), std::size(want));
  for (std::size_t i = 0; i < sync.size(); ++i) {
    EXPECT_EQ(sync[i].type, static_cast<std::uint8_t>(want[i].type)) << i;
    EXPECT_EQ(sync[i].control, want[i].control) << i;
    EXPECT_EQ(sync[i].parameter, want[i].id) << i;
    EXPECT_EQ(sync[i].payload, want[i].payload) << i;
  }
}

TEST(Hislip, AnAnswerReadsPiecewiseAcrossReadsAndStaleAnswersAreDropped) {
  HislipPeer p;
  // A stale answer (another id) before the real one, which comes as a Data
  // without an id and a DataEND.
  p.script([](const Msg &m) {
    // Each query gets three messages at once: a DataEND with a foreign id that must be dropped, a
    // Data with the unknown id that must be accepted, and the DataEND with the query's own id.
    if (m.type != static_cast<std::uint8_t>(Type::DataEnd)) return std::string();
    return raw(Type::DataEnd, 0, 0x1234, "stale\n") +
           raw(Type::Data, 0, hislip::kUnknownMessageId, "ABCDEFGHIJKLMNOPQRSTUVWXY") +
           raw(Type::DataEnd, 0, m.parameter, "Z\n");
  });
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "ALPHA?\n"), VI_SUCCESS);
  std::string all;
  // The answer is 26 letters plus a newline, 27 bytes. Reads of 10 return 10, 10 and 7: the first
  // two stop at the count (VI_SUCCESS_MAX_CNT), and the third ends at END (VI_SUCCESS).
  for (int i = 0; i < 3; ++i) {
    const Read r = readOnce(s.vi, 10);
    EXPECT_EQ(r.status, i < 2 ? VI_SUCCESS_MAX_CNT : VI_SUCCESS) << i;
    all += r.bytes;
  }
  EXPECT_EQ(all, "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n");
  // The next query's answer is whole again.
  ASSERT_EQ(writeText(s.vi, "ALPHA?\n"), VI_SUCCESS);
  // The second query gets the same three messages, so the stale one must be dropped again and
  // nothing from the first answer may linger.
  EXPECT_EQ(readOnce(s.vi, 100).bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n");
}

TEST(Hislip, OverlappedQueriesMayBePipelined) {
  HislipPeer p(Opening::Normal, 0, hislip::kVersion11, true);
  // The server's own counter numbers its answers.
  auto id = std::make_shared<std::uint32_t>(hislip::kFirstMessageId);
  p.script([id](const Msg &m) {
    if (m.type != static_cast<std::uint8_t>(Type::DataEnd)) return std::string();
    // The reply echoes the query's first byte, so "A?\n" is answered "A\n". It carries the peer's
    // id, not the query's.
    const std::string a = raw(Type::DataEnd, 0, *id, m.payload.substr(0, 1) + "\n");
    *id = hislip::nextMessageId(*id);
    return a;
  });
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  // In overlapped mode all three queries go out before any answer is read, and the answers must
  // come back in order.
  ASSERT_EQ(writeText(s.vi, "A?\n"), VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "B?\n"), VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "C?\n"), VI_SUCCESS);
  EXPECT_EQ(readOnce(s.vi, 10).bytes, "A\n");
  EXPECT_EQ(readOnce(s.vi, 10).bytes, "B\n");
  EXPECT_EQ(readOnce(s.vi, 10).bytes, "C\n");
  ViUInt16 stb = 0;
  // The status query is what carries the id checked below; the three answers used the peer's first
  // three ids, and the query names the third, 0xFFFFFF04.
  ASSERT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
  // Overlapped: the status query names the last answer received whole.
  EXPECT_EQ(p.of(Type::AsyncStatusQuery).at(0).parameter, 0xFFFFFF04u);
}

TEST(Hislip, ClearMidAnswerDropsTheRestAndRestartsTheIds) {
  HislipPeer p;
  // The answer is 3001 bytes, so reading only 5 leaves most of it pending when the clear arrives.
  p.script(answer(std::string(3000, 'x') + "\n"));
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "DATA?\n"), VI_SUCCESS);
  EXPECT_EQ(readOnce(s.vi, 5).bytes, "xxxxx");
  // viClear must send AsyncDeviceClear and then DeviceClearComplete, and the peer acknowledges
  // each one.
  ASSERT_EQ(viClear(s.vi), VI_SUCCESS);
  ASSERT_EQ(p.of(Type::AsyncDeviceClear).size(), 1u);
  ASSERT_EQ(p.of(Type::DeviceClearComplete).size(), 1u);
  // Swapping the script means any leftover 'x' in the next read could only come from the first
  // answer.
  p.script(answer("fresh\n"));
  ASSERT_EQ(writeText(s.vi, "DATA?\n"), VI_SUCCESS);
  EXPECT_EQ(readOnce(s.vi, 100).bytes, "fresh\n");
  // Each 6-byte query fits under the default maximum, so each write is one DataEND, and exactly
  // two are expected.
  const std::vector<Msg> queries = p.of(Type::DataEnd);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1].parameter, hislip::kFirstMessageId);
  EXPECT_EQ(queries[1].control, 0);  // no answer delivered whole since the clear
}

TEST(Hislip, StatusByteTriggerAndRemoteLocalGoTheirWays) {
  HislipPeer p;
  // The status byte is stored atomically because the peer's thread reads it while answering
  // AsyncStatusQuery.
  p.setStatusByte(0x50);
  p.script(answer("1\n"));
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  ViUInt16 stb = 0;
  ASSERT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x50);
  ASSERT_EQ(writeText(s.vi, "Q?\n"), VI_SUCCESS);
  ASSERT_EQ(readOnce(s.vi, 10).bytes, "1\n");
  ASSERT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
  ASSERT_EQ(viGpibControlREN(s.vi, VI_GPIB_REN_ASSERT_ADDRESS_LLO), VI_SUCCESS);
  const std::vector<Msg> queries = p.of(Type::AsyncStatusQuery);
  ASSERT_EQ(queries.size(), 2u);
  // Before any data was sent, the status query names no message and sets no RMT flag. After one
  // answer is read whole, it names that query's id with RMT-delivered.
  EXPECT_EQ(queries[0].parameter, hislip::kNoMessageSent);
  EXPECT_EQ(queries[0].control, 0);
  EXPECT_EQ(queries[1].parameter, hislip::kFirstMessageId);
  EXPECT_EQ(queries[1].control, hislip::kRmtDelivered);
  const std::vector<Msg> ren = p.of(Type::AsyncRemoteLocalControl);
  ASSERT_EQ(ren.size(), 1u);
  // The REN mode reaches the instrument unchanged as the control byte, and the parameter is the
  // last message id sent.
  EXPECT_EQ(ren[0].control, VI_GPIB_REN_ASSERT_ADDRESS_LLO);
  EXPECT_EQ(ren[0].parameter, hislip::kFirstMessageId);

  // A change of mode is a device clear asking for it.
  ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_TRUE), VI_SUCCESS);
  ViBoolean overlap = VI_FALSE;
  EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, &overlap), VI_SUCCESS);
  EXPECT_EQ(overlap, VI_TRUE);
  // Only one device clear appears in the log because nothing earlier in this test cleared. The
  // clear's DeviceClearComplete carries the overlapped bit being asked for.
  EXPECT_EQ(p.of(Type::AsyncDeviceClear).size(), 1u);
  const std::vector<Msg> complete = p.of(Type::DeviceClearComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].control, hislip::kFeatureOverlapped);
}

// Each case's bytes are the whole answer to one query. With a 300 ms time-out, both reads together
// must end within 1000 ms, so no case may hang.
TEST(Hislip, ServerErrorsAndHostileHeadersEndReadsWithinTheTimeOut) {
  // The bytes of this header are the ones the case named "payload length 2^63" below sends.
  const std::string huge = std::string("HS\x07\0\xFF\xFF\xFF\0\x80\0\0\0\0\0\0\0", 16);
  const struct {
    const char *what;
    std::string bytes;
    ViStatus first, then;
  } cases[] = {
      {"Error", raw(Type::Error, 1, 0, "unrecognized"), VI_ERROR_IO, VI_ERROR_TMO},
      {"FatalError", raw(Type::FatalError, 1, 0, "bad header"), VI_ERROR_CONN_LOST,
       VI_ERROR_CONN_LOST},
      {"wrong prologue", "GET / HTTP/1.0\r\n\r\n", VI_ERROR_IO, VI_ERROR_CONN_LOST},
      {"payload length 2^63", huge, VI_ERROR_IO, VI_ERROR_CONN_LOST},
      {"unknown type passed over", std::string("HS\x63\0\0\0\0\0\0\0\0\0\0\0\0\x02zz", 18),
       VI_ERROR_TMO, VI_ERROR_TMO},
  };
  // A non-fatal Error fails only the current read, so the session lives and the next read simply
  // times out. A FatalError or unreadable bytes drop the connection, so later reads report it
  // lost.
  for (const auto &c : cases) {
    HislipPeer p;
    const std::string bytes = c.bytes;
    p.script([bytes](const Msg &m) {
      return m.type == static_cast<std::uint8_t>(Type::DataEnd) ? bytes : std::string();
    });
    Session s(p.rsrc(), 300);
    ASSERT_EQ(s.opened, VI_SUCCESS);
    ASSERT_EQ(writeText(s.vi, "Q?\n"), VI_SUCCESS);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(readOnce(s.vi, 100).status, c.first) << c.what;
    EXPECT_EQ(readOnce(s.vi, 100).status, c.then) << c.what;
    EXPECT_LT(msSince(t0), 1000) << c.what;
  }
}

TEST(Hislip, LocksReachTheInstrument) {
  HislipPeer p;
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  // The lock request's parameter is the wait left in milliseconds, so it lands between 200 and 300
  // once the library has spent part of the 300.
  ASSERT_EQ(viLock(s.vi, VI_EXCLUSIVE_LOCK, 300, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viUnlock(s.vi), VI_SUCCESS);
  std::vector<Msg> locks = p.of(Type::AsyncLock);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].control, hislip::kLockRequest);
  EXPECT_LE(locks[0].parameter, 300u);
  EXPECT_GT(locks[0].parameter, 200u);
  EXPECT_EQ(locks[0].payload, "");  // exclusive
  EXPECT_EQ(locks[1].control, hislip::kLockRelease);
  // The release names no message because no data was sent in this session.
  EXPECT_EQ(locks[1].parameter, hislip::kNoMessageSent);
  // Held by another client: a lock that may not wait is refused, one that
  // waits times out, and an open asking for it fails.
  p.lockedByOther(true);
  EXPECT_EQ(viLock(s.vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(s.vi, VI_EXCLUSIVE_LOCK, 100, VI_NULL, VI_NULL), VI_ERROR_TMO);
  HislipPeer q;
  q.lockedByOther(true);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // An open asking for an exclusive lock sends exactly one lock request during the opening and
  // fails when that request is refused.
  EXPECT_EQ(viOpen(rm, q.rsrc().c_str(), VI_EXCLUSIVE_LOCK, 0, &vi), VI_ERROR_RSRC_LOCKED);
  viClose(rm);
  locks = q.of(Type::AsyncLock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].control, hislip::kLockRequest);
}

TEST(Hislip, ServiceRequestsRaiseTheEvent) {
  HislipPeer p;
  // The script runs on the peer's thread, so the service request is written on the asynchronous
  // socket from there; it returns an empty string, so the query gets no answer on the synchronous
  // channel.
  p.script([&p](const Msg &m) {
    if (m.type == static_cast<std::uint8_t>(Type::DataEnd) && m.payload == "SRQ\n")
      p.onAsync(raw(Type::AsyncServiceRequest, 0x40, 0));
    return std::string();
  });
  Session s(p.rsrc());
  ASSERT_EQ(s.opened, VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(writeText(s.vi, "SRQ\n"), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent ctx = VI_NULL;
    // Each of the three rounds must raise its own event; closing ctx releases the event context
    // before the next wait.
    ASSERT_EQ(viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 2000, &type, &ctx), VI_SUCCESS) << i;
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
    viClose(ctx);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);  // clears RQS at the instrument
  }
  ASSERT_EQ(viDisableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "SRQ\n"), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);  // a request met on the way is passed over
}

// The library against the simulator's HiSLIP server: the two ends written
// from the same sheet agree.
TEST(Hislip, FgsimAnswersOverHislip) {
  lantest::Fgsim sim;
  // Exactly one instrument is asked for, so exactly one address is expected.
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--portmap", "none", "33220A"}, 1)) << sim.log();
  ASSERT_EQ(sim.addresses.size(), 1u);
  Session s(sim.addresses[0] + "::INSTR", 2000);
  ASSERT_EQ(s.opened, VI_SUCCESS) << sim.addresses[0] << "\n" << sim.log();
  ASSERT_EQ(writeText(s.vi, "*IDN?\n"), VI_SUCCESS);
  std::string idn;
  Read r{VI_SUCCESS_MAX_CNT, ""};
  // Reads 7 bytes at a time until a read stops for a reason other than the count, giving up after
  // 20 rounds.
  for (int i = 0; i < 20 && r.status == VI_SUCCESS_MAX_CNT; ++i) {
    r = readOnce(s.vi, 7);  // piecewise
    idn += r.bytes;
  }
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_NE(idn.find("33220A"), std::string::npos) << idn;
  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
  // The status byte comes back in a 16-bit value but must fit in 8 bits.
  EXPECT_LT(stb, 0x100);
  EXPECT_EQ(writeText(s.vi, "*IDN?\n"), VI_SUCCESS);
  // The rest of this answer is left unread; the clear that follows must discard it so that the
  // later query's answer matches the first one exactly.
  EXPECT_EQ(readOnce(s.vi, 3).status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(viClear(s.vi), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viGpibControlREN(s.vi, VI_GPIB_REN_ADDRESS_GTL), VI_SUCCESS);
  EXPECT_EQ(viLock(s.vi, VI_EXCLUSIVE_LOCK, 500, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(writeText(s.vi, "*IDN?\n"), VI_SUCCESS);
  r = readOnce(s.vi, 200);
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_EQ(r.bytes, idn);
  EXPECT_EQ(viUnlock(s.vi), VI_SUCCESS);
}

TEST(Hislip, TraceNamesTheServersError) {
  char path[] = "/tmp/hislip_trace_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The variable is set before any resource manager opens in this test, so the trace file is the
  // one the library writes to.
  setenv("VISA_TRACE", path, 1);
  {
    HislipPeer p(Opening::Encrypted);
    ViSession rm = VI_NULL, vi = VI_NULL;
    viOpenDefaultRM(&rm);
    EXPECT_EQ(viOpen(rm, p.rsrc().c_str(), VI_NULL, 0, &vi), VI_ERROR_NSUP_OPER);
    viClose(rm);
    HislipPeer q;
    // Every synchronous message is answered with a FatalError, so the first read reports the
    // connection lost.
    q.script([](const Msg &) { return raw(Type::FatalError, 1, 0, "bad header"); });
    Session s(q.rsrc());
    ASSERT_EQ(writeText(s.vi, "Q?\n"), VI_SUCCESS);
    EXPECT_EQ(readOnce(s.vi, 10).status, VI_ERROR_CONN_LOST);
  }
  unsetenv("VISA_TRACE");
  ViSession rm = VI_NULL;
  viOpenDefaultRM(&rm);  // closes the trace file
  viClose(rm);
  // The whole file is read only after the peers and sessions in the block above are gone and the
  // trace file has been closed.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("demands an encrypted connection"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("HiSLIP fatal error 1 (poorly formed message header): bad header"),
            std::string::npos)
      << text.str();
  unlink(path);
}

}  // namespace
