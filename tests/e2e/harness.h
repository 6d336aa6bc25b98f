// harness.h - end-to-end runs of the programs: a generator played by the test
// on the master side of a pseudo-terminal, reached by the program through the
// real serial transport, with every byte captured.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// What the instrument does about one line: sends bytes (after delayMs, while
// it goes on taking input; a large answer is fed as the line takes it), and
// with hangUp closes its end of the line once they are out.
struct Answer {
  Answer(std::string b, int delay = 0, bool hang = false)
      : bytes(std::move(b)), delayMs(delay), hangUp(hang) {}
  Answer(const char *b) : Answer(std::string(b)) {}
  std::string bytes;
  int delayMs;
  bool hangUp;
};

// Called with each complete line the program sent (terminator included:
// "...\r\n" for the FG503, "...\n" for SCPI) and how many times that same line
// was seen before; returns the answer (std::nullopt: stay silent).
using Responder =
    std::function<std::optional<Answer>(const std::string &line, int seen)>;

// The state of the line when the program starts.
struct Line {
  // Bytes already waiting for the program before it opens the line.
  std::string stale;
  // The far end has closed before the program starts: the device is gone.
  bool gone = false;
  // The far end takes no input for this long after the start (-1: never):
  // the program's first write waits.
  int stallMs = 0;
  // The far end closes the line this long after the start (0: it does not).
  int hangUpMs = 0;
};

struct Run {
  int status;            // exit status, 128+signal if killed
  std::string received;  // every byte the instrument got, in order
  std::string err, out;  // the program's standard error and output
  long long ms;          // wall time from start to exit
  double cpuMs;          // the program's processor time (user + system)
};

// Spawns `binary` with argv[1] = "ASRL" + slave path and then `args`; plays
// the instrument until the program exits (bounded: kills it after limitMs).
Run runSerial(const std::string &binary, const std::vector<std::string> &args,
              Responder responder = {}, int limitMs = 20000);

// As runSerial, with argv[1] = prefix + slave path (e.g. "asrl" to try the
// interface name in another case).
Run runSerialAs(const std::string &binary, const std::string &prefix,
                const std::vector<std::string> &args, Responder responder = {},
                int limitMs = 20000);

// As runSerial, on a line in the given state.
Run runSerialLine(const std::string &binary, const std::vector<std::string> &args,
                  Responder responder, const Line &line, int limitMs = 20000);

// Spawns `binary` with the given argv (no pseudo-terminal), e.g. for usage
// texts and the simulated interface "SIM::FG503".
Run runPlain(const std::string &binary, const std::vector<std::string> &args,
             int limitMs = 20000);

// As runPlain, with variables set in the child's environment ("NAME=VALUE",
// replacing ours) and `input` on its standard input.
Run runWith(const std::string &binary, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const std::string &input,
            int limitMs = 20000);

// What the library prints on standard error once a serial session is open
// and the line is set up, before anything the program prints itself.
extern const char kSerialOpened[];
// The same for a session that is not on a serial line (no line set-up).
extern const char kSessionOpened[];

}  // namespace e2e
