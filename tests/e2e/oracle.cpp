// oracle.cpp - the programs' texts and the table of cases (see oracle.h).
#include "oracle.h"

#include <gtest/gtest.h>

#include <cctype>

#include "harness.h"

namespace oracle {

/* ---- The programs' texts ------------------------------------------------ */

const char kDone[] = "\nProgram Completed Successfully.\n";

const char kOndraUsage[] =
    "Software Info: ONDRA V1.00 by Tarn, Jan 2008\n"
    "Hardware: MOTECH FG503.\n"
    "Software Description: Set up & output desired waveform on FG503.\n\n"
    "USE FORMAT:\n"
    "ondra Addr Func Freq Amp Offs\n"
    "\n"
    "Addr: The address of the desired device.\n"
    "         e.g.USB1::1689::869::C020200::0\n"
    "Func: Desired function output.x=no change\n"
    "         Range: SIN,SQU,TRI,RUP,RDW,DC\n"
    "Freq: Desired frequency.x=no change\n"
    "         Range:10E-3~3E6(SIN,SQU),10E-3~20E3(TRI,RUP,RDW)\n"
    "Amp:  VPP amplitude.x=no change\n"
    "         Range:40E-3~20V\n"
    "Offs: Waveform offset.x=no change\n";

const char kVelkarUsage[] =
    "Hardware: Agilent 33220A.\n"
    "Software Description: Set & enable burst (cycle) funciton.\n\n"
    "USE FORMAT:\n"
    "velkar Addr #cyc Trgsou Trgout Angle Phase Period(optional)\n"
    "Addr:    The address of the desired device.\n"
    "            e.g.USB1::1689::869::C020200::0\n"
    "#cyc:    Number of burst cycle. #cyc < Period * Waveform Frequency (Trgsou=INT)\n"
    "            e.g. MAX,MIN,INF,1~50E3.\n"
    "Trgsou:  Choose trigger source.MAN uses prell.exe to send trigger signal.\n"
    "            e.g. INT,EXR,EXF,MAN\n"
    "Trgout:  Trun on trigger output.\n"
    "            e.g. OFF,RISE,FALL\n"
    "Angle:   Desired Phase unit.\n"
    "            e.g. DEG,RAD\n"
    "Phase:   Desired starting Phase.\n"
    "\t         e.g. -360~360(DEG), -2~2(RAD)\n"
    "Period(Optional): Desired burst period ONLY when Trgsouc=INT.\n"
    "                  e.g. MAX,MIN,1E-6~500E0.\n";

std::string ondraRefused(const std::string &message) {
  return "Clear operation completed successfully.\n\n" + message +
         "\nProgram Run Fail. Terminating...\n";
}

std::string velkarRefused(const std::string &message) {
  return "Flush Bead buffer successfully.\n"
         "Flush Write buffer successfully.\n" +
         ondraRefused(message);
}

const char kRmOpened[] = "VISA session established successfully.\n";
const char kOndraAddrError[] = "Error Addr input. Address too long.\n";
const char kVelkarAddrError[] = "Error Addr input. Too long.\n";

std::string cycLimit(const std::string &bound) {
  return "Error #cyc input.\nIf Trgsou=INT, 1 >= #cyc < " + bound + "\n";
}

const char kTimedOut[] = "The session TIMED OUT.\n";
const char kIoError[] = "Unknown IO ERROR occurred.\n";

const char kPrepare[] =
    "OUTPUT OFF\nAM:STAT OFF\nFM:STAT OFF\nPM:STAT OFF\nFSK:STAT OFF\n"
    "PWM:STAT OFF\nSWE:STAT OFF\nBURS:STAT OFF\nPWM:STAT OFF\nBURST:MODE TRIG\n";
const char kState[] = "FREQUENCY?\nFUNCTION?\nFUNC?\nBURST:MODE?\n";
const char kEnable[] = "BURS:STAT ON\nBURS:STAT?\nOUTPUT ON\nOUTPUT?\n*WAI\n";
const char kMode[] = "BURST MODE = TRIG\n";

namespace {

// The console status line as a fresh process shows it (each text through
// msg: carriage return, spinner, blank, the text padded to the longest so
// far plus one, at most 77 characters).
struct StatusLine {
  size_t width = 0;
  int phase = 0;
  std::string show(const std::string &text) {
    if (text.size() >= width) width = text.size() + 1;
    std::string s = "\r";
    s += "|/-\\"[phase];
    phase = (phase + 1) % 4;
    s += ' ';
    for (size_t i = 0; i < width && i < 77; i++) s += i < text.size() ? text[i] : ' ';
    return s;
  }
};

}  // namespace

std::string twoFailedReads(const std::string &first, const std::string &second) {
  const char failure[] = "\nFailure reading in viRead statement...                      \n";
  StatusLine line;
  std::string s = line.show(failure);
  if (!first.empty()) s += line.show(first);
  s += line.show(failure);
  if (!second.empty()) s += line.show(second);
  return s + "\nGiving up on viRead.                 \n\n";
}

const std::vector<std::string> kOndraArgs = {"SIN", "1000", "2", "0.5"};
const char kOndraSent[] = "SIN\r\n1000.000000HZ\r\n1.000000V\r\n0.500000Vof\r\n";
const std::vector<std::string> kVelkarArgs = {"5", "INT", "OFF", "DEG", "0", "0.5"};
const char kVelkarSent[] =
    "OUTPUT OFF\nAM:STAT OFF\nFM:STAT OFF\nPM:STAT OFF\nFSK:STAT OFF\n"
    "PWM:STAT OFF\nSWE:STAT OFF\nBURS:STAT OFF\nPWM:STAT OFF\nBURST:MODE TRIG\n"
    "FREQUENCY?\nFUNCTION?\nFUNC?\nBURST:MODE?\n"
    "BURST:NCYCLES 5\nBURST:NCYCLES?\nTRIGGER:SOURCE IMM\nTRIGGER:SOURCE?\n"
    "OUTPUT:TRIGGER OFF\nOUTPUT:TRIGGER?\nUNIT:ANGLE DEG\nUNIT:ANGLE?\n"
    "BURST:PHASE 0\nBURST:PHASE?\nBURST:INTERNAL:PERIOD 0.5\nBURST:INTERNAL:PERIOD?\n"
    "BURS:STAT ON\nBURS:STAT?\nOUTPUT ON\nOUTPUT?\n*WAI\n";
const char kVelkarOut[] =
    "BURST CYCLES = 5.0000000e+0\n"
    "TRIGGER SOURCE = IMM\n"
    "TRIGGER OUTPUT = 0\n"
    "PHASE UNIT = DEG\n"
    "START PHASE = +0.0000000e0\n"
    "BURST PERIOD = 500.00000e-3\n"
    "BURST = 1\n"
    "OUTPUT = 1\n";

/* ---- Transports ---------------------------------------------------------- */

const char *name(Transport t) {
  switch (t) {
    case kSerial: return "Serial";
    case kAsrl: return "SerialLowerCase";
    case kUsb: return "Usb";
    case kSim: return "Sim";
    case kVxi11: return "Vxi11";
    case kSocket: return "Socket";
    case kHislip: return "Hislip";
  }
  return "?";
}

std::string opened(Transport t) { return t == kSerial ? e2e::kSerialOpened : e2e::kSessionOpened; }

bool seesBytes(Transport t) { return t != kSim; }

const char *binary(Program p) { return p == kOndra ? ONDRA_BIN : VELKAR_BIN; }
const char *model(Program p) { return p == kOndra ? "FG503" : "33220A"; }

/* ---- The table ----------------------------------------------------------- */

namespace {

using Rows = std::vector<Case>;

// An ondra row: every byte the generator receives, standard error after the
// opening lines, the exit status; standard output stays empty.
Case ondra(std::vector<std::string> args, std::string sent, std::string err, int status) {
  Case c{kOndra, std::move(args), status, std::move(err), std::move(sent)};
  c.out = "";
  return c;
}

const char kParseError[] = "Invalid resource reference specified. Parsing error.\n";

// ondra's refusals of a wave shape, a frequency for the wide and the
// narrow range, an amplitude.
const std::string funcErr = ondraRefused("Error Func input. Range: SIN,SQU,TRI,RUP,RDW,DC\n");
const std::string wideErr = ondraRefused("Error Freq input. Range:1E-3~3E6\n");
const std::string narrowErr = ondraRefused("Error Freq input. Range:1E-3~20E3\n");
const std::string ampErr = ondraRefused("Error Amp input. Range:40E-3~20\n");

std::string offsLimit(const std::string &limit) {
  return ondraRefused("Excess Offs range. Limit:Offs<=" + limit + "\n");
}

void addOndra(Rows *t) {
  const std::string done = kDone;
  const Rows rows = {
      // A whole run, on the spelling asrl too (no line set-up then); the
      // generator is left as asked.
      [] {
        Case c = ondra(kOndraArgs, kOndraSent, kDone, 0);
        c.on = kEvery | kAsrl;
        c.state = "FG503 FUNC=SIN FREQ=1000 AMP=1 OFFS=0.5 refused=0";
        return c;
      }(),
      // Wave shapes: the first three letters decide (two for DC).
      ondra({"Square", "x", "x", "x"}, "Square\r\n", done, 0),
      ondra({"DC", "x", "x", "x"}, "DC\r\n", done, 0),
      ondra({"dc2", "x", "x", "x"}, "dc2\r\n", done, 0),
      ondra({"SINE", "x", "x", "x"}, "SINE\r\n", done, 0),
      ondra({"rUp", "x", "x", "x"}, "rUp\r\n", done, 0),
      ondra({"rdw", "x", "x", "x"}, "rdw\r\n", done, 0),
      ondra({"s", "x", "x", "x"}, "", funcErr, 1),
      ondra({"si", "x", "x", "x"}, "", funcErr, 1),
      ondra({"", "x", "x", "x"}, "", funcErr, 1),
      ondra({"X", "1000", "x", "x"}, "1000.000000HZ\r\n", done, 0),
      ondra({"xyz", "x", "x", "x"}, "", done, 0),
      // The longest shape that fits the 16-character copy, and one more.
      ondra({"sinewave1234567", "x", "x", "x"}, "sinewave1234567\r\n", done, 0),
      ondra({"sinewave12345678", "x", "x", "x"}, "", funcErr, 1),
      // Frequency limits follow the wave shape.
      ondra({"sin", "0.01", "x", "x"}, "sin\r\n", wideErr, 1),
      ondra({"sin", "0.0100001", "x", "x"}, "sin\r\n0.010000HZ\r\n", done, 0),
      ondra({"sin", "1234.567", "x", "x"}, "sin\r\n1234.567017HZ\r\n", done, 0),
      ondra({"sin", " +1e3", "x", "x"}, "sin\r\n1000.000000HZ\r\n", done, 0),
      ondra({"sin", "3000000", "x", "x"}, "sin\r\n3000000.000000HZ\r\n", done, 0),
      ondra({"sin", "3000000.1", "x", "x"}, "sin\r\n3000000.000000HZ\r\n", done, 0),
      ondra({"sin", "3000000.2", "x", "x"}, "sin\r\n", wideErr, 1),
      ondra({"Square", "3000000", "x", "x"}, "Square\r\n3000000.000000HZ\r\n", done, 0),
      ondra({"tri", "20000", "x", "x"}, "tri\r\n20000.000000HZ\r\n", done, 0),
      ondra({"tri", "20000.001", "x", "x"}, "tri\r\n", narrowErr, 1),
      ondra({"tri", "30000", "2", "0.5"}, "tri\r\n", narrowErr, 1),
      ondra({"DC", "20000.001", "x", "x"}, "DC\r\n", narrowErr, 1),
      ondra({"rup", "3000000", "x", "x"}, "rup\r\n", narrowErr, 1),
      // Without a shape the widest range applies.
      ondra({"x", "3000000", "x", "x"}, "3000000.000000HZ\r\n", done, 0),
      ondra({"x", "3000000.2", "x", "x"}, "", wideErr, 1),
      ondra({"x", "0.01", "x", "x"}, "", wideErr, 1),
      // Texts without a decimal number count as 0.
      ondra({"sin", "abc", "x", "x"}, "sin\r\n", wideErr, 1),
      ondra({"sin", "nan", "x", "x"}, "sin\r\n", wideErr, 1),
      ondra({"sin", "inf", "x", "x"}, "sin\r\n", wideErr, 1),
      ondra({"sin", "0x1000", "x", "x"}, "sin\r\n", wideErr, 1),
      // Amplitude limits apply to half the value.
      ondra({"x", "x", "0.08", "x"}, "", ampErr, 1),
      ondra({"x", "x", "0.0800001", "x"}, "0.040000V\r\n", done, 0),
      ondra({"x", "x", "2", "x"}, "1.000000V\r\n", done, 0),
      ondra({"x", "x", "40", "x"}, "20.000000V\r\n", done, 0),
      ondra({"x", "x", "41", "x"}, "", ampErr, 1),
      ondra({"x", "x", "nan", "x"}, "", ampErr, 1),
      ondra({"x", "x", "", "x"}, "", ampErr, 1),
      // The offset limit depends on the amplitude's band. A = 2: 5 - A.
      ondra({"x", "x", "4", "3"}, "2.000000V\r\n3.000000Vof\r\n", done, 0),
      ondra({"x", "x", "4", "3.1"}, "2.000000V\r\n", offsLimit("3.000000E+00"), 1),
      ondra({"x", "x", "4", "-100"}, "2.000000V\r\n-100.000000Vof\r\n", done, 0),
      // Band edges: A = 1 and A = 10 belong to the 5 - A band.
      ondra({"x", "x", "2", "4"}, "1.000000V\r\n4.000000Vof\r\n", done, 0),
      ondra({"x", "x", "20", "5.1"}, "10.000000V\r\n", offsLimit("5.000000E+00"), 1),
      // A = 0.5: limit 1 - A.
      ondra({"x", "x", "1", "0.5"}, "0.500000V\r\n0.500000Vof\r\n", done, 0),
      ondra({"x", "x", "1", "0.6"}, "0.500000V\r\n", offsLimit("5.000000E-01"), 1),
      // A just above 0.05: limit 0.1 - A.
      ondra({"x", "x", "0.1", "0.04"}, "0.050000V\r\n0.040000Vof\r\n", done, 0),
      ondra({"x", "x", "0.1", "0.06"}, "0.050000V\r\n", offsLimit("5.000000E-02"), 1),
      ondra({"x", "x", "0.1", "-1"}, "0.050000V\r\n-1.000000Vof\r\n", done, 0),
      ondra({"x", "x", "0.1", "abc"}, "0.050000V\r\n0.000000Vof\r\n", done, 0),
      // A = 15: no limit; nor without an amplitude.
      ondra({"x", "x", "30", "1000"}, "15.000000V\r\n1000.000000Vof\r\n", done, 0),
      ondra({"x", "x", "x", "1000"}, "1000.000000Vof\r\n", done, 0),
      // Settings before a refusal stay sent, and stay in effect.
      [&] {
        Case c = ondra({"sin", "1000", "5", "3"}, "sin\r\n1000.000000HZ\r\n2.500000V\r\n",
                       offsLimit("2.500000E+00"), 1);
        c.state = "FG503 FUNC=SIN FREQ=1000 AMP=2.5 OFFS=0 refused=0";
        return c;
      }(),
      ondra({"sin", "1000", "5", "2"}, "sin\r\n1000.000000HZ\r\n2.500000V\r\n2.000000Vof\r\n",
            done, 0),
  };
  t->insert(t->end(), rows.begin(), rows.end());
}

// ondra's argument count, lengths and address.
void addOndraArguments(Rows *t) {
  const std::string done = kDone;
  const std::string addrErr = kOndraAddrError;
  const size_t n = 100000;
  const std::string digits(n, '9');
  const std::string marker = "x" + std::string(n - 1, 'y');
  const std::string shape = "sin" + std::string(n - 3, 'e');
  const std::string thousand = "1000." + std::string(n - 5, '0');
  // The usage text and nothing sent: no arguments, four, six.
  auto usage = [](std::vector<std::string> args) {
    Case c = ondra(std::move(args), "", kOndraUsage, 1);
    c.opens = false;
    c.argv = c.args.empty() ? std::optional<std::vector<std::string>>(c.args) : std::nullopt;
    c.on = c.argv ? unsigned(kSim) : kEvery;
    return c;
  };
  // An address given whole: "%s::INSTR" of 9993 characters no longer fits
  // the 10000-byte buffer; one character less is tried as a resource.
  auto addr = [](std::string a, std::string err) {
    Case c = ondra({}, "", std::move(err), 1);
    c.opens = false;
    c.argv = {{std::move(a), "sin", "1000", "2", "0"}};
    c.on = kSim;
    return c;
  };
  const Rows rows = {
      usage({}),
      usage({"sin", "1000", "2"}),
      usage({"sin", "1000", "2", "0", "extra"}),
      ondra({shape, "x", "x", "x"}, "", funcErr, 1),
      ondra({marker, marker, marker, marker}, "", done, 0),
      ondra({"sin", digits, "x", "x"}, "sin\r\n", wideErr, 1),
      ondra({"sin", thousand, "x", "x"}, "sin\r\n1000.000000HZ\r\n", done, 0),
      ondra({"x", "x", digits, "x"}, "", ampErr, 1),
      ondra({"x", "x", thousand.substr(0, n - 3), "x"}, "", ampErr, 1),
      ondra({"x", "x", "4", digits}, "2.000000V\r\n", offsLimit("3.000000E+00"), 1),
      ondra({"x", "x", "4", "1" + thousand.substr(4)}, "2.000000V\r\n1.000000Vof\r\n", done, 0),
      addr(std::string(9993, 'A'), addrErr),
      addr(std::string(100000, 'A'), addrErr),
      addr(std::string(9992, 'A'), kRmOpened + ondraRefused(kParseError)),
      // A SOCKET resource with "::INSTR" appended is no resource.
      [] {
        Case c = ondra(kOndraArgs, "", kRmOpened + ondraRefused(kParseError), 1);
        c.opens = false;
        c.on = kSocket;
        return c;
      }(),
  };
  t->insert(t->end(), rows.begin(), rows.end());
}

// A velkar row: the commands the generator must receive in a row, standard
// error between the opening lines and the end, and the message of a
// refusal ("" for a run that completes).
Case velkar(std::vector<std::string> args, std::string sent, const std::string &err,
            const std::string &refusal, std::string absent = "",
            std::vector<std::string> settings = {}) {
  Case c{kVelkar, std::move(args), refusal.empty() ? 0 : 1,
         err + (refusal.empty() ? std::string(kDone) : velkarRefused(refusal)),
         std::move(sent)};
  c.part = true;
  c.absent = std::move(absent);
  c.settings = std::move(settings);
  return c;
}

// A velkar row on the serial line only, its generator giving replies that
// no model gives (in a state no model takes).
Case onSerial(Case c, std::map<std::string, std::string> replies) {
  c.replies = std::move(replies);
  c.on = kSerial;
  return c;
}

// Whole runs: every byte compared, and the generator's state at the end.
void addVelkarRuns(Rows *t) {
  const std::string head = std::string(kPrepare) + kState;
  const std::string mode = kMode;
  Case rise{kVelkar, {"5", "INT", "RISE", "DEG", "90", "0.5"}, 0, mode + kDone,
            head +
                "BURST:NCYCLES 5\nBURST:NCYCLES?\n"
                "TRIGGER:SOURCE IMM\nTRIGGER:SOURCE?\n"
                "OUTPUT:TRIGGER ON\nOUTPUT:TRIGGER:SLOPE POS\nOUTPUT:TRIGGER?\n"
                "OUTPUT:TRIGGER:SLOPE?\n"
                "UNIT:ANGLE DEG\nUNIT:ANGLE?\n"
                "BURST:PHASE 90\nBURST:PHASE?\n"
                "BURST:INTERNAL:PERIOD 0.5\nBURST:INTERNAL:PERIOD?\n" +
                kEnable,
            "BURST CYCLES = 5.0000000e+0\n"
            "TRIGGER SOURCE = IMM\n"
            "TRIGGER OUTPUT = 1\n"
            "TRIGGER OUTPUT SLOPE = POS\n"
            "PHASE UNIT = DEG\n"
            "START PHASE = 90.000000e+0\n"
            "BURST PERIOD = 500.00000e-3\n"
            "BURST = 1\n"
            "OUTPUT = 1\n"};
  rise.state =
      "33220A FUNC=SIN FREQ=1000 OUTP=1 BURS=1 BURS:MODE=TRIG NCYC=5 PER=0.5 PHAS=90DEG "
      "TRIG:SOUR=IMM TRIG:SLOP=POS OUTP:TRIG=1 OUTP:TRIG:SLOP=POS UNIT:ANGL=DEG errors=0";
  // External falling edge: the Period argument is ignored altogether.
  Case fall{kVelkar, {"INF", "EXF", "OFF", "RAD", "1", "1E-3"}, 0, mode + kDone,
            head +
                "BURST:NCYCLES INF\nBURST:NCYCLES?\n"
                "TRIGGER:SLOP NEG\nTRIGGER:SOURCE EXT\nTRIGGER:SOURCE?\nTRIGGER:SLOPE?\n"
                "OUTPUT:TRIGGER OFF\nOUTPUT:TRIGGER?\n"
                "UNIT:ANGLE RAD\nUNIT:ANGLE?\n"
                "BURST:PHASE 3.141593E+00\nBURST:PHASE?\n" +
                kEnable,
            "BURST CYCLES = 99.000000e+36\n"
            "TRIGGER SOURCE = EXT\n"
            "TRIGGER EDGE = NEG\n"
            "TRIGGER OUTPUT = 0\n"
            "PHASE UNIT = RAD\n"
            "START PHASE = 3.1415930e+0\n"
            "BURST = 1\n"
            "OUTPUT = 1\n"};
  fall.state =
      "33220A FUNC=SIN FREQ=1000 OUTP=1 BURS=1 BURS:MODE=TRIG NCYC=INF PER=0.01 "
      "PHAS=180.0000198DEG TRIG:SOUR=EXT TRIG:SLOP=NEG OUTP:TRIG=0 OUTP:TRIG:SLOP=POS "
      "UNIT:ANGL=RAD errors=0";
  Case plain{kVelkar, kVelkarArgs, 0, mode + kDone, kVelkarSent, kVelkarOut};
  // Only an address written ASRL gets the serial line set up; asrl opens
  // the session all the same.
  Case lower = velkar({"5", "EXR", "OFF", "DEG", "0"}, kPrepare, mode, "");
  lower.on = kEvery | kAsrl;
  // The usage text and nothing sent: no arguments, five, eight.
  auto usage = [](std::vector<std::string> args) {
    Case c{kVelkar, std::move(args), 1, kVelkarUsage, "", std::string()};
    c.opens = false;
    if (c.args.empty()) {
      c.argv = c.args;
      c.on = kSim;
    }
    return c;
  };
  // Addr is refused before any session is opened.
  Case addr{kVelkar, {}, 1, kVelkarAddrError, "", std::string()};
  addr.opens = false;
  addr.argv = {{"SIM::33220A" + std::string(10000, 'A'), "5", "INT", "OFF", "DEG", "0"}};
  addr.on = kSim;
  Case socket{kVelkar, kVelkarArgs, 1, kRmOpened + velkarRefused(kParseError), "",
              std::string()};
  socket.opens = false;
  socket.on = kSocket;
  const Rows rows = {rise,
                     fall,
                     plain,
                     lower,
                     usage({}),
                     usage({"5", "INT", "OFF", "DEG"}),
                     usage({"5", "INT", "OFF", "DEG", "0", "0.5", "extra"}),
                     addr,
                     socket};
  t->insert(t->end(), rows.begin(), rows.end());
}

const char kCycRange[] = "Error #cyc inputs. e.g. MAX,MIN,INF,1~50E3.\n";
const char kInfNotice[] =
    "Sin & Square waveforms above 6E6 Hz only #cyc=INF is applicable.\n"
    "Program is applying INF.\n";

std::string ncycles(const std::string &text) {
  return std::string(kPrepare) + kState + "BURST:NCYCLES " + text + "\nBURST:NCYCLES?\n";
}

void addVelkarCycles(Rows *t) {
  const std::string head = std::string(kPrepare) + kState;
  const std::string mode = kMode;
  const std::string noiseDc = "velkar does not support NOISE, DC funcitons.\n";
  const std::vector<std::string> ext = {"EXR", "OFF", "DEG", "0"};
  auto cyc = [&](const std::string &n) {
    std::vector<std::string> a{n};
    a.insert(a.end(), ext.begin(), ext.end());
    return a;
  };
  const Rows rows = {
      // Counts within 1 to 50000 go out as typed; keywords by their first letters.
      velkar(cyc("1"), ncycles("1"), mode, ""),
      velkar(cyc("50000"), ncycles("50000"), mode, ""),
      velkar(cyc("2.5"), ncycles("2.5"), mode, ""),
      velkar(cyc("1e3"), ncycles("1e3"), mode, ""),
      velkar(cyc("10abc"), ncycles("10abc"), mode, ""),
      velkar(cyc("maximum"), ncycles("MAX"), mode, ""),
      velkar(cyc("mAx"), ncycles("MAX"), mode, ""),
      velkar(cyc("minimal"), ncycles("MIN"), mode, ""),
      velkar(cyc("Infinite"), ncycles("INF"), mode, ""),
      velkar(cyc("i"), ncycles("INF"), mode, ""),
      // Out of range or not a number: hexadecimal and NAN count as 0.
      velkar(cyc("0.99"), head, mode, kCycRange, "BURST:NCYCLES"),
      velkar(cyc("50000.01"), head, mode, kCycRange, "BURST:NCYCLES"),
      velkar(cyc("abc"), head, mode, kCycRange, "BURST:NCYCLES"),
      velkar(cyc("M"), head, mode, kCycRange, "BURST:NCYCLES"),
      velkar(cyc("0x10"), head, mode, kCycRange, "BURST:NCYCLES"),
      velkar(cyc("nan"), head, mode, kCycRange, "BURST:NCYCLES"),
      // NOISE and DC are refused before the burst mode is read; only the
      // FUNC? reply counts, upper case only.
      velkar(cyc("5"), std::string(kPrepare) + "FREQUENCY?\nFUNCTION?\nFUNC?\n", "", noiseDc,
             "BURST:MODE?", {"FUNC=DC"}),
      velkar(cyc("5"), "FUNC?\n", "", noiseDc, "BURST:MODE?", {"FUNC=NOIS"}),
      onSerial(velkar(cyc("5"), ncycles("5"), mode, ""), {{"FUNCTION?\n", "dc\n"},
                                                          {"FUNC?\n", "dc\n"}}),
      onSerial(velkar(cyc("5"), ncycles("5"), mode, ""), {{"FUNCTION?\n", "DC\n"}}),
      // Sine and square above 6 MHz: INF whatever #cyc says, with a notice.
      velkar(cyc("abc"), ncycles("INF"), mode + kInfNotice, "", "",
             {"FREQ=6.0000001E6", "FUNC=SQU"}),
      velkar({"5", "INT", "OFF", "DEG", "0"}, ncycles("INF"), mode + kInfNotice, "", "",
             {"FREQ=2E7", "FUNC=SIN"}),
      velkar({"abc", "INT", "OFF", "DEG", "0"},
             ncycles("INF") + "TRIGGER:SOURCE IMM\n", mode + kInfNotice, "", "",
             {"FREQ=7E6", "FUNC=SIN"}),
      velkar(cyc("5"), ncycles("5"), mode, "", "", {"FREQ=6E6", "FUNC=SIN"}),
      // Other shapes at any frequency (a ramp at 10 MHz: no model goes there).
      onSerial(velkar(cyc("5"), ncycles("5"), mode, ""),
               {{"FREQUENCY?\n", "+1.000000000000000E+07\n"},
                {"FUNCTION?\n", "RAMP\n"},
                {"FUNC?\n", "RAMP\n"}}),
      // Period 0.5 at 200 Hz holds fewer than 100 cycles.
      velkar({"99", "INT", "OFF", "DEG", "0", "0.5"}, ncycles("99"), mode, "", "", {"FREQ=200"}),
      velkar({"100", "INT", "OFF", "DEG", "0", "0.5"}, head, mode,
             cycLimit("1.000000E+02"), "BURST:NCYCLES",
             {"FREQ=200"}),
      // 1E-3 x 100 kHz lies just above 100 when kept in extended precision;
      // the period then fails its own bound (100 / 100 kHz + 200 ns).
      velkar({"100", "INT", "OFF", "DEG", "0", "1E-3"}, ncycles("100"), mode,
             "Period must > 1.000200E-03 ((#cyc/Waveform Freq)+200E-9)\n",
             "BURST:INTERNAL:PERIOD 1E-3", {"FREQ=1E5"}),
      // A Period keyword counts as 0 here.
      velkar({"5", "INT", "OFF", "DEG", "0", "MAX"}, head, mode,
             cycLimit("0.000000E+00"), "BURST:NCYCLES"),
      // Without Period the burst period will be 10 ms: 10 cycles at 1 kHz
      // do not fit, 9 do; nothing is sent after the refusal.
      velkar({"9", "INT", "OFF", "DEG", "0"}, ncycles("9"), mode, ""),
      [&] {
        Case c = velkar({"10", "Int", "OFF", "DEG", "0"}, head, mode,
                        cycLimit("1.000000E+01"));
        c.part = false;
        return c;
      }(),
      // Other trigger sources are not tied to the period.
      velkar({"5000", "EXR", "OFF", "DEG", "0", "1E-3"}, ncycles("5000"), mode, ""),
  };
  t->insert(t->end(), rows.begin(), rows.end());
}

void addVelkarSettings(Rows *t) {
  const std::string mode = kMode;
  const char trgsou[] = "Error Trgsou inputs. e.g. INT,EXR,EXF,MAN\n";
  const char trgout[] = "Error Trgout inputs. e.g. OFF,RISE,FALL\n";
  const char phase[] = "Error Phase input. e.g. MAX,MIN, -360~360(DEG), -2~2(RAD)\n";
  const char period[] = "Error Period inputs. e.g. MAX,MIN,1E-6~500E0.\n";
  const char angle[] = "Error Angle input. e.g. DEG,RAD\n";
  const std::string rising =
      "TRIGGER:SLOP POS\nTRIGGER:SOURCE EXT\nTRIGGER:SOURCE?\nTRIGGER:SLOPE?\n";
  const std::string falling =
      "TRIGGER:SLOP NEG\nTRIGGER:SOURCE EXT\nTRIGGER:SOURCE?\nTRIGGER:SLOPE?\n";
  const std::string imm = "BURST:NCYCLES?\nTRIGGER:SOURCE IMM\nTRIGGER:SOURCE?\nOUTPUT:TRIGGER";
  const std::string per = "BURST:INTERNAL:PERIOD";
  const Rows rows = {
      // Trigger source.
      velkar({"5", "IMMEDIATE", "OFF", "DEG", "0"}, imm, mode, ""),
      velkar({"MAX", "i", "OFF", "DEG", "0"}, imm, mode, ""),
      velkar({"5", "m", "OFF", "DEG", "0"},
             "BURST:NCYCLES?\nTRIGGER:SOURCE BUS\nTRIGGER:SOURCE?\nOUTPUT:TRIGGER", mode, ""),
      velkar({"5", "exr", "OFF", "DEG", "0"}, "BURST:NCYCLES?\n" + rising, mode, ""),
      velkar({"5", "EXRISE", "OFF", "DEG", "0"}, "BURST:NCYCLES?\n" + rising, mode, ""),
      velkar({"5", "eXf", "OFF", "DEG", "0"}, "BURST:NCYCLES?\n" + falling, mode, ""),
      velkar({"5", "EXT", "OFF", "DEG", "0"}, ncycles("5"), mode, trgsou, "TRIGGER:"),
      velkar({"5", "ex", "OFF", "DEG", "0"}, ncycles("5"), mode, trgsou, "TRIGGER:"),
      // Trigger output: ON counts as OFF by its first letter.
      velkar({"5", "EXR", "ON", "DEG", "0"},
             "TRIGGER:SLOPE?\nOUTPUT:TRIGGER OFF\nOUTPUT:TRIGGER?\nUNIT:ANGLE DEG\n", mode, ""),
      velkar({"5", "EXR", "rise", "DEG", "0"},
             "TRIGGER:SLOPE?\nOUTPUT:TRIGGER ON\nOUTPUT:TRIGGER:SLOPE POS\nOUTPUT:TRIGGER?\n"
             "OUTPUT:TRIGGER:SLOPE?\nUNIT:ANGLE DEG\n",
             mode, ""),
      velkar({"5", "EXR", "F", "DEG", "0"},
             "OUTPUT:TRIGGER ON\nOUTPUT:TRIGGER:SLOPE NEG\nOUTPUT:TRIGGER?\n", mode, ""),
      velkar({"5", "EXR", "HIGH", "DEG", "0"}, "TRIGGER:SLOPE?\n", mode, trgout, "OUTPUT:"),
      // Phase unit and start phase.
      velkar({"5", "EXR", "OFF", "DEG", "360"}, "UNIT:ANGLE DEG\nUNIT:ANGLE?\nBURST:PHASE 360\n",
             mode, ""),
      velkar({"5", "EXR", "OFF", "deg", "-360"}, "BURST:PHASE -360\nBURST:PHASE?\n", mode, ""),
      velkar({"5", "EXR", "OFF", "DEG", "360.5"}, "UNIT:ANGLE?\n", mode, phase, "BURST:PHASE"),
      velkar({"5", "EXR", "OFF", "radians", "2"},
             "UNIT:ANGLE RAD\nUNIT:ANGLE?\nBURST:PHASE 6.283185E+00\n", mode, ""),
      velkar({"5", "EXR", "OFF", "RAD", "-2"}, "BURST:PHASE -6.283185E+00\n", mode, ""),
      // The factor is 3.14159265, not a more precise pi (2.865133E-01).
      velkar({"5", "EXR", "OFF", "RAD", "0.0912"}, "BURST:PHASE 2.865132E-01\n", mode, ""),
      velkar({"5", "EXR", "OFF", "RAD", "2.1"}, "UNIT:ANGLE?\n", mode, phase, "BURST:PHASE"),
      velkar({"5", "EXR", "OFF", "RAD", "90"}, "UNIT:ANGLE?\n", mode, phase, "BURST:PHASE"),
      velkar({"5", "EXR", "OFF", "RAD", "minimum"}, "BURST:PHASE MIN\n", mode, ""),
      // An unknown unit is reported, not sent; the unit is still read back.
      velkar({"5", "EXR", "OFF", "grad", "MAX"}, "OUTPUT:TRIGGER?\nUNIT:ANGLE?\nBURST:PHASE MAX\n",
             mode + angle, "", "UNIT:ANGLE "),
      velkar({"5", "EXR", "OFF", "grad", "90"}, "UNIT:ANGLE?\n", mode + angle, phase,
             "BURST:PHASE"),
      // Burst period, for internal triggering only.
      velkar({"5", "EXF", "OFF", "DEG", "0", "1E-3"}, "BURST:PHASE?\nBURS:STAT ON\n", mode, "",
             per),
      velkar({"5", "INT", "OFF", "DEG", "0"},
             "BURST:PHASE?\nBURST:INTERNAL:PERIOD 10E-3\nBURST:INTERNAL:PERIOD?\nBURS:STAT ON\n",
             mode, ""),
      velkar({"100", "INT", "OFF", "DEG", "0", "0.2"},
             "BURST:INTERNAL:PERIOD 0.2\nBURST:INTERNAL:PERIOD?\n", mode, ""),
      velkar({"100", "INT", "OFF", "DEG", "0", "0.10000015"}, "BURST:PHASE?\n", mode,
             "Period must > 1.000002E-01 ((#cyc/Waveform Freq)+200E-9)\n", per),
      // 2 / 1 kHz + 200 ns, kept in extended precision, lies just below
      // 2.0002E-3 (rounded to double it would equal it).
      velkar({"2", "INT", "OFF", "DEG", "0", "2.0002E-3"}, "BURST:INTERNAL:PERIOD 2.0002E-3\n",
             mode, ""),
      velkar({"MAX", "INT", "OFF", "DEG", "0", "500"}, "BURST:INTERNAL:PERIOD 500\n", mode, ""),
      velkar({"INF", "INT", "OFF", "DEG", "0", "1E-6"}, "BURST:INTERNAL:PERIOD 1E-6\n", mode, ""),
      velkar({"MAX", "INT", "OFF", "DEG", "0", "500.1"}, "BURST:PHASE?\n", mode, period, per),
      velkar({"MAX", "INT", "OFF", "DEG", "0", "9E-7"}, "BURST:PHASE?\n", mode, period, per),
      velkar({"MAX", "INT", "OFF", "DEG", "0", "Maximum"}, "BURST:INTERNAL:PERIOD MAX\n", mode,
             ""),
      velkar({"MIN", "INT", "OFF", "DEG", "0", "mi"}, "BURST:INTERNAL:PERIOD MIN\n", mode, ""),
  };
  t->insert(t->end(), rows.begin(), rows.end());
}

// Arguments whose command would not fit the 10000-byte work buffer are
// refused; one that just fits is sent whole.
void addVelkarLengths(Rows *t) {
  const std::string mode = kMode;
  const std::string head = std::string(kPrepare) + kState;
  // "BURST:NCYCLES " + text + "\n" and the terminating zero.
  const std::string fits = "5" + std::string(10000 - 16 - 1, 'x');
  const std::string over = fits + "x";
  const std::string phase = "90" + std::string(10000, ' ');
  const std::string per = "0.5" + std::string(10000, 'x');
  const Rows rows = {
      velkar({fits, "EXR", "OFF", "DEG", "0"}, ncycles(fits), mode, ""),
      velkar({over, "EXR", "OFF", "DEG", "0"}, head, mode, "Error #cyc input. Too long.\n",
             "BURST:NCYCLES"),
      velkar({"5", "EXR", "OFF", "DEG", phase}, "UNIT:ANGLE?\n", mode,
             "Error Phase input. Too long.\n", "BURST:PHASE"),
      velkar({"5", "INT", "OFF", "DEG", "0", per}, "BURST:PHASE?\n", mode,
             "Error Period input. Too long.\n", "BURST:INTERNAL:PERIOD"),
  };
  t->insert(t->end(), rows.begin(), rows.end());
}

}  // namespace

const std::vector<Case> &cases() {
  static const std::vector<Case> table = [] {
    Rows t;
    addOndra(&t);
    addOndraArguments(&t);
    addVelkarRuns(&t);
    addVelkarCycles(&t);
    addVelkarSettings(&t);
    addVelkarLengths(&t);
    return t;
  }();
  return table;
}

std::string label(const Case &c, std::size_t row) {
  std::string s = c.program == kOndra ? "ondra" : "velkar";
  s += "_" + std::to_string(row);
  for (const std::string &a : c.argv ? *c.argv : c.args) {
    s += '_';
    for (size_t i = 0; i < a.size() && i < 12; i++)
      s += std::isalnum(static_cast<unsigned char>(a[i])) ? a[i] : '_';
  }
  return s;
}

/* ---- Comparing ----------------------------------------------------------- */

std::string printable(const std::string &s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == '\n') r += "\\n\n";
    else if (c == '\r') r += "\\r";
    else if (c < 0x20 || c >= 0x7f) r += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                                          "0123456789abcdef"[c & 15];
    else r += static_cast<char>(c);
  }
  return r.size() > 3000 ? r.substr(0, 3000) + "...(" + std::to_string(s.size()) + " bytes)" : r;
}

namespace {

testing::AssertionResult same(const char *what, const std::string &got,
                              const std::string &want) {
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure() << what << ":\n" << printable(got) << "\nexpected:\n"
                                     << printable(want);
}

}  // namespace

void expectAsTheTableSays(const Case &c, Transport t, const Seen &s) {
  EXPECT_EQ(s.status, c.status) << printable(s.err);
  EXPECT_TRUE(same("standard error", s.err, c.opens ? opened(t) + c.err : c.err));
  if (c.out) {
    EXPECT_TRUE(same("standard output", s.out, *c.out));
  }
  if (s.received) {
    if (c.part) {
      EXPECT_NE(s.received->find(c.received), std::string::npos)
          << "expected in a row:\n" << printable(c.received) << "received:\n"
          << printable(*s.received);
    } else {
      EXPECT_TRUE(same("received", *s.received, c.received));
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(s.received->find(c.absent), std::string::npos) << "must not send " << c.absent;
    }
  }
  if (s.state && !c.state.empty()) {
    EXPECT_EQ(*s.state, c.state);
  }
}

}  // namespace oracle
