// The USB transport's logic against a stand-in behind its seam (every call
// the driver would see, in order), its device lookup against fake sysfs
// trees, and its lister.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "deadline.h"
#include "session.h"
#include "statuses.h"
#include "usbtmc_fuse.h"
#include "usbtmc_standin.h"
#include "visa.h"

namespace {

using standin::In;
constexpr std::uint8_t kEom = visa::kUsbtmcEom;
constexpr std::uint8_t kTerm = visa::kUsbtmcTermChar;

// A clock that moves only when a test moves it, so time-outs are exact.
visa::Millis g_now = 0;
visa::Millis fakeNow() { return g_now; }

class FakeClock {
 public:
  FakeClock() : old_(visa::setClock(fakeNow)) { g_now = 1000000; }
  ~FakeClock() { visa::setClock(old_); }

 private:
  visa::ClockFn old_;
};

std::string name(ViStatus st) {
  const char *n = visa::statusName(st);
  return n ? n : std::to_string(st);
}

// One vi* call of a case.
struct Step {
  enum Kind { Read, Write, Clear, Stb, Set, Trigger, Ren } kind;
  std::string bytes;  // Write
  ViUInt32 count;     // Read
  ViAttr attr;        // Set
  ViAttrState value;  // Set; Trigger: the protocol; Ren: the mode
};
Step rd(ViUInt32 count = 100) { return {Step::Read, "", count, 0, 0}; }
Step wr(const std::string &bytes) { return {Step::Write, bytes, 0, 0, 0}; }
Step clr() { return {Step::Clear, "", 0, 0, 0}; }
Step stb() { return {Step::Stb, "", 0, 0, 0}; }
Step set(ViAttr attr, ViAttrState value) { return {Step::Set, "", 0, attr, value}; }
Step trig(ViUInt16 protocol = VI_TRIG_PROT_DEFAULT) { return {Step::Trigger, "", 0, 0, protocol}; }
Step ren(ViUInt16 mode) { return {Step::Ren, "", 0, 0, mode}; }

// Runs a step; its result goes into the transcript after the device's calls:
//   "-> VI_SUCCESS_TERM_CHAR \"ab\\n\""  "-> VI_ERROR_TMO count=0"  "-> VI_SUCCESS 0x51"
std::string run(ViSession vi, const Step &s) {
  ViUInt32 n = 0;
  switch (s.kind) {
    case Step::Read: {
      std::vector<ViByte> buf(s.count + 1);
      const ViStatus st = viRead(vi, buf.data(), s.count, &n);
      return "-> " + name(st) + " " + visa::trace::bytes(buf.data(), n);
    }
    case Step::Write: {
      const ViStatus st = viWrite(vi, reinterpret_cast<const ViByte *>(s.bytes.data()),
                                  static_cast<ViUInt32>(s.bytes.size()), &n);
      return "-> " + name(st) + " count=" + std::to_string(n);
    }
    case Step::Clear:
      return "-> " + name(viClear(vi));
    case Step::Stb: {
      ViUInt16 b = 0;
      const ViStatus st = viReadSTB(vi, &b);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(b));
      return "-> " + name(st) + (st == VI_SUCCESS ? std::string(" ") + hex : "");
    }
    case Step::Set:
      return "set -> " + name(viSetAttribute(vi, s.attr, s.value));
    case Step::Trigger:
      return "-> " + name(viAssertTrigger(vi, static_cast<ViUInt16>(s.value)));
    case Step::Ren:
      return "-> " + name(viGpibControlREN(vi, static_cast<ViUInt16>(s.value)));
  }
  return "";
}

class UsbtmcTransport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
  void TearDown() override { viClose(rm); }

  // A session over a stand-in playing script; protocol 1: USB488.
  ViSession open(standin::Script *script, ViInt16 protocol = 1) {
    visa::UsbtmcInterface info;
    info.protocol = protocol;
    info.file = "/dev/usbtmc0";
    ViSession vi = VI_NULL;
    EXPECT_EQ(visa::openOver(rm, visa::makeUsbtmcTransport(
                                     std::make_unique<standin::Device>(script), info),
                             &vi),
              VI_SUCCESS);
    return vi;
  }
  ViSession rm = VI_NULL;
  FakeClock clock;
};

// Exchanges with a device: what the session is asked, what the device does,
// and every call the device sees with each step's result, in order.
struct Exchange {
  const char *what;
  standin::Script script;
  std::vector<Step> steps;
  std::vector<std::string> transcript;
  ViInt16 protocol = 1;  // the interface's: 1 USB488, 0 plain USBTMC
};

std::vector<Exchange> exchanges() {
  auto script = [](std::deque<In> reads) {
    standin::Script s;
    s.reads = std::move(reads);
    return s;
  };
  auto failing = [](int standin::Script::*field, int err) {
    standin::Script s;
    s.*field = err;
    return s;
  };
  standin::Script emptyUntilTimeout = script({{"", 0}, {"", 0}, {"", 0}, {"late", kEom}});
  emptyUntilTimeout.onRead = [] { g_now += 1000; };
  standin::Script unplugged = script({{"ab", 0}, {"", 0, ENODEV}});
  unplugged.writeErr = ESHUTDOWN;
  unplugged.clearErr = ENODEV;
  standin::Script noTermChar = script({{"ab\ncd\n", kEom}, {"e\n", kEom}});
  noTermChar.termCharErr = EINVAL;
  standin::Script withStb;
  withStb.stb = 0x51;
  standin::Script noTrigger;  // a USB488 interface without the trigger capability
  noTrigger.usb488Err = EPERM;
  // Devices that send one byte per transfer and never EOM, a byte every
  // 40 ms and every 100 ms.
  auto trickle = [](visa::Millis every) {
    standin::Script s;
    s.reads.assign(100, In{"x", 0});
    s.onRead = [every] { g_now += every; };
    return s;
  };
  // A byte every 100 ms under a 1 s time-out: each transfer gets the time
  // left, and the read ends when the deadline passes.
  std::vector<std::string> trickleSecond = {"set -> VI_SUCCESS"};
  for (int left = 1000, got = 0; left > 0; left -= 100, ++got) {
    trickleSecond.push_back("timeout(" + std::to_string(left) + ")");
    trickleSecond.push_back("read(" + std::to_string(100 - got) + ")");  // what the count leaves
  }
  trickleSecond.push_back("-> VI_ERROR_TMO \"" + std::string(10, 'x') + "\"");

  return {
      {"END on the last byte",
       script({{"abc", kEom}}),
       {rd()},
       {"timeout(2000)", "read(100)", "-> VI_SUCCESS \"abc\""}},
      {"a reply in pieces: only EOM ends it; an empty transfer without EOM is no end",
       script({{"ab", 0}, {"", 0}, {"cd", kEom}}),
       {rd()},
       {"timeout(2000)", "read(100)", "read(98)", "read(98)", "-> VI_SUCCESS \"abcd\""}},
      {"an empty message", script({{"", kEom}}), {rd()},
       {"timeout(2000)", "read(100)", "-> VI_SUCCESS \"\""}},
      {"empty transfers without EOM until the time-out",
       emptyUntilTimeout,
       {rd()},
       {"timeout(2000)", "read(100)", "timeout(1000)", "read(100)", "-> VI_ERROR_TMO \"\""}},
      {"count: the rest of the message stays for the next read",
       script({{"abcdef", kEom}}),
       {rd(4), rd()},
       {"timeout(2000)", "read(4)", "-> VI_SUCCESS_MAX_CNT \"abcd\"", "read(100)",
        "-> VI_SUCCESS \"ef\""}},
      {"termination character handed to the driver when it changes",
       script({{"ab\n", kTerm}, {"cd\n", kTerm | kEom}, {"e;", kTerm}, {"x", kEom}}),
       {set(VI_ATTR_TERMCHAR_EN, VI_TRUE), rd(), rd(), set(VI_ATTR_TERMCHAR, ';'), rd(),
        set(VI_ATTR_TERMCHAR_EN, VI_FALSE), rd()},
       {"set -> VI_SUCCESS", "termchar(0x0A,on)", "timeout(2000)", "read(100)",
        "-> VI_SUCCESS_TERM_CHAR \"ab\\n\"", "read(100)", "-> VI_SUCCESS_TERM_CHAR \"cd\\n\"",
        "set -> VI_SUCCESS", "termchar(0x3B,on)", "read(100)", "-> VI_SUCCESS_TERM_CHAR \"e;\"",
        "set -> VI_SUCCESS", "termchar(0x3B,off)", "read(100)", "-> VI_SUCCESS \"x\""}},
      {"an instrument without TermChar: asked once, the session ends reads at it",
       noTermChar,
       {set(VI_ATTR_TERMCHAR_EN, VI_TRUE), rd(), rd(), rd()},
       {"set -> VI_SUCCESS", "termchar(0x0A,on)", "timeout(2000)", "read(100)",
        "-> VI_SUCCESS_TERM_CHAR \"ab\\n\"", "-> VI_SUCCESS_TERM_CHAR \"cd\\n\"", "read(100)",
        "-> VI_SUCCESS_TERM_CHAR \"e\\n\""}},
      {"a time-out keeps the bytes, aborts the transfer; the next read starts clean",
       script({{"ab", 0}, {"", 0, ETIMEDOUT}, {"new\n", kEom}}),
       {rd(), rd()},
       {"timeout(2000)", "read(100)", "read(98)", "abort(in)", "-> VI_ERROR_TMO \"ab\"",
        "read(100)", "-> VI_SUCCESS \"new\\n\""}},
      {"time-out follows VI_ATTR_TMO_VALUE, set only when it changes",
       script({{"a", kEom}, {"b", kEom}, {"c", kEom}, {"d", kEom}}),
       {set(VI_ATTR_TMO_VALUE, 5000), rd(), rd(), set(VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), rd(),
        set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), rd()},
       {"set -> VI_SUCCESS", "timeout(5000)", "read(100)", "-> VI_SUCCESS \"a\"", "read(100)",
        "-> VI_SUCCESS \"b\"", "set -> VI_SUCCESS", "timeout(100)", "read(100)",
        "-> VI_SUCCESS \"c\"", "set -> VI_SUCCESS", "timeout(2147483647)", "read(100)",
        "-> VI_SUCCESS \"d\""}},
      {"writes: EOM as VI_ATTR_SEND_END_EN says",
       {},
       {wr("A\n"), set(VI_ATTR_SEND_END_EN, VI_FALSE), wr("B"), wr("")},
       {"timeout(2000)", "write(\"A\\n\",eom)", "-> VI_SUCCESS count=2", "set -> VI_SUCCESS",
        "write(\"B\",noeom)", "-> VI_SUCCESS count=1", "-> VI_SUCCESS count=0"}},
      {"a write that times out aborts its transfer",
       failing(&standin::Script::writeErr, ETIMEDOUT),
       {wr("X")},
       {"timeout(2000)", "write(\"X\",eom)", "abort(out)", "-> VI_ERROR_TMO count=0"}},
      {"unplugged mid-reply: at once, bytes kept; every call after fails the same way",
       unplugged,
       {rd(), wr("X"), clr()},
       {"timeout(2000)", "read(100)", "read(98)", "-> VI_ERROR_CONN_LOST \"ab\"",
        "write(\"X\",eom)", "-> VI_ERROR_CONN_LOST count=0", "clear", "-> VI_ERROR_CONN_LOST"}},
      {"a fault on the bus is an I/O error", script({{"", 0, EIO}}), {rd()},
       {"timeout(2000)", "read(100)", "-> VI_ERROR_IO \"\""}},
      {"clear and the USB488 status byte", withStb, {clr(), stb()},
       {"timeout(2000)", "clear", "-> VI_SUCCESS", "stb", "-> VI_SUCCESS 0x51"}},
      {"a status byte read that times out", failing(&standin::Script::stbErr, ETIMEDOUT), {stb()},
       {"timeout(2000)", "stb", "-> VI_ERROR_TMO"}},
      {"no status byte on a plain USBTMC interface", withStb, {stb()},
       {"-> VI_ERROR_NSUP_OPER"}, 0},
      {"trigger and remote/local through USB488's requests; bad protocol and mode refused",
       {},
       {trig(), trig(1), ren(VI_GPIB_REN_ASSERT_ADDRESS_LLO), ren(VI_GPIB_REN_DEASSERT_GTL),
        ren(VI_GPIB_REN_ADDRESS_GTL), ren(VI_GPIB_REN_DEASSERT), ren(7)},
       {"timeout(2000)", "trigger", "-> VI_SUCCESS", "-> VI_ERROR_INV_PROT", "ren(on)", "llo",
        "-> VI_SUCCESS", "gtl", "ren(off)", "-> VI_SUCCESS", "gtl", "-> VI_SUCCESS", "ren(off)",
        "-> VI_SUCCESS", "-> VI_ERROR_INV_MODE"}},
      {"an instrument that refuses the trigger request", noTrigger, {trig()},
       {"timeout(2000)", "trigger", "-> VI_ERROR_NSUP_OPER"}},
      {"no trigger and no remote/local on a plain USBTMC interface", {},
       {trig(), ren(VI_GPIB_REN_ASSERT)}, {"-> VI_ERROR_NSUP_OPER", "-> VI_ERROR_NSUP_OPER"}, 0},
      {"a byte every 100 ms: the read ends at its one deadline", trickle(100),
       {set(VI_ATTR_TMO_VALUE, 1000), rd()}, trickleSecond},
      // The driver takes nothing under 100 ms: a transfer that goes on with
      // the reply is asked for only while that ends within the deadline and
      // its allowance (50 ms here).
      {"a byte every 40 ms: no transfer outlasts the allowance",
       trickle(40),
       {set(VI_ATTR_TMO_VALUE, 200), rd()},
       {"set -> VI_SUCCESS", "timeout(200)", "read(100)", "timeout(160)", "read(99)",
        "timeout(120)", "read(98)", "timeout(100)", "read(97)", "-> VI_ERROR_TMO \"xxxx\""}},
  };
}

std::vector<std::string> play(ViSession vi, standin::Script *s, const Exchange &c) {
  for (const Step &step : c.steps) s->calls.push_back(run(vi, step));
  return s->calls;
}

TEST_F(UsbtmcTransport, EveryCallAsTheDriverSeesIt) {
  for (const Exchange &c : exchanges()) {
    standin::Script s = c.script;
    const ViSession vi = open(&s, c.protocol);
    EXPECT_EQ(play(vi, &s, c), c.transcript) << c.what;
    viClose(vi);
  }
}

// The same exchanges through the real system calls: the transport finds the
// device in a fake tree and makes its own open, read, write and ioctl calls
// on a device file that a FUSE file system serves like the driver.
TEST(UsbtmcKernel, SameCallsThroughTheDriversInterface) {
  usbfuse::Mount mount;  // first: no other thread may run yet
  ASSERT_TRUE(mount.ok()) << mount.error();
  FakeClock clock;
  standin::FakeTree tree;
  tree.add({"1-1", "0957", "0407", "MY44012345", {{0, "usbtmc0", 1}}});
  tree.add({"1-2", "0957", "0407", "PLAIN", {{0, "usbtmc1", 0}}});
  standin::UseTree use(tree.sys(), mount.dir());
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  for (const Exchange &c : exchanges()) {
    standin::Script s = c.script;
    standin::Device device(&s);
    mount.serve(c.protocol == 1 ? "usbtmc0" : "usbtmc1", {&device});
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm,
                     c.protocol == 1 ? "USB0::0x0957::0x0407::MY44012345::INSTR"
                                     : "USB0::0x0957::0x0407::PLAIN::INSTR",
                     VI_NULL, 0, &vi),
              VI_SUCCESS)
        << c.what;
    EXPECT_EQ(play(vi, &s, c), c.transcript) << c.what;
    viClose(vi);
  }
  viClose(rm);
}

std::string fileText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Refused opens as the trace shows them, and a driver that has no
// USBTMC_IOCTL_MSG_IN_ATTR (it reads on to EOM by itself).
TEST(UsbtmcKernel, RefusalsTracedAndAnOlderDriver) {
  usbfuse::Mount mount;
  ASSERT_TRUE(mount.ok()) << mount.error();
  standin::FakeTree tree;
  tree.add({"1-1", "0957", "0407", "LOCKED", {{0, "usbtmc0"}}});
  tree.add({"1-2", "0957", "0407", "UNBOUND", {{0, ""}}});
  tree.add({"1-3", "0957", "0407", "OLD", {{0, "usbtmc2"}}});
  standin::UseTree use(tree.sys(), mount.dir());
  standin::Script old;
  // An older driver reads on until EOM or the count: a read that fills what
  // was asked may go on, a shorter one ended the message.
  old.reads = {{"abc", 0}, {std::string(5000, 'x'), 0}, {"yz", 0}};
  standin::Device oldDevice(&old);
  mount.serve("usbtmc0", {nullptr, EACCES});
  mount.serve("usbtmc2", {&oldDevice, 0, false});

  char trace[] = "/tmp/visa_usb_trace_XXXXXX";
  const int fd = mkstemp(trace);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VISA_TRACE", trace, 1);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "USB0::0x0957::0x0407::LOCKED::INSTR", VI_NULL, 0, &vi),
            VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(viOpen(rm, "USB0::0x0957::0x0407::UNBOUND::INSTR", VI_NULL, 0, &vi),
            VI_ERROR_RSRC_BUSY);
  ASSERT_EQ(viOpen(rm, "USB0::0x0957::0x0407::OLD::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  std::vector<ViByte> buf(5000);
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, buf.data(), 5000, &n), VI_SUCCESS);  // shorter than asked: the end
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(viRead(vi, buf.data(), 5000, &n), VI_SUCCESS_MAX_CNT);  // all asked: more follows
  EXPECT_EQ(n, 5000u);
  EXPECT_EQ(viRead(vi, buf.data(), 5000, &n), VI_SUCCESS);
  EXPECT_EQ(n, 2u);
  viClose(rm);
  unsetenv("VISA_TRACE");
  const std::string text = fileText(trace);
  unlink(trace);
  for (const std::string &line :
       {"\"USB0::0x0957::0x0407::LOCKED::INSTR\", 0, 0) -> VI_ERROR_RSRC_BUSY (0xBFFF0072) "
        "errno=13 (Permission denied) file=" + mount.dir() + "/usbtmc0\n",
        "\"USB0::0x0957::0x0407::UNBOUND::INSTR\", 0, 0) -> VI_ERROR_RSRC_BUSY (0xBFFF0072) usb "
        "(no usbtmc device file for this interface: the usbtmc driver is not loaded or does "
        "not serve it) file=" + tree.devices() + "/1-2:1.0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nnot in\n" << text;
}

// ---- Service requests and aborts -------------------------------------------

// Counts the service requests a transport raises.
class Raised {
 public:
  visa::ServiceRequestFn fn() {
    return [this] {
      std::lock_guard<std::mutex> hold(m_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Whether n have come (waits for them, 10 s at most).
  bool reached(int n) {
    std::unique_lock<std::mutex> hold(m_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> hold(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int count_ = 0;
};

ViStatus enableSrq(ViSession vi, Raised *raised) {
  return visa::withDevice(vi, [raised](visa::DeviceAccess &d) {
    return d.transport().enableServiceRequest(raised->fn(), d.deadline());
  });
}

// Disables, and says how long that took (ms, real time).
long long disableSrq(ViSession vi) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(visa::withDevice(vi, [](visa::DeviceAccess &d) {
              return d.transport().disableServiceRequest(d.deadline());
            }),
            VI_SUCCESS);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Two service requests each raise the event once, and the viReadSTB after
// each gives that request's status byte with RQS (the device is not asked:
// reading it there ended the request); a viReadSTB with none waiting asks the
// device. Disabling ends the wait at once, whichever way it waits.
void twoRequests(ViSession vi, standin::Requester *dev, const std::function<void()> &told) {
  Raised raised;
  ASSERT_EQ(enableSrq(vi, &raised), VI_SUCCESS);
  for (int i = 1; i <= 2; ++i) {
    dev->request(static_cast<std::uint8_t>(0x10 + i));
    told();
    ASSERT_TRUE(raised.reached(i));
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x50 + i);
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0);
  }
  EXPECT_LT(disableSrq(vi), 500);
  dev->request(0x11);
  told();
  EXPECT_EQ(raised.count(), 2) << "raised while disabled";
}

// Without a file to poll the transport waits with USBTMC488_IOCTL_WAIT_SRQ.
TEST_F(UsbtmcTransport, ServiceRequestsByWaitSrq) {
  auto owned = std::make_unique<standin::Requester>();
  standin::Requester *dev = owned.get();
  visa::UsbtmcInterface info;
  info.protocol = 1;
  ViSession vi = VI_NULL;
  ASSERT_EQ(visa::openOver(rm, visa::makeUsbtmcTransport(std::move(owned), info), &vi),
            VI_SUCCESS);
  twoRequests(vi, dev, [] {});
  EXPECT_GE(dev->waits(), 2) << "a wait for each request";
  viClose(vi);
}

// Refusals: an instrument without an interrupt-IN endpoint (the driver's
// WAIT_SRQ says EFAULT), and a plain USBTMC interface, which has no status
// byte to request service with.
TEST_F(UsbtmcTransport, NoServiceRequestsWithoutAnInterruptEndpointOrUsb488) {
  visa::UsbtmcInterface info;
  info.protocol = 1;
  ViSession vi = VI_NULL;
  ASSERT_EQ(visa::openOver(rm,
                           visa::makeUsbtmcTransport(std::make_unique<standin::Requester>(true),
                                                     info),
                           &vi),
            VI_SUCCESS);
  Raised raised;
  EXPECT_EQ(enableSrq(vi, &raised), VI_ERROR_INV_EVENT);
  EXPECT_EQ(visa::takeDetail(vi).text.str(),
            "the instrument has no interrupt-IN endpoint: it cannot request service");
  info.protocol = 0;
  auto plain = visa::makeUsbtmcTransport(std::make_unique<standin::Requester>(), info);
  EXPECT_FALSE(plain->capabilities().serviceRequest);
  viClose(vi);
}

// viTerminate of an asynchronous read that the instrument never answers:
// the bulk-in transfer is aborted in the device, which ends the read at once
// (its time-out is far off), and the job completes with VI_ERROR_ABORT.
TEST_F(UsbtmcTransport, TerminateAbortsTheReadOfASilentInstrument) {
  auto owned = std::make_unique<standin::Requester>();
  standin::Requester *dev = owned.get();
  visa::UsbtmcInterface info;
  info.protocol = 1;
  ViSession vi = VI_NULL;
  ASSERT_EQ(visa::openOver(rm, visa::makeUsbtmcTransport(std::move(owned), info), &vi),
            VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buf[16];
  ViJobId job = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &job), VI_SUCCESS);
  dev->awaitRead();
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_INFINITE, &type, &ctx), VI_SUCCESS);
  ViStatus st = VI_SUCCESS;
  ViJobId got = VI_NULL;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &st), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_JOB_ID, &got), VI_SUCCESS);
  EXPECT_EQ(st, VI_ERROR_ABORT);
  EXPECT_EQ(got, job);
  EXPECT_EQ(dev->bulkInAborts(), 1);
  viClose(ctx);
  viClose(vi);
}

// The same through the driver's interface: the waiter polls the device file
// for POLLPRI, and the enable's probe is the real WAIT_SRQ ioctl. A driver
// without that ioctl (ENOTTY) leaves the device tree's endpoints to tell.
TEST(UsbtmcKernel, ServiceRequestsByPollPriAndRefusalByWaitSrq) {
  usbfuse::Mount mount;  // first: no other thread may run yet
  ASSERT_TRUE(mount.ok()) << mount.error();
  standin::FakeTree tree;
  tree.add({"1-1", "0957", "0407", "SRQ", {{0, "usbtmc0", 1}}});
  tree.add({"1-2", "0957", "0407", "NOINT", {{0, "usbtmc1", 1}}});
  tree.add({"1-3", "0957", "0407", "OLDNOINT", {{0, "usbtmc2", 1, 0xFE, 0x03, 0}}});
  tree.add({"1-4", "0957", "0407", "OLDINT", {{0, "usbtmc3", 1, 0xFE, 0x03, 1}}});
  standin::UseTree use(tree.sys(), mount.dir());
  standin::Requester dev, noInterrupt(true);
  standin::Script oldScript;
  standin::Device oldDriver(&oldScript);
  mount.serve("usbtmc0", {&dev});
  mount.serve("usbtmc1", {&noInterrupt});
  mount.serve("usbtmc2", {&oldDriver});
  mount.serve("usbtmc3", {&oldDriver});
  ViSession rm = VI_NULL, vi = VI_NULL, other = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "USB0::0x0957::0x0407::SRQ::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  twoRequests(vi, &dev, [&mount] { mount.notifyPoll(); });
  EXPECT_EQ(dev.waits(), 0) << "WAIT_SRQ is not waited in when the file can be polled";
  const struct {
    const char *serial;
    ViStatus enabled;
  } refusals[] = {{"NOINT", VI_ERROR_INV_EVENT},
                  {"OLDNOINT", VI_ERROR_INV_EVENT},
                  {"OLDINT", VI_SUCCESS}};
  for (const auto &r : refusals) {
    const std::string name = std::string("USB0::0x0957::0x0407::") + r.serial + "::INSTR";
    ASSERT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &other), VI_SUCCESS);
    Raised raised;
    EXPECT_EQ(enableSrq(other, &raised), r.enabled) << r.serial;
    viClose(other);
  }
  viClose(rm);
}

TEST_F(UsbtmcTransport, UsbAttributesAreReadOnlyFactsOfTheInterface) {
  standin::Script s;
  visa::UsbtmcInterface info;
  info.board = 3;
  info.vendorId = 0x0957;
  info.productId = 0x0407;
  info.interfaceNumber = 2;
  info.protocol = 1;
  ViSession vi = VI_NULL;
  ASSERT_EQ(visa::openOver(rm,
                           visa::makeUsbtmcTransport(std::make_unique<standin::Device>(&s), info),
                           &vi),
            VI_SUCCESS);
  const struct {
    ViAttr attr;
    ViUInt16 value;
  } facts[] = {{VI_ATTR_MANF_ID, 0x0957},    {VI_ATTR_MODEL_CODE, 0x0407},
               {VI_ATTR_USB_INTFC_NUM, 2},   {VI_ATTR_USB_PROTOCOL, 1},
               {VI_ATTR_INTF_TYPE, VI_INTF_USB}, {VI_ATTR_INTF_NUM, 3}};
  for (const auto &f : facts) {
    ViUInt16 v = 0xEEEE;
    EXPECT_EQ(viGetAttribute(vi, f.attr, &v), VI_SUCCESS) << std::hex << f.attr;
    EXPECT_EQ(v, f.value) << std::hex << f.attr;
    EXPECT_EQ(viSetAttribute(vi, f.attr, 1), VI_ERROR_ATTR_READONLY) << std::hex << f.attr;
  }
  EXPECT_TRUE(s.calls.empty());
  viClose(vi);
}

// Control transfers through the driver's request, each direction checked
// against bmRequestType's direction bit before anything reaches the device.
TEST_F(UsbtmcTransport, ControlTransfersBothWays) {
  standin::Script s;
  s.ctrlIn = "\x01\x02\x03\x04\x05";
  const ViSession vi = open(&s);
  ViByte in[8] = {};
  ViUInt16 got = 99;
  EXPECT_EQ(viUsbControlIn(vi, 0xA1, 0x07, 0, 0, 4, in, &got), VI_SUCCESS);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 4), "\x01\x02\x03\x04");
  const ViByte out[] = {0xAA, 0xBB};
  EXPECT_EQ(viUsbControlOut(vi, 0x21, 0x40, 0x1234, 0x0002, 2, out), VI_SUCCESS);
  EXPECT_EQ(s.ctrlOut, "\xAA\xBB");
  EXPECT_EQ(viUsbControlOut(vi, 0x21, 0x40, 0, 0, 0, nullptr), VI_SUCCESS);  // no data stage
  const struct {
    bool in;
    ViInt16 type, request;
    ViUInt16 length;
    bool buffer;
  } refused[] = {{true, 0x21, 1, 4, true},    // an OUT request type for viUsbControlIn
                 {false, 0xA1, 1, 4, true},   // and the other way round
                 {true, 0x1A1, 1, 4, true},   // not a byte
                 {false, 0x21, -1, 0, false},
                 {false, 0x21, 1, 4, false}};  // data stage without a buffer
  for (const auto &r : refused) {
    got = 99;
    const ViStatus st = r.in ? viUsbControlIn(vi, r.type, r.request, 0, 0, r.length,
                                               r.buffer ? in : nullptr, &got)
                             : viUsbControlOut(vi, r.type, r.request, 0, 0, r.length,
                                               r.buffer ? out : nullptr);
    EXPECT_EQ(st, VI_ERROR_INV_PARAMETER) << r.type << " " << r.request;
    if (r.in) {
      EXPECT_EQ(got, 0);
    }
  }
  EXPECT_EQ(s.calls, (std::vector<std::string>{"timeout(2000)", "ctrl(0xA1,0x07,0x0000,0x0000,4)",
                                               "ctrl(0x21,0x40,0x1234,0x0002,2)",
                                               "ctrl(0x21,0x40,0x0000,0x0000,0)"}));
  viClose(vi);
}

// ---- Device lookup and listing against a fake sysfs tree -----------------

// Every device file opened, through the real opener (the fake tree's device
// files are plain files).
std::vector<std::string> g_opened;
visa::UsbtmcOpener g_realOpener = nullptr;
int recordingOpener(const std::string &path, std::unique_ptr<visa::UsbtmcDevice> *out) {
  g_opened.push_back(path);
  return g_realOpener(path, out);
}

class UsbtmcTree : public ::testing::Test {
 protected:
  void SetUp() override {
    using standin::FakeInterface;
    tree.add({"1-1", "0957", "0407", "MY44012345", {{0, "usbtmc0"}}});
    tree.add({"1-2", "0957", "0407", "MY99999999", {{0, "usbtmc1"}}});
    // An audio interface first; two USBTMC interfaces after it.
    tree.add({"1-3", "0699", "0365", "C020200",
              {{0, "", 0, 0x01, 0x01}, {1, "usbtmc2", 0}, {2, "usbtmc3"}}});
    tree.add({"1-4", "1234", "5678", "NOTMC", {{0, "", 0, 0x03, 0x00}}});
    tree.add({"1-5", "1234", "0001", "UNBOUND", {{0, ""}}});
    tree.add({"1-6", "1234", "0002", "NOFILE", {{0, "usbtmc9"}}});
    tree.add({"1-7", "1234", "0003", "LOCKED", {{0, "usbtmc5"}}});
    tree.add({"2-1", "1234", "0004", std::nullopt, {{0, "usbtmc6"}}});
    tree.add({"2-2", "1234", "0005", "TWO WORDS", {{0, "usbtmc7"}}});
    tree.add({"2-3", "1234", "0006", "A::B", {{0, "usbtmc8"}}});
    tree.add({"usb1", "1d6b", "0002", "0000:00:14.0", {}});  // a root hub
    tree.add({"2-4", "1234", "0007", "FOLDER", {{0, "usbtmc10"}}});
    mkdir((tree.dev() + "/usbtmc10").c_str(), 0755);  // a folder for a device file
    // FIFOs where sysfs has its files: reading one would wait for a writer
    // for ever; the device is passed over.
    tree.add({"3-1", "1234", "0008", "FIFO", {{0, "usbtmc11"}}});
    tree.add({"3-2", "1234", "0009", "FIFOCLASS", {{0, "usbtmc12"}}});
    for (const char *f : {"/3-1/serial", "/3-2:1.0/bInterfaceClass"}) {
      unlink((tree.devices() + f).c_str());
      mkfifo((tree.devices() + f).c_str(), 0644);
    }
    for (const char *f : {"usbtmc0", "usbtmc1", "usbtmc2", "usbtmc3", "usbtmc6"})
      tree.addDeviceFile(f);
    tree.addDeviceFile("usbtmc5", 0600);
    g_opened.clear();
    g_realOpener = visa::setUsbtmcOpener(recordingOpener);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    viClose(rm);
    visa::setUsbtmcOpener(nullptr);
  }

  standin::FakeTree tree;
  standin::UseTree use{tree};
  ViSession rm = VI_NULL;
};

// Opens name as user nobody in a child process (root opens any file):
// the status and the errno behind it.
std::pair<ViStatus, int> openAsNobody(ViSession rm, const std::string &name) {
  int p[2];
  if (pipe(p) != 0) return {VI_ERROR_SYSTEM_ERROR, 0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    ViStatus out[2] = {VI_ERROR_SYSTEM_ERROR, 0};
    if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
        setresuid(65534, 65534, 65534) == 0) {
      ViSession vi = VI_NULL;
      out[0] = visa::openResource(rm, name.c_str(), VI_NULL, 0, &vi);
      out[1] = visa::takeDetail(rm).code;
    }
    _exit(write(p[1], out, sizeof out) == sizeof out ? 0 : 1);
  }
  close(p[1]);
  ViStatus got[2] = {VI_ERROR_SYSTEM_ERROR, 0};
  const bool ok = read(p[0], got, sizeof got) == sizeof got;
  close(p[0]);
  waitpid(pid, nullptr, 0);
  if (!ok) return {VI_ERROR_SYSTEM_ERROR, 0};
  return {got[0], got[1]};
}

TEST_F(UsbtmcTree, LookupFindsTheInterfaceAndItsDeviceFile) {
  const struct Case {
    std::string name;
    ViStatus status;
    std::string file;  // the device file opened (success), or the one the failure names
    ViUInt16 vendor, product;
    ViInt16 interfaceNumber;
    const char *why;  // a piece of the failure's text ("" for none)
    int err = ENOENT;  // the errno of a device file that fails to open
  } cases[] = {
      {"USB0::0x0957::0x0407::MY44012345::INSTR", VI_SUCCESS, "usbtmc0", 0x0957, 0x0407, 0, ""},
      {"usb::2391::1031::MY44012345::instr", VI_SUCCESS, "usbtmc0", 0x0957, 0x0407, 0, ""},
      {"USB0::0x0957::0x0407::MY99999999::0::INSTR", VI_SUCCESS, "usbtmc1", 0x0957, 0x0407, 0,
       ""},
      // Several interfaces: the lowest USBTMC one, or the one named.
      {"USB1::1689::869::C020200::INSTR", VI_SUCCESS, "usbtmc2", 0x0699, 0x0365, 1, ""},
      {"USB1::0x699::0x365::C020200::2::INSTR", VI_SUCCESS, "usbtmc3", 0x0699, 0x0365, 2, ""},
      {"USB1::1689::869::C020200::0::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "no USBTMC interface of that number"},
      {"USB1::1689::869::C020200::7::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "no USBTMC interface of that number"},
      // Wrong serial number (exact match only), wrong ids.
      {"USB0::0x0957::0x0407::MY4401234::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "no USB device with this vendor id"},
      {"USB0::0x0957::0x0407::my44012345::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "no USB device"},
      {"USB0::0x0957::0x0408::MY44012345::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "no USB device"},
      {"USB0::0x1234::0x0004::X::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0, "no USB device"},
      {"USB0::0x1234::0x5678::NOTMC::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "has no USBTMC interface"},
      // The driver does not serve the interface; the device file is missing.
      {"USB0::0x1234::0x0001::UNBOUND::INSTR", VI_ERROR_RSRC_BUSY, "", 0, 0, 0,
       "usbtmc driver is not loaded"},
      {"USB0::0x1234::0x0002::NOFILE::INSTR", VI_ERROR_RSRC_NFOUND, "usbtmc9", 0, 0, 0, ""},
      // A folder is no device file: not there (no hint about permissions).
      {"USB0::0x1234::0x0007::FOLDER::INSTR", VI_ERROR_RSRC_NFOUND, "usbtmc10", 0, 0, 0,
       "not a device file", EISDIR},
      {"USB0::0x1234::0x0008::FIFO::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0, "no USB device"},
      {"USB0::0x1234::0x0009::FIFOCLASS::INSTR", VI_ERROR_RSRC_NFOUND, "", 0, 0, 0,
       "has no USBTMC interface"},
  };
  for (const Case &c : cases) {
    g_opened.clear();
    ViSession vi = VI_NULL;
    EXPECT_EQ(visa::openResource(rm, c.name.c_str(), VI_NULL, 0, &vi), c.status) << c.name;
    const visa::Detail why = visa::takeDetail(rm);
    if (c.status == VI_SUCCESS) {
      EXPECT_EQ(g_opened, std::vector<std::string>{tree.dev() + "/" + c.file}) << c.name;
      ViUInt16 vendor = 0, product = 0;
      ViInt16 number = -1;
      viGetAttribute(vi, VI_ATTR_MANF_ID, &vendor);
      viGetAttribute(vi, VI_ATTR_MODEL_CODE, &product);
      viGetAttribute(vi, VI_ATTR_USB_INTFC_NUM, &number);
      EXPECT_EQ(vendor, c.vendor) << c.name;
      EXPECT_EQ(product, c.product) << c.name;
      EXPECT_EQ(number, c.interfaceNumber) << c.name;
      viClose(vi);
      continue;
    }
    if (!c.file.empty()) {  // the device file fails to open: errno and path
      EXPECT_EQ(why.where, visa::Detail::Errno) << c.name;
      EXPECT_EQ(why.code, c.err) << c.name;
      EXPECT_EQ(why.file, tree.dev() + "/" + c.file) << c.name;
      EXPECT_NE(why.text.str().find(c.why), std::string::npos) << c.name << ": " << why.text.str();
    } else {
      EXPECT_EQ(why.where, visa::Detail::Usb) << c.name;
      EXPECT_NE(why.text.str().find(c.why), std::string::npos) << c.name << ": " << why.text.str();
      EXPECT_EQ(why.file.rfind(tree.devices(), 0), 0u) << c.name << ": " << why.file;
      EXPECT_TRUE(g_opened.empty()) << c.name;
    }
  }
}

// What the device tree says of the device, as the session's strings.
TEST_F(UsbtmcTree, UsbStringsComeFromTheDeviceTree) {
  standin::FakeTree::put(tree.devices() + "/1-1/manufacturer", "Agilent Technologies\n");
  standin::FakeTree::put(tree.devices() + "/1-1/product", "33220A Waveform Generator\n");
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm, "usb::2391::1031::MY44012345::instr", VI_NULL, 0, &vi), VI_SUCCESS);
  const struct {
    ViAttr attr;
    const char *value;
  } rows[] = {{VI_ATTR_USB_SERIAL_NUM, "MY44012345"},
              {VI_ATTR_MANF_NAME, "Agilent Technologies"},
              {VI_ATTR_MODEL_NAME, "33220A Waveform Generator"},
              {VI_ATTR_RSRC_NAME, "USB0::0x0957::0x0407::MY44012345::INSTR"},
              {VI_ATTR_RSRC_CLASS, "INSTR"}};
  for (const auto &r : rows) {
    char buf[256] = "untouched";
    EXPECT_EQ(viGetAttribute(vi, r.attr, buf), VI_SUCCESS) << std::hex << r.attr;
    EXPECT_STREQ(buf, r.value);
    EXPECT_EQ(viSetAttribute(vi, r.attr, 0), VI_ERROR_ATTR_READONLY) << std::hex << r.attr;
  }
  viClose(vi);
  // A device without the strings: empty ones.
  ASSERT_EQ(viOpen(rm, "USB0::0x0957::0x0407::MY99999999::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  char buf[256] = "untouched";
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_MANF_NAME, buf), VI_SUCCESS);
  EXPECT_STREQ(buf, "");
  viClose(vi);
}

TEST_F(UsbtmcTree, DeviceFileNotReadableIsBusyWithTheSystemsReason) {
  const auto got = openAsNobody(rm, "USB0::0x1234::0x0003::LOCKED::INSTR");
  EXPECT_EQ(got.first, VI_ERROR_RSRC_BUSY) << name(got.first);
  EXPECT_EQ(got.second, EACCES);
}

TEST_F(UsbtmcTree, ListerNamesEveryUsbtmcInterfaceThatAStringCanOpen) {
  const visa::Deadline deadline(2000);
  std::vector<std::string> found;
  visa::listUsbtmc({deadline, {}, ""}, &found);
  // Not listed: no USBTMC interface (1-4), no serial number (2-1), serial
  // numbers that no resource string can carry (2-2, 2-3), the root hub.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "USB0::0x0957::0x0407::MY44012345::0::INSTR",
                       "USB0::0x0957::0x0407::MY99999999::0::INSTR",
                       "USB0::0x0699::0x0365::C020200::1::INSTR",
                       "USB0::0x0699::0x0365::C020200::2::INSTR",
                       "USB0::0x1234::0x0001::UNBOUND::0::INSTR",
                       "USB0::0x1234::0x0002::NOFILE::0::INSTR",
                       "USB0::0x1234::0x0003::LOCKED::0::INSTR",
                       "USB0::0x1234::0x0007::FOLDER::0::INSTR",
                   }));
  // The registry's row lists the same.
  visa::Resource r;
  ASSERT_EQ(visa::parseResource("USB0::1::1::S::INSTR", &r), VI_SUCCESS);
  const visa::RegistryEntry *e = nullptr;
  ASSERT_EQ(visa::findEntry(r, &e), VI_SUCCESS);
  ASSERT_NE(e->list, nullptr);
  std::vector<std::string> again;
  e->list({deadline, {}, ""}, &again);
  EXPECT_EQ(again, found);
}

TEST(UsbtmcList, EmptyOrMissingTreeListsNothing) {
  standin::FakeTree empty;
  const visa::Deadline deadline(2000);
  for (const std::string &sys : {empty.sys(), empty.sys() + "/no-such-folder"}) {
    standin::UseTree use(sys, empty.dev());
    std::vector<std::string> found;
    visa::listUsbtmc({deadline, {}, ""}, &found);
    EXPECT_TRUE(found.empty()) << sys;
  }
}

}  // namespace
