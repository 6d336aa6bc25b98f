// quick_clock.cpp - the clock of velkar_quickpause, a test build of velkar
// that differs from the program only in this file (linked in place of
// instr/clock.cpp): the library's pauses take no real time, and the clock
// jumps ahead by each pause skipped, so the program sees the time pass as
// it would. Everything else, the VISA time-outs included, is real. Fault
// cases whose runs pause between read attempts use it; the one kept
// real-time case runs the program itself.
#include <time.h>

#include "clock.h"

namespace {
int64_t skipped = 0;

int64_t realms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

int64_t nowms(void) { return realms() + skipped; }

void sleepuntil(int64_t when)
{
  const int64_t now = nowms();
  if (when > now) skipped += when - now;
}
