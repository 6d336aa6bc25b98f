// usb_bench.h - a generator on USB for a program's run: a simulated model
// (sim::make, with its start-up settings) behind the usbtmc stand-in, served
// by FUSE as a device file and found in a fake device tree under the given
// ids and serial number. While it lives, VISA_SYSFS and VISA_DEV point the
// programs started by the test at both (the mount is seen by them: they share the test's mount namespace).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "factory.h"
#include "usbtmc_fuse.h"
#include "usbtmc_standin.h"

namespace e2e {

class UsbBench {
 public:
  UsbBench(const char *model, const std::string &vendor, const std::string &product,
           const std::string &serial, const std::vector<std::string> &settings = {}) {
    if (!mount_.ok()) return;
    std::string why;
    std::unique_ptr<sim::Instrument> m = sim::make(model, settings, &why);
    if (!m) {
      error_ = "no model " + std::string(model) + ": " + why;
      return;
    }
    generator_ = std::make_unique<standin::Generator>(std::move(m));
    tree_.add({"1-2", vendor, product, serial, {{0, "usbtmc0"}}});
    mount_.serve("usbtmc0", {generator_.get()});
    use_ = std::make_unique<standin::UseTree>(tree_.sys(), mount_.dir());
  }

  bool ok() const { return mount_.ok() && generator_; }
  std::string error() const { return mount_.ok() ? error_ : mount_.error(); }
  standin::Generator &generator() { return *generator_; }

 private:
  usbfuse::Mount mount_;  // first: made while the test has no other thread
  standin::FakeTree tree_;
  std::string error_;
  std::unique_ptr<standin::Generator> generator_;
  std::unique_ptr<standin::UseTree> use_;
};

}  // namespace e2e
