// printf.h - the output side of formatted I/O: viPrintf's format language
// into any sink of bytes, with no session in it. viPrintf/viQueryf hand it a
// sink over a session's write buffer, viSPrintf one over the caller's buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "visa.h"

namespace visa {

// Where formatted bytes go.
class PrintSink {
 public:
  virtual ~PrintSink() = default;
  // Takes the next n bytes of the message. VI_SUCCESS, or the failure (a
  // device's, when a full buffer went out) that stops the formatting.
  virtual ViStatus put(const ViByte *bytes, std::size_t n) = 0;
  // The message ends with the last byte put: the LF of the format's \n, or
  // the LF that closes a %B block. VI_SUCCESS or the failure of sending it.
  virtual ViStatus end() = 0;
  // Whether the format stops where the message ends (viSPrintf: the rest
  // of the format is ignored) or goes on with the next message (a device).
  virtual bool stopsAtEnd() const { return false; }
};

// Checks the whole format, using no argument: VI_SUCCESS, VI_ERROR_INV_FMT or
// VI_ERROR_NSUP_FMT, by the rules below.
ViStatus checkPrintFormat(const char *format);

// Formats per format, taking the arguments from *args (which is left after
// the last one used, for viQueryf's read half), into sink. The format and
// then the arguments are checked before the first byte goes to the sink: a
// failure of either puts nothing. *count (may be null): the bytes formatted.
// VI_SUCCESS; VI_ERROR_INV_FMT, VI_ERROR_NSUP_FMT (the format);
// VI_ERROR_INV_PARAMETER (an argument, below); the sink's failure.
ViStatus printFormat(PrintSink &sink, const char *format, va_list *args,
                     std::size_t *count = nullptr);

// A sink into memory the caller sized (viSPrintf's buffer: no bound is
// given, as with sprintf); stops at the message's end.
class MemoryPrintSink : public PrintSink {
 public:
  explicit MemoryPrintSink(ViByte *buf) : buf_(buf) {}
  ViStatus put(const ViByte *bytes, std::size_t n) override;
  ViStatus end() override { return VI_SUCCESS; }
  bool stopsAtEnd() const override { return true; }
  std::size_t size() const { return n_; }

 private:
  ViByte *buf_;
  std::size_t n_ = 0;
};

// A sink into a string, recording the message's ends as "<END>" (tests,
// fuzzing).
class StringPrintSink : public PrintSink {
 public:
  ViStatus put(const ViByte *bytes, std::size_t n) override {
    text.append(reinterpret_cast<const char *>(bytes), n);
    return VI_SUCCESS;
  }
  ViStatus end() override {
    text += "<END>";
    return VI_SUCCESS;
  }
  std::string text;
};

/* The formatting rules, as viPrintf, viVPrintf, viSPrintf, viVSPrintf and
 * viQueryf's write half apply them:
 *
 * Ordinary characters go out as they are. The format's LF (\n, also as
 * the two characters backslash and n) ends the message: the LF goes out
 * with END (where VI_ATTR_SEND_END_EN allows). \r \t \\ \" and a
 * backslash with 1-3 octal digits (at most \377) give that byte. %% gives %.
 *
 * A specifier: % [flags] [width | count] [.precision] [,array-size]
 * [!ob | !ol] [length] code. Flags, in any order: - + space # 0, and one
 * of @1 @2 @3 @H @Q @B. Width, precision, array size and count are
 * digits or * (an argument, taken in that order before the value: int
 * width, int precision, int array size, long count).
 *   %d %i %u %o %x %X: int (h short, l long, ll long long), as C prints it.
 *   %f %e %E %g %G: double (L long double), as C prints it; precision
 *     0 to 4096.
 *   @1: an integer (NR1; a floating value truncated). @2: a fixed point
 *     number with at least one digit after the point (NR2). @3: exponent
 *     form with E (NR3). @H @Q @B: #H, #Q or #B and the value's hex
 *     (upper case), octal or binary digits (a negative value as its two's
 *     complement at its type's width; a floating value truncated to a long
 *     long); the precision is the least count of digits, the width counts
 *     the prefix. Precision with @2 @3: digits after the point (default 6).
 *   ,N (d and f families): the argument points to the first of N
 *     elements (int/short/long/long long; float, l double, L long
 *     double), printed with the specifier, separated by commas.
 *   %c: one byte (an int). %s: a string, at most precision bytes of it.
 *   %p: a pointer as C prints it. %n: stores the bytes formatted so far
 *     into an int (h short, l long, ll long long).
 *   %b: an IEEE 488.2 definite-length block, #<n><length><data>, of count
 *     elements from the argument's array: bytes, h 16-bit, l 32-bit, ll
 *     64-bit, z 32-bit float, Z 64-bit double, each big-endian. %B: an
 *     indefinite block, #0<data>, then an LF with END. %y: the elements
 *     alone, big-endian (!ob, the default) or little-endian (!ol). The
 *     count of %b %B %y follows the % at once (%10b, %*hb); it is
 *     required. Every block's data is at most 999999999 bytes (what a
 *     definite block's length can say). An LF among the data never ends
 *     the message.
 *   Width pads on the left with blanks (on the right with -; with 0,
 *   numbers with zeros after their sign or prefix).
 *
 * VI_ERROR_INV_FMT, a malformed format: an unknown code; a format ending
 *   inside a specifier or after a lone backslash; a backslash before
 *   anything but n r t \ " or octal digits, or an octal value past 377;
 *   flags, width, precision, array size on a code that does not take them
 *   (only - and a width with c s p; flags + space # 0 and array sizes
 *   only with the d and f families; nothing but the count, !o and the
 *   length with b B y, nothing but the length with n); b B y without a
 *   count; a literal width, precision or array size past 2147483647;
 *   a block whose data would pass 999999999 bytes; two @ modifiers;
 *   anything between % and a second %.
 * VI_ERROR_NSUP_FMT, a specifier this library does not format: a length
 *   a code does not take (d family h l ll; f family l L; b B y h l ll z Z;
 *   n h l ll; none for c s p), @ on other codes than the d and f families,
 *   !ob/!ol on other codes than y, a number's precision past 4096, and
 *   the input-only codes %t %T %[.
 * VI_ERROR_INV_PARAMETER, an argument: a null string, %n or block
 *   pointer (a block of 0 elements may have none), a * array size or count
 *   below 0 (a * width below 0 means -, a * precision below 0 none, as in
 *   C), a * count whose block data would pass 999999999 bytes, or a * number
 *   precision past 4096.
 */

}  // namespace visa
