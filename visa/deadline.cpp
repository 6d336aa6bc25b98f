// deadline.cpp - the deadline helper and its replaceable clock.
#include "deadline.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <climits>

namespace visa {
namespace {

Millis monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Millis>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ClockFn g_clock = monotonicNow;

constexpr Millis kLeastGrace = 50;  // ms a call may end past its deadline, at least

}  // namespace

ClockFn setClock(ClockFn clock) {
  ClockFn old = g_clock;
  g_clock = clock ? clock : monotonicNow;
  return old;
}

Deadline::Deadline(ViUInt32 timeoutMs)
    : infinite_(timeoutMs == VI_TMO_INFINITE),
      end_(g_clock() + static_cast<Millis>(timeoutMs)),
      grace_(std::max<Millis>(static_cast<Millis>(timeoutMs) / 10, kLeastGrace)) {}

bool Deadline::expired() const { return !infinite_ && g_clock() >= end_; }

int Deadline::pollTimeout() const {
  if (infinite_) return -1;
  const Millis left = end_ - g_clock();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

Deadline Deadline::plus(Millis ms) const {
  Deadline d = *this;
  d.end_ += ms;
  d.grace_ = grace_ > ms ? grace_ - ms : 0;  // the allowance ends where it did
  return d;
}

bool Deadline::allowsWait(Millis waitMs) const {
  return infinite_ || g_clock() + waitMs <= end_ + grace_;
}

void Deadline::sleepUntilExpired() const {
  if (infinite_) return;
  while (!expired()) poll(nullptr, 0, pollTimeout());
}

}  // namespace visa
