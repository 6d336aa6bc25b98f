// net.cpp - host look-up and connecting within a deadline.
#include "net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

// Handed to posix_spawn, so getent gets the program's environment.
extern char **environ;

namespace visa {
namespace net {
namespace {

// An absolute path: PATH is not searched.
constexpr const char *kGetent = "/usr/bin/getent";
// Past this, further output is still read, keeping the pipe drained, but discarded.
constexpr std::size_t kMaxAnswer = 64 * 1024;  // getent's output read at most
constexpr std::size_t kMaxAddresses = 16;
constexpr std::size_t kMaxHostName = 253;  // the longest name DNS has

// IPv4 dotted quad, or IPv6 with an optional "%zone" (an interface name or
// number). False when text is not a numeric address.
bool numeric(const std::string &text, Address *out) {
  // Returns IPv4 first. For IPv6, a zone is tried as an interface name, then as up to nine digits,
  // e.g. "fe80::1%eth0" takes eth0's index and "fe80::1%3" takes 3 when no interface is named "3";
  // an unknown zone or one that gives 0 fails.
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    std::memcpy(&out->addr, &v4, sizeof v4);
    out->len = sizeof v4;
    return true;
  }
  const std::size_t pct = text.find('%');
  const std::string bare = text.substr(0, pct);
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) != 1) return false;
  v6.sin6_family = AF_INET6;
  if (pct != std::string::npos) {
    const std::string zone = text.substr(pct + 1);
    unsigned index = if_nametoindex(zone.c_str());
    if (index == 0 && !zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos &&
        zone.size() < 10)
      index = static_cast<unsigned>(std::stoul(zone));
    if (index == 0) return false;
    v6.sin6_scope_id = index;
  }
  std::memcpy(&out->addr, &v6, sizeof v6);
  out->len = sizeof v6;
  return true;
}

// Compares the whole stored sockaddr, port and scope included, not just the address.
bool sameAddress(const Address &a, const Address &b) {
  return a.len == b.len && std::memcmp(&a.addr, &b.addr, a.len) == 0;
}

// The addresses in getent's "ahosts" answer: "<addr> STREAM <name>" lines.
void parseAnswer(const std::string &text, std::vector<Address> *out) {
  // Only lines with whitespace and "STREAM" after it count, so each address is kept once rather
  // than once per socket type; blank lines fail the whitespace test, and reading stops at
  // kMaxAddresses.
  std::size_t at = 0;
  while (at < text.size() && out->size() < kMaxAddresses) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    const std::size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos || line.find("STREAM", sp) == std::string::npos) continue;
    Address a;
    if (!numeric(line.substr(0, sp), &a)) continue;
    bool seen = false;
    for (const Address &b : *out) seen = seen || sameAddress(a, b);
    if (!seen) out->push_back(a);
  }
}

// Runs `getent ahosts <name>` and reads its answer until the deadline.
ViStatus lookUp(const std::string &name, const Deadline &deadline, std::vector<Address> *out,
                Detail *why) {
  // Both pipe ends close on exec; only the copy dup2'd onto the child's stdout survives, and stdin
  // and stderr go to /dev/null.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *why = {Detail::Errno, errno};
    return VI_ERROR_ALLOC;
  }
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with default signal handling and nothing blocked,
  // whatever the program has set for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGINT);
  sigaddset(&deflt, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char *argv[] = {kGetent, "ahosts", "--", name.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kGetent, &fa, &attr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Closing the parent's write end lets read() return 0 once getent exits.
  writeEnd.reset();
  if (spawned != 0) {
    *why = {Detail::Errno, spawned, "cannot run the system resolver"};
    // Memory or process limits count as allocation failure; anything else, such as getent missing,
    // as host not found.
    return spawned == ENOMEM || spawned == EAGAIN ? VI_ERROR_ALLOC : VI_ERROR_RSRC_NFOUND;
  }

  std::string answer;
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    Detail ignored;
    // A wait failure other than a time-out ends reading, and whatever arrived is still parsed.
    const ViStatus st = fdio::waitFor(readEnd.get(), POLLIN, deadline, &ignored);
    if (st == VI_ERROR_TMO) {
      timedOut = true;
      break;
    }
    if (st != VI_SUCCESS) break;
    const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (answer.size() < kMaxAnswer) answer.append(buf, static_cast<std::size_t>(n));
  }
  // On time-out the child is killed, and in every case it is reaped before returning.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    *why = {Detail::Resolver, 0, "host look-up outlasted the time-out"};
    return VI_ERROR_TMO;
  }
  parseAnswer(answer, out);
  if (out->empty()) {
    // A child ended by a signal reports -1 as its code.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    *why = {Detail::Resolver, code, "unknown host"};
    return VI_ERROR_RSRC_NFOUND;
  }
  return VI_SUCCESS;
}

// Resource shortages map to VI_ERROR_ALLOC, which makes connectTcp stop; every other error maps to
// VI_ERROR_RSRC_NFOUND, so the next address is tried.
ViStatus connectStatus(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
      return VI_ERROR_ALLOC;
    default:  // ECONNREFUSED, ENETUNREACH, EHOSTUNREACH, ETIMEDOUT ...
      return VI_ERROR_RSRC_NFOUND;
  }
}

ViStatus connectOne(const Address &a, std::uint16_t port, const Deadline &deadline, Fd *out,
                    Detail *why) {
  // The port goes into a copy; the caller's address is left as resolved.
  Address target = a;
  if (target.addr.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in *>(&target.addr)->sin_port = htons(port);
  else
    reinterpret_cast<sockaddr_in6 *>(&target.addr)->sin6_port = htons(port);
  Fd fd(::socket(target.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    *why = {Detail::Errno, errno};
    return connectStatus(errno);
  }
  // One small call, one segment, no wait for the peer's delayed ack.
  const int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&target.addr), target.len) != 0) {
    // EINTR is treated like EINPROGRESS: the connect goes on in the background and is awaited like
    // it.
    if (errno != EINPROGRESS && errno != EINTR) {
      *why = {Detail::Errno, errno};
      return connectStatus(errno);
    }
    const ViStatus st = fdio::waitFor(fd.get(), POLLOUT, deadline, why);
    if (st == VI_ERROR_TMO) {
      *why = {Detail::Errno, ETIMEDOUT, "connect outlasted the time-out"};
      return VI_ERROR_TMO;
    }
    // Here *why is as waitFor left it.
    if (st != VI_SUCCESS) return VI_ERROR_RSRC_NFOUND;
    int err = 0;
    socklen_t len = sizeof err;
    // Once writable, SO_ERROR holds the connect's outcome; 0 means connected.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      *why = {Detail::Errno, err};
      return connectStatus(err);
    }
  }
  *out = std::move(fd);
  return VI_SUCCESS;
}

}  // namespace

ViStatus resolve(const std::string &host, const Deadline &deadline, std::vector<Address> *out,
                 Detail *why) {
  out->clear();
  Address a;
  // A numeric host never reaches getent.
  if (numeric(host, &a)) {
    out->push_back(a);
    return VI_SUCCESS;
  }
  // Not a name DNS could have, nor one the resolver could take for an option.
  if (host.empty() || host.size() > kMaxHostName || host.front() == '-' ||
      host.find(':') != std::string::npos || host.find('%') != std::string::npos) {
    *why = {Detail::Resolver, 0, "not a valid host name"};
    return VI_ERROR_RSRC_NFOUND;
  }
  return lookUp(host, deadline, out, why);
}

// Tries the addresses in order under one shared deadline; a time-out or allocation failure ends
// the attempt at once, otherwise the last address's failure is returned, and an empty list gives
// VI_ERROR_RSRC_NFOUND with *why untouched.
ViStatus connectTcp(const std::vector<Address> &addrs, std::uint16_t port,
                    const Deadline &deadline, Fd *out, Detail *why, Address *used) {
  ViStatus st = VI_ERROR_RSRC_NFOUND;
  for (const Address &a : addrs) {
    st = connectOne(a, port, deadline, out, why);
    if (st == VI_SUCCESS) {
      if (used) *used = a;
      return st;
    }
    if (st == VI_ERROR_TMO || st == VI_ERROR_ALLOC) return st;
  }
  return st;
}

std::string addressText(const Address &a) {
  // Room for the IPv6 text, "%", an interface name's length and the terminator.
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (a.addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&a.addr)->sin_addr, text,
              sizeof text);
    return text;
  }
  const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a.addr);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  std::string s = text;
  // The zone is printed as its index, e.g. "fe80::1%3", which numeric() reads back.
  if (v6->sin6_scope_id != 0) s += "%" + std::to_string(v6->sin6_scope_id);
  return s;
}

ViStatus TcpOptions::set(int fd, ViAttr attr, ViAttrState value, int *err) {
  // Only keep-alive and no-delay can be set; any value but VI_FALSE turns the option on.
  if (attr != VI_ATTR_TCPIP_KEEPALIVE && attr != VI_ATTR_TCPIP_NODELAY) return VI_ERROR_NSUP_ATTR;
  const int on = value != VI_FALSE;
  const int level = attr == VI_ATTR_TCPIP_NODELAY ? IPPROTO_TCP : SOL_SOCKET;
  const int opt = attr == VI_ATTR_TCPIP_NODELAY ? TCP_NODELAY : SO_KEEPALIVE;
  if (setsockopt(fd, level, opt, &on, sizeof on) != 0) {
    *err = errno;
    return VI_ERROR_NSUP_ATTR_STATE;
  }
  (attr == VI_ATTR_TCPIP_NODELAY ? noDelay : keepAlive) = on != 0;
  return VI_SUCCESS;
}

ViStatus TcpOptions::get(ViAttr attr, ViAttrState *value) const {
  switch (attr) {
    case VI_ATTR_TCPIP_PORT: *value = port; return VI_SUCCESS;
    case VI_ATTR_TCPIP_NODELAY: *value = noDelay ? VI_TRUE : VI_FALSE; return VI_SUCCESS;
    case VI_ATTR_TCPIP_KEEPALIVE: *value = keepAlive ? VI_TRUE : VI_FALSE; return VI_SUCCESS;
    case VI_ATTR_TCPIP_IS_HISLIP: *value = VI_FALSE; return VI_SUCCESS;  // HiSLIP answers itself
    default: return VI_ERROR_NSUP_ATTR;
  }
}

// The address is the peer actually connected to; the host name is left empty when the resource
// gave a numeric address.
void TcpOptions::describe(const TcpipAddress &rsrc, const Address &peer) {
  Address parsed;
  address = addressText(peer);
  hostName = numeric(rsrc.host, &parsed) ? std::string() : rsrc.host;
  deviceName = rsrc.deviceName;
}

ViStatus TcpOptions::getString(ViAttr attr, std::string *text) const {
  switch (attr) {
    case VI_ATTR_TCPIP_ADDR: *text = address; return VI_SUCCESS;
    case VI_ATTR_TCPIP_HOSTNAME: *text = hostName; return VI_SUCCESS;
    case VI_ATTR_TCPIP_DEVICE_NAME: *text = deviceName; return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

}  // namespace net
}  // namespace visa
