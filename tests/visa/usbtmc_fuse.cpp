// usbtmc_fuse.cpp - the FUSE file system that plays the usbtmc driver.
#define FUSE_USE_VERSION 35
#include "usbtmc_fuse.h"

#include <errno.h>
#include <fuse3/fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The stand-in plays the kernel's driver, so it answers the driver's own
// ioctl numbers and structures.
#include <linux/usb/tmc.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <vector>

namespace usbfuse {

struct Handle;

struct Mount::Files {
  std::mutex mutex;
  std::set<Handle *> open;  // for poll notifications
  std::map<std::string, fuse_ino_t> inodes;
  std::map<fuse_ino_t, Served> served;
  std::atomic<bool> stopped{false};
};

namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr std::uint32_t kMinTimeout = 100;  // ms; the driver refuses less

}  // namespace

// One open file: the driver's per-file state.
struct Handle {
  visa::UsbtmcDevice *device;
  bool msgInAttr;
  bool eom = true;           // as USBTMC_IOCTL_EOM_ENABLE last said
  std::uint8_t attr = 0;     // bmTransferAttributes of the last read
  fuse_pollhandle *poll = nullptr;  // a poll() waiting to be told of a change
};

namespace {

Mount::Files &files(fuse_req_t req) { return *static_cast<Mount::Files *>(fuse_req_userdata(req)); }
Handle &handle(fuse_file_info *fi) { return *reinterpret_cast<Handle *>(fi->fh); }

struct stat attributes(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  if (ino == kRoot) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | 0666;
    st.st_nlink = 1;
  }
  return st;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  Mount::Files &f = files(req);
  std::lock_guard<std::mutex> lock(f.mutex);
  const auto it = f.inodes.find(name);
  if (parent != kRoot || it == f.inodes.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param e{};
  e.ino = it->second;
  e.attr = attributes(e.ino);
  fuse_reply_entry(req, &e);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  const struct stat st = attributes(ino);
  fuse_reply_attr(req, &st, 0);
}

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  Mount::Files &f = files(req);
  Served s;
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    const auto it = f.served.find(ino);
    if (it == f.served.end()) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    s = it->second;
  }
  if (s.openErr != 0 || !s.device) {
    fuse_reply_err(req, s.openErr ? s.openErr : ENODEV);
    return;
  }
  Handle *h = new Handle{s.device, s.msgInAttr};
  fi->fh = reinterpret_cast<std::uint64_t>(h);
  fi->direct_io = 1;
  fi->nonseekable = 1;
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.open.insert(h);
  }
  if (fuse_reply_open(req, fi) != 0) {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.open.erase(h);
    delete h;
  }
}

void onRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
  Mount::Files &f = files(req);
  Handle *h = &handle(fi);
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.open.erase(h);
    if (h->poll) fuse_pollhandle_destroy(h->poll);
  }
  delete h;
  fuse_reply_err(req, 0);
}

// POLLPRI while the device has a service request waiting (the driver's
// report); the poll handle is kept so that Mount::notifyPoll() can wake it.
void onPoll(fuse_req_t req, fuse_ino_t, fuse_file_info *fi, fuse_pollhandle *ph) {
  Mount::Files &f = files(req);
  Handle &h = handle(fi);
  if (ph) {
    std::lock_guard<std::mutex> lock(f.mutex);
    if (h.poll) fuse_pollhandle_destroy(h.poll);
    h.poll = ph;
  }
  const unsigned events = h.device->waitServiceRequest(0) == 0 ? POLLPRI : 0;
  fuse_reply_poll(req, events | POLLOUT);
}

// After each call into a device: when it has a service request waiting, the
// poll() calls on its files are told (the driver's report comes when the
// interrupt arrives, not when asked).
void tellPollers(Mount::Files &f, visa::UsbtmcDevice *device) {
  if (device->waitServiceRequest(0) != 0) return;
  std::lock_guard<std::mutex> lock(f.mutex);
  for (Handle *h : f.open)
    if (h->device == device && h->poll) fuse_lowlevel_notify_poll(h->poll);
}

void onRead(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info *fi) {
  Handle &h = handle(fi);
  std::vector<ViByte> buf(size);
  std::size_t got = 0;
  std::uint8_t attr = 0;
  const int err = h.device->read(buf.data(), size, &got, &attr);
  tellPollers(files(req), h.device);
  if (err != 0) {
    fuse_reply_err(req, err);
    return;
  }
  h.attr = attr;
  fuse_reply_buf(req, reinterpret_cast<const char *>(buf.data()), got);
}

void onWrite(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t, fuse_file_info *fi) {
  Handle &h = handle(fi);
  std::size_t sent = 0;
  const int err = h.device->write(reinterpret_cast<const ViByte *>(buf), size, h.eom, &sent);
  tellPollers(files(req), h.device);
  if (err != 0) fuse_reply_err(req, err);
  else fuse_reply_write(req, sent);
}

// The driver's ioctls. FUSE passes them on a regular file in its restricted
// form: the kernel copies the _IOC_SIZE bytes of the argument in and out.
void onIoctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void *, fuse_file_info *fi,
           unsigned flags, const void *in, size_t inSize, size_t) {
  Handle &h = handle(fi);
  auto done = [req, &h](int err, const void *out = nullptr, size_t outSize = 0) {
    tellPollers(files(req), h.device);
    if (err != 0) fuse_reply_err(req, err);
    else fuse_reply_ioctl(req, 0, out, outSize);
  };
  auto inByte = [&]() -> int { return inSize >= 1 ? *static_cast<const std::uint8_t *>(in) : -1; };
  if (flags & FUSE_IOCTL_COMPAT) return done(ENOTTY);
  switch (cmd) {
    case USBTMC_IOCTL_EOM_ENABLE: {
      const int v = inByte();
      if (v != 0 && v != 1) return done(EINVAL);
      h.eom = v == 1;
      return done(0);
    }
    case USBTMC_IOCTL_MSG_IN_ATTR:
      if (!h.msgInAttr) return done(ENOTTY);
      return done(0, &h.attr, 1);
    case USBTMC_IOCTL_SET_TIMEOUT: {
      std::uint32_t ms = 0;
      if (inSize != sizeof ms) return done(EFAULT);
      memcpy(&ms, in, sizeof ms);
      if (ms < kMinTimeout) return done(EINVAL);
      return done(h.device->setTimeout(ms));
    }
    case USBTMC_IOCTL_CONFIG_TERMCHAR: {
      usbtmc_termchar t{};
      if (inSize != sizeof t) return done(EFAULT);
      memcpy(&t, in, sizeof t);
      if (t.term_char_enabled > 1) return done(EINVAL);
      return done(h.device->setTermChar(t.term_char, t.term_char_enabled == 1));
    }
    case USBTMC_IOCTL_CLEAR:
      return done(h.device->clear());
    case USBTMC_IOCTL_ABORT_BULK_IN:
      return done(h.device->abort(true));
    case USBTMC_IOCTL_ABORT_BULK_OUT:
      return done(h.device->abort(false));
    case USBTMC488_IOCTL_READ_STB: {
      std::uint8_t stb = 0;
      const int err = h.device->readStatusByte(&stb);
      return done(err, &stb, 1);
    }
    case USBTMC488_IOCTL_TRIGGER:
      return done(h.device->trigger());
    case USBTMC488_IOCTL_WAIT_SRQ: {
      // Answered at once (the server serves one call at a time): a request
      // waiting, or the time-out, or the device's refusal.
      std::uint32_t ms = 0;
      if (inSize != sizeof ms) return done(EFAULT);
      return done(h.device->waitServiceRequest(0));
    }
    case USBTMC488_IOCTL_REN_CONTROL: {
      const int v = inByte();
      if (v < 0) return done(EFAULT);
      return done(h.device->renControl(v != 0));
    }
    case USBTMC488_IOCTL_GOTO_LOCAL:
      return done(h.device->gotoLocal());
    case USBTMC488_IOCTL_LOCAL_LOCKOUT:
      return done(h.device->localLockout());
    default:
      return done(ENOTTY);
  }
}

void wake(int) {}  // interrupts the server's read of /dev/fuse

}  // namespace

Mount::Mount() : files_(std::make_unique<Files>()) {
  if (unshare(CLONE_NEWNS) != 0) {
    error_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
    return;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error_ = std::string("making / private: ") + strerror(errno);
    return;
  }
  char dir[] = "/tmp/usbtmc_fuse_XXXXXX";
  if (!mkdtemp(dir)) {
    error_ = std::string("mkdtemp: ") + strerror(errno);
    return;
  }
  dir_ = dir;

  fuse_lowlevel_ops ops{};
  ops.lookup = onLookup;
  ops.getattr = onGetattr;
  ops.open = onOpen;
  ops.release = onRelease;
  ops.read = onRead;
  ops.write = onWrite;
  ops.ioctl = onIoctl;
  ops.poll = onPoll;
  char arg0[] = "usbtmc-standin";
  char *argv[] = {arg0, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  session_ = fuse_session_new(&args, &ops, sizeof ops, files_.get());
  fuse_opt_free_args(&args);  // the arguments the session added to ours
  if (!session_) {
    error_ = "fuse_session_new failed";
    return;
  }
  if (fuse_session_mount(session_, dir_.c_str()) != 0) {
    error_ = "mounting FUSE on " + dir_ + " failed (is /dev/fuse there, and are we root?)";
    return;
  }
  mounted_ = true;

  struct sigaction sa {};
  sa.sa_handler = wake;  // no SA_RESTART: the read returns EINTR
  sigaction(SIGUSR1, &sa, nullptr);
  Files *f = files_.get();
  fuse_session *se = session_;
  server_ = std::thread([f, se] {
    fuse_session_loop(se);
    f->stopped = true;
  });
}

Mount::~Mount() {
  if (server_.joinable()) {
    fuse_session_exit(session_);
    // The loop sees the exit once its read of /dev/fuse is interrupted.
    while (!files_->stopped) {
      pthread_kill(server_.native_handle(), SIGUSR1);
      poll(nullptr, 0, 10);
    }
    server_.join();
  }
  if (mounted_) fuse_session_unmount(session_);
  if (session_) fuse_session_destroy(session_);
  if (!dir_.empty()) rmdir(dir_.c_str());
}

void Mount::notifyPoll() {
  std::lock_guard<std::mutex> lock(files_->mutex);
  for (Handle *h : files_->open)
    if (h->poll) fuse_lowlevel_notify_poll(h->poll);
}

void Mount::serve(const std::string &name, const Served &served) {
  std::lock_guard<std::mutex> lock(files_->mutex);
  auto it = files_->inodes.find(name);
  const fuse_ino_t ino =
      it != files_->inodes.end() ? it->second : kRoot + 1 + files_->inodes.size();
  files_->inodes[name] = ino;
  files_->served[ino] = served;
}

}  // namespace usbfuse
