// Whole-process cost of one program run, against the least C client making
// the same serial exchange; and a C program's start-up with viOpenDefaultRM
// linked against the shared library, against the same linked statically.
// Each iteration spawns the program and waits for it.
//
//   build/bin/full_run_bench            (or: bench/syscalls.sh for syscall counts)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

// A pseudo-terminal standing in for the FG503: it never answers, and the
// bench keeps the slave open so the line never hangs up between runs.
struct Line {
  int master = -1, slave = -1;
  std::string path;
  Line() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Line() {
    close(slave);
    close(master);
  }
  void drain() {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  }
};

// Runs the program to its end: its wait status; *cpu gets the processor
// time it used (user and system), which a busy machine's waits leave out.
int run(const std::vector<std::string> &args, double *cpu) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int st = -1;
  rusage ru{};
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
    wait4(pid, &st, 0, &ru);
  *cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  posix_spawn_file_actions_destroy(&fa);
  return st;
}

void spawnLoop(benchmark::State &state, const std::vector<std::string> &args,
               Line *line) {
  double cpu = 0;
  for (auto _ : state) {
    double one = 0;
    if (run(args, &one) != 0) state.SkipWithError("run failed");
    cpu += one;
    if (line) line->drain();
  }
  // The program's own processor time per run, in seconds.
  state.counters["child_cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_MinimalClientSerial(benchmark::State &state) {
  Line line;
  spawnLoop(state, {MINIMAL_CLIENT, line.path}, &line);
}
void BM_OndraSerial(benchmark::State &state) {
  Line line;
  spawnLoop(state, {ONDRA_BIN, "ASRL" + line.path, "SIN", "1000", "2", "0.5"},
            &line);
}
void BM_OndraSimulated(benchmark::State &state) {
  spawnLoop(state, {ONDRA_BIN, "SIM::FG503", "SIN", "1000", "2", "0.5"},
            nullptr);
}
void BM_VelkarSimulated(benchmark::State &state) {
  spawnLoop(state, {VELKAR_BIN, "SIM::33220A", "5", "INT", "OFF", "DEG", "0"},
            nullptr);
}

// A program's start-up and viOpenDefaultRM, static against shared.
void BM_StartupStatic(benchmark::State &state) { spawnLoop(state, {STARTUP_STATIC}, nullptr); }
void BM_StartupShared(benchmark::State &state) { spawnLoop(state, {STARTUP_SHARED}, nullptr); }
// The floor under both: a process that does nothing, static and dynamic.
void BM_StartupEmptyStatic(benchmark::State &state) { spawnLoop(state, {EMPTY_STATIC}, nullptr); }
void BM_StartupEmptyDynamic(benchmark::State &state) { spawnLoop(state, {EMPTY_DYNAMIC}, nullptr); }

}  // namespace

BENCHMARK(BM_StartupStatic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StartupShared)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StartupEmptyStatic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StartupEmptyDynamic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MinimalClientSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OndraSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OndraSimulated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VelkarSimulated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
