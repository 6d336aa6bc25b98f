// harness.cpp - spawns a program, plays the instrument on a pseudo-terminal
// master (answers on time or late, floods, hang-ups, a line that is full,
// stale or gone) and collects the program's output. Every wait is a poll() on the
// descriptors involved and a pidfd for the child's end; nothing spins.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>

extern char **environ;

namespace e2e {

const char kSessionOpened[] =
    "VISA session established successfully.\n"
    "Device session established successfully.\n"
    "Time out setup successfully.\n";

const char kSerialOpened[] =
    "VISA session established successfully.\n"
    "Device session established successfully.\n"
    "Time out setup successfully.\n"
    "Baud Rate setup successfully.\n"
    "Data Bits setup successfully.\n"
    "Flow Control setup successfully.\n"
    "Parity setup successfully.\n"
    "Stop Bits setup successfully.\n";

namespace {

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads what is there without blocking; false once the descriptor is done
// (end of file or an error other than "nothing yet").
bool drain(int fd, std::string *into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into->append(buf, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child's environment: ours without VISA_TRACE, so a trace switched on
// for the test process never reaches the program under test, and with the
// variables in `set` ("NAME=VALUE") in place of ours.
std::vector<char *> childEnv(const std::vector<std::string> &set) {
  std::vector<char *> env;
  for (char **e = environ; *e; ++e) {
    bool replaced = strncmp(*e, "VISA_TRACE=", 11) == 0;
    for (const std::string &v : set)
      replaced = replaced || strncmp(*e, v.c_str(), v.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (const std::string &v : set) env.push_back(const_cast<char *>(v.c_str()));
  env.push_back(nullptr);
  return env;
}

// The far end of the line: splits the instrument's input into lines,
// answers them through the responder, and sends its answers as the line
// takes them, each when it falls due.
struct Peer {
  int master = -1;
  int keep = -1;  // a slave descriptor held open by the test
  Responder responder;
  std::string pending;
  std::map<std::string, int> seen;
  struct Out {
    long long due;
    std::string bytes;
    size_t sent;
    bool hangUp;
  };
  std::deque<Out> queue;
  long long stoppedUntil = 0;    // nowMs() at which a stopped line starts again
  long long hangUpAt = 0;        // nowMs() at which the far end closes (0: never)

  void take(const std::string &fresh, long long now) {
    if (!responder) return;
    pending += fresh;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      std::optional<Answer> answer = responder(line, seen[line]++);
      if (answer) queue.push_back({now + answer->delayMs, answer->bytes, 0, answer->hangUp});
    }
  }

  void received(const std::string &fresh, std::string *all, long long now) {
    *all += fresh;
    take(fresh, now);
  }

  bool wantsToSend(long long now) const {
    return master >= 0 && !queue.empty() && queue.front().due <= now;
  }

  // Writes what the line takes of the answer due; closes the line after an
  // answer that hangs up.
  void send() {
    Out &o = queue.front();
    while (o.sent < o.bytes.size()) {
      ssize_t n = write(master, o.bytes.data() + o.sent, o.bytes.size() - o.sent);
      if (n > 0) o.sent += (size_t)n;
      else if (!(n < 0 && errno == EINTR)) break;
    }
    if (o.sent < o.bytes.size()) return;
    bool hangUp = o.hangUp;
    queue.pop_front();
    if (hangUp) hangUpNow();
  }

  // The far end closes: the master goes. The slave held by the test stays
  // open until the run is over, which keeps the line's number from being
  // handed to another test's pseudo-terminal meanwhile.
  void hangUpNow() {
    if (master >= 0) close(master);
    master = -1;
  }
};

// input: the child's standard input, or -1 for /dev/null.
Run spawn(const std::string &binary, const std::vector<std::string> &argv, Peer *peer,
          int limitMs, const std::vector<std::string> &envSet = {}, int input = -1) {
  Run run{-1, "", "", "", 0, 0};
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char *> env = childEnv(envSet);

  const long long started = nowMs();
  pid_t pid = fork();
  if (pid == 0) {
    int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(outPipe[1], 1) < 0 ||
        dup2(errPipe[1], 2) < 0)
      _exit(127);
    execve(binary.c_str(), args.data(), env.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }
  int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);

  Peer none;
  Peer &line = peer ? *peer : none;
  if (line.stoppedUntil > 0) line.stoppedUntil += started;
  if (line.hangUpAt > 0) line.hangUpAt += started;
  bool outOpen = true, errOpen = true, exited = false;
  struct rusage usage {};
  auto reap = [&](int flags) {
    int st;
    if (wait4(pid, &st, flags, &usage) != pid) return false;
    exited = true;
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    run.ms = nowMs() - started;
    return true;
  };
  const long long deadline = started + limitMs;
  // Runs until the child has ended and both pipes are at end of file.
  while (!exited || outOpen || errOpen) {
    const long long now = nowMs();
    long long left = deadline - now;
    if (left <= 0) {
      if (!exited) kill(pid, SIGKILL);
      break;
    }
    if (line.master >= 0 && line.hangUpAt > 0 && now >= line.hangUpAt) line.hangUpNow();
    if (line.keep >= 0 && line.stoppedUntil > 0 && now >= line.stoppedUntil) {
      tcflow(line.keep, TCOON);
      line.stoppedUntil = 0;
    }
    struct pollfd fds[4];
    int n = 0;
    int iOut = -1, iErr = -1, iMaster = -1, iPid = -1;
    if (outOpen) { iOut = n; fds[n++] = {outPipe[0], POLLIN, 0}; }
    if (errOpen) { iErr = n; fds[n++] = {errPipe[0], POLLIN, 0}; }
    const bool taking = line.master >= 0;
    const bool sending = line.wantsToSend(now);
    if (taking || sending) {
      iMaster = n;
      fds[n++] = {line.master, (short)((taking ? POLLIN : 0) | (sending ? POLLOUT : 0)), 0};
    }
    if (!exited && pidfd >= 0) { iPid = n; fds[n++] = {pidfd, POLLIN, 0}; }
    // Wake for the next answer falling due and for the end of a stall.
    if (line.master >= 0 && !line.queue.empty() && !sending)
      left = std::min(left, line.queue.front().due - now);
    if (line.keep >= 0 && line.stoppedUntil > 0) left = std::min(left, line.stoppedUntil - now);
    if (line.master >= 0 && line.hangUpAt > 0) left = std::min(left, line.hangUpAt - now);
    // Without a pidfd the child's end is only seen by a periodic look.
    if (pidfd < 0 && !exited) left = std::min(left, 50LL);
    int r = poll(fds, (nfds_t)n, (int)std::max(left, 0LL));
    if (r < 0 && errno != EINTR) break;
    if (iOut >= 0 && fds[iOut].revents) outOpen = drain(outPipe[0], &run.out);
    if (iErr >= 0 && fds[iErr].revents) errOpen = drain(errPipe[0], &run.err);
    if (iMaster >= 0 && (fds[iMaster].revents & POLLIN)) {
      std::string fresh;
      drain(line.master, &fresh);
      line.received(fresh, &run.received, nowMs());
    }
    if (iMaster >= 0 && line.master >= 0 && (fds[iMaster].revents & POLLOUT)) line.send();
    if (!exited && (pidfd < 0 || (iPid >= 0 && fds[iPid].revents))) reap(WNOHANG);
  }
  if (!exited) reap(0);
  run.cpuMs = usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
              usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
  // Whatever the program wrote to the line before it ended.
  if (line.master >= 0) {
    std::string fresh;
    drain(line.master, &fresh);
    line.received(fresh, &run.received, nowMs());
  }
  drain(outPipe[0], &run.out);
  drain(errPipe[0], &run.err);
  if (pidfd >= 0) close(pidfd);
  close(outPipe[0]);
  close(errPipe[0]);
  return run;
}

}  // namespace

namespace {

Run serial(const std::string &binary, const std::string &prefix,
           const std::vector<std::string> &args, Responder responder, const Line &line,
           int limitMs) {
  Run failed{-1, "", "pseudo-terminal not available", "", 0, 0};
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return failed;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return failed;
  }
  std::string slave = ptsname(master);
  // Holding the slave open keeps the master readable (no hang-up) before the
  // program opens the line and after it closes it. Its settings are left
  // alone (the program configures the line itself), unless input must wait
  // on the line: then it is made raw first, so the line does not echo it.
  int keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keep < 0) {
    close(master);
    return failed;
  }
  setNonBlocking(master);
  Peer peer;
  peer.master = master;
  peer.keep = keep;
  peer.responder = std::move(responder);
  if (!line.stale.empty()) {
    struct termios t;
    tcgetattr(keep, &t);
    cfmakeraw(&t);
    tcsetattr(keep, TCSANOW, &t);
    if (write(master, line.stale.data(), line.stale.size()) != (ssize_t)line.stale.size()) {
      close(keep);
      close(master);
      failed.err = "stale input not written";
      return failed;
    }
  }
  // A stalled far end: the line's output is stopped (as by XOFF, but from
  // the line itself, so the program's own settings cannot undo it).
  if (line.stallMs != 0) {
    tcflow(keep, TCOOFF);
    peer.stoppedUntil = line.stallMs < 0 ? (long long)limitMs + 1 : line.stallMs;
  }
  peer.hangUpAt = line.hangUpMs;
  // Gone: the master is closed, so the device file has disappeared; the
  // slave the test holds keeps its number from being reused by a test
  // running alongside, whose line the program would otherwise open.
  if (line.gone) peer.hangUpNow();
  std::vector<std::string> argv{binary, prefix + slave};
  argv.insert(argv.end(), args.begin(), args.end());
  Run run = spawn(binary, argv, &peer, limitMs);
  if (peer.keep >= 0) close(peer.keep);
  if (peer.master >= 0) close(peer.master);
  return run;
}

}  // namespace

Run runSerialAs(const std::string &binary, const std::string &prefix,
                const std::vector<std::string> &args, Responder responder,
                int limitMs) {
  return serial(binary, prefix, args, std::move(responder), Line{}, limitMs);
}

Run runSerial(const std::string &binary, const std::vector<std::string> &args,
              Responder responder, int limitMs) {
  return serial(binary, "ASRL", args, std::move(responder), Line{}, limitMs);
}

Run runSerialLine(const std::string &binary, const std::vector<std::string> &args,
                  Responder responder, const Line &line, int limitMs) {
  return serial(binary, "ASRL", args, std::move(responder), line, limitMs);
}

Run runPlain(const std::string &binary, const std::vector<std::string> &args,
             int limitMs) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(binary, argv, nullptr, limitMs);
}

Run runWith(const std::string &binary, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const std::string &input, int limitMs) {
  // The input waits in a memory file, whole, before the child starts.
  int in = memfd_create("input", MFD_CLOEXEC);
  if (in < 0 || ::write(in, input.data(), input.size()) != (ssize_t)input.size() ||
      lseek(in, 0, SEEK_SET) != 0) {
    if (in >= 0) close(in);
    return Run{-1, "", "cannot prepare standard input", "", 0, 0};
  }
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Run run = spawn(binary, argv, nullptr, limitMs, env, in);
  close(in);
  return run;
}

}  // namespace e2e
