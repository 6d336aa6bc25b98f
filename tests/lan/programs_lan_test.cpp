// programs_lan_test.cpp - ondra, velkar and visa-shell run whole over VXI-11
// against fgsim on loopback, in the executable's own network namespace
// (netns_main.cpp). What the programs print and their exit status are
// compared exactly, as over the serial line and USB; what the instrument
// received is read back from fgsim's log (every line it took, in order) and
// its state from what it prints when stopped. fgsim's misbehaviour modes
// (silent, drop, garbage) make the fault rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "netns.h"

namespace {

const char kHost[] = "127.0.0.1";
const std::string kIdn = "Agilent Technologies,33220A,SIM0000001,1.00-sim";

// ondra's and velkar's texts, as in their serial and USB runs.
const std::string kOndraDone = "\nProgram Completed Successfully.\n";
std::string ondraRefused(const std::string &message) {
  return "Clear operation completed successfully.\n\n" + message +
         "\nProgram Run Fail. Terminating...\n";
}
const std::string kMode = "BURST MODE = TRIG\n";
const std::string kVelkarDone = "\nProgram Completed Successfully.\n";
std::string velkarRefused(const std::string &message) {
  return "Flush Bead buffer successfully.\n"
         "Flush Write buffer successfully.\n"
         "Clear operation completed successfully.\n"
         "\n" + message + "\nProgram Run Fail. Terminating...\n";
}
const std::string kPrepare =
    "OUTPUT OFF\nAM:STAT OFF\nFM:STAT OFF\nPM:STAT OFF\nFSK:STAT OFF\n"
    "PWM:STAT OFF\nSWE:STAT OFF\nBURS:STAT OFF\nPWM:STAT OFF\nBURST:MODE TRIG\n";
const std::string kState = "FREQUENCY?\nFUNCTION?\nFUNC?\nBURST:MODE?\n";
const std::string kEnable = "BURS:STAT ON\nBURS:STAT?\nOUTPUT ON\nOUTPUT?\n*WAI\n";
const std::string kInternalRiseReadBack =
    "BURST CYCLES = 5.0000000e+0\n"
    "TRIGGER SOURCE = IMM\n"
    "TRIGGER OUTPUT = 1\n"
    "TRIGGER OUTPUT SLOPE = POS\n"
    "PHASE UNIT = DEG\n"
    "START PHASE = 90.000000e+0\n"
    "BURST PERIOD = 500.00000e-3\n"
    "BURST = 1\n"
    "OUTPUT = 1\n";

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
    all += unescape(text);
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

struct ProgramRun {
  const char *what;
  std::string bin;
  std::vector<std::string> args;
  std::string device;    // the LAN device the program talks to
  std::string received;  // every byte that device took
  std::string err, out;
  int status;
  std::string state;  // fgsim's last word on the device
};

// fgsim serves a 33220A as inst0 and an FG503 behind a gateway, gpib0,5.
const std::vector<std::string> kBench = {"--lan", kHost, "33220A", "FG503@gpib0,5"};

const ProgramRun kRuns[] = {
    {"ondra on an FG503 behind a gateway",
     ONDRA_BIN,
     {"TCPIP0::127.0.0.1::gpib0,5", "SIN", "1000", "2", "0.5"},
     "gpib0,5",
     "SIN\r\n1000.000000HZ\r\n1.000000V\r\n0.500000Vof\r\n",
     e2e::kSessionOpened + kOndraDone,
     "",
     0,
     "gpib0,5 FG503 FUNC=SIN FREQ=1000 AMP=1 OFFS=0.5 refused=0"},
    {"ondra refused after its amplitude: nothing more is sent",
     ONDRA_BIN,
     {"TCPIP0::127.0.0.1::gpib0,5", "sin", "1000", "5", "3"},
     "gpib0,5",
     "sin\r\n1000.000000HZ\r\n2.500000V\r\n",
     e2e::kSessionOpened + ondraRefused("Excess Offs range. Limit:Offs<=2.500000E+00\n"),
     "",
     1,
     "gpib0,5 FG503 FUNC=SIN FREQ=1000 AMP=2.5 OFFS=0 refused=0"},
    {"velkar on a 33220A as inst0",
     VELKAR_BIN,
     {"TCPIP0::127.0.0.1", "5", "INT", "RISE", "DEG", "90", "0.5"},
     "inst0",
     kPrepare + kState +
         "BURST:NCYCLES 5\nBURST:NCYCLES?\n"
         "TRIGGER:SOURCE IMM\nTRIGGER:SOURCE?\n"
         "OUTPUT:TRIGGER ON\nOUTPUT:TRIGGER:SLOPE POS\nOUTPUT:TRIGGER?\n"
         "OUTPUT:TRIGGER:SLOPE?\n"
         "UNIT:ANGLE DEG\nUNIT:ANGLE?\n"
         "BURST:PHASE 90\nBURST:PHASE?\n"
         "BURST:INTERNAL:PERIOD 0.5\nBURST:INTERNAL:PERIOD?\n" +
         kEnable,
     e2e::kSessionOpened + kMode + kVelkarDone,
     kInternalRiseReadBack,
     0,
     ""},
    // Without Period the burst period is 10 ms: 10 cycles at 1 kHz do not
    // fit, and the count is refused before it is sent.
    {"velkar refused a count too large for the period: nothing more is sent",
     VELKAR_BIN,
     {"TCPIP0::127.0.0.1", "10", "INT", "OFF", "DEG", "0"},
     "inst0",
     kPrepare + kState,
     e2e::kSessionOpened + kMode +
         velkarRefused("Error #cyc input.\nIf Trgsou=INT, 1 >= #cyc < 1.000000E+01\n"),
     "",
     1,
     ""},
};

TEST(ProgramsOverVxi11, FullRunsExactToTheByte) {
  for (const ProgramRun &r : kRuns) {
    SCOPED_TRACE(r.what);
    lantest::Fgsim sim;
    ASSERT_TRUE(sim.start(kBench, 2)) << sim.log();
    const e2e::Run run = e2e::runPlain(r.bin, r.args, 15000);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_EQ(run.err, r.err);
    EXPECT_EQ(run.out, r.out);
    const int stopped = sim.stop(SIGTERM);
    EXPECT_TRUE(stopped >= 0 && WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << sim.log();
    EXPECT_EQ(receivedBy(sim.log(), r.device), r.received) << sim.log();
    if (!r.state.empty()) {
      EXPECT_EQ(finalState(sim.out(), r.device), r.state) << sim.out();
    }
  }
}

// The console status line as a fresh velkar shows failed reads (carriage
// return, spinner, blank, the text padded to the longest so far plus one).
struct StatusLine {
  std::size_t width = 0;
  int phase = 0;
  std::string show(const std::string &text) {
    if (text.size() >= width) width = text.size() + 1;
    std::string s = "\r";
    s += "|/-\\"[phase];
    phase = (phase + 1) % 4;
    s += ' ';
    for (std::size_t i = 0; i < width && i < 77; i++) s += i < text.size() ? text[i] : ' ';
    return s;
  }
};
const char kReadFailure[] = "\nFailure reading in viRead statement...                      \n";
const char kGiveUp[] = "\nGiving up on viRead.                 \n\n";

// velkar's two failed read attempts, each followed by its reason if the
// status has a text, then the give-up report.
std::string twoFailedReads(const std::string &first, const std::string &second) {
  StatusLine line;
  std::string s = line.show(kReadFailure);
  if (!first.empty()) s += line.show(first);
  s += line.show(kReadFailure);
  if (!second.empty()) s += line.show(second);
  return s + kGiveUp;
}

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
  const std::vector<std::string> ondra = {"TCPIP0::127.0.0.1", "SIN", "1000", "2", "0.5"};
  const std::vector<std::string> velkar = {"TCPIP0::127.0.0.1", "5", "INT", "OFF", "DEG", "0",
                                           "0.5"};
  const std::string ondraSent = "SIN\r\n1000.000000HZ\r\n1.000000V\r\n0.500000Vof\r\n";
  const std::string velkarSent = kPrepare + "FREQUENCY?\n";
  const std::string opened = e2e::kSessionOpened;
  const LanFault faults[] = {
      // Two 3 s time-outs, each followed by a 3 s pause.
      {"silent", VELKAR_BIN, velkar, 1,
       opened + twoFailedReads("The session TIMED OUT.\n", "The session TIMED OUT.\n"),
       velkarSent, 14500},
      // The connection lost mid-reply: a status the report does not name.
      {"drop", VELKAR_BIN, velkar, 1, opened + twoFailedReads("", ""), velkarSent, 8000},
      // A reply that is not one: an I/O error; the link is gone after it.
      {"garbage", VELKAR_BIN, velkar, 1,
       opened + twoFailedReads("Unknown IO ERROR occurred.\n", ""), velkarSent, 8000},
      {"silent", ONDRA_BIN, ondra, 0, opened + kOndraDone, ondraSent, 2000},
      {"drop", ONDRA_BIN, ondra, 0, opened + kOndraDone, ondraSent, 2000},
      {"garbage", ONDRA_BIN, ondra, 0, opened + kOndraDone, ondraSent, 2000},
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

}  // namespace
