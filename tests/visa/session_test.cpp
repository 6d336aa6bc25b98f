// Session rules: handles, who closes what, calls on a closed session, the
// resource manager's own answers, attributes and masks.
#include <gtest/gtest.h>

#include <set>

#include "fake_model.h"
#include "visa.h"

namespace {

class Sessions : public ::testing::Test {
 protected:
  // Each test gets its own fresh resource manager, and the assertion stops the test before any
  // session is opened if that fails.
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
  void TearDown() override { viClose(rm); }
  // This uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
  // returning void; a failed open returns whatever viOpen left in vi.
  ViSession openFake() {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, "SIM::FAKE::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    return vi;
  }
  // This member is declared before rm, so the fake models are set up before any session opens and
  // are torn down last.
  fake::UseFakeModels models;
  ViSession rm = VI_NULL;
};

TEST_F(Sessions, HandlesAreNeverReused) {
  // The set is seeded with the fixture's manager, so a device handle equal to it also counts as
  // reused.
  std::set<ViSession> seen{rm};
  for (int i = 0; i < 5; ++i) {
    const ViSession vi = openFake();
    EXPECT_TRUE(seen.insert(vi).second) << "handle 0x" << std::hex << vi << " came back";
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    ViSession other = VI_NULL;
    // Interleaving manager opens with device closes checks that no handle comes back across the
    // two kinds of session.
    ASSERT_EQ(viOpenDefaultRM(&other), VI_SUCCESS);
    EXPECT_TRUE(seen.insert(other).second) << "handle 0x" << std::hex << other << " came back";
    EXPECT_EQ(viClose(other), VI_SUCCESS);
  }
  EXPECT_EQ(seen.count(VI_NULL), 0u);
}

TEST_F(Sessions, ClosingTheResourceManagerClosesOnlyItsSessions) {
  ViSession rm2 = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  const ViSession mine = openFake();
  ViSession theirs = VI_NULL;
  ASSERT_EQ(viOpen(rm2, "SIM::FAKE::INSTR", VI_NULL, 0, &theirs), VI_SUCCESS);

  // Closing rm2 must end only theirs; mine belongs to the fixture's manager and must still answer.
  EXPECT_EQ(viClose(rm2), VI_SUCCESS);
  EXPECT_EQ(viClear(theirs), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(theirs), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClear(mine), VI_SUCCESS);
  EXPECT_EQ(viClose(rm2), VI_ERROR_INV_OBJECT);  // closed twice, as a fatal exit may
}

TEST_F(Sessions, EveryCallOnAClosedSessionIsInvalidObject) {
  const ViSession vi = openFake();
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  ViByte buf[8];
  ViUInt32 n = 99;
  ViUInt16 stb = 0;
  ViUInt32 tmo = 0;
  ViSession dev = VI_NULL;
  // The statuses are computed while the array is initialized, in the order written, so the
  // repeated viClose(vi) runs first.
  const struct {
    const char *call;
    ViStatus status;
  } calls[] = {
      {"viClose", viClose(vi)},
      {"viWrite", viWrite(vi, reinterpret_cast<const ViByte *>("x"), 1, &n)},
      {"viRead", viRead(vi, buf, sizeof buf, &n)},
      {"viReadToFile", viReadToFile(vi, "/dev/null", 8, &n)},
      {"viReadSTB", viReadSTB(vi, &stb)},
      {"viClear", viClear(vi)},
      {"viFlush", viFlush(vi, VI_READ_BUF_DISCARD)},
      {"viSetBuf", viSetBuf(vi, VI_IO_IN_BUF, 4096)},
      {"viSetAttribute", viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100)},
      {"viGetAttribute", viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo)},
      {"viOpen on a closed RM", viOpen(0xFFFFFFF0u, "SIM::FAKE::INSTR", VI_NULL, 0, &dev)},
      {"viClose(VI_NULL)", viClose(VI_NULL)},
  };
  // Every entry, including the RM and VI_NULL cases, is compared as an unsigned value against the
  // same single status.
  for (const auto &c : calls)
    EXPECT_EQ(static_cast<ViUInt32>(c.status), 0xBFFF000Eu) << c.call;
  // n starts at 99, so this passes only if one of the calls given &n wrote zero into it.
  EXPECT_EQ(n, 0u);
}

// The manager accepts flush and clear, but any call that moves data to or from an instrument is
// refused as unsupported.
TEST_F(Sessions, ResourceManagerFlushAndClearSucceedOtherIoIsRefused) {
  EXPECT_EQ(viFlush(rm, VI_READ_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viFlush(rm, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viClear(rm), VI_SUCCESS);
  ViUInt32 n = 0;
  ViByte buf[4];
  ViUInt16 stb = 0;
  EXPECT_EQ(viWrite(rm, buf, 1, &n), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viRead(rm, buf, sizeof buf, &n), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viReadSTB(rm, &stb), VI_ERROR_NSUP_OPER);
  const ViSession dev = openFake();
  ViSession vi = VI_NULL;
  // A device session cannot open another resource; only a manager can.
  EXPECT_EQ(viOpen(dev, "SIM::FAKE::INSTR", VI_NULL, 0, &vi), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viOpen(rm, "SIM::FAKE::INSTR", 3, 0, &vi), VI_ERROR_INV_ACC_MODE);
  EXPECT_EQ(viOpen(rm, nullptr, VI_NULL, 0, &vi), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_INV_PARAMETER);
}

TEST_F(Sessions, AttributesDefaultsChangesAndRefusals) {
  const ViSession vi = openFake();
  ViUInt32 tmo = 0, type = 0;
  ViByte term = 0;
  ViUInt16 termEn = 9, num = 9;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR, &term), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &termEn), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &num), VI_SUCCESS);
  EXPECT_EQ(tmo, 2000u);
  EXPECT_EQ(term, 0x0A);
  EXPECT_EQ(termEn, VI_FALSE);
  EXPECT_EQ(type, static_cast<ViUInt32>(VI_INTF_GPIB));  // a simulated GPIB instrument
  EXPECT_EQ(num, 0);

  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo);
  viGetAttribute(vi, VI_ATTR_TERMCHAR, &term);
  viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &termEn);
  EXPECT_EQ(tmo, 3000u);
  EXPECT_EQ(term, ';');
  EXPECT_EQ(termEn, VI_TRUE);

  // Each value is one step outside its attribute's range: 0x100000000 is one past 32 bits, 0x100
  // one past a byte, and 2 is neither true nor false.
  const struct {
    ViAttr attr;
    ViAttrState value;
    ViStatus expected;
  } refused[] = {
      {VI_ATTR_TMO_VALUE, 0x100000000ull, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TERMCHAR, 0x100, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_INTF_TYPE, VI_INTF_ASRL, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_INTF_NUM, 1, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_ASRL_BAUD, 9600, VI_ERROR_NSUP_ATTR},  // no serial line here
      {0x3FFF0999u, 1, VI_ERROR_NSUP_ATTR},
  };
  for (const auto &r : refused)
    EXPECT_EQ(viSetAttribute(vi, r.attr, r.value), r.expected)
        << std::hex << "attr 0x" << r.attr << " value 0x" << r.value;
  // The timeout attribute exists on a device session but is unsupported on the manager.
  EXPECT_EQ(viSetAttribute(rm, VI_ATTR_TMO_VALUE, 1), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_INV_PARAMETER);
}

TEST_F(Sessions, FlushAndBufferMasks) {
  const ViSession vi = openFake();
  // Single bits and combinations using one flag per buffer are accepted; 1 and 4, 2 and 8, 16 and
  // 64, and 32 and 128 each act on the same buffer.
  for (ViUInt16 mask : {1, 2, 4, 8, 16, 32, 64, 128, 1 | 2 | 16 | 32, 4 | 8 | 64 | 128, 1 | 8})
    EXPECT_EQ(viFlush(vi, mask), VI_SUCCESS) << "viFlush mask " << mask;
  // Two flags for one buffer, or a bit of no buffer.
  for (ViUInt16 mask : {1 | 4, 2 | 8, 16 | 64, 32 | 128, 0x100})
    EXPECT_EQ(viFlush(vi, mask), VI_ERROR_INV_MASK) << "viFlush mask " << mask;
  // Sizing the buffers under masks 1 and 2 is supported.
  for (ViUInt16 mask : {1, 2, 1 | 2})
    EXPECT_EQ(viSetBuf(vi, mask, 4096), VI_SUCCESS) << "viSetBuf mask " << mask;
  // Masks 16 and 32, even when combined with 1, only warn that the buffer size is unsupported.
  for (ViUInt16 mask : {16, 32, 1 | 16})
    EXPECT_EQ(viSetBuf(vi, mask, 4096), VI_WARN_NSUP_BUF) << "viSetBuf mask " << mask;
  // The discard-style bits 4 and 64, and bits outside every buffer, are rejected by viSetBuf.
  for (ViUInt16 mask : {4, 64, 0x100})
    EXPECT_EQ(viSetBuf(vi, mask, 4096), VI_ERROR_INV_MASK) << "viSetBuf mask " << mask;
  // The same mask check applies on the manager, even though its flushes succeed.
  EXPECT_EQ(viFlush(rm, 0x100), VI_ERROR_INV_MASK);
}

}  // namespace
