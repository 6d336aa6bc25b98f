// usbtmc.cpp - the USB INSTR transport: USBTMC instruments through the Linux
// kernel's usbtmc driver.
//
// Finding the device: the USB device folders under
// <sysfs>/bus/usb/devices whose idVendor and idProduct equal the resource's
// ids and whose serial equals its serial number exactly; of that device, the
// USBTMC interface (class fe, subclass 03) with the given number, or the
// lowest; of that interface, the device file its usbmisc/usbtmcN folder names,
// opened as <dev>/usbtmcN. No such device or interface: VI_ERROR_RSRC_NFOUND;
// an interface the driver does not serve (no usbmisc folder), or a device file
// that cannot be opened (permissions): VI_ERROR_RSRC_BUSY. The trace names the
// folder or file and the reason.
//
// I/O: the driver waits for the device itself, for at most the time-out set
// with USBTMC_IOCTL_SET_TIMEOUT; before each call the transport sets it to
// the time left on the caller's deadline, so reads and writes follow
// VI_ATTR_TMO_VALUE and not the driver's default. The driver takes nothing
// under 100 ms: a call that continues an operation (the next transfer of a
// reply) is made only while that least wait ends within the deadline's
// allowance, so a device that trickles bytes cannot stretch the operation. A write is one message piece whose last transfer carries EOM when
// the session asks for END. A read is one DEV_DEP_MSG_IN request; the
// transfer's attributes tell END (EOM) and the termination character apart.
// A transfer of no bytes without EOM is not an end: the read goes on. A
// time-out is VI_ERROR_TMO and the bulk transfer is aborted, so the next call
// does not get the rest of an old reply. An unplugged device fails at once
// (ENODEV, ESHUTDOWN: VI_ERROR_CONN_LOST; EIO and the rest: VI_ERROR_IO).
#include "usbtmc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The driver's ioctl numbers and structures. Included here only: the
// KernelDevice class below is the one place that calls the driver; the rest
// of the transport, and its tests, speak UsbtmcDevice.
#include <linux/usb/tmc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "fdio.h"

namespace visa {
namespace {

// A serial number as instruments report it: printable ASCII, no blanks.
bool validSerial(const std::string &s) {
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return !s.empty();
}

}  // namespace

ViStatus parseUsbInstr(const Resource &rsrc, UsbAddress *out) {
  UsbAddress a;
  if (!parseBoard(rsrc.board, &a.board)) return VI_ERROR_INV_RSRC_NAME;
  if (rsrc.fields.size() != 3 && rsrc.fields.size() != 4) return VI_ERROR_INV_RSRC_NAME;
  unsigned long vid = 0, pid = 0;
  if (!parseNumber(rsrc.fields[0], 0xFFFF, &vid) || !parseNumber(rsrc.fields[1], 0xFFFF, &pid))
    return VI_ERROR_INV_RSRC_NAME;
  a.vendorId = static_cast<ViUInt16>(vid);
  a.productId = static_cast<ViUInt16>(pid);
  a.serial = rsrc.fields[2];
  if (!validSerial(a.serial)) return VI_ERROR_INV_RSRC_NAME;
  if (rsrc.fields.size() == 4) {
    const std::string &n = rsrc.fields[3];
    unsigned long intf = 0;
    if (n.find_first_not_of("0123456789") != std::string::npos || !parseNumber(n, 255, &intf))
      return VI_ERROR_INV_RSRC_NAME;
    a.interfaceNumber = static_cast<int>(intf);
  }
  *out = std::move(a);
  return VI_SUCCESS;
}

namespace {

std::string usbName(ViUInt16 board, ViUInt16 vendor, ViUInt16 product, const std::string &serial,
                    int interfaceNumber) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "::0x%04X::0x%04X::", static_cast<unsigned>(vendor),
                static_cast<unsigned>(product));
  return "USB" + std::to_string(board) + ids + serial +
         (interfaceNumber >= 0 ? "::" + std::to_string(interfaceNumber) : "") + "::INSTR";
}

}  // namespace

ViStatus canonicalUsbInstr(const Resource &rsrc, std::string *canonical) {
  UsbAddress a;
  const ViStatus st = parseUsbInstr(rsrc, &a);
  if (st != VI_SUCCESS) return st;
  *canonical = usbName(a.board, a.vendorId, a.productId, a.serial, a.interfaceNumber);
  return VI_SUCCESS;
}

// ---- The device tree ------------------------------------------------------
namespace {

constexpr unsigned long kClassApplication = 0xFE;  // bInterfaceClass
constexpr unsigned long kSubclassTmc = 0x03;       // bInterfaceSubClass
constexpr ViInt16 kProtocolUsb488 = 1;             // bInterfaceProtocol

// A sysfs file's text without its line end; false when it cannot be read
// (or is no regular file: nothing in the tree may hold the finder up).
bool readText(const std::string &path, std::string *text) {
  constexpr std::size_t kMaxText = 4096;  // sysfs attributes are one page at most
  return fdio::readSmallFile(path, kMaxText, text);
}

// A sysfs file holding a hexadecimal number without "0x" ("0957", "fe").
bool readHex(const std::string &path, unsigned long max, unsigned long *value) {
  std::string text;
  return readText(path, &text) && !text.empty() &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
         parseNumber("0x" + text, max, value);
}

// A folder's entries but "." and "..", sorted, so that the first match
// is always the same one.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent *e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string devicesFolder() { return sysfsRoot() + "/bus/usb/devices"; }

struct TmcInterface {
  std::string folder;  // <sysfs>/bus/usb/devices/1-2:1.0
  int number = 0;
  ViInt16 protocol = 0;
  std::string node;  // "usbtmc0"; "" when the driver does not serve it
};

struct UsbDevice {
  std::string name;  // "1-2"
  ViUInt16 vendorId = 0, productId = 0;
  bool hasSerial = false;
  std::string serial;
};

// The usbtmc device the driver made for an interface: "usbtmc<n>", or "".
std::string tmcNode(const std::string &interfaceFolder) {
  for (const std::string &n : entries(interfaceFolder + "/usbmisc"))
    if (n.size() > 6 && n.compare(0, 6, "usbtmc") == 0 &&
        n.find_first_not_of("0123456789", 6) == std::string::npos)
      return n;
  return std::string();
}

// Whether an interface has an interrupt-IN endpoint, by its endpoint
// folders (ep_XX: bEndpointAddress, bmAttributes): 1 yes, 0 no, -1 none of
// them readable.
int interruptIn(const std::string &interfaceFolder) {
  constexpr unsigned long kDirectionIn = 0x80;   // bEndpointAddress
  constexpr unsigned long kTransferType = 0x03;  // bmAttributes
  constexpr unsigned long kInterrupt = 0x03;
  int found = -1;
  for (const std::string &n : entries(interfaceFolder)) {
    if (n.compare(0, 3, "ep_") != 0) continue;
    unsigned long address = 0, attributes = 0;
    if (!readHex(interfaceFolder + "/" + n + "/bEndpointAddress", 0xFF, &address) ||
        !readHex(interfaceFolder + "/" + n + "/bmAttributes", 0xFF, &attributes))
      continue;
    if ((address & kDirectionIn) && (attributes & kTransferType) == kInterrupt) return 1;
    found = 0;
  }
  return found;
}

// The USB devices among the folder's entries (their interfaces have a colon
// in their names).
std::vector<UsbDevice> usbDevices(const std::string &base, const std::vector<std::string> &names) {
  std::vector<UsbDevice> found;
  for (const std::string &name : names) {
    if (name.find(':') != std::string::npos) continue;
    const std::string folder = base + "/" + name;
    unsigned long vid = 0, pid = 0;
    if (!readHex(folder + "/idVendor", 0xFFFF, &vid) ||
        !readHex(folder + "/idProduct", 0xFFFF, &pid))
      continue;
    UsbDevice d;
    d.name = name;
    d.vendorId = static_cast<ViUInt16>(vid);
    d.productId = static_cast<ViUInt16>(pid);
    d.hasSerial = readText(folder + "/serial", &d.serial);
    found.push_back(std::move(d));
  }
  return found;
}

// The device's USBTMC interfaces, lowest number first.
std::vector<TmcInterface> tmcInterfaces(const std::string &base,
                                        const std::vector<std::string> &names,
                                        const std::string &device) {
  std::vector<TmcInterface> found;
  const std::string prefix = device + ":";
  for (const std::string &name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string folder = base + "/" + name;
    unsigned long cls = 0, sub = 0, number = 0, protocol = 0;
    if (!readHex(folder + "/bInterfaceClass", 0xFF, &cls) || cls != kClassApplication ||
        !readHex(folder + "/bInterfaceSubClass", 0xFF, &sub) || sub != kSubclassTmc ||
        !readHex(folder + "/bInterfaceNumber", 0xFF, &number))
      continue;
    readHex(folder + "/bInterfaceProtocol", 0xFF, &protocol);
    found.push_back({folder, static_cast<int>(number), static_cast<ViInt16>(protocol),
                     tmcNode(folder)});
  }
  std::sort(found.begin(), found.end(),
            [](const TmcInterface &a, const TmcInterface &b) { return a.number < b.number; });
  return found;
}

// Finds the interface a resource names and its device file.
//   VI_SUCCESS and *info; VI_ERROR_RSRC_NFOUND (no such device or interface);
//   VI_ERROR_RSRC_BUSY (the driver does not serve the interface).
ViStatus lookup(const UsbAddress &a, UsbtmcInterface *info, Detail *why) {
  const std::string base = devicesFolder();
  const std::vector<std::string> names = entries(base);
  for (const UsbDevice &d : usbDevices(base, names)) {
    if (d.vendorId != a.vendorId || d.productId != a.productId || !d.hasSerial ||
        d.serial != a.serial)
      continue;
    for (const TmcInterface &i : tmcInterfaces(base, names, d.name)) {
      if (a.interfaceNumber >= 0 && i.number != a.interfaceNumber) continue;
      if (i.node.empty()) {
        *why = {Detail::Usb, 0,
                "no usbtmc device file for this interface: the usbtmc driver is not loaded "
                "or does not serve it",
                i.folder};
        return VI_ERROR_RSRC_BUSY;
      }
      info->vendorId = d.vendorId;
      info->productId = d.productId;
      info->interfaceNumber = static_cast<ViInt16>(i.number);
      info->protocol = i.protocol;
      info->interruptIn = interruptIn(i.folder);
      info->file = devRoot() + "/" + i.node;
      info->serial = d.serial;
      readText(base + "/" + d.name + "/manufacturer", &info->manufacturer);
      readText(base + "/" + d.name + "/product", &info->product);
      return VI_SUCCESS;
    }
    *why = {Detail::Usb, 0,
            a.interfaceNumber >= 0 ? "the USB device has no USBTMC interface of that number"
                                   : "the USB device has no USBTMC interface",
            base + "/" + d.name};
    return VI_ERROR_RSRC_NFOUND;
  }
  *why = {Detail::Usb, 0, "no USB device with this vendor id, product id and serial number",
          base};
  return VI_ERROR_RSRC_NFOUND;
}

// ---- The kernel's driver --------------------------------------------------

bool unknownIoctl(int err) { return err == ENOTTY || err == EINVAL || err == EBADRQC; }

class KernelDevice final : public UsbtmcDevice {
 public:
  explicit KernelDevice(int fd) : fd_(fd) {}
  ~KernelDevice() override { ::close(fd_); }
  KernelDevice(const KernelDevice &) = delete;
  KernelDevice &operator=(const KernelDevice &) = delete;

  int read(ViByte *buf, std::size_t max, std::size_t *got, std::uint8_t *attributes) override {
    ssize_t n;
    do n = ::read(fd_, buf, max);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    *got = static_cast<std::size_t>(n);
    if (hasMsgInAttr_) {
      __u8 attr = 0;
      if (call(USBTMC_IOCTL_MSG_IN_ATTR, &attr) == 0) {
        *attributes = attr;
        return 0;
      }
      if (!unknownIoctl(errno)) return errno;
      hasMsgInAttr_ = false;
    }
    // Drivers older than USBTMC_IOCTL_MSG_IN_ATTR read on until EOM or the
    // count: a read shorter than asked ended with EOM.
    *attributes = *got < max ? kUsbtmcEom : 0;
    return 0;
  }

  int write(const ViByte *buf, std::size_t count, bool eom, std::size_t *sent) override {
    if (eom != eom_) {  // the driver keeps the setting for the writes that follow
      __u8 on = eom ? 1 : 0;
      if (call(USBTMC_IOCTL_EOM_ENABLE, &on) != 0) return errno;
      eom_ = eom;
    }
    ssize_t n;
    do n = ::write(fd_, buf, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    *sent = static_cast<std::size_t>(n);
    return 0;
  }

  int clear() override { return call(USBTMC_IOCTL_CLEAR, nullptr) == 0 ? 0 : errno; }

  int readStatusByte(std::uint8_t *stb) override {
    __u8 b = 0;
    if (call(USBTMC488_IOCTL_READ_STB, &b) != 0) return errno;
    *stb = b;
    return 0;
  }

  int setTimeout(std::uint32_t ms) override {
    __u32 v = ms;
    return call(USBTMC_IOCTL_SET_TIMEOUT, &v) == 0 ? 0 : errno;
  }

  int setTermChar(ViByte termChar, bool enabled) override {
    usbtmc_termchar t{};
    t.term_char = termChar;
    t.term_char_enabled = enabled ? 1 : 0;
    return call(USBTMC_IOCTL_CONFIG_TERMCHAR, &t) == 0 ? 0 : errno;
  }

  int abort(bool bulkIn) override {
    return call(bulkIn ? USBTMC_IOCTL_ABORT_BULK_IN : USBTMC_IOCTL_ABORT_BULK_OUT, nullptr) == 0
               ? 0
               : errno;
  }

  int trigger() override { return call(USBTMC488_IOCTL_TRIGGER, nullptr) == 0 ? 0 : errno; }
  int renControl(bool on) override {
    unsigned char v = on ? 1 : 0;
    return call(USBTMC488_IOCTL_REN_CONTROL, &v) == 0 ? 0 : errno;
  }
  int gotoLocal() override { return call(USBTMC488_IOCTL_GOTO_LOCAL, nullptr) == 0 ? 0 : errno; }
  int localLockout() override {
    return call(USBTMC488_IOCTL_LOCAL_LOCKOUT, nullptr) == 0 ? 0 : errno;
  }

  // The driver answers with the bytes the data stage moved.
  int controlRequest(const UsbControl &c, ViUInt16 *got) override {
    usbtmc_ctrlrequest r{};
    r.req.bRequestType = c.requestType;
    r.req.bRequest = c.request;
    r.req.wValue = c.value;
    r.req.wIndex = c.index;
    r.req.wLength = c.length;
    r.data = c.data;
    const int n = call(USBTMC_IOCTL_CTRL_REQUEST, &r);
    if (n < 0) return errno;
    *got = static_cast<ViUInt16>(n < c.length ? n : c.length);
    return 0;
  }

  int serviceRequestFd() const override { return fd_; }

  int waitServiceRequest(std::uint32_t ms) override {
    __u32 v = ms;
    return call(USBTMC488_IOCTL_WAIT_SRQ, &v) == 0 ? 0 : errno;
  }

 private:
  int call(unsigned long request, void *arg) {
    int r;
    do r = ::ioctl(fd_, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
  }

  int fd_;
  bool eom_ = true;  // the driver's setting for a newly opened file
  bool hasMsgInAttr_ = true;
};

// Opened for reading and writing, and used without O_NONBLOCK: the driver's
// calls block for at most its time-out. The open itself does not wait (a
// FIFO in the device file's place), and only a device (or a regular file,
// as a file system that plays the driver serves it) is taken: anything else
// is ENODEV, no such device.
int openKernelDevice(const std::string &path, std::unique_ptr<UsbtmcDevice> *out) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode)) return ENODEV;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  *out = std::make_unique<KernelDevice>(fd.release());
  return 0;
}

UsbtmcOpener g_opener = nullptr;

UsbtmcOpener opener() { return g_opener ? g_opener : openKernelDevice; }

// ---- The transport --------------------------------------------------------

constexpr std::uint32_t kMinDriverTimeout = 100;  // ms; the driver refuses less
constexpr std::uint32_t kNoLimit = 0x7FFFFFFF;    // ms, for VI_TMO_INFINITE (24 days)
// The driver's time-out is left as it is while it exceeds the time left by
// no more than this (ms): a call made a moment later needs no new setting.
constexpr std::uint32_t kTimeoutSlack = 10;

// errno of a failed call on an open device.
ViStatus ioStatus(int err) {
  switch (err) {
    case ETIMEDOUT:
      return VI_ERROR_TMO;
    case ENODEV:
    case ESHUTDOWN:
    case ENXIO:
      return VI_ERROR_CONN_LOST;
    case ENOMEM:
      return VI_ERROR_ALLOC;
    default:  // EIO, EPIPE (a stalled endpoint), EPROTO, EOVERFLOW ...
      return VI_ERROR_IO;
  }
}

// errno of a failed open of the device file.
ViStatus openStatus(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EISDIR:  // a folder where the device file should be
      return VI_ERROR_RSRC_NFOUND;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return VI_ERROR_ALLOC;
    default:  // EACCES, EPERM, EBUSY ...: there, but not to be had
      return VI_ERROR_RSRC_BUSY;
  }
}

constexpr std::uint8_t kRqs = 0x40;  // the status byte's request-service bit
// A wait with USBTMC488_IOCTL_WAIT_SRQ lasts at most this long (ms) before
// the waiter asks again; cancelWait() ends it sooner.
constexpr std::uint32_t kSrqWaitMs = 1000;

// The thread that waits for the service requests of one device while they
// are enabled: in poll() for POLLPRI on the device file beside an eventfd
// that stop() makes readable, or (a device without a file to poll) in
// waitServiceRequest(). Each service request's status byte is read at once,
// which ends the driver's report of it, and kept for the next viReadSTB;
// then raise is called. A device that fails (unplugged) ends the wait.
class SrqWaiter {
 public:
  SrqWaiter(UsbtmcDevice *dev, ServiceRequestFn raise, std::atomic<int> *byte)
      : dev_(dev), raise_(std::move(raise)), byte_(byte) {}
  ~SrqWaiter() { stop(); }
  SrqWaiter(const SrqWaiter &) = delete;
  SrqWaiter &operator=(const SrqWaiter &) = delete;

  // 0, or the errno of the eventfd or the thread that could not be made.
  int start() {
    const int fd = dev_->serviceRequestFd();
    if (fd >= 0) {
      wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (wake_.get() < 0) return errno;
    }
    try {
      thread_ = std::thread([this, fd] { fd >= 0 ? pollLoop(fd) : waitLoop(); });
    } catch (const std::system_error &e) {
      return e.code().value();
    }
    return 0;
  }

  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    if (wake_.get() >= 0) {
      const eventfd_t one = 1;
      if (::write(wake_.get(), &one, sizeof one) < 0) {
        // The counter is readable already.
      }
    } else {
      dev_->cancelWait();
    }
    thread_.join();
  }

 private:
  void pollLoop(int fd) {
    while (!stopping_) {
      pollfd p[2] = {{fd, POLLPRI, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return;
      if ((p[0].revents & POLLPRI) && !take()) return;
    }
  }

  void waitLoop() {
    while (!stopping_) {
      const int err = dev_->waitServiceRequest(kSrqWaitMs);
      if (err == ETIMEDOUT || err == EINTR) continue;
      if (err != 0 || !take()) return;
    }
  }

  // Reads the waiting request's status byte (so the driver stops reporting
  // it), keeps it with its request-service bit for viReadSTB and raises the
  // event. false: the device failed.
  bool take() {
    std::uint8_t b = 0;
    if (dev_->readStatusByte(&b) != 0) return false;
    byte_->store(b | kRqs);
    raise_();
    return true;
  }

  UsbtmcDevice *dev_;
  ServiceRequestFn raise_;
  std::atomic<int> *byte_;
  Fd wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class UsbtmcInstrument final : public Transport {
 public:
  UsbtmcInstrument(std::unique_ptr<UsbtmcDevice> device, const UsbtmcInterface &info)
      : dev_(std::move(device)), info_(info) {}
  ~UsbtmcInstrument() override { srq_.reset(); }  // before the device goes
  UsbtmcInstrument(const UsbtmcInstrument &) = delete;
  UsbtmcInstrument &operator=(const UsbtmcInstrument &) = delete;

  const char *name() const override { return "USB"; }
  ViUInt16 interfaceType() const override { return VI_INTF_USB; }
  ViUInt16 interfaceNumber() const override { return info_.board; }
  Capabilities capabilities() const override {
    Capabilities c;
    c.clear = true;
    c.statusByte = info_.protocol == kProtocolUsb488;
    c.trigger = info_.protocol == kProtocolUsb488;
    c.ren = info_.protocol == kProtocolUsb488;
    c.usbControl = true;
    c.messages = true;
    c.serviceRequest = info_.protocol == kProtocolUsb488;
    return c;
  }

  IoResult send(const ViByte *buf, std::size_t count, bool end,
                const Deadline &deadline) override {
    IoResult r;
    const Busy busy(this, Abort::BulkOut);
    r.status = useTimeout(deadline, false);
    while (r.status == VI_SUCCESS && r.count < count) {
      if (r.count > 0) r.status = useTimeout(deadline, true);
      if (r.status != VI_SUCCESS) break;
      std::size_t n = 0;
      const int err = dev_->write(buf + r.count, count - r.count, end, &n);
      if (err != 0) r.status = failed(err, Abort::BulkOut);
      else if (n == 0 || n > count - r.count)
        r.status = fail(VI_ERROR_IO, {Detail::Usb, 0, "the driver took no bytes", info_.file});
      else r.count += n;
    }
    return r;
  }

  IoResult receive(const ReadRequest &req, const Deadline &deadline) override {
    IoResult r;
    const Busy busy(this, Abort::BulkIn);
    r.status = useTermChar(req);
    for (bool again = req.resumed; r.status == VI_SUCCESS; again = true) {
      r.status = useTimeout(deadline, again);
      if (r.status != VI_SUCCESS) break;
      std::size_t n = 0;
      std::uint8_t attributes = 0;
      const int err = dev_->read(req.buf, req.max, &n, &attributes);
      if (err != 0) {
        r.status = failed(err, Abort::BulkIn);
      } else if (n > req.max) {
        r.status = fail(VI_ERROR_IO, {Detail::Usb, 0, "the driver returned more than asked",
                                      info_.file});
      } else if (n > 0 || (attributes & kUsbtmcEom)) {
        r.count = n;
        r.end = (attributes & kUsbtmcEom) != 0;
        r.termChar = n > 0 && (attributes & kUsbtmcTermChar) != 0;
        break;
      } else if (aborting_.exchange(false)) {
        r.status = aborted();
      } else if (deadline.expired()) {
        // Transfers without data and without EOM end nothing; the message
        // goes on until the time-out.
        r.status = fail(VI_ERROR_TMO, {Detail::Usb, 0,
                                       "only empty transfers without EOM until the time-out",
                                       info_.file});
      }
    }
    return r;
  }

  ViStatus clear(const Deadline &deadline) override {
    ViStatus st = useTimeout(deadline, false);
    if (st != VI_SUCCESS) return st;
    const int err = dev_->clear();
    return err == 0 ? VI_SUCCESS : failed(err, Abort::None);
  }

  // Nothing is held here: each read takes what the driver hands over.
  ViStatus discard(bool, bool) override { return VI_SUCCESS; }

  // The status byte a service request brought, once; else the device's.
  ViStatus readStatusByte(ViUInt16 *stb, const Deadline &deadline) override {
    const int kept = srqByte_.exchange(-1);
    if (kept >= 0) {
      *stb = static_cast<ViUInt16>(kept);
      return VI_SUCCESS;
    }
    ViStatus st = useTimeout(deadline, false);
    if (st != VI_SUCCESS) return st;
    std::uint8_t b = 0;
    const int err = dev_->readStatusByte(&b);
    if (err != 0) return failed(err, Abort::None);
    *stb = b;
    return VI_SUCCESS;
  }

  ViStatus trigger(const Deadline &deadline) override {
    return simple(deadline, [this] { return dev_->trigger(); });
  }

  // The driver tells at once (USBTMC488_IOCTL_WAIT_SRQ for no time at all)
  // whether the instrument has an interrupt-IN endpoint, without which it
  // cannot request service; a driver without that call (before Linux 4.20)
  // is asked the device tree, and its file polled.
  ViStatus enableServiceRequest(ServiceRequestFn raise, const Deadline &) override {
    srq_.reset();
    const int probe = dev_->waitServiceRequest(0);
    const bool older = unknownIoctl(probe);
    if (probe == EFAULT || (older && info_.interruptIn == 0))
      return fail(VI_ERROR_INV_EVENT,
                  {Detail::Usb, probe,
                   "the instrument has no interrupt-IN endpoint: it cannot request service",
                   info_.file});
    if (older && dev_->serviceRequestFd() < 0)
      return fail(VI_ERROR_INV_EVENT,
                  {Detail::Usb, probe, "the driver cannot wait for service requests", info_.file});
    if (probe != 0 && probe != ETIMEDOUT && !older)
      return failed(probe, Abort::None);
    auto waiter = std::make_unique<SrqWaiter>(dev_.get(), std::move(raise), &srqByte_);
    const int err = waiter->start();
    if (err != 0) return failErrno(VI_ERROR_SYSTEM_ERROR, err);
    srq_ = std::move(waiter);
    return VI_SUCCESS;
  }

  ViStatus disableServiceRequest(const Deadline &) override {
    srq_.reset();
    return VI_SUCCESS;
  }

  // Marks the transfer under way as aborted and aborts it in the device,
  // which ends the driver's wait; the call returns VI_ERROR_ABORT.
  void abortTransfer() override {
    const Abort what = transfer_.load();
    aborting_ = true;
    dev_->abort(what != Abort::BulkOut);
  }

  // Remote enable and the device's local state through USB488's requests:
  // REN itself, with GOTO_LOCAL for the modes that send the device to local
  // and LOCAL_LOCKOUT for those that lock it out; addressing is implied by
  // the bulk transfers that follow.
  ViStatus controlRen(ViUInt16 mode, const Deadline &deadline) override {
    const bool assert = mode == VI_GPIB_REN_ASSERT || mode == VI_GPIB_REN_ASSERT_ADDRESS ||
                        mode == VI_GPIB_REN_ASSERT_LLO || mode == VI_GPIB_REN_ASSERT_ADDRESS_LLO;
    const bool local = mode == VI_GPIB_REN_DEASSERT_GTL || mode == VI_GPIB_REN_ADDRESS_GTL;
    const bool lockout =
        mode == VI_GPIB_REN_ASSERT_LLO || mode == VI_GPIB_REN_ASSERT_ADDRESS_LLO;
    ViStatus st = VI_SUCCESS;
    if (local) st = simple(deadline, [this] { return dev_->gotoLocal(); });
    if (st == VI_SUCCESS && mode != VI_GPIB_REN_ADDRESS_GTL)
      st = simple(deadline, [this, assert] { return dev_->renControl(assert); });
    if (st == VI_SUCCESS && lockout) st = simple(deadline, [this] { return dev_->localLockout(); });
    return st;
  }

  ViStatus usbControl(const UsbControl &c, ViUInt16 *got, const Deadline &deadline) override {
    *got = 0;
    return simple(deadline, [this, &c, got] { return dev_->controlRequest(c, got); });
  }

  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override {
    switch (attr) {
      case VI_ATTR_MANF_ID: *value = info_.vendorId; return VI_SUCCESS;
      case VI_ATTR_MODEL_CODE: *value = info_.productId; return VI_SUCCESS;
      case VI_ATTR_USB_INTFC_NUM: *value = static_cast<ViUInt16>(info_.interfaceNumber); return VI_SUCCESS;
      case VI_ATTR_USB_PROTOCOL: *value = static_cast<ViUInt16>(info_.protocol); return VI_SUCCESS;
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  ViStatus getString(ViAttr attr, std::string *text) const override {
    switch (attr) {
      case VI_ATTR_USB_SERIAL_NUM: *text = info_.serial; return VI_SUCCESS;
      case VI_ATTR_MANF_NAME: *text = info_.manufacturer; return VI_SUCCESS;
      case VI_ATTR_MODEL_NAME: *text = info_.product; return VI_SUCCESS;
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

 private:
  enum class Abort { None, BulkIn, BulkOut };

  // A send() or receive() under way, for abortTransfer(); an abort asked
  // before it began does not reach it.
  class Busy {
   public:
    Busy(UsbtmcInstrument *t, Abort what) : t_(t) {
      t_->aborting_ = false;
      t_->transfer_ = what;
    }
    ~Busy() { t_->transfer_ = Abort::None; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

   private:
    UsbtmcInstrument *t_;
  };

  ViStatus aborted() {
    return fail(VI_ERROR_ABORT, {Detail::Usb, 0, "the transfer was aborted", info_.file});
  }

  // One request outside the bulk transfers, under the deadline. The
  // instrument or the driver not offering it is VI_ERROR_NSUP_OPER.
  template <class Call>
  ViStatus simple(const Deadline &deadline, Call call) {
    const ViStatus st = useTimeout(deadline, false);
    if (st != VI_SUCCESS) return st;
    const int err = call();
    if (err == 0) return VI_SUCCESS;
    if (err == EPERM || unknownIoctl(err)) return fail(VI_ERROR_NSUP_OPER, {Detail::Errno, err, "the instrument or the driver does not offer this request", info_.file});
    return failed(err, Abort::None);
  }

  // The status for a failed device call; after a time-out of a transfer, the
  // transfer is aborted so that the next call starts clean (the time-out is
  // what the caller hears, whatever the abort says).
  ViStatus failed(int err, Abort abort) {
    if (abort != Abort::None && aborting_.exchange(false)) return aborted();
    const ViStatus st = ioStatus(err);
    if (st == VI_ERROR_TMO && abort != Abort::None) dev_->abort(abort == Abort::BulkIn);
    return fail(st, {Detail::Errno, err, nullptr, info_.file});
  }

  // The driver's time-out for the next call: the time left on the deadline.
  // The driver takes nothing under kMinDriverTimeout; the first call of an
  // operation gets that least time whatever is left, a call that goes on
  // with it (again) only while the wait ends within what the deadline
  // allows past itself, else the operation has timed out.
  ViStatus useTimeout(const Deadline &deadline, bool again) {
    const int left = deadline.pollTimeout();
    if (again && left >= 0 && (left == 0 || !deadline.allowsWait(kMinDriverTimeout)))
      return fail(VI_ERROR_TMO, {Detail::Usb, 0,
                                 "the time-out passed with the transfer under way",
                                 info_.file});
    const std::uint32_t want =
        left < 0 ? kNoLimit
                 : std::max(static_cast<std::uint32_t>(left), kMinDriverTimeout);
    if (timeout_ >= want && timeout_ - want <= kTimeoutSlack) return VI_SUCCESS;
    const int err = dev_->setTimeout(want);
    if (err != 0) return failed(err, Abort::None);
    timeout_ = want;
    return VI_SUCCESS;
  }

  // Hands the session's termination character to the driver when it changed.
  ViStatus useTermChar(const ReadRequest &req) {
    const bool on = req.termCharEnabled;
    if (on == termCharOn_ && (!on || req.termChar == termChar_)) return VI_SUCCESS;
    if (on && !deviceTermChar_) return VI_SUCCESS;
    const int err = dev_->setTermChar(req.termChar, on);
    if (err == EINVAL && on) {
      // The instrument does not offer to end transfers at a character; the
      // session still ends reads at it, in the bytes it gets.
      deviceTermChar_ = false;
      return VI_SUCCESS;
    }
    if (err != 0) return failed(err, Abort::None);
    termCharOn_ = on;
    termChar_ = req.termChar;
    return VI_SUCCESS;
  }

  std::unique_ptr<UsbtmcDevice> dev_;
  UsbtmcInterface info_;
  std::uint32_t timeout_ = 0;  // the driver's, as last set; 0: not set yet
  bool termCharOn_ = false;    // as the driver has it (off for a newly opened file)
  ViByte termChar_ = '\n';
  bool deviceTermChar_ = true;  // false once the instrument refused one
  std::atomic<Abort> transfer_{Abort::None};  // the transfer under way
  std::atomic<bool> aborting_{false};         // abortTransfer() asked to end it
  std::atomic<int> srqByte_{-1};  // a service request's status byte not yet read; -1: none
  std::unique_ptr<SrqWaiter> srq_;  // while service requests are enabled
};

}  // namespace

UsbtmcOpener setUsbtmcOpener(UsbtmcOpener o) {
  const UsbtmcOpener old = opener();
  g_opener = o;
  return old;
}

std::unique_ptr<Transport> makeUsbtmcTransport(std::unique_ptr<UsbtmcDevice> device,
                                               const UsbtmcInterface &info) {
  return std::make_unique<UsbtmcInstrument>(std::move(device), info);
}

ViStatus openUsbtmc(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  UsbAddress a;
  ViStatus st = parseUsbInstr(req.rsrc, &a);
  if (st != VI_SUCCESS) return st;
  UsbtmcInterface info;
  info.board = a.board;
  st = lookup(a, &info, why);
  if (st != VI_SUCCESS) return st;
  std::unique_ptr<UsbtmcDevice> device;
  const int err = opener()(info.file, &device);
  if (err != 0 || !device) {
    const bool notDevice = err == EISDIR || err == ENODEV;
    *why = {Detail::Errno, err, notDevice ? "not a device file" : nullptr, info.file};
    return err != 0 ? openStatus(err) : VI_ERROR_RSRC_BUSY;
  }
  *out = makeUsbtmcTransport(std::move(device), info);
  return VI_SUCCESS;
}

void listUsbtmc(const ListRequest &, std::vector<std::string> *found) {
  const std::string base = devicesFolder();
  const std::vector<std::string> names = entries(base);
  for (const UsbDevice &d : usbDevices(base, names)) {
    if (!d.hasSerial) continue;  // a resource string cannot name it
    for (const TmcInterface &i : tmcInterfaces(base, names, d.name)) {
      const std::string name = usbName(0, d.vendorId, d.productId, d.serial, i.number);
      // Only a name that gives this serial number back when parsed (no
      // blanks, no "::" in it) can open the device.
      Resource r;
      UsbAddress a;
      if (parseResource(name, &r) == VI_SUCCESS && r.type == "USB" &&
          parseUsbInstr(r, &a) == VI_SUCCESS && a.serial == d.serial)
        found->push_back(name);
    }
  }
}

}  // namespace visa
