// formatted_in.cpp - the input side of the formatted calls on a session:
// viScanf's scan over the session's read buffer (refilled from the device
// under the call's deadline), viBufRead, and viSScanf over a caller's string.
#include <cstring>

#include "formatted.h"
#include "printf.h"
#include "scan.h"

namespace visa {

namespace {

// The session's read buffer as a scan's source: held bytes first, then one
// device read at a time. The message ends after the byte that carried END
// or the termination character that ended a read.
class BufferSource final : public ScanSource {
 public:
  BufferSource(DeviceAccess &dev, ReadBuffer &buf, const Deadline &deadline)
      : dev_(dev), buf_(buf), deadline_(deadline), size_(readBufSize(dev)) {}

  int peek() override {
    if (!buf_.held() && !fill()) return -1;
    return *buf_.next();
  }
  void take() override {
    if (!buf_.held()) return;
    noteByte(*buf_.next());
    buf_.take(1);
    ++consumed_;
    afterTake();
  }
  std::size_t takeBytes(ViByte *dst, std::uint64_t n, bool termCharIsData) override;
  ViStatus status() const override { return buf_.held() ? VI_SUCCESS : failed_; }
  std::size_t consumed() const override { return consumed_; }

  static std::size_t readBufSize(DeviceAccess &dev) {
    const ViAttrState size = dev.attribute(VI_ATTR_RD_BUF_SIZE);
    return size ? static_cast<std::size_t>(size) : kFormattedBufSize;
  }

 private:
  // One device read into the empty buffer; false when none may be made (the
  // message ended, input failed) or it brought nothing.
  bool fill() {
    if (ended_ || failed_ != VI_SUCCESS) return false;
    if (pending_ != VI_SUCCESS) {
      failed_ = pending_;
      return false;
    }
    const ViStatus st = buf_.refill(dev_, size_, deadline_);
    if (buf_.held()) {
      pending_ = st;  // bytes before a failure are scanned first
      return true;
    }
    if (st != VI_SUCCESS) failed_ = st;
    else ended_ = true;  // an empty message
    return false;
  }
  // The message ends with the byte that carried its END (or the termination
  // character that ended a read), except when all this scan took so far is
  // white space the previous message left: a new scan passes over that and
  // reads the device again.
  void afterTake() {
    if (buf_.held() || !buf_.messageEnded()) return;
    if (onlyLeftSpace_ && consumed_ <= leftover_) return;
    ended_ = true;
    byTermChar_ = !buf_.endSeen;
  }

  void noteByte(ViByte c) {
    if (c != ' ' && (c < '\t' || c > '\r')) onlyLeftSpace_ = false;
  }

  DeviceAccess &dev_;
  ReadBuffer &buf_;
  const Deadline &deadline_;
  std::size_t size_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  bool byTermChar_ = false;
  std::size_t leftover_ = buf_.held();  // bytes the previous scan left
  bool onlyLeftSpace_ = true;
  ViStatus pending_ = VI_SUCCESS;
  ViStatus failed_ = VI_SUCCESS;
};

std::size_t BufferSource::takeBytes(ViByte *dst, std::uint64_t n, bool termCharIsData) {
  std::uint64_t done = 0;
  while (done < n) {
    if (!buf_.held() && ended_ && byTermChar_ && termCharIsData) ended_ = byTermChar_ = false;
    if (!buf_.held() && !fill()) break;
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.held(), n - done));
    if (k) onlyLeftSpace_ = false;
    if (dst) std::memcpy(dst + done, buf_.next(), k);
    buf_.take(k);
    done += k;
    consumed_ += k;
    afterTake();
  }
  return static_cast<std::size_t>(done);
}

// The calls' arguments in one place, so that the closure withDevice runs
// holds one reference and is made without allocating.
struct ScanCall {
  const char *writeFmt;
  const char *readFmt;
  va_list *args;
};

}  // namespace

ViStatus scanOn(DeviceAccess &dev, const char *format, va_list *args, const Deadline &deadline,
                bool checked) {
  ReadBuffer &buf = formattedState(dev).in;
  BufferSource src(dev, buf, deadline);
  const ViStatus st = checked ? scanCheckedFormat(src, format, args) : scanFormat(src, format, args);
  if (st == VI_ERROR_TMO || dev.attribute(VI_ATTR_RD_BUF_OPER_MODE) == VI_FLUSH_ON_ACCESS)
    buf.discard();
  return st;
}


ViStatus scanSession(ViSession vi, const char *format, va_list *args) {
  const ScanCall c{nullptr, format, args};
  return withDevice(vi, [&c](DeviceAccess &dev) -> ViStatus {
    const Deadline deadline(static_cast<ViUInt32>(dev.attribute(VI_ATTR_TMO_VALUE)));
    return scanOn(dev, c.readFmt, c.args, deadline, false);
  });
}

ViStatus scanString(ViSession vi, const ViByte *text, const char *format, va_list *args) {
  return withDevice(vi, [&](DeviceAccess &) -> ViStatus {
    if (!text) return VI_ERROR_INV_PARAMETER;
    const char *s = reinterpret_cast<const char *>(text);
    MemoryScanSource src(text, std::strlen(s));
    return scanFormat(src, format, args);
  }, Locks::Ignored);
}

// viQueryf: the read buffer emptied (without device I/O: a reply the last
// scan left unread is dropped), the write half formatted into the write
// buffer and the buffer sent with END, the reply scanned, all under one
// deadline. Both formats are checked before anything is sent.
ViStatus querySession(ViSession vi, const char *writeFmt, const char *readFmt, va_list *args) {
  const ScanCall c{writeFmt, readFmt, args};
  return withDevice(vi, [&c](DeviceAccess &dev) -> ViStatus {
    ViStatus st = checkScanFormat(c.readFmt);
    if (st == VI_SUCCESS) st = c.writeFmt ? checkPrintFormat(c.writeFmt) : VI_ERROR_INV_PARAMETER;
    if (st != VI_SUCCESS) return st;
    const Deadline deadline(static_cast<ViUInt32>(dev.attribute(VI_ATTR_TMO_VALUE)));
    formattedState(dev).in.discard();
    st = printOn(dev, c.writeFmt, c.args, deadline, nullptr);
    if (st == VI_SUCCESS) st = flushWrite(dev, deadline);
    return st == VI_SUCCESS ? scanOn(dev, c.readFmt, c.args, deadline, true) : st;
  });
}

// viBufRead: as viRead, from the read buffer.
ViStatus bufferRead(ViSession vi, ViByte *out, ViUInt32 count, ViUInt32 *got) {
  if (got) *got = 0;
  return withDevice(vi, [&](DeviceAccess &dev) -> ViStatus {
    if (!out && count) return VI_ERROR_INV_PARAMETER;
    ReadBuffer &buf = formattedState(dev).in;
    const Deadline deadline(static_cast<ViUInt32>(dev.attribute(VI_ATTR_TMO_VALUE)));
    const std::size_t size = BufferSource::readBufSize(dev);
    ViUInt32 done = 0;
    ViStatus st = VI_SUCCESS_MAX_CNT;
    while (done < count) {
      if (!buf.held()) {
        st = buf.refill(dev, size, deadline);
        if (st != VI_SUCCESS) break;
        if (!buf.held()) break;  // an empty message
      }
      const std::size_t k = std::min<std::size_t>(buf.held(), count - done);
      std::memcpy(out + done, buf.next(), k);
      buf.take(k);
      done += static_cast<ViUInt32>(k);
      st = VI_SUCCESS_MAX_CNT;
      if (!buf.held() && buf.messageEnded()) {
        st = buf.endSeen ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR;
        break;
      }
    }
    if (got) *got = done;
    return st;
  });
}

}  // namespace visa
