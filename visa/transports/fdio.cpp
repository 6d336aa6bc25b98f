// fdio.cpp - descriptor I/O on one deadline.
#include "fdio.h"

#include <errno.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace visa {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace fdio {

ViStatus streamStatus(int err) {
  switch (err) {
    case ECONNRESET:
    case EPIPE:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EIO:
    case ENODEV:
    case ENXIO:
      return VI_ERROR_CONN_LOST;
    case ENOMEM:
    case ENOBUFS:
      return VI_ERROR_ALLOC;
    default:
      return VI_ERROR_IO;
  }
}

ViStatus streamFailure(int err, Detail *why) {
  *why = {Detail::Errno, err};
  return streamStatus(err);
}

ViStatus waitFor(int fd, short events, const Deadline &deadline, Detail *why, short *revents) {
  for (;;) {
    // The deadline's wake descriptor sits beside fd, so an interrupt ends the wait at once; when
    // the deadline has none (negative), only fd is polled.
    pollfd p[2] = {{fd, events, 0}, {deadline.wakeFd(), POLLIN, 0}};
    const int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, deadline.pollTimeout());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *why = {Detail::Errno, errno};
      return VI_ERROR_IO;
    }
    // Checked before the time-out and readiness results, so a session closed during the wait
    // reports VI_ERROR_ABORT even when poll() also timed out or fd became ready.
    if (deadline.interrupted()) {
      *why = {Detail::Errno, ECANCELED, "the session was closed"};
      return VI_ERROR_ABORT;
    }
    if (r == 0) return VI_ERROR_TMO;
    if (revents) *revents = p[0].revents;
    return VI_SUCCESS;
  }
}

namespace {

// Waits for events on a descriptor whose last read or write said EAGAIN.
//   VI_SUCCESS: try again; *gone: poll() reported a hang-up or an error and
//   not the events, so the next EAGAIN means the peer is gone (waiting again
//   would spin). VI_ERROR_TMO; VI_ERROR_IO (poll failed, or not a descriptor).
ViStatus again(int fd, short events, const Deadline &deadline, Detail *why, bool *gone) {
  short revents = 0;
  const ViStatus st = waitFor(fd, events, deadline, why, &revents);
  if (st != VI_SUCCESS) return st;
  if (revents & POLLNVAL) {
    *why = {Detail::Errno, EBADF};
    return VI_ERROR_IO;
  }
  *gone = !(revents & events) && (revents & (POLLHUP | POLLERR));
  return VI_SUCCESS;
}

ViStatus closed(Detail *why, const char *text) {
  *why = {Detail::Errno, ECONNRESET, text};
  return VI_ERROR_CONN_LOST;
}

}  // namespace

IoResult sendAll(int fd, Kind kind, const void *buf, std::size_t count, const Deadline &deadline,
                 Detail *why) {
  const auto *bytes = static_cast<const char *>(buf);
  IoResult r;
  bool gone = false;
  // A write() that returns 0 is handled like EAGAIN: the loop waits for POLLOUT and tries again.
  while (r.count < count) {
    const ssize_t n = kind == Kind::Socket
                          ? ::send(fd, bytes + r.count, count - r.count, MSG_NOSIGNAL | MSG_DONTWAIT)
                          : ::write(fd, bytes + r.count, count - r.count);
    if (n > 0) {
      r.count += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      r.status = streamFailure(errno, why);
      return r;
    }
    // The previous wait saw only a hang-up or error, and the descriptor still says EAGAIN, so the
    // peer is treated as gone rather than waited on again.
    if (gone) {
      r.status = closed(why, "peer hung up");
      return r;
    }
    r.status = again(fd, POLLOUT, deadline, why, &gone);
    if (r.status != VI_SUCCESS) return r;
  }
  return r;
}

IoResult readSome(int fd, void *buf, std::size_t max, const Deadline &deadline, Detail *why,
                  const char *closedText) {
  IoResult r;
  bool gone = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, max);
    if (n > 0) {
      r.count = static_cast<std::size_t>(n);
      return r;
    }
    // A read of 0 is end of file; EAGAIN after a hang-up-only wait also means the peer is gone.
    // errno is read only when n is negative.
    if (n == 0 || (gone && errno == EAGAIN)) {
      r.status = closed(why, closedText);
      return r;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      r.status = streamFailure(errno, why);
      return r;
    }
    r.status = again(fd, POLLIN, deadline, why, &gone);
    if (r.status != VI_SUCCESS) return r;
  }
}

bool readSmallFile(const std::string &path, std::size_t max, std::string *text) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string s;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size check comes before the append, and an oversized file is refused, not cut short.
    // Example: with max 4, a file holding "abcd\n" (5 bytes) returns false, though its text
    // without the line end would fit.
    if (n < 0 || s.size() + static_cast<std::size_t>(n) > max) return false;
    if (n == 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  // Only one trailing '\n' is dropped; "1\n\n" comes back as "1\n".
  if (!s.empty() && s.back() == '\n') s.pop_back();
  *text = std::move(s);
  return true;
}

}  // namespace fdio
}  // namespace visa
