// viScanf on a session: the scan over the session's read buffer, refilled
// from a device that hands out the input in reads ended by markers. The
// first byte sets the read buffer's size (1 to 64 bytes, so items cross
// many refills); then the format up to the first zero; then the device's
// bytes, where 0x01 ends a message (END on the byte before), 0x02 ends a
// read at a termination character, 0x03 is a time-out (with the bytes
// before it). Two scans run one after the other, the second on what the
// first left. The arguments point into arenas as in the scan target.
// Checked: the status is one a scan may give and no sanitizer complains.
#include <vector>

#include "formatted.h"
#include "fuzz.h"
#include "scanning.h"
#include "scan.h"

namespace {

using fuzz::tame;

constexpr std::size_t kArgs = 16;
constexpr std::size_t kArena = 64 * 1024;

// Stands where the session's transport would: nothing here reaches it.
class NoTransport final : public visa::Transport {
 public:
  const char *name() const override { return "FUZZ"; }
  ViUInt16 interfaceType() const override { return VI_INTF_GPIB; }
  ViUInt16 interfaceNumber() const override { return 0; }
  visa::Capabilities capabilities() const override { return {}; }
  visa::IoResult send(const ViByte *, std::size_t, bool, const visa::Deadline &) override {
    return {};
  }
  visa::IoResult receive(const visa::ReadRequest &, const visa::Deadline &) override { return {}; }
  ViStatus clear(const visa::Deadline &) override { return VI_ERROR_NSUP_OPER; }
  ViStatus discard(bool, bool) override { return VI_SUCCESS; }
};

class Device final : public visa::DeviceAccess {
 public:
  Device(const ViByte *data, std::size_t size, ViAttrState bufSize)
      : data_(data), size_(size), bufSize_(bufSize) {}
  ViStatus read(ViByte *buf, std::size_t count, const visa::Deadline &, std::size_t *got) override {
    std::size_t n = 0;
    while (n < count && pos_ < size_) {
      const ViByte c = data_[pos_];
      if (c == 1 || c == 2 || c == 3) {
        ++pos_;
        *got = n;
        return c == 1 ? VI_SUCCESS : c == 2 ? VI_SUCCESS_TERM_CHAR : VI_ERROR_TMO;
      }
      buf[n++] = c;
      ++pos_;
    }
    *got = n;
    return n == count ? VI_SUCCESS_MAX_CNT : VI_ERROR_TMO;
  }
  ViStatus write(const ViByte *, std::size_t count, bool, const visa::Deadline &,
                 std::size_t *sent) override {
    *sent = count;
    return VI_SUCCESS;
  }
  ViAttrState attribute(ViAttr attr) const override {
    if (attr == VI_ATTR_RD_BUF_SIZE) return bufSize_;
    if (attr == VI_ATTR_RD_BUF_OPER_MODE) return VI_FLUSH_DISABLE;
    return 0;
  }
  std::shared_ptr<visa::FormattedState> &formatted() override { return state_; }
  void keepAttribute(ViAttr, ViAttrState) override {}
  ViStatus discardLow(bool, bool) override { return VI_SUCCESS; }
  void dropReadAhead() override {}
  // The formatted calls never reach past reading and writing.
  visa::Transport &transport() override { return none_; }
  const visa::Capabilities &capabilities() const override { return caps_; }
  visa::Deadline deadline() override { return visa::Deadline(VI_TMO_INFINITE); }

 private:
  const ViByte *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  ViAttrState bufSize_;
  std::shared_ptr<visa::FormattedState> state_;
  NoTransport none_;
  visa::Capabilities caps_{};
};

ViStatus scan(visa::DeviceAccess &dev, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const ViStatus st = visa::scanOn(dev, format, &ap, visa::Deadline(0), false);
  va_end(ap);
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > 16 * 1024) return 0;
  const ViAttrState bufSize = 1 + data[0] % 64;
  ++data, --size;
  const std::uint8_t *zero = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
  const std::size_t fmtLen = zero ? static_cast<std::size_t>(zero - data) : size;
  const std::unique_ptr<char[]> format = fuzz::cstring(data, fmtLen);
  if (!tame(format.get())) return 0;
  const std::size_t inLen = zero ? size - fmtLen - 1 : 0;
  std::unique_ptr<ViByte[]> input(new ViByte[inLen ? inLen : 1]);
  if (inLen) std::memcpy(input.get(), zero + 1, inLen);

  static std::vector<ViByte> arena(kArgs * kArena);
  void *a[kArgs];
  Device dev(input.get(), inLen, bufSize);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < kArgs; ++i) {
      a[i] = arena.data() + i * kArena;
      const long seven = 7;
      std::memcpy(a[i], &seven, sizeof seven);
    }
    const ViStatus st = scan(dev, format.get(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                             a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    fuzz::require(st == VI_SUCCESS || st == VI_ERROR_INV_FMT || st == VI_ERROR_NSUP_FMT ||
                  st == VI_ERROR_RAW_RD_PROT_VIOL || st == VI_ERROR_INV_PARAMETER ||
                  st == VI_ERROR_TMO);
  }
  return 0;
}
