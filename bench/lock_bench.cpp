// An uncontended lock and unlock of a local resource through the library
// against the least C client doing the same with the kernel: one
// open-file-description lock taken and let go (fcntl F_OFD_SETLK twice) on
// a file in the library's lock folder. Also a write and read of the
// simulated instrument with no lock held, and with this session holding an
// exclusive one, to show that the lock check adds nothing to an exchange.
// Compare the medians of one run:
//
//   build/bin/lock_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "visa.h"

namespace {

ViSession session() {
  static ViSession vi = [] {
    ViSession rm = VI_NULL, s = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) std::abort();
    if (viOpen(rm, const_cast<char *>("SIM::33220A::INSTR"), VI_NULL, 2000, &s) != VI_SUCCESS)
      std::abort();
    return s;
  }();
  return vi;
}

// The library's folder, as it chooses it.
std::string lockFolder() {
  const char *xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  const std::string base = xdg && *xdg ? xdg
                           : ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock"
                                                                                   : "/tmp";
  return base + "/benchgen-visa";
}

void LeastClientLockUnlock(benchmark::State &state) {
  session();  // the folder made
  const std::string path = lockFolder() + "/least-client-bench";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  struct flock lock {}, unlock {};
  lock.l_type = F_WRLCK;
  lock.l_len = 2;
  unlock.l_type = F_UNLCK;
  unlock.l_len = 2;
  for (auto _ : state) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) state.SkipWithError("lock failed");
    if (::fcntl(fd, F_OFD_SETLK, &unlock) != 0) state.SkipWithError("unlock failed");
  }
  ::close(fd);
  ::unlink(path.c_str());
}
BENCHMARK(LeastClientLockUnlock);

void ExclusiveLockUnlock(benchmark::State &state) {
  const ViSession vi = session();
  for (auto _ : state) {
    if (viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr) != VI_SUCCESS)
      state.SkipWithError("viLock failed");
    if (viUnlock(vi) != VI_SUCCESS) state.SkipWithError("viUnlock failed");
  }
}
BENCHMARK(ExclusiveLockUnlock);

void SharedLockUnlock(benchmark::State &state) {
  const ViSession vi = session();
  for (auto _ : state) {
    if (viLock(vi, VI_SHARED_LOCK, VI_TMO_IMMEDIATE, "bench", nullptr) != VI_SUCCESS)
      state.SkipWithError("viLock failed");
    if (viUnlock(vi) != VI_SUCCESS) state.SkipWithError("viUnlock failed");
  }
}
BENCHMARK(SharedLockUnlock);

void Exchange(benchmark::State &state, bool holding) {
  const ViSession vi = session();
  if (holding) viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr);
  static const char kCmd[] = "FREQ?\n";
  ViByte reply[256];
  for (auto _ : state) {
    ViUInt32 n = 0;
    if (viWrite(vi, reinterpret_cast<ViConstBuf>(kCmd), sizeof kCmd - 1, &n) != VI_SUCCESS ||
        viRead(vi, reply, sizeof reply, &n) != VI_SUCCESS)
      state.SkipWithError("exchange failed");
  }
  if (holding) viUnlock(vi);
}
void ExchangeNoLock(benchmark::State &state) { Exchange(state, false); }
void ExchangeHoldingExclusive(benchmark::State &state) { Exchange(state, true); }
BENCHMARK(ExchangeNoLock);
BENCHMARK(ExchangeHoldingExclusive);

}  // namespace

// The benchmark locks in a folder of its own (as XDG_RUNTIME_DIR), so that
// it never keeps another program on this machine out of SIM::33220A.
int main(int argc, char **argv) {
  char folder[] = "/tmp/lock-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  ::setenv("XDG_RUNTIME_DIR", folder, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string removeAll = "rm -rf '" + std::string(folder) + "'";
  return std::system(removeAll.c_str()) == 0 ? 0 : 1;
}
