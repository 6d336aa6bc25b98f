// deadline.h - one time-out for one operation: started when the operation
// starts, asked for the time left before every wait. The clock is a plain
// function pointer so a test can put a fake one in its place and never sleep.
#pragma once

#include <atomic>
#include <cstdint>

#include "visa.h"

namespace visa {

using Millis = std::int64_t;
using ClockFn = Millis (*)();

// Replaces the clock (milliseconds, monotonic); nullptr restores the real
// one (CLOCK_MONOTONIC). Returns the clock that was in place.
ClockFn setClock(ClockFn clock);

// A wake-up for the waits of one session's calls, fired from another
// thread when the session closes. Once fired it stays fired: a wait that
// starts later ends at once too. Its descriptor (an eventfd; -1 if none
// could be made, and then only waits that ask fired() end early) turns
// readable when fired, for a poll() beside the data's descriptor.
class Interrupt {
 public:
  Interrupt();
  ~Interrupt();
  Interrupt(const Interrupt &) = delete;
  Interrupt &operator=(const Interrupt &) = delete;
  void fire();
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> fired_{false};
};

class Deadline {
 public:
  // timeoutMs as in VI_ATTR_TMO_VALUE: VI_TMO_INFINITE never expires,
  // VI_TMO_IMMEDIATE is expired from the start (one non-blocking try).
  explicit Deadline(ViUInt32 timeoutMs);

  bool expired() const;
  // Time left as poll() takes it: -1 for no limit, else 0..INT_MAX ms.
  int pollTimeout() const;
  // Sleeps (in poll, never spinning) until the deadline has passed. With no
  // limit it returns at once: a wait that can never end is not made.
  void sleepUntilExpired() const;
  // The deadline ms after this one (still none without a limit): a wait
  // that may end a little after the operation's, measured from the same end,
  // so that repeating it never buys more time. Its allowance (allowsWait)
  // ends where this one's does.
  Deadline plus(Millis ms) const;
  // Whether a wait of waitMs that cannot be made shorter (a driver's least
  // time-out), started now, ends within the operation's allowance: the
  // deadline plus 10 % of the time-out, at least 50 ms. True with no limit.
  bool allowsWait(Millis waitMs) const;

  // This deadline, cut short when interrupt fires: from then on it has
  // expired, pollTimeout() is 0, and waits that poll wakeFd() end at once.
  // The interrupt must outlive the deadline and its copies.
  Deadline interruptibleBy(const Interrupt &interrupt) const;
  bool interrupted() const { return interrupt_ && interrupt_->fired(); }
  // The descriptor to poll beside the data's (readable once interrupted),
  // or -1.
  int wakeFd() const { return interrupt_ ? interrupt_->fd() : -1; }

 private:
  bool infinite_;
  Millis end_;
  Millis grace_;
  const Interrupt *interrupt_ = nullptr;
};

}  // namespace visa
