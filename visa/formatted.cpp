// formatted.cpp - the formatted and buffered calls over a session's buffers.
#include "formatted.h"

#include <algorithm>
#include <new>

#include "printf.h"

namespace visa {

// Returns at once while bytes are still held. Otherwise it reallocates only when the size differs,
// then does one device read of up to size bytes. Warnings such as VI_SUCCESS_TERM_CHAR become
// VI_SUCCESS, and the two flags record them instead.
ViStatus ReadBuffer::refill(DeviceAccess &dev, std::size_t size, const Deadline &deadline) {
  if (held() > 0) return VI_SUCCESS;
  if (size == 0) size = 1;
  if (capacity != size) {
    data.reset(new (std::nothrow) ViByte[size]);
    // A failed allocation leaves capacity 0, so the next refill tries again rather than trusting a
    // null buffer of the old size.
    capacity = data ? size : 0;
    if (!data) return VI_ERROR_ALLOC;
  }
  discard();
  std::size_t got = 0;
  const ViStatus st = dev.read(data.get(), size, deadline, &got);
  end = got;
  endSeen = st == VI_SUCCESS;
  termSeen = st == VI_SUCCESS_TERM_CHAR;
  return st >= VI_SUCCESS ? VI_SUCCESS : st;
}

// The state is created on first use and kept in the session's slot, so every later call on the
// same session shares one pair of buffers.
FormattedState &formattedState(DeviceAccess &dev) {
  std::shared_ptr<FormattedState> &state = dev.formatted();
  if (!state) state = std::make_shared<FormattedState>();
  return *state;
}

// A null state is accepted, for a session whose formatted state was never created.
void discardFormatted(FormattedState *state) {
  if (!state) return;
  state->out.bytes.clear();
  state->in.discard();
}

}  // namespace visa

namespace visa {
namespace {

// A fresh deadline from VI_ATTR_TMO_VALUE, started now, so each call gets the whole timeout.
Deadline sessionDeadline(DeviceAccess &dev) {
  return Deadline(static_cast<ViUInt32>(dev.attribute(VI_ATTR_TMO_VALUE)));
}

std::size_t writeBufSize(DeviceAccess &dev) {
  const ViAttrState size = dev.attribute(VI_ATTR_WR_BUF_SIZE);
  // A size attribute of 0 falls back to kFormattedBufSize.
  return size ? static_cast<std::size_t>(size) : kFormattedBufSize;
}

bool onAccess(DeviceAccess &dev, ViAttr mode) {
  return dev.attribute(mode) == VI_FLUSH_ON_ACCESS;
}

// Sends what the write buffer holds (nothing: no call), the last byte with
// END when end; the buffer is empty afterwards, sent or not.
ViStatus sendHeld(DeviceAccess &dev, WriteBuffer &buf, bool end, const Deadline &deadline) {
  if (buf.bytes.empty()) return VI_SUCCESS;
  std::size_t sent = 0;
  const ViStatus st = dev.write(buf.bytes.data(), buf.bytes.size(), end, deadline, &sent);
  buf.bytes.clear();
  // The count actually sent is not reported, and warnings are folded into VI_SUCCESS.
  return st < VI_SUCCESS ? st : VI_SUCCESS;
}

// The session's write buffer as a print's sink.
class WriteSink final : public PrintSink {
 public:
  WriteSink(DeviceAccess &dev, WriteBuffer &buf, const Deadline &deadline)
      : dev_(dev), buf_(buf), deadline_(deadline), capacity_(writeBufSize(dev)) {}
  // A full buffer is sent only when more bytes arrive, so the last bytes always stay held for
  // end() to send with END. With capacity 4 holding 3 and a put of 3: one byte fills it, then the
  // 4 are sent without END and the remaining 2 are kept.
  ViStatus put(const ViByte *bytes, std::size_t n) override {
    while (n > 0) {
      // Full, with more to come: what it holds goes, and a later byte is
      // kept back in its place.
      if (buf_.bytes.size() >= capacity_) {
        const ViStatus st = sendHeld(dev_, buf_, false, deadline_);
        if (st != VI_SUCCESS) return st;
      }
      const std::size_t k = std::min(n, capacity_ - buf_.bytes.size());
      buf_.bytes.insert(buf_.bytes.end(), bytes, bytes + k);
      // Counts bytes accepted into the buffer, even if a later send in this loop fails.
      taken += k;
      bytes += k;
      n -= k;
    }
    return VI_SUCCESS;
  }
  ViStatus end() override {
    // END goes with the last byte unless VI_ATTR_SEND_END_EN is VI_FALSE.
    return sendHeld(dev_, buf_, dev_.attribute(VI_ATTR_SEND_END_EN) != VI_FALSE, deadline_);
  }
  std::size_t taken = 0;

 private:
  DeviceAccess &dev_;
  WriteBuffer &buf_;
  const Deadline &deadline_;
  std::size_t capacity_;
};

// viFlush(VI_READ_BUF): the read buffer is emptied and, when a message was
// begun and has not ended, the device is read to its end.
ViStatus resyncRead(DeviceAccess &dev, ReadBuffer &in, const Deadline &deadline) {
  // Draining is needed only when bytes were read and the message they began has not ended.
  const bool midMessage = in.end > 0 && !in.messageEnded();
  in.discard();
  if (!midMessage) return VI_SUCCESS;
  ViByte scratch[4096];
  // Reads 4096-byte chunks and drops them for as long as the device reports VI_SUCCESS_MAX_CNT,
  // meaning the chunk filled and more follows. The first read happens even on an expired deadline.
  for (bool first = true;; first = false) {
    if (!first && deadline.expired()) return VI_ERROR_TMO;
    std::size_t got = 0;
    const ViStatus st = dev.read(scratch, sizeof scratch, deadline, &got);
    if (st != VI_SUCCESS_MAX_CNT) return st < VI_SUCCESS ? st : VI_SUCCESS;
  }
}

// Two flags for one buffer.
bool conflicting(ViUInt16 mask) {
  // Each row is a buffer's flush flag and its discard flag, which cannot be asked for together.
  constexpr ViUInt16 kPairs[][2] = {{VI_READ_BUF, VI_READ_BUF_DISCARD},
                                     {VI_WRITE_BUF, VI_WRITE_BUF_DISCARD},
                                     {VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD},
                                     {VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD}};
  for (const auto &pair : kPairs)
    if ((mask & pair[0]) && (mask & pair[1])) return true;
  return false;
}

}  // namespace

// Uses the caller's deadline. Bytes reach the device only when the write buffer fills; the caller
// sends what remains.
ViStatus printOn(DeviceAccess &dev, const char *format, va_list *args, const Deadline &deadline,
                 std::size_t *count) {
  FormattedState &state = formattedState(dev);
  WriteSink sink(dev, state.out, deadline);
  return printFormat(sink, format, args, count);
}

ViStatus printSession(ViSession vi, const char *format, va_list *args, std::size_t *count) {
  return withDevice(vi, [&](DeviceAccess &dev) -> ViStatus {
    const Deadline deadline = sessionDeadline(dev);
    const ViStatus st = printOn(dev, format, args, deadline, count);
    // In VI_FLUSH_ON_ACCESS mode the held bytes go right after the print, without END.
    if (st != VI_SUCCESS || !onAccess(dev, VI_ATTR_WR_BUF_OPER_MODE)) return st;
    return sendHeld(dev, formattedState(dev).out, false, deadline);
  });
}

// No device I/O happens here, so the session's locks are ignored. The terminating zero is written
// only on success.
ViStatus printString(ViSession vi, ViByte *buf, const char *format, va_list *args,
                     std::size_t *count) {
  return withDevice(vi, [&](DeviceAccess &) -> ViStatus {
    if (!buf) return VI_ERROR_INV_PARAMETER;
    MemoryPrintSink sink(buf);
    const ViStatus st = printFormat(sink, format, args, count);
    if (st == VI_SUCCESS) buf[sink.size()] = '\0';
    return st;
  }, Locks::Ignored);
}

// taken is zeroed before the session lookup, so a bad session still reports 0.
ViStatus bufferWrite(ViSession vi, const ViByte *buf, ViUInt32 count, ViUInt32 *taken) {
  *taken = 0;
  return withDevice(vi, [&](DeviceAccess &dev) -> ViStatus {
    if (!buf && count > 0) return VI_ERROR_INV_PARAMETER;
    const Deadline deadline = sessionDeadline(dev);
    WriteBuffer &out = formattedState(dev).out;
    WriteSink sink(dev, out, deadline);
    ViStatus st = sink.put(buf, count);
    *taken = static_cast<ViUInt32>(sink.taken);
    if (st == VI_SUCCESS && onAccess(dev, VI_ATTR_WR_BUF_OPER_MODE))
      st = sendHeld(dev, out, false, deadline);
    return st;
  });
}

ViStatus flushWrite(DeviceAccess &dev, const Deadline &deadline) {
  return sendHeld(dev, formattedState(dev).out,
                  dev.attribute(VI_ATTR_SEND_END_EN) != VI_FALSE, deadline);
}

// Discards come first, then the low-level buffers, the write flush and the read resync. The first
// failure stops the rest.
ViStatus flushOn(DeviceAccess &dev, ViUInt16 mask, const Deadline &deadline) {
  FormattedState &state = formattedState(dev);
  if (mask & VI_WRITE_BUF_DISCARD) state.out.bytes.clear();
  if (mask & VI_READ_BUF_DISCARD) {
    state.in.discard();
    dev.dropReadAhead();
  }
  // VI_IO_OUT_BUF: nothing waits below the session; each write has gone
  // to the interface when it returns.
  ViStatus st = VI_SUCCESS;
  // VI_IO_IN_BUF and VI_IO_IN_BUF_DISCARD both discard low-level input. VI_IO_OUT_BUF alone asks
  // for nothing.
  const bool lowIn = mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD);
  const bool lowOut = mask & VI_IO_OUT_BUF_DISCARD;
  if (lowIn || lowOut) st = dev.discardLow(lowIn, lowOut);
  if (st == VI_SUCCESS && (mask & VI_WRITE_BUF)) st = flushWrite(dev, deadline);
  if (st == VI_SUCCESS && (mask & VI_READ_BUF)) st = resyncRead(dev, state.in, deadline);
  return st;
}

ViStatus flushBuffers(ViSession vi, ViUInt16 mask) {
  constexpr ViUInt16 kMasks = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD |
                              VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_OUT_BUF |
                              VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
  // The mask is checked before the session, so a bad mask is reported even on the resource
  // manager, which has no buffers and returns success.
  if ((mask & ~kMasks) || conflicting(mask)) return VI_ERROR_INV_MASK;
  if (isResourceManager(vi)) return VI_SUCCESS;
  return withDevice(vi, [&](DeviceAccess &dev) {
    return flushOn(dev, mask, sessionDeadline(dev));
  });
}

ViStatus setBuffer(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  constexpr ViUInt16 kMasks = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
  return withDevice(vi, [&](DeviceAccess &dev) -> ViStatus {
    if (mask & ~kMasks) return VI_ERROR_INV_MASK;
    // A size of 0 becomes a one-byte buffer.
    const std::size_t want = size > 0 ? size : 1;
    const Deadline deadline = sessionDeadline(dev);
    FormattedState &state = formattedState(dev);
    if (mask & VI_READ_BUF) {
      // Bytes of an unfinished message are drained before the read buffer is replaced. A drain
      // failure leaves the old buffer in place.
      ViStatus st = resyncRead(dev, state.in, deadline);
      if (st != VI_SUCCESS) return st;
      std::unique_ptr<ViByte[]> data(new (std::nothrow) ViByte[want]);
      if (!data) return VI_ERROR_ALLOC;
      state.in.data = std::move(data);
      state.in.capacity = want;
      dev.keepAttribute(VI_ATTR_RD_BUF_SIZE, want);
    }
    if (mask & VI_WRITE_BUF) {
      // Held output is sent first, with END as VI_ATTR_SEND_END_EN says, so replacing the buffer
      // loses nothing.
      ViStatus st = flushWrite(dev, deadline);
      if (st != VI_SUCCESS) return st;
      std::vector<ViByte> bytes;
      try {
        bytes.reserve(want);
      } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
      }
      // The swap frees the old storage when bytes goes out of scope, and the new buffer starts
      // empty with room for want bytes.
      state.out.bytes.swap(bytes);
      dev.keepAttribute(VI_ATTR_WR_BUF_SIZE, want);
    }
    // Low-level buffer sizes are not applied; asking for them yields the warning after the other
    // sizes are set.
    return (mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)) ? VI_WARN_NSUP_BUF : VI_SUCCESS;
  });
}

}  // namespace visa
