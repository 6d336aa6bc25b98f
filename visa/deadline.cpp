// deadline.cpp - the deadline helper and its replaceable clock.
#include "deadline.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace visa {
namespace {

Millis monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Millis>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Replaced only by tests, but read by every thread's deadlines.
std::atomic<ClockFn> g_clock{monotonicNow};

constexpr Millis kLeastGrace = 50;  // ms a call may end past its deadline, at least

}  // namespace

ClockFn setClock(ClockFn clock) { return g_clock.exchange(clock ? clock : monotonicNow); }

Interrupt::Interrupt() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Interrupt::~Interrupt() {
  if (fd_ >= 0) ::close(fd_);
}

void Interrupt::fire() {
  fired_.store(true, std::memory_order_release);
  if (fd_ < 0) return;
  const eventfd_t one = 1;
  // Never read back: the descriptor stays readable. A counter already at
  // its top is readable as it is.
  if (::write(fd_, &one, sizeof one) < 0) return;
}

Deadline::Deadline(ViUInt32 timeoutMs)
    : infinite_(timeoutMs == VI_TMO_INFINITE),
      end_(g_clock.load()() + static_cast<Millis>(timeoutMs)),
      grace_(std::max<Millis>(static_cast<Millis>(timeoutMs) / 10, kLeastGrace)) {}

bool Deadline::expired() const { return interrupted() || (!infinite_ && g_clock.load()() >= end_); }

int Deadline::pollTimeout() const {
  if (interrupted()) return 0;
  if (infinite_) return -1;
  const Millis left = end_ - g_clock.load()();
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
  if (interrupted()) return false;
  return infinite_ || g_clock.load()() + waitMs <= end_ + grace_;
}

Deadline Deadline::interruptibleBy(const Interrupt &interrupt) const {
  Deadline d = *this;
  d.interrupt_ = &interrupt;
  return d;
}

void Deadline::sleepUntilExpired() const {
  if (infinite_) return;
  pollfd wake{wakeFd(), POLLIN, 0};
  while (!expired()) poll(&wake, wake.fd >= 0 ? 1 : 0, pollTimeout());
}

}  // namespace visa
