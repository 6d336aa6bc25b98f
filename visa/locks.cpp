// locks.cpp - the resource locks of locks.h: the lock folder, the lock
// files and their mapped counts, the kernel's byte-range locks, and the
// wait for a lock with a deadline.
#include "locks.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "trace.h"

namespace visa {

constexpr std::size_t kLockFileSize = 4096;  // one page: the header

// What every process maps of a lock file: its first page.
struct LockHeader {
  // Sessions holding a lock, in the low 32 bits, and a count of changes
  // above them (so that putting a stale count back to zero never undoes a
  // change made meanwhile): any lock, and exclusive locks.
  std::uint64_t any;
  std::uint64_t exclusive;
  // The shared lock's key, written by the session that starts it.
  std::uint32_t keyLength;
  char key[kMaxAccessKey];
};

// The per-process part of one resource's lock: the mapped page, and in a
// process whose locks stay in the process the memory file behind it.
struct LockShared {
  LockHeader *header = nullptr;
  int memfd = -1;      // the memory file sessions reopen; -1 for a lock file
  std::string path;    // the lock file; "" for a memory file
  ~LockShared() {
    if (header) ::munmap(header, kLockFileSize);
    if (memfd >= 0) ::close(memfd);
  }
};

namespace {

static_assert(sizeof(LockHeader) <= kLockFileSize, "the header fits its page");
constexpr off_t kExclusiveByte = 0;  // byte 0: exclusive locks
constexpr off_t kSharedByte = 1;     // byte 1: shared locks (and exclusive-only ones)
constexpr std::uint64_t kChange = std::uint64_t{1} << 32;
constexpr std::uint64_t kHolders = kChange - 1;
constexpr long kWakeRepeatNs = 1000000;  // the wait's timer repeats past its deadline
constexpr const char kSubfolder[] = "benchgen-visa";
constexpr const char kRunLock[] = "/run/lock";
constexpr const char kTmp[] = "/tmp";
constexpr std::size_t kMaxFileName = 200;

// ---- The folder -------------------------------------------------------

// The lock folder, chosen once per process: $XDG_RUNTIME_DIR's, else
// /run/lock's; that one becomes /tmp's the first time a lock file cannot be
// made because /run/lock is missing (so that finding the folder costs no
// system call of its own). Guarded by registryMu().
std::string &folder() {
  static std::string *path = [] {
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    return new std::string(std::string(xdg && *xdg ? xdg : kRunLock) + "/" + kSubfolder);
  }();
  return *path;
}

// Set once the folder has proved unusable: every lock then stays in the
// process. Guarded by registryMu().
bool g_inProcess = false;

std::mutex &registryMu() {
  static std::mutex *mu = new std::mutex;  // never destroyed: sessions may close at exit
  return *mu;
}

// The resources' shared parts by canonical name, while a session uses them.
std::map<std::string, std::weak_ptr<LockShared>> &registry() {
  static auto *r = new std::map<std::string, std::weak_ptr<LockShared>>;
  return *r;
}

// A file name for a canonical name: letters, digits and ".:_-" as they
// are, every other byte as %XX; a long name cut, with a hash of the whole.
std::string fileName(const std::string &canonical) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : canonical) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == ':' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() <= kMaxFileName) return out;
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : canonical) h = (h ^ c) * 1099511628211ull;
  return out.substr(0, kMaxFileName - 17) + trace::format("~%016llx", static_cast<unsigned long long>(h));
}

// The folder's failure, once, in the trace; the process's locks stay in it
// from then on. Called with registryMu() held.
void giveUpFolder(const std::string &what, int err) {
  if (g_inProcess) return;
  g_inProcess = true;
  if (trace::on())
    trace::emit(trace::nowMicros(),
                trace::format("locks: %s: %s; locks now hold between this process's sessions only",
                              what.c_str(), std::strerror(err)));
}

// Maps the first page of fd, growing the file to it first if need be.
LockHeader *mapHeader(int fd, bool grow) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  if (static_cast<std::size_t>(st.st_size) < kLockFileSize) {
    if (!grow || ::ftruncate(fd, kLockFileSize) != 0) return nullptr;
    ::fchmod(fd, 0666);  // other users' programs lock the same instruments
  }
  void *p = ::mmap(nullptr, kLockFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<LockHeader *>(p);
}

// A session's own descriptor of the lock file named name in the folder,
// the folder made if need be (and moved to /tmp where /run/lock is
// missing). -1 with errno set. Called with registryMu() held.
int openLockFile(const std::string &name, std::string *path) {
  *path = folder() + "/" + name;
  int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT) return fd;
  const std::string runLock = std::string(kRunLock) + "/" + kSubfolder;
  if (::mkdir(folder().c_str(), 01777) == 0) {
    ::chmod(folder().c_str(), 01777);  // the mode without the umask: every user's folder
  } else if (errno == ENOENT && folder() == runLock) {
    folder() = std::string(kTmp) + "/" + kSubfolder;
    return openLockFile(name, path);
  } else if (errno != EEXIST) {
    return -1;
  }
  return ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

// A descriptor of the memory file of a lock that stays in the process: an
// open file description of the session's own, so that the kernel's locks
// tell sessions apart as they do over a lock file.
int reopenMemory(int memfd) {
  const std::string self = "/proc/self/fd/" + std::to_string(memfd);
  return ::open(self.c_str(), O_RDWR | O_CLOEXEC);
}

// A new in-process shared part, the session's descriptor in *fd.
std::shared_ptr<LockShared> makeMemoryLock(int *fd) {
  auto shared = std::make_shared<LockShared>();
  shared->memfd = ::memfd_create("benchgen-visa-lock", MFD_CLOEXEC);
  if (shared->memfd < 0) return nullptr;
  *fd = reopenMemory(shared->memfd);
  if (*fd < 0) return nullptr;
  shared->header = mapHeader(*fd, true);
  if (!shared->header) {
    ::close(*fd);
    return nullptr;
  }
  return shared;
}

// The shared part of canonical's lock and the session's descriptor, from
// the lock folder or, once that has failed, in the process. Called with
// registryMu() held.
std::shared_ptr<LockShared> lockFor(const std::string &canonical, int *fd) {
  std::shared_ptr<LockShared> shared = registry()[canonical].lock();
  if (shared) {
    *fd = shared->memfd >= 0 ? reopenMemory(shared->memfd)
                             : ::open(shared->path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    return *fd >= 0 ? shared : nullptr;
  }
  if (!g_inProcess) {
    std::string path;
    *fd = openLockFile(fileName(canonical), &path);
    if (*fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return nullptr;
    LockHeader *header = *fd >= 0 ? mapHeader(*fd, true) : nullptr;
    if (header) {
      shared = std::make_shared<LockShared>();
      shared->header = header;
      shared->path = path;
    } else {
      const int err = errno;
      if (*fd >= 0) ::close(*fd);
      giveUpFolder(path, err);
    }
  }
  if (!shared) shared = makeMemoryLock(fd);
  if (shared) registry()[canonical] = shared;
  return shared;
}

// ---- The kernel's byte-range locks --------------------------------------

struct flock range(short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;  // l_pid 0, as open-file-description locks want
}

// 0: set; 1: another holder is in the way; -1: failed.
int trySet(int fd, short type, off_t start, off_t len) {
  struct flock fl = range(type, start, len);
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? 1 : -1;
}

// The type of a lock of another holder that is in the way of this one
// (F_UNLCK: none; a failed look counts as one in the way).
short inTheWay(int fd, short type, off_t start, off_t len) {
  struct flock fl = range(type, start, len);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return F_WRLCK;
  return fl.l_type;
}

// ---- The mapped counts ------------------------------------------------
// A session announces a lock after the kernel granted it and withdraws it
// before letting go: a count of zero means that no lock was held when it
// was read, or that the call taking one has not returned yet.

void announce(std::uint64_t *word) { __atomic_add_fetch(word, kChange + 1, __ATOMIC_SEQ_CST); }
void withdraw(std::uint64_t *word) { __atomic_add_fetch(word, kChange - 1, __ATOMIC_SEQ_CST); }

// Whether no other holder has a lock in [start, start + len) that a write
// lock would meet, for a session holding none there itself: the count
// alone when it is zero, else the kernel. A count the kernel contradicts
// (a holder killed) is put back to zero, unless it changed meanwhile.
bool noneInTheWay(std::uint64_t *word, int fd, off_t start, off_t len) {
  std::uint64_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if ((seen & kHolders) == 0) return true;
  if (inTheWay(fd, F_WRLCK, start, len) != F_UNLCK) return false;
  const std::uint64_t cleared = (seen & ~kHolders) + kChange;
  __atomic_compare_exchange_n(word, &seen, cleared, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return true;
}

// ---- Waiting with a deadline ------------------------------------------
// A wait for a lock sleeps in the kernel (F_OFD_SETLKW), which wakes it
// when the holder lets go or dies. The deadline ends it through a signal:
// a timer of the waiting thread's own (SIGEV_THREAD_ID) raises a real-time
// signal whose handler does nothing and is installed without SA_RESTART,
// so the wait returns EINTR. The signal is one nobody else handles (the
// highest real-time one still at its default, checked before every wait,
// and chosen again if the program has taken it since); the thread unblocks
// it for the wait only. The timer repeats each millisecond after the
// deadline, so that a signal that came just before the thread went to
// sleep cannot leave it sleeping. Polling the lock at a fixed period would
// wake for nothing and answer late; a helper thread would still need a
// signal to end its wait.

void onWake(int) {}

int wakeSignal() {
  static std::mutex mu;
  static int chosen = 0;
  std::lock_guard<std::mutex> lock(mu);
  struct sigaction cur {};
  if (chosen && ::sigaction(chosen, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) &&
      cur.sa_handler == onWake)
    return chosen;
  chosen = 0;
  for (int sig = SIGRTMAX; sig >= SIGRTMIN; --sig) {
    if (::sigaction(sig, nullptr, &cur) != 0 || (cur.sa_flags & SA_SIGINFO) ||
        cur.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sa.sa_handler = onWake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait must end
    if (::sigaction(sig, &sa, nullptr) == 0) {
      chosen = sig;
      break;
    }
  }
  return chosen;
}

void arm(timer_t timer, long ms) {
  struct itimerspec when {};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = (ms % 1000) * 1000000 + 1;  // never 0: that would disarm
  when.it_interval.tv_nsec = kWakeRepeatNs;
  ::timer_settime(timer, 0, &when, nullptr);
}

}  // namespace

// ---- SessionLock ------------------------------------------------------

ViStatus SessionLock::make(const std::string &canonical, std::unique_ptr<SessionLock> *out,
                           Detail *why) {
  int fd = -1;
  std::shared_ptr<LockShared> shared;
  {
    std::lock_guard<std::mutex> lock(registryMu());
    shared = canonical.empty() ? makeMemoryLock(&fd) : lockFor(canonical, &fd);
  }
  if (!shared) {
    *why = Detail{Detail::Errno, errno, "no lock file", std::string()};
    return VI_ERROR_SYSTEM_ERROR;
  }
  out->reset(new SessionLock(std::move(shared), fd));
  return VI_SUCCESS;
}

SessionLock::SessionLock(std::shared_ptr<LockShared> shared, int fd)
    : shared_(std::move(shared)), fd_(fd) {}

SessionLock::~SessionLock() { release(); }

void SessionLock::release() {
  interrupt();
  std::lock_guard<std::mutex> op(opMu_);
  if (fd_ < 0) return;
  LockHeader *h = shared_->header;
  if (exclusive_ > 0) withdraw(&h->exclusive);
  if (exclusive_ > 0 || sharedCount_ > 0) withdraw(&h->any);
  ::close(fd_);  // the kernel lets go of the session's locks with it
  fd_ = -1;
  exclusive_ = 0;
  sharedCount_ = 0;
  std::lock_guard<std::mutex> lock(registryMu());
  shared_.reset();  // unmapped here if this was the resource's last session
}

void SessionLock::interrupt() {
  closing_ = true;
  std::lock_guard<std::mutex> lock(waitMu_);
  if (timer_) arm(static_cast<timer_t>(timer_), 0);
}

void SessionLock::letGo(long start, long len) {
  struct flock fl = range(F_UNLCK, start, len);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

ViStatus SessionLock::waitFor(short type, long start, long len, const Deadline &deadline) {
  if (closing_) return VI_ERROR_INV_OBJECT;
  if (deadline.expired()) return VI_ERROR_TMO;
  const int sig = wakeSignal();
  if (sig == 0) return VI_ERROR_SYSTEM_ERROR;
  struct sigevent ev {};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = sig;
  ev._sigev_un._tid = ::gettid();
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return VI_ERROR_SYSTEM_ERROR;
  sigset_t wake, old;
  sigemptyset(&wake);
  sigaddset(&wake, sig);
  pthread_sigmask(SIG_UNBLOCK, &wake, &old);
  {
    std::lock_guard<std::mutex> lock(waitMu_);
    timer_ = timer;
    const int left = deadline.pollTimeout();
    if (closing_) arm(timer, 0);
    else if (left >= 0) arm(timer, left);
  }
  ViStatus st = VI_SUCCESS;
  for (;;) {
    struct flock fl = range(type, start, len);
    if (::fcntl(fd_, F_OFD_SETLKW, &fl) == 0) break;
    if (errno != EINTR) {
      st = VI_ERROR_SYSTEM_ERROR;
      break;
    }
    if (closing_) {
      st = VI_ERROR_INV_OBJECT;
      break;
    }
    if (deadline.expired()) {
      st = VI_ERROR_TMO;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(waitMu_);
    timer_ = nullptr;
  }
  ::timer_delete(timer);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return st;
}

ViStatus SessionLock::takeExclusive(const Deadline &deadline) {
  // Holding a shared lock the session already holds byte 1 for reading;
  // else it takes both bytes, which no other lock may share.
  const long len = sharedCount_ > 0 ? 1 : 2;
  const int r = trySet(fd_, F_WRLCK, kExclusiveByte, len);
  if (r < 0) return VI_ERROR_SYSTEM_ERROR;
  return r == 0 ? VI_SUCCESS : waitFor(F_WRLCK, kExclusiveByte, len, deadline);
}

// A shared lock: started (byte 1 for writing: nobody else holds it; the
// key written; down to reading), or joined (byte 1 for reading beside the
// others; their key read and compared). While the way is barred the wait
// is for what would let the next step through: reading, behind an
// exclusive lock; writing, behind a shared lock with another key.
ViStatus SessionLock::takeShared(const std::string &want, const Deadline &deadline) {
  constexpr short kNone = -1;  // (F_RDLCK is 0)
  LockHeader *h = shared_->header;
  short waitType = kNone;
  for (;;) {
    short got = kNone;
    if (waitType != kNone) {
      const ViStatus st = waitFor(waitType, kSharedByte, 1, deadline);
      if (st != VI_SUCCESS) return st;
      got = waitType;
    } else {
      int r = trySet(fd_, F_WRLCK, kSharedByte, 1);
      if (r == 0) {
        got = F_WRLCK;
      } else if (r == 1) {
        r = trySet(fd_, F_RDLCK, kSharedByte, 1);
        if (r == 0) got = F_RDLCK;
      }
      if (r < 0) return VI_ERROR_SYSTEM_ERROR;
    }
    if (got == F_WRLCK) {
      std::memcpy(h->key, want.data(), want.size());
      __atomic_store_n(&h->keyLength, static_cast<std::uint32_t>(want.size()), __ATOMIC_RELEASE);
      return trySet(fd_, F_RDLCK, kSharedByte, 1) == 0 ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
    }
    if (got == F_RDLCK) {
      const std::uint32_t n = __atomic_load_n(&h->keyLength, __ATOMIC_ACQUIRE);
      if (n == want.size() && std::memcmp(h->key, want.data(), n) == 0) return VI_SUCCESS;
      letGo(kSharedByte, 1);
      waitType = F_WRLCK;
    } else {
      waitType = F_RDLCK;
    }
  }
}

ViStatus SessionLock::lock(ViAccessMode type, const char *requestedKey, const Deadline &deadline,
                           std::string *key, const std::function<ViStatus()> &outermost) {
  std::lock_guard<std::mutex> op(opMu_);
  if (closing_ || fd_ < 0) return VI_ERROR_INV_OBJECT;
  LockHeader *h = shared_->header;
  if (type == VI_EXCLUSIVE_LOCK) {
    if (exclusive_ > 0) {
      ++exclusive_;
      return VI_SUCCESS_NESTED_EXCLUSIVE;
    }
    const ViStatus st = takeExclusive(deadline);
    if (st != VI_SUCCESS) return st;
    // Counted before it is announced: this session's other threads never
    // take its own announcement for a dead holder's.
    exclusive_ = 1;
    if (sharedCount_ == 0) announce(&h->any);
    announce(&h->exclusive);
    const ViStatus first = outermost ? outermost() : VI_SUCCESS;
    if (first < VI_SUCCESS) dropExclusive();
    return first < VI_SUCCESS ? first : VI_SUCCESS;
  }
  if (exclusive_ > 0) return VI_ERROR_RSRC_LOCKED;
  if (sharedCount_ > 0) {
    ++sharedCount_;
    *key = key_;
    return VI_SUCCESS_NESTED_SHARED;
  }
  const std::string want = requestedKey && *requestedKey ? requestedKey : makeAccessKey();
  const ViStatus st = takeShared(want, deadline);
  if (st != VI_SUCCESS) return st;
  key_ = want;
  sharedCount_ = 1;
  announce(&h->any);
  *key = want;
  return VI_SUCCESS;
}

// The session's exclusive lock given back, its shared one kept.
void SessionLock::dropExclusive() {
  LockHeader *h = shared_->header;
  withdraw(&h->exclusive);
  if (sharedCount_ == 0) withdraw(&h->any);
  letGo(kExclusiveByte, sharedCount_ > 0 ? 1 : 2);
  exclusive_ = 0;
}

ViStatus SessionLock::unlock(const std::function<ViStatus()> &lastExclusive) {
  std::lock_guard<std::mutex> op(opMu_);
  if (fd_ < 0) return VI_ERROR_INV_OBJECT;
  if (exclusive_ > 0) {
    if (exclusive_ > 1) {
      --exclusive_;
      return VI_SUCCESS_NESTED_EXCLUSIVE;
    }
    const ViStatus st = lastExclusive ? lastExclusive() : VI_SUCCESS;
    dropExclusive();
    if (st < VI_SUCCESS) return st;
    return sharedCount_ > 0 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
  }
  if (sharedCount_ == 0) return VI_ERROR_SESN_NLOCKED;
  if (sharedCount_ > 1) {
    --sharedCount_;
    return VI_SUCCESS_NESTED_SHARED;
  }
  withdraw(&shared_->header->any);
  letGo(kSharedByte, 1);
  sharedCount_ = 0;
  key_.clear();
  return VI_SUCCESS;
}

bool SessionLock::mayUse() {
  if (exclusive_.load(std::memory_order_acquire) > 0) return true;
  LockHeader *h = shared_->header;
  if (sharedCount_.load(std::memory_order_acquire) > 0)
    return noneInTheWay(&h->exclusive, fd_, kExclusiveByte, 1);
  return noneInTheWay(&h->any, fd_, kExclusiveByte, 2);
}

ViAccessMode SessionLock::state() {
  if (exclusive_ > 0) return VI_EXCLUSIVE_LOCK;
  if ((__atomic_load_n(&shared_->header->any, __ATOMIC_ACQUIRE) & kHolders) == 0 &&
      sharedCount_ == 0)
    return VI_NO_LOCK;
  if (inTheWay(fd_, F_WRLCK, kExclusiveByte, 1) != F_UNLCK) return VI_EXCLUSIVE_LOCK;
  if (sharedCount_ > 0) return VI_SHARED_LOCK;
  switch (inTheWay(fd_, F_WRLCK, kSharedByte, 1)) {
    case F_UNLCK: return VI_NO_LOCK;
    case F_RDLCK: return VI_SHARED_LOCK;
    default: return VI_EXCLUSIVE_LOCK;
  }
}

std::string makeAccessKey() {
  static const std::string host = [] {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.nodename) : std::string("host");
  }();
  static const unsigned long long nonce = [] {
    unsigned long long r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      r = static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
          static_cast<unsigned long long>(ts.tv_nsec);
    }
    return r;
  }();
  static std::atomic<unsigned long> serial{0};
  // The process id at each call: a child made by fork() has the same nonce.
  return trace::format("%s/%d/%016llx/%lu", host.c_str(), static_cast<int>(::getpid()), nonce,
                       ++serial);
}

}  // namespace visa
