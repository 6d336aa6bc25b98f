// fake_clock.cpp - nowms and sleepuntil for the unit tests (see
// fake_clock.h). The clock starts far from 0 so that tick arithmetic gets
// no help from a zero origin.
#include "fake_clock.h"

#include "clock.h"

namespace {
const int64_t kStart = 5000000000;
int64_t now = kStart;
int64_t total = 0;
}  // namespace

int64_t nowms(void) { return now; }

void sleepuntil(int64_t when)
{
  if (when <= now) return;
  total += when - now;
  now = when;
}

namespace fakeclock {
int64_t slept() { return total; }
}  // namespace fakeclock
