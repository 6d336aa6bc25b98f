// The input side of formatted I/O on a session, over a scripted transport:
// viScanf over the read buffer (items across device reads, what is left
// stays for the next scan or viBufRead, viClear and viFlush drop it), END
// mid-format, time-outs, blocks longer than a read or lying about their
// length, viBufRead's statuses, and viSScanf over a caller's string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scripted_fixture.h"
#include "visa.h"


namespace {

using scripted::Chunk;

class FormattedIn : public ScriptedSession {
 protected:
  void queue(const std::string &data, bool end = true, bool termChar = false) {
    Chunk c;
    c.data = data;
    c.end = end;
    c.termChar = termChar;
    script.chunks.push_back(c);
  }
  std::size_t receives() const {
    std::size_t n = 0;
    for (const std::string &c : script.calls) n += c.rfind("receive", 0) == 0;
    return n;
  }
};

TEST_F(FormattedIn, ItemsSpanDeviceReadsAndTheRestStaysBuffered) {
  queue("12,3", false);
  queue("4 56 7\n");
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(viScanf(vi, "%d,%d", &a, &b), VI_SUCCESS);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(receives(), 2u);
  EXPECT_EQ(script.calls[0], "receive(max=4096,noterm)");
  EXPECT_EQ(viScanf(vi, "%d", &c), VI_SUCCESS);  // from the buffer, no device read
  EXPECT_EQ(c, 56);
  EXPECT_EQ(receives(), 2u);
  ViByte rest[16] = {};
  ViUInt32 n = 0;
  EXPECT_EQ(viBufRead(vi, rest, sizeof rest, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rest), n), " 7\n");
  EXPECT_EQ(receives(), 2u);
}

// A read buffer of 3 bytes: every item crosses refills.
TEST_F(FormattedIn, ItemsAcrossATinyReadBuffer) {
  ASSERT_EQ(viSetBuf(vi, VI_READ_BUF, 3), VI_SUCCESS);
  ViUInt32 size = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &size), VI_SUCCESS);
  ASSERT_EQ(size, 3u);
  queue("12345,-1.5e3 word #15hello!#0ab\n");
  int a = 0;
  double d = 0;
  char w[4] = {};
  char block[8] = {};
  char bang = 0;
  long count = 8;
  short pair = 0;
  EXPECT_EQ(viScanf(vi, "%d,%lf %4s %#b%c%1hb", &a, &d, w, &count, block, &bang, &pair),
            VI_SUCCESS);
  EXPECT_EQ(a, 12345);
  EXPECT_EQ(d, -1500.0);
  EXPECT_STREQ(w, "wor");
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(block, 5), "hello");
  EXPECT_EQ(bang, '!');
  EXPECT_EQ(pair, 0x6162);
}

TEST_F(FormattedIn, EndMidFormatAndANewScanReadsTheDeviceAgain) {
  queue("5\n");
  queue("6\n");
  int a = 0, b = -1;
  EXPECT_EQ(viScanf(vi, "%d %d", &a, &b), VI_SUCCESS);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(receives(), 1u);
  EXPECT_EQ(viScanf(vi, "%d", &b), VI_SUCCESS);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(viScanf(vi, "%d", &b), VI_ERROR_TMO);  // nothing queued: the device times out
}

TEST_F(FormattedIn, ClearAndFlushDropTheReadAhead) {
  queue("1 2\n");
  queue("9\n");
  queue("3 4\n");
  queue("8\n");
  int a = 0;
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(a, 8);
}

TEST_F(FormattedIn, FlushOnAccessDropsWhatEachScanLeaves) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  queue("1 2\n");
  queue("3\n");
  int a = 0;
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(a, 3);
}

// viQueryf: the read buffer emptied, the write half sent with END, the
// reply scanned, the arguments of both halves from one list.
TEST_F(FormattedIn, QueryfWritesFlushesAndScans) {
  queue("1 2\n");
  int a = 0;
  ASSERT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);  // " 2\n" left in the read buffer
  queue("+1.5E+03\n");
  double f = 0;
  script.calls.clear();
  EXPECT_EQ(viQueryf(vi, "SOUR%d:FREQ?\n", "%lf", 2, &f), VI_SUCCESS);
  EXPECT_EQ(f, 1500.0);
  ASSERT_FALSE(script.calls.empty());
  EXPECT_EQ(script.calls[0], "send(\"SOUR2:FREQ?\n\",end)");
  script.calls.clear();
  EXPECT_EQ(viQueryf(vi, "A?\n", "%q", &a), VI_ERROR_INV_FMT);  // nothing sent
  EXPECT_EQ(viQueryf(vi, "%q", "%d", &a), VI_ERROR_INV_FMT);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(viQueryf(vi, "B?\n", "%d", &a), VI_ERROR_TMO);  // no reply
}

TEST_F(FormattedIn, MismatchKeepsTheByteForTheNextScan) {
  queue("7 volts\n");
  int a = 0;
  char word[8] = {};
  EXPECT_EQ(viScanf(vi, "%d %d", &a, &a), VI_ERROR_RAW_RD_PROT_VIOL);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(viScanf(vi, "%7s", word), VI_SUCCESS);
  EXPECT_STREQ(word, "volts");
  EXPECT_EQ(viScanf(vi, "%q", word), VI_ERROR_INV_FMT);
  EXPECT_EQ(receives(), 1u);
}

// A definite block longer than a device read, with the termination
// character (which ends each read) among its data; then the same block
// into an array too small for it, and the next message still in step.
TEST_F(FormattedIn, DefiniteBlockAcrossReadsAndTooLongForTheArray) {
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  std::string data(10000, 'x');
  data[100] = '\n';
  data[5000] = '\n';
  const std::string block = "#510000" + data + "\n";
  for (int round = 0; round < 2; ++round)
    for (std::size_t at = 0; at < block.size(); at += 3000)
      queue(block.substr(at, 3000), at + 3000 >= block.size());
  queue("42\n");
  std::vector<char> big(10000);
  long count = 10000;
  char tail[4] = {};
  EXPECT_EQ(viScanf(vi, "%#b%t", &count, big.data(), tail), VI_SUCCESS);
  EXPECT_EQ(count, 10000);
  EXPECT_TRUE(std::string(big.data(), big.size()) == data);
  EXPECT_STREQ(tail, "\n");
  char small[8] = "_______";
  count = 4;
  EXPECT_EQ(viScanf(vi, "%#b", &count, small), VI_SUCCESS);
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(small, "xxxx___");
  int next = 0;
  EXPECT_EQ(viScanf(vi, "%d", &next), VI_SUCCESS);  // the block's LF was left, then 42
  EXPECT_EQ(next, 42);
}

TEST_F(FormattedIn, LyingBlockLengths) {
  queue("#15hel\n");
  char buf[8] = "_______";
  long count = 5;
  EXPECT_EQ(viScanf(vi, "%#b", &count, buf), VI_ERROR_RAW_RD_PROT_VIOL);
  EXPECT_EQ(count, 4);  // what came, the LF included
  EXPECT_EQ(std::string(buf, 4), "hel\n");
  // The largest length a header can give, and a device that stops sending:
  // the call ends within its time-out, nothing allocated for the length.
  queue("#9999999999abc", false);
  count = 5;
  EXPECT_EQ(viScanf(vi, "%#b", &count, buf), VI_ERROR_TMO);
  queue("#9999999999abc", true);
  EXPECT_EQ(viScanf(vi, "%*b"), VI_ERROR_RAW_RD_PROT_VIOL);
}

TEST_F(FormattedIn, BufReadStatusesAsViRead) {
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  viSetAttribute(vi, VI_ATTR_TERMCHAR, ';');
  queue("abcdef", false);
  queue("gh;", false, true);
  queue("ij\n");
  ViByte buf[16] = {};
  ViUInt32 n = 0;
  EXPECT_EQ(viBufRead(vi, buf, 4, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(viBufRead(vi, buf, 16, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "efgh;");
  EXPECT_EQ(viBufRead(vi, buf, 16, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "ij\n");
  EXPECT_EQ(viBufRead(vi, buf, 16, &n), VI_ERROR_TMO);
  EXPECT_EQ(n, 0u);
}

TEST_F(FormattedIn, StringScans) {
  int a = 0;
  double d = 0;
  char s[8] = {};
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("12;3.5E1 ok"), "%d;%lf%7s", &a, &d, s),
            VI_SUCCESS);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(d, 35.0);
  EXPECT_STREQ(s, "ok");
  a = -1;
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("4"), "%d,%d", &a, &a), VI_SUCCESS);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("x"), "%d", &a), VI_ERROR_RAW_RD_PROT_VIOL);
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("x"), "%5d", &a), VI_ERROR_INV_FMT);
  EXPECT_EQ(viSScanf(vi, nullptr, "%d", &a), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(viSScanf(0x7777, reinterpret_cast<ViConstBuf>("1"), "%d", &a), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(receives(), 0u);
}

}  // namespace
