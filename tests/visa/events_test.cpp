// Events: the rules of enabling, disabling, queues and handlers, over a
// scripted transport that raises service requests when asked; handlers on
// the library's thread; asynchronous reads and writes and viTerminate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "trace.h"
#include "scripted_fixture.h"
#include "visa.h"

namespace {

constexpr ViEventType kSrq = VI_EVENT_SERVICE_REQ;
constexpr ViEventType kIo = VI_EVENT_IO_COMPLETION;

class Events : public ScriptedRm {
 protected:
  void SetUp() override {
    ScriptedRm::SetUp();
    script.caps.serviceRequest = true;
    vi = scripted::open(rm, &script);
    ASSERT_NE(vi, VI_NULL);
  }
  void TearDown() override {
    viClose(vi);
    ScriptedRm::TearDown();
  }
  // One service request from the device, as its transport raises it.
  void srq() {
    ASSERT_TRUE(script.raiseSrq) << "service requests are not on in the transport";
    script.raiseSrq();
  }
  scripted::Script script;
  ViSession vi = VI_NULL;
};

// What the handlers saw, for the test thread to wait on.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  void add(const std::string &what) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(what);
    cv.notify_all();
  }
  // Waits (bounded, never a fixed pause) until n calls were seen.
  bool until(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
};

Seen g_seen;

// A handler that notes its name (userHandle) and answers VI_SUCCESS, or
// VI_SUCCESS_NCHAIN when its name ends in '!'.
ViStatus _VI_FUNCH noting(ViSession, ViEventType, ViEvent ctx, ViAddr user) {
  const std::string name = static_cast<const char *>(user);
  ViEventType type = 0;
  const ViStatus st = viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, &type);
  g_seen.add(name + (st == VI_SUCCESS && type == VI_EVENT_SERVICE_REQ ? "" : "?"));
  return name.back() == '!' ? VI_SUCCESS_NCHAIN : VI_SUCCESS;
}

char kA[] = "A", kB[] = "B", kC[] = "C!", kD[] = "D";

// ---- The rules, as a table: each case a sequence of calls on a fresh
// session (one that raises service requests) and the status each gives.

enum Call { Enable, Disable, Discard, Wait, Install, Uninstall, UninstallAny, Raise, SetLength };
struct Step {
  Call call;
  ViEventType type;
  ViUInt32 arg;  // mechanism; Wait: time-out; SetLength: the length
  ViStatus want;
};
struct RuleCase {
  const char *what;
  std::vector<Step> steps;
};

ViStatus run(ViSession vi, scripted::Script &script, const Step &s) {
  switch (s.call) {
    case Enable: return viEnableEvent(vi, s.type, static_cast<ViUInt16>(s.arg), VI_NULL);
    case Disable: return viDisableEvent(vi, s.type, static_cast<ViUInt16>(s.arg));
    case Discard: return viDiscardEvents(vi, s.type, static_cast<ViUInt16>(s.arg));
    case Wait: {
      ViEventType got = 0;
      const ViStatus st = viWaitOnEvent(vi, s.type, s.arg, &got, VI_NULL);
      return st >= VI_SUCCESS && got != kSrq ? VI_ERROR_SYSTEM_ERROR : st;
    }
    case Install: return viInstallHandler(vi, s.type, s.arg ? noting : nullptr, kA);
    case Uninstall: return viUninstallHandler(vi, s.type, noting, kA);
    case UninstallAny: return viUninstallHandler(vi, s.type, VI_ANY_HNDLR, kA);
    case Raise:
      if (!script.raiseSrq) return VI_ERROR_NENABLED;
      script.raiseSrq();
      return VI_SUCCESS;
    case SetLength: return viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, s.arg);
  }
  return VI_ERROR_SYSTEM_ERROR;
}

const ViEventType kAll = VI_ALL_ENABLED_EVENTS;
const ViUInt16 kQ = VI_QUEUE, kH = VI_HNDLR, kS = VI_SUSPEND_HNDLR, kAllMech = VI_ALL_MECH;

const RuleCase kRules[] = {
    {"enable twice, disable twice",
     {{Enable, kSrq, kQ, VI_SUCCESS}, {Enable, kSrq, kQ, VI_SUCCESS_EVENT_EN},
      {Disable, kSrq, kQ, VI_SUCCESS}, {Disable, kSrq, kQ, VI_SUCCESS_EVENT_DIS}}},
    {"mechanisms that cannot be enabled",
     {{Install, kSrq, 1, VI_SUCCESS}, {Enable, kSrq, kH | kS, VI_ERROR_INV_MECH},
      {Enable, kSrq, 0, VI_ERROR_INV_MECH}, {Enable, kSrq, 8, VI_ERROR_INV_MECH},
      {Enable, kSrq, kAllMech, VI_ERROR_INV_MECH}, {Disable, kSrq, 8, VI_ERROR_INV_MECH},
      {Discard, kSrq, 0, VI_ERROR_INV_MECH}, {Wait, kSrq, 0, VI_ERROR_NENABLED}}},
    {"a handler mechanism needs a handler",
     {{Enable, kSrq, kH, VI_ERROR_HNDLR_NINSTALLED}, {Enable, kSrq, kQ | kH, VI_ERROR_HNDLR_NINSTALLED},
      {Wait, kSrq, 0, VI_ERROR_NENABLED}, {Install, kSrq, 0, VI_ERROR_INV_HNDLR_REF},
      {Uninstall, kSrq, 0, VI_ERROR_INV_HNDLR_REF}, {Install, kSrq, 1, VI_SUCCESS},
      {Enable, kSrq, kQ | kH, VI_SUCCESS}, {Enable, kSrq, kH, VI_SUCCESS_EVENT_EN}}},
    {"event types not served",
     {{Enable, VI_EVENT_EXCEPTION, kH, VI_ERROR_INV_EVENT}, {Enable, kAll, kQ, VI_ERROR_INV_EVENT},
      {Enable, VI_EVENT_TRIG, kQ, VI_ERROR_INV_EVENT}, {Enable, 0x3FFF2099, kQ, VI_ERROR_INV_EVENT},
      {Install, kAll, 1, VI_ERROR_INV_EVENT}, {Wait, VI_EVENT_CLEAR, 0, VI_ERROR_INV_EVENT},
      {Disable, kAll, kAllMech, VI_SUCCESS_EVENT_DIS}, {Discard, kAll, kAllMech, VI_SUCCESS_QUEUE_EMPTY}}},
    {"the queue: poll, kept after disable, then not enabled",
     {{Enable, kSrq, kQ, VI_SUCCESS}, {Wait, kSrq, 0, VI_ERROR_TMO}, {Raise, kSrq, 0, VI_SUCCESS},
      {Raise, kSrq, 0, VI_SUCCESS}, {Disable, kSrq, kQ, VI_SUCCESS},
      {Wait, kSrq, 0, VI_SUCCESS_QUEUE_NEMPTY}, {Wait, kAll, 0, VI_SUCCESS},
      {Wait, kSrq, 0, VI_ERROR_NENABLED}, {Wait, kAll, VI_TMO_INFINITE, VI_ERROR_NENABLED}}},
    {"discard empties the queue",
     {{Discard, kSrq, kQ, VI_SUCCESS_QUEUE_EMPTY}, {Enable, kSrq, kQ, VI_SUCCESS},
      {Raise, kSrq, 0, VI_SUCCESS}, {Discard, kSrq, kS, VI_SUCCESS_QUEUE_EMPTY},
      {Discard, kAll, kAllMech, VI_SUCCESS}, {Wait, kSrq, 0, VI_ERROR_TMO}}},
    {"the last handler uninstalled turns the handler off",
     {{Install, kSrq, 1, VI_SUCCESS}, {Enable, kSrq, kQ, VI_SUCCESS}, {Enable, kSrq, kS, VI_SUCCESS},
      {Enable, kSrq, kH, VI_SUCCESS}, {UninstallAny, kSrq, 0, VI_SUCCESS},
      {Enable, kSrq, kQ, VI_SUCCESS_EVENT_EN}, {Disable, kSrq, kH, VI_SUCCESS_EVENT_DIS},
      {Enable, kSrq, kH, VI_ERROR_HNDLR_NINSTALLED}, {UninstallAny, kSrq, 0, VI_ERROR_INV_HNDLR_REF}}},
    {"either handler mechanism disables the other",
     {{Install, kSrq, 1, VI_SUCCESS}, {Enable, kSrq, kS, VI_SUCCESS},
      {Disable, kSrq, kH, VI_SUCCESS}, {Disable, kSrq, kS, VI_SUCCESS_EVENT_DIS}}},
    {"the queue's length is fixed by the first enable",
     {{SetLength, 0, 0, VI_ERROR_NSUP_ATTR_STATE}, {SetLength, 0, 2, VI_SUCCESS},
      {Enable, kIo, kQ, VI_SUCCESS}, {SetLength, 0, 3, VI_ERROR_ATTR_READONLY},
      {Disable, kIo, kAllMech, VI_SUCCESS}, {SetLength, 0, 3, VI_ERROR_ATTR_READONLY}}},
};

TEST_F(Events, RulesTable) {
  for (const RuleCase &c : kRules) {
    scripted::Script fresh;
    fresh.caps.serviceRequest = true;
    const ViSession s = scripted::open(rm, &fresh);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(run(s, fresh, c.steps[i]), c.steps[i].want) << c.what << ", step " << i + 1;
    viClose(s);
  }
}

// The transport's service requests: on at the first enable of any
// mechanism, off when the last goes, and at close; a device that cannot
// raise them leaves nothing enabled.
TEST_F(Events, TransportServiceRequestsFollowTheMechanisms) {
  viInstallHandler(vi, kSrq, noting, kA);
  EXPECT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viEnableEvent(vi, kSrq, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(vi, kSrq, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"srq(on)"}));
  EXPECT_EQ(viDisableEvent(vi, kSrq, VI_SUSPEND_HNDLR), VI_SUCCESS);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"srq(on)", "srq(off)"}));
  EXPECT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"srq(on)", "srq(off)", "srq(on)", "srq(off)"}));

  scripted::Script refusing;
  refusing.caps.serviceRequest = true;
  refusing.srqStatus = VI_ERROR_INV_EVENT;  // a USB device without an interrupt endpoint
  vi = scripted::open(rm, &refusing);
  EXPECT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_ERROR_NENABLED);
  EXPECT_EQ(viDisableEvent(vi, kSrq, VI_ALL_MECH), VI_SUCCESS_EVENT_DIS);

  scripted::Script none;  // no service requests at all (a serial line)
  const ViSession s = scripted::open(rm, &none);
  EXPECT_EQ(viEnableEvent(s, kSrq, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viInstallHandler(s, kSrq, noting, kA), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viEnableEvent(s, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_TRUE(none.calls.empty());
  viClose(s);
  for (ViSession bad : {rm, ViSession{0x7FFFFFF0}}) {
    const ViStatus want = bad == rm ? VI_ERROR_INV_EVENT : VI_ERROR_INV_OBJECT;
    EXPECT_EQ(viEnableEvent(bad, kSrq, VI_QUEUE, VI_NULL), want);
    EXPECT_EQ(viInstallHandler(bad, kSrq, noting, kA), want);
  }
  EXPECT_EQ(viDisableEvent(rm, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS_EVENT_DIS);
}

// 10 000 service requests against a queue of 50: the 50 oldest are kept,
// the rest dropped (memory stays as it was), and the next wait says so.
TEST_F(Events, FullQueueDropsTheNewestAndWarns) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 50), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  for (int i = 0; i < 10000; ++i) srq();
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_WARN_QUEUE_OVERFLOW);
  int more = 0;
  while (viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr) >= VI_SUCCESS) ++more;
  EXPECT_EQ(more, 49);
  srq();
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_SUCCESS);
}

// A wait with a time-out ends when the time is up (the real clock here: a
// few milliseconds).
TEST_F(Events, WaitEndsAtItsTimeOut) {
  visa::setClock(nullptr);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 20, nullptr, nullptr), VI_ERROR_TMO);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(19));  // whole milliseconds on the clock
  EXPECT_LT(took, std::chrono::seconds(1));
  visa::setClock(scripted::now);
}

// A context from viWaitOnEvent: its type, closed by viClose once; the
// session's close frees those left open.
TEST_F(Events, ContextsAreObjectsOfTheirOwn) {
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  srq();
  srq();
  ViEventType type = 0;
  ViEvent ctx = VI_NULL, left = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, &ctx), VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(type, kSrq);
  ASSERT_NE(ctx, VI_NULL);
  EXPECT_NE(ctx, vi);
  ViEventType got = 0;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, &got), VI_SUCCESS);
  EXPECT_EQ(got, kSrq);
  ViUInt32 job = 0;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_JOB_ID, &job), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, nullptr), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(viSetAttribute(ctx, VI_ATTR_EVENT_TYPE, 0), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viSetAttribute(ctx, VI_ATTR_TMO_VALUE, 0), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viClose(ctx), VI_SUCCESS);
  EXPECT_EQ(viClose(ctx), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, &got), VI_ERROR_INV_OBJECT);
  ASSERT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, &left), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(left, VI_ATTR_EVENT_TYPE, &got), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(left), VI_ERROR_INV_OBJECT);
}

// A wait sleeps until an occurrence comes from another thread, never
// holding the session: a write on it goes meanwhile. The close ends a wait
// for ever at once.
TEST_F(Events, WaitsEndByArrivalOrCloseAndLeaveTheSessionFree) {
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViStatus waited = VI_NULL;
  std::thread waiter([&] { waited = viWaitOnEvent(vi, kSrq, VI_TMO_INFINITE, nullptr, nullptr); });
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>("*OPC\n"), 5, &n), VI_SUCCESS);
  srq();
  waiter.join();
  EXPECT_EQ(waited, VI_SUCCESS);

  // A read that waits on a device that never answers does not hold the
  // event calls back either.
  script.silent = true;
  ViStatus read = VI_NULL;
  std::thread reader([&] {
    ViByte buf[8];
    ViUInt32 got = 0;
    read = viRead(vi, buf, sizeof buf, &got);
  });
  srq();
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_ERROR_TMO);

  std::thread forever([&] { waited = viWaitOnEvent(vi, kSrq, VI_TMO_INFINITE, nullptr, nullptr); });
  // The close comes whether the wait has begun or not; either way it ends.
  std::this_thread::yield();
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  forever.join();
  reader.join();
  EXPECT_EQ(waited, VI_ERROR_INV_OBJECT);
  EXPECT_EQ(read, VI_ERROR_INV_OBJECT);
}

// ---- Handlers ----

class Handlers : public Events {
 protected:
  void SetUp() override {
    Events::SetUp();
    std::lock_guard<std::mutex> lock(g_seen.mu);
    g_seen.calls.clear();
  }
};

// The chain: the last installed first, until one answers NCHAIN; a handler
// is known by itself and its user handle; VI_ANY_HNDLR takes all of one
// user handle. A handler installed while only the queue is enabled is
// never called (the queue holds the event).
TEST_F(Handlers, ChainRunsLastInstalledFirstUntilNchain) {
  for (char *name : {kA, kB, kC, kD}) ASSERT_EQ(viInstallHandler(vi, kSrq, noting, name), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  srq();
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  srq();
  ASSERT_TRUE(g_seen.until(2));
  EXPECT_EQ(viUninstallHandler(vi, kSrq, noting, kB + 0), VI_SUCCESS);
  EXPECT_EQ(viUninstallHandler(vi, kSrq, noting, kB + 0), VI_ERROR_INV_HNDLR_REF);
  EXPECT_EQ(viUninstallHandler(vi, kSrq, noting, kC), VI_SUCCESS);
  srq();
  ASSERT_TRUE(g_seen.until(4));
  EXPECT_EQ(viUninstallHandler(vi, kSrq, VI_ANY_HNDLR, kD), VI_SUCCESS);
  srq();
  ASSERT_TRUE(g_seen.until(5));
  EXPECT_EQ(g_seen.taken(), (std::vector<std::string>{"D", "C!", "D", "A", "A"}));
  // The queue had the three handled ones too.
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, nullptr, nullptr), VI_SUCCESS_QUEUE_NEMPTY);
}

// Suspended occurrences wait, and a switch to VI_HNDLR has them delivered
// before viEnableEvent returns; discarded ones never come.
TEST_F(Handlers, SuspendedOccurrencesComeAtTheSwitch) {
  ASSERT_EQ(viInstallHandler(vi, kSrq, noting, kA), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  srq();
  srq();
  srq();
  EXPECT_TRUE(g_seen.taken().empty());
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(g_seen.taken(), (std::vector<std::string>{"A", "A", "A"}));

  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  srq();
  EXPECT_EQ(viDiscardEvents(vi, kSrq, VI_SUSPEND_HNDLR), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  srq();
  ASSERT_TRUE(g_seen.until(4));
  EXPECT_EQ(g_seen.taken().size(), 4u);
}

// A gate a handler waits at, so that occurrences pile up behind it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void set(bool Gate::*what) {
    std::lock_guard<std::mutex> lock(mu);
    this->*what = true;
    cv.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mu);
    open = entered = false;
  }
  void await(bool Gate::*what) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return this->*what; });
  }
};
Gate g_gate;

ViStatus _VI_FUNCH gated(ViSession, ViEventType, ViEvent, ViAddr) {
  g_gate.set(&Gate::entered);
  g_gate.await(&Gate::open);
  g_seen.add("gated");
  return VI_SUCCESS;
}

// 10 000 service requests while the handler is busy: as many as the
// queue's length wait for it, the rest are dropped.
TEST_F(Handlers, OccurrencesWaitingForHandlersAreBounded) {
  g_gate.reset();
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 5), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, kSrq, gated, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  for (int i = 0; i < 10000; ++i) srq();
  g_gate.set(&Gate::open);
  ASSERT_TRUE(g_seen.until(5));
  // The handler's thread has nothing more: an enable that switches from
  // suspended waits for every delivery before it, so after it all are in.
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(g_seen.taken().size(), 5u);
}

// A handler already running when its session closes has returned before
// viClose does: none runs once the program may free what it uses.
TEST_F(Handlers, CloseWaitsForAHandlerRunning) {
  g_gate.reset();
  ASSERT_EQ(viInstallHandler(vi, kSrq, gated, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  srq();
  g_gate.await(&Gate::entered);
  std::thread opener([] { g_gate.set(&Gate::open); });
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(g_seen.taken().size(), 1u);
  opener.join();
}

struct Busy {
  std::thread::id thread;
  ViStatus write = VI_NULL, wait = VI_NULL, closeTaken = VI_NULL, closeOwn = VI_NULL,
           again = VI_NULL;
};
Busy g_busy;

// A handler that uses the library on its own session: a write, a wait that
// takes the same occurrence from the queue, and closing both contexts.
ViStatus _VI_FUNCH busy(ViSession vi, ViEventType, ViEvent ctx, ViAddr) {
  g_busy.thread = std::this_thread::get_id();
  ViUInt32 n = 0;
  g_busy.write = viWrite(vi, reinterpret_cast<const ViByte *>("*STB?\n"), 6, &n);
  ViEvent taken = VI_NULL;
  g_busy.wait = viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, VI_TMO_INFINITE, nullptr, &taken);
  g_busy.closeTaken = viClose(taken);
  g_busy.closeOwn = viClose(ctx);
  g_busy.again = viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
  g_seen.add("busy");
  return VI_SUCCESS;
}

TEST_F(Handlers, HandlerRunsOnTheLibrarysThreadAndMayCallIt) {
  ASSERT_EQ(viInstallHandler(vi, kSrq, busy, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
  srq();
  ASSERT_TRUE(g_seen.until(1));
  EXPECT_NE(g_busy.thread, std::this_thread::get_id());
  EXPECT_EQ(g_busy.write, VI_SUCCESS);
  EXPECT_EQ(g_busy.wait, VI_SUCCESS);
  EXPECT_EQ(g_busy.closeTaken, VI_SUCCESS);
  EXPECT_EQ(g_busy.closeOwn, VI_SUCCESS);
  EXPECT_EQ(g_busy.again, VI_SUCCESS_EVENT_EN);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"srq(on)", "send(\"*STB?\n\",end)"}));
}

// ---- Asynchronous I/O ----

// The completion's context, read whole.
struct Completion {
  ViEventType type = 0;
  ViStatus status = VI_NULL;
  ViJobId job = VI_NULL;
  ViBuf buffer = nullptr;
  ViUInt32 count32 = 0;
  ViUInt64 count64 = 0;
  std::string oper;
};

Completion nextCompletion(ViSession vi) {
  Completion c;
  ViEvent ctx = VI_NULL;
  EXPECT_GE(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, VI_TMO_INFINITE, &c.type, &ctx), VI_SUCCESS);
  char oper[256] = "";
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &c.status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_JOB_ID, &c.job), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_BUFFER, &c.buffer), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &c.count32), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_64, &c.count64), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_OPER_NAME, oper), VI_SUCCESS);
  c.oper = oper;
  EXPECT_EQ(viClose(ctx), VI_SUCCESS);
  return c;
}

using Async = Events;

// Jobs run in the order asked, with the session's read policy (here the
// termination character), and complete with what they did.
TEST_F(Async, ReadsAndWritesCompleteInOrder) {
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  script.chunks.push_back({"1.5\n", true});
  ViByte buf[64];
  ViJobId w = VI_NULL, r = VI_NULL;
  ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<const ViByte *>("MEAS?\n"), 6, &w), VI_SUCCESS);
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &r), VI_SUCCESS);
  EXPECT_NE(w, r);
  const Completion first = nextCompletion(vi);
  EXPECT_EQ(first.type, kIo);
  EXPECT_EQ(first.job, w);
  EXPECT_EQ(first.status, VI_SUCCESS);
  EXPECT_EQ(first.count32, 6u);
  EXPECT_EQ(first.oper, "viWriteAsync");
  const Completion second = nextCompletion(vi);
  EXPECT_EQ(second.job, r);
  EXPECT_EQ(second.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(second.buffer, buf);
  EXPECT_EQ(second.count32, 4u);
  EXPECT_EQ(second.count64, 4u);
  EXPECT_EQ(second.oper, "viReadAsync");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "1.5\n");
  EXPECT_EQ(script.calls[0], "send(\"MEAS?\n\",end)");

  EXPECT_EQ(viReadAsync(vi, nullptr, 5, &r), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(viReadAsync(rm, buf, 5, &r), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viWriteAsync(0x7FFFFFF0, buf, 5, &r), VI_ERROR_INV_OBJECT);
}

// viTerminate: a job waiting on a device that never answers ends at once
// with VI_ERROR_ABORT (the transport's abort is the default here: the
// job's own interrupt ends the wait); a queued one ends without starting.
TEST_F(Async, TerminateEndsRunningAndQueuedJobs) {
  script.silent = true;
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buf[16];
  ViJobId running = VI_NULL, queued = VI_NULL;
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &running), VI_SUCCESS);
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &queued), VI_SUCCESS);
  EXPECT_EQ(viTerminate(vi, 1, queued), VI_ERROR_INV_DEGREE);
  EXPECT_EQ(viTerminate(vi, VI_NULL, queued + 100), VI_ERROR_INV_JOB_ID);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viTerminate(vi, VI_NULL, queued), VI_SUCCESS);
  EXPECT_EQ(viTerminate(vi, VI_NULL, running), VI_SUCCESS);
  std::vector<ViJobId> ended;
  for (int i = 0; i < 2; ++i) {
    const Completion c = nextCompletion(vi);
    EXPECT_EQ(c.status, VI_ERROR_ABORT);
    EXPECT_EQ(c.count32, 0u);
    ended.push_back(c.job);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<ViJobId>{running, queued}));
  EXPECT_EQ(viTerminate(vi, VI_NULL, running), VI_ERROR_INV_JOB_ID);
  // The session works as before.
  script.chunks.push_back({"ok", true});
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS);
}

// The close ends a job's wait too, and frees the session at once.
TEST_F(Async, CloseEndsAJobsWait) {
  script.silent = true;
  ViByte buf[16];
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, nullptr), VI_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(viTerminate(vi, VI_NULL, VI_NULL), VI_ERROR_INV_OBJECT);
}

// A job's transfer respects locks as viRead and viWrite do: another
// session's exclusive lock refuses it, and it completes with that status.
TEST(AsyncLocked, AnotherSessionsLockRefusesTheJob) {
  ViSession rm = VI_NULL, holder = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::33220A::INSTR", VI_NULL, 0, &holder), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::33220A::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<const ViByte *>("*RST\n"), 5, nullptr), VI_SUCCESS);
  Completion c = nextCompletion(vi);
  EXPECT_EQ(c.status, VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(c.count32, 0u);
  ASSERT_EQ(viUnlock(holder), VI_SUCCESS);
  ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<const ViByte *>("*RST\n"), 5, nullptr), VI_SUCCESS);
  c = nextCompletion(vi);
  EXPECT_EQ(c.status, VI_SUCCESS);
  viClose(rm);
}

// Over a simulated instrument: a query made of two jobs, the answer handed
// to a handler in the completion's context.
ViStatus _VI_FUNCH completed(ViSession, ViEventType, ViEvent ctx, ViAddr) {
  ViBuf buf = nullptr;
  ViUInt32 n = 0;
  ViStatus st = VI_NULL;
  viGetAttribute(ctx, VI_ATTR_BUFFER, &buf);
  viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &n);
  viGetAttribute(ctx, VI_ATTR_STATUS, &st);
  g_seen.add(visa::trace::format("%d ", static_cast<int>(st)) +
             std::string(reinterpret_cast<char *>(buf), n));
  return VI_SUCCESS;
}

// A simulated 33220A raises its service request from within the write
// that makes its summary bit rise: the queue and a handler both get it,
// and the status byte read afterwards has RQS.
TEST(ServiceRequestSimulated, OperationCompleteReachesQueueAndHandler) {
  {
    std::lock_guard<std::mutex> lock(g_seen.mu);
    g_seen.calls.clear();
  }
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::33220A::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, kSrq, noting, kA), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
  ViUInt32 n = 0;
  const char cmd[] = "*CLS;*ESE 1;*SRE 32;*OPC\n";
  ASSERT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>(cmd), sizeof cmd - 1, &n), VI_SUCCESS);
  ViEventType type = 0;
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, VI_TMO_INFINITE, &type, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(type, kSrq);
  ASSERT_TRUE(g_seen.until(1));
  EXPECT_EQ(g_seen.taken(), std::vector<std::string>{"A"});
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x40, 0x40);
  EXPECT_EQ(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
  viClose(rm);
}

TEST(AsyncSimulated, AQueryOfTwoJobsCompletesInAHandler) {
  {
    std::lock_guard<std::mutex> lock(g_seen.mu);
    g_seen.calls.clear();
  }
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::33220A::FREQ=2E3::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, kIo, completed, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ViByte buf[100];
  ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<const ViByte *>("FREQ?\n"), 6, nullptr), VI_SUCCESS);
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, nullptr), VI_SUCCESS);
  ASSERT_TRUE(g_seen.until(2));
  EXPECT_EQ(g_seen.taken(),
            (std::vector<std::string>{"0 FREQ?\n", "0 +2.000000000000000E+03\n"}));
  viClose(rm);
}

}  // namespace
