// A formatted query against the plain calls it stands for, on one session in
// one run: viQueryf(vi, "FREQ?\n", "%lf", &f) against viWrite of the same
// command, viRead of the reply and strtod, on SIM::33220A (the simulated
// instrument in this process, so the figure is the library's own cost).
// Compare the medians:
//
//   build/bin/query_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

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

void WriteReadStrtod(benchmark::State &state) {
  const ViSession vi = session();
  static const char kCmd[] = "FREQ?\n";
  char reply[256];
  for (auto _ : state) {
    ViUInt32 n = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>(kCmd), sizeof kCmd - 1, &n);
    viRead(vi, reinterpret_cast<ViBuf>(reply), sizeof reply - 1, &n);
    reply[n] = '\0';
    double f = std::strtod(reply, nullptr);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(WriteReadStrtod);

void Queryf(benchmark::State &state) {
  const ViSession vi = session();
  for (auto _ : state) {
    double f = 0;
    if (viQueryf(vi, "FREQ?\n", "%lf", &f) != VI_SUCCESS) state.SkipWithError("viQueryf failed");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(Queryf);

}  // namespace

BENCHMARK_MAIN();
