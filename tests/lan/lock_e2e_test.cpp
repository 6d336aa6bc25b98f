// lock_e2e_test.cpp - viLock over VXI-11 between processes, against fgsim on
// loopback in the executable's own network namespace: this process holds
// the lock through the C API while visa-shell runs beside it, once as a
// program of this computer (the computer's lock keeps it out) and once as
// one of another computer (a lock folder of its own: only the instrument's
// lock, device_lock, keeps it out), and then waits in device_lock for that
// other computer to let go.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"
#include "netns.h"
#include "visa.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often line occurs in text.
std::size_t occurrences(const std::string &text, const std::string &line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Waits (bounded) until fgsim's log holds line at least n times.
bool logged(const lantest::Fgsim &sim, const std::string &line, std::size_t n = 1) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (occurrences(sim.log(), line) < n) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(LockE2e, ViLockOverVxi11KeepsOtherProgramsOutAndWaitsForThem) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A"}, 1)) << sim.log();
  const std::string addr = sim.addresses[0];
  char folder[] = "/tmp/lock_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::vector<std::string> elsewhere = {std::string("XDG_RUNTIME_DIR=") + folder};

  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, (addr + "::INSTR").c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_TRUE(logged(sim, "inst0 locked by link 1"));

  // A program of this computer: kept out by the computer's lock, before the
  // instrument hears of its query.
  const e2e::Run here = e2e::runWith(VISA_SHELL_BIN, {"query", addr, "*IDN?"}, {}, "");
  EXPECT_EQ(here.status, 1) << here.err;
  EXPECT_NE(here.err.find("VI_ERROR_RSRC_LOCKED"), std::string::npos) << here.err;
  EXPECT_EQ(sim.log().find("device_write refused"), std::string::npos) << sim.log();
  // Another computer's: kept out by the instrument's lock.
  const e2e::Run there = e2e::runWith(VISA_SHELL_BIN, {"query", addr, "*IDN?"}, elsewhere, "");
  EXPECT_EQ(there.status, 1) << there.err;
  EXPECT_NE(there.err.find("VI_ERROR_RSRC_LOCKED"), std::string::npos) << there.err;
  EXPECT_TRUE(logged(sim, "device_write refused: locked by link 1"));
  EXPECT_EQ(sim.log().find("<- *IDN?"), std::string::npos) << sim.log();

  // The other computer locks the instrument for a read that waits 400 ms;
  // this session's viLock waits in device_lock and has the lock once that
  // program has let go.
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_TRUE(logged(sim, "inst0 unlocked by link 1"));
  e2e::Run holder{};
  std::thread other([&] {
    holder = e2e::runWith(VISA_SHELL_BIN, {"-t", "400", "--lock", "read", addr}, elsewhere, "");
  });
  EXPECT_TRUE(logged(sim, "inst0 locked by link ", 2));
  const auto t0 = Clock::now();
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 10000, VI_NULL, VI_NULL), VI_SUCCESS);
  const auto waited = Clock::now() - t0;
  other.join();
  EXPECT_EQ(holder.status, 3) << holder.err;  // its read timed out
  EXPECT_LT(waited, std::chrono::seconds(5));  // of 10 s
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  viClose(rm);
  for (const char *line : {"device_lock waits up to", "device_lock goes on: the lock came free",
                           "its lock released", "inst0 locked by link 1"})
    EXPECT_NE(sim.log().find(line), std::string::npos) << line << " not in\n" << sim.log();
  rmdir((std::string(folder) + "/benchgen-visa").c_str());
  rmdir(folder);
}

}  // namespace
