// Reading replies (rbstr, rwav), reading into files (rd2file) and device
// clear (bclear), driven by the scripted VISA double. The 3 s retry pauses
// run on the fake clock (fake_clock.h): they take no real time, and the time
// they would take is checked to the millisecond.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "fake_clock.h"
#include "instr.h"
#include "variant.h"
#include "visa_double.h"

namespace {

// Joins the items with a newline after each one, giving the form the double's call log is compared
// in; for example {"viRead(2,100)", "viClose(1)"} becomes "viRead(2,100)\nviClose(1)\n".
std::string lines(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& l : items) s += l + "\n";
  return s;
}

// Shows a status as 0x and eight uppercase hex digits, so a negative error status prints as its
// two's complement (-1 gives 0xFFFFFFFF) and each traced case names its status exactly.
std::string hex(ViStatus s) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(s));
  return buf;
}

// The first status line the rwav retry cases expect, where rbstr cases expect kReadFailureLine;
// its trailing blanks count toward the StatusLine width.
const char kVelkarFailureLine[] =
    "\nFailure reading in viRead statement...                      \n";
// Printed plainly after the status lines, not through StatusLine, once both attempts have failed.
const char kGiveUp[] = "\nGiving up on viRead.                 \n\n";

// The console status line as a fresh process shows it (call show() once per
// statement: the spinner moves on with every message): each message after a
// carriage return, the next spinner character and a blank, padded with blanks
// to one more than the longest message so far, at most 77 characters.
struct StatusLine {
  // Grows to one more than the longest message so far and never shrinks, so a shorter message is
  // padded with blanks over the end of the earlier one.
  size_t width = 0;
  // Index into the four spinner characters; it advances once per show() call, whatever the text.
  int phase = 0;
  std::string show(const std::string& text) {
    // Worked example: a 60-character message sets width to 61; a later 23-character one leaves it
    // at 61 and shows 23 characters plus 38 blanks.
    if (text.size() >= width) width = text.size() + 1;
    std::string s = "\r";
    s += "|/-\\"[phase];
    phase = (phase + 1) % 4;
    s += ' ';
    // The cap applies to what is shown, not to width: an 80-character message sets width to 81 but
    // only its first 77 characters appear.
    size_t n = width < 77 ? width : 77;
    for (size_t i = 0; i < n; i++) s += i < text.size() ? text[i] : ' ';
    return s;
  }
};

// hasValue keeps its default, so the double reports the count from the data it copies rather than
// from value.
vd::Reply reply(ViStatus status, const std::string& data) {
  vd::Reply r;
  r.status = status;
  r.data = data;
  return r;
}

/* ---- rbstr, rwav: successful reads --------------------------------------- */

// The child reads into a heap buffer of exactly size + 1 bytes filled with
// '#', then prints the count and the whole buffer: the reply, the NUL at the
// count, and the untouched rest.
TEST(ReadReply, SuccessfulReads) {
  // echo is stored into BusEcho; size is both the request and the buffer length; count is the
  // expected return and where the NUL must land; err is the exact expected stderr.
  struct Case {
    const char* what;
    bool wav;
    int echo;
    vd::Reply r;
    ViUInt32 size;
    ViUInt32 count;
    std::string err;
  };
  const std::string hundred =
      "+1.00000000000000E+03,+2.00000000000000E+00,+0.00000000000000E+00,SIN,BURST,TRIG,BUS,ON,OFF";
  // Padded with '0' to exactly 100 bytes, so a 100-byte request is filled exactly and the smaller
  // ones are filled with bytes to spare.
  const std::string reply100 = hundred + std::string(100 - hundred.size(), '0');
  // The data is 8 bytes but the reply claims 500; with an 8-byte request the double copies 8 bytes
  // yet reports 500 through retCount, so these cases check that the returned count is clamped to
  // the size.
  vd::Reply tooMany = reply(VI_SUCCESS, "12345678");
  tooMany.hasValue = true;
  tooMany.value = 500;
  // The table pins the warning threshold: a filled buffer of 10 or 15 bytes stays silent, while 16
  // or more warns. An echoed reply shows at most 63 characters, with "..." added only when the
  // buffer was filled. A newline from the term character is kept in the data. rwav warns but never
  // echoes.
  const std::vector<Case> cases = {
      {"plain reply", false, 0, reply(VI_SUCCESS, "+1.000000000000000E+03"), 100, 22, ""},
      {"term char kept", false, 0, reply(VI_SUCCESS_TERM_CHAR, "SIN\n"), 100, 4, ""},
      {"filled, size 10: no warning", false, 0, reply(VI_SUCCESS_MAX_CNT, "0123456789ABC"), 10, 10,
       ""},
      {"filled, size 15: no warning", false, 0, reply(VI_SUCCESS_MAX_CNT, reply100), 15, 15, ""},
      {"filled, size 16: warning", false, 0, reply(VI_SUCCESS_MAX_CNT, reply100), 16, 16,
       "Warning: viRead filled 16 byte buffer!\n"},
      {"filled, size 50: warning", false, 0, reply(VI_SUCCESS_MAX_CNT, reply100), 50, 50,
       "Warning: viRead filled 50 byte buffer!\n"},
      {"echo of a short reply", false, 1, reply(VI_SUCCESS_TERM_CHAR, "SIN\n"), 100, 4,
       "\nRead:SIN\n"},
      {"echo shows 63 characters", false, -1, reply(VI_SUCCESS, reply100), 200, 100,
       "\nRead:" + reply100.substr(0, 63)},
      {"echo of a filled buffer", false, 1, reply(VI_SUCCESS_MAX_CNT, reply100), 100, 100,
       "Warning: viRead filled 100 byte buffer!\n\nRead:" + reply100.substr(0, 63) + "..."},
      {"count beyond size clamped", false, 1, tooMany, 8, 8, "\nRead:12345678"},
      {"size 0", false, 0, reply(VI_SUCCESS_MAX_CNT, "SIN\n"), 0, 0, ""},
      {"rwav reply", true, 0, reply(VI_SUCCESS, std::string("\x00\xFF\x7F\x80", 4)), 100, 4, ""},
      {"rwav never echoes", true, 1, reply(VI_SUCCESS_MAX_CNT, reply100), 20, 20,
       "Warning: viRead filled 20 byte buffer!\n"},
      {"rwav count beyond size clamped", true, 0, tooMany, 8, 8, ""},
  };
  for (const Case& c : cases) {
    vd::reset();
    vd::push("viRead", c.r);
    // The body runs in a child; res gives back its exit status, stdout, stderr and the double's
    // call log.
    ChildResult res = runChild([&c] {
      BusEcho = c.echo;
      // The extra byte past size shows where the NUL goes even when the buffer is filled, and the
      // '#' fill makes any byte the read did not touch visible.
      unsigned char* buf = new unsigned char[c.size + 1];
      memset(buf, '#', c.size + 1);
      ViUInt32 n = c.wav ? rwav(2, buf, c.size) : rbstr(2, reinterpret_cast<char*>(buf), c.size);
      printf("%u:", static_cast<unsigned>(n));
      // fwrite sends all size + 1 bytes, including the NUL and the '#' after it, where printf's %s
      // would stop at the NUL.
      fwrite(buf, 1, c.size + 1, stdout);
      delete[] buf;
    });
    // Example: the plain reply of 22 bytes with size 100 expects the 22 bytes, a NUL, then 78 '#'
    // characters; size 0 expects a single NUL.
    std::string expectBuf = c.r.data.substr(0, c.count) + std::string(1, '\0') +
                            std::string(c.size - c.count, '#');
    SCOPED_TRACE(c.what);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, std::to_string(c.count) + ":" + expectBuf);
    EXPECT_EQ(res.err, c.err);
    // Each case makes exactly one viRead call, asking for the full size and not size + 1.
    EXPECT_EQ(res.calls, "viRead(2," + std::to_string(c.size) + ")\n");
  }
}

/* ---- Retries and their pauses ------------------------------------------- */

// Every case here pauses 3000 ms at least once. Each child prints the time
// it paused after a "|" on stdout; a pause of 3000 ms ends one tick early.
TEST(ReadRetry, PausesBetweenAttempts) {
  // reads are queued to both viRead and viReadToFile; status is the expected exit code; pauses is
  // how many 3000 ms pauses the case makes.
  struct Case {
    std::string what;
    std::vector<vd::Reply> reads;  // viRead or viReadToFile replies
    std::function<void()> call;
    int status;
    std::string out, err, calls;
    int pauses;
  };
  // defaultRM = 1 makes giving up show as viClose(1) in the call log. The 101-byte buffer holds
  // 100 bytes plus the NUL that the %s print relies on.
  auto readBody = [](bool wav) {
    return [wav] {
      defaultRM = 1;
      char buf[101];
      ViUInt32 n = wav ? rwav(2, reinterpret_cast<unsigned char*>(buf), 100) : rbstr(2, buf, 100);
      printf("%u:%s", static_cast<unsigned>(n), buf);
    };
  };
  const std::string firstLine = kReadFailureLine;
  std::vector<Case> cases;

  // One failed attempt, then a good reply: the read failure table.
  struct Row {
    ViStatus status;
    std::string text;  // empty: the first line alone
  };
  const std::vector<Row> table = {
      {VI_ERROR_INV_OBJECT, "Invalid SESSION reference.\n"},
      {VI_ERROR_NSUP_OPER, "This type of session cannot do a viRead.\n"},
      {VI_ERROR_RSRC_LOCKED, "The session is LOCKED.\n"},
      {VI_ERROR_TMO, "The session TIMED OUT.\n"},
      {VI_ERROR_RAW_WR_PROT_VIOL, "Violaton of RAW Write protocol occurred.\n"},
      {VI_ERROR_RAW_RD_PROT_VIOL, "Violaton of RAW Read protocol occurred.\n"},
      {VI_ERROR_OUTP_PROT_VIOL, "Dev reports Violaton of OUTPUT protocol occurred.\n"},
      {VI_ERROR_BERR, "Bus error occurred.\n"},
      {VI_ERROR_INV_SETUP, "Setup invalid (inconsistent attributes?).\n"},
      {VI_ERROR_NCIC, "I am not the bus controller.\n"},
      {VI_ERROR_NLISTENERS, "No listeners....\n"},
      {VI_ERROR_IO, "Unknown IO ERROR occurred.\n"},
      {VI_ERROR_INP_PROT_VIOL, ""},
      {VI_WARN_NSUP_ATTR_STATE, ""},
  };
  // Each tabled status produces the first line and then its own text, both through one StatusLine,
  // so the spinner moves on between them. The last two rows have no text: statuses outside rbstr's
  // table show the first line only.
  for (const Row& row : table) {
    StatusLine line;
    std::string err = line.show(firstLine);
    if (!row.text.empty()) err += line.show(row.text);
    cases.push_back({"rbstr fails once with " + hex(row.status),
                     {reply(row.status, "partial"), reply(VI_SUCCESS_TERM_CHAR, "BUS\n")},
                     readBody(false), 0, "4:BUS\n|", err, lines({"viRead(2,100)", "viRead(2,100)"}),
                     1});
  }
  {
    // Two failed attempts give two pauses, so a pause follows the last failure too, before giving
    // up. Exit 1 and out of only "|" mean the run ended before readBody's printf.
    StatusLine line;
    std::string err;
    for (int i = 0; i < 2; i++) {
      err += line.show(firstLine);
      err += line.show("The session TIMED OUT.\n");
    }
    err += kGiveUp;
    cases.push_back({"rbstr times out twice", {reply(VI_ERROR_TMO, ""), reply(VI_ERROR_TMO, "")},
                     readBody(false), 1, "|", err,
                     lines({"viRead(2,100)", "viRead(2,100)", "viClose(1)"}), 2});
  }
  {
    StatusLine line;
    std::string err = line.show(kVelkarFailureLine);
    err += line.show("Bus error occurred.\n");
    // rwav shows its own first line but the same text for a bus error as rbstr.
    cases.push_back({"rwav fails once", {reply(VI_ERROR_BERR, ""), reply(VI_SUCCESS, "WAVE")},
                     readBody(true), 0, "4:WAVE|", err, lines({"viRead(2,100)", "viRead(2,100)"}),
                     1});
  }
  {
    // Neither status is in rwav's table, so each attempt shows the first line alone and both are
    // shown through one StatusLine.
    StatusLine line;
    std::string err = line.show(kVelkarFailureLine);
    err += line.show(kVelkarFailureLine);
    err += kGiveUp;
    cases.push_back({"rwav fails twice unlisted",
                     {reply(VI_ERROR_INP_PROT_VIOL, ""), reply(VI_ERROR_CONN_LOST, "")},
                     readBody(true), 1, "|", err,
                     lines({"viRead(2,100)", "viRead(2,100)", "viClose(1)"}), 2});
  }

  // rd2file: an outcome neither good nor fatal pauses and tries again, at
  // most three times in all.
  auto fileBody = [] {
    // Set so that giving up ends with viClose(1), as in the read cases.
    defaultRM = 1;
    rd2file(2, "run1.dat", 100);
  };
  // Written the way the double logs it, with the file name quoted.
  const std::string fileCall = "viReadToFile(2,\"run1.dat\",100)";
  // VI_SUCCESS_MAX_CNT prints its byte message and is retried; the later success prints the
  // success line and stops.
  cases.push_back({"rd2file reaches the count, then ends well",
                   {reply(VI_SUCCESS_MAX_CNT, ""), reply(VI_SUCCESS, "")}, fileBody, 0, "|",
                   "100 bytes was read.\nWrite to file successful.\n", lines({fileCall, fileCall}),
                   1});
  // An unlisted error is retried with no message of its own, and VI_SUCCESS_TERM_CHAR counts as
  // success.
  cases.push_back({"rd2file unlisted error, then ends well",
                   {reply(VI_ERROR_INP_PROT_VIOL, ""), reply(VI_SUCCESS_TERM_CHAR, "")}, fileBody,
                   0, "|", "Write to file successful.\n", lines({fileCall, fileCall}), 1});
  // Three attempts and three pauses: each MAX_CNT outcome prints its line, the error prints
  // nothing, and after the third attempt the run ends with exit 1 and viClose(1).
  cases.push_back({"rd2file gives up after three",
                   {reply(VI_SUCCESS_MAX_CNT, ""), reply(VI_ERROR_INP_PROT_VIOL, ""),
                    reply(VI_SUCCESS_MAX_CNT, "")},
                   fileBody, 1, "|",
                   "100 bytes was read.\n100 bytes was read.\n\nGive up on read to file.\n\n",
                   lines({fileCall, fileCall, fileCall, "viClose(1)"}), 3});

  // All bodies go to one runChildren call, and results[i] is matched with cases[i], so the results
  // must come back in case order.
  std::vector<std::function<void()>> bodies;
  for (const Case& c : cases) {
    bodies.push_back([&c] {
      // Queues are reset and filled inside the body, so each child starts from its own case's
      // script.
      vd::reset();
      for (const vd::Reply& r : c.reads) {
        // One list serves both functions; the queue of the function a case does not call is never
        // read.
        vd::push("viRead", r);
        vd::push("viReadToFile", r);
      }
      // The time paused goes out whether the call returns or ends the run.
      static int64_t started;
      started = fakeclock::slept();
      static void (*const report)() = [] {
        printf("|%lld", static_cast<long long>(fakeclock::slept() - started));
      };
      atexit(report);
      c.call();
      report();
    });
  }
  std::vector<ChildResult> results = runChildren(bodies);
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    const ChildResult& r = results[i];
    SCOPED_TRACE(c.what);
    // The last bar splits the output: everything up to and including it is compared exactly, and
    // what follows is the time paused.
    size_t bar = r.out.rfind('|');
    ASSERT_NE(bar, std::string::npos) << r.out;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, bar + 1), c.out);
    // Worked example: "rd2file gives up after three" expects 3 × 2999 = 8997 ms.
    EXPECT_EQ(std::stol(r.out.substr(bar + 1)), 2999L * c.pauses);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.calls, c.calls);
  }
}

/* ---- rd2file, bclear: outcomes without a pause --------------------------- */

TEST(Rd2file, SuccessAndFatalStatuses) {
  struct Case {
    ViStatus status;
    std::string err;
    bool fatal;
  };
  // Only VI_SUCCESS and VI_SUCCESS_TERM_CHAR end well. Every other listed status is fatal on the
  // first call: its text goes between blank lines, the run exits 1 and closes resource manager 1,
  // with no retry.
  const std::vector<Case> cases = {
      {VI_SUCCESS, "Write to file successful.\n", false},
      {VI_SUCCESS_TERM_CHAR, "Write to file successful.\n", false},
      {VI_ERROR_ASRL_FRAMING, "Framing error occurred during transfer.\n", true},
      {VI_ERROR_ASRL_OVERRUN,
       "An overrun error occurred during transfer. A character was not read from the hardware "
       "before the next character arrived.\n",
       true},
      {VI_ERROR_ASRL_PARITY, "A parity error occurred during transfer.\n", true},
      {VI_ERROR_BERR, "Bus error occurred during transfer.\n", true},
      {VI_ERROR_CONN_LOST, "The I/O connection for the given session has been lost.\n", true},
      {VI_ERROR_FILE_ACCESS,
       "An error occurred while trying to open the specified file. Possible reasons include an "
       "invalid path or lack of access rights.\n",
       true},
      {VI_ERROR_FILE_IO, "An error occurred while accessing the specified file.\n", true},
      {VI_ERROR_INV_OBJECT,
       "The given session or object reference is invalid (both are the same value).\n", true},
      {VI_ERROR_INV_SETUP,
       "Unable to start read function because setup is invalid (due to attributes being set to "
       "an inconsistent state).\n",
       true},
      {VI_ERROR_IO, "An unknown I/O error occurred during transfer.\n", true},
      {VI_ERROR_NCIC,
       "The interface associated with the given vi is not currently the controller in charge.\n",
       true},
      {VI_ERROR_NLISTENERS,
       "No Listeners condition is detected (both NRFD and NDAC are deasserted).\n", true},
      {VI_ERROR_NSUP_OPER, "The given vi does not support this function.\n", true},
      {VI_ERROR_OUTP_PROT_VIOL,
       "Device reported an output protocol error occurred during transfer.\n", true},
      {VI_ERROR_RAW_RD_PROT_VIOL, "Violation of raw read protocol occurred during transfer.\n",
       true},
      {VI_ERROR_RAW_WR_PROT_VIOL, "Violation of raw write protocol occurred during transfer.\n",
       true},
      {VI_ERROR_RSRC_LOCKED,
       "Specified operation could not be performed because the resource identified by vi has "
       "been locked for this kind of access.\n",
       true},
      {VI_ERROR_TMO, "Timeout expired before function completed.\n", true},
  };
  for (const Case& c : cases) {
    vd::reset();
    // Only one status is queued, so a retry would show up as a second viReadToFile line in the
    // call log.
    vd::pushStatuses("viReadToFile", {c.status});
    ChildResult r = runChild([] {
      defaultRM = 1;
      rd2file(2, "run1.dat", 100);
    });
    SCOPED_TRACE("viReadToFile returns " + hex(c.status));
    EXPECT_EQ(r.status, c.fatal ? 1 : 0);
    EXPECT_EQ(r.err, c.fatal ? "\n" + c.err + "\n" : c.err);
    EXPECT_EQ(r.calls, c.fatal ? "viReadToFile(2,\"run1.dat\",100)\nviClose(1)\n"
                               : "viReadToFile(2,\"run1.dat\",100)\n");
  }
}

// Tabled statuses end through err; any other status but success ends the run
// at once, silently, leaving the resource manager open.
TEST(Bclear, Statuses) {
  struct Case {
    ViStatus status;
    int exit;
    std::string text;
  };
  // VI_ERROR_INV_SETUP has text for reads but none here, and even the success code
  // VI_SUCCESS_TERM_CHAR ends the run; both take the silent exit-1 path with no viClose.
  const std::vector<Case> cases = {
      {VI_SUCCESS, 0, ""},
      {VI_ERROR_INV_OBJECT, 1, "Invalid SESSION reference.\n"},
      {VI_ERROR_NSUP_OPER, 1, "This type of session cannot do a viRead.\n"},
      {VI_ERROR_RSRC_LOCKED, 1, "The session is LOCKED.\n"},
      {VI_ERROR_TMO, 1, "The session TIMED OUT.\n"},
      {VI_ERROR_RAW_WR_PROT_VIOL, 1, "Violaton of RAW Write protocol occurred.\n"},
      {VI_ERROR_RAW_RD_PROT_VIOL, 1, "Violaton of RAW Read protocol occurred.\n"},
      {VI_ERROR_OUTP_PROT_VIOL, 1, "Dev reports Violaton of OUTPUT protocol occurred.\n"},
      {VI_ERROR_BERR, 1, "Bus error occurred.\n"},
      {VI_ERROR_NCIC, 1, "I am not the bus controller.\n"},
      {VI_ERROR_NLISTENERS, 1, "No listeners....\n"},
      {VI_ERROR_INV_SETUP, 1, ""},
      {VI_SUCCESS_TERM_CHAR, 1, ""},
  };
  for (const Case& c : cases) {
    vd::reset();
    vd::pushStatuses("viClear", {c.status});
    ChildResult r = runChild([] {
      defaultRM = 1;
      // The unterminated "before" must reach stdout in every case, so each way bclear ends the run
      // must leave buffered stdout written out.
      printf("before");
      bclear(2);
    });
    SCOPED_TRACE("viClear returns " + hex(c.status));
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.out, "before");
    EXPECT_EQ(r.err, c.text.empty() ? "" : "\n" + c.text + "\n");
    EXPECT_EQ(r.calls, c.text.empty() ? "viClear(2)\n" : "viClear(2)\nviClose(1)\n");
  }
}

}  // namespace
