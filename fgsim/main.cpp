// main.cpp - fgsim: serves simulated instruments on a pseudo-terminal or on
// the network.
//
//   fgsim MODEL [KEY=VALUE...]
//   fgsim --lan ADDR [OPTION...] INSTRUMENT...
//
// Pseudo-terminal: prints "ASRL<slave path>" and a newline on standard
// output as soon as the line is ready; a controller opens
// "ASRL<slave path>::INSTR".
//
// Network: serves each INSTRUMENT (MODEL[::KEY=VALUE...][@DEVICE]) over
// VXI-11 under its LAN device name, and on raw socket ports as asked; prints
// one address per line on standard output once every socket listens:
// "TCPIP0::ADDR::DEVICE" for each instrument (what the programs take), then
// "TCPIP0::ADDR::PORT::SOCKET" for each socket port.
//
// Both log every line received and every reply on standard error, time-
// stamped, with the lines an instrument refused and its error-queue entries
// marked (see log.h). Both run until SIGINT, SIGTERM or SIGHUP, then close
// every descriptor, print each instrument's describe() line on standard
// output and exit with status 0. Wrong arguments: a usage text and status 2;
// a system failure: a message and status 1. --help prints the usage text and
// --version the version on standard output, with status 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "announce.h"
#include "factory.h"
#include "instrument.h"
#include "lan.h"
#include "log.h"
#include "netserver.h"

namespace {

void usage(FILE *to) {
  std::fprintf(
      to,
      "usage: fgsim MODEL [KEY=VALUE...]\n"
      "       fgsim --lan ADDR [OPTION...] INSTRUMENT...\n"
      "  MODEL  FG503 or 33220A\n"
      "  33220A settings: FREQ=<hertz> FUNC=<SIN|SQU|RAMP|PULS|NOIS|DC|USER>\n"
      "Prints ASRL<pty path>; serves until SIGINT/SIGTERM/SIGHUP.\n"
      "\n"
      "On the network (VXI-11 on ADDR, a numeric IPv4 or IPv6 address):\n"
      "  INSTRUMENT             MODEL[::KEY=VALUE...][@DEVICE]; DEVICE is the LAN\n"
      "                         device name (inst0, gpib0,5), default inst0, inst1...\n"
      "  --portmap auto|own|system|PORT\n"
      "                         own: our portmapper on port 111 (TCP and UDP; root or\n"
      "                         a network namespace); system: register with the one\n"
      "                         running; auto (default): own, or system if 111 is taken;\n"
      "                         PORT: our portmapper on another port;\n"
      "  --core-port PORT       core channel port (default: any free one)\n"
      "  --max-recv BYTES       largest device_write data accepted (default 65536)\n"
      "  --socket PORT[@DEVICE] raw SCPI lines on PORT (0: any free) to DEVICE\n"
      "                         (default: the first instrument); may be repeated\n"
      "                         none: no VXI-11 at all (HiSLIP and sockets only)\n"
      "  --hislip PORT|off      HiSLIP on PORT (0: any free; default 4880, skipped\n"
      "                         when taken); a DEVICE named hislipN is its sub-address,\n"
      "                         others get the next free hislipN\n"
      "  --hislip-mode synchronized|overlapped\n"
      "                         the mode offered (default synchronized)\n"
      "  --misbehave MODE       silent | slow=MS | drop[=N] | garbage | split[=N] |\n"
      "                         srq-garbage | fatal=CODE | wrong-id | oversized;\n"
      "                         may be repeated\n"
      "  --announce             answer multicast DNS questions for what is served\n"
      "                         (IPv4 ADDR only)\n"
      "Prints TCPIP0::ADDR::DEVICE per instrument, TCPIP0::ADDR::PORT::SOCKET per\n"
      "socket port, TCPIP0::ADDR::hislipN[,PORT] per instrument; serves until\n"
      "SIGINT/SIGTERM/SIGHUP.\n");
}

int fail(const char *what) {
  std::fprintf(stderr, "fgsim: %s: %s\n", what, std::strerror(errno));
  return 1;
}

bool setRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Signals arrive through a descriptor so that poll() sees them.
int signalDescriptor() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return -1;
  std::signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &mask, SFD_CLOEXEC);
}

int runPty(sim::Instrument &model) {
  const int sigfd = signalDescriptor();
  if (sigfd < 0) return fail("signalfd");

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail("posix_openpt");
  if (grantpt(master) != 0 || unlockpt(master) != 0) return fail("grantpt/unlockpt");
  char path[128];
  if (ptsname_r(master, path, sizeof path) != 0) return fail("ptsname_r");
  // Our own slave descriptor stays open for the whole run: without it the
  // master reports EIO (again and again) whenever no controller has the line
  // open.
  const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail("open slave");
  if (!setRaw(slave)) return fail("raw mode");
  const int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");

  std::printf("ASRL%s\n", path);
  std::fflush(stdout);

  sim::Traffic traffic(model, "", sim::stderrLog());
  std::string toSend;  // replies not yet taken by the pseudo-terminal
  bool running = true;
  while (running) {
    pollfd fds[2] = {{master, static_cast<short>(POLLIN | (toSend.empty() ? 0 : POLLOUT)), 0},
                     {sigfd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("poll");
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(sigfd, &info, sizeof info) > 0) running = false;
    }
    if (fds[0].revents & POLLIN) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        // One line at a time, its reply moved out before the next line: a
        // serial instrument sends a reply as soon as it is made, so lines
        // that arrive together must not interrupt each other's queries.
        std::string_view rest(buf, static_cast<std::size_t>(n));
        while (!rest.empty()) {
          const std::size_t lf = rest.find('\n');
          const std::size_t len = lf == std::string_view::npos ? rest.size() : lf + 1;
          traffic.receive(rest.substr(0, len));
          rest.remove_prefix(len);
          while (model.pending() > 0) {
            char rbuf[4096];
            const std::size_t got = model.take(rbuf, sizeof rbuf);
            traffic.replied(std::string_view(rbuf, got));
            toSend.append(rbuf, got);
          }
        }
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        return fail("read");
      }
    }
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
      // Cannot happen while our own slave descriptor is open; never spin.
      std::fprintf(stderr, "fgsim: pseudo-terminal failed\n");
      return 1;
    }
    if ((fds[0].revents & POLLOUT) && !toSend.empty()) {
      const ssize_t n = write(master, toSend.data(), toSend.size());
      if (n > 0) toSend.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) return fail("write");
    }
  }
  traffic.flush();
  close(slave);
  close(master);
  close(sigfd);
  std::printf("%s\n", model.describe().c_str());
  return 0;
}

// ---- The network command line ------------------------------------------------

struct InstrumentArg {
  std::string model;
  std::vector<std::string> settings;
  std::string device;  // empty: the next free instN
};

struct SocketArg {
  long port;
  std::string device;  // empty: the first instrument
};

bool parsePort(const std::string &text, long min, long *port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *port = std::strtol(text.c_str(), nullptr, 10);
  return *port >= min && *port <= 65535;
}

bool sameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// MODEL[::KEY=VALUE...][@DEVICE]
InstrumentArg parseInstrument(const std::string &arg) {
  InstrumentArg in;
  std::string text = arg;
  const std::size_t at = text.find('@');
  if (at != std::string::npos) {
    in.device = text.substr(at + 1);
    text.resize(at);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = text.find("::", start);
    const std::string part = text.substr(start, sep == std::string::npos ? sep : sep - start);
    if (start == 0) in.model = part;
    else in.settings.push_back(part);
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return in;
}

int usageError(const std::string &why) {
  std::fprintf(stderr, "fgsim: %s\n", why.c_str());
  usage(stderr);
  return 2;
}

// Everything the network command line asks for.
struct LanArgs {
  sim::LanOptions options;
  sim::Misbehaviour misbehaviour;
  std::vector<InstrumentArg> instruments;
  std::vector<SocketArg> sockets;
  long maxRecv = sim::NetServer::kDefaultMaxRecvSize;
  bool overlapped = false;  // HiSLIP's mode offered
  bool announce = false;
};

// The options and instrument arguments: -1, or the exit status of a usage
// error.
int parseLanArgs(int argc, char **argv, LanArgs *a) {
  bool lan = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      a->instruments.push_back(parseInstrument(arg));
      continue;
    }
    if (arg == "--announce") {
      a->announce = true;
      continue;
    }
    if (i + 1 >= argc) return usageError(arg + " needs a value");
    const std::string value = argv[++i];
    long n = 0;
    std::string why;
    if (arg == "--lan") {
      lan = true;
      a->options.address = value;
    } else if (arg == "--portmap") {
      if (value == "auto") a->options.portmap = sim::LanOptions::Portmap::Auto;
      else if (value == "own") a->options.portmap = sim::LanOptions::Portmap::Own;
      else if (value == "system") a->options.portmap = sim::LanOptions::Portmap::System;
      else if (value == "none") a->options.portmap = sim::LanOptions::Portmap::None;
      else if (parsePort(value, 1, &n)) {
        a->options.portmap = sim::LanOptions::Portmap::Own;
        a->options.portmapPort = static_cast<std::uint16_t>(n);
      } else {
        return usageError("--portmap takes auto, own, system, none or a port, not '" + value +
                          "'");
      }
    } else if (arg == "--hislip") {
      if (value == "off") {
        a->options.hislip = sim::LanOptions::Hislip::Off;
      } else {
        if (!parsePort(value, 0, &n)) return usageError("bad --hislip '" + value + "'");
        a->options.hislip = sim::LanOptions::Hislip::On;
        a->options.hislipPort = static_cast<std::uint16_t>(n);
      }
    } else if (arg == "--hislip-mode") {
      if (value != "synchronized" && value != "overlapped")
        return usageError("--hislip-mode takes synchronized or overlapped, not '" + value + "'");
      a->overlapped = value == "overlapped";
    } else if (arg == "--core-port") {
      if (!parsePort(value, 0, &n)) return usageError("bad --core-port '" + value + "'");
      a->options.corePort = static_cast<std::uint16_t>(n);
    } else if (arg == "--max-recv") {
      if (value.empty() || value.size() > 8 ||
          value.find_first_not_of("0123456789") != std::string::npos ||
          (n = std::strtol(value.c_str(), nullptr, 10)) > (1 << 24))
        return usageError("--max-recv takes 0 to 16777216 bytes, not '" + value + "'");
      a->maxRecv = n;
    } else if (arg == "--socket") {
      const std::size_t at = value.find('@');
      SocketArg s{0, at == std::string::npos ? std::string() : value.substr(at + 1)};
      if (!parsePort(value.substr(0, at), 0, &s.port))
        return usageError("bad --socket '" + value + "'");
      a->sockets.push_back(s);
    } else if (arg == "--misbehave") {
      if (!sim::parseMisbehaviour(value, &a->misbehaviour, &why)) return usageError(why);
    } else {
      return usageError("unknown option " + arg);
    }
  }
  if (!lan) return usageError("options need --lan ADDR");
  if (!sim::numericAddress(a->options.address))
    return usageError("--lan takes a numeric IPv4 or IPv6 address, not '" + a->options.address +
                      "'");
  if (a->instruments.empty()) return usageError("no instrument to serve");

  return -1;
}

// Each instrument under its device name, and the socket ports' devices in
// options->sockets: -1, or the exit status of a usage error.
int addInstruments(const LanArgs &a, sim::NetServer &server, sim::LanOptions *options) {
  for (const InstrumentArg &in : a.instruments) {
    std::string why;
    std::unique_ptr<sim::Instrument> model = sim::make(in.model, in.settings, &why);
    if (!model) return usageError(why);
    std::string name = in.device;
    if (name.empty()) {
      // The lowest instN no instrument names itself.
      for (int k = 0; name.empty(); ++k) {
        const std::string candidate = "inst" + std::to_string(k);
        bool taken = false;
        for (const InstrumentArg &other : a.instruments)
          taken |= sameName(other.device, candidate);
        for (std::size_t d = 0; d < server.deviceCount(); ++d)
          taken |= sameName(server.deviceName(d), candidate);
        if (!taken) name = candidate;
      }
    }
    if (!server.addDevice(name, std::move(model)))
      return usageError("device name '" + name + "' given twice (or empty or too long)");
  }
  // HiSLIP sub-addresses: a device name starting with "hislip" is one, the
  // others get the lowest hislipN free.
  for (std::size_t d = 0; d < server.deviceCount(); ++d)
    if (strncasecmp(server.deviceName(d).c_str(), hislip::kDevicePrefix.data(),
                    hislip::kDevicePrefix.size()) == 0)
      server.setHislipName(d, server.deviceName(d));
  for (std::size_t d = 0, k = 0; d < server.deviceCount(); ++d)
    while (server.hislipName(d).empty())
      server.setHislipName(d, std::string(hislip::kDevicePrefix) + std::to_string(k++));
  server.setHislipOverlapped(a.overlapped);
  for (const SocketArg &s : a.sockets) {
    std::size_t device = server.deviceCount();
    for (std::size_t d = 0; d < server.deviceCount(); ++d)
      if (s.device.empty() ? d == 0 : sameName(server.deviceName(d), s.device)) device = d;
    if (device == server.deviceCount())
      return usageError("--socket names no instrument served: '" + s.device + "'");
    options->sockets.push_back({static_cast<std::uint16_t>(s.port), device});
  }

  return -1;
}

// Serves until a signal: prints the addresses, then at the end each
// instrument's state.
int serveLan(sim::NetServer &server, const sim::LanOptions &options, const sim::LogSink &log,
             bool announce) {
  const int sigfd = signalDescriptor();
  if (sigfd < 0) return fail("signalfd");
  sim::Lan net(server, log);
  std::string why;
  if (!net.open(options, &why)) {
    std::fprintf(stderr, "fgsim: %s\n", why.c_str());
    return 1;
  }
  const std::string hostText = net.ipv6() ? "[" + net.host() + "]" : net.host();
  for (std::size_t d = 0; net.vxi11() && d < server.deviceCount(); ++d)
    std::printf("TCPIP0::%s::%s\n", hostText.c_str(), server.deviceName(d).c_str());
  for (std::size_t i = 0; i < options.sockets.size(); ++i)
    std::printf("TCPIP0::%s::%u::SOCKET\n", hostText.c_str(), unsigned{net.socketPort(i)});
  const std::string port =
      net.hislipPort() == hislip::kDefaultPort ? std::string() : "," + std::to_string(net.hislipPort());
  for (std::size_t d = 0; net.hislipPort() != 0 && d < server.deviceCount(); ++d)
    std::printf("TCPIP0::%s::%s%s\n", hostText.c_str(), server.hislipName(d).c_str(),
                port.c_str());
  std::fflush(stdout);
  sim::Announcer announcer(log);
  if (announce && !announcer.start(net.host(), sim::servicesOf(net), &why)) {
    std::fprintf(stderr, "fgsim: %s\n", why.c_str());
    return 1;
  }

  const bool served = net.serve(sigfd, &why);
  announcer.stop();
  if (served) {
    signalfd_siginfo info;
    if (read(sigfd, &info, sizeof info) > 0)
      log(std::string("stopping on ") + strsignal(static_cast<int>(info.ssi_signo)));
  }
  server.flushLogs();
  net.close();
  close(sigfd);
  if (!served) {
    std::fprintf(stderr, "fgsim: %s\n", why.c_str());
    return 1;
  }
  for (std::size_t d = 0; d < server.deviceCount(); ++d)
    std::printf("%s %s\n", server.deviceName(d).c_str(), server.device(d).describe().c_str());
  return 0;
}

int runLan(int argc, char **argv) {
  LanArgs a;
  int status = parseLanArgs(argc, argv, &a);
  if (status >= 0) return status;
  sim::LogSink log = sim::stderrLog();
  sim::NetServer server(log, a.misbehaviour, static_cast<std::uint32_t>(a.maxRecv));
  sim::LanOptions options = a.options;
  if ((status = addInstruments(a, server, &options)) >= 0) return status;
  return serveLan(server, options, log, a.announce);
}

}  // namespace

int main(int argc, char **argv) {
  const bool help = argc >= 2 && std::strcmp(argv[1], "--help") == 0;
  const bool version = argc >= 2 && std::strcmp(argv[1], "--version") == 0;
  if ((help || version) && argc != 2) {
    usage(stderr);
    return 2;
  }
  if (help) {
    usage(stdout);
    return 0;
  }
  if (version) {
    std::printf("fgsim (benchgen) %s\n", BENCHGEN_VERSION);
    return 0;
  }
  if (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-' && argv[1][2] != '\0' &&
      std::strcmp(argv[1], "--help") != 0)
    return runLan(argc, argv);
  if (argc < 2 || argv[1][0] == '-') {
    usage(stderr);
    return 2;
  }
  std::vector<std::string> settings(argv + 2, argv + argc);
  std::string why;
  std::unique_ptr<sim::Instrument> model = sim::make(argv[1], settings, &why);
  if (!model) {
    std::fprintf(stderr, "fgsim: %s\n", why.c_str());
    usage(stderr);
    return 2;
  }
  return runPty(*model);
}
