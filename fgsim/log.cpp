// log.cpp - time stamps, escaping and the per-instrument traffic log.
#include "log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace sim {

std::string timeStamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(tv.tv_usec));
  return buf;
}

LogSink stderrLog() {
  return [](const std::string &line) {
    std::fprintf(stderr, "%s %s\n", timeStamp().c_str(), line.c_str());
  };
}

std::string escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        // Bytes from 0x20 to 0x7e pass unchanged. The others, 0x7f included, become uppercase
        // \xNN.
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
    }
  }
  return out;
}

Traffic::Traffic(Instrument &model, std::string name, LogSink sink)
    : model_(model), name_(std::move(name)), sink_(std::move(sink)) {}

// Takes the model's notes, which removes them. The first is prefixed "  !! " and the rest are
// joined by "; ", so notes a and b give "  !! a; b". With no notes it is empty.
std::string Traffic::marks() {
  std::string m;
  for (const std::string &n : model_.takeNotes()) m += (m.empty() ? "  !! " : "; ") + n;
  return m;
}

void Traffic::emit(const char *arrow, std::string &part, const std::string &marks) {
  std::string line = name_;
  if (!line.empty()) line += ' ';
  line += arrow;
  line += ' ';
  line += escape(part);
  // "..." marks a piece cut at kMaxShown rather than ended by a line feed.
  if (part.size() >= kMaxShown && part.back() != '\n') line += "...";
  line += marks;
  sink_(line);
  part.clear();
}

void Traffic::receive(std::string_view bytes) {
  // One line at a time into the model, so that each line's notes are
  // marked on it.
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    std::size_t len = lf == std::string_view::npos ? bytes.size() : lf + 1;
    // Caps each piece so in_ never grows past kMaxShown. With 1000 bytes already held and a
    // 100-byte line arriving, 24 bytes are taken and the piece is logged at 1024. The other 76
    // bytes start the next piece. The model gets exactly the bytes logged, so its notes line up
    // with that piece.
    if (len > kMaxShown - in_.size()) len = kMaxShown - in_.size();
    in_.append(bytes.data(), len);
    model_.receive(bytes.substr(0, len));
    bytes.remove_prefix(len);
    // len is at least 1 here, because in_ is emptied whenever it reaches kMaxShown, so in_.back()
    // is always valid.
    if (in_.back() == '\n' || in_.size() == kMaxShown) emit("<-", in_, marks());
  }
}

void Traffic::replied(std::string_view bytes, const char *note) {
  const std::string mark = note ? std::string("  !! ") + note : std::string();
  // A changed note flushes the unfinished reply under its old note, so each piece carries the note
  // it left with.
  if (mark != outNote_ && !out_.empty()) emit("->", out_, outNote_);
  outNote_ = mark;
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    std::size_t len = lf == std::string_view::npos ? bytes.size() : lf + 1;
    if (len > kMaxShown - out_.size()) len = kMaxShown - out_.size();
    out_.append(bytes.data(), len);
    bytes.remove_prefix(len);
    if (out_.back() == '\n' || out_.size() == kMaxShown) emit("->", out_, outNote_);
  }
}

void Traffic::event(const std::string &text) {
  sink_(name_.empty() ? text : name_ + ' ' + text);
}

void Traffic::notes() {
  const std::string m = marks();
  // substr(2) drops the two leading spaces of "  !! ", so the event line reads "!! ...".
  if (!m.empty()) event(m.substr(2));
}

void Traffic::flush() {
  if (!in_.empty()) emit("<-", in_, marks());
  if (!out_.empty()) emit("->", out_, outNote_);
  notes();
}

}  // namespace sim
