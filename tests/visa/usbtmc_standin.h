// usbtmc_standin.h - stand-ins for the kernel behind the USB transport's
// seam (visa::UsbtmcDevice), and fake sysfs trees to find them in.
//
// standin::Device plays a device from a Script: each read takes the next
// queued transfer (none queued: the driver's time-out, ETIMEDOUT); every call
// is recorded as text:
//   timeout(3000)  termchar(0x0A,on)  read(4096)  write("SIN\n",eom)
//   write("x",noeom)  clear  stb  abort(in)  abort(out)  trigger  ren(on)
//   ren(off)  gtl  llo  ctrl(0xC0,0x01,0x0002,0x0003,4)
// A USB488 request the instrument does not offer (Script::usb488Err) fails
// as the driver says (EPERM); a control transfer IN brings Script::ctrlIn.
// standin::Generator plays a simulated instrument (sim::make) and keeps every
// byte written to it.
#pragma once

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "instrument.h"
#include "trace.h"
#include "usbtmc.h"

namespace standin {

// One transfer given to a read: its bytes and attributes, or a failure.
struct In {
  std::string data;
  std::uint8_t attributes = 0;  // visa::kUsbtmcEom, visa::kUsbtmcTermChar
  int err = 0;
};

struct Script {
  std::deque<In> reads;
  std::size_t writeMax = 1u << 30;  // bytes one write takes
  int writeErr = 0, clearErr = 0, stbErr = 0, termCharErr = 0, timeoutErr = 0;
  int gone = 0;  // once set: the errno of every call (the device was unplugged)
  std::uint8_t stb = 0;
  int usb488Err = 0;   // trigger, ren, gtl, llo
  std::string ctrlIn;  // what an IN control transfer brings (cut to its wLength)
  std::string ctrlOut; // what the last OUT control transfer carried
  std::function<void()> onRead;  // called after each read (a test's clock moves on)
  std::vector<std::string> calls;
};

class Device final : public visa::UsbtmcDevice {
 public:
  explicit Device(Script *s) : s_(s) {}

  int read(ViByte *buf, std::size_t max, std::size_t *got, std::uint8_t *attributes) override {
    s_->calls.push_back("read(" + std::to_string(max) + ")");
    if (s_->onRead) s_->onRead();
    if (s_->gone) return s_->gone;
    if (s_->reads.empty()) return ETIMEDOUT;
    In &in = s_->reads.front();
    if (in.err) {
      const int err = in.err;
      s_->reads.pop_front();
      return err;
    }
    // A transfer longer than the read: the device sends what was asked for,
    // without the end's attributes, and keeps the rest for the next read.
    *got = in.data.size() < max ? in.data.size() : max;
    std::memcpy(buf, in.data.data(), *got);
    if (*got < in.data.size()) {
      in.data.erase(0, *got);
      *attributes = 0;
      return 0;
    }
    *attributes = in.attributes;
    s_->reads.pop_front();
    return 0;
  }
  int write(const ViByte *buf, std::size_t count, bool eom, std::size_t *sent) override {
    const std::size_t n = count < s_->writeMax ? count : s_->writeMax;
    s_->calls.push_back("write(" + visa::trace::bytes(buf, n) + "," + (eom ? "eom" : "noeom") +
                        ")");
    if (s_->gone) return s_->gone;
    if (s_->writeErr) return s_->writeErr;
    *sent = n;
    return 0;
  }
  int clear() override { return record("clear", s_->clearErr); }
  int readStatusByte(std::uint8_t *stb) override {
    *stb = s_->stb;
    return record("stb", s_->stbErr);
  }
  int setTimeout(std::uint32_t ms) override {
    return record("timeout(" + std::to_string(ms) + ")", s_->timeoutErr);
  }
  int setTermChar(ViByte c, bool on) override {
    char text[32];
    std::snprintf(text, sizeof text, "termchar(0x%02X,%s)", static_cast<unsigned>(c),
                  on ? "on" : "off");
    return record(text, s_->termCharErr);
  }
  int abort(bool bulkIn) override { return record(bulkIn ? "abort(in)" : "abort(out)", 0); }
  int trigger() override { return record("trigger", s_->usb488Err); }
  int renControl(bool on) override { return record(on ? "ren(on)" : "ren(off)", s_->usb488Err); }
  int gotoLocal() override { return record("gtl", s_->usb488Err); }
  int localLockout() override { return record("llo", s_->usb488Err); }
  int controlRequest(const visa::UsbControl &c, ViUInt16 *got) override {
    char text[64];
    std::snprintf(text, sizeof text, "ctrl(0x%02X,0x%02X,0x%04X,0x%04X,%u)",
                  static_cast<unsigned>(c.requestType), static_cast<unsigned>(c.request),
                  static_cast<unsigned>(c.value), static_cast<unsigned>(c.index),
                  static_cast<unsigned>(c.length));
    *got = 0;
    if (c.requestType & 0x80) {
      const std::size_t n = std::min<std::size_t>(s_->ctrlIn.size(), c.length);
      std::memcpy(c.data, s_->ctrlIn.data(), n);
      *got = static_cast<ViUInt16>(n);
    } else {
      s_->ctrlOut.assign(reinterpret_cast<const char *>(c.data), c.length);
      *got = c.length;
    }
    return record(text, 0);
  }

 private:
  int record(const std::string &call, int err) {
    s_->calls.push_back(call);
    return s_->gone ? s_->gone : err;
  }
  Script *s_;
};

// A simulated generator behind the seam. A read with no reply queued is the
// driver's time-out at once; the last byte of the queue carries EOM.
// With replyNeedsMs set, a reply takes that long to make: a read under a
// shorter driver time-out sees none of it (ETIMEDOUT at once, no waiting),
// and the abort of the bulk-in transfer that follows drops the reply, as
// an instrument drops the reply it was making when its transfer is aborted.
// When the model's summary bit rises the generator requests service: it
// waits (waitServiceRequest answers 0 at once) until the status byte is read.
class Generator final : public visa::UsbtmcDevice {
 public:
  explicit Generator(std::unique_ptr<sim::Instrument> model) : model_(std::move(model)) {}

  int read(ViByte *buf, std::size_t max, std::size_t *got, std::uint8_t *attributes) override {
    if (model_->pending() == 0) {
      model_->readEmpty();
      asked();
      return ETIMEDOUT;
    }
    if (timeout_ < replyNeedsMs) return ETIMEDOUT;
    *got = model_->take(reinterpret_cast<char *>(buf), max);
    *attributes = model_->pending() == 0 ? visa::kUsbtmcEom : 0;
    return 0;
  }
  int write(const ViByte *buf, std::size_t count, bool eom, std::size_t *sent) override {
    const std::string bytes(reinterpret_cast<const char *>(buf), count);
    received += bytes;
    if (!eom) ++writesWithoutEom;
    model_->receive(bytes);
    asked();
    *sent = count;
    return 0;
  }
  int clear() override {
    model_->deviceClear();
    asked();
    return 0;
  }
  int readStatusByte(std::uint8_t *stb) override {
    *stb = model_->statusByte();
    requesting_ = false;
    return 0;
  }
  int waitServiceRequest(std::uint32_t) override { return requesting_ ? 0 : ETIMEDOUT; }
  int setTimeout(std::uint32_t ms) override {
    timeout_ = ms;
    return 0;
  }
  int setTermChar(ViByte, bool) override { return 0; }
  int trigger() override {
    model_->trigger();
    asked();
    return 0;
  }
  int abort(bool bulkIn) override {
    if (bulkIn && replyNeedsMs > 0) {
      char drop[256];
      while (model_->pending() > 0) model_->take(drop, sizeof drop);
    }
    return 0;
  }

  sim::Instrument &model() { return *model_; }

  std::string received;  // every byte written, in order
  int writesWithoutEom = 0;
  std::uint32_t replyNeedsMs = 0;  // 0: every reply is there at once, and an abort keeps it

 private:
  void asked() {
    if (model_->serviceRequestRose()) requesting_ = true;
  }

  std::unique_ptr<sim::Instrument> model_;
  std::uint32_t timeout_ = 5000;  // ms, the driver's own until set
  bool requesting_ = false;       // a service request waits to be read
};

// A USB488 instrument that requests service and never answers a read,
// safe to call from several threads (the transport's waiter beside the
// session's calls):
//   request(stb)   the instrument sends a service request with status byte stb
//   waitServiceRequest, readStatusByte, cancelWait   as the driver's calls
//   read           waits until abort(true) (ECANCELED) or its time-out
//                  (ETIMEDOUT; real time: tests abort it)
// noInterruptIn: an instrument without an interrupt-IN endpoint (EFAULT).
class Requester final : public visa::UsbtmcDevice {
 public:
  explicit Requester(bool noInterruptIn = false) : noInterruptIn_(noInterruptIn) {}

  void request(std::uint8_t stb) {
    std::lock_guard<std::mutex> hold(m_);
    pending_ = true;
    srqByte_ = stb;
    changed_.notify_all();
  }
  // Waits until a read is under way (for a test that aborts it).
  void awaitRead() {
    std::unique_lock<std::mutex> hold(m_);
    changed_.wait(hold, [this] { return reading_; });
  }
  // The waitServiceRequest() calls that could wait (ms above 0).
  int waits() const {
    std::lock_guard<std::mutex> hold(m_);
    return waits_;
  }

  int waitServiceRequest(std::uint32_t ms) override {
    std::unique_lock<std::mutex> hold(m_);
    if (noInterruptIn_) return EFAULT;
    if (ms > 0) ++waits_;
    changed_.wait_for(hold, std::chrono::milliseconds(ms),
                      [this] { return pending_ || cancelled_; });
    if (pending_) return 0;
    if (!cancelled_) return ETIMEDOUT;
    cancelled_ = false;
    return EINTR;
  }
  void cancelWait() override {
    std::lock_guard<std::mutex> hold(m_);
    cancelled_ = true;
    changed_.notify_all();
  }
  int readStatusByte(std::uint8_t *stb) override {
    std::lock_guard<std::mutex> hold(m_);
    *stb = pending_ ? srqByte_ : 0;
    pending_ = false;
    return 0;
  }
  int read(ViByte *, std::size_t, std::size_t *, std::uint8_t *) override {
    std::unique_lock<std::mutex> hold(m_);
    reading_ = true;
    aborted_ = false;
    changed_.notify_all();
    const bool ended = changed_.wait_for(hold, std::chrono::milliseconds(timeout_),
                                         [this] { return aborted_; });
    reading_ = false;
    return ended ? ECANCELED : ETIMEDOUT;
  }
  int abort(bool bulkIn) override {
    std::lock_guard<std::mutex> hold(m_);
    if (bulkIn) {
      aborted_ = true;
      ++bulkInAborts_;
    }
    changed_.notify_all();
    return 0;
  }
  int bulkInAborts() const {
    std::lock_guard<std::mutex> hold(m_);
    return bulkInAborts_;
  }
  int setTimeout(std::uint32_t ms) override {
    std::lock_guard<std::mutex> hold(m_);
    timeout_ = ms;
    return 0;
  }
  int write(const ViByte *, std::size_t count, bool, std::size_t *sent) override {
    *sent = count;
    return 0;
  }
  int clear() override { return 0; }
  int setTermChar(ViByte, bool) override { return 0; }

 private:
  const bool noInterruptIn_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  bool pending_ = false, cancelled_ = false, reading_ = false, aborted_ = false;
  std::uint8_t srqByte_ = 0;
  int waits_ = 0, bulkInAborts_ = 0;
  std::uint32_t timeout_ = 5000;
};

// ---- Fake sysfs trees -----------------------------------------------------

struct FakeInterface {
  int number;
  std::string node;  // "usbtmc0"; "": the driver does not serve it
  int protocol = 1;  // USB488
  int cls = 0xFE, subclass = 0x03;
  // Endpoint folders: -1 none; 0 bulk OUT and IN; 1 those and interrupt IN.
  int interruptIn = -1;
};

struct FakeUsbDevice {
  std::string name;             // "1-2"
  std::string vendor, product;  // as sysfs writes them: "0957"
  std::optional<std::string> serial;
  std::vector<FakeInterface> interfaces;
};

// A folder with sys/ (a device tree) and dev/ (device files), removed with
// everything in it at the end. Folders are 0755 and files 0644, so that a
// user other than root can look through it.
class FakeTree {
 public:
  FakeTree() {
    char dir[] = "/tmp/visa_usb_XXXXXX";
    root_ = mkdtemp(dir) ? dir : "";
    chmod(root_.c_str(), 0755);
    makeDirs(devices());
    makeDirs(dev());
  }
  ~FakeTree() {
    if (!root_.empty())
      nftw(root_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); },
           16, FTW_DEPTH | FTW_PHYS);
  }
  FakeTree(const FakeTree &) = delete;
  FakeTree &operator=(const FakeTree &) = delete;

  std::string sys() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }
  std::string devices() const { return sys() + "/bus/usb/devices"; }

  void add(const FakeUsbDevice &d) {
    const std::string folder = devices() + "/" + d.name;
    makeDirs(folder);
    put(folder + "/idVendor", d.vendor + "\n");
    put(folder + "/idProduct", d.product + "\n");
    if (d.serial) put(folder + "/serial", *d.serial + "\n");
    for (const FakeInterface &i : d.interfaces) {
      const std::string f = folder + ":1." + std::to_string(i.number);
      makeDirs(f);
      put(f + "/bInterfaceNumber", hex(i.number));
      put(f + "/bInterfaceClass", hex(i.cls));
      put(f + "/bInterfaceSubClass", hex(i.subclass));
      put(f + "/bInterfaceProtocol", hex(i.protocol));
      if (!i.node.empty()) makeDirs(f + "/usbmisc/" + i.node);
      if (i.interruptIn >= 0) {
        endpoint(f, 0x01, 0x02);
        endpoint(f, 0x82, 0x02);
      }
      if (i.interruptIn > 0) endpoint(f, 0x83, 0x03);
    }
  }
  // A device file (a plain file here) under dev/.
  void addDeviceFile(const std::string &name, mode_t mode = 0666) {
    put(dev() + "/" + name, "");
    chmod((dev() + "/" + name).c_str(), mode);
  }

  static void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  static void endpoint(const std::string &interfaceFolder, int address, int attributes) {
    const std::string ep = interfaceFolder + "/ep_" + hex(address).substr(0, 2);
    makeDirs(ep);
    put(ep + "/bEndpointAddress", hex(address));
    put(ep + "/bmAttributes", hex(attributes));
  }
  static std::string hex(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x\n", v);
    return b;
  }
  static void makeDirs(const std::string &path) {
    for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
  std::string root_;
};

// VISA_SYSFS and VISA_DEV pointed at a tree for as long as it lives.
class UseTree {
 public:
  explicit UseTree(const FakeTree &t) : UseTree(t.sys(), t.dev()) {}
  UseTree(const std::string &sys, const std::string &dev) {
    setenv("VISA_SYSFS", sys.c_str(), 1);
    setenv("VISA_DEV", dev.c_str(), 1);
  }
  ~UseTree() {
    unsetenv("VISA_SYSFS");
    unsetenv("VISA_DEV");
  }
  UseTree(const UseTree &) = delete;
  UseTree &operator=(const UseTree &) = delete;
};

}  // namespace standin
