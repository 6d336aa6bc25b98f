// Sessions used from many threads at once: opening, querying, finding and
// closing in parallel; a close that ends a read blocked in another thread;
// calls on one session that never mix their bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instrument.h"
#include "simulated.h"
#include "../common/sleeping.h"
#include "visa.h"

namespace {

// A model that echoes "ECHO <text>" lines and tells the test when a read
// found nothing to take (the read then waits out its time-out).
std::atomic<int> g_readsWaiting{0};

class EchoModel : public sim::Instrument {
 public:
  void receive(std::string_view bytes) override {
    line_.append(bytes);
    for (std::size_t eol; (eol = line_.find('\n')) != std::string::npos;) {
      if (line_.rfind("ECHO ", 0) == 0) out_ += line_.substr(5, eol - 5 + 1);
      line_.erase(0, eol + 1);
    }
  }
  void readEmpty() override { ++g_readsWaiting; }
  std::string describe() const override { return "ECHO"; }

 private:
  std::string line_;
};

std::unique_ptr<sim::Instrument> makeEcho(std::string_view, const std::vector<std::string> &,
                                          std::string *) {
  return std::make_unique<EchoModel>();
}

struct UseEchoModel {
  UseEchoModel() : old(visa::setModelMaker(makeEcho)) { g_readsWaiting = 0; }
  ~UseEchoModel() { visa::setModelMaker(old); }
  visa::ModelMaker old;
};

ViStatus writeText(ViSession vi, const std::string &s) {
  ViUInt32 n = 0;
  return viWrite(vi, reinterpret_cast<const ViByte *>(s.data()), static_cast<ViUInt32>(s.size()),
                 &n);
}

ViStatus readText(ViSession vi, std::string *out, ViUInt32 count = 256) {
  std::vector<ViByte> buf(count);
  ViUInt32 n = 0;
  const ViStatus st = viRead(vi, buf.data(), count, &n);
  out->assign(reinterpret_cast<char *>(buf.data()), n);
  return st;
}

// Records the first failure of many threads (gtest's assertions are not
// meant to fail from several threads at once).
class Failures {
 public:
  void add(const std::string &what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (first_.empty()) first_ = what;
    ++count_;
  }
  std::string report() const { return first_ + " (" + std::to_string(count_) + " in all)"; }
  bool any() const { return count_ > 0; }

 private:
  std::mutex mu_;
  std::string first_;
  int count_ = 0;
};

#define CHECK_ST(fails, call, want)                                          \
  do {                                                                       \
    const ViStatus got_ = (call);                                            \
    if (got_ != (want)) (fails).add(std::string(#call) + " -> " + std::to_string(got_)); \
  } while (0)

// Threads that open, query and close sessions, list resources and close
// whole resource managers at the same time, on one shared manager and
// managers of their own. Every handle handed out is new.
TEST(Threads, OpeningQueryingFindingAndClosingRunTogether) {
  UseEchoModel echo;
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  constexpr int kThreads = 6, kRounds = 40;
  Failures fails;
  std::mutex handlesMu;
  std::vector<ViSession> handles;
  auto keep = [&](ViSession vi) {
    std::lock_guard<std::mutex> lock(handlesMu);
    handles.push_back(vi);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ViSession vi = VI_NULL;
        CHECK_ST(fails, viOpen(rm, "SIM::ECHO::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
        keep(vi);
        CHECK_ST(fails, viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        CHECK_ST(fails, writeText(vi, "ECHO " + text + "\n"), VI_SUCCESS);
        std::string got;
        CHECK_ST(fails, readText(vi, &got), VI_SUCCESS);
        if (got != text + "\n") fails.add("read back \"" + got + "\" for " + text);
        ViChar desc[256];
        CHECK_ST(fails, viStatusDesc(vi, VI_ERROR_TMO, desc), VI_SUCCESS);
        CHECK_ST(fails, viClose(vi), VI_SUCCESS);
        CHECK_ST(fails, viClose(vi), VI_ERROR_INV_OBJECT);
      }
    });
  }
  threads.emplace_back([&] {  // lists resources over and over
    for (int i = 0; i < kRounds; ++i) {
      ViSession list = VI_NULL;
      ViUInt32 count = 0;
      ViChar name[VI_FIND_BUFLEN];
      CHECK_ST(fails, viFindRsrc(rm, "SIM?*", &list, &count, name), VI_SUCCESS);
      keep(list);
      for (ViUInt32 k = 1; k < count; ++k) CHECK_ST(fails, viFindNext(list, name), VI_SUCCESS);
      CHECK_ST(fails, viFindNext(list, name), VI_ERROR_RSRC_NFOUND);
      CHECK_ST(fails, viClose(list), VI_SUCCESS);
    }
  });
  threads.emplace_back([&] {  // managers of its own, closed with their sessions open
    for (int i = 0; i < kRounds; ++i) {
      ViSession own = VI_NULL, vi = VI_NULL;
      CHECK_ST(fails, viOpenDefaultRM(&own), VI_SUCCESS);
      CHECK_ST(fails, viOpen(own, "SIM::ECHO::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
      keep(own);
      keep(vi);
      CHECK_ST(fails, writeText(vi, "ECHO x\n"), VI_SUCCESS);
      CHECK_ST(fails, viClose(own), VI_SUCCESS);
      CHECK_ST(fails, writeText(vi, "ECHO x\n"), VI_ERROR_INV_OBJECT);
    }
  });
  for (std::thread &th : threads) th.join();
  EXPECT_FALSE(fails.any()) << fails.report();
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end())
      << "a handle was handed out twice";
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

// The part of a trace line after the call's arguments: its status and the
// reason behind it.
std::string outcome(const std::string &line) {
  const std::size_t at = line.find(") -> ");
  return at == std::string::npos ? std::string() : line.substr(at);
}

// Opens that fail for different reasons (no such file, a folder, a file
// that is no terminal), in several threads on one resource manager: each
// trace line names the reason behind its own call's failure, as a lone
// call's line does, never another thread's.
TEST(Threads, EachTraceLineNamesItsOwnCallsReason) {
  char path[] = "/tmp/visa-threads-trace-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::vector<std::string> names = {"ASRL/dev/no-such-visa-line::INSTR", "ASRL/tmp::INSTR",
                                          std::string("ASRL") + path + "::INSTR"};
  setenv("VISA_TRACE", path, 1);
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  unsetenv("VISA_TRACE");
  constexpr int kRounds = 300;
  for (int lone = 0; lone < 2; ++lone) {  // each once alone, then all at once
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (const std::string &name : names) {
      threads.emplace_back([&, rm, lone] {
        ++ready;
        while (lone == 1 && ready < static_cast<int>(names.size())) std::this_thread::yield();
        for (int i = 0; i < (lone == 0 ? 1 : kRounds); ++i) {
          ViSession vi = VI_NULL;
          viOpen(rm, name.c_str(), VI_NULL, 0, &vi);
        }
      });
      if (lone == 0) threads.back().join();
    }
    for (std::thread &th : threads)
      if (th.joinable()) th.join();
  }
  viClose(rm);
  viOpenDefaultRM(&rm);  // the variable gone: the trace file is let go
  viClose(rm);
  std::ifstream f(path);
  std::vector<std::string> alone(names.size());
  std::vector<int> seen(names.size());
  for (std::string line; std::getline(f, line);) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (line.find("viOpen(") == std::string::npos ||
          line.find("\"" + names[k] + "\"") == std::string::npos)
        continue;
      if (seen[k]++ == 0) alone[k] = outcome(line);
      else EXPECT_EQ(outcome(line), alone[k]) << line;
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(seen[k], 1 + kRounds) << names[k];
  EXPECT_NE(alone[0], alone[1]);
  EXPECT_NE(alone[1], alone[2]);
  unlink(path);
}

// True once a thread of this process waits in poll() or ppoll().
bool aThreadPolls() {
  return sleeping::aThreadSleepsIn(getpid(), [](long nr, unsigned long, unsigned long) {
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    return nr == SYS_ppoll;
  });
}

// A read blocked on an instrument that never answers, in one thread, while
// another closes the session or its resource manager: the read ends at once
// with VI_ERROR_INV_OBJECT, long before its time-out, and the handle is
// gone. On SIM the read sleeps out its deadline; on a serial line (a
// pseudo-terminal nobody writes to) it waits in poll() on the descriptor.
TEST(Threads, CloseEndsAReadBlockedInAnotherThread) {
  constexpr ViUInt32 kLongTimeout = 20000;  // ms; the test fails long before it
  UseEchoModel echo;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string serial = std::string("ASRL") + ptsname(master) + "::INSTR";
  for (const std::string &name : {std::string("SIM::ECHO::INSTR"), serial}) {
    for (const bool closeManager : {false, true}) {
      SCOPED_TRACE(name + (closeManager ? " closing its manager" : " closing the session"));
      ViSession rm = VI_NULL, vi = VI_NULL;
      ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
      ASSERT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
      ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kLongTimeout), VI_SUCCESS);
      g_readsWaiting = 0;
      std::promise<void> calling;
      const auto start = std::chrono::steady_clock::now();
      auto reader = std::async(std::launch::async, [&] {
        calling.set_value();
        std::string got;
        return readText(vi, &got);
      });
      calling.get_future().wait();
      // SIM says when the read is waiting; the serial read waits in poll().
      auto waiting = [&] { return name == serial ? aThreadPolls() : g_readsWaiting != 0; };
      while (!waiting() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::yield();
      EXPECT_TRUE(waiting());
      EXPECT_EQ(viClose(closeManager ? rm : vi), VI_SUCCESS);
      EXPECT_EQ(reader.get(), VI_ERROR_INV_OBJECT);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      std::string got;
      EXPECT_EQ(readText(vi, &got), VI_ERROR_INV_OBJECT);
      if (!closeManager) {
        EXPECT_EQ(viClose(rm), VI_SUCCESS);
      }
    }
  }
  close(master);
}

// Calls on one session from several threads are serialized. Plain writes
// and reads: every line written comes back whole and exactly once (which
// thread reads it is open). viQueryf, which holds the session for its write
// and its read: each thread reads its own reply.
TEST(Threads, CallsOnOneSessionNeverMixTheirBytes) {
  UseEchoModel echo;
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::ECHO::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  constexpr int kThreads = 4, kRounds = 100;
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "viQueryf" : "plain writes and reads");
    Failures fails;
    std::mutex linesMu;
    std::multiset<std::string> written, read;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          // A long line, so that a write torn by another would show.
          const std::string text =
              std::string(300, static_cast<char>('a' + t)) + std::to_string(i) + "\n";
          std::string got;
          if (held) {
            char reply[1024] = "";
            CHECK_ST(fails, viQueryf(vi, "ECHO %s", "%t", text.c_str(), reply), VI_SUCCESS);
            if (reply != text) fails.add("a query read \"" + std::string(reply, 20) + "...\"");
            continue;
          }
          CHECK_ST(fails, writeText(vi, "ECHO " + text), VI_SUCCESS);
          CHECK_ST(fails, readText(vi, &got, 1024), VI_SUCCESS_TERM_CHAR);
          std::lock_guard<std::mutex> lock(linesMu);
          written.insert(text);
          read.insert(got);
        }
      });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_FALSE(fails.any()) << fails.report();
    EXPECT_TRUE(written == read) << "lines were torn, lost or doubled";
  }
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

}  // namespace
