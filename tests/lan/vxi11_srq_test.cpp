// Service requests over VXI-11: the TCPIP INSTR transport against fgsim
// (create_intr_chan, device_enable_srq, device_intr_srq back to the
// library's interrupt channel, destroy_intr_chan) and against the played
// instrument (its errors on the way), and the interrupt channel against
// callers that break the rules: garbage, wrong programs, records of 4 GB,
// a second connection, another address, floods; and through the C API,
// viWaitOnEvent, handlers and a queue of 50 under 10 000 requests.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "netns.h"
#include "oncrpc.h"
#include "tcpip.h"
#include "visa.h"
#include "vxi11_peer.h"
#include "intrchannel.h"
#include "intrchannel.h"
#include "vxi11intr.h"

namespace {

constexpr int kBoundMs = 5000;  // hang guards, never waited out when all is well

// Counts the raises of one session and lets the test wait for them.
class Raised {
 public:
  visa::ServiceRequestFn fn() {
    return [this] {
      std::lock_guard<std::mutex> g(m_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(kBoundMs), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> g(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

std::unique_ptr<visa::Transport> openLink(const std::string &rsrc) {
  visa::Resource r;
  if (visa::parseResource(rsrc, &r) != VI_SUCCESS) return nullptr;
  const visa::Deadline deadline(kBoundMs);
  const visa::OpenRequest req{r, VI_NULL, 2000, deadline};
  std::unique_ptr<visa::Transport> io;
  visa::Detail why;
  visa::openVxi11(req, &io, &why);
  return io;
}

ViStatus say(visa::Transport &t, const std::string &s) {
  return t.send(reinterpret_cast<const ViByte *>(s.data()), s.size(), true,
                visa::Deadline(kBoundMs))
      .status;
}

std::string ask(visa::Transport &t, const std::string &s) {
  if (say(t, s) != VI_SUCCESS) return "";
  ViByte buf[256];
  const visa::ReadRequest req{buf, sizeof buf, false, 0, sizeof buf};
  const visa::IoResult r = t.receive(req, visa::Deadline(kBoundMs));
  return std::string(reinterpret_cast<char *>(buf), r.count);
}

ViStatus enable(visa::Transport &t, Raised &r) {
  return t.enableServiceRequest(r.fn(), visa::Deadline(kBoundMs));
}

// What fgsim's log says after `key`, up to the next `end` (the last such).
std::string after(const std::string &log, const std::string &key, char end) {
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return log.substr(from, log.find(end, from) - from);
}

std::uint16_t intrPort(const lantest::Fgsim &sim) {
  return static_cast<std::uint16_t>(
      std::atoi(after(sim.log(), "interrupt channel at 127.0.0.1:", '\n').c_str()));
}

std::string handleOf(const lantest::Fgsim &sim) { return after(sim.log(), "(handle '", '\''); }

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A TCP connection to 127.0.0.1:port from the address given.
int connectFrom(const char *from, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::uint8_t> call(std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                               const std::string &args, std::uint32_t rpcvers = 2) {
  rpc::XdrWriter w;
  for (std::uint32_t x : {0x77u, 0u, rpcvers, prog, vers, proc, 0u, 0u, 0u, 0u}) w.u32(x);
  std::vector<std::uint8_t> rec = rpc::record(w);
  rec.insert(rec.end(), args.begin(), args.end());
  const std::uint32_t len = static_cast<std::uint32_t>(rec.size() - 4);
  rec[0] = static_cast<std::uint8_t>(0x80 | len >> 24);
  rec[1] = static_cast<std::uint8_t>(len >> 16);
  rec[2] = static_cast<std::uint8_t>(len >> 8);
  rec[3] = static_cast<std::uint8_t>(len);
  return rec;
}

std::string opaque(const std::string &s) {
  rpc::XdrWriter w;
  w.string(s);
  return peer::str(w.bytes());
}

// A NULL call answered on fd: the connection is still served.
bool pingAnswered(int fd) {
  if (!lantest::sendAll(fd, call(vxi11::kIntrProg, 1, 0, ""))) return false;
  std::vector<std::uint8_t> reply;
  return lantest::recvRecord(fd, &reply, kBoundMs);
}

// The peer closed fd (or reset it) without a word.
bool cutOff(int fd) {
  std::vector<std::uint8_t> reply;
  bool eof = false;
  return !lantest::recvRecord(fd, &reply, kBoundMs, &eof) && eof;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A trace file for the test's library calls, taken back at the end.
struct Traced {
  char path[32] = "/tmp/srq_trace_XXXXXX";
  ViSession rm = VI_NULL;
  Traced() {
    close(mkstemp(path));
    setenv("VISA_TRACE", path, 1);
    viOpenDefaultRM(&rm);  // reads VISA_TRACE
  }
  ~Traced() {
    viClose(rm);
    unsetenv("VISA_TRACE");
    unlink(path);
  }
  std::string text() const { return readFile(path); }
};

TEST(Vxi11Srq, FgsimCallsBackEverySessionThatEnabledThemOnOneChannel) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A"}, 1)) << sim.log();
  const std::string rsrc = sim.addresses[0] + "::INSTR";
  Raised ra, rb;  // before the links: their channel's thread calls these until the links go
  auto a = openLink(rsrc), b = openLink(rsrc);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->capabilities().serviceRequest);
  EXPECT_EQ(sim.log().find("interrupt channel"), std::string::npos);  // nothing at open
  ASSERT_EQ(enable(*a, ra), VI_SUCCESS) << sim.log();
  ASSERT_EQ(enable(*b, rb), VI_SUCCESS) << sim.log();
  const std::string log = sim.log();
  EXPECT_EQ(count(log, "interrupt channel at 127.0.0.1:" + std::to_string(intrPort(sim))), 2u)
      << "one channel serves both sessions:\n" << log;
  EXPECT_EQ(count(log, "service requests enabled"), 2u) << log;

  ASSERT_EQ(say(*a, "*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
  EXPECT_TRUE(ra.waitFor(1)) << sim.log();
  EXPECT_TRUE(rb.waitFor(1)) << sim.log();
  ViUInt16 stb = 0;
  ASSERT_EQ(a->readStatusByte(&stb, visa::Deadline(kBoundMs)), VI_SUCCESS);
  EXPECT_EQ(stb & 0x60, 0x60) << "RQS and ESB: " << stb;

  // Off for a: b alone hears the next one. a's channel stays on the
  // instrument while b uses it.
  ASSERT_EQ(a->disableServiceRequest(visa::Deadline(kBoundMs)), VI_SUCCESS);
  EXPECT_EQ(count(sim.log(), "interrupt channel destroyed"), 0u);
  ASSERT_EQ(say(*b, "*CLS;*OPC\n"), VI_SUCCESS);  // down and up again: a new one
  EXPECT_TRUE(rb.waitFor(2)) << sim.log();
  EXPECT_EQ(ask(*a, "*IDN?\n").substr(0, 7), "Agilent");
  EXPECT_EQ(ra.count(), 1);

  // Closing with them enabled takes them back, destroys the channel on the
  // instrument and ends the listener.
  const std::uint16_t port = intrPort(sim);
  b.reset();
  EXPECT_EQ(count(sim.log(), "service requests disabled"), 2u) << sim.log();
  EXPECT_EQ(count(sim.log(), "interrupt channel destroyed"), 1u) << sim.log();
  EXPECT_EQ(connectFrom("127.0.0.1", port), -1) << "the channel's listener is gone";
  ASSERT_EQ(enable(*a, ra), VI_SUCCESS);  // and comes back on the next enable
  ASSERT_EQ(say(*a, "*CLS\n"), VI_SUCCESS);
  ASSERT_EQ(say(*a, "*OPC\n"), VI_SUCCESS);
  EXPECT_TRUE(ra.waitFor(2)) << sim.log();
}

// Every misbehaving caller, one connection each from the instrument's own
// address: cut off where the stream cannot be trusted, the record alone
// dropped where it can; either way a trace line, no raise, and the session
// and its channel go on.
TEST(Vxi11Srq, TheInterruptChannelDropsWhatBreaksTheRules) {
  Traced trace;
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A"}, 1)) << sim.log();
  Raised raised;  // outlives the link, whose channel calls it
  auto link = openLink(sim.addresses[0] + "::INSTR");
  ASSERT_TRUE(link);
  ASSERT_EQ(enable(*link, raised), VI_SUCCESS);
  const std::uint16_t port = intrPort(sim);
  const std::string handle = handleOf(sim);
  ASSERT_NE(port, 0);
  ASSERT_FALSE(handle.empty());
  const std::string longHandle(41, 'h');
  const struct {
    const char *what;
    std::vector<std::uint8_t> bytes;
    bool cut;
    const char *traced;
  } rows[] = {
      {"noise in a record", {0x80, 0, 0, 8, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'}, true,
       "not an RPC call"},
      {"a record mark claiming all it can", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true,
       "over 1024 bytes"},
      {"empty fragments without end", std::vector<std::uint8_t>(4 * 200, 0), true,
       "too many fragments"},
      {"the core program", call(vxi11::kCoreProg, 1, 30, opaque(handle)), false,
       "program 0x607AF version 1"},
      {"DEVICE_INTR version 2", call(vxi11::kIntrProg, 2, 30, opaque(handle)), false,
       "program 0x607B1 version 2"},
      {"RPC version 3", call(vxi11::kIntrProg, 1, 30, opaque(handle), 3), false,
       "another RPC version"},
      {"procedure 7", call(vxi11::kIntrProg, 1, 7, opaque(handle)), false, "procedure 7"},
      {"a handle over 40 bytes", call(vxi11::kIntrProg, 1, 30, opaque(longHandle)), false,
       "malformed arguments"},
      {"a handle longer than its record", call(vxi11::kIntrProg, 1, 30, peer::words({12})), false,
       "malformed arguments"},
      {"no session's handle", call(vxi11::kIntrProg, 1, 30, opaque("visa-1-999")), false,
       "no session's handle"},
  };
  for (const auto &r : rows) {
    const int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0) << r.what;
    ASSERT_TRUE(lantest::sendAll(fd, r.bytes)) << r.what;
    if (r.cut)
      EXPECT_TRUE(cutOff(fd)) << r.what;
    else
      EXPECT_TRUE(pingAnswered(fd)) << r.what;
    close(fd);
    EXPECT_NE(trace.text().find(r.traced), std::string::npos) << r.what << ":\n" << trace.text();
  }
  EXPECT_EQ(raised.count(), 0);

  // A second connection from the instrument while its first is open, and
  // one from another address of the host: cut off, the first kept.
  const int first = connectFrom("127.0.0.1", port);
  ASSERT_TRUE(pingAnswered(first));
  const int second = connectFrom("127.0.0.1", port);
  EXPECT_TRUE(cutOff(second));
  const int stranger = connectFrom("127.0.0.2", port);
  EXPECT_TRUE(cutOff(stranger));
  // The known quirk: a record 4 bytes longer than its content still counts.
  std::vector<std::uint8_t> longer = call(vxi11::kIntrProg, 1, 30, opaque(handle) + "\0\0\0\0");
  ASSERT_TRUE(lantest::sendAll(first, longer));
  EXPECT_TRUE(raised.waitFor(1));
  EXPECT_TRUE(pingAnswered(first));
  for (int fd : {first, second, stranger}) close(fd);
  const std::string text = trace.text();
  EXPECT_NE(text.find("a second connection from the instrument cut off"), std::string::npos);
  EXPECT_NE(text.find("connection from 127.0.0.2 refused"), std::string::npos) << text;

  // The session went on throughout, and fgsim's own calls still arrive.
  EXPECT_EQ(ask(*link, "*IDN?\n").substr(0, 7), "Agilent");
  ASSERT_EQ(say(*link, "*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
  EXPECT_TRUE(raised.waitFor(2)) << sim.log();
}

std::vector<std::uint32_t> procs(peer::Vxi11Peer &p) {
  std::vector<std::uint32_t> out;
  for (const peer::Call &c : p.coreCalls())
    if (c.proc != vxi11::kCreateLink) out.push_back(c.proc);
  return out;
}

peer::Vxi11Peer::Script answer(std::int32_t error) {
  return [=](const peer::Call &c) { return peer::Action{peer::errorReply(c.xid, error)}; };
}

// What the instrument answers the set-up: the status enabling gets, and
// the calls it makes. 29 ("already established") is ours only when another
// session of ours set the channel up.
TEST(Vxi11Srq, TheInstrumentsAnswersToTheSetUp) {
  constexpr std::uint32_t create = vxi11::kCreateIntrChan, on = vxi11::kDeviceEnableSrq;
  const struct {
    const char *what;
    std::int32_t createError, enableError;
    ViStatus status;
    std::vector<std::uint32_t> calls;
  } rows[] = {
      {"all well", 0, 0, VI_SUCCESS, {create, on}},
      {"a channel another controller holds", 29, 0, VI_ERROR_RSRC_BUSY, {create}},
      {"no service requests here", 8, 0, VI_ERROR_NSUP_OPER, {create}},
      {"the channel forgotten", 0, 6, VI_ERROR_IO, {create, on}},
  };
  for (const auto &r : rows) {
    peer::Vxi11Peer p;
    Raised raised;  // outlives the link, whose channel calls it
    auto link = openLink("TCPIP0::127.0.0.1::inst0::INSTR");
    ASSERT_TRUE(link) << r.what;
    p.then(answer(r.createError));
    p.then(answer(r.enableError));
    EXPECT_EQ(enable(*link, raised), r.status) << r.what;
    EXPECT_EQ(procs(p), r.calls) << r.what;
    const std::vector<peer::Call> calls = p.coreCalls();
    const vxi11::RemoteFunc &f = calls.at(1).remote;
    EXPECT_EQ(f.hostAddr, 0x7F000001u) << r.what;
    EXPECT_NE(f.hostPort, 0) << r.what;
    EXPECT_EQ(f.progNum, 0x0607B1u);
    EXPECT_EQ(f.progVers, 1u);
    EXPECT_EQ(f.family, 0u);
  }
}

// Two sessions to one instrument that keeps one channel for all: the
// second's 29 is ours; the channel is destroyed by the last to leave, and
// each takes its own handle back by name.
TEST(Vxi11Srq, TheLastSessionToLeaveDestroysTheChannel) {
  peer::Vxi11Peer p;
  Raised ra, rb;  // outlives the link, whose channel calls it
  auto a = openLink("TCPIP0::127.0.0.1::inst0::INSTR");
  auto b = openLink("TCPIP0::127.0.0.1::inst0::INSTR");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(enable(*a, ra), VI_SUCCESS);
  p.then(answer(vxi11::kErrChannelEstablished));
  ASSERT_EQ(enable(*b, rb), VI_SUCCESS);
  ASSERT_EQ(a->disableServiceRequest(visa::Deadline(kBoundMs)), VI_SUCCESS);
  b.reset();  // closing: off, then the channel, then the link
  const std::vector<peer::Call> calls = p.coreCalls();
  std::vector<std::uint32_t> seen;
  std::vector<std::string> handles;
  for (const peer::Call &c : calls) {
    if (c.proc == vxi11::kCreateLink) continue;
    seen.push_back(c.proc);
    if (c.proc == vxi11::kDeviceEnableSrq) handles.push_back((c.flags ? "+" : "-") + c.data);
  }
  const std::vector<std::uint32_t> expected = {
      vxi11::kCreateIntrChan, vxi11::kDeviceEnableSrq,   // a
      vxi11::kCreateIntrChan, vxi11::kDeviceEnableSrq,   // b: 29, ours
      vxi11::kDeviceEnableSrq,                           // a off, b still on the channel
      vxi11::kDeviceEnableSrq, vxi11::kDestroyIntrChan,  // b off, and the last
      vxi11::kDestroyLink};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(handles.size(), 4u);
  EXPECT_EQ(handles[2], "-" + handles[0].substr(1));
  EXPECT_EQ(handles[3], "-" + handles[1].substr(1));
  EXPECT_NE(handles[0], handles[1]);
  for (const std::string &h : handles) EXPECT_TRUE(h.size() > 1 && h.size() <= 41) << h;
}

// 10 000 service requests in one stream: each raised once, nothing lost;
// then a crowd of strangers, whose trace lines are held to a few a second.
TEST(Vxi11Srq, FloodsAreServedOrRefusedWithBoundedTrace) {
  Traced trace;
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A"}, 1)) << sim.log();
  Raised raised;  // outlives the link, whose channel calls it
  auto link = openLink(sim.addresses[0] + "::INSTR");
  ASSERT_TRUE(link);
  ASSERT_EQ(enable(*link, raised), VI_SUCCESS);
  constexpr int kFlood = 10000;
  std::vector<std::uint8_t> all;
  const std::vector<std::uint8_t> one = vxi11::intrSrqCall(1, handleOf(sim));
  for (int i = 0; i < kFlood; ++i) all.insert(all.end(), one.begin(), one.end());
  const int fd = connectFrom("127.0.0.1", intrPort(sim));
  ASSERT_TRUE(lantest::sendAll(fd, all));
  EXPECT_TRUE(raised.waitFor(kFlood)) << raised.count();
  close(fd);
  for (int i = 0; i < 100; ++i) {
    const int s = connectFrom("127.0.0.2", intrPort(sim));
    EXPECT_TRUE(cutOff(s));
    close(s);
  }
  EXPECT_EQ(ask(*link, "*IDN?\n").substr(0, 7), "Agilent");
  const std::string text = trace.text();
  EXPECT_LE(count(text, "refused: not the instrument"), 2u * visa::intr::kComplaintsPerSecond);
  EXPECT_EQ(raised.count(), kFlood);
}

// fgsim --misbehave srq-garbage: its device_intr_srq cannot be read; the
// library drops it with a trace line and the session goes on.
TEST(Vxi11Srq, FgsimsMalformedServiceRequestIsDropped) {
  Traced trace;
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--misbehave", "srq-garbage", "33220A"}, 1))
      << sim.log();
  Raised raised;  // outlives the link, whose channel calls it
  auto link = openLink(sim.addresses[0] + "::INSTR");
  ASSERT_TRUE(link);
  ASSERT_EQ(enable(*link, raised), VI_SUCCESS);
  ASSERT_EQ(say(*link, "*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
  for (int i = 0; i < kBoundMs / 10 && trace.text().find("malformed") == std::string::npos; ++i)
    poll(nullptr, 0, 10);
  EXPECT_NE(trace.text().find("device_intr_srq with malformed arguments dropped"),
            std::string::npos) << trace.text() << sim.log();
  EXPECT_NE(sim.log().find("(malformed)"), std::string::npos);
  EXPECT_EQ(ask(*link, "*IDN?\n").substr(0, 7), "Agilent");
  EXPECT_EQ(raised.count(), 0);
}

// ---- Through the C API ----------------------------------------------------

ViStatus writeText(ViSession vi, const std::string &s) {
  ViUInt32 n = 0;
  return viWrite(vi, reinterpret_cast<const ViByte *>(s.data()), static_cast<ViUInt32>(s.size()),
                 &n);
}

ViStatus _VI_FUNCH countCall(ViSession, ViEventType type, ViEvent, ViAddr user) {
  if (type == VI_EVENT_SERVICE_REQ) static_cast<Raised *>(user)->fn()();
  return VI_SUCCESS;
}

// A session to fgsim through the C API.
struct ApiLink {
  lantest::Fgsim sim;
  ViSession rm = VI_NULL, vi = VI_NULL;
  bool open() {
    return sim.start({"--lan", "127.0.0.1", "33220A"}, 1) && viOpenDefaultRM(&rm) == VI_SUCCESS &&
           viOpen(rm, (sim.addresses[0] + "::INSTR").c_str(), VI_NULL, 0, &vi) == VI_SUCCESS;
  }
  ~ApiLink() { viClose(rm); }
};

// *CLS;*ESE 1;*SRE 32;*OPC over the LAN: the queue hands the service
// request to viWaitOnEvent, an installed handler is called, and the status
// byte read after it has RQS.
TEST(Vxi11Srq, WaitOnEventAndHandlersOverTheLan) {
  ApiLink l;
  ASSERT_TRUE(l.open()) << l.sim.log();
  ASSERT_EQ(viEnableEvent(l.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS)
      << l.sim.log();
  ASSERT_EQ(writeText(l.vi, "*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(l.vi, VI_EVENT_SERVICE_REQ, kBoundMs, &type, &ctx), VI_SUCCESS);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  viClose(ctx);
  ViUInt16 stb = 0;
  ASSERT_EQ(viReadSTB(l.vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x40, 0x40) << stb;

  Raised handled;
  ASSERT_EQ(viInstallHandler(l.vi, VI_EVENT_SERVICE_REQ, countCall, &handled), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(l.vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(writeText(l.vi, "*CLS\n"), VI_SUCCESS);
  ASSERT_EQ(writeText(l.vi, "*OPC\n"), VI_SUCCESS);
  EXPECT_TRUE(handled.waitFor(1));
  EXPECT_EQ(viWaitOnEvent(l.vi, VI_EVENT_SERVICE_REQ, kBoundMs, &type, VI_NULL), VI_SUCCESS)
      << "the queue has it too";
  ASSERT_EQ(viDisableEvent(l.vi, VI_EVENT_SERVICE_REQ, VI_ALL_MECH), VI_SUCCESS);
  EXPECT_NE(l.sim.log().find("interrupt channel destroyed"), std::string::npos) << l.sim.log();
}

long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// n service requests with handle, back to back.
std::vector<std::uint8_t> burst(const std::string &handle, int n) {
  const std::vector<std::uint8_t> one = vxi11::intrSrqCall(1, handle);
  std::vector<std::uint8_t> all;
  for (int i = 0; i < n; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// Sends them on fd, then waits until the channel has read them all (its
// answer to the NULL call behind them).
bool flood(int fd, const std::vector<std::uint8_t> &requests) {
  return lantest::sendAll(fd, requests) && pingAnswered(fd);
}

// 10 000 service requests against a queue of 50: 50 are kept, the next
// wait says some were lost, and the memory stays flat.
TEST(Vxi11Srq, TenThousandAgainstAQueueOfFifty) {
  ApiLink l;
  ASSERT_TRUE(l.open()) << l.sim.log();
  ASSERT_EQ(viSetAttribute(l.vi, VI_ATTR_MAX_QUEUE_LENGTH, 50), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(l.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  const int fd = connectFrom("127.0.0.1", intrPort(l.sim));
  ASSERT_GE(fd, 0);
  const std::vector<std::uint8_t> requests = burst(handleOf(l.sim), 10000);
  ASSERT_TRUE(flood(fd, requests));
  const long before = residentKiB();
  ASSERT_TRUE(flood(fd, requests));
  EXPECT_LT(residentKiB() - before, 1024) << "KiB grown by a second flood";
  close(fd);
  int got = 0, overflow = 0;
  for (ViStatus st; (st = viWaitOnEvent(l.vi, VI_EVENT_SERVICE_REQ, 0, VI_NULL, VI_NULL)) >= 0;) {
    ++got;
    overflow += st == VI_WARN_QUEUE_OVERFLOW;
  }
  EXPECT_EQ(got, 50);
  EXPECT_EQ(overflow, 1);
  EXPECT_EQ(writeText(l.vi, "*IDN?\n"), VI_SUCCESS);
}

}  // namespace
