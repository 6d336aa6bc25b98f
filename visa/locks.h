// locks.h - the locks of viLock and viUnlock: one lock per resource,
// shared by every session of every process on this computer that uses the
// library, with the standard's exclusive and shared kinds, keys and
// nesting counts.
//
// Where it lives: a file per canonical resource name in the lock folder
// ($XDG_RUNTIME_DIR, else /run/lock, else /tmp; then benchgen-visa/),
// chosen once per process. Each session opens the file for itself, and the
// kernel's open-file-description locks (F_OFD_SETLK) on its first two bytes
// are the truth:
//   a session holding an exclusive lock only   write lock on bytes 0-1
//   a session holding a shared lock only       read lock on byte 1
//   a session holding both                     write lock on byte 0,
//                                              read lock on byte 1
// So the kernel itself refuses what the standard's table refuses (an
// exclusive lock beside any other lock, a shared one beside an exclusive
// one that is not also shared), across sessions and processes alike; a
// holder that dies, even by SIGKILL, lets go at once. The shared lock's key
// is written into the file by the session that starts the shared lock
// (holding byte 1 for writing, then downgrading to reading); a session
// that joins reads it while holding byte 1 for reading.
//
// The file's first page is also mapped by every process: two words count
// the sessions that hold a lock (any, and exclusive ones), so that an
// operation with no lock held anywhere makes no system call to learn it
// (mayUse). A count left behind by a killed holder costs one F_OFD_GETLK
// per operation until that look finds no lock and puts the count back to
// zero; it never gives a wrong answer.
//
// A folder that cannot be used gives one trace line, and the process's
// locks then stay in the process: the same code over a memory file that
// only this process sees.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "deadline.h"
#include "transport.h"
#include "visa.h"

namespace visa {

constexpr std::size_t kMaxAccessKey = 256;  // a key's characters stay below this

struct LockShared;  // the per-process part of one resource's lock (locks.cpp)

// One session's part in the lock of its resource. lock and unlock run one
// at a time (threads sharing a session share its locks); mayUse and state
// may run beside them.
class SessionLock {
 public:
  // The lock of the resource with this canonical name, or, for an empty
  // name, one that no other session shares. VI_SUCCESS; VI_ERROR_SYSTEM_ERROR
  // (no descriptor for it; *why says which).
  static ViStatus make(const std::string &canonical, std::unique_ptr<SessionLock> *out,
                       Detail *why);
  ~SessionLock();
  SessionLock(const SessionLock &) = delete;
  SessionLock &operator=(const SessionLock &) = delete;

  // viLock for a checked type (VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK) and key
  // (shared: nullptr or "" to have one made), waiting until deadline for
  // other sessions to let go. *key: the shared lock's key. outermost runs
  // once the session has taken its first exclusive lock (not a nested one),
  // before the call returns: a failure there gives the lock back and is the
  // call's status.
  //   VI_SUCCESS; VI_SUCCESS_NESTED_EXCLUSIVE / _SHARED; VI_ERROR_RSRC_LOCKED
  //   (a shared lock asked by a session holding an exclusive one);
  //   VI_ERROR_TMO; VI_ERROR_INV_OBJECT (interrupted: the session closes);
  //   VI_ERROR_SYSTEM_ERROR.
  ViStatus lock(ViAccessMode type, const char *requestedKey, const Deadline &deadline,
                std::string *key, const std::function<ViStatus()> &outermost = nullptr);
  // viUnlock: the exclusive count down first, else the shared one.
  // lastExclusive runs before the session's exclusive lock goes; its
  // failure is the call's status (the lock goes all the same).
  //   VI_SUCCESS; VI_SUCCESS_NESTED_*; VI_ERROR_SESN_NLOCKED.
  ViStatus unlock(const std::function<ViStatus()> &lastExclusive = nullptr);
  // Whether the session may use the resource now: no other session holds
  // a lock it does not share. No system call while no lock is held
  // anywhere, or while this session holds an exclusive one.
  bool mayUse();
  // VI_ATTR_RSRC_LOCK_STATE: VI_NO_LOCK, VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK.
  ViAccessMode state();
  bool holdsExclusive() const { return exclusive_.load(std::memory_order_acquire) > 0; }
  // Ends a wait in lock() at once (the session closes); later waits end at
  // once too.
  void interrupt();
  // Lets go of everything the session holds (viClose).
  void release();

 private:
  SessionLock(std::shared_ptr<LockShared> shared, int fd);
  ViStatus takeExclusive(const Deadline &deadline);
  ViStatus takeShared(const std::string &want, const Deadline &deadline);
  ViStatus waitFor(short type, long start, long len, const Deadline &deadline);
  void letGo(long start, long len);
  void dropExclusive();

  std::shared_ptr<LockShared> shared_;
  int fd_;
  std::mutex opMu_;  // one lock() or unlock() at a time
  std::atomic<unsigned> exclusive_{0}, sharedCount_{0};
  std::string key_;  // the shared lock's key while sharedCount_ > 0
  std::atomic<bool> closing_{false};
  std::mutex waitMu_;  // guards the wait's timer, for interrupt()
  void *timer_ = nullptr;  // the timer of a wait in progress (timer_t)
};

// A key for a shared lock, unique across processes and computers.
std::string makeAccessKey();

}  // namespace visa
