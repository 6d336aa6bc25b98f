// clock.cpp - the real clock behind the library's pauses: CLOCK_MONOTONIC,
// and an absolute sleep on the same clock, so a pause ends at its moment
// however often a signal wakes it. The unit tests link a fake in this file's
// place (see clock.h).
#include <errno.h>
#include <time.h>

#include "clock.h"

int64_t nowms(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleepuntil(int64_t when)
{
  struct timespec at;
  at.tv_sec = (time_t)(when / 1000);
  at.tv_nsec = (long)(when % 1000) * 1000000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
  }
}
