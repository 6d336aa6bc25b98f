// faults_test.cpp - both programs against an instrument (or a line) that
// misbehaves, as one table: silent, slow, flooding, sending NUL and binary
// bytes or lines nobody asked for, stale input on the line before the open,
// a far end that closes mid-exchange or before the open, and arguments of
// 100 000 characters. Every row checks the exit status (no signal), the
// whole standard error (so no sanitizer report either: the suite also runs
// under ASan+UBSan), standard output for velkar, every byte the instrument
// received (nothing after a refusal), and that the run ended within the
// library's time-outs and retries.
//
// Real time: a row waits out a real 3 s time-out only once per program
// (ondra: the line never takes its first command; velkar: the instrument
// never answers, two time-outs and two pauses). velkar rows that pause
// between read attempts run velkar_quickpause, whose pauses take no time.
// A reply just over velkar's time-out is left to the session library's own
// tests, where the retry and its pause run on a fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "factory.h"
#include "harness.h"
#include "instrument.h"
#include "oracle.h"

namespace {

const std::string kOndra = ONDRA_BIN;
const std::string kVelkar = VELKAR_BIN;
const std::string kVelkarQuick = VELKAR_QUICKPAUSE_BIN;

const size_t kLong = 100000;

/* ---- The instruments ---------------------------------------------------- */

// A simulated 33220A answering every line as the real one would.
e2e::Responder generator33220a() {
  std::string why;
  std::shared_ptr<sim::Instrument> model(sim::make("33220A", {}, &why));
  return [model](const std::string &line, int) -> std::optional<e2e::Answer> {
    model->receive(line);
    std::string reply;
    char buf[512];
    for (size_t n; (n = model->take(buf, sizeof buf)) > 0;) reply.append(buf, n);
    if (reply.empty()) return std::nullopt;
    return e2e::Answer(reply);
  };
}

// The same generator with each reply changed by edit.
e2e::Responder edited(std::string (*edit)(const std::string &)) {
  e2e::Responder real = generator33220a();
  return [real, edit](const std::string &line, int seen) -> std::optional<e2e::Answer> {
    std::optional<e2e::Answer> a = real(line, seen);
    if (a) a->bytes = edit(a->bytes);
    return a;
  };
}

// The generator, except that the answer to one line is replaced.
e2e::Responder answering(const std::string &line, e2e::Answer answer) {
  e2e::Responder real = generator33220a();
  return [real, line, answer](const std::string &l, int seen) -> std::optional<e2e::Answer> {
    std::optional<e2e::Answer> a = real(l, seen);
    if (l == line) return answer;
    return a;
  };
}

// An instrument that sends the same bytes after every line it gets.
e2e::Responder sendingAfterEachLine(const std::string &bytes) {
  return [bytes](const std::string &, int) -> std::optional<e2e::Answer> { return bytes; };
}

/* ---- What the programs print (oracle.h) ------------------------------- */

using e2e::kSerialOpened;
using oracle::kDone;
using oracle::kPrepare;
using oracle::kState;
using oracle::velkarRefused;

// Two failed read attempts, each with the same second line if it has one.
std::string twoFailedReads(const std::string &second) {
  return oracle::twoFailedReads(second, second);
}

/* ---- The table ---------------------------------------------------------- */

struct Fault {
  std::string name;
  std::string program;            // binary
  std::vector<std::string> args;  // after the address
  e2e::Responder instrument;
  e2e::Line line;
  int status;
  std::vector<std::string> err;   // standard error: one of these, exactly
  std::optional<std::string> out; // standard output (nothing if not set)
  std::string received;           // every byte the instrument got
  int boundMs;                    // the run ends within this
  std::string addr = "";          // in place of the line's address, if set
};

// gtest shows a row by its name.
void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

std::string padded(const std::string &head, char fill) {
  return head + std::string(kLong - head.size(), fill);
}

std::vector<Fault> faults() {
  const std::vector<std::string> &ondraArgs = oracle::kOndraArgs;
  const std::vector<std::string> &kVelkarArgs = oracle::kVelkarArgs;
  const std::string kOndraSent = oracle::kOndraSent;
  const std::string kVelkarOut = oracle::kVelkarOut;
  const std::string ondraDone = std::string(kSerialOpened) + kDone;
  const std::string velkarSent = oracle::kVelkarSent;
  const std::string velkarDone = kSerialOpened + std::string(oracle::kMode) + kDone;
  // Reports of a write that meets a line closed by the far end: the echo
  // line, then the text for the status the transport gives it (an I/O
  // error, or the lost connection, which list W does not name).
  auto closedOnWrite = [](const std::string &cmd) {
    return std::vector<std::string>{
        kSerialOpened + ("Failure writing: " + cmd + "\n") + "\n" + oracle::kIoError + "\n",
        kSerialOpened + ("Failure writing: " + cmd + "\n") + "\nAborting...\n\n"};
  };
  // A device that is gone fails the open; the closing procedure then runs
  // on the resource manager session, whose stages this VISA library lets
  // succeed.
  const std::string kNotFound =
      "Insufficient location information or resource not present in the system.\n";
  const std::string cycLimit0 = oracle::cycLimit("0.000000E+00");

  std::vector<Fault> t;

  /* The longest row first, so that the suite starts it first. */
  // The one real-time time-out: two 3 s time-outs, each followed by a 3 s
  // pause, then the run gives up.
  t.push_back({"VelkarSilent", kVelkar, kVelkarArgs, {}, {}, 1,
               {kSerialOpened + twoFailedReads(oracle::kTimedOut)}, "",
               std::string(kPrepare) + "FREQUENCY?\n", 14500});

  /* ondra: it never reads, so what the instrument says cannot matter. */
  t.push_back({"OndraSilent", kOndra, ondraArgs, {}, {}, 0, {ondraDone}, "", kOndraSent, 2000});
  t.push_back({"OndraFlooded", kOndra, ondraArgs,
               sendingAfterEachLine(std::string(4 << 20, 'A')), {}, 0, {ondraDone}, "",
               kOndraSent, 2000});
  t.push_back({"OndraSentNulAndBinary", kOndra, ondraArgs,
               sendingAfterEachLine(std::string("\0\xff\x80\x01\x1b[2J\r\n", 9)), {}, 0,
               {ondraDone}, "", kOndraSent, 2000});
  t.push_back({"OndraUnaskedLines", kOndra, ondraArgs,
               sendingAfterEachLine("FG503 READY\r\nERROR 12\r\n"), {}, 0, {ondraDone}, "",
               kOndraSent, 2000});
  t.push_back({"OndraStaleInput", kOndra, ondraArgs, {},
               {std::string("1000HZ\r\n\0\xfe", 10)}, 0, {ondraDone}, "", kOndraSent, 2000});
  // The line takes nothing for 2.5 s: the first write waits, under its
  // 3 s time-out, then all goes out.
  {
    e2e::Line l;
    l.stallMs = 2500;
    t.push_back({"OndraSlowJustUnderTimeOut", kOndra, ondraArgs, {}, l, 0, {ondraDone}, "",
                 kOndraSent, 5000});
  }
  // The one real-time time-out: the line never takes the first command.
  {
    e2e::Line l;
    l.stallMs = -1;
    t.push_back({"OndraSlowOverTimeOut", kOndra, ondraArgs, {}, l, 1,
                 {kSerialOpened + std::string("Failure writing: SIN\r\n\n") +
                  "\n" + std::string(oracle::kTimedOut) + "\n"},
                 "", "", 6000});
  }
  // The far end closes while the first command waits to go out.
  {
    e2e::Line l;
    l.stallMs = -1;
    l.hangUpMs = 300;
    t.push_back({"OndraFarEndClosesMidExchange", kOndra, ondraArgs, {}, l, 1,
                 closedOnWrite("SIN\r\n"), "", "", 2500});
  }
  {
    e2e::Line l;
    l.gone = true;
    t.push_back({"OndraFarEndClosedBeforeOpen", kOndra, ondraArgs, {}, l, 1,
                 {oracle::kRmOpened + oracle::ondraRefused(kNotFound)},
                 "", "", 2000});
  }
  t.push_back({"OndraAddrOf100000Characters", kOndra, ondraArgs, {}, {}, 1,
               {oracle::kOndraAddrError}, "", "", 2000,
               padded("ASRL", '9')});
  t.push_back({"OndraEveryOtherArgumentOf100000Characters", kOndra,
               {padded("x", 'y'), padded("1000.", '0'), padded("2.", '0'), padded("0.5", '0')},
               {}, {}, 0, {ondraDone}, "", "1000.000000HZ\r\n1.000000V\r\n0.500000Vof\r\n", 2000});

  /* velkar: it reads a reply after every query. */
  t.push_back({"VelkarNormalRun", kVelkar, kVelkarArgs, generator33220a(), {}, 0, {velkarDone},
               kVelkarOut, velkarSent, 3000});
  t.push_back({"VelkarSlowJustUnderTimeOut", kVelkar, kVelkarArgs,
               answering("FREQUENCY?\n", e2e::Answer("+1.000000000000000E+03\n", 2500)), {}, 0,
               {velkarDone}, kVelkarOut, velkarSent, 5500});
  // Megabytes without a line end: each read stops at its buffer's size
  // (the buffer-filled warning above 15 bytes), the frequency reads as 0,
  // and the count no longer fits the period. The flood is still coming when
  // the run ends.
  t.push_back({"VelkarFlooded", kVelkar, kVelkarArgs,
               answering("FREQUENCY?\n", std::string(4 << 20, 'A')), {}, 1,
               {kSerialOpened + std::string("Warning: viRead filled 50 byte buffer!\n") +
                "Warning: viRead filled 1000 byte buffer!\n" + "BURST MODE = " +
                std::string(1000, 'A') + velkarRefused(cycLimit0)},
               "", std::string(kPrepare) + kState, 3000});
  // NUL and binary bytes before each reply's line end: a reply counts up to
  // its NUL, so the read-backs printed as text lose their line ends.
  t.push_back({"VelkarSentNulAndBinary", kVelkar, kVelkarArgs,
               edited([](const std::string &r) {
                 return r.substr(0, r.size() - 1) + std::string("\0\x01\xfe\x1b", 4) + "\n";
               }),
               {}, 0, {kSerialOpened + std::string("BURST MODE = TRIG") + kDone},
               "BURST CYCLES = 5.0000000e+0\n"
               "TRIGGER SOURCE = IMM"
               "TRIGGER OUTPUT = 0"
               "PHASE UNIT = DEG"
               "START PHASE = +0.0000000e0\n"
               "BURST PERIOD = 500.00000e-3\n"
               "BURST = 1"
               "OUTPUT = 1",
               velkarSent, 3000});
  // A line nobody asked for, sent once the preparation is done: the
  // frequency read takes it (33220 Hz, by its leading digits), and every
  // read from then on takes what the one before left: the 10-byte reads
  // of the wave shape leave the rest of the frequency's reply behind.
  {
    e2e::Responder real = generator33220a();
    e2e::Responder unasked = [real](const std::string &l,
                                    int seen) -> std::optional<e2e::Answer> {
      std::optional<e2e::Answer> a = real(l, seen);
      if (l == "BURST:MODE TRIG\n") return e2e::Answer("33220A READY\n");
      return a;
    };
    t.push_back({"VelkarUnaskedLine", kVelkar, kVelkarArgs, unasked, {}, 0,
                 {kSerialOpened + std::string("BURST MODE = 03\n") + kDone},
                 "BURST CYCLES = +0.0000000e0\n"
                 "TRIGGER SOURCE = SIN\n"
                 "TRIGGER OUTPUT = TRIG\n"
                 "PHASE UNIT = +5.000000000000000E+00\n"
                 "START PHASE = +0.0000000e0\n"
                 "BURST PERIOD = +0.0000000e0\n"
                 "BURST = DEG\n"
                 "OUTPUT = +0.000000000000000E+00\n",
                 velkarSent, 3000});
  }
  // A reply left on the line before the open is read as the frequency
  // (0 for "DC"), the replies after it shift as above, the count does not
  // fit the period, and the refusal discards what is left.
  t.push_back({"VelkarStaleInput", kVelkar, kVelkarArgs, generator33220a(), {"DC\n"}, 1,
               {kSerialOpened + std::string("BURST MODE = 03\n") + velkarRefused(cycLimit0)},
               "", std::string(kPrepare) + kState, 3000});
  // Part of the frequency, then the far end closes: both read attempts
  // fail on the lost line, and the run gives up.
  t.push_back({"VelkarFarEndClosesMidReply", kVelkarQuick, kVelkarArgs,
               answering("FREQUENCY?\n", e2e::Answer("+1.0000", 0, true)), {}, 1,
               {kSerialOpened + twoFailedReads("")}, "",
               std::string(kPrepare) + "FREQUENCY?\n", 3000});
  {
    e2e::Line l;
    l.gone = true;
    t.push_back({"VelkarFarEndClosedBeforeOpen", kVelkar, kVelkarArgs, {}, l, 1,
                 {oracle::kRmOpened + velkarRefused(kNotFound)},
                 "", "", 2000});
  }
  t.push_back({"VelkarAddrOf100000Characters", kVelkar, kVelkarArgs, {}, {}, 1,
               {oracle::kVelkarAddrError}, "", "", 2000, padded("ASRL", '9')});
  // Keywords followed by 99 997 more characters: only their first letters
  // count, and nothing longer than a keyword is sent.
  t.push_back({"VelkarEveryOtherArgumentOf100000Characters", kVelkar,
               {padded("MAX", 'X'), padded("INT", 'x'), padded("OFF", 'f'), padded("DEG", 'g'),
                padded("MIN", 'n'), padded("MAX", 'm')},
               generator33220a(), {}, 0, {velkarDone},
               "BURST CYCLES = 50.000000e+3\n"
               "TRIGGER SOURCE = IMM\n"
               "TRIGGER OUTPUT = 0\n"
               "PHASE UNIT = DEG\n"
               "START PHASE = -360.00000e+0\n"
               "BURST PERIOD = 500.00000e+0\n"
               "BURST = 1\n"
               "OUTPUT = 1\n",
               std::string(kPrepare) + kState +
                   "BURST:NCYCLES MAX\nBURST:NCYCLES?\nTRIGGER:SOURCE IMM\nTRIGGER:SOURCE?\n"
                   "OUTPUT:TRIGGER OFF\nOUTPUT:TRIGGER?\nUNIT:ANGLE DEG\nUNIT:ANGLE?\n"
                   "BURST:PHASE MIN\nBURST:PHASE?\nBURST:INTERNAL:PERIOD MAX\n"
                   "BURST:INTERNAL:PERIOD?\nBURS:STAT ON\nBURS:STAT?\nOUTPUT ON\nOUTPUT?\n*WAI\n",
               3000});
  return t;
}

using oracle::printable;

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, EndAsTheRulesSay) {
  const Fault &f = GetParam();
  // Killed after twice the bound: a hang shows as a signal, not a stuck
  // suite.
  const int limit = 2 * f.boundMs;
  e2e::Run r = f.addr.empty()
                   ? e2e::runSerialLine(f.program, f.args, f.instrument, f.line, limit)
                   : e2e::runPlain(f.program, [&] {
                       std::vector<std::string> a{f.addr};
                       a.insert(a.end(), f.args.begin(), f.args.end());
                       return a;
                     }());
  EXPECT_EQ(r.status, f.status) << printable(r.err);
  bool errMatches = false;
  for (const std::string &e : f.err) errMatches = errMatches || r.err == e;
  EXPECT_TRUE(errMatches) << "standard error:\n" << printable(r.err) << "\nexpected:\n"
                          << printable(f.err[0]);
  EXPECT_EQ(printable(r.out), printable(f.out.value_or("")));
  EXPECT_EQ(printable(r.received), printable(f.received));
  EXPECT_LE(r.ms, f.boundMs) << "the run took " << r.ms << " ms";
  // A pause that spun would keep the processor busy for all of it; a
  // quarter leaves room for a sanitizer's start and leak check on a busy
  // machine (50 to 70 ms), which a 5 % share did not.
  if (r.ms > 1000) {
    EXPECT_LT(r.cpuMs, 0.25 * r.ms) << r.cpuMs << " ms CPU in " << r.ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, testing::ValuesIn(faults()),
                         [](const testing::TestParamInfo<Fault> &i) { return i.param.name; });

}  // namespace
