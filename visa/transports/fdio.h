// fdio.h - descriptor I/O that the byte-stream transports share: the owned
// descriptor, a wait on the one deadline of the operation, sending all of a
// buffer, reading what has come, and the translation of a stream's errno
// into a VISA status with the Detail the trace shows.
//
// Every wait is a poll() for the time left on the deadline it is given (the
// clock of deadline.h, so a test's fake clock rules it too); a deadline is
// never renewed here. Descriptors are expected non-blocking: nothing here
// blocks except in poll(), and nothing spins.
#pragma once

#include <cstddef>
#include <string>

#include "transport.h"

namespace visa {

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  // Closes the descriptor held (if any) and holds fd.
  void reset(int fd = -1);
  // Gives the descriptor up to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

namespace fdio {

// The VISA status of a failed read, write or ioctl on an open stream (a
// socket, a terminal, a pipe): the peer or device gone (ECONNRESET, EPIPE,
// ETIMEDOUT, ENOTCONN, unreachable; EIO, ENODEV, ENXIO, as a terminal whose
// line hung up or whose adapter was pulled reports it) is
// VI_ERROR_CONN_LOST, no memory VI_ERROR_ALLOC, the rest VI_ERROR_IO.
ViStatus streamStatus(int err);

// streamStatus(err) with *why set to the errno.
ViStatus streamFailure(int err, Detail *why);

// Waits until fd is ready for events, or has hung up or failed, or the
// deadline passes. EINTR is waited through.
//   VI_SUCCESS: *revents (if given) as poll() set them;
//   VI_ERROR_TMO: the deadline passed;
//   VI_ERROR_ABORT: the deadline's interrupt fired (its session is closing);
//   VI_ERROR_IO: poll() itself failed (*why: its errno).
ViStatus waitFor(int fd, short events, const Deadline &deadline, Detail *why,
                 short *revents = nullptr);

// How bytes go out: send(MSG_NOSIGNAL | MSG_DONTWAIT) on a socket, so a
// closed peer never raises SIGPIPE and a socket left blocking for its reads
// (the RPC channel's) still never blocks a send; write() on anything else (a
// terminal never raises it).
enum class Kind { Socket, Other };

// Sends all count bytes, waiting for room until the deadline.
//   VI_SUCCESS: all went; VI_ERROR_TMO: the deadline passed first;
//   streamStatus()'s failures with *why. count: the bytes that went.
IoResult sendAll(int fd, Kind kind, const void *buf, std::size_t count,
                 const Deadline &deadline, Detail *why);

// Stores what has arrived, up to max (> 0) bytes, waiting for the first one
// until the deadline. End of file is the peer gone: VI_ERROR_CONN_LOST with
// *why {Errno, ECONNRESET, closedText}.
//   VI_SUCCESS: count 1..max; VI_ERROR_TMO: nothing came (count 0);
//   streamStatus()'s failures with *why.
IoResult readSome(int fd, void *buf, std::size_t max, const Deadline &deadline, Detail *why,
                  const char *closedText = "peer closed the connection");

// The text of a small regular file (a sysfs attribute), without its line
// end. Opened non-blocking and refused unless it is a regular file, so a
// FIFO or a device put in its place never holds the caller up. False when
// it cannot be read, is not a regular file, or holds more than max bytes.
bool readSmallFile(const std::string &path, std::size_t max, std::string *text);

}  // namespace fdio
}  // namespace visa
