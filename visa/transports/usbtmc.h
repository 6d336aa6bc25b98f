// usbtmc.h - the USB INSTR transport, through the Linux kernel's usbtmc
// driver, and its resource strings:
//   USB[board]::manufacturer id::model code::serial number[::interface number]::INSTR
// ids in decimal or 0x-hexadecimal (compared by value), the serial number
// exactly as written, the USBTMC interface number in decimal (the lowest
// USBTMC interface of the device when not given).
//
// The device is found in the kernel's device tree under sysfsRoot() and its
// usbtmc character device opened under devRoot() (VISA_SYSFS and VISA_DEV
// move them). Every call into the device goes through UsbtmcDevice, so that
// tests can stand in for the kernel.
#pragma once

#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport.h"

namespace visa {

struct UsbAddress {
  ViUInt16 board = 0;
  ViUInt16 vendorId = 0;
  ViUInt16 productId = 0;
  std::string serial;
  int interfaceNumber = -1;  // -1: not given
};

// VI_SUCCESS or VI_ERROR_INV_RSRC_NAME.
ViStatus parseUsbInstr(const Resource &rsrc, UsbAddress *out);
ViStatus canonicalUsbInstr(const Resource &rsrc, std::string *canonical);

// The registry's entries.
ViStatus openUsbtmc(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
// Every USBTMC interface of every USB device in sysfs whose serial number a
// resource string can name, as "USB0::0x0957::0x0407::MY44012345::0::INSTR",
// bound to the driver or not (opening an unbound one says why it fails).
void listUsbtmc(const ListRequest &req, std::vector<std::string> *found);

// bmTransferAttributes of the last message read (USBTMC_IOCTL_MSG_IN_ATTR).
constexpr std::uint8_t kUsbtmcEom = 0x01;       // the device ended its message
constexpr std::uint8_t kUsbtmcTermChar = 0x02;  // the transfer ended at the termination character

// The calls the transport makes into one opened usbtmc device: the driver's
// read, write and ioctls on /dev/usbtmcN, or a test's stand-in. Each returns
// 0, or the errno value the driver gave (ETIMEDOUT: its time-out passed;
// ENODEV, ESHUTDOWN: the device was unplugged; EACCES: no permission ...).
// Each blocks at most for the time-out last set (setTimeout).
class UsbtmcDevice {
 public:
  virtual ~UsbtmcDevice() = default;
  // One read of at most max bytes (one DEV_DEP_MSG_IN request): *got bytes
  // (0 or more), *attributes as the device marked the transfer (kUsbtmcEom,
  // kUsbtmcTermChar).
  virtual int read(ViByte *buf, std::size_t max, std::size_t *got,
                   std::uint8_t *attributes) = 0;
  // One message piece; eom: its last transfer carries EOM. *sent: bytes taken.
  virtual int write(const ViByte *buf, std::size_t count, bool eom, std::size_t *sent) = 0;
  virtual int clear() = 0;                              // INITIATE_CLEAR ...
  virtual int readStatusByte(std::uint8_t *stb) = 0;    // USB488 READ_STATUS_BYTE
  virtual int setTimeout(std::uint32_t ms) = 0;         // for the calls that follow
  virtual int setTermChar(ViByte termChar, bool enabled) = 0;  // for later reads
  virtual int abort(bool bulkIn) = 0;  // ends the transfer a time-out left in progress
  // USB488's bus-like requests: TRIGGER, REN_CONTROL (on: assert), GOTO_LOCAL
  // and LOCAL_LOCKOUT. An instrument without them: EPERM or EINVAL, as the
  // driver answers; a driver without them: ENOTTY.
  virtual int trigger() { return ENOTTY; }
  virtual int renControl(bool) { return ENOTTY; }
  virtual int gotoLocal() { return ENOTTY; }
  virtual int localLockout() { return ENOTTY; }
  // One control transfer on the default pipe; *got: the data stage's bytes.
  virtual int controlRequest(const UsbControl &, ViUInt16 *got) {
    *got = 0;
    return ENOTTY;
  }
  // Service requests, which a USB488 instrument sends on its interrupt-IN
  // endpoint; readStatusByte() takes the one waiting (its status byte) and
  // ends the wait for it.
  // The file to poll() for POLLPRI, reported while a service request waits;
  // -1: none, the transport waits with waitServiceRequest().
  virtual int serviceRequestFd() const { return -1; }
  // USBTMC488_IOCTL_WAIT_SRQ: waits at most ms (0: not at all) for a service
  // request. 0: one waits; ETIMEDOUT; EFAULT: the instrument has no
  // interrupt-IN endpoint; ENODEV: the device went away; ENOTTY: a driver
  // without the call; EINTR: cancelWait() ended it.
  virtual int waitServiceRequest(std::uint32_t /*ms*/) { return ENOTTY; }
  // Called from another thread: ends a waitServiceRequest() in progress at
  // once, or else the next one. Devices with a file to poll are never
  // waited on that way.
  virtual void cancelWait() {}
};

// Opens the device file at path: 0 and *out, or the errno value of open().
using UsbtmcOpener = int (*)(const std::string &path, std::unique_ptr<UsbtmcDevice> *out);

// Replaces the opener (nullptr: the kernel's device files); returns the one
// in place before.
UsbtmcOpener setUsbtmcOpener(UsbtmcOpener opener);

// What the device lookup found about the interface a session talks to.
struct UsbtmcInterface {
  ViUInt16 board = 0;
  ViUInt16 vendorId = 0;
  ViUInt16 productId = 0;
  ViInt16 interfaceNumber = 0;
  ViInt16 protocol = 0;  // bInterfaceProtocol: 0 USBTMC, 1 USB488 (has a status byte)
  // An interrupt-IN endpoint (service requests come on it), as the device
  // tree's endpoint folders say: 1 there, 0 not there, -1 not said.
  int interruptIn = -1;
  std::string file;      // the device file, for the trace
  // The device's strings as sysfs has them ("" when it has none).
  std::string serial, manufacturer, product;
};

// The transport over an opened device, for tests that skip the lookup.
std::unique_ptr<Transport> makeUsbtmcTransport(std::unique_ptr<UsbtmcDevice> device,
                                               const UsbtmcInterface &info);

}  // namespace visa
