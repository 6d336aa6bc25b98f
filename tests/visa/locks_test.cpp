// viLock and viUnlock: the standard's table of who gets which lock, the
// operations a lock refuses, nesting, keys and bad input, lock on open,
// waits; and the same lock seen from another process (lock_peer), which
// waits for it, dies holding it, or shares it by key.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scripted_fixture.h"
#include "../common/sleeping.h"
#include "visa.h"

extern char **environ;

namespace {

const char kRsrc[] = "SIM::33220A::INSTR";
const char kKey[] = "bench-key";
constexpr ViUInt32 kLongWait = 20000;  // ms; the tests end long before

// Every lock of this program in a folder of its own, set before any
// session opens (the library chooses its folder once per process).
struct LockFolder {
  std::string path;
  LockFolder() {
    char tmpl[] = "/tmp/visa-locks-XXXXXX";
    path = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~LockFolder() { std::filesystem::remove_all(path); }
} g_folder;

ViStatus sendCls(ViSession vi) {
  ViUInt32 n = 0;
  return viWrite(vi, reinterpret_cast<const ViByte *>("*CLS\n"), 5, &n);
}

// Waits until a thread of pid sleeps in fcntl(F_OFD_SETLKW), at most 10 s
// (the test then fails).
bool untilWaiting(pid_t pid) {
  return sleeping::untilAThreadSleepsIn(
      pid,
      [](long nr, unsigned long, unsigned long cmd) {
        return nr == SYS_fcntl && cmd == F_OFD_SETLKW;
      },
      10000);
}

class Locks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS); }
  void TearDown() override { viClose(rm_); }
  ViSession open(ViAccessMode mode = VI_NULL) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm_, kRsrc, mode, 0, &vi), VI_SUCCESS);
    return vi;
  }
  ViSession rm_ = VI_NULL;
};

// ---- Who gets which lock ------------------------------------------------

enum Holds { kNothing = 0, kExcl = 1, kShared = 2, kBoth = 3 };
enum Answer {
  kYes,      // granted (nested where the session held that kind)
  kNo,       // not while the others hold theirs: VI_ERROR_TMO at VI_TMO_IMMEDIATE
  kByKey,    // granted with the shared lock's key only
  kRefused,  // never, whatever the others hold: VI_ERROR_RSRC_LOCKED
  kCannot,   // the others cannot hold that beside what the session holds
};
struct TableRow {
  Holds holds;
  ViAccessMode asks;
  Answer answers[4];  // the others hold nothing, exclusive only, shared, shared + exclusive
};

// The standard's table, row by row.
const TableRow kWhoGetsWhat[] = {
    {kNothing, VI_EXCLUSIVE_LOCK, {kYes, kNo, kNo, kNo}},
    {kNothing, VI_SHARED_LOCK, {kYes, kNo, kByKey, kByKey}},
    {kExcl, VI_EXCLUSIVE_LOCK, {kYes, kCannot, kCannot, kCannot}},
    {kExcl, VI_SHARED_LOCK, {kRefused, kCannot, kCannot, kCannot}},
    {kShared, VI_EXCLUSIVE_LOCK, {kYes, kCannot, kYes, kNo}},
    {kShared, VI_SHARED_LOCK, {kYes, kCannot, kYes, kYes}},
    {kBoth, VI_EXCLUSIVE_LOCK, {kYes, kCannot, kYes, kCannot}},
    {kBoth, VI_SHARED_LOCK, {kRefused, kCannot, kRefused, kCannot}},
};

ViStatus lockWith(ViSession vi, ViAccessMode type, const char *key, std::string *got = nullptr) {
  ViChar out[256] = "?";
  const ViStatus st = viLock(vi, type, VI_TMO_IMMEDIATE, key, out);
  if (got) *got = out;
  return st;
}

TEST_F(Locks, WhoGetsWhichLockFollowsTheTable) {
  for (const TableRow &row : kWhoGetsWhat) {
    for (int others = kNothing; others <= kBoth; ++others) {
      const Answer answer = row.answers[others];
      if (answer == kCannot) continue;
      SCOPED_TRACE("holds " + std::to_string(row.holds) + " asks " + std::to_string(row.asks) +
                   " others hold " + std::to_string(others));
      const ViSession me = open(), other = open();
      // The session's shared lock first, so that the others may join it
      // and add an exclusive one.
      if (row.holds & kShared) {
        ASSERT_EQ(lockWith(me, VI_SHARED_LOCK, kKey), VI_SUCCESS);
      }
      if (others & kShared) {
        ASSERT_GE(lockWith(other, VI_SHARED_LOCK, kKey), VI_SUCCESS);
      }
      if (row.holds & kExcl) {
        ASSERT_EQ(lockWith(me, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
      }
      if (others & kExcl) {
        ASSERT_EQ(lockWith(other, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
      }

      const bool nests =
          row.asks == VI_EXCLUSIVE_LOCK ? (row.holds & kExcl) : (row.holds & kShared);
      const ViStatus granted = !nests                          ? VI_SUCCESS
                               : row.asks == VI_EXCLUSIVE_LOCK ? VI_SUCCESS_NESTED_EXCLUSIVE
                                                               : VI_SUCCESS_NESTED_SHARED;
      std::string key;
      switch (answer) {
        case kYes:
          EXPECT_EQ(lockWith(me, row.asks, kKey, &key), granted);
          EXPECT_EQ(key, row.asks == VI_EXCLUSIVE_LOCK ? "" : kKey);
          break;
        case kNo:
          EXPECT_EQ(lockWith(me, row.asks, kKey), VI_ERROR_TMO);
          break;
        case kByKey:
          EXPECT_EQ(lockWith(me, row.asks, "another-key"), VI_ERROR_TMO);
          EXPECT_EQ(lockWith(me, row.asks, nullptr), VI_ERROR_TMO);  // a new key is another
          EXPECT_EQ(lockWith(me, row.asks, kKey, &key), VI_SUCCESS);
          EXPECT_EQ(key, kKey);
          break;
        case kRefused:
          EXPECT_EQ(lockWith(me, row.asks, kKey), VI_ERROR_RSRC_LOCKED);
          break;
        case kCannot:
          break;
      }
      // viClose drops them all: the next case starts from nothing.
      viClose(me);
      viClose(other);
    }
  }
  const ViSession free = open();
  EXPECT_EQ(lockWith(free, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
}

// ---- What a lock refuses -----------------------------------------------

// Every operation that respects locks, once on a session.
struct Operation {
  const char *name;
  std::function<ViStatus(ViSession)> call;
};

std::vector<Operation> lockRespecting() {
  static const std::string file = [] {
    const std::string path = g_folder.path + "/data";
    std::ofstream(path) << "*CLS\n";
    return path;
  }();
  return {
      {"viWrite", sendCls},
      {"viRead",
       [](ViSession vi) {
         ViByte b[8];
         ViUInt32 n;
         return viRead(vi, b, 8, &n);
       }},
      {"viReadSTB",
       [](ViSession vi) {
         ViUInt16 stb;
         return viReadSTB(vi, &stb);
       }},
      {"viClear", [](ViSession vi) { return viClear(vi); }},
      {"viAssertTrigger", [](ViSession vi) { return viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT); }},
      {"viFlush", [](ViSession vi) { return viFlush(vi, VI_WRITE_BUF); }},
      {"viSetBuf", [](ViSession vi) { return viSetBuf(vi, VI_READ_BUF, 100); }},
      {"viPrintf", [](ViSession vi) { return viPrintf(vi, const_cast<char *>("*CLS\n")); }},
      {"viScanf",
       [](ViSession vi) {
         int x;
         return viScanf(vi, const_cast<char *>("%d"), &x);
       }},
      {"viQueryf",
       [](ViSession vi) {
         double f;
         return viQueryf(vi, const_cast<char *>("FREQ?\n"), const_cast<char *>("%lf"), &f);
       }},
      {"viBufWrite",
       [](ViSession vi) {
         ViUInt32 n;
         return viBufWrite(vi, reinterpret_cast<const ViByte *>("x"), 1, &n);
       }},
      {"viBufRead",
       [](ViSession vi) {
         ViByte b[8];
         ViUInt32 n;
         return viBufRead(vi, b, 8, &n);
       }},
      {"viGpibControlREN", [](ViSession vi) { return viGpibControlREN(vi, VI_GPIB_REN_ASSERT); }},
      {"viReadToFile",
       [](ViSession vi) {
         ViUInt32 n;
         return viReadToFile(vi, file.c_str(), 8, &n);
       }},
      {"viWriteFromFile",
       [](ViSession vi) {
         ViUInt32 n;
         return viWriteFromFile(vi, file.c_str(), 8, &n);
       }},
      {"viUsbControlIn",
       [](ViSession vi) {
         ViByte b[2];
         ViUInt16 n;
         return viUsbControlIn(vi, 0x80, 0, 0, 0, 2, b, &n);
       }},
  };
}

// Each lock-respecting operation fails at once on a session without the
// lock, and works (or fails for its own reasons) again once it is gone;
// attributes stay readable and local ones settable; the string formats
// touch no device and go on.
TEST_F(Locks, AnotherSessionsLockRefusesEveryLockRespectingOperationAtOnce) {
  const ViSession holder = open(), me = open();
  ASSERT_EQ(viSetAttribute(me, VI_ATTR_TMO_VALUE, kLongWait), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(holder, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  for (const Operation &op : lockRespecting()) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op.call(me), VI_ERROR_RSRC_LOCKED) << op.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << op.name;
    EXPECT_NE(op.call(holder), VI_ERROR_RSRC_LOCKED) << op.name;
  }
  ViUInt32 tmo = 0;
  EXPECT_EQ(viGetAttribute(me, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(me, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
  ViChar text[32];
  EXPECT_EQ(viSPrintf(me, reinterpret_cast<ViBuf>(text), const_cast<char *>("%d"), 5), VI_SUCCESS);
  // Events are the session's own; an asynchronous write meets the lock
  // when it runs, and says so in its completion.
  EXPECT_EQ(viEnableEvent(me, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(me, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(me, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViJobId job = 0;
  ASSERT_GE(viWriteAsync(me, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &job), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent event = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(me, VI_EVENT_IO_COMPLETION, kLongWait, &type, &event), VI_SUCCESS);
  ViStatus completed = VI_SUCCESS;
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_STATUS, &completed), VI_SUCCESS);
  EXPECT_EQ(completed, VI_ERROR_RSRC_LOCKED);
  viClose(event);
  ASSERT_EQ(viUnlock(holder), VI_SUCCESS);
  EXPECT_EQ(sendCls(me), VI_SUCCESS);
}

// A serial line's settings belong to the line: setting one respects locks,
// setting the session's own attributes does not.
TEST_F(Locks, SettingAResourcesAttributeRespectsLocks) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string line = std::string("ASRL") + ptsname(master) + "::INSTR";
  ViSession holder = VI_NULL, other = VI_NULL;
  ASSERT_EQ(viOpen(rm_, line.c_str(), VI_EXCLUSIVE_LOCK, 0, &holder), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm_, line.c_str(), VI_NULL, 0, &other), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_BAUD, 19200), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(holder, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
  ASSERT_EQ(viUnlock(holder), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_ASRL_BAUD, 9600), VI_SUCCESS);
  viClose(holder);
  viClose(other);
  close(master);
}

// Who may use the resource while locks are held: the holder of the
// exclusive lock only; with only shared ones, the sessions that hold one.
TEST_F(Locks, OnlyTheSessionsALockAdmitsMayUseTheResource) {
  struct Case {
    const char *what;
    Holds a, b;             // what sessions a and b take (shared ones with one key)
    bool aMay, bMay, cMay;  // c holds nothing
  };
  const Case cases[] = {
      {"no lock", kNothing, kNothing, true, true, true},
      {"a exclusive", kExcl, kNothing, true, false, false},
      {"a and b shared", kShared, kShared, true, true, false},
      {"a shared and exclusive, b shared", kBoth, kShared, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ViSession a = open(), b = open(), third = open();
    if (c.a & kShared) {
      ASSERT_EQ(lockWith(a, VI_SHARED_LOCK, kKey), VI_SUCCESS);
    }
    if (c.b & kShared) {
      ASSERT_EQ(lockWith(b, VI_SHARED_LOCK, kKey), VI_SUCCESS);
    }
    if (c.a & kExcl) {
      ASSERT_EQ(lockWith(a, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
    }
    auto expect = [](ViSession vi, bool may) {
      EXPECT_EQ(sendCls(vi), may ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED);
    };
    expect(a, c.aMay);
    expect(b, c.bMay);
    expect(third, c.cMay);
    viClose(a);
    viClose(b);
    viClose(third);
  }
}

// ---- Statuses, nesting and keys ------------------------------------------

TEST_F(Locks, BadInputGetsTheStandardsStatuses) {
  const ViSession vi = open();
  const std::string longest(255, 'k'), tooLong(256, 'k');
  struct Case {
    ViAccessMode type;
    const char *key;
    ViStatus want;
  };
  const Case cases[] = {
      {VI_NO_LOCK, nullptr, VI_ERROR_INV_LOCK_TYPE},
      {3, nullptr, VI_ERROR_INV_LOCK_TYPE},
      {VI_LOAD_CONFIG, nullptr, VI_ERROR_INV_LOCK_TYPE},
      {VI_SHARED_LOCK, tooLong.c_str(), VI_ERROR_INV_ACCESS_KEY},
      {VI_SHARED_LOCK, longest.c_str(), VI_SUCCESS},
      {VI_EXCLUSIVE_LOCK, tooLong.c_str(), VI_SUCCESS},  // an exclusive lock's key is not looked at
  };
  for (const Case &c : cases) {
    ViChar key[256] = "untouched";
    EXPECT_EQ(viLock(vi, c.type, 0, c.key, key), c.want) << c.type;
    if (c.want < VI_SUCCESS) {
      EXPECT_STREQ(key, "untouched");
    }
  }
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(viLock(0x7FFF0000, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viUnlock(0x7FFF0000), VI_ERROR_INV_OBJECT);
  for (const ViAccessMode mode : {3u, 8u, 0x10u}) {
    ViSession bad = 1;
    EXPECT_EQ(viOpen(rm_, kRsrc, mode, 0, &bad), VI_ERROR_INV_ACC_MODE) << mode;
    EXPECT_EQ(bad, VI_NULL);
  }
}

// Counts per session: each lock adds one, a repeat says NESTED, a repeated
// shared lock hands out the same key, an unlock takes the exclusive count
// down first; keys made for NULL differ from one lock to the next.
TEST_F(Locks, NestingCountsAndKeys) {
  const ViSession vi = open();
  std::string key, again;
  EXPECT_EQ(lockWith(vi, VI_SHARED_LOCK, nullptr, &key), VI_SUCCESS);
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(lockWith(vi, VI_SHARED_LOCK, "ignored", &again), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(again, key);
  EXPECT_EQ(lockWith(vi, VI_EXCLUSIVE_LOCK, nullptr, &again), VI_SUCCESS);
  EXPECT_EQ(again, "");
  EXPECT_EQ(lockWith(vi, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  const ViStatus unlocks[] = {VI_SUCCESS_NESTED_EXCLUSIVE, VI_SUCCESS_NESTED_SHARED,
                              VI_SUCCESS_NESTED_SHARED, VI_SUCCESS, VI_ERROR_SESN_NLOCKED};
  for (const ViStatus want : unlocks) EXPECT_EQ(viUnlock(vi), want);
  EXPECT_EQ(lockWith(vi, VI_SHARED_LOCK, "", &again), VI_SUCCESS);  // "" stands for NULL
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, key);
}

TEST_F(Locks, LockStateIsTheResourcesAsEverySessionSeesIt) {
  const ViSession a = open(), b = open();
  auto state = [](ViSession vi) {
    ViAccessMode mode = 99;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &mode), VI_SUCCESS);
    return mode;
  };
  EXPECT_EQ(state(a), static_cast<ViAccessMode>(VI_NO_LOCK));
  ASSERT_EQ(lockWith(a, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
  EXPECT_EQ(state(a), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(state(b), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(viSetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, VI_NO_LOCK), VI_ERROR_ATTR_READONLY);
  ASSERT_EQ(viUnlock(a), VI_SUCCESS);
  ASSERT_EQ(lockWith(a, VI_SHARED_LOCK, kKey), VI_SUCCESS);
  EXPECT_EQ(state(a), static_cast<ViAccessMode>(VI_SHARED_LOCK));
  EXPECT_EQ(state(b), static_cast<ViAccessMode>(VI_SHARED_LOCK));
  viClose(a);
  EXPECT_EQ(state(b), static_cast<ViAccessMode>(VI_NO_LOCK));
}

// ---- Lock on open, waits ------------------------------------------------

TEST_F(Locks, OpenWithALockHoldsItOrLeavesNoSession) {
  const ViSession holder = open(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG);
  for (const ViAccessMode mode : {VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK}) {
    ViSession vi = 1;
    EXPECT_EQ(viOpen(rm_, kRsrc, mode, 0, &vi), VI_ERROR_RSRC_LOCKED) << mode;
    EXPECT_EQ(vi, VI_NULL);
  }
  const ViSession other = open();
  EXPECT_EQ(sendCls(other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(sendCls(holder), VI_SUCCESS);
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS);  // the open's lock counts one
  EXPECT_EQ(viUnlock(holder), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(sendCls(other), VI_SUCCESS);
  const ViSession shared = open(VI_SHARED_LOCK);
  EXPECT_EQ(sendCls(other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(shared), VI_SUCCESS);
}

TEST_F(Locks, AWaitEndsWithTheLockItsTimeOutOrTheClose) {
  const ViSession holder = open(), waiter = open();
  ASSERT_EQ(lockWith(holder, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
  // Its time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viLock(waiter, VI_EXCLUSIVE_LOCK, 50, nullptr, nullptr), VI_ERROR_TMO);
  // Deadlines count whole milliseconds from when the call starts: up to one
  // less may pass on a finer clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(49));
  // The lock, once the holder lets go.
  auto got = std::async(std::launch::async,
                        [&] { return viLock(waiter, VI_SHARED_LOCK, kLongWait, kKey, nullptr); });
  ASSERT_TRUE(untilWaiting(getpid()));
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS);
  EXPECT_EQ(got.get(), VI_SUCCESS);
  // The close of the waiting session.
  auto closed = std::async(std::launch::async, [&] {
    return viLock(holder, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr);
  });
  ASSERT_TRUE(untilWaiting(getpid()));
  EXPECT_EQ(viClose(holder), VI_SUCCESS);
  EXPECT_EQ(closed.get(), VI_ERROR_INV_OBJECT);
}

// ---- Another process ----------------------------------------------------

// lock_peer, driven line by line.
class Peer {
 public:
  explicit Peer(const std::vector<std::string> &extraEnv = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
      const std::string var(*e);
      bool replaced = false;
      for (const std::string &x : extraEnv)
        replaced = replaced || var.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(var);
    }
    for (const std::string &e : extraEnv) env.push_back(e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(LOCK_PEER), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, LOCK_PEER, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Peer() {
    fclose(to_);
    fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Sends a command; its answer comes with answer().
  void send(const std::string &line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
  }
  // The status of the answer, its word after it in *extra.
  ViStatus answer(std::string *extra = nullptr) {
    char line[512] = "";
    if (!std::fgets(line, sizeof line, from_)) return VI_ERROR_SYSTEM_ERROR;
    unsigned st = 0;
    char word[300] = "";
    std::sscanf(line, "%x %299s", &st, word);
    if (extra) *extra = word;
    return static_cast<ViStatus>(st);
  }
  ViStatus ask(const std::string &line, std::string *extra = nullptr) {
    send(line);
    return answer(extra);
  }
  void kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE *to_ = nullptr;
  FILE *from_ = nullptr;
};

std::string lockCmd(ViAccessMode type, ViUInt32 ms, const char *key = "") {
  return "lock 0 " + std::to_string(type) + " " + std::to_string(ms) + " " + key;
}

TEST_F(Locks, AnotherProcesssExclusiveLockRefusesAtOnceAndIsWaitedFor) {
  Peer peer;
  ASSERT_EQ(peer.ask(std::string("open ") + kRsrc), VI_SUCCESS);
  ASSERT_EQ(peer.ask(lockCmd(VI_EXCLUSIVE_LOCK, 0)), VI_SUCCESS);
  const ViSession me = open();
  ASSERT_EQ(viSetAttribute(me, VI_ATTR_TMO_VALUE, kLongWait), VI_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendCls(me), VI_ERROR_RSRC_LOCKED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ViAccessMode state = 0;
  EXPECT_EQ(viGetAttribute(me, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(peer.ask("write 0"), VI_SUCCESS);

  // This process waits in viLock until the peer lets go.
  auto got = std::async(std::launch::async,
                        [&] { return viLock(me, VI_EXCLUSIVE_LOCK, kLongWait, nullptr, nullptr); });
  ASSERT_TRUE(untilWaiting(getpid()));
  EXPECT_EQ(peer.ask("unlock 0"), VI_SUCCESS);
  EXPECT_EQ(got.get(), VI_SUCCESS);
  EXPECT_EQ(peer.ask("write 0"), VI_ERROR_RSRC_LOCKED);

  // And the peer waits in its viLock until this process lets go.
  peer.send(lockCmd(VI_EXCLUSIVE_LOCK, kLongWait));
  ASSERT_TRUE(untilWaiting(peer.pid()));
  EXPECT_EQ(viUnlock(me), VI_SUCCESS);
  EXPECT_EQ(peer.answer(), VI_SUCCESS);
  EXPECT_EQ(sendCls(me), VI_ERROR_RSRC_LOCKED);

  // An open asking for the lock waits for it within the open's time-out.
  auto opened = std::async(std::launch::async, [&] {
    ViSession vi = VI_NULL;
    const ViStatus st = viOpen(rm_, kRsrc, VI_EXCLUSIVE_LOCK, kLongWait, &vi);
    return st == VI_SUCCESS ? sendCls(vi) : st;
  });
  ASSERT_TRUE(untilWaiting(getpid()));
  EXPECT_EQ(peer.ask("unlock 0"), VI_SUCCESS);
  EXPECT_EQ(opened.get(), VI_SUCCESS);
  EXPECT_EQ(peer.ask("write 0"), VI_ERROR_RSRC_LOCKED);
}

// A holder killed with SIGKILL lets go at once: a wait for its lock ends
// with the lock, and later operations find the resource free (the count it
// left behind costs a look, never a refusal).
TEST_F(Locks, AHolderKilledFreesTheLockAtOnce) {
  const ViSession waiter = open(), bystander = open();
  {
    Peer peer;
    ASSERT_EQ(peer.ask(std::string("open ") + kRsrc), VI_SUCCESS);
    ASSERT_EQ(peer.ask(lockCmd(VI_EXCLUSIVE_LOCK, 0)), VI_SUCCESS);
    auto got = std::async(std::launch::async, [&] {
      return viLock(waiter, VI_EXCLUSIVE_LOCK, kLongWait, nullptr, nullptr);
    });
    ASSERT_TRUE(untilWaiting(getpid()));
    const auto start = std::chrono::steady_clock::now();
    peer.kill9();
    EXPECT_EQ(got.get(), VI_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_EQ(sendCls(bystander), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(waiter), VI_SUCCESS);
  {
    Peer peer;  // dies holding a shared lock this time
    ASSERT_EQ(peer.ask(std::string("open ") + kRsrc), VI_SUCCESS);
    ASSERT_EQ(peer.ask(lockCmd(VI_SHARED_LOCK, 0, kKey)), VI_SUCCESS);
    EXPECT_EQ(sendCls(bystander), VI_ERROR_RSRC_LOCKED);
    peer.kill9();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sendCls(bystander), VI_SUCCESS);
  EXPECT_EQ(lockWith(waiter, VI_EXCLUSIVE_LOCK, nullptr), VI_SUCCESS);
}

TEST_F(Locks, ASharedLockIsJoinedAcrossProcessesWithItsKeyOnly) {
  Peer peer;
  ASSERT_EQ(peer.ask(std::string("open ") + kRsrc), VI_SUCCESS);
  std::string key;
  ASSERT_EQ(peer.ask(lockCmd(VI_SHARED_LOCK, 0, kKey), &key), VI_SUCCESS);
  EXPECT_EQ(key, kKey);
  const ViSession joined = open(), stranger = open(), bystander = open();
  EXPECT_EQ(lockWith(stranger, VI_SHARED_LOCK, "wrong-key"), VI_ERROR_TMO);
  EXPECT_EQ(lockWith(joined, VI_SHARED_LOCK, kKey), VI_SUCCESS);
  EXPECT_EQ(sendCls(joined), VI_SUCCESS);
  EXPECT_EQ(sendCls(bystander), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(lockWith(stranger, VI_EXCLUSIVE_LOCK, nullptr), VI_ERROR_TMO);
  // The peer adds an exclusive lock beside the shared ones: the other
  // sharers must wait until it is gone.
  ASSERT_EQ(peer.ask(lockCmd(VI_EXCLUSIVE_LOCK, 0)), VI_SUCCESS);
  EXPECT_EQ(sendCls(joined), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(peer.ask("unlock 0"), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(sendCls(joined), VI_SUCCESS);
  ASSERT_EQ(peer.ask("unlock 0"), VI_SUCCESS);
  EXPECT_EQ(peer.ask("write 0"), VI_ERROR_RSRC_LOCKED);  // this process's shared lock remains
}

// A lock folder that cannot be made gives one trace line; the locks then
// hold between the sessions of that process, and no further.
TEST_F(Locks, AnUnusableFolderKeepsLocksInTheProcess) {
  const std::string notAFolder = g_folder.path + "/plain-file";
  std::ofstream(notAFolder) << "x";
  const std::string trace = g_folder.path + "/trace.log";
  Peer peer({"XDG_RUNTIME_DIR=" + notAFolder + "/run", "VISA_TRACE=" + trace});
  ASSERT_EQ(peer.ask(std::string("open ") + kRsrc), VI_SUCCESS);
  ASSERT_EQ(peer.ask(std::string("open ") + kRsrc), VI_SUCCESS);
  ASSERT_EQ(peer.ask(std::string("open SIM::FG503::INSTR")), VI_SUCCESS);
  ASSERT_EQ(peer.ask(lockCmd(VI_EXCLUSIVE_LOCK, 0)), VI_SUCCESS);
  EXPECT_EQ(peer.ask("write 1"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(peer.ask("lock 1 1 0"), VI_ERROR_TMO);
  EXPECT_EQ(sendCls(open()), VI_SUCCESS);  // this process does not see it
  std::ifstream in(trace);
  std::string line;
  int said = 0;
  while (std::getline(in, line))
    if (line.find("locks:") != std::string::npos) {
      ++said;
      EXPECT_NE(line.find(notAFolder), std::string::npos) << line;
    }
  EXPECT_EQ(said, 1);
  unlink(notAFolder.c_str());
  unlink(trace.c_str());
}

// ---- The device's own lock ------------------------------------------------

// Over a transport whose device has a lock of its own (VXI-11's
// device_lock), the session's outermost exclusive lock takes it: with the
// time the lock's time-out has left, within the session's time-out plus
// that plus a second; nested and shared locks stay here. The outermost
// unlock gives it back; a close leaves that to the link's end. A device
// that refuses leaves the session without the library's lock too.
class DeviceLocks : public ScriptedRm {};

TEST_F(DeviceLocks, TheOutermostExclusiveLockTakesTheDevicesOwn) {
  using Calls = std::vector<std::string>;
  scripted::Script script;
  script.caps.lock = true;
  const ViSession vi = scripted::open(rm, &script);
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 700, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 700, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(script.calls, (Calls{"lock(wait=700,within=3700)"}));
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(script.calls, (Calls{"lock(wait=700,within=3700)", "unlock"}));

  script.calls.clear();
  ASSERT_EQ(viLock(vi, VI_SHARED_LOCK, 0, kKey, nullptr), VI_SUCCESS);
  EXPECT_EQ(script.calls, Calls{});
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(script.calls, (Calls{"lock(wait=4294967295,within=-1)", "unlock"}));

  script.calls.clear();
  script.lockStatus = VI_ERROR_RSRC_LOCKED;  // another client holds it
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
  ViAccessMode state = 99;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, static_cast<ViAccessMode>(VI_NO_LOCK));

  script.lockStatus = VI_SUCCESS;
  script.unlockStatus = VI_ERROR_CONN_LOST;  // the lock goes here all the same
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_ERROR_CONN_LOST);
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);

  script.calls.clear();
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(script.calls, (Calls{"lock(wait=0,within=3000)"}));

  scripted::Script plain;  // no lock of its own
  const ViSession other = scripted::open(rm, &plain);
  ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viUnlock(other), VI_SUCCESS);
  EXPECT_EQ(plain.calls, Calls{});
}

}  // namespace
