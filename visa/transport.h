// transport.h - what the session layer asks of an interface.
//
// A transport moves bytes and nothing else: the termination character's
// rules, END, time-outs, buffers, attributes' checks and tracing belong to
// the session. Every blocking call waits in poll() for at most the time left
// on the deadline it is given and never spins. Failures come back as VISA
// statuses, translated where the system call (or the protocol) failed; the
// reason behind the last one is kept as a Detail for the trace.
//
// Adding an interface: one file under transports/ with its class, its
// resource-string parser, its open function and its lister (if any); one line in
// registry.cpp; a bit for it in IntfBits (attributes.h) and its case in
// intfBit() (attributes.cpp), without which no attribute row can name it and
// its sessions have none; its attributes' rows in attributes.cpp; and, when
// VISA has no VI_INTF_* number for it, one in visa.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deadline.h"
#include "rsrc.h"
#include "visa.h"

namespace visa {

// A Detail's words, owned: a transport's fixed text or what a peer or a
// simulated model said. Built from a C string (nullptr: none) or a
// std::string.
class DetailText {
 public:
  DetailText() = default;
  DetailText(const char *text) : text_(text ? text : "") {}  // NOLINT: implicit by design
  DetailText(std::string text) : text_(std::move(text)) {}   // NOLINT: implicit by design
  bool empty() const { return text_.empty(); }
  const std::string &str() const { return text_; }
  const char *c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

// Why the last call failed, below the VISA status: the system's errno, a
// VXI-11 error code, an ONC RPC failure, a USB status, a host look-up's
// failure (the resolver's exit status), a simulated model's refusal.
// describeDetail() (trace.h) is the one place that turns it into words.
struct Detail {
  enum Where { None, Errno, Vxi11, Rpc, Usb, Resolver, Model } where = None;
  int code = 0;
  DetailText text{};   // the reason in words, or empty
  std::string file{};  // the device file or folder it concerns, or ""
};

// What an interface can do beyond reading and writing; the session answers
// VI_ERROR_NSUP_OPER for the rest, in one place.
struct Capabilities {
  bool statusByte = false;  // viReadSTB
  bool clear = false;       // viClear reaches the device
  // The device itself takes exclusive locks (VXI-11 device_lock, through
  // lockDevice()/unlockDevice()). Every interface has the library's own
  // locks, across processes; this adds the instrument's on top.
  bool lock = false;
  bool trigger = false;     // viAssertTrigger reaches the device (trigger())
  bool ren = false;         // viGpibControlREN reaches the device (controlRen())
  bool usbControl = false;  // viUsbControlIn/Out (usbControl())
  // A byte stream to an IEEE 488.2 instrument (serial, socket): while
  // VI_ATTR_IO_PROT is VI_PROT_4882_STRS the session sends "*TRG\n" for
  // viAssertTrigger and asks "*STB?\n" for viReadSTB over it.
  bool strings488 = false;
  // The device frames its output in messages ended by END and keeps what a
  // read does not take (VXI-11, USBTMC, SIM): the session reads no further
  // than its count, and bytes it did not ask for stay in the device, which
  // drops them when sent a new message. false: a byte stream (serial,
  // socket), where the session reads ahead in blocks and holds the rest
  // until viFlush or viClear.
  bool messages = false;
  // The device raises service requests (VI_EVENT_SERVICE_REQ) through
  // enableServiceRequest(); false: viEnableEvent answers VI_ERROR_INV_EVENT.
  bool serviceRequest = false;
};

// Where a transport delivers the service requests of its device: called
// from a thread of the transport's own (an interrupt channel's, a device
// file's waiter) or from within a call on the session (a simulated model),
// never while the transport waits for it. It does not block and does not
// call back into the transport.
using ServiceRequestFn = std::function<void()>;

// One USB control transfer (viUsbControlIn / viUsbControlOut): the setup
// packet's fields and the data stage's buffer (wLength bytes; the device
// may answer fewer on an IN transfer).
struct UsbControl {
  std::uint8_t requestType;  // bmRequestType; bit 7 set: IN (device to host)
  std::uint8_t request;    // bRequest
  ViUInt16 value;       // wValue
  ViUInt16 index;       // wIndex
  ViUInt16 length;      // wLength
  ViByte *data;         // wLength bytes, or nullptr when wLength is 0
};

// The whole request of viOpen, for the interface's open function.
struct OpenRequest {
  const Resource &rsrc;
  ViAccessMode mode;
  ViUInt32 timeout;           // the session's time-out it starts with (ms)
  const Deadline &deadline;   // a connect or a look-up may not outlast it
  // mode asks for an exclusive lock: how long a device that takes its own
  // (Capabilities::lock) may wait for it (viOpen's time-out, ms), within
  // deadline.
  ViUInt32 lockWait = 0;
};

// One read asked of a transport.
struct ReadRequest {
  ViByte *buf;
  std::size_t max;        // > 0
  bool termCharEnabled;   // interfaces that end reads in the device (VXI-11,
  ViByte termChar;        // USBTMC) hand these to it; byte streams ignore them
  // The most this read operation will take in all, across the receive()
  // calls that fill one buffer after another (>= max; 0: max). A message
  // interface may ask its device for that much at once and hand the reply
  // out over the following calls, never for more.
  std::size_t wanted = 0;
  // This read operation has asked before (bytes came, and more are
  // awaited): the deadline may be near or past, and the call must not
  // outlast it by a wait of its own (a driver's least time-out) beyond
  // Deadline::allowsWait.
  bool resumed = false;
};

// What a read or write did.
struct IoResult {
  std::size_t count = 0;   // bytes stored (read) or sent (write)
  bool end = false;        // read: the device ended its message with the last byte
  bool termChar = false;   // read: the device stopped at the termination character
  ViStatus status = VI_SUCCESS;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Short name for the trace ("ASRL", "SIM", "TCPIP").
  virtual const char *name() const = 0;
  virtual ViUInt16 interfaceType() const = 0;
  virtual ViUInt16 interfaceNumber() const = 0;
  virtual Capabilities capabilities() const = 0;

  // Sends all count bytes, the last one with END when end is true and the
  // interface has END.
  //   VI_SUCCESS: count == all of them.
  //   VI_ERROR_TMO: the deadline passed first; count bytes went.
  //   VI_ERROR_CONN_LOST / VI_ERROR_IO: the peer went away; count bytes went.
  // Blocks until done or until the deadline.
  virtual IoResult send(const ViByte *buf, std::size_t count, bool end,
                        const Deadline &deadline) = 0;

  // Waits for input and stores what is there, up to req.max bytes. A byte
  // stream returns as soon as any byte is there; a message interface may
  // gather a whole reply (up to max) first.
  //   VI_SUCCESS: count is 1..max (0 only with end: an empty message); end
  //     and termChar as the device said.
  //   VI_ERROR_TMO: the deadline passed; count bytes did arrive and are
  //     stored (0 or more): they belong to the caller, never dropped.
  //   VI_ERROR_CONN_LOST / VI_ERROR_IO: the peer went away (at once, never
  //     after waiting out the deadline); count bytes stored before that.
  // Blocks until a byte arrives or until the deadline.
  virtual IoResult receive(const ReadRequest &req, const Deadline &deadline) = 0;

  // Device clear: the instrument's and the line's input emptied. Only called
  // when capabilities().clear; may be a network call bounded by deadline.
  virtual ViStatus clear(const Deadline &deadline) = 0;

  // Discards bytes held by the interface: received and not yet read
  // (input), or written and not yet sent (output). Does not block.
  virtual ViStatus discard(bool input, bool output) = 0;

  // Called from another thread when the session closes while one of its
  // calls may be waiting here: makes that wait end at once. The call's
  // deadline is already interrupted (Deadline::interruptibleBy), which ends
  // waits in poll() beside its wakeFd() and every wait that asks the
  // deadline afterwards; a transport that waits otherwise (sleeping in
  // recv()) ends that wait here. Must be safe to call beside any other call
  // of the transport; the default does nothing (such a wait ends at the
  // deadline).
  virtual void interrupt() {}

  // viTerminate of an asynchronous job: called from another thread while a
  // send() or receive() of the job may be in progress. Asks the device to
  // stop (VXI-11's device_abort on the abort channel, USBTMC's
  // ABORT_BULK_IN) and ends that call's wait; the call then returns
  // VI_ERROR_ABORT. Safe beside any other call of the transport; the default
  // does what interrupt() does.
  virtual void abortTransfer() { interrupt(); }

  // The device's own exclusive lock, taken at the session's outermost
  // exclusive viLock and let go at its outermost unlock (the session counts
  // nesting). waitMs: how long the device may wait for a lock another
  // client holds (0: not at all). Only called when capabilities().lock; the
  // deadline already covers the I/O time-out plus waitMs plus a margin.
  //   VI_SUCCESS; VI_ERROR_RSRC_LOCKED (held by another client);
  //   VI_ERROR_SESN_NLOCKED (unlock: the device says none was held); I/O
  //   failures.
  virtual ViStatus lockDevice(ViUInt32 /*waitMs*/, const Deadline &) { return VI_ERROR_NSUP_OPER; }
  virtual ViStatus unlockDevice(const Deadline &) { return VI_ERROR_NSUP_OPER; }

  // Service requests: from enableServiceRequest() until
  // disableServiceRequest() (or the transport's end) returns, each service
  // request of the device calls raise once. Only called when
  // capabilities().serviceRequest.
  //   VI_SUCCESS; VI_ERROR_INV_EVENT (this device cannot raise them, e.g. a
  //   USB instrument without an interrupt endpoint); I/O failures.
  virtual ViStatus enableServiceRequest(ServiceRequestFn /*raise*/, const Deadline &) {
    return VI_ERROR_INV_EVENT;
  }
  virtual ViStatus disableServiceRequest(const Deadline &) { return VI_SUCCESS; }

  // The IEEE 488.2 status byte. Only called when capabilities().statusByte.
  virtual ViStatus readStatusByte(ViUInt16 *stb, const Deadline &) {
    *stb = 0;
    return VI_ERROR_NSUP_OPER;
  }

  // A device trigger. Only called when capabilities().trigger.
  virtual ViStatus trigger(const Deadline &) { return VI_ERROR_NSUP_OPER; }

  // The remote enable line or the device's remote/local state, as a
  // VI_GPIB_REN_* mode the session has checked. Only called when
  // capabilities().ren. VI_SUCCESS; VI_ERROR_NSUP_MODE (a mode this
  // interface cannot carry out); I/O failures.
  virtual ViStatus controlRen(ViUInt16, const Deadline &) { return VI_ERROR_NSUP_OPER; }

  // One control transfer; *got: bytes of the data stage moved. Only called
  // when capabilities().usbControl.
  virtual ViStatus usbControl(const UsbControl &, ViUInt16 *got, const Deadline &) {
    *got = 0;
    return VI_ERROR_NSUP_OPER;
  }

  // Attributes the table marks as kept by the transport. The session has
  // already checked that the attribute belongs to this interface, that it
  // may be written and that value fits its width.
  //   VI_SUCCESS; VI_ERROR_NSUP_ATTR_STATE (a value the interface cannot
  //   take, the interface left as it was).
  virtual ViStatus setAttribute(ViAttr, ViAttrState) { return VI_ERROR_NSUP_ATTR; }
  virtual ViStatus getAttribute(ViAttr, ViAttrState *) const { return VI_ERROR_NSUP_ATTR; }
  // The string-valued ones (Width::String rows).
  virtual ViStatus getString(ViAttr, std::string *) const { return VI_ERROR_NSUP_ATTR; }

  // The reason behind the last failure (Detail::None: none since the last
  // takeDetail()), so the trace can name it exactly.
  Detail takeDetail() {
    Detail d = std::move(detail_);
    detail_ = Detail();
    return d;
  }

 protected:
  // Records why for the trace and returns status.
  ViStatus fail(ViStatus status, Detail why) {
    detail_ = std::move(why);
    return status;
  }
  ViStatus failErrno(ViStatus status, int err) { return fail(status, {Detail::Errno, err}); }

 private:
  Detail detail_;
};

// Opens the device a parsed resource string names.
//   VI_SUCCESS and *out set; VI_ERROR_INV_RSRC_NAME (fields malformed for this
//   interface); VI_ERROR_RSRC_NFOUND (no such device); VI_ERROR_RSRC_BUSY
//   (there, but cannot be opened now); VI_ERROR_TMO; VI_ERROR_ALLOC.
//   *why: the reason behind a failure, for the trace.
using OpenFn = ViStatus (*)(const OpenRequest &req, std::unique_ptr<Transport> *out,
                            Detail *why);

// Checks an interface's fields and writes the resource's canonical name
// ("ASRL1::INSTR", "TCPIP0::10.0.0.5::inst0::INSTR").
//   VI_SUCCESS; VI_ERROR_INV_RSRC_NAME.
using CanonicalFn = ViStatus (*)(const Resource &rsrc, std::string *canonical);

// Lists the resources of one interface that this machine can see, as
// canonical names. A lister never blocks beyond deadline.
struct ListRequest {
  const Deadline &deadline;
  std::vector<std::string> paths;  // ASRL: device files the user names as well
  std::string network;             // TCPIP: a network the user names to be asked
                                   // ("192.168.1.0/24"); empty: none is asked
  std::string mdnsInterface = {};  // TCPIP: the interface multicast DNS asks
                                   // on ("eth0"); empty: none
};

// Where the kernel's device tree and device files are: /sys and /dev, or
// the folders that VISA_SYSFS and VISA_DEV name (for tests and unusual
// systems). Every transport and lister that looks there asks these.
std::string sysfsRoot();
std::string devRoot();
using ListFn = void (*)(const ListRequest &req, std::vector<std::string> *found);

// One registry row: an interface type and resource class, exactly as the
// resource string names them (upper case), and what its transport offers.
struct RegistryEntry {
  const char *type;           // "ASRL", "TCPIP", ...
  const char *resourceClass;  // "INSTR", "SOCKET"
  ViUInt16 intfType;          // VI_INTF_*
  CanonicalFn canonical;      // nullptr: not parsed here
  OpenFn open;                // nullptr: a VISA interface not served here
  ListFn list;                // nullptr: nothing to list
};

// The row for a parsed resource, by exact match on type and class.
//   VI_SUCCESS and *entry set; VI_ERROR_INV_RSRC_NAME (not an interface type
//   of VISA's, or not a class that interface has).
ViStatus findEntry(const Resource &rsrc, const RegistryEntry **entry);

// A resource string taken apart, its row found and its fields checked by
// its interface, as viOpen and viParseRsrc both need it.
//   VI_SUCCESS, *rsrc, *entry and *canonical set; VI_ERROR_INV_RSRC_NAME;
//   VI_ERROR_INTF_NUM_NCONFIG (a VISA interface this library does not serve).
ViStatus lookUp(std::string_view name, Resource *rsrc, const RegistryEntry **entry,
                std::string *canonical);

// Every row, for the finder.
const RegistryEntry *registryBegin();
const RegistryEntry *registryEnd();

}  // namespace visa
