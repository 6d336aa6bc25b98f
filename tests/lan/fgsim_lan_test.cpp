// fgsim on the network, in a network namespace of the test's own: the
// portmapper on port 111 (TCP, UDP, rpcbind), the VXI-11 core channel by
// device name, the raw socket port, hostile clients, the misbehaviour modes,
// registration with a portmapper already running, signals and the printed
// addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../sim/rpc_util.h"
#include "factory.h"
#include "lan.h"
#include "netns.h"
#include "netserver.h"

namespace {

using namespace rpctest;
using lantest::Fgsim;
namespace vx = vxi11;

const std::string kIdn = "Agilent Technologies,33220A,SIM0000001,1.00-sim\n";
const char kHost[] = "127.0.0.1";

bool exitedZero(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// A TCP connection to kHost:port from the loopback address from (any of
// 127/8), so that one test can be several clients; -1 on failure.
int connectFrom(const char *from, std::uint16_t port) {
  // The socket is non-blocking so that the connect below can be bounded by a 2 s poll instead of
  // waiting on the kernel's own timeout; it stays non-blocking for the caller. SOCK_CLOEXEC keeps
  // it out of the simulator child the tests start.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  // Binding before connecting fixes the source address while the port, zeroed by the
  // value-initialised sockaddr, is left for the kernel to choose; the server then sees a separate
  // client for each 127/8 address.
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, kHost, &a.sin_addr);
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // A non-blocking connect normally fails with EINPROGRESS. The socket counts as connected only
  // when poll reports it writable within 2 s and SO_ERROR then reads 0; any other outcome closes
  // it and returns -1.
  if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 &&
      (errno != EINPROGRESS || poll(&p, 1, 2000) != 1 ||
       getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Wraps a message as one ONC RPC record: a single record mark with the last-fragment bit set and
// the byte length, then the message itself.
Bytes recordOf(const Bytes &message) {
  Bytes rec = words({rpc::kLastFragment | static_cast<std::uint32_t>(message.size())});
  rec.insert(rec.end(), message.begin(), message.end());
  return rec;
}

// One call on a connection and its reply (ok false when none came).
Reply rpcExchange(int fd, const Bytes &message) {
  Bytes reply;
  if (!lantest::sendAll(fd, [&] {
        Bytes rec = words({rpc::kLastFragment | static_cast<std::uint32_t>(message.size())});
        rec.insert(rec.end(), message.begin(), message.end());
        return rec;
      }()) ||
      !lantest::recvRecord(fd, &reply))
    return Reply{};
  return parseReply(reply);
}

// Asks the portmapper at pmap over TCP (program, version 2, procedure 3, GETPORT) for the core
// program's TCP port. 0 covers a failed connect, no reply and the portmapper's own answer for an
// unregistered program, so callers cannot tell these apart.
std::uint32_t getport(std::uint16_t pmap = 111) {
  const int fd = lantest::connectTcp(kHost, pmap);
  if (fd < 0) return 0;
  const Reply r = rpcExchange(fd, callMessage(1, vxi11::kPmapProg, 2, 3, [](rpc::XdrWriter &w) {
    w.u32(vxi11::kCoreProg), w.u32(1), w.u32(vxi11::kIpprotoTcp), w.u32(0);
  }));
  close(fd);
  return r.ok ? static_cast<std::uint32_t>(r.first()) : 0;
}

// A VXI-11 client on one core connection, just enough for the tests.
struct Core {
  // fd is -1 when connectFrom fails, and every call on it then yields a Reply with ok false. Tests
  // check fd before relying on the connection.
  explicit Core(std::uint16_t port, const char *from = kHost) : fd(connectFrom(from, port)) {}
  ~Core() {
    if (fd >= 0) close(fd);
  }
  // Each call takes the next xid, starting from 1, so replies on one connection can be told apart.
  Reply call(std::uint32_t proc, const Args &args) {
    return rpcExchange(fd, callMessage(++xid, vxi11::kCoreProg, 1, proc, args));
  }
  // create_link: error and lid.
  std::pair<std::int64_t, std::int32_t> link(const std::string &device) {
    // The create_link arguments are client id 42, no lock requested, lock timeout 0, and the
    // device name.
    const Reply rep = call(vx::kCreateLink, [&](rpc::XdrWriter &w) {
      w.i32(42), w.u32(0), w.u32(0), w.string(device);
    });
    rpc::XdrReader r = rep.results();
    // e starts at 99 so that a reply with no results does not read as success (0). The error is
    // widened to int64 so it compares directly with the vx error constants.
    std::uint32_t e = 99, lid = 0;
    r.u32(&e), r.u32(&lid);
    return {e, static_cast<std::int32_t>(lid)};
  }
  std::int64_t write(std::int32_t lid, const std::string &data) {
    return call(vx::kDeviceWrite, [&](rpc::XdrWriter &w) {
      // device_write arguments: io_timeout 1000 ms, lock_timeout 0, the END flag, and the data.
      // first() of the reply is the error code.
      w.i32(lid), w.u32(1000), w.u32(0), w.u32(vx::kFlagEnd), w.string(data);
    }).first();
  }
  Args readArgs(std::int32_t lid, std::uint32_t io = 1000) {
    // device_read arguments: request up to 4096 bytes, io_timeout io, lock_timeout 0, no flags,
    // termChar 0. The closure captures by value so it outlives the call that builds it.
    return [=](rpc::XdrWriter &w) { w.i32(lid), w.u32(4096), w.u32(io), w.u32(0), w.u32(0), w.u32(0); };
  }
  ReadResult read(std::int32_t lid, std::uint32_t io = 1000) {
    ReadResult rr;
    readResult(call(vx::kDeviceRead, readArgs(lid, io)), &rr);
    return rr;
  }
  int fd;
  std::uint32_t xid = 0;
};

TEST(FgsimLan, ServesInstrumentsByDeviceNameAndOnASocket) {
  Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", kHost, "--socket", "0", "33220A::FREQ=2E3", "FG503@gpib0,5",
                         "FG503@gpib0,10"},
                        4))
      << sim.log();
  ASSERT_EQ(sim.addresses.size(), 4u);
  EXPECT_EQ(sim.addresses[0], "TCPIP0::127.0.0.1::inst0");
  EXPECT_EQ(sim.addresses[1], "TCPIP0::127.0.0.1::gpib0,5");
  EXPECT_EQ(sim.addresses[2], "TCPIP0::127.0.0.1::gpib0,10");
  // The socket port is taken from the printed address because "--socket 0" lets the simulator pick
  // a free one.
  const std::uint16_t socketPort = lantest::socketPort(sim.addresses[3]);
  EXPECT_EQ(sim.addresses[3], "TCPIP0::127.0.0.1::" + std::to_string(socketPort) + "::SOCKET");

  // The portmapper: TCP, UDP and rpcbind's universal address agree.
  const std::uint32_t core = getport();
  ASSERT_NE(core, 0u) << sim.log();
  const Bytes q = callMessage(7, vxi11::kPmapProg, 2, 3, [](rpc::XdrWriter &w) {
    w.u32(vxi11::kCoreProg), w.u32(1), w.u32(vxi11::kIpprotoTcp), w.u32(0);
  });
  // The same GETPORT query over UDP must give the same port as over TCP.
  EXPECT_EQ(parseReply(lantest::udpExchange(kHost, 111, q)).first(), core);
  {
    const int fd = lantest::connectTcp(kHost, 111);
    // Version 4 procedure 3 is rpcbind's GETADDR, with arguments program, version, netid "tcp",
    // and empty address and owner. The answer is a universal address string rather than a number.
    const Reply rep = rpcExchange(fd, callMessage(8, vxi11::kPmapProg, 4, 3, [](rpc::XdrWriter &w) {
      w.u32(vxi11::kCoreProg), w.u32(1), w.string("tcp"), w.string(""), w.string("");
    }));
    rpc::XdrReader r = rep.results();
    close(fd);
    std::string uaddr;
    ASSERT_TRUE(r.string(&uaddr, 64));
    // A universal address ends in the port's high and low bytes. For example, port 40000 gives
    // "127.0.0.1.156.64", since 40000 = 156·256 + 64.
    EXPECT_EQ(uaddr, "127.0.0.1." + std::to_string(core >> 8) + "." + std::to_string(core & 255));
  }

  // The core channel: links by device name, several on one connection.
  Core c(static_cast<std::uint16_t>(core));
  ASSERT_GE(c.fd, 0);
  const auto inst = c.link("inst0");
  const auto gw10 = c.link("gpib0,10");
  // No instrument was started at gpib0,7, so this link must fail with kErrNoDevice and give no
  // lid.
  EXPECT_EQ(c.link("gpib0,7").first, vx::kErrNoDevice);
  ASSERT_EQ(inst.first, 0);
  ASSERT_EQ(gw10.first, 0);
  EXPECT_EQ(c.write(inst.second, "*IDN?\n"), 0);
  const ReadResult rr = c.read(inst.second);
  EXPECT_EQ(rr.data, kIdn);
  EXPECT_EQ(rr.reason, vx::kReasonEnd);
  // The FG503 refuses 5E9HZ; the test confirms this later through refused=1 in the final state and
  // the "!! refused" mark in the log.
  EXPECT_EQ(c.write(gw10.second, "5E9HZ\r\n"), 0);
  EXPECT_EQ(c.write(gw10.second, "TRI\r\n"), 0);
  for (std::int32_t lid : {inst.second, gw10.second})
    EXPECT_EQ(c.call(vx::kDestroyLink, [=](rpc::XdrWriter &w) { w.i32(lid); }).first(), 0);

  // The raw socket port: SCPI lines in, replies out.
  const int s = lantest::connectTcp(kHost, socketPort);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(lantest::sendAll(s, Bytes{'F', 'R', 'E', 'Q', '?', '\n', '*', 'I', 'D', 'N', '?', '\n'}));
  // FREQ? answers the 2E3 set on the command line ("33220A::FREQ=2E3"), and the replies arrive in
  // command order, ahead of the identity string.
  EXPECT_EQ(lantest::recvUntil(s, kIdn), "+2.000000000000000E+03\n" + kIdn);
  close(s);

  // Stopped, it prints every instrument's state and exits 0.
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
  // The line is matched only up to the trailing space because more fields follow FREQ for this
  // model.
  EXPECT_NE(sim.out().find("inst0 33220A FUNC=SIN FREQ=2000 "), std::string::npos) << sim.out();
  EXPECT_NE(sim.out().find("gpib0,5 FG503 FUNC=SIN FREQ=1000 AMP=1 OFFS=0 refused=0\n"),
            std::string::npos);
  // FUNC=TRI shows the accepted command took effect, while FREQ stays 1000 because 5E9HZ was
  // refused.
  EXPECT_NE(sim.out().find("gpib0,10 FG503 FUNC=TRI FREQ=1000 AMP=1 OFFS=0 refused=1\n"),
            std::string::npos);
  // The log: time-stamped lines, the refused one marked.
  const std::string log = sim.log();
  EXPECT_NE(log.find(" gpib0,10 <- 5E9HZ\\r\\n  !! refused\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" inst0 -> " + std::string("Agilent Technologies,33220A,SIM0000001,1.00-sim\\n")),
            std::string::npos);
  // Every log line must start with an HH:MM:SS.micro time stamp. The loop moves from one line
  // start to the next.
  for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    int h = -1, m = -1, sec = -1, us = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "%2d:%2d:%2d.%6d ", &h, &m, &sec, &us), 4)
        << log.substr(at, log.find('\n', at) - at);
  }
  // After the simulator stops, nothing may listen on port 111; the connect is given 500 ms.
  EXPECT_LT(lantest::connectTcp(kHost, 111, 500), 0);
}

TEST(FgsimLan, HostileClientsNeitherCrashNorStallIt) {
  Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", kHost, "33220A"}, 1)) << sim.log();
  const std::uint32_t core = getport();
  ASSERT_NE(core, 0u);
  struct Case {
    const char *what;
    std::uint16_t port;
    Bytes bytes;
  };
  // The record marks are ONC RPC marks, with the top bit marking the last fragment and the low 31
  // bits giving the length. 0xFFFFFFFF thus announces a final fragment of about 2 GiB, and
  // 0x80010000 a final fragment of 64 KiB.
  const Case cases[] = {
      {"core record of 2 GiB announced", static_cast<std::uint16_t>(core), words({0xFFFFFFFF})},
      {"portmapper record over its bound", 111, words({0x80010000})},
      {"fragments adding up past the bound", static_cast<std::uint16_t>(core),
       words({0x00008000, 0, 0, 0, 0, 0, 0, 0, 0, 0x00008000})},
  };
  for (const Case &c : cases) {
    const int fd = lantest::connectTcp(kHost, c.port);
    ASSERT_GE(fd, 0) << c.what;
    lantest::sendAll(fd, c.bytes);
    // Sends 40 KiB more: the server must close the connection rather than
    // store what the client announced.
    lantest::sendAll(fd, Bytes(40000, 0x41));
    Bytes reply;
    bool eof = false;
    // Within 3 s no whole record may arrive, and eof must be seen; a reply, or a timeout with the
    // connection still open, fails the case.
    EXPECT_FALSE(lantest::recvRecord(fd, &reply, 3000, &eof)) << c.what;
    EXPECT_TRUE(eof) << c.what << ": the connection stayed open";
    close(fd);
  }
  // Noise on UDP is ignored; a call cut short on TCP leaves the server
  // serving others meanwhile.
  EXPECT_TRUE(lantest::udpExchange(kHost, 111, Bytes(100, 0xEE), 300).empty());
  const int half = lantest::connectTcp(kHost, static_cast<std::uint16_t>(core));
  // This announces a final fragment of 0x40 = 64 bytes but sends only 8, leaving the server
  // partway through a record on this connection while the Core below is served.
  lantest::sendAll(half, words({0x80000040, 1, 0}));
  Core c(static_cast<std::uint16_t>(core));
  const auto l = c.link("inst0");
  ASSERT_EQ(l.first, 0);
  c.write(l.second, "*IDN?\n");
  EXPECT_EQ(c.read(l.second).data, kIdn);
  close(half);
  EXPECT_TRUE(exitedZero(sim.stop(SIGINT)));
  EXPECT_NE(sim.log().find("announced, closing"), std::string::npos) << sim.log();
}

// Clients that leave with a call waiting, or that crowd the server, deny it
// to nobody: after each row's crowd, the portmapper answers and a client
// (from the row's address) takes inst0 and queries it, waiting for the
// lock at most 2 s, unless the row expects it refused.
TEST(FgsimLan, ClientsThatLeaveOrCrowdDenyItToNobody) {
  Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", kHost, "33220A"}, 1)) << sim.log();
  const auto core = static_cast<std::uint16_t>(getport());
  ASSERT_NE(core, 0u);
  constexpr std::uint32_t kForever = 0xFFFFFFFF;  // io_timeout: 49 days
  // A client on its own connection: linked, maybe locked, a read sent that
  // waits; the connection's descriptor.
  auto waitingReader = [&](const char *from, bool lock) {
    // The Core is built per call and then hands its descriptor out by setting fd to -1, so its
    // destructor does not close the connection that still has the read waiting.
    Core c(core, from);
    const auto l = c.link("inst0");
    EXPECT_EQ(l.first, 0);
    if (lock) {
      EXPECT_EQ(c.call(vx::kDeviceLock, [&](rpc::XdrWriter &w) {
        w.i32(l.second), w.u32(0), w.u32(0);
      }).first(), 0);
    }
    // The read is sent without waiting for its reply. With io_timeout kForever it stays pending at
    // the server until the connection goes.
    EXPECT_TRUE(lantest::sendAll(c.fd, recordOf(callMessage(0x99, vx::kCoreProg, 1,
                                                            vx::kDeviceRead,
                                                            c.readArgs(l.second, kForever)))));
    const int fd = c.fd;
    c.fd = -1;
    return fd;
  };
  // Idle core connections, each seen served (a NULL call answered).
  auto idle = [&](const char *from, std::size_t n, std::vector<int> *held) {
    // Each connection gets a NULL call (procedure 0) before it is kept, so it is known to be
    // accepted and served, not merely queued by the kernel.
    for (std::size_t i = 0; i < n; ++i) {
      Core c(core, from);
      EXPECT_TRUE(c.call(0, {}).ok) << from << " connection " << i;
      held->push_back(c.fd);
      c.fd = -1;
    }
  };
  struct Case {
    const char *what;
    std::function<std::vector<int>()> crowd;  // the sockets it still holds
    const char *from;                         // the client that asks next
    bool served;
  };
  const Case cases[] = {
      {"a client locks inst0 and leaves while its read waits",
       [&] {
         // The lock is taken and the connection closed with the read still pending. The next
         // client's write with waitlock must then succeed within its 2 s lock timeout.
         close(waitingReader(kHost, true));
         return std::vector<int>{};
       },
       kHost, true},
      {"as many clients as one address may link leave while their reads wait",
       [&] {
         std::vector<int> gone;
         for (std::size_t i = 0; i < sim::NetServer::kMaxLinksPerClient; ++i)
           gone.push_back(waitingReader(kHost, i == 0));
         for (int fd : gone) close(fd);
         return std::vector<int>{};
       },
       kHost, true},
      {"one client holds every connection it may",
       [&] {
         std::vector<int> held;
         idle(kHost, sim::Lan::kMaxPerClient, &held);
         Core more(core);
         EXPECT_FALSE(more.call(0, {}).ok) << "a connection over the client's share";
         return held;
       },
       "127.0.0.2", true},
      {"four clients fill the instrument channels",
       [&] {
         std::vector<int> held;
         // The four addresses split the connections not kept for the portmapper, so a fifth
         // address finds no channel free and is expected to be refused. Its portmapper query must
         // still be answered.
         constexpr std::size_t kEach = (sim::Lan::kMaxConnections - sim::Lan::kPortmapRoom) / 4;
         for (const char *from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
           idle(from, kEach, &held);
         return held;
       },
       "127.0.0.5", false},
  };
  for (const Case &c : cases) {
    const std::vector<int> held = c.crowd();
    // getport opens a fresh connection each time, so this checks that the crowd left room for the
    // portmapper.
    EXPECT_EQ(getport(), core) << c.what << ": the portmapper";
    Core k(core, c.from);
    if (!c.served) {
      EXPECT_FALSE(k.call(0, {}).ok) << c.what;
    } else {
      const auto l = k.link("inst0");
      ASSERT_EQ(l.first, 0) << c.what;
      const Reply w = k.call(vx::kDeviceWrite, [&](rpc::XdrWriter &x) {
        // The write uses lock_timeout 2000 with the waitlock flag, so a lock left behind by a
        // departed client would make it fail rather than stall the test.
        x.i32(l.second), x.u32(1000), x.u32(2000), x.u32(vx::kFlagWaitLock | vx::kFlagEnd),
            x.string("*IDN?\n");
      });
      EXPECT_EQ(w.first(), 0) << c.what << ": inst0 stayed locked";
      EXPECT_EQ(k.read(l.second).data, kIdn) << c.what;
      k.call(vx::kDestroyLink, [&](rpc::XdrWriter &x) { x.i32(l.second); });
    }
    for (int fd : held) close(fd);
  }
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
  EXPECT_NE(sim.log().find("gone while its call waited"), std::string::npos) << sim.log();
  EXPECT_NE(sim.log().find("refused: too many connections from this client"), std::string::npos);
}

// The network layer in this process, on a clock the test moves: a record
// (or a HiSLIP message) begun and left unfinished closes its connection
// after kHalfRecordMs of silence, and nothing else idle is closed.
TEST(FgsimLan, HalfRecordsTimeOutOnTheLoopsClock) {
  // The clock the Lan reads; the test moves it forward by hand, so timeouts depend on these values
  // and not on the wall clock.
  std::int64_t clock = 1000;
  std::vector<std::string> log;
  sim::NetServer server([&](const std::string &l) { log.push_back(l); }, {});
  std::string why;
  server.addDevice("inst0", sim::make("33220A", {}, &why));
  server.setHislipName(0, "hislip0");
  sim::Lan lan(server, [&](const std::string &l) { log.push_back(l); }, [&] { return clock; });
  sim::LanOptions o;
  // The server runs its own portmapper on 1111 and HiSLIP on port 0. Tests reach the HiSLIP port
  // through lan.hislipPort() after open.
  o.portmap = sim::LanOptions::Portmap::Own;
  o.portmapPort = 1111;
  o.hislip = sim::LanOptions::Hislip::On;
  o.hislipPort = 0;
  ASSERT_TRUE(lan.open(o, &why)) << why;
  auto turns = [&] {
    // Three turns of at most 20 ms each give the loop time to accept, read and answer before
    // anything is checked.
    for (int i = 0; i < 3; ++i) ASSERT_NE(lan.turn(-1, 20, &why), sim::Lan::Turn::Failed) << why;
  };
  const Bytes null = recordOf(callMessage(1, vx::kCoreProg, 1, 0));
  const Bytes init = hislip::message(hislip::Type::Initialize, 0, 0, "hislip0", 7);
  struct Case {
    const char *what;
    Bytes sent;
    std::int64_t idleMs;
    bool closed;
    bool hislip = false;
  };
  // Each case pairs what is sent with how far the clock moves: a partial record or HiSLIP message
  // closes once kHalfRecordMs passes, one ms less does not, and whole messages or no bytes survive
  // ten times as long.
  const Case cases[] = {
      {"half a record mark", Bytes(null.begin(), null.begin() + 2), sim::Lan::kHalfRecordMs, true},
      {"a call cut short", Bytes(null.begin(), null.end() - 4), sim::Lan::kHalfRecordMs, true},
      {"a call cut short, not yet long", Bytes(null.begin(), null.end() - 4),
       sim::Lan::kHalfRecordMs - 1, false},
      {"a whole call, then silence", null, 10 * sim::Lan::kHalfRecordMs, false},
      {"nothing at all", {}, 10 * sim::Lan::kHalfRecordMs, false},
      {"half a HiSLIP header", Bytes(init.begin(), init.begin() + 8), sim::Lan::kHalfRecordMs,
       true, true},
      {"an Initialize cut short", Bytes(init.begin(), init.end() - 1), sim::Lan::kHalfRecordMs,
       true, true},
      {"an Initialize cut short, not yet long", Bytes(init.begin(), init.end() - 1),
       sim::Lan::kHalfRecordMs - 1, false, true},
      {"a whole Initialize, then silence", init, 10 * sim::Lan::kHalfRecordMs, false, true},
  };
  for (const Case &c : cases) {
    const int fd = connectFrom(kHost, c.hislip ? lan.hislipPort() : lan.corePort());
    ASSERT_GE(fd, 0) << c.what;
    if (!c.sent.empty()) {
      ASSERT_TRUE(lantest::sendAll(fd, c.sent)) << c.what;
    }
    turns();
    Bytes reply;
    if (c.sent == null) {
      // A whole NULL call must be answered before the idle time starts, which shows the record was
      // complete.
      EXPECT_TRUE(lantest::recvRecord(fd, &reply, 1000)) << c.what;
    }
    if (c.sent == init) {
      // A whole Initialize must draw a HiSLIP reply, recognised by the "HS" prologue that starts
      // every HiSLIP message.
      EXPECT_NE(lantest::recvUntil(fd, "HS", 1000).find("HS"), std::string::npos) << c.what;
    }
    clock += c.idleMs;
    turns();
    std::uint8_t b;
    // A non-blocking recv of 0 means the server closed; -1 with nothing pending means it is still
    // open.
    const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
    EXPECT_EQ(n == 0, c.closed) << c.what << ": recv " << n;
    EXPECT_EQ(lan.connections(), c.closed ? 0u : 1u) << c.what;
    close(fd);
    // The extra turns let the server see the test's close, so the next case starts with no
    // connections counted.
    turns();
  }
}

TEST(FgsimLan, StopsCleanlyOnEachSignalClosingEverySocket) {
  // Each signal gets a fresh simulator, so every one must alone produce the clean stop.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Fgsim sim;
    ASSERT_TRUE(sim.start({"--lan", kHost, "--socket", "0", "FG503"}, 2)) << sim.log();
    const std::uint32_t core = getport();
    ASSERT_NE(core, 0u);
    // A link with a read waiting, and an idle socket connection, as it stops.
    Core c(static_cast<std::uint16_t>(core));
    const auto l = c.link("inst0");
    ASSERT_EQ(l.first, 0);
    ASSERT_TRUE(lantest::sendAll(c.fd, [&] {
      // The read's io_timeout of 60000 ms keeps it pending when the signal arrives, so the stop
      // has to close a connection with a call still waiting.
      Bytes m = callMessage(9, vxi11::kCoreProg, 1, vx::kDeviceRead, c.readArgs(l.second, 60000));
      Bytes rec = words({rpc::kLastFragment | static_cast<std::uint32_t>(m.size())});
      rec.insert(rec.end(), m.begin(), m.end());
      return rec;
    }()));
    const int s = lantest::connectTcp(kHost, lantest::socketPort(sim.addresses[1]));
    ASSERT_GE(s, 0);
    EXPECT_TRUE(exitedZero(sim.stop(sig))) << strsignal(sig) << sim.log();
    EXPECT_NE(sim.out().find("inst0 FG503 "), std::string::npos) << sim.out();
    // Every connection was closed, and nothing listens any more.
    Bytes reply;
    bool eof = false;
    EXPECT_FALSE(lantest::recvRecord(c.fd, &reply, 2000, &eof));
    EXPECT_TRUE(eof) << strsignal(sig);
    // The raw socket connection must end with nothing read within 2 s, which means it was closed
    // and not left open.
    EXPECT_EQ(lantest::recvUntil(s, "\n", 2000), "") << strsignal(sig);
    close(s);
    for (std::uint16_t port : {std::uint16_t{111}, static_cast<std::uint16_t>(core),
                               lantest::socketPort(sim.addresses[1])})
      EXPECT_LT(lantest::connectTcp(kHost, port, 500), 0) << strsignal(sig) << " port " << port;
  }
}

// Two clients on inst0: the second is refused at once without waitlock,
// and with it waits, the server serving others meanwhile, until the
// holder's connection goes; the log tells each change of the lock.
TEST(FgsimLan, ASecondClientIsRefusedOrWaitsUntilTheHolderGoes) {
  Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", kHost, "33220A"}, 1)) << sim.log();
  const auto port = static_cast<std::uint16_t>(getport());
  // a is held through unique_ptr so that reset() closes the holder's connection in the middle of
  // the test.
  auto a = std::make_unique<Core>(port);
  Core b(port), c(port);
  const auto la = a->link("inst0"), lb = b.link("inst0"), lc = c.link("inst0");
  ASSERT_EQ(la.first, 0);
  ASSERT_EQ(lb.first, 0);
  auto lockArgs = [](std::int32_t lid, std::uint32_t flags, std::uint32_t ms) -> Args {
    // device_lock arguments: lid, flags, and lock_timeout in ms.
    return [=](rpc::XdrWriter &w) { w.i32(lid), w.u32(flags), w.u32(ms); };
  };
  EXPECT_EQ(a->call(vx::kDeviceLock, lockArgs(la.second, 0, 0)).first(), 0);
  EXPECT_EQ(b.call(vx::kDeviceLock, lockArgs(lb.second, 0, 0)).first(), vx::kErrLocked);
  EXPECT_EQ(b.write(lb.second, "*IDN?\n"), vx::kErrLocked);
  // b's waiting lock is sent without reading its reply. Its answer must come later with xid 0x55,
  // after a's connection closes.
  ASSERT_TRUE(lantest::sendAll(b.fd, recordOf(callMessage(0x55, vx::kCoreProg, 1, vx::kDeviceLock,
                                                          lockArgs(lb.second, vx::kFlagWaitLock,
                                                                   20000)))));
  // The holder and the server go on while b waits; c is refused too.
  EXPECT_EQ(a->write(la.second, "*IDN?\n"), 0);
  EXPECT_EQ(a->read(la.second).data, kIdn);
  EXPECT_EQ(c.write(lc.second, "*IDN?\n"), vx::kErrLocked);
  const auto t0 = std::chrono::steady_clock::now();
  a.reset();  // the holder's connection closes
  Bytes reply;
  ASSERT_TRUE(lantest::recvRecord(b.fd, &reply, 3000));
  // The reply must arrive within 2 s of a leaving, well under the 20 s lock timeout, so it follows
  // from the release and not from the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // of 20 s
  const Reply r = parseReply(reply);
  EXPECT_EQ(r.h.xid, 0x55u);
  EXPECT_EQ(r.first(), 0);
  EXPECT_EQ(b.write(lb.second, "*IDN?\n"), 0);
  // b now holds the lock, so c is still refused.
  EXPECT_EQ(c.write(lc.second, "*IDN?\n"), vx::kErrLocked);
  EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << sim.log();
  const std::string A = std::to_string(la.second), B = std::to_string(lb.second);
  for (const std::string &line :
       {"inst0 locked by link " + A,
        "inst0 link " + B + " device_lock refused: locked by link " + A,
        "inst0 link " + B + " device_lock waits up to 20000 ms for link " + A + "'s lock",
        "inst0 link " + A + " destroyed: its connection closed, its lock released",
        std::string("inst0 device_lock goes on: the lock came free after"),
        "inst0 locked by link " + B})
    EXPECT_NE(sim.log().find(line), std::string::npos) << line << " not in\n" << sim.log();
}

TEST(FgsimLan, MisbehaviourModesOnTheWire) {
  for (const char *mode : {"drop", "garbage", "split=5", "slow=200", "silent"}) {
    Fgsim sim;
    ASSERT_TRUE(sim.start({"--lan", kHost, "--misbehave", mode, "33220A"}, 1)) << sim.log();
    Core c(static_cast<std::uint16_t>(getport()));
    ASSERT_GE(c.fd, 0) << mode;
    // The time is taken before create_link so that the slow mode's three replies (link, write,
    // read) all fall inside the measured span.
    const auto start = std::chrono::steady_clock::now();
    const auto l = c.link("inst0");
    ASSERT_EQ(l.first, 0) << mode;
    ASSERT_EQ(c.write(l.second, "*IDN?\n"), 0) << mode;
    const std::string m = mode;
    if (m == "drop" || m == "garbage") {
      const Bytes msg = callMessage(0x77, vxi11::kCoreProg, 1, vx::kDeviceRead, c.readArgs(l.second));
      Bytes rec = words({rpc::kLastFragment | static_cast<std::uint32_t>(msg.size())});
      rec.insert(rec.end(), msg.begin(), msg.end());
      ASSERT_TRUE(lantest::sendAll(c.fd, rec));
      Bytes reply;
      bool eof = false;
      std::size_t got = 0;
      // got counts the bytes received, letting the drop mode be told apart from a connection
      // closed before any reply started.
      const bool whole = lantest::recvRecord(c.fd, &reply, 3000, &eof, &got);
      if (m == "drop") {
        EXPECT_FALSE(whole);
        EXPECT_TRUE(eof);
        // More than 4 bytes means the record mark and part of the reply left before the cut.
        EXPECT_GT(got, 4u) << "cut before anything of the reply left";
      } else {
        ASSERT_TRUE(whole);
        const Reply r = parseReply(reply);
        // In garbage mode a whole record arrives, but it must not be a successful reply to this
        // call's xid.
        EXPECT_FALSE(r.ok && r.h.xid == 0x77);
      }
    } else if (m == "split=5") {
      std::string all;
      std::vector<std::uint32_t> reasons;
      // Up to 20 reads collect kIdn's 48 bytes at no more than 5 each. Every read but the last
      // must give reason 0, and the last must give END.
      for (int i = 0; i < 20 && all.size() < kIdn.size(); ++i) {
        const ReadResult rr = c.read(l.second);
        EXPECT_LE(rr.data.size(), 5u);
        all += rr.data;
        reasons.push_back(rr.reason);
      }
      EXPECT_EQ(all, kIdn);
      EXPECT_EQ(reasons.back(), vx::kReasonEnd);
      for (std::size_t i = 0; i + 1 < reasons.size(); ++i) EXPECT_EQ(reasons[i], 0u);
    } else if (m == "slow=200") {
      EXPECT_EQ(c.read(l.second).data, kIdn);
      // Three replies, each held 200 ms.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    } else {
      // In silent mode a read with a 100 ms io_timeout must end with kErrIoTimeout and no data.
      const ReadResult rr = c.read(l.second, 100);
      EXPECT_EQ(rr.error, vx::kErrIoTimeout);
      EXPECT_EQ(rr.data, "");
    }
    EXPECT_TRUE(exitedZero(sim.stop(SIGTERM))) << mode << sim.log();
  }
}

TEST(FgsimLan, RegistersWithAPortmapperAlreadyRunning) {
  // Nobody on port 111 yet: --portmap system fails, plainly.
  Fgsim lone;
  // The result is a wait status, so 1 << 8 is exit code 1.
  EXPECT_EQ(lone.runToEnd({"--lan", kHost, "--portmap", "system", "FG503"}), 1 << 8);
  EXPECT_NE(lone.log().find("system's portmapper"), std::string::npos) << lone.log();

  Fgsim first;
  ASSERT_TRUE(first.start({"--lan", kHost, "--portmap", "own", "33220A"}, 1)) << first.log();
  const std::uint32_t firstCore = getport();
  ASSERT_NE(firstCore, 0u);
  // A second simulator finds port 111 taken and registers with the first.
  Fgsim second;
  ASSERT_TRUE(second.start({"--lan", kHost, "FG503@gpib0,5"}, 1)) << second.log();
  const std::uint32_t secondCore = getport();
  ASSERT_NE(secondCore, 0u);
  // The test expects GETPORT to give the second simulator's port from the first's portmapper, so
  // the second's registration takes the place of the first's entry.
  EXPECT_NE(secondCore, firstCore);
  EXPECT_NE(second.log().find("registered with the system's portmapper"), std::string::npos);
  Core c(static_cast<std::uint16_t>(secondCore));
  EXPECT_EQ(c.link("gpib0,5").first, 0);
  EXPECT_EQ(c.link("inst0").first, vx::kErrNoDevice);
  // Stopped, it takes its registration back.
  EXPECT_TRUE(exitedZero(second.stop(SIGTERM))) << second.log();
  // After the second unsets its mapping, the portmapper must report no port for the core program.
  EXPECT_EQ(getport(), 0u);
  EXPECT_TRUE(exitedZero(first.stop(SIGTERM)));
}

TEST(FgsimLan, CommandLineErrors) {
  // Each argument list must end with exit code 2 (2 << 8 as a wait status), a usage line in the
  // log and nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--lan"},
      {"--lan", kHost},
      {"--socket", "0", "33220A"},
      {"--lan", "localhost", "33220A"},
      {"--lan", kHost, "XYZ"},
      {"--lan", kHost, "33220A::FREQ=1E9"},
      {"--lan", kHost, "33220A@inst0", "FG503@INST0"},
      {"--lan", kHost, "--misbehave", "loud", "33220A"},
      {"--lan", kHost, "--misbehave", "slow=fast", "33220A"},
      {"--lan", kHost, "--socket", "5025@gpib9", "33220A"},
      {"--lan", kHost, "--socket", "70000", "33220A"},
      {"--lan", kHost, "--portmap", "nobody", "33220A"},
      {"--lan", kHost, "--frobnicate", "1", "33220A"},
  };
  for (const auto &args : cases) {
    Fgsim sim;
    std::string line;
    for (const std::string &a : args) line += a + " ";
    EXPECT_EQ(sim.runToEnd(args), 2 << 8) << line;
    EXPECT_NE(sim.log().find("usage: fgsim"), std::string::npos) << line;
    EXPECT_EQ(sim.out(), "") << line;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Listing the tests (at build time) needs no namespace.
  bool listing = false;
  // "--gtest_list_tests" alone skips the namespace, so the tests can be listed without the rights
  // that entering one needs.
  for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]) == "--gtest_list_tests";
  std::string why;
  // Every test relies on the private namespace (its own port 111 and 127/8 addresses), so a
  // failure to enter it ends the run with 1 before any test runs.
  if (!listing && !lantest::enterNetworkNamespace(&why)) {
    std::fprintf(stderr, "fgsim_lan_tests: %s\n", why.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
