// visa-shell.cpp - finding instruments and talking to them by hand, through
// the same VISA library and trace as the programs. Uses the VISA C API, and
// the serial transport's rule from address to device file for its hints.
//
//   visa-shell [OPTIONS] list [PATTERN]
//   visa-shell [OPTIONS] write ADDR TEXT...
//   visa-shell [OPTIONS] query ADDR TEXT...
//   visa-shell [OPTIONS] read ADDR
//   visa-shell [OPTIONS] stb ADDR
//   visa-shell [OPTIONS] trigger ADDR
//   visa-shell [OPTIONS] wait-srq ADDR [MS]
//   visa-shell [OPTIONS] shell ADDR
//
// Exit statuses: 0 done; 1 the instrument or the VISA layer failed; 2 the
// command line is wrong (an unknown option or command, a missing argument, a
// malformed address or pattern); 3 a time-out (wait-srq: no service request
// came); 4 list found nothing.
#include <arpa/inet.h>
#include <editline/readline.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serial.h"  // serialDevicePath: the one rule from address to device file
#include "visa.h"

namespace {

enum ExitStatus { kDone = 0, kFailed = 1, kUsage = 2, kTimedOut = 3, kNothingFound = 4 };

constexpr int kNoTermChar = -1;
constexpr ViUInt32 kIdnTimeout = 1000;  // ms, when --timeout does not say
constexpr std::size_t kIdnMax = 512;    // bytes of an *IDN? reply shown
// At a terminal a read waits in slices of at most this long, so that Ctrl-C
// ends it between two of them; the command's own time-out is kept exactly.
// Not on USB: there a read that times out aborts its transfer, and the
// instrument drops the reply it was preparing, so a reply slower than one
// slice would never arrive. A USB read waits whole, and Ctrl-C is seen when
// it ends.
constexpr ViUInt32 kSliceMs = 100;

struct Options {
  ViUInt32 timeout = 2000;
  bool timeoutGiven = false;
  int termChar = '\n';  // kNoTermChar: none
  bool sendEnd = true;
  bool idn = false;
  bool idnSerial = false;
  std::vector<std::string> paths;
  std::string network;
  std::string mdns;  // --mdns: the interface multicast DNS asks on
  bool trace = false;
  bool lock = false;  // an exclusive lock held for the command
};

// What every command works with: the options, the resource manager and the
// trace passed on to standard error.
struct Bench {
  Options opt;
  ViSession rm = VI_NULL;
  int traceFd = -1;  // the trace file, read back from traceAt
  off_t traceAt = 0;
};

// ---- Time and Ctrl-C ------------------------------------------------------------

long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One command's time-out: started with the command (a write and the whole
// reply that follows), asked for what is left before each call.
class Budget {
 public:
  explicit Budget(ViUInt32 timeout)
      : infinite_(timeout == VI_TMO_INFINITE), end_(nowMs() + timeout) {}
  bool infinite() const { return infinite_; }
  // VI_TMO_INFINITE without a limit, else the milliseconds left (0: spent).
  ViUInt32 left() const {
    if (infinite_) return VI_TMO_INFINITE;
    const long long d = end_ - nowMs();
    return d > 0 ? static_cast<ViUInt32>(d) : 0;
  }

 private:
  bool infinite_;
  long long end_;
};

// Set by Ctrl-C in an interactive shell, cleared before each line.
volatile sig_atomic_t gInterrupted = 0;
// Reads wait in slices (interactive shell only).
bool gSliced = false;
// Ctrl-C also writes a byte here, so that the wait for a key ends even when
// the signal came before the wait began.
int gWake[2] = {-1, -1};
// The line being typed was ended by Ctrl-C (not by Enter or Ctrl-D).
bool gDropLine = false;

void onInterrupt(int) {
  const int saved = errno;
  gInterrupted = 1;
  const char byte = 0;
  if (gWake[1] >= 0 && write(gWake[1], &byte, 1) < 0) {
    // Full: a wake-up is waiting already.
  }
  errno = saved;
}

void drainWake() {
  char buf[64];
  while (gWake[0] >= 0 && read(gWake[0], buf, sizeof buf) > 0) {
  }
}

// The editline library's source of keys: the terminal, until Ctrl-C, which
// ends the line being typed (EOF to the library; gInterrupted tells the two
// apart).
int getKey(FILE *in) {
  for (;;) {
    if (gInterrupted) {
      gDropLine = true;
      return EOF;
    }
    pollfd p[2] = {{fileno(in), POLLIN, 0}, {gWake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return EOF;
    if (p[1].revents) drainWake();
    if (!p[0].revents || gInterrupted) continue;
    unsigned char c = 0;
    const ssize_t n = read(fileno(in), &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return EOF;
  }
}

// Ctrl-C sets gInterrupted and wakes the wait for a key, unless whoever
// started us has it ignored.
void catchInterrupt() {
  struct sigaction old {};
  if (sigaction(SIGINT, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

const char kUsageText[] =
    "usage: visa-shell [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  list [PATTERN]     the instruments and serial lines this machine sees\n"
    "                     (PATTERN: a VISA search expression, default ?*)\n"
    "  write ADDR TEXT... send TEXT and the termination character\n"
    "  query ADDR TEXT... send TEXT, then print the reply\n"
    "  read ADDR          print one reply\n"
    "  stb ADDR           print the status byte (a serial poll)\n"
    "  trigger ADDR       send a device trigger\n"
    "  wait-srq ADDR [MS] wait for a service request (at most MS ms, default\n"
    "                     the time-out; none is a time-out), then print the\n"
    "                     status byte\n"
    "  shell ADDR         a session: commands from the terminal (with line\n"
    "                     editing and history) or from standard input\n"
    "\n"
    "ADDR: a VISA address such as ASRL1::INSTR, ASRL/dev/ttyUSB0,\n"
    "USB0::0x0957::0x0407::MY44012345::INSTR, TCPIP0::192.168.1.5::INSTR or\n"
    "SIM::33220A; ::INSTR is added when the address ends in no resource class.\n"
    "TEXT takes the escapes \\n \\r \\t \\\\ and \\xNN.\n"
    "\n"
    "Options (before the command):\n"
    "  -t, --timeout=MS   time-out of each operation in ms (default 2000;\n"
    "                     'infinite' waits for ever)\n"
    "  -T, --term=CHAR    termination character: ends each reply and is sent\n"
    "                     after each TEXT: \\n or LF (default), \\r or CR, 0xNN,\n"
    "                     one character, or 'none' (replies end with the\n"
    "                     instrument's END or the time-out)\n"
    "  -E, --no-end       send no END with the last byte\n"
    "  -i, --idn          list: ask each instrument *IDN? where that is safe\n"
    "                     (not serial lines: their settings are unknown)\n"
    "      --idn-serial   list: ask serial lines too (9600 baud, 8N1)\n"
    "  -p, --path=DEVICE  list: a serial device file to show as well (repeat\n"
    "                     for more)\n"
    "  -N, --network=NET  list: ask this network for LAN instruments\n"
    "                     (ADDRESS/BITS, e.g. 192.168.1.0/24)\n"
    "  -M, --mdns=IFACE   list: ask multicast DNS on this interface for LAN\n"
    "                     instruments that announce themselves ('default':\n"
    "                     the default route's interface)\n"
    "  -l, --lock         hold an exclusive lock on the instrument for the\n"
    "                     command (waiting up to the time-out for it)\n"
    "      --trace        show the VISA trace on standard error\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 done; 1 the instrument or the VISA layer failed; 2 the\n"
    "command line is wrong; 3 time-out; 4 list found nothing.\n";

// ---- Trace -------------------------------------------------------------------

// The library writes its trace only to a regular file or a terminal, and
// standard error is often a pipe or a file another writer shares. So the
// trace goes to a file of our own, and what it gained is copied to
// standard error before each message and after each command.
void relayTrace(Bench *b) {
  if (b->traceFd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = pread(b->traceFd, buf, sizeof buf, b->traceAt);
    if (n <= 0) return;
    b->traceAt += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(2, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += w;
    }
  }
}

// Names a file for VISA_TRACE before the resource manager opens; *made is
// removed again once the library has it open.
void prepareTrace(Bench *b, std::string *made) {
  if (!b->opt.trace) return;
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/visa-shell-trace-XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "visa-shell: cannot trace: %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  b->traceFd = fd;
  made->assign(name.data());
  setenv("VISA_TRACE", made->c_str(), 1);
}

// ---- Messages --------------------------------------------------------------------

std::string statusDesc(ViObject vi, ViStatus st) {
  char desc[256];
  viStatusDesc(vi, st, desc);
  return desc;
}

// Why a serial line that is there cannot be opened: our permissions, or
// someone holding it.
std::string serialBusyHint(const std::string &path) {
  struct stat st {};
  if (access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES || stat(path.c_str(), &st) != 0)
    return "another program may hold the line (see: fuser -v " + path + ")";
  const group *g = getgrgid(st.st_gid);
  const std::string name = g ? g->gr_name : "dialout";
  if (!(st.st_mode & S_IRGRP) || !(st.st_mode & S_IWGRP))
    return "you may not read and write " + path + "; ask the administrator for access";
  return "members of group " + name + " may use " + path + ": sudo adduser $USER " + name +
         ", then log in again";
}

const char kLockedHint[] = "another session or program holds a lock on the instrument";

struct Hint {
  ViUInt16 intf;  // 0: any interface
  ViStatus status;
  const char *text;
};

const Hint kHints[] = {
    {VI_INTF_USB, VI_ERROR_RSRC_BUSY,
     "install the udev rule udev/60-usbtmc.rules (package benchgen-udev; cmake "
     "--install puts it in <prefix>/lib/udev/rules.d; or copy it to /etc/udev/rules.d), run "
     "'udevadm control --reload', then plug the instrument in again"},
    {0, VI_ERROR_INV_RSRC_NAME,
     "addresses look like ASRL1::INSTR, ASRL/dev/ttyUSB0::INSTR, "
     "USB0::0x0957::0x0407::MY44012345::INSTR, TCPIP0::192.168.1.5::INSTR or "
     "SIM::33220A; 'visa-shell list' shows those found"},
    {0, VI_ERROR_RSRC_NFOUND, "'visa-shell list' shows the instruments this machine sees"},
    {0, VI_ERROR_INTF_NUM_NCONFIG, "this library does not serve that interface"},
    {0, VI_ERROR_TMO,
     "check that the instrument is on and connected, that TEXT was a query, the "
     "termination character (--term) and the time-out (--timeout)"},
    {0, VI_ERROR_CONN_LOST, "the line or connection went away: check the cable and power"},
    {0, VI_ERROR_INV_EVENT,
     "serial lines, sockets, instruments without a status byte and USB instruments without "
     "an interrupt endpoint cannot request service"},
    {0, VI_ERROR_RSRC_LOCKED, kLockedHint},
};


// Reports a failed call on addr and gives the exit status it means.
// The trace of the calls that find the words comes first. hint: in place
// of the table's (nullptr: the table's).
int fail(Bench *b, ViObject vi, const std::string &addr, const char *what, ViStatus st,
         const char *hintGiven = nullptr) {
  const std::string desc = statusDesc(vi, st);
  ViUInt16 intf = 0;
  char expanded[VI_FIND_BUFLEN] = "";
  viParseRsrcEx(b->rm, addr.c_str(), &intf, nullptr, nullptr, expanded, nullptr);
  std::string hint = hintGiven ? hintGiven : "";
  // The device file by the rule the serial transport opens it by.
  const std::string device = intf == VI_INTF_ASRL ? visa::serialDevicePath(expanded) : "";
  if (hint.empty() && !device.empty() && st == VI_ERROR_RSRC_BUSY) hint = serialBusyHint(device);
  for (const Hint &h : kHints)
    if (hint.empty() && h.status == st && (h.intf == 0 || h.intf == intf)) hint = h.text;
  relayTrace(b);
  std::fprintf(stderr, "visa-shell: %s: %s: %s\n", addr.c_str(), what, desc.c_str());
  if (!hint.empty()) std::fprintf(stderr, "visa-shell: hint: %s\n", hint.c_str());
  if (st == VI_ERROR_TMO) return kTimedOut;
  if (st == VI_ERROR_INV_RSRC_NAME) return kUsage;
  return kFailed;
}

// A lock not obtained: refused, or not in time.
int lockFailed(Bench *b, ViSession vi, const std::string &addr, ViStatus st) {
  return fail(b, vi, addr, "cannot lock", st,
              st == VI_ERROR_TMO || st == VI_ERROR_RSRC_LOCKED ? kLockedHint : nullptr);
}

// ---- Arguments -----------------------------------------------------------------

bool equalsNoCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// The address as given when it ends in a resource class, else with ::INSTR,
// so that the programs' addresses ("ASRL/dev/ttyUSB0", "SIM::33220A") work.
std::string fullAddress(const std::string &given) {
  static const char *const kClasses[] = {"INSTR",  "SOCKET",  "INTFC", "BACKPLANE",
                                         "MEMACC", "SERVANT", "RAW"};
  const std::size_t sep = given.rfind("::");
  if (sep != std::string::npos) {
    const std::string last = given.substr(sep + 2);
    for (const char *c : kClasses)
      if (equalsNoCase(last, c)) return given;
  }
  return given + "::INSTR";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// \n \r \t \\ and \xNN; any other backslash stays as it is.
std::string unescape(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char e = text[i + 1];
    if (e == 'n' || e == 'r' || e == 't' || e == '\\') {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : '\\';
      ++i;
    } else if (e == 'x' && i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 &&
               hexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

bool parseTimeout(const char *text, ViUInt32 *ms) {
  if (std::strcmp(text, "infinite") == 0) {
    *ms = VI_TMO_INFINITE;
    return true;
  }
  if (!*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 10)
    return false;
  const unsigned long long v = std::strtoull(text, nullptr, 10);
  if (v >= VI_TMO_INFINITE) return false;
  *ms = static_cast<ViUInt32>(v);
  return true;
}

bool parseTermChar(const std::string &text, int *c) {
  if (text == "none") *c = kNoTermChar;
  else if (text == "\\n" || text == "LF" || text == "\n") *c = '\n';
  else if (text == "\\r" || text == "CR" || text == "\r") *c = '\r';
  else if (text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
           hexDigit(text[2]) >= 0 && hexDigit(text[3]) >= 0)
    *c = hexDigit(text[2]) * 16 + hexDigit(text[3]);
  else if (text.size() == 1) *c = static_cast<unsigned char>(text[0]);
  else return false;
  return true;
}

std::string joinArgs(char **begin, char **end) {
  std::string text;
  for (char **a = begin; a < end; ++a) text += (a == begin ? "" : " ") + std::string(*a);
  return text;
}

// ---- Talking to an instrument --------------------------------------------------

// Applies the time-out, termination character and END to a new session.
ViStatus configure(ViSession vi, const Options &o, ViUInt32 timeout) {
  ViStatus st = viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout);
  if (st < VI_SUCCESS) return st;
  const bool term = o.termChar != kNoTermChar;
  if (term && (st = viSetAttribute(vi, VI_ATTR_TERMCHAR, static_cast<ViAttrState>(o.termChar))) <
                  VI_SUCCESS)
    return st;
  if ((st = viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, term ? VI_TRUE : VI_FALSE)) < VI_SUCCESS)
    return st;
  if ((st = viSetAttribute(vi, VI_ATTR_SEND_END_EN, o.sendEnd ? VI_TRUE : VI_FALSE)) < VI_SUCCESS)
    return st;
  ViUInt16 intf = 0;
  if (viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf) == VI_SUCCESS && intf == VI_INTF_ASRL)
    st = viSetAttribute(vi, VI_ATTR_ASRL_END_IN, term ? VI_ASRL_END_TERMCHAR : VI_ASRL_END_NONE);
  return st < VI_SUCCESS ? st : VI_SUCCESS;
}

int openInstrument(Bench *b, const std::string &addr, ViSession *vi) {
  ViStatus st = viOpen(b->rm, addr.c_str(), VI_NULL, b->opt.timeout, vi);
  if (st < VI_SUCCESS) return fail(b, b->rm, addr, "cannot open", st);
  st = configure(*vi, b->opt, b->opt.timeout);
  if (st < VI_SUCCESS) return fail(b, *vi, addr, "cannot set up the session", st);
  if (b->opt.lock && (st = viLock(*vi, VI_EXCLUSIVE_LOCK, b->opt.timeout, VI_NULL, VI_NULL)) <
                         VI_SUCCESS) {
    const int status = lockFailed(b, *vi, addr, st);
    viClose(*vi);
    return status;
  }
  return kDone;
}

ViStatus sendRaw(ViSession vi, const Options &o, const std::string &text) {
  std::string bytes = unescape(text);
  if (o.termChar != kNoTermChar) bytes += static_cast<char>(o.termChar);
  ViUInt32 sent = 0;
  return viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.data()),
                 static_cast<ViUInt32>(bytes.size()), &sent);
}

// Sends TEXT within what is left of the command's time-out.
int sendText(Bench *b, ViSession vi, const std::string &addr, const std::string &text,
             const Budget &budget) {
  ViStatus st = viSetAttribute(vi, VI_ATTR_TMO_VALUE, budget.left());
  if (st >= VI_SUCCESS) st = sendRaw(vi, b->opt, text);
  return st < VI_SUCCESS ? fail(b, vi, addr, "cannot write", st) : kDone;
}

// Prints one reply on standard output as it arrives, ending it with a
// newline when it has none; what arrived before a failure is printed too.
// The whole reply must come within what is left of the command's time-out,
// however the instrument cuts it up: a stream without an end is a time-out.
// Ctrl-C in an interactive shell gives the read up.
int printReply(Bench *b, ViSession vi, const std::string &addr, const Budget &budget) {
  ViByte buf[4096];
  bool any = false;
  ViByte last = 0;
  ViStatus st = VI_SUCCESS;
  ViUInt16 intf = 0;
  const bool sliced =
      gSliced && viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf) == VI_SUCCESS && intf != VI_INTF_USB;
  for (;;) {
    const ViUInt32 left = budget.left();
    const ViUInt32 wait = sliced && left > kSliceMs ? kSliceMs : left;
    ViUInt32 n = 0;
    st = viSetAttribute(vi, VI_ATTR_TMO_VALUE, wait);
    if (st >= VI_SUCCESS) st = viRead(vi, buf, sizeof buf, &n);
    if (n > 0) {
      std::fwrite(buf, 1, n, stdout);
      std::fflush(stdout);
      last = buf[n - 1];
      any = true;
    }
    if (gInterrupted) break;
    const bool timeLeft = budget.infinite() || budget.left() > 0;
    if (st == VI_SUCCESS_MAX_CNT && timeLeft) continue;
    if (st == VI_SUCCESS_MAX_CNT) st = VI_ERROR_TMO;  // the reply did not end in time
    if (st == VI_ERROR_TMO && wait != left && timeLeft) continue;  // only a slice ran out
    break;
  }
  if (any && last != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
  if (gInterrupted) {
    relayTrace(b);
    std::fprintf(stderr, "\nvisa-shell: %s: read given up (Ctrl-C)\n", addr.c_str());
    return kDone;
  }
  if (st >= VI_SUCCESS) return kDone;
  return fail(b, vi, addr, any && st == VI_ERROR_TMO ? "the reply did not end" : "no reply", st);
}

// ---- Status byte, trigger, service requests, locks ----------------------------------

// Prints the status byte as a decimal number, as *STB? answers.
int printStatusByte(Bench *b, ViSession vi, const std::string &addr) {
  ViUInt16 stb = 0;
  ViStatus st = viSetAttribute(vi, VI_ATTR_TMO_VALUE, b->opt.timeout);
  if (st >= VI_SUCCESS) st = viReadSTB(vi, &stb);
  if (st < VI_SUCCESS) return fail(b, vi, addr, "cannot read the status byte", st);
  std::printf("%u\n", static_cast<unsigned>(stb));
  return kDone;
}

int assertTrigger(Bench *b, ViSession vi, const std::string &addr) {
  ViStatus st = viSetAttribute(vi, VI_ATTR_TMO_VALUE, b->opt.timeout);
  if (st >= VI_SUCCESS) st = viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT);
  return st < VI_SUCCESS ? fail(b, vi, addr, "cannot trigger", st) : kDone;
}

// Waits at most ms for a service request, then prints the status byte. The
// event is enabled (queued) for this wait only: a request that came and
// went before it is not seen; one the instrument still holds is. At a
// terminal the wait runs in slices, so that Ctrl-C ends it.
int waitServiceRequest(Bench *b, ViSession vi, const std::string &addr, ViUInt32 ms) {
  ViStatus st = viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL);
  if (st < VI_SUCCESS) return fail(b, vi, addr, "cannot wait for a service request", st);
  const Budget budget(ms);
  for (;;) {
    const ViUInt32 left = budget.left();
    const ViUInt32 wait = gSliced && left > kSliceMs ? kSliceMs : left;
    ViEventType type = 0;
    st = viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, wait, &type, VI_NULL);
    if (st != VI_ERROR_TMO || wait == left || gInterrupted) break;
  }
  viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
  viDiscardEvents(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
  relayTrace(b);
  if (gInterrupted) {
    std::fprintf(stderr, "\nvisa-shell: %s: wait given up (Ctrl-C)\n", addr.c_str());
    return kDone;
  }
  if (st == VI_ERROR_TMO) {
    std::fprintf(stderr, "visa-shell: %s: no service request within %lu ms\n", addr.c_str(),
                 static_cast<unsigned long>(ms));
    return kTimedOut;
  }
  if (st < VI_SUCCESS) return fail(b, vi, addr, "cannot wait for a service request", st);
  return printStatusByte(b, vi, addr);
}

// The shell's lock: exclusive, or "shared [KEY]", which prints the key
// another session gives to share it; each lock waits up to the time-out.
int lockInstrument(Bench *b, ViSession vi, const std::string &addr, const std::string &how) {
  const bool shared = how == "shared" || how.compare(0, 7, "shared ") == 0;
  if (!how.empty() && !shared) {
    relayTrace(b);
    std::fprintf(stderr, "visa-shell: %s: lock takes nothing, 'shared' or 'shared KEY': %s\n",
                 addr.c_str(), how.c_str());
    return kUsage;
  }
  const std::size_t at = shared ? how.find_first_not_of(' ', 6) : std::string::npos;
  const std::string key = at == std::string::npos ? std::string() : how.substr(at);
  ViChar granted[VI_FIND_BUFLEN] = "";
  const ViStatus st = viLock(vi, shared ? VI_SHARED_LOCK : VI_EXCLUSIVE_LOCK, b->opt.timeout,
                             key.empty() ? VI_NULL : key.c_str(), shared ? granted : VI_NULL);
  if (st < VI_SUCCESS) return lockFailed(b, vi, addr, st);
  if (shared) std::printf("%s\n", granted);
  return kDone;
}

// stb, trigger, wait-srq [MS], lock [shared [KEY]] and unlock in a shell.
int shellControl(Bench *b, ViSession vi, const std::string &addr, const std::string &word,
                 const std::string &rest) {
  if (word == "lock") return lockInstrument(b, vi, addr, rest);
  ViUInt32 ms = b->opt.timeout;
  const bool takesMs = word == "wait-srq";
  if (!rest.empty() && (!takesMs || !parseTimeout(rest.c_str(), &ms))) {
    relayTrace(b);
    if (takesMs)
      std::fprintf(stderr, "visa-shell: %s: not a valid time-out: %s\n", addr.c_str(),
                   rest.c_str());
    else
      std::fprintf(stderr, "visa-shell: %s: %s takes no argument\n", addr.c_str(), word.c_str());
    return kUsage;
  }
  if (word == "stb") return printStatusByte(b, vi, addr);
  if (word == "trigger") return assertTrigger(b, vi, addr);
  if (takesMs) return waitServiceRequest(b, vi, addr, ms);
  const ViStatus st = viUnlock(vi);
  return st < VI_SUCCESS ? fail(b, vi, addr, "cannot unlock", st) : kDone;
}

bool isShellControl(const std::string &word) {
  return word == "stb" || word == "trigger" || word == "wait-srq" || word == "lock" ||
         word == "unlock";
}

// ---- Commands ----------------------------------------------------------------------

// The *IDN? reply of one resource for list, or why there is none.
std::string identify(Bench *b, const char *name) {
  ViUInt16 intf = 0;
  char cls[VI_FIND_BUFLEN] = "";
  if (viParseRsrcEx(b->rm, name, &intf, nullptr, cls, nullptr, nullptr) < VI_SUCCESS)
    return "(not asked)";
  // Message-based instruments end each reply, and a short time-out bounds
  // the rest. A serial line's settings are unknown, and what is attached
  // may not take kindly to text.
  if (std::strcmp(cls, "INSTR") != 0) return "(not asked)";
  if (intf == VI_INTF_ASRL && !b->opt.idnSerial)
    return "(serial line: not asked; --idn-serial asks)";
  ViSession vi = VI_NULL;
  ViStatus st = viOpen(b->rm, name, VI_NULL, b->opt.timeout, &vi);
  if (st < VI_SUCCESS) return std::string("(cannot open: ") + statusDesc(b->rm, st) + ")";
  st = configure(vi, b->opt, b->opt.timeoutGiven ? b->opt.timeout : kIdnTimeout);
  if (st >= VI_SUCCESS) st = sendRaw(vi, b->opt, "*IDN?");
  ViByte buf[kIdnMax];
  ViUInt32 n = 0;
  if (st >= VI_SUCCESS) st = viRead(vi, buf, sizeof buf, &n);
  std::string reply;
  for (ViUInt32 i = 0; i < n; ++i)
    if (buf[i] != '\r' && buf[i] != '\n')
      reply += static_cast<char>(buf[i] >= 0x20 && buf[i] < 0x7F ? buf[i] : '?');
  if (st < VI_SUCCESS && reply.empty()) reply = "(no reply: " + statusDesc(vi, st) + ")";
  viClose(vi);
  return reply;
}

int cmdList(Bench *b, const char *pattern) {
  ViSession list = VI_NULL;
  ViUInt32 count = 0;
  char name[VI_FIND_BUFLEN];
  const ViStatus st = viFindRsrc(b->rm, pattern, &list, &count, name);
  relayTrace(b);
  if (st == VI_ERROR_RSRC_NFOUND) {
    const char *net = std::getenv("VISA_FIND_NETWORK");
    std::fprintf(stderr, "visa-shell: nothing matches %s\n", pattern);
    if (net && *net)
      std::fprintf(stderr,
                   "visa-shell: hint: no LAN instrument on %s answered (VXI-11 instruments "
                   "answer on port 111 within a second); name a serial device with --path\n",
                   net);
    else
      std::fprintf(stderr,
                   "visa-shell: hint: name a serial device with --path, a LAN with --network "
                   "or --mdns\n");
    return kNothingFound;
  }
  if (st == VI_ERROR_INV_EXPR) {
    std::fprintf(stderr,
                 "visa-shell: %s: %s\n"
                 "visa-shell: hint: ? is any character, * repeats the one before: ?* is "
                 "anything, ASRL?*::INSTR every serial line\n",
                 pattern, statusDesc(b->rm, st).c_str());
    return kUsage;
  }
  if (st < VI_SUCCESS) {
    std::fprintf(stderr, "visa-shell: cannot list: %s\n", statusDesc(b->rm, st).c_str());
    return kFailed;
  }
  for (ViUInt32 i = 0; i < count; ++i) {
    if (i > 0 && viFindNext(list, name) < VI_SUCCESS) break;
    if (b->opt.idn) {
      const std::string idn = identify(b, name);
      relayTrace(b);
      std::printf("%s\t%s\n", name, idn.c_str());
    } else {
      std::printf("%s\n", name);
    }
    std::fflush(stdout);
  }
  viClose(list);
  return kDone;
}

int cmdOnce(Bench *b, const std::string &command, const std::string &addr,
            const std::string &text) {
  ViSession vi = VI_NULL;
  int status = openInstrument(b, addr, &vi);
  if (status != kDone) return status;
  if (isShellControl(command)) {
    status = shellControl(b, vi, addr, command, text);
    viClose(vi);
    return status;
  }
  const Budget budget(b->opt.timeout);
  if (command != "read") status = sendText(b, vi, addr, text, budget);
  if (status == kDone && command != "write") status = printReply(b, vi, addr, budget);
  viClose(vi);
  return status;
}

const char kShellHelp[] =
    "  TEXT           send TEXT; when it holds a '?', print the reply\n"
    "  write TEXT     send TEXT\n"
    "  query TEXT     send TEXT and print the reply\n"
    "  read           print one reply\n"
    "  clear          device clear\n"
    "  stb            print the status byte\n"
    "  trigger        send a device trigger\n"
    "  wait-srq [MS]  wait for a service request, then print the status byte\n"
    "  lock [shared [KEY]]  lock the instrument (exclusive; a shared lock\n"
    "                 prints its key, which another session's 'lock shared KEY'\n"
    "                 shares)\n"
    "  unlock         undo the last lock\n"
    "  timeout [MS]   show or set the time-out\n"
    "  term [CHAR]    show or set the termination character (\\n, \\r, 0xNN, none)\n"
    "  help           this text\n"
    "  quit, exit     end the session (so does end of input)\n"
    "Lines starting with # are comments.\n";

// The history of interactive sessions: $XDG_STATE_HOME/visa-shell/history,
// else ~/.local/state/visa-shell/history; its folders are made when missing.
// "" when there is no home to keep it in.
std::string historyFile() {
  const char *state = std::getenv("XDG_STATE_HOME");
  const char *home = std::getenv("HOME");
  std::string dir;
  if (state && state[0] == '/') dir = state;
  else if (home && home[0] == '/') dir = std::string(home) + "/.local/state";
  else return std::string();
  dir += "/visa-shell";
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    if (mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    if (at == std::string::npos) break;
  }
  return dir + "/history";
}

// Until the first session under the state folder, the history is read from
// where earlier versions kept it.
void loadHistory(const std::string &file) {
  if (file.empty()) return;
  if (access(file.c_str(), F_OK) == 0) {
    read_history(file.c_str());
    return;
  }
  const char *home = std::getenv("HOME");
  if (home && home[0] == '/') read_history((std::string(home) + "/.visa_shell_history").c_str());
}

// The line without the blanks and line ends around it.
std::string trimmed(const std::string &line) {
  const char kBlank[] = " \t\r\n";
  const std::size_t first = line.find_first_not_of(kBlank);
  if (first == std::string::npos) return std::string();
  return line.substr(first, line.find_last_not_of(kBlank) - first + 1);
}

// One line of a shell session, trimmed; the exit status it means.
int shellLine(Bench *b, ViSession vi, const std::string &addr, const std::string &line) {
  if (line.empty() || line[0] == '#') return kDone;
  const std::size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string rest =
      space == std::string::npos ? std::string() : line.substr(line.find_first_not_of(' ', space));
  if (word == "help") {
    std::fputs(kShellHelp, stdout);
    return kDone;
  }
  const Budget budget(b->opt.timeout);
  if (word == "write") return sendText(b, vi, addr, rest, budget);
  if (word == "read") return printReply(b, vi, addr, budget);
  if (word == "query") {
    const int st = sendText(b, vi, addr, rest, budget);
    return st == kDone ? printReply(b, vi, addr, budget) : st;
  }
  if (word == "clear") {
    ViStatus st = viSetAttribute(vi, VI_ATTR_TMO_VALUE, b->opt.timeout);
    if (st >= VI_SUCCESS) st = viClear(vi);
    return st < VI_SUCCESS ? fail(b, vi, addr, "cannot clear", st) : kDone;
  }
  if (isShellControl(word)) return shellControl(b, vi, addr, word, rest);
  if (word == "timeout" || word == "term") {
    Options o = b->opt;
    if (!rest.empty() && !(word == "timeout" ? parseTimeout(rest.c_str(), &o.timeout)
                                             : parseTermChar(rest, &o.termChar))) {
      relayTrace(b);
      std::fprintf(stderr, "visa-shell: %s: not a valid %s: %s\n", addr.c_str(), word.c_str(),
                   rest.c_str());
      return kUsage;
    }
    if (rest.empty()) {
      if (word == "timeout") std::printf("%lu\n", static_cast<unsigned long>(o.timeout));
      else if (o.termChar == kNoTermChar) std::printf("none\n");
      else std::printf("0x%02X\n", static_cast<unsigned>(o.termChar));
      return kDone;
    }
    const ViStatus st = configure(vi, o, o.timeout);
    if (st < VI_SUCCESS) return fail(b, vi, addr, "cannot set up the session", st);
    b->opt = o;
    return kDone;
  }
  const int st = sendText(b, vi, addr, line, budget);
  return st == kDone && line.find('?') != std::string::npos ? printReply(b, vi, addr, budget)
                                                            : st;
}

// The next line of a shell session, false at the end of input. At a
// terminal Ctrl-C drops the line being typed and asks for another.
bool nextLine(bool interactive, const std::string &prompt, std::string *line) {
  line->clear();
  if (!interactive) {
    char *got = nullptr;
    std::size_t size = 0;
    const ssize_t n = getline(&got, &size, stdin);
    if (n >= 0) line->assign(got, static_cast<std::size_t>(n));
    std::free(got);
    return n >= 0;
  }
  for (;;) {
    // A Ctrl-C while the last command ran is spent; one after Enter is
    // left for the command the line starts.
    gInterrupted = 0;
    gDropLine = false;
    drainWake();
    char *got = readline(prompt.c_str());
    if (!gDropLine) {
      if (!got) return false;
      line->assign(got);
      std::free(got);
      if (line->find_first_not_of(' ') != std::string::npos) add_history(line->c_str());
      return true;
    }
    std::free(got);  // what was typed before Ctrl-C
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

int cmdShell(Bench *b, const std::string &addr) {
  ViSession vi = VI_NULL;
  int status = openInstrument(b, addr, &vi);
  if (status != kDone) return status;
  const bool interactive = isatty(0);
  const std::string history = interactive ? historyFile() : std::string();
  const std::string prompt = addr + "> ";
  if (interactive) {
    // The editline library takes its signal setting when it starts, which
    // the first history call does: Ctrl-C is ours from the beginning.
    rl_catch_signals = 0;
    rl_getc_function = getKey;
    catchInterrupt();
    gSliced = true;
    stifle_history(1000);
    loadHistory(history);
    std::printf("Connected to %s. 'help' lists the commands; Ctrl-C drops the line or "
                "gives up a read; Ctrl-D ends.\n", addr.c_str());
  }
  status = kDone;
  std::string line;
  while (nextLine(interactive, prompt, &line)) {
    line = trimmed(line);
    if (line == "quit" || line == "exit") break;
    const int st = shellLine(b, vi, addr, line);
    relayTrace(b);
    std::fflush(stdout);
    if (st != kDone) status = st;
  }
  if (interactive) {
    std::fputc('\n', stdout);
    if (!history.empty()) write_history(history.c_str());
  }
  viClose(vi);
  return status;
}

// ---- main --------------------------------------------------------------------------

int usageError(const std::string &message) {
  std::fprintf(stderr, "visa-shell: %s\nTry 'visa-shell --help'.\n", message.c_str());
  return kUsage;
}

// An IPv4 network as --network takes it: ADDRESS or ADDRESS/BITS (0 to 32).
bool validNetwork(const std::string &net) {
  const std::size_t slash = net.find('/');
  if (slash != std::string::npos) {
    const std::string bits = net.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos ||
        std::strtol(bits.c_str(), nullptr, 10) > 32)
      return false;
  }
  in_addr addr{};
  return inet_pton(AF_INET, net.substr(0, slash).c_str(), &addr) == 1;
}

// Options into b->opt; -1 to go on, else the exit status.
int parseOptions(int argc, char **argv, Options *o) {
  enum { kIdnSerial = 256, kTrace };
  static const option kLong[] = {
      {"timeout", required_argument, nullptr, 't'}, {"term", required_argument, nullptr, 'T'},
      {"no-end", no_argument, nullptr, 'E'},        {"idn", no_argument, nullptr, 'i'},
      {"idn-serial", no_argument, nullptr, kIdnSerial},
      {"path", required_argument, nullptr, 'p'},    {"network", required_argument, nullptr, 'N'},
      {"trace", no_argument, nullptr, kTrace},      {"help", no_argument, nullptr, 'h'},
      {"lock", no_argument, nullptr, 'l'},          {"mdns", required_argument, nullptr, 'M'},
      {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "+t:T:Eip:N:M:lhV", kLong, nullptr);
    if (c < 0) return -1;
    switch (c) {
      case 't':
        if (!parseTimeout(optarg, &o->timeout))
          return usageError(std::string("not a time-out in ms: ") + optarg);
        o->timeoutGiven = true;
        break;
      case 'T':
        if (!parseTermChar(optarg, &o->termChar))
          return usageError(std::string("not a termination character: ") + optarg);
        break;
      case 'E': o->sendEnd = false; break;
      case 'i': o->idn = true; break;
      case kIdnSerial: o->idn = o->idnSerial = true; break;
      case 'p': o->paths.push_back(optarg); break;
      case 'N':
        if (!validNetwork(optarg))
          return usageError(std::string("not a network (ADDRESS/BITS, e.g. 192.168.1.0/24): ") +
                            optarg);
        o->network = optarg;
        break;
      case 'M': o->mdns = optarg; break;
      case kTrace: o->trace = true; break;
      case 'l': o->lock = true; break;
      case 'h': std::fputs(kUsageText, stdout); return kDone;
      case 'V': std::printf("visa-shell (benchgen) %s\n", BENCHGEN_VERSION); return kDone;
      default:
        return usageError(std::string("unknown option or missing value: ") + argv[optind - 1]);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  Bench b;
  const int parsed = parseOptions(argc, argv, &b.opt);
  if (parsed >= 0) return parsed;
  if (optind >= argc) return usageError("no command given");
  const std::string command = argv[optind];
  char **args = argv + optind + 1;
  const int nargs = argc - optind - 1;
  const bool control = command == "stb" || command == "trigger" || command == "wait-srq";
  const bool onAddress = command == "write" || command == "query" || command == "read" ||
                         command == "shell" || control;
  if (command != "list" && !onAddress) return usageError("unknown command: " + command);
  if (command == "list" && nargs > 1) return usageError("list takes one PATTERN at most");
  if (command == "list" && b.opt.lock) return usageError("--lock needs a command on an address");
  if (onAddress && nargs < 1) return usageError(command + " needs an address");
  if ((command == "write" || command == "query") && nargs < 2)
    return usageError(command + " needs a TEXT to send");
  if ((command == "read" || command == "shell" || command == "stb" || command == "trigger") &&
      nargs > 1)
    return usageError(command + " takes an address only");
  ViUInt32 ms = 0;
  if (command == "wait-srq" && nargs > 2) return usageError("wait-srq takes an address and MS");
  if (command == "wait-srq" && nargs == 2 && !parseTimeout(args[1], &ms))
    return usageError(std::string("not a time-out in ms: ") + args[1]);

  if (!b.opt.paths.empty()) {
    std::string joined;
    for (const std::string &p : b.opt.paths) joined += (joined.empty() ? "" : ":") + p;
    setenv("VISA_FIND_PATHS", joined.c_str(), 1);
  }
  if (!b.opt.network.empty()) setenv("VISA_FIND_NETWORK", b.opt.network.c_str(), 1);
  if (!b.opt.mdns.empty()) setenv("VISA_FIND_MDNS", b.opt.mdns.c_str(), 1);
  const char *network = std::getenv("VISA_FIND_NETWORK");
  if (command == "list" && network && *network && !validNetwork(network))
    return usageError(std::string("VISA_FIND_NETWORK is not a network (ADDRESS/BITS, e.g. "
                                  "192.168.1.0/24): ") + network);
  std::string traceFile;
  prepareTrace(&b, &traceFile);
  const ViStatus st = viOpenDefaultRM(&b.rm);
  if (!traceFile.empty()) unlink(traceFile.c_str());
  if (st < VI_SUCCESS) {
    relayTrace(&b);
    std::fprintf(stderr, "visa-shell: cannot open the VISA resource manager: %s\n",
                 statusDesc(VI_NULL, st).c_str());
    return kFailed;
  }

  int status = kDone;
  if (command == "list") {
    status = cmdList(&b, nargs == 1 ? args[0] : "?*");
  } else {
    const std::string addr = fullAddress(args[0]);
    if (command == "shell") status = cmdShell(&b, addr);
    else status = cmdOnce(&b, command, addr, joinArgs(args + 1, argv + argc));
  }
  viClose(b.rm);
  relayTrace(&b);
  return status;
}
