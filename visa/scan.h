// scan.h - the input side of formatted I/O: viScanf's format language over any source of
// bytes, with no session in it. viScanf/viQueryf hand it a source over a session's read
// buffer, viSScanf one over the caller's string (MemoryScanSource).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "visa.h"

namespace visa {

// Where a scan takes its bytes: a session's read buffer refilled from the device, or a
// caller's string (viSScanf).
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  // The next byte without taking it; -1 once the message has ended (the byte that carried END
  // was taken), or input failed (status() says how).
  virtual int peek() = 0;
  virtual void take() = 0;                              // takes the byte peek() gave
  // Takes up to n bytes into dst (nullptr: discard them), stopping after the byte that carries
  // END; returns how many were taken (for block data). termCharIsData: a termination
  // character that ended a read from the device does not end the message here (a definite
  // block's data, raw binary); peek() and take() always stop at it.
  virtual std::size_t takeBytes(ViByte *dst, std::uint64_t n, bool termCharIsData) = 0;
  // VI_SUCCESS, or the failure that ended input (VI_ERROR_TMO, _IO, ...).
  virtual ViStatus status() const = 0;
  virtual std::size_t consumed() const = 0;             // bytes taken so far in this call (for %n)
};

// Scans per the viScanf format language, storing through args. Returns VI_SUCCESS (also when the
// message ended before the format was used up), VI_ERROR_INV_FMT / VI_ERROR_NSUP_FMT (format),
// the source's failure status, or the documented mismatch status.
ViStatus scanFormat(ScanSource &in, const char *format, va_list *args);

// The up-front check of a whole format alone (viQueryf checks its scan format before sending):
// VI_SUCCESS, VI_ERROR_INV_FMT, VI_ERROR_NSUP_FMT, VI_ERROR_INV_PARAMETER (no format).
ViStatus checkScanFormat(const char *format);
// scanFormat for a format that checkScanFormat has passed.
ViStatus scanCheckedFormat(ScanSource &in, const char *format, va_list *args);

/* The scanning rules, as viScanf, viVScanf, viSScanf, viVSScanf and viQueryf apply them:
 *
 * The whole format is checked before any input is read: a malformed format gives
 * VI_ERROR_INV_FMT and a conversion given a modifier it cannot take VI_ERROR_NSUP_FMT, with no
 * input taken and no argument stored.
 *   VI_ERROR_INV_FMT: an unknown conversion code; a format ending inside a specifier or inside
 *     %[...]; a width or count on a code that takes none (d, f, n, p families), an array size
 *     on a code that takes none (only d and f families do), a width of 0 or past 2^60; %b or %y
 *     without a count (unless suppressed: %*b skips a whole block, %*y the rest of the
 *     message); '#' sizes with '*' (a suppressed conversion takes no argument); anything
 *     between '%' and a second '%'; a backslash before anything but n r t \ " or 1-3 octal
 *     digits.
 *   VI_ERROR_NSUP_FMT: h l ll L z Z, !ob/!ol or @1 @2 @3 @H @Q @B on a code that does not take
 *     them (the list below), and %B (an output-only code).
 *
 * Input:
 *   White space in the format (blank, \t, \n, \r, FF, VT) skips any white space in the input.
 *   Other characters (also %% and backslash sequences) must match the next input byte.
 *   Conversions d i u o x X f e E g G s b p skip white space before their item; c t T [ ] y n
 *   do not.
 *   %d %u: an NR1, NR2 or NR3 number (sign, digits, point, exponent) or #H/#Q/#B followed by
 *     hexadecimal, octal or binary digits (letters in either case); a fraction is rounded to
 *     the nearest integer, halves away from zero. %i: as C's strtol with base 0 (0x hex, a
 *     leading 0 octal), %o octal digits, %x %X hex digits after an optional 0x; each also takes
 *     #H/#Q/#B. Values outside the stored type are clamped to its nearest end. h l ll store a
 *     short, long, long long (unsigned for u o x X). A number's text is at most 400 bytes.
 *   %f %e %E %g %G: NRf or #H/#Q/#B into a float (l: double, L: long double); too large for a
 *     float is an infinity.
 *   ,N / ,# with d and f families: up to N comma-separated elements into an array. ,# takes a
 *     pointer to int holding N, overwritten with the elements stored.
 *   %c: width bytes (default 1), white space included, no NUL added; an END sooner stores
 *     the bytes that came. %s: a word up to white space. %t: everything up to and including
 *     the byte that carried END. %T: up to and including the first LF (or END). %[set] /
 *     %[^set]: the longest run of bytes in (not in) the set, at least one; ']' first in the
 *     set is a member, a-z a range. For s t T [ ] the width is the buffer's size, NUL
 *     included: what does not fit is read and discarded to the item's end. No width: no limit,
 *     as in C. A '#' width (c s t T [ ]) takes a pointer to int with the size, overwritten
 *     with the bytes stored (NUL not counted), then the buffer.
 *   %b %hb %lb %llb %zb %Zb: an IEEE 488.2 arbitrary block, definite (#<n><length><data>) or
 *     indefinite (#0<data> up to END; a last LF carrying END is not data), elements of 8, 16,
 *     32, 64 bits, 32-bit or 64-bit IEEE floats, big-endian on the wire, stored in host order.
 *     The count (digits or '#': a pointer to long with the maximum, overwritten with the
 *     elements stored) is the array's size in elements: a longer block is read to its end and
 *     the rest discarded, never stored. A termination character inside a definite block is
 *     data. A trailing part of an element is discarded.
 *   %y %hy %ly %lly (also z Z): raw binary, count elements (same count forms), big-endian
 *     (!ob, default) or little-endian (!ol); an END sooner stores the elements that came.
 *     %*y with no count passes over the rest of the message.
 *   %n: the bytes taken so far in this call (int; h short, l long, ll long long). %p: a
 *     pointer as %x reads it.
 *   '*' after '%': the item is read and nothing stored; no argument is used.
 *
 * End of message: the message ends with the byte that carried END or, on a session, the
 * termination character that ended a device read (VI_ATTR_TERMCHAR_EN); inside a definite
 * block's data and a counted %y a termination character is data and the reads go on. When
 * the message ends before the format is used up, the conversion that needed more input
 * stores nothing and the call returns VI_SUCCESS with it and every later argument untouched
 * (%n still stores at the end). A new scan that finds only white space left from the
 * previous message (its END among it) passes over it and reads the device again: two
 * viScanf(vi, "%d") on the replies "1\n" and "2\n" get 1 and 2.
 *
 * Input that does not match the format (a literal that differs, a number's text that is not
 * one, a missing block header, a number, block or array cut short by END): the call returns
 * VI_ERROR_RAW_RD_PROT_VIOL. The failing conversion and every later one store nothing; the
 * arguments before it hold their values; the byte that did not match and everything after it
 * stay unread, for the next scan (bytes of an item begun but malformed are taken). One
 * exception: a definite block whose message ends before its declared length gives
 * VI_ERROR_RAW_RD_PROT_VIOL with the bytes that came stored and the '#' count, if any, set
 * to the whole elements among them.
 *
 * A '#' size argument below 1 (below 0 for the counts of %b and %y), or a null pointer where
 * a conversion stores, is VI_ERROR_INV_PARAMETER, with nothing read for that conversion.
 *
 * A block header has at most nine length digits: no length reaches 10^9, and whatever a
 * length claims, nothing is allocated for it; data past the array is read in small pieces
 * and dropped, and a device that stops sending ends the call at its time-out.
 *
 * On a session (viScanf, viQueryf) bytes left after the scan stay in the read buffer for the
 * next scan or viBufRead, unless VI_ATTR_RD_BUF_OPER_MODE is VI_FLUSH_ON_ACCESS (dropped
 * when each scan ends); a time-out empties it, as do viClear and viFlush.
 *
 * Input failure (time-out, lost connection, I/O error) ends the scan with that status; the
 * arguments stored before it keep their values.
 */

// An IEEE 488.2 arbitrary block's header: '#', then '0' (indefinite: data up to END) or a digit
// n from 1 to 9 and n decimal digits giving the data's length in bytes.
struct BlockHeader {
  enum class State { Incomplete, Complete, Malformed };
  State state = State::Incomplete;
  bool indefinite = false;
  std::uint64_t length = 0;     // definite: the data's length in bytes
  std::size_t headerBytes = 0;  // Complete: the header's own length
};

// The block decoder: the header at the start of bytes[0, size). Incomplete when every byte
// given may begin a header but it is not whole yet; Malformed at the first byte that cannot.
BlockHeader decodeBlockHeader(const ViByte *bytes, std::size_t size);

// A source over bytes in memory (viSScanf's string; the tests). After the last byte: with
// afterLast VI_SUCCESS, that byte carried END; otherwise input fails with afterLast.
class MemoryScanSource : public ScanSource {
 public:
  MemoryScanSource(const ViByte *bytes, std::size_t size, ViStatus afterLast = VI_SUCCESS)
      : bytes_(bytes), size_(size), afterLast_(afterLast) {}
  int peek() override { return pos_ < size_ ? bytes_[pos_] : -1; }
  void take() override {
    if (pos_ < size_) ++pos_;
  }
  std::size_t takeBytes(ViByte *dst, std::uint64_t n, bool termCharIsData) override;
  ViStatus status() const override { return pos_ < size_ ? VI_SUCCESS : afterLast_; }
  std::size_t consumed() const override { return pos_; }

 private:
  const ViByte *bytes_;
  std::size_t size_;
  ViStatus afterLast_;
  std::size_t pos_ = 0;
};

}  // namespace visa
