// instrument.cpp - what every model shares: the reply buffer and the notes.
#include "instrument.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Copies the oldest min(max, pending) reply bytes and removes them from the queue, so a read of 4
// with 10 waiting returns 4 and leaves 6.
std::size_t Instrument::take(char *buf, std::size_t max) {
  const std::size_t n = std::min(max, out_.size());
  if (n > 0) {
    std::memcpy(buf, out_.data(), n);
    out_.erase(0, n);
  }
  return n;
}

void Instrument::note(std::string text) {
  // At kMaxNotes the oldest note goes first and is counted.
  if (notes_.size() == kMaxNotes) {
    notes_.erase(notes_.begin());
    ++notesDropped_;
  }
  notes_.push_back(std::move(text));
}

void Instrument::summaryMayHaveFallen() {
  // This only lowers the remembered bit and never raises it, so the next serviceRequestRose() sees
  // the bit's return as a new rise.
  if (summary_ && !(hasStatusByte() && (statusByte() & kMss) != 0)) summary_ = false;
}

bool Instrument::serviceRequestRose() {
  const bool now = hasStatusByte() && (statusByte() & kMss) != 0;
  // True only on a false-to-true edge, so a bit that stays set is reported once.
  const bool rose = now && !summary_;
  summary_ = now;
  return rose;
}

std::vector<std::string> Instrument::takeNotes() {
  std::vector<std::string> out;
  if (notesDropped_ > 0)
    out.push_back(std::to_string(notesDropped_) + " earlier notes dropped");
  notesDropped_ = 0;
  for (std::string &n : notes_) out.push_back(std::move(n));
  notes_.clear();
  return out;
}

}  // namespace sim
