// formatted.h - the formatted and buffered calls (viPrintf, viScanf and
// their family, viBufRead, viBufWrite, viFlush, viSetBuf) over a device
// session's read and write buffers.
//
// Each device session has one write buffer (viPrintf, viVPrintf, viBufWrite
// and viQueryf's write half fill it) and one read buffer (viScanf, viVScanf,
// viBufRead and viQueryf's read half take from it), made on the session's
// first formatted call. Their sizes are the session's VI_ATTR_WR_BUF_SIZE and
// VI_ATTR_RD_BUF_SIZE (read-only; viSetBuf changes them), their modes
// VI_ATTR_WR_BUF_OPER_MODE and VI_ATTR_RD_BUF_OPER_MODE; the session keeps
// all four as attributes, read through DeviceAccess::attribute.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <vector>

#include "attributes.h"
#include "deadline.h"
#include "session.h"


namespace visa {

// Bytes taken from the device and not yet scanned: data[pos, end).
struct ReadBuffer {
  std::unique_ptr<ViByte[]> data;
  std::size_t capacity = 0;  // bytes data holds room for (its size when last filled)
  std::size_t pos = 0, end = 0;
  // How the read that filled it ended: the byte at end-1 carried END
  // (endSeen), or was the termination character where that ends reads
  // (termSeen). Neither: the device's message goes on past end.
  bool endSeen = false;
  bool termSeen = false;

  std::size_t held() const { return end - pos; }
  const ViByte *next() const { return data.get() + pos; }
  void take(std::size_t n) { pos += n < held() ? n : held(); }
  // Whether the last byte held (or, with nothing held, the last byte
  // taken) ended the device's message.
  bool messageEnded() const { return endSeen || termSeen; }
  void discard() {
    pos = end = 0;
    endSeen = termSeen = false;
  }
  // When empty: one read from the device, as viRead does it (END, the
  // termination character and the count end it), of at most size bytes
  // (VI_ATTR_RD_BUF_SIZE; 0 counts as 1), under deadline. Does nothing
  // while bytes are held.
  //   VI_SUCCESS: bytes came (held() > 0), or an empty message (held() == 0
  //     and endSeen).
  //   The device's failure (VI_ERROR_TMO, VI_ERROR_IO, VI_ERROR_CONN_LOST):
  //     bytes that came before it are held, the status returned all the same;
  //     with none, the buffer is empty as before.
  //   VI_ERROR_ALLOC: the buffer could not be made.
  ViStatus refill(DeviceAccess &dev, std::size_t size, const Deadline &deadline);
};

// Formatted bytes not yet sent. It never sends its last byte until more
// follow or a flush ends the message, so that END always has a data byte to
// ride on.
struct WriteBuffer {
  std::vector<ViByte> bytes;
};

// The write and read buffers of one session, made on its first formatted
// call and dropped with it.
struct FormattedState {
  WriteBuffer out;
  ReadBuffer in;
};

// The session's formatted state, made if it has none yet.
FormattedState &formattedState(DeviceAccess &dev);

// Device clear: the session's formatted buffers are emptied, nothing sent.
void discardFormatted(FormattedState *state);

// The output side and the buffers (formatted.cpp).
// viPrintf/viVPrintf: formats into the session's write buffer under the
// session's time-out (printf.h has the format's rules). The buffer goes to
// the device when it is full (all but its last byte, without END), at the
// format's \n or a %B block's closing LF (all of it, the last byte with END
// when VI_ATTR_SEND_END_EN is true; without END when it is false), and, in
// VI_FLUSH_ON_ACCESS mode, at the end of the call (without END). A failure
// to send discards the buffer. *count: the bytes formatted.
ViStatus printSession(ViSession vi, const char *format, va_list *args, std::size_t *count);
// The same within a call that holds the session (viQueryf's write half),
// under that call's deadline; no flush at the end whatever the mode.
ViStatus printOn(DeviceAccess &dev, const char *format, va_list *args, const Deadline &deadline,
                 std::size_t *count);
// viSPrintf/viVSPrintf: into the caller's buffer, NUL-terminated, stopping
// at the format's first \n (kept) or a %B block's end; no device I/O. On a
// failure the buffer is left as it was.
ViStatus printString(ViSession vi, ViByte *buf, const char *format, va_list *args,
                     std::size_t *count);
// viBufWrite: count raw bytes into the write buffer, sent as viPrintf's are
// (when full; at the end of the call in VI_FLUSH_ON_ACCESS mode). *taken:
// the bytes the buffer took.
ViStatus bufferWrite(ViSession vi, const ViByte *buf, ViUInt32 count, ViUInt32 *taken);
// Sends the whole write buffer, its last byte with END (per
// VI_ATTR_SEND_END_EN); nothing when it is empty. viFlush(VI_WRITE_BUF), and
// viQueryf between its halves.
ViStatus flushWrite(DeviceAccess &dev, const Deadline &deadline);
// viFlush: the masks of visa.h. Two flags for one buffer, or an unknown bit,
// VI_ERROR_INV_MASK. A resource manager has nothing to flush (VI_SUCCESS).
ViStatus flushBuffers(ViSession vi, ViUInt16 mask);
ViStatus flushOn(DeviceAccess &dev, ViUInt16 mask, const Deadline &deadline);
// viSetBuf: the read and write buffers' sizes (after flushing them as
// viFlush(VI_READ_BUF) and viFlush(VI_WRITE_BUF) do); a size of 0 is a
// buffer of 1 byte, and the SIZE attribute says 1. VI_IO_IN_BUF and
// VI_IO_OUT_BUF: the interfaces' own queues belong to the kernel and keep
// their size: VI_WARN_NSUP_BUF. VI_ERROR_ALLOC: the buffer could not be
// made (the old one stays).
ViStatus setBuffer(ViSession vi, ViUInt16 mask, ViUInt32 size);

// The input side (formatted_in.cpp). viScanf/viVScanf: a scan of the
// session's read buffer under the session's time-out.
ViStatus scanSession(ViSession vi, const char *format, va_list *args);
// The same within a call that holds the session already (viQueryf's read
// half), under that call's deadline; checked: the format has passed
// checkScanFormat already.
ViStatus scanOn(DeviceAccess &dev, const char *format, va_list *args, const Deadline &deadline,
                bool checked);
// viSScanf/viVSScanf: a scan of the caller's NUL-terminated string, the NUL
// acting as END; no device I/O.
ViStatus scanString(ViSession vi, const ViByte *text, const char *format, va_list *args);
// viQueryf/viVQueryf: the read buffer emptied, writeFmt formatted into the
// write buffer and flushed with END, then readFmt scanned from the reply,
// under one deadline; the arguments of both halves from *args.
ViStatus querySession(ViSession vi, const char *writeFmt, const char *readFmt, va_list *args);
// viBufRead: up to count bytes from the read buffer, refilled from the
// device; VI_SUCCESS (END), VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT as viRead.
ViStatus bufferRead(ViSession vi, ViByte *buf, ViUInt32 count, ViUInt32 *got);

}  // namespace visa
