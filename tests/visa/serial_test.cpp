// The serial transport against a real pseudo-terminal: the test plays the
// instrument on the master side; the library opens the slave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "visa.h"

namespace {

constexpr ViUInt32 kShortTimeout = 100;  // ms; only reads meant to time out wait it

// Turns bytes into text with \xNN for anything outside printable ASCII. Both sides of a comparison
// go through it, so equality is kept and a failing message stays readable.
std::string printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  }
  return out;
}

// Each test gets a fresh pseudo-terminal pair. The test plays the instrument on master, and the
// session opens the slave named by path.
class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt must come before the slave named by ptsname can be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, ("ASRL" + path + "::INSTR").c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  }
  void TearDown() override {
    // Only the resource manager is closed. In VISA, closing it also closes the sessions opened
    // from it.
    viClose(rm);
    // master is -1 after tests that closed it themselves to hang up the line.
    if (master >= 0) close(master);
  }

  // The line's settings as the kernel holds them.
  termios lineSettings() {
    termios t{};
    // The slave is opened a second time so the kernel's termios can be read apart from the
    // library. O_NOCTTY keeps the line from becoming the test's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }
  void send(const std::string &bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the instrument receives: exactly n bytes, or what came within 2 s.
  std::string receive(std::size_t n) {
    std::string got;
    char buf[4096];
    // read may return fewer bytes than asked, so the loop keeps going until n bytes have come or 2
    // s pass with nothing new. A short result is returned as it is.
    while (got.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      // It asks for no more than is still missing, so bytes past n stay for a later receive.
      const ssize_t r = read(master, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  // Waits until sent bytes sit in the line's input queue.
  void awaitQueued() {
    // Blocks until the slave side is readable. Sent bytes then sit in the line before a read with
    // a short time-out or a discard, instead of still arriving.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    close(fd);
  }
  ViStatus readInto(std::string *out, ViUInt32 count) {
    // One extra byte keeps data() valid when count is 0. n starts at 12345 so the returned string
    // shows what viRead wrote back, even on a time-out.
    std::vector<ViByte> buf(count + 1);
    ViUInt32 n = 12345;
    const ViStatus st = viRead(vi, buf.data(), count, &n);
    out->assign(reinterpret_cast<char *>(buf.data()), n);
    return st;
  }

  int master = -1;
  std::string path;
  ViSession rm = VI_NULL, vi = VI_NULL;
};

TEST_F(Serial, BytesPassUnchangedBothWays) {
  // NUL, 0xFF, ^C, ^Z, XON, XOFF, DEL, ^D and CR LF: no translation, no
  // signal, no flow control, no end of file.
  const std::string bytes("\0\xff\x03\x1a\x11\x13\x7f\x04 A\r\n", 12);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>(bytes.data()), bytes.size(), &n),
            VI_SUCCESS);
  EXPECT_EQ(n, bytes.size());
  EXPECT_EQ(printable(receive(bytes.size())), printable(bytes));

  send(bytes);
  std::string got;
  // All 12 bytes fit in the count of 100, and the last one, LF, ends the read as the termination
  // character.
  EXPECT_EQ(readInto(&got, 100), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(printable(got), printable(bytes));
}

TEST_F(Serial, ReadEndsAtTermCharCountOrTimeOutAndKeepsTheRest) {
  struct Read {
    ViUInt32 count;
    ViStatus status;
    std::string bytes;
  };
  const struct {
    const char *what;
    ViByte termChar;
    std::string sent;
    std::vector<Read> reads;
  } cases[] = {
      {"two lines in one block", '\n', "+1.0E+03\nSIN\n",
       {{100, VI_SUCCESS_TERM_CHAR, "+1.0E+03\n"}, {100, VI_SUCCESS_TERM_CHAR, "SIN\n"}}},
      {"count before term char", '\n', "abcdef\n",
       {{3, VI_SUCCESS_MAX_CNT, "abc"}, {3, VI_SUCCESS_MAX_CNT, "def"},
        {3, VI_SUCCESS_TERM_CHAR, "\n"}}},
      {"term char is the last counted byte", '\n', "ab\n",
       {{3, VI_SUCCESS_TERM_CHAR, "ab\n"}}},
      {"time-out keeps the partial bytes", '\n', "par",
       {{100, VI_ERROR_TMO, "par"}, {100, VI_ERROR_TMO, ""}}},
      {"rest after a time-out", '\n', "abc\nde",
       {{100, VI_SUCCESS_TERM_CHAR, "abc\n"}, {100, VI_ERROR_TMO, "de"}}},
      {"another term char", ';', "a;b\n;",
       {{100, VI_SUCCESS_TERM_CHAR, "a;"}, {100, VI_SUCCESS_TERM_CHAR, "b\n;"}}},
      {"count zero", '\n', "x\n",
       {{0, VI_SUCCESS_MAX_CNT, ""}, {100, VI_SUCCESS_TERM_CHAR, "x\n"}}},
  };
  // 100 ms keeps the cases that end in a time-out short.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kShortTimeout), VI_SUCCESS);
  for (const auto &c : cases) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, c.termChar), VI_SUCCESS);
    send(c.sent);
    // Waits until the bytes have reached the line, so a 100 ms read sees all of them and not a
    // partial arrival.
    awaitQueued();
    // Bytes past the end of one read stay for the next. So "rest after a time-out" returns "de"
    // with VI_ERROR_TMO, and a count of 0 returns nothing with VI_SUCCESS_MAX_CNT.
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      std::string got;
      EXPECT_EQ(readInto(&got, c.reads[i].count), c.reads[i].status) << c.what << ", read " << i;
      EXPECT_EQ(printable(got), printable(c.reads[i].bytes)) << c.what << ", read " << i;
    }
  }
}

TEST_F(Serial, FlushAndClearDiscardWhatIsWaiting) {
  const struct {
    const char *what;
    ViStatus (*discard)(ViSession);
  } ways[] = {
      {"viClear", [](ViSession s) { return viClear(s); }},
      {"viFlush in", [](ViSession s) { return viFlush(s, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD); }},
  };
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kShortTimeout), VI_SUCCESS);
  for (const auto &w : ways) {
    // "kept\n" waits in the session, "queued\n" in the line.
    send("first\nkept\n");
    std::string got;
    ASSERT_EQ(readInto(&got, 100), VI_SUCCESS_TERM_CHAR) << w.what;
    send("queued\n");
    awaitQueued();
    // Each way of discarding has to drop both "kept\n" in the session and "queued\n" in the line.
    // The next read then times out empty, and fresh bytes still come through.
    EXPECT_EQ(w.discard(vi), VI_SUCCESS) << w.what;
    EXPECT_EQ(readInto(&got, 100), VI_ERROR_TMO) << w.what;
    EXPECT_EQ(got, "") << w.what;
    send("fresh\n");
    EXPECT_EQ(readInto(&got, 100), VI_SUCCESS_TERM_CHAR) << w.what;
    EXPECT_EQ(got, "fresh\n") << w.what;
  }
  // Only the session's buffer: bytes still in the line come through.
  send("one\ntwo\n");
  std::string got;
  ASSERT_EQ(readInto(&got, 100), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);
  // The read returns "three\n" and not "two\n". So "two\n", taken into the session along with
  // "one\n", was dropped by the flush of the session's buffer.
  send("three\n");
  EXPECT_EQ(readInto(&got, 100), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "three\n");
  // The write-side discard flags are also accepted on a serial line.
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD), VI_SUCCESS);
}

// What waits to be read: in the line and in the session's read-ahead.
TEST_F(Serial, AvailableBytesCountTheLineAndTheSession) {
  // The sentinel 99 shows the attribute writes 0 when nothing waits.
  ViUInt32 avail = 99;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  EXPECT_EQ(avail, 0u);
  send("first\nkept\n");
  std::string got;
  ASSERT_EQ(readInto(&got, 100), VI_SUCCESS_TERM_CHAR);  // "kept\n" stays in the session
  send("queued\n");
  awaitQueued();
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  // 12 is the 5 bytes of "kept\n" held by the session plus the 7 bytes of "queued\n" in the line.
  EXPECT_EQ(avail, 12u);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, 0), VI_ERROR_ATTR_READONLY);
}

// Under the IEEE 488.2 strings the line carries *TRG and *STB? as text; a
// line has no service requests, with the strings or without.
TEST_F(Serial, TriggerAndStatusByteAsStrings) {
  // Before VI_PROT_4882_STRS, a serial line has no service request event and no trigger.
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(receive(5), "*TRG\n");
  send("+16\r\n");  // the instrument's answer, there before it is asked for
  ViUInt16 stb = 0;
  // viReadSTB turns the waiting "+16\r\n" into 16. The query it sent is checked only afterwards,
  // since the answer was queued beforehand.
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 16);
  EXPECT_EQ(receive(6), "*STB?\n");
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
}

// A device clear after a refusal must not take back commands already sent:
// the instrument has them even when it has not read them yet.
TEST_F(Serial, ClearKeepsBytesAlreadyWritten) {
  const std::string cmd = "SIN\r\n1000.000000HZ\r\n";
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>(cmd.data()),
                    static_cast<ViUInt32>(cmd.size()), &n), VI_SUCCESS);
  // Twenty clears in a row, each of which must leave the bytes already written on their way to the
  // instrument.
  for (int i = 0; i < 20; i++) EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(receive(cmd.size()), cmd);
}

TEST_F(Serial, OpensRawAtTheDefaults) {
  const termios t = lineSettings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // CLOCAL ignores the modem lines and CREAD enables the receiver. With the raw lflag, iflag and
  // oflag checks below, no byte is translated or treated as a signal.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  const struct {
    ViAttr attr;
    ViUInt32 value;
  } defaults[] = {{VI_ATTR_ASRL_BAUD, 9600},
                  {VI_ATTR_ASRL_DATA_BITS, 8},
                  {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
                  {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
                  {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
                  {VI_ATTR_TMO_VALUE, 2000},
                  {VI_ATTR_INTF_TYPE, VI_INTF_ASRL}};
  for (const auto &d : defaults) {
    ViUInt32 wide = 0;
    ViUInt16 narrow = 0;
    // These three attributes are read through a ViUInt32 and the rest through a ViUInt16. Both are
    // compared as ViUInt32.
    const bool isWide = d.attr == VI_ATTR_ASRL_BAUD || d.attr == VI_ATTR_TMO_VALUE ||
                        d.attr == VI_ATTR_INTF_TYPE;
    ASSERT_EQ(viGetAttribute(vi, d.attr, isWide ? static_cast<void *>(&wide) : &narrow),
              VI_SUCCESS);
    EXPECT_EQ(isWide ? wide : narrow, d.value) << std::hex << "attr 0x" << d.attr;
  }
}

TEST_F(Serial, AttributesReachTheLine) {
  const struct {
    const char *what;
    ViAttr attr;
    ViUInt32 value;
    bool (*check)(const termios &);
  } cases[] = {
      {"baud 19200", VI_ATTR_ASRL_BAUD, 19200,
       [](const termios &t) { return cfgetospeed(&t) == B19200 && cfgetispeed(&t) == B19200; }},
      {"baud 115200", VI_ATTR_ASRL_BAUD, 115200,
       [](const termios &t) { return cfgetospeed(&t) == B115200; }},
      {"baud 9600", VI_ATTR_ASRL_BAUD, 9600,
       [](const termios &t) { return cfgetospeed(&t) == B9600; }},
      {"data bits 8", VI_ATTR_ASRL_DATA_BITS, 8,
       [](const termios &t) { return (t.c_cflag & CSIZE) == CS8; }},
      {"parity none", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE,
       [](const termios &t) { return (t.c_cflag & PARENB) == 0; }},
      {"two stop bits", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO,
       [](const termios &t) { return (t.c_cflag & CSTOPB) != 0; }},
      {"one stop bit", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE,
       [](const termios &t) { return (t.c_cflag & CSTOPB) == 0; }},
      {"RTS/CTS", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS,
       [](const termios &t) { return (t.c_cflag & CRTSCTS) && !(t.c_iflag & (IXON | IXOFF)); }},
      {"XON/XOFF", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF,
       [](const termios &t) {
         return !(t.c_cflag & CRTSCTS) && (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
       }},
      {"no flow control", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE,
       [](const termios &t) { return !(t.c_cflag & CRTSCTS) && !(t.c_iflag & (IXON | IXOFF)); }},
  };
  // Each value is set, then checked in the kernel's termios, then read back from the session.
  // XON/XOFF comes after RTS/CTS, and none after XON/XOFF, so each check also shows the previous
  // mode was cleared.
  for (const auto &c : cases) {
    EXPECT_EQ(viSetAttribute(vi, c.attr, c.value), VI_SUCCESS) << c.what;
    EXPECT_TRUE(c.check(lineSettings())) << c.what;
    ViUInt32 wide = 0;
    ViUInt16 narrow = 0;
    const bool isWide = c.attr == VI_ATTR_ASRL_BAUD;
    viGetAttribute(vi, c.attr, isWide ? static_cast<void *>(&wide) : &narrow);
    EXPECT_EQ(isWide ? wide : narrow, c.value) << c.what;
  }
}

TEST_F(Serial, ValuesTheLineCannotTakeAreRefusedAndChangeNothing) {
  // A pseudo-terminal always carries 8 data bits without parity, so 7 data
  // bits and even parity are values this line cannot take.
  const struct {
    ViAttr attr;
    ViAttrState value;
    ViStatus expected;
  } cases[] = {
      {VI_ATTR_ASRL_BAUD, 12345, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_BAUD, 0, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_BAUD, 0x100002580ull, VI_ERROR_NSUP_ATTR_STATE},  // 9600 + 2^32
      {VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_DATA_BITS, 7, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_ERROR_NSUP_ATTR_STATE},  // needs 5 data bits
      {VI_ATTR_ASRL_STOP_BITS, 0, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_FLOW_CNTRL, 3, VI_ERROR_NSUP_ATTR_STATE},
      {0x3FFF0999u, 1, VI_ERROR_NSUP_ATTR},
  };
  // A baud other than the default goes in first. A refused value that fell back to a default would
  // then change c_cflag or the baud read back at the end.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
  const termios before = lineSettings();
  for (const auto &c : cases) {
    EXPECT_EQ(viSetAttribute(vi, c.attr, c.value), c.expected)
        << std::hex << "attr 0x" << c.attr << " value 0x" << c.value;
    const termios after = lineSettings();
    // The whole c_cflag and c_iflag are compared after every refused value, not just the bits the
    // attribute controls.
    EXPECT_EQ(after.c_cflag, before.c_cflag) << std::hex << "attr 0x" << c.attr;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << std::hex << "attr 0x" << c.attr;
  }
  ViUInt16 bits = 0;
  ViUInt32 baud = 0;
  // The session's own view of data bits and baud is unchanged too.
  viGetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, &bits);
  viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(baud, 19200u);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);  // no status byte on a plain line
}

TEST_F(Serial, FarEndClosedEndsReadAndWriteAtOnce) {
  // The time-out is long: a read that waited for it would return VI_ERROR_TMO.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
  // Closing the master hangs up the slave the session reads from.
  close(master);
  master = -1;
  std::string got;
  const ViStatus rd = readInto(&got, 100);
  EXPECT_EQ(rd, VI_ERROR_CONN_LOST) << std::hex << rd;
  EXPECT_EQ(got, "");
  char desc[256];
  ASSERT_EQ(viStatusDesc(vi, rd, desc), VI_SUCCESS);
  // The description for the status has to carry a reason in parentheses after the standard text.
  EXPECT_NE(std::string(desc).find(" ("), std::string::npos) << "no reason given: " << desc;
  ViUInt32 n = 99;
  const ViStatus wr = viWrite(vi, reinterpret_cast<const ViByte *>("x\n"), 2, &n);
  EXPECT_EQ(wr, VI_ERROR_CONN_LOST) << std::hex << wr;
  // A failed write reports 0 bytes sent.
  EXPECT_EQ(n, 0u);
}

TEST_F(Serial, HangUpNeverSignalsTheProgram) {
  // A session leader without a terminal would take a line opened without
  // O_NOCTTY as its controlling terminal and be killed by SIGHUP when the far
  // end closes. The child is such a leader.
  int ready[2];
  // The child writes one byte to the pipe once its session is open, just before its read blocks.
  // The parent hangs up only after that.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child closes its copy of master, so the parent's close is the last and hangs up the
    // line.
    close(master);
    close(ready[0]);
    // setsid makes the child a session leader with no controlling terminal, the case the comment
    // above describes.
    setsid();
    ViSession crm = VI_NULL, cvi = VI_NULL;
    if (viOpenDefaultRM(&crm) != VI_SUCCESS ||
        viOpen(crm, ("ASRL" + path + "::INSTR").c_str(), VI_NULL, 0, &cvi) != VI_SUCCESS)
      _exit(2);
    viSetAttribute(cvi, VI_ATTR_TMO_VALUE, 20000);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    ViByte buf[16];
    ViUInt32 n = 0;
    const ViStatus st = viRead(cvi, buf, sizeof buf, &n);
    // A read ended by the hang-up may report either connection lost or an I/O error, and both
    // count as success.
    _exit(st == VI_ERROR_CONN_LOST || st == VI_ERROR_IO ? 0 : 4);
  }
  close(ready[1]);
  // Closing the parent's session leaves the child as the only holder of the line.
  viClose(vi);  // the child alone holds the line
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(master);
  master = -1;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(Serial, LargeWriteArrivesWhole) {
  std::string data(256 * 1024, '\0');
  // i*7 + i/251 varies the bytes across the whole buffer, so a lost, repeated or reordered piece
  // changes the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  // A write this large can block until the far side reads, so the instrument drains the master on
  // its own thread while viWrite runs.
  std::thread instrument([&] { received = receive(data.size()); });
  ViUInt32 n = 0;
  const ViStatus st =
      viWrite(vi, reinterpret_cast<const ViByte *>(data.data()), data.size(), &n);
  instrument.join();
  EXPECT_EQ(st, VI_SUCCESS);
  EXPECT_EQ(n, data.size());
  // == inside EXPECT_TRUE keeps a failure from printing 256 KiB. The message gives the sizes
  // instead.
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size();
}

}  // namespace
