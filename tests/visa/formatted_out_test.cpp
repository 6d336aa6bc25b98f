// The output side of formatted I/O on a session, over a scripted transport:
// what viPrintf and viBufWrite put on the wire and when (the format's \n and
// %B with END, a full buffer keeping a byte back, VI_FLUSH_ON_ACCESS, an
// explicit flush), a send failure or viClear dropping the buffer, viFlush's
// read resynchronisation, viSetBuf's sizes, the buffers' attributes, and
// viSPrintf into a caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_model.h"
#include "scripted_fixture.h"
#include "visa.h"


namespace {

using Calls = std::vector<std::string>;

class FormattedOut : public ScriptedSession {
 protected:
  // The calls made since the last look, and forgets them.
  Calls taken() {
    Calls c;
    c.swap(script.calls);
    return c;
  }
  void queue(const std::string &data, bool end) {
    scripted::Chunk c;
    c.data = data;
    c.end = end;
    script.chunks.push_back(c);
  }
  ViStatus bufWrite(const std::string &s) {
    ViUInt32 n = 0;
    const ViStatus st = viBufWrite(vi, reinterpret_cast<const ViByte *>(s.data()),
                                   static_cast<ViUInt32>(s.size()), &n);
    EXPECT_EQ(n, st == VI_SUCCESS ? s.size() : n);
    return st;
  }
};

TEST_F(FormattedOut, WhatGoesOnTheWireAndWhen) {
  const unsigned char block[] = {'a', '\n', 'b'};
  const struct {
    const char *what;
    ViStatus status;
    Calls wire;
  } cases[] = {
      {"FREQ %d\\n", viPrintf(vi, "FREQ %d\n", 1000), {"send(\"FREQ 1000\n\",end)"}},
      {"two messages", viPrintf(vi, "*RST\n*CLS\n"),
       {"send(\"*RST\n\",end)", "send(\"*CLS\n\",end)"}},
      {"held without \\n", viPrintf(vi, "VOLT %.1f;", 2.5), {}},
      {"sent with the next", viPrintf(vi, ":OUTP ON\n"), {"send(\"VOLT 2.5;:OUTP ON\n\",end)"}},
      {"LF inside a block", viPrintf(vi, "DATA %3b\n", block), {"send(\"DATA #13a\nb\n\",end)"}},
      {"%B ends the message", viPrintf(vi, "D %3B", block), {"send(\"D #0a\nb\n\",end)"}},
      {"malformed: nothing", viPrintf(vi, "X %d %q\n", 1), {}},
      {"NULL format", viPrintf(vi, nullptr), {}},
      {"NULL string", viPrintf(vi, "%s\n", static_cast<char *>(nullptr)), {}},
  };
  const ViStatus expected[] = {VI_SUCCESS, VI_SUCCESS,          VI_SUCCESS,
                               VI_SUCCESS, VI_SUCCESS,          VI_SUCCESS,
                               VI_ERROR_INV_FMT, VI_ERROR_INV_PARAMETER, VI_ERROR_INV_PARAMETER};
  // The calls ran in order above; their sends are in script.calls in order.
  Calls all = taken();
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].status, expected[i]) << cases[i].what;
    for (const std::string &w : cases[i].wire) {
      ASSERT_LT(at, all.size()) << cases[i].what;
      EXPECT_EQ(all[at++], w) << cases[i].what;
    }
  }
  EXPECT_EQ(at, all.size());
}

TEST_F(FormattedOut, EndFollowsSendEndEnAndAnExplicitFlushCarriesIt) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "A\n"), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls({"send(\"A\n\",noend)"}));
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "B"), VI_SUCCESS);
  EXPECT_EQ(bufWrite("CD"), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls());
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);  // empty: nothing
  EXPECT_EQ(taken(), Calls({"send(\"BCD\",end)"}));
}

// A full buffer goes out without END but keeps a byte back, so the END of
// the message's last flush always has a byte to carry.
TEST_F(FormattedOut, AFullBufferKeepsAByteForTheEnd) {
  ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 4), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "ABCDEFGHIJ\n"), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls({"send(\"ABCD\",noend)", "send(\"EFGH\",noend)", "send(\"IJ\n\",end)"}));
  EXPECT_EQ(viPrintf(vi, "ABCD"), VI_SUCCESS);  // fills it: nothing goes yet
  EXPECT_EQ(taken(), Calls());
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls({"send(\"ABCD\",end)"}));
  ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 0), VI_SUCCESS);  // the least: one byte
  EXPECT_EQ(viPrintf(vi, "xyz\n"), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls({"send(\"x\",noend)", "send(\"y\",noend)", "send(\"z\",noend)",
                            "send(\"\n\",end)"}));
}

TEST_F(FormattedOut, FlushOnAccessSendsAtTheEndOfEachCall) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "VOLT %d", 1), VI_SUCCESS);
  EXPECT_EQ(bufWrite("raw"), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "X\n"), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls({"send(\"VOLT 1\",noend)", "send(\"raw\",noend)", "send(\"X\n\",end)"}));
}

TEST_F(FormattedOut, ASendFailureOrAClearDropsTheBuffer) {
  script.sendStatus = VI_ERROR_TMO;
  EXPECT_EQ(viPrintf(vi, "A\n"), VI_ERROR_TMO);
  ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 2), VI_SUCCESS);
  EXPECT_EQ(bufWrite("abcdef"), VI_ERROR_TMO);
  script.sendStatus = VI_SUCCESS;
  taken();
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls());
  EXPECT_EQ(viPrintf(vi, "k"), VI_SUCCESS);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "m"), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls({"clear"}));
}

// viFlush(VI_READ_BUF) in the middle of a reply reads the device to the
// reply's end, so the next scan starts at the next reply; a whole reply
// taken, or VI_READ_BUF_DISCARD, reads nothing.
TEST_F(FormattedOut, ReadFlushResynchronisesToTheNextReply) {
  ASSERT_EQ(viSetBuf(vi, VI_READ_BUF, 4), VI_SUCCESS);
  queue("1234", false);
  queue("5678", false);
  queue("9\n", true);
  queue("next\n", true);
  char c = 0;
  ASSERT_EQ(viScanf(vi, "%c", &c), VI_SUCCESS);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(viFlush(vi, VI_READ_BUF), VI_SUCCESS);
  EXPECT_EQ(script.chunks.size(), 1u);
  char word[8] = {};
  ASSERT_EQ(viScanf(vi, "%4c", word), VI_SUCCESS);
  EXPECT_STREQ(word, "next");
  taken();
  EXPECT_EQ(viFlush(vi, VI_READ_BUF), VI_SUCCESS);
  EXPECT_EQ(taken(), Calls());
}

TEST_F(FormattedOut, BufferSizesAndModesAreAttributes) {
  const struct {
    ViAttr attr;
    ViUInt32 value;
  } defaults[] = {{VI_ATTR_RD_BUF_SIZE, 4096},
                  {VI_ATTR_WR_BUF_SIZE, 4096},
                  {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE},
                  {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL}};
  for (const auto &d : defaults) {
    ViUInt32 v = 0;  // wide enough for either width
    ASSERT_EQ(viGetAttribute(vi, d.attr, &v), VI_SUCCESS) << std::hex << d.attr;
    EXPECT_EQ(d.attr == VI_ATTR_RD_BUF_SIZE || d.attr == VI_ATTR_WR_BUF_SIZE ? v : (v & 0xFFFF),
              d.value)
        << std::hex << d.attr;
  }
  EXPECT_EQ(viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, 100000), VI_SUCCESS);
  ViUInt32 rd = 0, wr = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &rd), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_SIZE, &wr), VI_SUCCESS);
  EXPECT_EQ(rd, 100000u);
  EXPECT_EQ(wr, 100000u);
  EXPECT_EQ(viSetBuf(vi, VI_READ_BUF, 0), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &rd), VI_SUCCESS);
  EXPECT_EQ(rd, 1u);
  const struct {
    ViAttr attr;
    ViAttrState value;
    ViStatus expected;
  } sets[] = {
      {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS, VI_SUCCESS},
      {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS, VI_SUCCESS},
      {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_RD_BUF_OPER_MODE, 0, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_RD_BUF_SIZE, 10, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_WR_BUF_SIZE, 10, VI_ERROR_ATTR_READONLY},
  };
  for (const auto &s : sets)
    EXPECT_EQ(viSetAttribute(vi, s.attr, s.value), s.expected)
        << std::hex << s.attr << " = " << s.value;
}

TEST_F(FormattedOut, SPrintfWritesTheCallersBufferToTheFirstEnd) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViBuf>(buf), "V=%+.2f\n%d", 1.5, 7), VI_SUCCESS);
  EXPECT_STREQ(buf, "V=+1.50\n");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViBuf>(buf), "%,2hd;", nullptr), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(viSPrintf(vi, nullptr, "x"), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(viSPrintf(rm, reinterpret_cast<ViBuf>(buf), "x"), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viSPrintf(0xDEAD, reinterpret_cast<ViBuf>(buf), "x"), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viPrintf(0xDEAD, "x"), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(taken(), Calls());
}

// Through the simulated instrument: a query's two halves.
TEST(FormattedSim, PrintfReachesTheModelAndTheReplyScans) {
  fake::UseFakeModels models;
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::FAKE::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  int a = 0;
  double b = 0;
  EXPECT_EQ(viPrintf(vi, "ECHO %d,%@3.1f\n", 42, 2.5), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d,%lf", &a, &b), VI_SUCCESS);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 2.5);
  viClose(rm);
}

}  // namespace
