// fgsim over HiSLIP, in the test's own network namespace, against a client
// played here with the shared codec: the opening of both channels, queries
// with their message ids, the device clear's four steps, status queries and
// service requests, locks between two sessions, the misbehaviour modes and
// hostile clients; with --portmap none, no VXI-11 at all.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../sim/rpc_util.h"
#include "hislip.h"
#include "netns.h"
#include "vxi11.h"

namespace {

namespace hs = hislip;
using lantest::Fgsim;

// The 48-byte identification reply expected for every *IDN?; the newline is part of it.
const std::string kIdn = "Agilent Technologies,33220A,SIM0000001,1.00-sim\n";
const char kHost[] = "127.0.0.1";

// A negative status from stopping the simulator counts as failure, not as an exit code.
bool exitedZero(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Gives the header byte of a type, for comparison with Header::type.
std::uint8_t type(hs::Type t) { return static_cast<std::uint8_t>(t); }

bool send(int fd, hs::Type t, std::uint8_t control, std::uint32_t param,
          const std::string &payload = "") {
  // Builds one whole message with the shared codec and sends all of it; false means it was not all
  // sent.
  return lantest::sendAll(fd, hs::message(t, control, param, payload.data(), payload.size()));
}

// Reads n bytes (fewer on end of file or at the bound).
std::string recvBytes(int fd, std::size_t n, int boundMs, bool *eof) {
  std::string got;
  // One deadline covers the whole read, so many small arrivals cannot stretch it past boundMs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (got.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll failure stops the read without setting *eof; only recv returning zero or
    // less marks end of file.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
    char buf[4096];
    // Never asks for more than is still missing, so bytes of the next message stay in the socket.
    const ssize_t k = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (k <= 0) {
      if (eof) *eof = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(k));
  }
  return got;
}

struct Msg {
  bool ok = false;   // a whole message came
  bool eof = false;  // the server closed first
  hs::Header h;
  std::string payload;
};

// One message; its payload is read only when at most maxPayload long.
Msg recvMsg(int fd, int boundMs = 2000, std::uint64_t maxPayload = 1 << 20) {
  Msg m;
  const std::string head = recvBytes(fd, hs::kHeaderSize, boundMs, &m.eof);
  // The decoder is given no length limit, so any claimed length decodes; the size bound is applied
  // just below.
  if (head.size() < hs::kHeaderSize ||
      hs::decodeHeader(reinterpret_cast<const std::uint8_t *>(head.data()), head.size(),
                       ~std::uint64_t{0}, &m.h) != hs::HeaderStatus::Ok)
    return m;
  // An oversized payload is left unread in the socket, yet the message counts as whole, so the
  // header of a 2^63-byte claim can still be checked.
  if (m.h.length > maxPayload) {
    m.ok = true;
    return m;
  }
  m.payload = recvBytes(fd, static_cast<std::size_t>(m.h.length), boundMs, &m.eof);
  // ok requires the full payload; a short read after a good header leaves ok false.
  m.ok = m.payload.size() == m.h.length;
  return m;
}

// Nothing comes within ms (and the connection stays open).
bool quiet(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // Only a timeout counts as quiet: data or a closed connection makes poll report the socket
  // readable.
  return poll(&p, 1, ms) == 0;
}

// One session: both channels opened, the maximum sizes exchanged.
struct Session {
  int sync = -1, async = -1;
  // The session id from the low half of InitializeResponse's parameter, sent back in
  // AsyncInitialize.
  std::uint16_t id = 0;
  Msg init;
  // The id for the next message sent; write() advances it, and a device clear puts it back to
  // kFirstMessageId.
  std::uint32_t next = hs::kFirstMessageId;
  ~Session() {
    if (sync >= 0) close(sync);
    if (async >= 0) close(async);
  }
  // The steps must run in order: Initialize on the sync channel with the sub-address as payload,
  // then AsyncInitialize with the returned id on a second connection, then the maximum size
  // exchange. A false return may leave a channel open, and the destructor closes it.
  bool open(std::uint16_t port, const std::string &sub = "hislip0", std::uint64_t max = 4096) {
    sync = lantest::connectTcp(kHost, port);
    if (sync < 0 || !send(sync, hs::Type::Initialize, 0,
                          hs::initializeParameter(hs::kVersion10, hs::kVendorId), sub))
      return false;
    init = recvMsg(sync);
    if (!init.ok || init.h.type != type(hs::Type::InitializeResponse)) return false;
    id = hs::lowHalf(init.h.parameter);
    async = lantest::connectTcp(kHost, port);
    if (async < 0 || !send(async, hs::Type::AsyncInitialize, 0, id)) return false;
    const Msg a = recvMsg(async);
    if (!a.ok || a.h.type != type(hs::Type::AsyncInitializeResponse)) return false;
    std::uint8_t size[hs::kSizePayload];
    hs::encodeSize(max, size);
    if (!send(async, hs::Type::AsyncMaximumMessageSize, 0, 0,
              std::string(reinterpret_cast<char *>(size), sizeof size)))
      return false;
    const Msg r = recvMsg(async);
    return r.ok && r.h.type == type(hs::Type::AsyncMaximumMessageSizeResponse);
  }
  // A whole message to the instrument: its id.
  std::uint32_t write(const std::string &text) {
    // Keeps the id before advancing it, so the caller can match the answer's parameter against it.
    const std::uint32_t used = next;
    next = hs::nextMessageId(next);
    send(sync, hs::Type::DataEnd, 0, used, text);
    return used;
  }
  // An answer, gathered from Data and DataEND: the last header in *h.
  std::string read(hs::Header *h = nullptr, int boundMs = 2000) {
    // Gathers payloads until the first message that is not Data, normally DataEND. A timeout or an
    // incomplete message returns what was gathered so far, possibly empty.
    std::string all;
    for (;;) {
      const Msg m = recvMsg(sync, boundMs);
      if (!m.ok) return all;
      all += m.payload;
      if (h) *h = m.h;
      if (m.h.type != type(hs::Type::Data)) return all;
    }
  }
  Msg asyncQuery(hs::Type t, std::uint8_t control = 0, std::uint32_t param = 0,
                 const std::string &payload = "") {
    send(async, t, control, param, payload);
    return recvMsg(async);
  }
};

// Starts fgsim with args and the instrument; the HiSLIP port from the
// address line "TCPIP0::127.0.0.1::hislip0[,PORT]".
std::uint16_t startSim(Fgsim &sim, std::vector<std::string> args, std::size_t lines = 1) {
  // Every simulator listens on the loopback address.
  args.insert(args.begin(), {"--lan", kHost});
  if (!sim.start(args, lines)) return 0;
  const std::string &a = sim.addresses.back();
  // An address line without a comma gives the default port; a ",5000" suffix would give 5000. A
  // failed start returns 0, which the tests assert against.
  const std::size_t comma = a.rfind(',');
  return comma == std::string::npos ? hs::kDefaultPort
                                    : static_cast<std::uint16_t>(std::stoi(a.substr(comma + 1)));
}

TEST(FgsimHislip, OpensQueriesClearsAndPollsWithoutVxi11) {
  Fgsim sim;
  // Three address lines are awaited: the socket one, then one per HiSLIP instrument.
  ASSERT_EQ(startSim(sim, {"--portmap", "none", "--socket", "0", "33220A", "FG503@hislip3"}, 3),
            hs::kDefaultPort)
      << sim.log();
  ASSERT_EQ(sim.addresses.size(), 3u);
  EXPECT_NE(sim.addresses[0].find("::SOCKET"), std::string::npos) << sim.addresses[0];
  EXPECT_EQ(sim.addresses[1], "TCPIP0::127.0.0.1::hislip0");
  EXPECT_EQ(sim.addresses[2], "TCPIP0::127.0.0.1::hislip3");
  EXPECT_LT(lantest::connectTcp(kHost, 111, 500), 0) << "no portmapper with --portmap none";

  Session s;
  ASSERT_TRUE(s.open(hs::kDefaultPort)) << sim.log();
  EXPECT_EQ(s.init.h.control & hs::kFeatureOverlapped, 0) << "synchronized by default";
  EXPECT_EQ(hs::highHalf(s.init.h.parameter), hs::kVersion10) << "the lower version";

  // Commands need no answer; a query's answer carries its message id.
  s.write("*CLS\n");
  // With *CLS sent at kFirstMessageId, this is the next id; the log check below expects 0xFFFFFF02
  // for it.
  const std::uint32_t q = s.write("*IDN?");  // END ends the line
  hs::Header h;
  EXPECT_EQ(s.read(&h), kIdn);
  EXPECT_EQ(h.type, type(hs::Type::DataEnd));
  EXPECT_EQ(h.parameter, q);

  // Status byte, and a service request when the summary bit rises.
  s.write("*SRE 32;*ESE 1;*OPC");
  const Msg srq = recvMsg(s.async);
  ASSERT_TRUE(srq.ok);
  EXPECT_EQ(srq.h.type, type(hs::Type::AsyncServiceRequest));
  EXPECT_NE(srq.h.control & 0x40, 0);
  // s.next - 2 is the id of the message just sent, since HiSLIP message ids step by two.
  const Msg stb = s.asyncQuery(hs::Type::AsyncStatusQuery, 0, s.next - 2);
  EXPECT_EQ(stb.h.type, type(hs::Type::AsyncStatusResponse));
  EXPECT_EQ(stb.h.control & 0x60, 0x60);

  // Device clear: the query's answer is gone, the ids start over.
  s.write("*IDN?");
  const Msg ack = s.asyncQuery(hs::Type::AsyncDeviceClear);
  EXPECT_EQ(ack.h.type, type(hs::Type::AsyncDeviceClearAcknowledge));
  // The short bound drains the answer if it was already sent, and costs only 300 ms if it was not.
  recvMsg(s.sync, 300);  // the answer may have left before the clear
  s.write("*IDN?");      // dropped: before DeviceClearComplete
  ASSERT_TRUE(send(s.sync, hs::Type::DeviceClearComplete, 0, 0));
  const Msg done = recvMsg(s.sync);
  EXPECT_EQ(done.h.type, type(hs::Type::DeviceClearAcknowledge));
  EXPECT_EQ(done.h.control, 0);
  // The client starts its ids over after the clear, as the server does.
  s.next = hs::kFirstMessageId;
  EXPECT_EQ(s.write("*IDN?"), hs::kFirstMessageId);
  EXPECT_EQ(s.read(&h), kIdn);
  EXPECT_EQ(h.parameter, hs::kFirstMessageId);

  // Trigger, remote/local, an unknown type.
  ASSERT_TRUE(send(s.sync, hs::Type::Trigger, 0, s.next));
  EXPECT_EQ(s.asyncQuery(hs::Type::AsyncRemoteLocalControl, 1).h.type,
            type(hs::Type::AsyncRemoteLocalResponse));
  // Control 9 is not a valid remote/local request and is answered with Error.
  EXPECT_EQ(s.asyncQuery(hs::Type::AsyncRemoteLocalControl, 9).h.type, type(hs::Type::Error));
  // A type byte of 200 is answered with Error, code UnrecognizedVendor.
  ASSERT_TRUE(send(s.sync, static_cast<hs::Type>(200), 0, 0));
  const Msg err = recvMsg(s.sync);
  EXPECT_EQ(err.h.type, type(hs::Type::Error));
  EXPECT_EQ(err.h.control, static_cast<std::uint8_t>(hs::ErrorCode::UnrecognizedVendor));

  // The other instrument, by its sub-address; an unknown one is refused.
  Session fg;
  // "HISLIP3" opens hislip3, so sub-addresses are matched regardless of case.
  ASSERT_TRUE(fg.open(hs::kDefaultPort, "HISLIP3"));
  EXPECT_NE(fg.id, s.id);
  Session none;
  // This fails at the first step: the server answers Initialize with FatalError, checked below.
  EXPECT_FALSE(none.open(hs::kDefaultPort, "hislip9"));
  // A client taking 16 bytes at a time gets the answer in Data pieces.
  Session small;
  // An empty sub-address opens the first instrument; a maximum of 16 bytes makes the server split
  // its answers.
  ASSERT_TRUE(small.open(hs::kDefaultPort, "", 16)) << "empty: the first instrument";
  const std::uint32_t id = small.write("*IDN?\n");
  std::string all;
  Msg piece;
  int pieces = 0;
  do {
    piece = recvMsg(small.sync);
    EXPECT_LE(piece.payload.size(), 16u);
    EXPECT_EQ(piece.h.parameter, id);
    all += piece.payload;
    ++pieces;
  } while (piece.ok && piece.h.type == type(hs::Type::Data));
  EXPECT_EQ(all, kIdn);
  // 48 bytes in 16-byte pieces: Data, Data and a final DataEND, each carrying the query's id.
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(none.init.h.type, type(hs::Type::FatalError));

  // Either number is accepted: the check only looks for one of the later sessions opening.
  EXPECT_TRUE(sim.waitLog("hislip session 3 opened") || sim.waitLog("hislip session 2 opened"));
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
  const std::string log = sim.log();
  // In the simulator log, "<-" marks what it received and "->" what it sent.
  for (const char *line :
       {"<- Initialize control 0 parameter 0x01005646, 7 bytes", "-> InitializeResponse",
        "<- AsyncInitialize", "<- DataEND control 0 parameter 0xFFFFFF02, 5 bytes",
        "inst0 <- *IDN?\\n", "-> DataEND control 0 parameter 0xFFFFFF02, 48 bytes",
        "inst0 hislip device clear", "-> AsyncServiceRequest", "inst0 trigger",
        "no instrument at sub-address 'hislip9'"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(sim.out().find("hislip3 FG503 "), std::string::npos) << sim.out();
}

TEST(FgsimHislip, ALockKeepsOtherSessionsWaitingButAnswersTheirStatus) {
  Fgsim sim;
  const std::uint16_t port = startSim(sim, {"--hislip", "0", "33220A"}, 2);
  ASSERT_NE(port, 0) << sim.log();
  Session a, b;
  ASSERT_TRUE(a.open(port));
  ASSERT_TRUE(b.open(port));
  // The parameter is the timeout in ms, and the payload is the shared-lock key; an empty key asks
  // for an exclusive lock.
  const auto lock = [](Session &s, std::uint32_t ms, const std::string &key = "") {
    return s.asyncQuery(hs::Type::AsyncLock, hs::kLockRequest, ms, key).h.control;
  };
  const auto release = [](Session &s) {
    // Release carries the id of the session's last message sent.
    return s.asyncQuery(hs::Type::AsyncLock, hs::kLockRelease, s.next - 2).h.control;
  };
  EXPECT_EQ(lock(a, 0), hs::kLockGranted);
  EXPECT_EQ(lock(a, 0), hs::kLockError) << "already held";
  EXPECT_EQ(lock(b, 0), hs::kLockFailed) << "not free now";
  const Msg info = b.asyncQuery(hs::Type::AsyncLockInfo);
  EXPECT_EQ(info.h.control, hs::kLockInfoExclusive);
  // The parameter counts the holders: a alone.
  EXPECT_EQ(info.h.parameter, 1u);
  // b's query stays unread while a holds the lock; its status is answered.
  b.write("*IDN?");
  EXPECT_TRUE(quiet(b.sync, 300));
  EXPECT_EQ(b.asyncQuery(hs::Type::AsyncStatusQuery).h.type, type(hs::Type::AsyncStatusResponse));
  // The holder's own traffic goes on meanwhile.
  a.write("*IDN?");
  EXPECT_EQ(a.read(), kIdn);
  // b waits for the lock; a's release hands it over and b's query goes on.
  ASSERT_TRUE(send(b.async, hs::Type::AsyncLock, hs::kLockRequest, 5000));
  EXPECT_TRUE(quiet(b.async, 200));
  EXPECT_EQ(release(a), hs::kLockReleasedExclusive);
  // The grant arrives on b's async channel only after a's release.
  EXPECT_EQ(recvMsg(b.async).h.control, hs::kLockGranted);
  EXPECT_EQ(b.read(), kIdn);
  EXPECT_EQ(release(b), hs::kLockReleasedExclusive);
  EXPECT_EQ(release(b), hs::kLockError) << "none held";
  // Shared locks: one key admits both; an exclusive request waits its time.
  EXPECT_EQ(lock(a, 0, "k1"), hs::kLockGranted);
  EXPECT_EQ(lock(b, 0, "k2"), hs::kLockFailed);
  EXPECT_EQ(lock(b, 0, "k1"), hs::kLockGranted);
  b.write("*IDN?");
  EXPECT_EQ(b.read(), kIdn);
  EXPECT_EQ(release(b), hs::kLockReleasedShared);
  // a still holds the shared "k1" lock, so b's exclusive request waits its full 150 ms before
  // failing.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock(b, 150), hs::kLockFailed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // A session that goes frees its locks.
  close(a.sync);
  a.sync = -1;
  EXPECT_TRUE(recvMsg(a.async).eof) << "the other channel closes with it";
  EXPECT_TRUE(sim.waitLog("its lock released"));
  EXPECT_EQ(lock(b, 1000), hs::kLockGranted);
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
}

// One VXI-11 core call on fd: the first two result words (Device_Error, and
// create_link's lid).
std::pair<std::int64_t, std::int64_t> vxiCall(int fd, std::uint32_t proc,
                                              const rpctest::Args &args) {
  // Static, so each call gets a fresh transaction id for the life of the test process.
  static std::uint32_t xid = 0;
  const rpctest::Bytes msg = rpctest::callMessage(++xid, vxi11::kCoreProg, 1, proc, args);
  // RPC record marking: one fragment, with the last-fragment bit or-ed with the message length,
  // sent ahead of the message.
  rpctest::Bytes rec = rpctest::words({rpc::kLastFragment | static_cast<std::uint32_t>(msg.size())});
  rec.insert(rec.end(), msg.begin(), msg.end());
  rpctest::Bytes reply;
  if (!lantest::sendAll(fd, rec) || !lantest::recvRecord(fd, &reply)) return {-1, -1};
  const rpctest::Reply r = rpctest::parseReply(reply);
  rpc::XdrReader res = r.results();
  std::uint32_t a = 0, b = 0;
  if (!res.u32(&a)) return {-1, -1};
  // A missing second word gives -1, so calls whose result has only the error word still return.
  return {a, res.u32(&b) ? static_cast<std::int64_t>(b) : -1};
}

// One lock per instrument for both protocols: a VXI-11 link's lock holds a
// HiSLIP session back, and a HiSLIP session's refuses a VXI-11 link.
TEST(FgsimHislip, OneLockAcrossVxi11AndHislip) {
  Fgsim sim;
  const std::uint16_t port =
      startSim(sim, {"--core-port", "5555", "--hislip", "0", "33220A"}, 2);
  ASSERT_NE(port, 0) << sim.log();
  const int core = lantest::connectTcp(kHost, 5555);
  ASSERT_GE(core, 0);
  const auto link = vxiCall(core, vxi11::kCreateLink, [](rpc::XdrWriter &w) {
    // The create_link arguments are client id 1, no lock, lock timeout 0 and the device name.
    w.i32(1), w.u32(0), w.u32(0), w.string("inst0");
  });
  ASSERT_EQ(link.first, 0);
  const auto lid = static_cast<std::int32_t>(link.second);
  const auto write = [&] {
    return vxiCall(core, vxi11::kDeviceWrite, [&](rpc::XdrWriter &w) {
             // Link id, I/O timeout 1000 ms, lock timeout 0, the END flag and the data.
             w.i32(lid), w.u32(1000), w.u32(0), w.u32(vxi11::kFlagEnd), w.string("*CLS\n");
           }).first;
  };
  ASSERT_EQ(vxiCall(core, vxi11::kDeviceLock, [&](rpc::XdrWriter &w) {
              w.i32(lid), w.u32(0), w.u32(0);
            }).first, 0);
  Session s;
  ASSERT_TRUE(s.open(port));
  // The link's lock also refuses a HiSLIP lock request with a zero timeout.
  EXPECT_EQ(s.asyncQuery(hs::Type::AsyncLock, hs::kLockRequest, 0).h.control, hs::kLockFailed);
  s.write("*IDN?\n");
  EXPECT_TRUE(quiet(s.sync, 300)) << "held while the link holds the lock";
  EXPECT_EQ(vxiCall(core, vxi11::kDeviceUnlock, [&](rpc::XdrWriter &w) { w.i32(lid); }).first, 0);
  EXPECT_EQ(s.read(), kIdn);
  EXPECT_EQ(s.asyncQuery(hs::Type::AsyncLock, hs::kLockRequest, 0).h.control, hs::kLockGranted);
  // Once the HiSLIP session holds the lock, a VXI-11 write with lock timeout 0 gets the locked
  // error.
  EXPECT_EQ(write(), vxi11::kErrLocked);
  EXPECT_EQ(s.asyncQuery(hs::Type::AsyncLock, hs::kLockRelease, 0).h.control,
            hs::kLockReleasedExclusive);
  EXPECT_EQ(write(), 0);
  close(core);
  EXPECT_TRUE(sim.waitLog("refused: locked by hislip session 1")) << sim.log();
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
}

TEST(FgsimHislip, MisbehaviourModesOnTheWire) {
  struct Case {
    const char *mode;
    std::function<void(Session &, std::uint32_t id)> check;
  };
  // Each mode changes how the answer to one *IDN? arrives: a wrong id, a 2^63-byte length claim,
  // FatalError with code 7 on both channels, wrong bytes of the right length, no answer, a dropped
  // connection, a 300 ms delay with 250 ms allowed, or 5-byte pieces.
  const Case cases[] = {
      {"wrong-id",
       [](Session &s, std::uint32_t id) {
         hs::Header h;
         EXPECT_EQ(s.read(&h), kIdn);
         EXPECT_NE(h.parameter, id);
       }},
      {"oversized",
       [](Session &s, std::uint32_t) {
         // The huge payload is not read; only the claimed length in the header is checked.
         const Msg m = recvMsg(s.sync, 2000, 1 << 20);
         EXPECT_EQ(m.h.length, std::uint64_t{1} << 63);
       }},
      {"fatal=7",
       [](Session &s, std::uint32_t) {
         for (int fd : {s.sync, s.async}) {
           const Msg m = recvMsg(fd);
           EXPECT_EQ(m.h.type, type(hs::Type::FatalError));
           EXPECT_EQ(m.h.control, 7);
           // After FatalError each channel must be closed.
           EXPECT_TRUE(recvMsg(fd).eof);
         }
       }},
      {"garbage",
       [](Session &s, std::uint32_t) {
         const std::string got = s.read();
         EXPECT_EQ(got.size(), kIdn.size());
         EXPECT_NE(got, kIdn);
       }},
      {"silent", [](Session &s, std::uint32_t) { EXPECT_TRUE(quiet(s.sync, 300)); }},
      {"drop", [](Session &s, std::uint32_t) { EXPECT_TRUE(recvMsg(s.sync).eof); }},
      {"slow=300",
       [](Session &s, std::uint32_t) {
         const auto start = std::chrono::steady_clock::now();
         EXPECT_EQ(s.read(), kIdn);
         EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
       }},
      {"split=5",
       [](Session &s, std::uint32_t id) {
         std::string all;
         Msg m;
         do {
           m = recvMsg(s.sync);
           EXPECT_LE(m.payload.size(), 5u);
           all += m.payload;
         } while (m.ok && m.h.type == type(hs::Type::Data));
         EXPECT_EQ(all, kIdn);
         EXPECT_EQ(m.h.parameter, id);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Fgsim sim;
    // A fresh simulator per mode; each is stopped before the next starts on the same default port.
    ASSERT_NE(startSim(sim, {"--portmap", "none", "--misbehave", c.mode, "33220A"}), 0)
        << sim.log();
    Session s;
    ASSERT_TRUE(s.open(hs::kDefaultPort));
    // write returns the query's id, so id-checking modes can compare it with the answer's.
    c.check(s, s.write("*IDN?\n"));
    EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
  }
}

// Each hostile opening gets FatalError and a closed connection; nothing the
// header claims is allocated, and the next client is served.
TEST(FgsimHislip, HostileOpeningsEndInFatalErrorAndHarmNobody) {
  struct Case {
    const char *what;
    std::vector<std::uint8_t> bytes;
    hs::FatalCode code;
  };
  std::vector<std::uint8_t> huge = hs::message(hs::Type::Initialize, 0, 0);
  // Byte 8 is the first, most significant byte of the header's 64-bit length field.
  huge[8] = 0x80;  // a payload length of 2^63
  std::vector<std::uint8_t> prologue = hs::message(hs::Type::Initialize, 0, 0);
  // Spoils the first prologue byte of an otherwise valid Initialize.
  prologue[0] = 'X';
  const Case cases[] = {
      {"no prologue", prologue, hs::FatalCode::PoorlyFormedHeader},
      {"2^63 payload bytes", huge, hs::FatalCode::PoorlyFormedHeader},
      {"Data first", hs::message(hs::Type::DataEnd, 0, hs::kFirstMessageId, "*RST\n", 5),
       hs::FatalCode::InvalidInitialization},
      {"AsyncInitialize of no session", hs::message(hs::Type::AsyncInitialize, 0, 77),
       hs::FatalCode::InvalidInitialization},
  };
  Fgsim sim;
  ASSERT_NE(startSim(sim, {"--portmap", "none", "33220A"}), 0) << sim.log();
  // One simulator serves every case, so the session opened after the loop shows it is still
  // serving clients.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = lantest::connectTcp(kHost, hs::kDefaultPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(lantest::sendAll(fd, c.bytes));
    const Msg m = recvMsg(fd);
    EXPECT_EQ(m.h.type, type(hs::Type::FatalError));
    EXPECT_EQ(m.h.control, static_cast<std::uint8_t>(c.code));
    // After the FatalError the server closes the connection.
    EXPECT_TRUE(recvMsg(fd).eof);
    close(fd);
  }
  Session s;
  ASSERT_TRUE(s.open(hs::kDefaultPort));
  s.write("*IDN?\n");
  EXPECT_EQ(s.read(), kIdn);
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
}

TEST(FgsimHislip, OverlappedModeWhenOfferedAndAsAskedAtEachClear) {
  Fgsim sim;
  ASSERT_NE(startSim(sim, {"--portmap", "none", "--hislip-mode", "overlapped", "33220A"}), 0)
      << sim.log();
  Session s;
  ASSERT_TRUE(s.open(hs::kDefaultPort));
  // The server offers overlapped mode in its InitializeResponse features.
  EXPECT_EQ(s.init.h.control & hs::kFeatureOverlapped, hs::kFeatureOverlapped);
  // Overlapped: the answers count on their own from the first id.
  s.write("*CLS\n");
  s.write("*IDN?\n");
  hs::Header h;
  EXPECT_EQ(s.read(&h), kIdn);
  // nextMessageId(kFirstMessageId) is the id *IDN? went out with, since *CLS took the first one.
  EXPECT_EQ(h.parameter, hs::nextMessageId(hs::kFirstMessageId));
  const Msg ack = s.asyncQuery(hs::Type::AsyncDeviceClear);
  // The device clear acknowledgement carries the server's mode preference, overlapped here.
  EXPECT_EQ(ack.h.control, hs::kFeatureOverlapped) << "the preference";
  ASSERT_TRUE(send(s.sync, hs::Type::DeviceClearComplete, 0, 0));  // synchronized asked
  // Control 0 confirms the synchronized mode the client asked for.
  EXPECT_EQ(recvMsg(s.sync).h.control, 0);
  s.next = hs::kFirstMessageId;
  s.write("*CLS\n");
  const std::uint32_t q = s.write("*IDN?\n");
  EXPECT_EQ(s.read(&h), kIdn);
  // In synchronized mode the answer carries the query's own id.
  EXPECT_EQ(h.parameter, q);
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
}

}  // namespace
