// oracle.h - what ondra and velkar print, send and end with, written once
// and run over every transport the test executables can offer: the serial
// line (a pseudo-terminal, with the address spelled ASRL or asrl), USB (the
// usbtmc stand-in), the simulated interface, and VXI-11 and a raw socket
// against fgsim on loopback. e2e_tests runs the first four, lan_e2e_tests
// the network ones; the fault
// tables of both (a misbehaving line, a misbehaving server) take their
// texts from here too.
//
// A case is the program, its arguments after Addr, the generator's settings
// at the start, and what must come out: exit status, standard error after
// the opening lines (those are the transport's: see opened()), standard
// output, the bytes the generator received and its state at the end. Where
// a transport cannot see something (the simulated interface shows neither
// the bytes nor the state), that column is not compared there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oracle {

/* ---- The programs' texts ------------------------------------------------ */

extern const char kDone[];         // the last line of a completed run
extern const char kOndraUsage[];
extern const char kVelkarUsage[];
// A refusal's report on a session that opened: ondra clears the device,
// velkar flushes both buffers first.
std::string ondraRefused(const std::string &message);
std::string velkarRefused(const std::string &message);

// The opening line of the resource manager's session, before the device's.
extern const char kRmOpened[];
// Refusals before any session: an address too long for the work buffer.
extern const char kOndraAddrError[];
extern const char kVelkarAddrError[];
// velkar's refusal of a cycle count that does not fit the burst period.
std::string cycLimit(const std::string &bound);
// The library's texts for a time-out and an I/O error.
extern const char kTimedOut[];
extern const char kIoError[];

// velkar's exchange: written before the first query; the state read before
// any argument but Addr is looked at; the enabling at the end; the burst
// mode read-back (on standard error).
extern const char kPrepare[];
extern const char kState[];
extern const char kEnable[];
extern const char kMode[];

// velkar's two failed read attempts on a fresh console status line, each
// followed by its reason where the status has a text, then the give-up.
std::string twoFailedReads(const std::string &first, const std::string &second);

// The runs the fault tables start from: ondra "SIN 1000 2 0.5" on an FG503
// and velkar "5 INT OFF DEG 0 0.5" on a 33220A at 1 kHz sine, as they go
// when nothing goes wrong (both are rows of the table, too).
extern const std::vector<std::string> kOndraArgs;
extern const char kOndraSent[];
extern const std::vector<std::string> kVelkarArgs;
extern const char kVelkarSent[];
extern const char kVelkarOut[];

/* ---- Transports ---------------------------------------------------------- */

enum Transport : unsigned {
  kSerial = 1u << 0,  // ASRL<pty>: the line set up, the model answering on it
  kAsrl = 1u << 1,    // asrl<pty>: the same line, opened without its set-up
  kUsb = 1u << 2,     // the usbtmc stand-in, found by ids and serial number
  kSim = 1u << 3,     // SIM::<model>[::settings]
  kVxi11 = 1u << 4,   // TCPIP0::127.0.0.1[::gpib0,5], fgsim
  kSocket = 1u << 5,  // TCPIP0::127.0.0.1::<port>::SOCKET, fgsim's raw socket
  kHislip = 1u << 6,  // TCPIP0::127.0.0.1::hislip0,<port>, fgsim: the rows of kVxi11
};
// A program appends "::INSTR" to its Addr, so a SOCKET resource never opens:
// the socket's rows say so, and no other row runs there.
constexpr unsigned kEvery = kSerial | kUsb | kSim | kVxi11;
constexpr Transport kTransports[] = {kSerial, kAsrl, kUsb, kSim, kVxi11, kSocket};

const char *name(Transport t);
// What the library prints once the session is open and set up: the serial
// line's settings only for an address written ASRL.
std::string opened(Transport t);
// Which transports see the bytes the generator received and its state.
bool seesBytes(Transport t);

/* ---- The table ----------------------------------------------------------- */

enum Program { kOndra, kVelkar };
const char *binary(Program p);
const char *model(Program p);  // "FG503", "33220A"

struct Case {
  Program program;
  std::vector<std::string> args;  // after Addr
  int status;
  std::string err;                // standard error after the opening lines
  std::string received;           // what the generator took (all of it, or see `part`)
  std::optional<std::string> out = std::nullopt;  // standard output (not compared if unset)
  unsigned on = kEvery;           // the transports it runs on
  std::vector<std::string> settings = {};  // the generator's at the start ("FREQ=200")
  // Serial only: replies in place of the model's, for states no model takes.
  std::map<std::string, std::string> replies = {};
  bool part = false;              // `received` is a part of it, in a row
  std::string absent = {};        // a text the generator never receives
  std::string state = {};         // the model's describe() at the end ("": not compared)
  bool opens = true;              // false: no session opens, err is all of standard error
  // The argument vector as given, in place of Addr and args: the run never
  // reaches a generator (and opens is false).
  std::optional<std::vector<std::string>> argv = std::nullopt;
};

const std::vector<Case> &cases();

// The row's name for gtest: program, row number, arguments.
std::string label(const Case &c, std::size_t row);

/* ---- Comparing ----------------------------------------------------------- */

struct Seen {
  int status;
  std::string err, out;
  std::optional<std::string> received;  // where the transport sees them
  std::optional<std::string> state;
};

// The gtest expectations of one case on one transport.
void expectAsTheTableSays(const Case &c, Transport t, const Seen &seen);

// Shows a text's control bytes, long texts cut (for failure messages).
std::string printable(const std::string &s);

}  // namespace oracle
