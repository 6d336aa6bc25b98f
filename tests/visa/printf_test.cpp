// viPrintf's format language (printf.h) into a string: each conversion with
// its modifiers against the bytes it gives, blocks, the message's end, and
// every malformed or unsupported format with its status.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "printf.h"

namespace {

// The bytes formatted, message ends shown as <END>; a failure as "!<status>".
std::string out(const char *format, ...) {
  // printFormat takes a pointer to the va_list and consumes arguments through it. A failure shows
  // as "!" with eight hex digits, plus " and bytes" if anything reached the sink, so a failure
  // that put bytes never equals failed(status).
  va_list ap;
  va_start(ap, format);
  visa::StringPrintSink sink;
  const ViStatus st = visa::printFormat(sink, format, &ap);
  va_end(ap);
  if (st != VI_SUCCESS) {
    char text[32];
    std::snprintf(text, sizeof text, "!%08X", static_cast<unsigned>(st));
    return text + std::string(sink.text.empty() ? "" : " and bytes");
  }
  return sink.text;
}

// The failure text out gives when nothing reached the sink.
std::string failed(ViStatus st) {
  char text[32];
  std::snprintf(text, sizeof text, "!%08X", static_cast<unsigned>(st));
  return text;
}

struct Case {
  const char *format;
  std::string got;
  std::string expected;
};

void check(const Case *cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "call out(" << cases[i].format << ")";
}

// The argument list is stringized for the failure message, and out runs while the array is built,
// so every row is formatted before any is compared.
#define ROW(expected, ...) Case{#__VA_ARGS__, out(__VA_ARGS__), expected}

TEST(PrintFormat, IntegersWithModifiersWidthsAndPrecisions) {
  // Besides the C forms: @1 prints an integer; @2 and @3 give fixed and exponent forms (12 gives
  // 12.000000, and 15 with .2 gives 1.50E+01); @H, @Q and @B prefix #H, #Q and #B. -1 in hex is
  // #HFFFFFFFF, or #HFFFF with h, and the width counts the prefix, so "  #HA" is 5 chars.
  const Case cases[] = {
      ROW("42", "%d", 42),
      ROW("-7|-7", "%i|%d", -7, -7),
      ROW("4294967295", "%u", -1),
      ROW("65535 -1", "%hu %hd", 0xFFFF, 0xFFFF),
      ROW("9223372036854775807", "%lld", 9223372036854775807LL),
      ROW("-2147483649", "%ld", -2147483649L),
      ROW("17 ff FF 0xff", "%o %x %X %#x", 15, 255, 255, 255),
      ROW("   42|42   |00042|+42| 42", "%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42),
      ROW("-0042|  007", "%05d|%5.3d", -42, 7),
      ROW("   -5|-5   ", "%*d|%*d", 5, -5, -5, -5),
      ROW("0x002a", "%#06x", 42),
      ROW("12", "%@1d", 12),
      ROW("12.000000|1.50E+01", "%@2d|%@3.2d", 12, 15),
      ROW("#HFF|#Q17|#B101|#HFFFFFFFF|#H00FF", "%@Hd|%@Qd|%@Bd|%@Hd|%@H.4d", 255, 15, 5, -1, 255),
      ROW("#HFFFF", "%@Hhd", -1),
      ROW("  #HA", "%@H5d", 10),
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST(PrintFormat, FloatingPointForms) {
  long double big = 1.5L;
  // @1 with a floating value drops the fraction toward zero: -2.9 gives -2, -0.5 gives 0, 7.99
  // gives 7. @H and @B truncate the same way, so 31.9 becomes #H1F, and NaN still prints as nan.
  const Case cases[] = {
      ROW("3.141593", "%f", 3.14159265),
      ROW("3.14|3.1416|3", "%.2f|%.4lf|%.0f", 3.14159, 3.14159, 3.14159),
      ROW("1.500000e+00 1.5E+00 0.5 2.5E+10", "%e %.1E %g %G", 1.5, 1.5, 0.5, 2.5e10),
      ROW("1.50", "%.2Lf", big),
      ROW("  1.5|1.5  |001.5|+1.5", "%5.1f|%-5.1f|%05.1f|%+.1f", 1.5, 1.5, 1.5, 1.5),
      ROW("-2|0|7", "%@1f|%@1f|%@1f", -2.9, -0.5, 7.99),
      ROW("2.500000|2.0|1.2345E-67", "%@2f|%@2.0f|%@3.4f", 2.5, 2.0, 1.2345e-67),
      ROW("#H1F|#B11", "%@Hf|%@Bf", 31.9, 3.2),
      ROW("nan", "%@1f", __builtin_nan("")),
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST(PrintFormat, ArraysAreCommaSeparated) {
  int ints[] = {1, -2, 3};
  short shorts[] = {-1, 7};
  long longs[] = {100000L, 5};
  long long llongs[] = {1LL << 40};
  float floats[] = {0.5f, 1.25f};
  double doubles[] = {2.5, -1};
  long double ldoubles[] = {3.5L};
  // The count after the comma, or from an int argument with *, gives the number of elements. A
  // width before the comma pads each element. f reads float elements, lf reads double, Lf reads
  // long double, and a count of 0 writes nothing.
  const Case cases[] = {
      ROW("1,-2,3", "%,3d", ints),
      ROW("1,-2", "%,*d", 2, ints),
      ROW("  1, -2,  3", "%3,3d", ints),
      ROW("-1,7|100000,5|1099511627776", "%,2hd|%,2ld|%,1lld", shorts, longs, llongs),
      ROW("0.50,1.25|2.5,-1.0|3.5", "%.2,2f|%.1,2lf|%.1,1Lf", floats, doubles, ldoubles),
      ROW("#H1,#HFFFFFFFE", "%@H,2d", ints),
      ROW("[]", "[%,0d]", ints),
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST(PrintFormat, CharactersStringsCountsAndEscapes) {
  int n = -1;
  short hn = -1;
  long long lln = -1;
  // Backslash escapes in the format are the formatter's own (\101 is octal). Both an escaped and a
  // literal newline end a message, shown as <END>, and each %n form stores 9, the bytes written
  // before it.
  const Case cases[] = {
      ROW("A|  B|C  ", "%c|%3c|%-3c", 'A', 'B', 'C'),
      ROW("abc|  abc|abc  |ab|   ab", "%s|%5s|%-5s|%.2s|%5.*s", "abc", "abc", "abc", "abc", 2,
          "abc"),
      ROW("100%", "%d%%", 100),
      ROW("a\r\tb\\\"\001\101z", "a\\r\\tb\\\\\\\"\\1\\101z"),
      ROW("x\n<END>y\n<END>", "x\\ny\n"),
      ROW("FREQ 1000", "FREQ %d%n%hn%lln", 1000, &n, &hn, &lln),
  };
  check(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(hn, 9);
  EXPECT_EQ(lln, 9);
}

TEST(PrintFormat, BlocksAreBigEndianWithTheirHeader) {
  const unsigned char bytes[] = {'a', '\n', 'c', 0, 0xFF};
  const std::uint16_t words[] = {0x0102, 0xA0B0};
  const std::uint32_t longs[] = {0x01020304};
  const std::uint64_t quads[] = {0x0102030405060708ULL};
  const float floats[] = {1.0f};
  const double doubles[] = {-2.0};
  // A definite block is '#', the number of digits in the length, the length, then the data
  // big-endian: 5 bytes give #15, 12 give #212, and float 1.0 gives 3F 80 00 00. B writes #0, the
  // data, and a newline ending the message; y writes raw data, little-endian after !ol.
  const Case cases[] = {
      ROW(std::string("#15a\nc\0\xFF", 8), "%5b", bytes),
      ROW("#14\x01\x02\xA0\xB0", "%2hb", words),
      ROW("#14\x01\x02\x03\x04|#18\x01\x02\x03\x04\x05\x06\x07\x08", "%1lb|%1llb", longs, quads),
      ROW(std::string("#14\x3F\x80\0\0|#18\xC0\0\0\0\0\0\0\0", 19), "%1zb|%1Zb", floats, doubles),
      ROW("#10", "%0b", nullptr),
      ROW("#212abcdefghijkl", "%*b", 12L, "abcdefghijkl"),
      ROW("#0a\nc\n<END>", "%3B", bytes),
      ROW("\x01\x02\xA0\xB0|\x02\x01\xB0\xA0", "%2hy|%2!olhy", words, words),
      ROW("\x04\x03\x02\x01", "%!ol1ly", longs),
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST(PrintFormat, MalformedAndUnsupportedFormatsPutNothing) {
  // Every row expects exactly failed(status) with no " and bytes", so a format that put anything
  // before failing would not match.
  const std::string inv = failed(VI_ERROR_INV_FMT), nsup = failed(VI_ERROR_NSUP_FMT);
  const std::string param = failed(VI_ERROR_INV_PARAMETER);
  int a[2] = {};
  const Case cases[] = {
      ROW(inv, "ok %q", 1),  ROW(inv, "ok %", 1),       ROW(inv, "%5%"),
      ROW(inv, "%b", a),     ROW(inv, "%.2b", a),       ROW(inv, "%-3b", a),
      ROW(inv, "%,3s", "x"), ROW(inv, "%+s", "x"),      ROW(inv, "%.2c", 'x'),
      ROW(inv, "%5n", a),    ROW(inv, "%,c", 1),        ROW(inv, "%@X d", 1),
      ROW(inv, "%@1@2d", 1), ROW(inv, "%!ox y", a),     ROW(inv, "\\q"),
      ROW(inv, "\\"),        ROW(inv, "\\400"),          ROW(inv, "%1000000000b", a),
      ROW(inv, "%3000000000d", 1), ROW(inv, "%hhd", 1),    ROW(inv, "%5@Hd", 1),
      ROW(nsup, "%t", a),    ROW(nsup, "%T", a),         ROW(nsup, "%[a]", a),
      ROW(nsup, "%hf", 1.0), ROW(nsup, "%Ld", 1),        ROW(nsup, "%zd", 1),
      ROW(nsup, "%lc", 1),   ROW(nsup, "%ls", "x"),     ROW(nsup, "%2Lb", a),
      ROW(nsup, "%@Hs", "x"), ROW(nsup, "%!ol2b", a),   ROW(nsup, "%.5000f", 1.0),
      ROW(param, "%s", static_cast<char *>(nullptr)),
      ROW(param, "%n", static_cast<int *>(nullptr)),
      ROW(param, "%2b", static_cast<char *>(nullptr)),  ROW(param, "%*b", -1L, a),
      ROW(param, "%*hb", 500000000L, a),                ROW(param, "%,*d", -1, a),
      // A count of 10^12 reads nothing past the array: refused, whatever the form.
      ROW(inv, "%1000000000000b", a),  ROW(inv, "%1000000000000y", a),
      ROW(inv, "%10000000000000B", a), ROW(inv, "%250000000ly", a),
      ROW(param, "%*B", 1000000000000L, a), ROW(param, "%*y", 1000000000L, a),
      ROW(param, "%.*f", 5000, 1.0),
      // Checked before the first byte: a fault late in the format puts nothing.
      ROW(param, "*RST\n%d %s", 1, static_cast<char *>(nullptr)),
      ROW(inv, "*RST\n%d %q", 1),
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

// The check needs no arguments, so it covers only the format's own grammar; a null format is a
// parameter error.
TEST(PrintFormat, TheFormatIsCheckedWithoutArguments) {
  EXPECT_EQ(visa::checkPrintFormat("%d %s %,3lf %10!olhy %*B\n"), VI_SUCCESS);
  EXPECT_EQ(visa::checkPrintFormat("%d\n%q"), VI_ERROR_INV_FMT);
  EXPECT_EQ(visa::checkPrintFormat(nullptr), VI_ERROR_INV_PARAMETER);
}

// MemoryPrintSink gets only the buffer's start, so formats here stay well under 64 bytes. The
// result is the first size() bytes, or failed(status).
std::string intoMemory(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  visa::MemoryPrintSink sink(reinterpret_cast<ViByte *>(buf));
  const ViStatus st = visa::printFormat(sink, format, &ap);
  va_end(ap);
  return st == VI_SUCCESS ? std::string(buf, sink.size()) : failed(st);
}

// viSPrintf's sink: the message's end stops the format, and the arguments
// after it are neither used nor checked.
TEST(PrintFormat, AStringEndsAtTheFirstMessageEnd) {
  // Through out, a null %s after the first newline fails before any byte; here the format stops at
  // the newline and the null string is never looked at.
  EXPECT_EQ(intoMemory("A %d\nB %s", 1, static_cast<char *>(nullptr)), "A 1\n");
  EXPECT_EQ(intoMemory("%2B tail %d", "xy", 5), "#0xy\n");
}

// The 100000 and 70000 bytes of padding are checked by size alone; 70001 includes the "|".
TEST(PrintFormat, HugeWidthsPadWithoutAllocating) {
  const std::string s = out("%*d", 100000, 7);
  ASSERT_EQ(s.size(), 100000u);
  EXPECT_EQ(s.substr(99998), " 7");
  EXPECT_EQ(out("%-*s|", 70000, "x").size(), 70001u);
}

}  // namespace
