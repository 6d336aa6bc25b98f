// programs_lan_test.cpp - ondra, velkar and visa-shell run whole over VXI-11
// and HiSLIP against fgsim on loopback, in the executable's own network namespace
// (netns_main.cpp). The programs run the table of oracle.h, as over the
// serial line and USB: what they print and their exit status compared
// exactly, what the instrument received read back from fgsim's log (every
// line it took, in order) and its state from what it prints when stopped.
// fgsim's misbehaviour modes (silent, drop, garbage) make the fault rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "netns.h"
#include "oracle.h"

namespace {

const char kHost[] = "127.0.0.1";
const std::string kIdn = "Agilent Technologies,33220A,SIM0000001,1.00-sim";

std::string unescape(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Every byte `device` took, in order, from fgsim's log lines
// "HH:MM:SS.micros DEVICE <- escaped  !! marks".
std::string receivedBy(const std::string &log, const std::string &device) {
  const std::string key = " " + device + " <- ";
  std::string all;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const std::size_t k = line.find(key);
    if (k != 15) continue;  // after the time stamp only
    std::string text = line.substr(k + key.size());
    const std::size_t marks = text.find("  !! ");
    if (marks != std::string::npos) text.erase(marks);
    // A long line comes in pieces of kPiece bytes, each marked "..." (the
    // marker is not among the bytes).
    const std::size_t kPiece = 1024;
    std::string bytes = unescape(text);
    if (bytes.size() == kPiece + 3 && bytes.compare(kPiece, 3, "...") == 0) bytes.erase(kPiece);
    all += bytes;
  }
  return all;
}

// The "DEVICE state" line fgsim prints for the device when stopped.
std::string finalState(const std::string &out, const std::string &device) {
  const std::size_t at = out.rfind(device + " ", 0) == 0 ? 0 : out.find("\n" + device + " ");
  if (at == std::string::npos) return "";
  const std::size_t from = at == 0 ? 0 : at + 1;
  return out.substr(from, out.find('\n', from) - from);
}

using oracle::Case;
using oracle::Transport;

// fgsim serves a 33220A as inst0 and an FG503 behind a gateway, gpib0,5,
// the program's generator with the row's settings (ondra talks to the
// FG503, velkar to the 33220A), and a raw socket to the same generator.
// Over HiSLIP fgsim serves the program's generator alone as hislip0 on a
// free port, with no portmapper, and the program's address names it.
oracle::Seen onLan(const Case &c, Transport t) {
  const bool fg503 = c.program == oracle::kOndra;
  const bool hislip = t == oracle::kHislip;
  const std::string device = hislip ? "hislip0" : fg503 ? "gpib0,5" : "inst0";
  std::string settings;
  for (const std::string &s : c.settings) settings += "::" + s;
  lantest::Fgsim sim;
  const bool started =
      hislip ? sim.start({"--lan", kHost, "--portmap", "none", "--hislip", "0",
                          std::string(oracle::model(c.program)) + settings + "@hislip0"},
                         1)
             : sim.start({"--lan", kHost, "--socket", "0@" + device,
                          "33220A" + (fg503 ? "" : settings),
                          "FG503" + (fg503 ? settings : "") + "@gpib0,5"},
                         3);
  if (!started) {
    ADD_FAILURE() << sim.log();
    return {};
  }
  std::vector<std::string> argv{hislip                ? sim.addresses[0]
                                : t == oracle::kSocket ? sim.addresses[2]
                                : fg503               ? "TCPIP0::127.0.0.1::gpib0,5"
                                                      : "TCPIP0::127.0.0.1"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const e2e::Run run = e2e::runPlain(oracle::binary(c.program), argv, 15000);
  // A HiSLIP write has no reply: fgsim has taken all of it once the session
  // it opened has closed.
  if (hislip && sim.log().find("hislip session 1 opened") != std::string::npos) {
    EXPECT_TRUE(sim.waitLog("hislip session 1 closed", 5000)) << sim.log();
  }
  const int stopped = sim.stop(SIGTERM);
  EXPECT_TRUE(stopped >= 0 && WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << sim.log();
  const std::string state = finalState(sim.out(), device);
  return {run.status, run.err, run.out, receivedBy(sim.log(), device),
          state.substr(std::min(state.size(), device.size() + 1))};
}

struct Param {
  std::size_t row;
  Transport t;
};

// How ctest names a row's parameter: the program and its arguments, and the
// transport.
void PrintTo(const Param &p, std::ostream *os) {
  *os << oracle::label(oracle::cases()[p.row], p.row) << " on " << oracle::name(p.t);
}

std::vector<Param> lanRows() {
  std::vector<Param> rows;
  for (std::size_t i = 0; i < oracle::cases().size(); i++)
    for (Transport t : {oracle::kVxi11, oracle::kHislip, oracle::kSocket})
      if (oracle::cases()[i].on & (t == oracle::kHislip ? oracle::kVxi11 : t))
        rows.push_back({i, t});
  return rows;
}

class ProgramsOnTheLan : public testing::TestWithParam<Param> {};

TEST_P(ProgramsOnTheLan, AsTheTableSays) {
  const Case &c = oracle::cases()[GetParam().row];
  oracle::expectAsTheTableSays(c, GetParam().t, onLan(c, GetParam().t));
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramsOnTheLan, testing::ValuesIn(lanRows()),
                         [](const testing::TestParamInfo<Param> &i) {
                           return oracle::label(oracle::cases()[i.param.row], i.param.row) +
                                  "_on_" + oracle::name(i.param.t);
                         });

// fgsim misbehaving on the wire (--misbehave): the programs end with the
// library's fixed reports within their time-outs, and send nothing after
// the failed read. ondra never reads, so no reply can matter to it.
struct LanFault {
  const char *mode;
  std::string bin;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string received;  // every byte inst0 took
  long long boundMs;     // the run ends within this
};

TEST(ProgramsOverVxi11, MisbehavingInstrument) {
  std::vector<std::string> ondra = {"TCPIP0::127.0.0.1"};
  ondra.insert(ondra.end(), oracle::kOndraArgs.begin(), oracle::kOndraArgs.end());
  std::vector<std::string> velkar = {"TCPIP0::127.0.0.1"};
  velkar.insert(velkar.end(), oracle::kVelkarArgs.begin(), oracle::kVelkarArgs.end());
  const std::string velkarSent = oracle::kPrepare + std::string("FREQUENCY?\n");
  const std::string opened = oracle::opened(oracle::kVxi11);
  const std::string tmo = "The session TIMED OUT.\n";
  const LanFault faults[] = {
      // Two 3 s time-outs, each followed by a 3 s pause.
      {"silent", VELKAR_BIN, velkar, 1, opened + oracle::twoFailedReads(tmo, tmo), velkarSent,
       14500},
      // The connection lost mid-reply: a status the report does not name.
      {"drop", VELKAR_BIN, velkar, 1, opened + oracle::twoFailedReads("", ""), velkarSent, 8000},
      // A reply that is not one: an I/O error; the link is gone after it.
      {"garbage", VELKAR_BIN, velkar, 1,
       opened + oracle::twoFailedReads("Unknown IO ERROR occurred.\n", ""), velkarSent, 8000},
      {"silent", ONDRA_BIN, ondra, 0, opened + oracle::kDone, oracle::kOndraSent, 2000},
      {"drop", ONDRA_BIN, ondra, 0, opened + oracle::kDone, oracle::kOndraSent, 2000},
      {"garbage", ONDRA_BIN, ondra, 0, opened + oracle::kDone, oracle::kOndraSent, 2000},
  };
  for (const LanFault &f : faults) {
    SCOPED_TRACE(std::string(f.mode) + " " + f.bin);
    lantest::Fgsim sim;
    ASSERT_TRUE(sim.start({"--lan", kHost, "--misbehave", f.mode, "33220A"}, 1)) << sim.log();
    const e2e::Run run = e2e::runPlain(f.bin, f.args, 30000);
    EXPECT_EQ(run.status, f.status) << run.err;
    EXPECT_EQ(run.err, f.err);
    EXPECT_EQ(run.out, "");
    EXPECT_LT(run.ms, f.boundMs);
    const int stopped = sim.stop(SIGTERM);
    EXPECT_TRUE(stopped >= 0 && WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << sim.log();
    EXPECT_EQ(receivedBy(sim.log(), "inst0"), f.received) << sim.log();
  }
}

// visa-shell on the simulator: queries, a read that times out, and the
// finder's LAN lister (a UDP portmapper call to the network's broadcast
// address) finding it.
struct ConsoleCase {
  const char *what;
  std::string lanAddr;  // fgsim's --lan address
  std::vector<std::string> args;
  int status;
  std::string out;     // exactly
  std::string errHas;  // a part of standard error ("": empty)
};

const std::string kListed = "TCPIP0::127.0.0.1::inst0::INSTR";

const ConsoleCase kConsole[] = {
    {"query *IDN?", kHost, {"query", "TCPIP0::127.0.0.1", "*IDN?"}, 0, kIdn + "\n", ""},
    {"query *IDN? over HiSLIP",
     kHost,
     {"query", "TCPIP0::127.0.0.1::hislip0", "*IDN?"},
     0,
     kIdn + "\n",
     ""},
    {"query SYST:ERR?",
     kHost,
     {"query", "TCPIP0::127.0.0.1::inst0::INSTR", "SYST:ERR?"},
     0,
     "+0,\"No error\"\n",
     ""},
    {"read with nothing asked times out",
     kHost,
     {"-t", "100", "read", "TCPIP0::127.0.0.1"},
     3,
     "",
     "visa-shell: TCPIP0::127.0.0.1::INSTR: no reply: VI_ERROR_TMO"},
    {"shell: a command, a query and the error queue",
     kHost,
     {"shell", "TCPIP0::127.0.0.1"},
     0,
     "+2.000000000000000E+03\n-113,\"Undefined header\"\n",
     ""},
    {"list asks one address", kHost, {"-N", "127.0.0.1", "list", "TCPIP?*"}, 0, kListed + "\n", ""},
    {"list asks a network's broadcast address",
     "0.0.0.0",
     {"-N", "127.0.0.0/8", "list", "TCPIP?*"},
     0,
     kListed + "\n",
     ""},
    {"list --idn asks what it found",
     kHost,
     {"-i", "-N", "127.0.0.1", "list", "TCPIP?*"},
     0,
     kListed + "\t" + kIdn + "\n",
     ""},
    {"list without --network asks no LAN",
     kHost,
     {"list", "TCPIP?*"},
     4,
     "",
     "visa-shell: nothing matches TCPIP?*"},
};

TEST(ConsoleOverVxi11, TalksToAndFindsTheSimulator) {
  const std::vector<std::string> quiet = {"VISA_SYSFS=/nonexistent", "VISA_FIND_PATHS=",
                                          "VISA_FIND_NETWORK="};
  for (const ConsoleCase &c : kConsole) {
    SCOPED_TRACE(c.what);
    lantest::Fgsim sim;
    ASSERT_TRUE(sim.start({"--lan", c.lanAddr, "33220A"}, 1)) << sim.log();
    const std::string input =
        c.args[0] == "shell" ? "write FREQ 2000\nquery FREQ?\nBOGUS\nSYST:ERR?\nquit\n" : "";
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, c.args, quiet, input, 15000);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.errHas.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
    }
    const int stopped = sim.stop(SIGTERM);
    EXPECT_TRUE(stopped >= 0 && WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << sim.log();
  }
}

// wait-srq over the interrupt channel: fgsim calls back when another
// program's *OPC raises its summary bit while visa-shell waits; with none,
// the wait ends in its time-out.
TEST(ConsoleOverVxi11, WaitsForAServiceRequest) {
  const std::vector<std::string> quiet = {"VISA_SYSFS=/nonexistent", "VISA_FIND_PATHS=",
                                          "VISA_FIND_NETWORK="};
  const std::string addr = "TCPIP0::127.0.0.1";
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", kHost, "33220A"}, 1)) << sim.log();
  const e2e::Run setUp =
      e2e::runWith(VISA_SHELL_BIN, {"write", addr, "*CLS;*ESE 1;*SRE 32"}, quiet, "");
  ASSERT_EQ(setUp.status, 0) << setUp.err;
  e2e::Run waited{};
  std::thread waiter([&] {
    waited = e2e::runWith(VISA_SHELL_BIN, {"wait-srq", addr, "10000"}, quiet, "", 15000);
  });
  const bool enabled = sim.waitLog("service requests enabled", 10000);
  const e2e::Run opc = e2e::runWith(VISA_SHELL_BIN, {"write", addr, "*OPC"}, quiet, "");
  waiter.join();
  ASSERT_TRUE(enabled) << sim.log();
  EXPECT_EQ(opc.status, 0) << opc.err;
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.out, "96\n");
  EXPECT_EQ(waited.err, "");
  const e2e::Run none = e2e::runWith(VISA_SHELL_BIN, {"wait-srq", addr, "100"}, quiet, "");
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "visa-shell: TCPIP0::127.0.0.1::INSTR: no service request within 100 ms\n");
}

// visa-shell's wait-srq over VXI-11: a request already held is seen at once,
// a later one comes over the interrupt channel, and none is a time-out.
TEST(ConsoleOverVxi11, WaitsForServiceRequests) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", kHost, "33220A"}, 1)) << sim.log();
  const e2e::Run run = e2e::runWith(
      VISA_SHELL_BIN, {"shell", "TCPIP0::127.0.0.1"}, {},
      "*CLS;*ESE 1;*SRE 32;*OPC\nwait-srq 5000\n*CLS\nstb\n*OPC\nwait-srq 5000\n*CLS\n"
      "wait-srq 50\nquit\n",
      15000);
  EXPECT_EQ(run.out, "96\n0\n96\n") << run.err;
  EXPECT_NE(run.err.find("no service request within 50 ms"), std::string::npos) << run.err;
  EXPECT_NE(sim.log().find("service request to 127.0.0.1"), std::string::npos) << sim.log();
}

}  // namespace
