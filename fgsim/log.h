// log.h - the simulator's log: one line per command received and per reply
// sent, with a time stamp, the lines an instrument refused and the entries
// it put in its error queue marked on the line that caused them.
//
//   14:03:07.123456 inst0 <- FREQ 3E7\n  !! -222,"Data out of range"
//   14:03:07.123811 inst0 -> +1.000000000000000E+03\n
//
// Bytes are shown escaped (escape()); a line longer than kMaxShown bytes is
// shown in pieces, so that a controller that never sends a line end cannot
// make the log grow without bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "instrument.h"

namespace sim {

// Where log lines go: each call is one line, without time stamp or newline.
using LogSink = std::function<void(const std::string &line)>;

// A sink that writes "<time stamp> <line>\n" to standard error.
LogSink stderrLog();

// Local wall-clock time "HH:MM:SS.uuuuuu".
std::string timeStamp();

// Printable bytes as they are; CR, LF, tab and backslash as C escapes; the
// rest as \xNN.
std::string escape(std::string_view bytes);

// One instrument's traffic: feeds the model line by line and logs each line
// with the notes (refusals, error-queue entries) it caused; logs the replies
// as they leave. name prefixes every line ("inst0"); empty for none.
class Traffic {
 public:
  static constexpr std::size_t kMaxShown = 1024;

  Traffic(Instrument &model, std::string name, LogSink sink);
  Traffic(const Traffic &) = delete;
  Traffic &operator=(const Traffic &) = delete;

  // Bytes from the controller, in any split.
  void receive(std::string_view bytes);
  // Reply bytes that left (or were withheld: note says why, e.g. "withheld").
  void replied(std::string_view bytes, const char *note = nullptr);
  // An event of the connection or link ("link 3 created").
  void event(const std::string &text);
  // Logs the notes the model made outside receive() (a read with nothing to
  // read, a device clear).
  void notes();
  // Logs partial lines as they are (at the end of a run).
  void flush();

  Instrument &model() { return model_; }
  const std::string &name() const { return name_; }

 private:
  void emit(const char *arrow, std::string &part, const std::string &marks);
  std::string marks();

  Instrument &model_;
  std::string name_;
  LogSink sink_;
  std::string in_, out_;
  std::string outNote_;
};

}  // namespace sim
