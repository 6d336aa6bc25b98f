// serial.cpp - the ASRL transport: a raw serial line through termios.
//
// "ASRL<n>::INSTR" is /dev/ttyS<n-1>; "ASRL<path>::INSTR" is that device
// file. The line is opened without becoming our controlling terminal
// (O_NOCTTY), so a hang-up can never send SIGHUP here, and it is set raw:
// bytes pass unchanged both ways, no echo, no signal characters, CLOCAL and
// CREAD. A line that hangs up reads as end of file or POLLHUP and becomes
// VI_ERROR_CONN_LOST; so does a write to it, which fails with EIO (a tty
// never raises SIGPIPE). The descriptor is non-blocking and every wait is a poll() on
// the caller's deadline. A serial line has no END: reads end by the
// session's rules (the termination character, VI_ATTR_ASRL_END_IN).
//
// The lister reads the kernel's device tree and never opens a line: opening
// one can already disturb what is attached (a modem's DTR, a board that
// resets on it).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fdio.h"
#include "serial.h"

namespace visa {
namespace {

struct BaudRate {
  ViUInt32 rate;
  speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const BaudRate *findBaud(ViAttrState rate) {
  for (const BaudRate &b : kBaudRates)
    if (b.rate == rate) return &b;
  return nullptr;
}

// errno of a failed read, write or ioctl on an open line: the stream's
// mapping, where EIO is the hung-up line (the far end of a pseudo-terminal
// closed, a USB adapter pulled), on a read as on a write.
ViStatus lineStatus(int err) { return fdio::streamStatus(err); }

// errno of a failed open.
ViStatus openStatus(int err) {
  switch (err) {
    case EBUSY:
    case EACCES:
    case EPERM:
    case EAGAIN:
      return VI_ERROR_RSRC_BUSY;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return VI_ERROR_ALLOC;
    default:  // ENOENT, ENXIO, ENODEV, EIO, ENOTTY, ENAMETOOLONG ...
      return VI_ERROR_RSRC_NFOUND;
  }
}

// Setting a line. The C library's tcsetattr costs three system calls (it
// reads the line before and after writing it); this is one write and one
// read back, through the kernel's own termios layout, which on Linux
// differs from the C library's (fewer control characters, no separate speed
// fields: the speed is in c_cflag, as cfsetospeed puts it). The read back
// shows what the driver kept: a pseudo-terminal, for one, keeps only 8 data
// bits without parity.
// The layout is the generic one of x86, ARM and RISC-V; the few
// architectures with their own refuse to build here.
#if defined(__powerpc__) || defined(__mips__) || defined(__sparc__) || defined(__alpha__)
#error "the kernel termios layout of this architecture is not the generic one"
#endif
struct KernelTermios {
  tcflag_t iflag, oflag, cflag, lflag;
  cc_t line;
  cc_t cc[19];
};

// The bits the serial attributes decide, compared after a change.
constexpr tcflag_t kOwnedCflag = CBAUD | CBAUDEX | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB |
                                 CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kOwnedIflag = IXON | IXOFF | IXANY;

// Writes t to the line and reads it back. 0, 1 when the line did not keep
// every owned bit, or -1 with errno.
int applyLine(int fd, const termios &t) {
  KernelTermios k{};
  k.iflag = t.c_iflag;
  k.oflag = t.c_oflag;
  k.cflag = t.c_cflag;
  k.lflag = t.c_lflag;
  k.line = t.c_line;
  static_assert(sizeof k.cc <= sizeof t.c_cc, "kernel has more control characters");
  for (std::size_t i = 0; i < sizeof k.cc; ++i) k.cc[i] = t.c_cc[i];
  if (ioctl(fd, TCSETS, &k) != 0) return -1;
  KernelTermios now{};
  if (ioctl(fd, TCGETS, &now) != 0) return -1;
  const bool kept = (now.cflag & kOwnedCflag) == (k.cflag & kOwnedCflag) &&
                    (now.iflag & kOwnedIflag) == (k.iflag & kOwnedIflag);
  return kept ? 0 : 1;
}

// The serial attributes' values as last taken by the line.
struct Settings {
  ViUInt32 baud = 9600;
  ViUInt16 dataBits = 8;
  ViUInt16 parity = VI_ASRL_PAR_NONE;
  ViUInt16 stopBits = VI_ASRL_STOP_ONE;
  ViUInt16 flow = VI_ASRL_FLOW_NONE;
};

class SerialLine final : public Transport {
 public:
  SerialLine(int fd, ViUInt16 number) : fd_(fd), number_(number) {}

  const char *name() const override { return "ASRL"; }
  ViUInt16 interfaceType() const override { return VI_INTF_ASRL; }
  ViUInt16 interfaceNumber() const override { return number_; }
  Capabilities capabilities() const override {
    Capabilities c;
    c.clear = true;
    c.strings488 = true;
    return c;
  }

  // Sets the defaults: raw, 9600 baud, 8N1, no flow control.
  // Every setting is ours, none is kept from whoever used the line before;
  // a file that is not a terminal fails here (ENOTTY).
  ViStatus configure() {
    termios t{};
    cfmakeraw(&t);
    t.c_cflag = CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    const int r = applyLine(fd_.get(), t);
    if (r < 0) return failErrno(openStatus(errno), errno);
    if (r > 0)  // not a line that can be set raw at 9600 8N1
      return fail(VI_ERROR_RSRC_NFOUND,
                  {Detail::Errno, EINVAL, "the line does not keep raw 9600 baud 8N1"});
    line_ = t;
    return VI_SUCCESS;
  }

  IoResult send(const ViByte *buf, std::size_t count, bool, const Deadline &deadline) override {
    Detail why;
    IoResult r = fdio::sendAll(fd_.get(), fdio::Kind::Other, buf, count, deadline, &why);
    if (r.status != VI_SUCCESS) r.status = fail(r.status, why);
    return r;
  }

  IoResult receive(const ReadRequest &req, const Deadline &deadline) override {
    Detail why;
    IoResult r = fdio::readSome(fd_.get(), req.buf, req.max, deadline, &why, "line hung up");
    if (r.status != VI_SUCCESS) r.status = fail(r.status, why);
    return r;
  }

  // Device clear drops what the instrument sent and nobody has read. Bytes
  // that write() took are already the instrument's: discarding the output
  // queue would silently lose commands reported as sent (on a pseudo-terminal
  // it even deletes bytes waiting at the far end).
  ViStatus clear(const Deadline &) override { return discard(true, false); }

  ViStatus discard(bool input, bool output) override {
    if (!input && !output) return VI_SUCCESS;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (tcflush(fd_.get(), queue) != 0) return failErrno(lineStatus(errno), errno);
    return VI_SUCCESS;
  }

  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    const termios old = line_;
    termios t = old;
    Settings next = settings_;
    switch (attr) {
      case VI_ATTR_ASRL_BAUD: {
        const BaudRate *b = findBaud(value);
        if (!b) return VI_ERROR_NSUP_ATTR_STATE;
        cfsetispeed(&t, b->code);
        cfsetospeed(&t, b->code);
        next.baud = b->rate;
        break;
      }
      case VI_ATTR_ASRL_DATA_BITS: {
        constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        if (value < 5 || value > 8) return VI_ERROR_NSUP_ATTR_STATE;
        if (settings_.stopBits == VI_ASRL_STOP_ONE5 && value != 5)
          return VI_ERROR_NSUP_ATTR_STATE;  // 1.5 stop bits exist only with 5 data bits
        if (settings_.stopBits == VI_ASRL_STOP_TWO && value == 5)
          return VI_ERROR_NSUP_ATTR_STATE;  // with 5 data bits CSTOPB means 1.5
        t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[value - 5];
        next.dataBits = static_cast<ViUInt16>(value);
        break;
      }
      case VI_ATTR_ASRL_PARITY: {
        tcflag_t bits = 0;
        switch (value) {
          case VI_ASRL_PAR_NONE: bits = 0; break;
          case VI_ASRL_PAR_ODD: bits = PARENB | PARODD; break;
          case VI_ASRL_PAR_EVEN: bits = PARENB; break;
          case VI_ASRL_PAR_MARK: bits = PARENB | CMSPAR | PARODD; break;
          case VI_ASRL_PAR_SPACE: bits = PARENB | CMSPAR; break;
          default: return VI_ERROR_NSUP_ATTR_STATE;
        }
        t.c_cflag = (t.c_cflag & ~(PARENB | PARODD | CMSPAR)) | bits;
        next.parity = static_cast<ViUInt16>(value);
        break;
      }
      case VI_ATTR_ASRL_STOP_BITS: {
        // CSTOPB is two stop bits, or one and a half with 5 data bits.
        const bool five = settings_.dataBits == 5;
        bool two = false;
        if (value == VI_ASRL_STOP_ONE) two = false;
        else if (value == VI_ASRL_STOP_TWO && !five) two = true;
        else if (value == VI_ASRL_STOP_ONE5 && five) two = true;
        else return VI_ERROR_NSUP_ATTR_STATE;
        t.c_cflag = two ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~CSTOPB);
        next.stopBits = static_cast<ViUInt16>(value);
        break;
      }
      case VI_ATTR_ASRL_FLOW_CNTRL: {
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF);
        if (value == VI_ASRL_FLOW_XON_XOFF) t.c_iflag |= IXON | IXOFF;
        else if (value == VI_ASRL_FLOW_RTS_CTS) t.c_cflag |= CRTSCTS;
        else if (value != VI_ASRL_FLOW_NONE) return VI_ERROR_NSUP_ATTR_STATE;  // DTR/DSR too
        next.flow = static_cast<ViUInt16>(value);
        break;
      }
      default:
        return VI_ERROR_NSUP_ATTR;
    }
    // A line that did not keep the request may hold part of it: the old
    // settings go back.
    const int r = applyLine(fd_.get(), t);
    if (r < 0) {
      const int err = errno;
      return failErrno(err == EINVAL ? VI_ERROR_NSUP_ATTR_STATE : lineStatus(err), err);
    }
    if (r > 0) {
      applyLine(fd_.get(), old);
      return fail(VI_ERROR_NSUP_ATTR_STATE,
                  {Detail::Errno, EINVAL, "the line did not keep the setting"});
    }
    settings_ = next;
    line_ = t;
    return VI_SUCCESS;
  }

  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override {
    switch (attr) {
      case VI_ATTR_ASRL_BAUD: *value = settings_.baud; return VI_SUCCESS;
      case VI_ATTR_ASRL_DATA_BITS: *value = settings_.dataBits; return VI_SUCCESS;
      case VI_ATTR_ASRL_PARITY: *value = settings_.parity; return VI_SUCCESS;
      case VI_ATTR_ASRL_STOP_BITS: *value = settings_.stopBits; return VI_SUCCESS;
      case VI_ATTR_ASRL_FLOW_CNTRL: *value = settings_.flow; return VI_SUCCESS;
      case VI_ATTR_ASRL_AVAIL_NUM: {  // what the kernel has received (the session adds its own)
        int n = 0;
        if (::ioctl(fd_.get(), FIONREAD, &n) != 0 || n < 0) n = 0;
        *value = static_cast<ViAttrState>(n);
        return VI_SUCCESS;
      }
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

 private:
  Fd fd_;
  ViUInt16 number_;
  termios line_{};  // the line's settings as last set; only we change them
  Settings settings_;
};

// "ASRL<n>" is /dev/ttyS<n-1>, "ASRL<path>" that device file.
struct SerialAddress {
  std::string path;
  ViUInt16 number = 0;
};

ViStatus parseSerial(const Resource &rsrc, SerialAddress *out) {
  if (!rsrc.fields.empty() || rsrc.board.empty()) return VI_ERROR_INV_RSRC_NAME;
  if (rsrc.board.front() == '/') {
    out->path = rsrc.board;
    return VI_SUCCESS;
  }
  if (rsrc.board.find_first_not_of("0123456789") != std::string::npos)
    return VI_ERROR_INV_RSRC_NAME;
  // Well formed; a line number out of the ports' range names no device.
  if (rsrc.board.size() > 5) return VI_ERROR_RSRC_NFOUND;
  const unsigned long n = std::strtoul(rsrc.board.c_str(), nullptr, 10);
  if (n < 1 || n > 0xFFFF) return VI_ERROR_RSRC_NFOUND;
  out->number = static_cast<ViUInt16>(n);
  out->path = devRoot() + "/ttyS" + std::to_string(n - 1);
  return VI_SUCCESS;
}

// The number n of "ttyS<n>", or -1 for any other name.
long uartPortNumber(const std::string &name) {
  constexpr char kPrefix[] = "ttyS";
  const std::string digits = name.substr(0, 4) == kPrefix ? name.substr(4) : std::string();
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

bool isCharDevice(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The resource name of the line at path: ASRL<n+1> for <dev>/ttyS<n>,
// ASRL<path> for any other; "" when that would not be a resource string
// this transport takes back (a path holding "::", say).
std::string serialName(const std::string &path) {
  const std::string dir = devRoot() + "/";
  std::string name;
  if (path.compare(0, dir.size(), dir) == 0) {
    const long n = uartPortNumber(path.substr(dir.size()));
    if (n >= 0 && n < 0xFFFF) name = "ASRL" + std::to_string(n + 1) + "::INSTR";
  }
  if (name.empty()) name = "ASRL" + path + "::INSTR";
  Resource r;
  SerialAddress a;
  if (parseResource(name, &r) != VI_SUCCESS || r.type != "ASRL" ||
      parseSerial(r, &a) != VI_SUCCESS)
    return std::string();
  return name;
}

// What a port of a UART driver says about the chip behind it: the
// kernel's port type, 0 (unknown) when it probed and found no UART. The
// 8250 driver registers spare ports (ttyS0-31 on most PCs) that all show a
// device, so the device alone does not tell a real port. True when there
// is no such file (not a UART driver's port: a USB adapter, say).
// The file is read as fdio::readSmallFile reads: never waiting on it.
bool uartPresent(const std::string &ttyDir) {
  constexpr std::size_t kMaxType = 16;
  std::string text;
  if (!fdio::readSmallFile(ttyDir + "/type", kMaxType, &text) || text.empty()) return true;
  char *end = nullptr;
  const long type = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() || type != 0;
}

// Orders "ttyS2" before "ttyS10": by the text before the trailing digits,
// then by their value.
bool portOrder(const std::string &a, const std::string &b) {
  const auto split = [](const std::string &s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    const std::string digits = s.substr(i);
    const unsigned long n =
        digits.empty() || digits.size() > 9 ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
    return std::make_pair(s.substr(0, i), std::make_pair(n, s));
  };
  return split(a) < split(b);
}

}  // namespace

ViStatus canonicalSerial(const Resource &rsrc, std::string *canonical) {
  SerialAddress a;
  const ViStatus st = parseSerial(rsrc, &a);
  if (st == VI_ERROR_INV_RSRC_NAME) return st;
  *canonical = "ASRL" + rsrc.board + "::INSTR";
  return VI_SUCCESS;
}

std::string serialDevicePath(std::string_view name) {
  Resource r;
  SerialAddress a;
  if (parseResource(name, &r) != VI_SUCCESS || r.type != "ASRL" || parseSerial(r, &a) != VI_SUCCESS)
    return std::string();
  return a.path;
}

ViStatus openSerial(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  SerialAddress a;
  const ViStatus st = parseSerial(req.rsrc, &a);
  if (st != VI_SUCCESS) return st;
  const int fd = ::open(a.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = {Detail::Errno, errno};
    return openStatus(errno);
  }
  auto line = std::make_unique<SerialLine>(fd, a.number);
  const ViStatus configured = line->configure();
  if (configured != VI_SUCCESS) {
    *why = line->takeDetail();
    return configured;
  }
  *out = std::move(line);
  return VI_SUCCESS;
}

// The kernel's tty devices with a device behind them (serial ports, USB
// adapters as ttyUSB* and ttyACM*; not virtual consoles or pseudo-terminals),
// less a UART driver's ports where no UART was found, that have a device file;
// then the user's paths that are character devices.
void listSerial(const ListRequest &req, std::vector<std::string> *found) {
  std::vector<std::string> ports;
  const std::string classDir = sysfsRoot() + "/class/tty";
  if (DIR *dir = ::opendir(classDir.c_str())) {
    while (const dirent *e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string ttyDir = classDir + "/" + name;
      struct stat st {};
      if (::stat((ttyDir + "/device").c_str(), &st) != 0) continue;
      if (!uartPresent(ttyDir)) continue;
      ports.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(ports.begin(), ports.end(), portOrder);

  std::vector<std::string> names;
  const auto add = [&](const std::string &path) {
    if (!isCharDevice(path)) return;
    const std::string name = serialName(path);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  };
  for (const std::string &port : ports) add(devRoot() + "/" + port);
  for (const std::string &path : req.paths) add(path);
  found->insert(found->end(), names.begin(), names.end());
}

}  // namespace visa
