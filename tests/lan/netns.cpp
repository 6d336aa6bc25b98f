// netns.cpp - network namespace, fgsim process and socket helpers for the
// tests of the simulator on the network.
#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "oncrpc.h"

// Declared here so posix_spawn hands fgsim the test process's whole environment, including the
// XDG_RUNTIME_DIR lock folder the tests set.
extern char **environ;

namespace lantest {
namespace {

// Steady clock, so a deadline (nowMs() plus a bound) is not moved by changes to the wall clock.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Clamped at 0: a negative poll time-out would mean waiting forever, while 0 makes poll return at
// once once the deadline has passed.
int leftMs(std::int64_t deadline) {
  const std::int64_t left = deadline - nowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFd(int fd, short events, std::int64_t deadline) {
  pollfd p{fd, events, 0};
  int r;
  // Retried on EINTR with the time left recomputed from the absolute deadline, so a signal does
  // not lengthen the wait. A result of 1 also covers POLLHUP or POLLERR, so the caller's read then
  // sees 0 or -1.
  do r = poll(&p, 1, leftMs(deadline));
  while (r < 0 && errno == EINTR);
  return r == 1;
}

sockaddr_in ipv4(const std::string &host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

bool enterNetworkNamespace(std::string *why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (run as root)";
    return false;
  }
  // A new namespace's loopback is down: bring it up.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The comma expression sets IFF_UP only after SIOCGIFFLAGS has filled in the current flags, so
  // lo's other flags are kept. On failure, errno is the failing call's.
  const bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (!ok) *why = std::string("bringing lo up: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

Fgsim::~Fgsim() {
  if (pid_ > 0) {
    // SIGKILL, then waitpid to reap the child. stop() leaves pid_ at 0, so an already stopped
    // fgsim is not killed twice.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (!logPath_.empty()) unlink(logPath_.c_str());
}

bool Fgsim::spawn(const std::vector<std::string> &args) {
  char path[] = "/tmp/fgsim-log-XXXXXX";
  // Standard error goes to a file rather than a pipe, so log() and waitLog() can reread all of it
  // at any time.
  const int logFd = mkstemp(path);
  if (logFd < 0) return false;
  logPath_ = path;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
  std::vector<std::string> all{FGSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // argv points into `all`, which must outlive the posix_spawn call.
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = posix_spawn(&pid_, FGSIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(logFd);
  outFd_ = out[0];
  if (r != 0) pid_ = 0;
  return r == 0;
}

bool Fgsim::start(const std::vector<std::string> &args, std::size_t lines, int boundMs) {
  if (!spawn(args)) return false;
  const std::int64_t deadline = nowMs() + boundMs;
  std::string text;
  while (addresses.size() < lines) {
    const std::size_t nl = text.find('\n');
    if (nl != std::string::npos) {
      addresses.push_back(text.substr(0, nl));
      text.erase(0, nl + 1);
      continue;
    }
    if (!waitFd(outFd_, POLLIN, deadline)) return false;
    char buf[512];
    const ssize_t n = read(outFd_, buf, sizeof buf);
    // A read of 0 means fgsim closed its standard output, usually by exiting before printing
    // enough lines.
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  out_ = text;
  return true;
}

int Fgsim::stop(int sig, int boundMs) {
  if (pid_ <= 0) return -1;
  // runToEnd passes sig 0, which sends nothing, so this only waits for the process to exit by
  // itself.
  kill(pid_, sig);
  const std::int64_t deadline = nowMs() + boundMs;
  // Standard output to its end, then the exit.
  while (waitFd(outFd_, POLLIN, deadline)) {
    char buf[512];
    const ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) break;
    out_.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  // Polls every 5 ms. Past the deadline it kills with SIGKILL, reaps, and returns -1.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (nowMs() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
      return -1;
    }
    poll(nullptr, 0, 5);
  }
  pid_ = 0;
  return status;
}

int Fgsim::runToEnd(const std::vector<std::string> &args, int boundMs) {
  if (!spawn(args)) return -1;
  return stop(0, boundMs);
}

std::string Fgsim::log() const {
  std::ifstream in(logPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Fgsim::waitLog(const std::string &text, int boundMs) const {
  // The watch is added before the first check, so a write that lands between the check and the
  // poll still wakes the loop.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  bool found = false;
  if (inotify_add_watch(watch, logPath_.c_str(), IN_MODIFY) >= 0) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if ((found = log().find(text) != std::string::npos)) break;
      const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
      pollfd p{watch, POLLIN, 0};
      if (spent >= boundMs || poll(&p, 1, static_cast<int>(boundMs - spent)) <= 0) break;
      char events[4096];
      // The descriptor is non-blocking, so this drains every pending event and stops at EAGAIN.
      // The next poll then waits only for a new change.
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  close(watch);
  return found;
}

std::uint16_t socketPort(const std::string &address) {
  const std::size_t end = address.rfind("::SOCKET");
  const std::size_t start = address.rfind("::", end - 1);
  if (end == std::string::npos || start == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(address.c_str() + start + 2));
}

int connectTcp(const std::string &host, std::uint16_t port, int boundMs) {
  // Non-blocking connect: EINPROGRESS is waited out for POLLOUT, and SO_ERROR then gives the
  // outcome. The returned socket stays non-blocking, which sendAll's EAGAIN branch handles.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = ipv4(host, port);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) return fd;
  int err = errno;
  if (err == EINPROGRESS && waitFd(fd, POLLOUT, nowMs() + boundMs)) {
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return fd;
  }
  close(fd);
  // errno is restored after close, so the caller sees why the connect failed.
  errno = err;
  return -1;
}

bool sendAll(int fd, const std::vector<std::uint8_t> &bytes) {
  std::size_t at = 0;
  const std::int64_t deadline = nowMs() + 2000;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE failure instead of a SIGPIPE that would end the
    // test process. The whole send is bounded by a fixed 2 s.
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) at += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EAGAIN && waitFd(fd, POLLOUT, deadline)) continue;
    else return false;
  }
  return true;
}

bool recvRecord(int fd, std::vector<std::uint8_t> *message, int boundMs, bool *eof,
                std::size_t *got) {
  rpc::RecordReader rr(1 << 24);
  const std::int64_t deadline = nowMs() + boundMs;
  if (eof) *eof = false;
  if (got) *got = 0;
  // Each recv is capped by rr.wanted(). Any state other than Complete after the loop, such as a
  // record over the 1 << 24 limit, is a failure.
  while (rr.state() == rpc::RecordReader::State::NeedMore) {
    if (!waitFd(fd, POLLIN, deadline)) return false;
    std::uint8_t buf[4096];
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, rr.wanted()), 0);
    if (n <= 0) {
      if (eof) *eof = true;
      return false;
    }
    if (got) *got += static_cast<std::size_t>(n);
    rr.feed(buf, static_cast<std::size_t>(n));
  }
  if (rr.state() != rpc::RecordReader::State::Complete) return false;
  *message = rr.take();
  return true;
}

std::string recvUntil(int fd, const std::string &until, int boundMs) {
  std::string text;
  const std::int64_t deadline = nowMs() + boundMs;
  // Returns what arrived even when `until` never came, so the caller must check the text.
  while (text.find(until) == std::string::npos && waitFd(fd, POLLIN, deadline)) {
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<std::uint8_t> udpExchange(const std::string &host, std::uint16_t port,
                                      const std::vector<std::uint8_t> &datagram, int boundMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = ipv4(host, port);
  std::vector<std::uint8_t> reply;
  // The unbound socket gets a port from sendto. Only the first datagram, from any sender, is
  // taken, up to 8192 bytes; a failure or time-out leaves the reply empty.
  if (fd >= 0 && sendto(fd, datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr *>(&a), sizeof a) >= 0 &&
      waitFd(fd, POLLIN, nowMs() + boundMs)) {
    reply.resize(8192);
    const ssize_t n = recv(fd, reply.data(), reply.size(), 0);
    reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (fd >= 0) close(fd);
  return reply;
}

}  // namespace lantest
