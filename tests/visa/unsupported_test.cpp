// The calls this library does not serve (register, memory, bus, backplane),
// and the lock and event calls' answers while nothing can be locked or
// enabled: the session check first, then the fixed answer, out parameters
// left alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_model.h"
#include "visa.h"

namespace {

// A value no call may write: each out parameter starts as this.
constexpr ViUInt64 kUntouched = 0x5A5A5A5A5A5A5A5AULL;

// Every field starts as a fill pattern no call should produce, and untouched() compares each
// against it; of buf8 only the first and last bytes are checked, enough to catch a move call that
// writes the whole four-byte block it is given.
struct Outs {
  ViUInt8 u8 = static_cast<ViUInt8>(kUntouched);
  ViUInt16 u16 = static_cast<ViUInt16>(kUntouched);
  ViUInt32 u32 = static_cast<ViUInt32>(kUntouched);
  ViUInt64 u64 = kUntouched;
  ViBusAddress addr = kUntouched;
  ViBusAddress64 addr64 = kUntouched;
  ViAddr mapped = reinterpret_cast<ViAddr>(0x5A5A);
  ViJobId job = static_cast<ViJobId>(kUntouched);
  ViInt16 failure = static_cast<ViInt16>(kUntouched);
  ViUInt8 buf8[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  bool untouched() const {
    return u8 == static_cast<ViUInt8>(kUntouched) && u16 == static_cast<ViUInt16>(kUntouched) &&
           u32 == static_cast<ViUInt32>(kUntouched) && u64 == kUntouched &&
           addr == kUntouched && addr64 == kUntouched &&
           mapped == reinterpret_cast<ViAddr>(0x5A5A) && job == static_cast<ViJobId>(kUntouched) &&
           failure == static_cast<ViInt16>(kUntouched) && buf8[0] == 0x5A && buf8[3] == 0x5A;
  }
};

// One call to try: name labels failure messages, and run makes the call on the given session,
// aiming every out parameter at the matching Outs field so untouched() can see a stray write.
struct Call {
  const char *name;
  std::function<ViStatus(ViSession, Outs &)> run;
};

// Each entry passes small fixed arguments (address space A16, offset 0, lengths 1 to 16) since the
// calls must refuse before looking at them.
std::vector<Call> unsupportedCalls() {
  // Zero-filled trigger line list, used as both the source and destination arrays of
  // viPxiReserveTriggers; the lambda captures it by copy, so the list outlives this function, and
  // mutable makes that copy writable.
  ViInt16 lines[1] = {0};
  return {
      {"viIn8", [](ViSession v, Outs &o) { return viIn8(v, VI_A16_SPACE, 0, &o.u8); }},
      {"viIn16", [](ViSession v, Outs &o) { return viIn16(v, VI_A16_SPACE, 0, &o.u16); }},
      {"viIn32", [](ViSession v, Outs &o) { return viIn32(v, VI_A16_SPACE, 0, &o.u32); }},
      {"viIn64", [](ViSession v, Outs &o) { return viIn64(v, VI_A16_SPACE, 0, &o.u64); }},
      {"viIn32Ex", [](ViSession v, Outs &o) { return viIn32Ex(v, VI_A16_SPACE, 0, &o.u32); }},
      {"viOut64Ex", [](ViSession v, Outs &) { return viOut64Ex(v, VI_A16_SPACE, 0, 1); }},
      {"viMoveIn8",
       [](ViSession v, Outs &o) { return viMoveIn8(v, VI_A16_SPACE, 0, 4, o.buf8); }},
      {"viMoveIn8Ex",
       [](ViSession v, Outs &o) { return viMoveIn8Ex(v, VI_A16_SPACE, 0, 4, o.buf8); }},
      {"viMoveAsync",
       [](ViSession v, Outs &o) {
         // The job id out parameter must stay at its fill value, like every other out parameter.
         return viMoveAsync(v, VI_A16_SPACE, 0, VI_WIDTH_8, VI_A16_SPACE, 8, VI_WIDTH_8, 1,
                            &o.job);
       }},
      {"viMapAddress",
       [](ViSession v, Outs &o) {
         return viMapAddress(v, VI_A16_SPACE, 0, 4, VI_FALSE, VI_NULL, &o.mapped);
       }},
      {"viMapAddressEx",
       [](ViSession v, Outs &o) {
         return viMapAddressEx(v, VI_A16_SPACE, 0, 4, VI_FALSE, VI_NULL, &o.mapped);
       }},
      {"viUnmapAddress", [](ViSession v, Outs &) { return viUnmapAddress(v); }},
      {"viMemAlloc", [](ViSession v, Outs &o) { return viMemAlloc(v, 16, &o.addr); }},
      {"viMemAllocEx", [](ViSession v, Outs &o) { return viMemAllocEx(v, 16, &o.addr64); }},
      {"viMemFree", [](ViSession v, Outs &) { return viMemFree(v, 0); }},
      {"viGpibControlATN",
       [](ViSession v, Outs &) { return viGpibControlATN(v, VI_GPIB_ATN_ASSERT); }},
      {"viGpibSendIFC", [](ViSession v, Outs &) { return viGpibSendIFC(v); }},
      {"viGpibCommand",
       [](ViSession v, Outs &o) {
         return viGpibCommand(v, reinterpret_cast<ViConstBuf>("?"), 1, &o.u32);
       }},
      {"viGpibPassControl",
       [](ViSession v, Outs &) { return viGpibPassControl(v, 1, VI_NO_SEC_ADDR); }},
      {"viVxiCommandQuery",
       [](ViSession v, Outs &o) { return viVxiCommandQuery(v, VI_VXI_CMD16_RESP16, 0, &o.u32); }},
      {"viAssertUtilSignal",
       [](ViSession v, Outs &) { return viAssertUtilSignal(v, VI_UTIL_ASSERT_SYSRESET); }},
      {"viAssertIntrSignal",
       [](ViSession v, Outs &) { return viAssertIntrSignal(v, VI_ASSERT_IRQ1, 0); }},
      {"viMapTrigger",
       [](ViSession v, Outs &) {
         return viMapTrigger(v, VI_TRIG_TTL0, VI_TRIG_TTL1, VI_NULL);
       }},
      {"viUnmapTrigger",
       [](ViSession v, Outs &) { return viUnmapTrigger(v, VI_TRIG_TTL0, VI_TRIG_TTL1); }},
      {"viPxiReserveTriggers",
       [lines](ViSession v, Outs &o) mutable {
         return viPxiReserveTriggers(v, 1, lines, lines, &o.failure);
       }},
  };
}

// Three sessions per test: a live resource manager, an instrument opened through it, and a
// resource manager handle that was opened and then closed, so it names no session and must be
// refused.
class NotServed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "SIM::FAKE::INSTR", VI_NULL, 0, &dev), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&closed), VI_SUCCESS);
    ASSERT_EQ(viClose(closed), VI_SUCCESS);
  }
  // Only rm is closed; under VISA, closing a resource manager also closes the sessions opened
  // through it, dev among them.
  void TearDown() override { viClose(rm); }
  fake::UseFakeModels models;
  ViSession rm = VI_NULL, dev = VI_NULL, closed = VI_NULL;
};

// The closed handle must give VI_ERROR_INV_OBJECT rather than VI_ERROR_NSUP_OPER, which shows the
// session check runs before the refusal.
TEST_F(NotServed, RegisterBusAndBackplaneCallsRefuseAndWriteNothing) {
  for (const Call &c : unsupportedCalls()) {
    for (ViSession vi : {dev, rm}) {
      // A fresh Outs for each try, so one call's stray write cannot be blamed on another.
      Outs o;
      EXPECT_EQ(c.run(vi, o), VI_ERROR_NSUP_OPER) << c.name << " on 0x" << std::hex << vi;
      EXPECT_TRUE(o.untouched()) << c.name;
    }
    Outs o;
    EXPECT_EQ(c.run(closed, o), VI_ERROR_INV_OBJECT) << c.name;
    EXPECT_TRUE(o.untouched()) << c.name;
  }
}

// The peek calls store zero in their out value, on a closed session too (v32), and the poke calls
// leave the byte at the given address as it was.
TEST_F(NotServed, PeekStoresZeroAndPokeDoesNothing) {
  ViUInt8 v8 = 0x5A;
  ViUInt16 v16 = 0x5A5A;
  ViUInt32 v32 = 0x5A5A5A5A;
  ViUInt64 v64 = kUntouched;
  ViUInt8 target = 0x5A;  // an address a program could have made up
  viPeek8(dev, &target, &v8);
  viPeek16(dev, &target, &v16);
  viPeek32(closed, &target, &v32);
  viPeek64(dev, &target, &v64);
  EXPECT_EQ(v8, 0u);
  EXPECT_EQ(v16, 0u);
  EXPECT_EQ(v32, 0u);
  EXPECT_EQ(v64, 0u);
  // A null out pointer must be tolerated; the test only requires the call to return.
  viPeek8(dev, &target, VI_NULL);
  viPoke8(dev, &target, 1);
  viPoke64(closed, &target, 1);
  EXPECT_EQ(target, 0x5A);
}

// What a program's or a binding's close sequence calls must succeed or say
// plainly that nothing was there.
TEST_F(NotServed, LocksAndEventsAnswerAsIfNothingWereLockedOrEnabled) {
  // Each case gives the status a live session must get: event disabled, queue empty, or not
  // locked.
  struct {
    const char *name;
    std::function<ViStatus(ViSession)> run;
    ViStatus expected;
  } const cases[] = {
      {"viDisableEvent",
       [](ViSession v) { return viDisableEvent(v, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); },
       VI_SUCCESS_EVENT_DIS},
      {"viDiscardEvents",
       [](ViSession v) { return viDiscardEvents(v, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); },
       VI_SUCCESS_QUEUE_EMPTY},
      {"viUnlock", [](ViSession v) { return viUnlock(v); }, VI_ERROR_SESN_NLOCKED},
  };
  // The same call then goes to the closed handle, which must be refused whatever the call.
  for (const auto &c : cases) {
    EXPECT_EQ(c.run(dev), c.expected) << c.name;
    EXPECT_EQ(c.run(closed), VI_ERROR_INV_OBJECT) << c.name;
  }
  // Closing dev must still succeed after these calls; TearDown then closes rm only.
  EXPECT_EQ(viClose(dev), VI_SUCCESS);
}

}  // namespace
