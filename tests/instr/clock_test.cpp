// The real clock (instr/clock.cpp): a sleep ends at its moment, not before,
// even when signals interrupt it, and it spends that time off the processor.
// The only test of the library that waits real time, a few tens of ms.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>

#include "clock.h"

namespace {

double cpuMs() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void ignore(int) {}

TEST(RealClock, SleepEndsAtItsMomentThroughSignalsWithoutSpinning) {
  // A signal every 5 ms, its handler installed without SA_RESTART: each one
  // cuts the sleep short, which must carry on to the moment.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = ignore;
  ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
  struct itimerval every5 = {{0, 5000}, {0, 5000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every5, nullptr), 0);

  const int64_t start = nowms();
  const double cpu0 = cpuMs();
  sleepuntil(start + 80);
  const int64_t woke = nowms();
  const double cpu = cpuMs() - cpu0;

  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_GE(woke, start + 80);
  // Spinning would use about all of the 80 ms.
  EXPECT_LT(cpu, 40.0) << "CPU ms spent in an 80 ms sleep";
}

TEST(RealClock, MomentsPassedReturnAtOnce) {
  const int64_t now = nowms();
  sleepuntil(now - 1000);
  sleepuntil(now);
  EXPECT_LT(nowms() - now, 50);
}

}  // namespace
