// viScanf's format language (scan.h) over bytes in memory: each conversion
// with its modifiers, the up-front format check, mismatches, the end of the
// message before the format is used up, blocks of every kind (too long for the
// array, lying length), and the block header decoder.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "scan.h"

namespace {

using visa::MemoryScanSource;

// The status these tests expect whenever the input does not fit the format: a wrong byte, a
// malformed number, or the message ending inside a conversion that needs more.
constexpr ViStatus kMismatch = VI_ERROR_RAW_RD_PROT_VIOL;

// Scans input (its last byte carrying END, or followed by the failure
// afterLast) with format; *taken: the bytes the scan took.
ViStatus scanWith(const std::string &input, ViStatus afterLast, std::size_t *taken,
                  const char *format, ...) {
  MemoryScanSource src(reinterpret_cast<const ViByte *>(input.data()), input.size(), afterLast);
  va_list ap;
  va_start(ap, format);
  // scanFormat takes the va_list by pointer and pulls one argument per conversion. va_end has to
  // run before the return, so the status is held in st.
  const ViStatus st = visa::scanFormat(src, format, &ap);
  va_end(ap);
  // consumed() is read even when the scan failed. Tests can then check how much a failed scan
  // took: 0 for a rejected format, 3 for the malformed "1e+".
  if (taken) *taken = src.consumed();
  return st;
}

// In SCAN the input's last byte carries END and nothing fails after it. The count of bytes taken
// is dropped.
#define SCAN(input, ...) scanWith(input, VI_SUCCESS, nullptr, __VA_ARGS__)

// want is a long long so that every stored type, from short to long long, widens into it for one
// comparison.
struct IntCase {
  const char *format;
  const char *input;
  long long want;
};

// Each integer code and length through one stored type per length.
TEST(Scan, IntegerConversionsAndModifiers) {
  // The table shows that numbers are rounded, not cut: "1.5" gives 2, "-2.5" gives -3, "2.49"
  // gives 2. Values out of range clamp to the stored type's limits, so "99999999999" gives INT_MAX
  // and "%hu" on "-1" gives 0. The #H, #Q and #B prefixes set base 16, 8 and 2, so "#Q17" gives
  // 15.
  const IntCase cases[] = {
      {"%d", "42", 42},          {"%d", "  -17", -17},      {"%d", "+8", 8},
      {"%d", "1.5", 2},          {"%d", "-2.5", -3},        {"%d", "2.49", 2},
      {"%d", "1.2E2", 120},      {"%d", "12e-1", 1},        {"%d", "#HFF", 255},
      {"%d", "#hff", 255},       {"%d", "#Q17", 15},        {"%d", "#B101", 5},
      {"%d", "-#H10", -16},      {"%i", "0x1f", 31},        {"%i", "017", 15},
      {"%i", "-12", -12},        {"%o", "17", 15},          {"%x", "0xFF", 255},
      {"%X", "ff", 255},         {"%x", "#B11", 3},         {"%u", "7", 7},
      {"%d", "99999999999", INT_MAX},                       {"%d", "-99999999999", INT_MIN},
      {"%d", "1e300", INT_MAX},  {"%hd", "40000", SHRT_MAX}, {"%hd", "-123", -123},
      {"%hu", "-1", 0},          {"%hx", "#HFFFFF", USHRT_MAX},
      {"%ld", "-9000000000", -9000000000L},                 {"%lx", "deadbeef", 0xdeadbeefL},
      {"%lld", "9223372036854775807", LLONG_MAX},
      {"%lld", "-9223372036854775808", LLONG_MIN},
      {"%lld", "99999999999999999999999", LLONG_MAX},
      {"%ld", "-12555555555555555555555", LONG_MIN},        {"%@1d", "12", 12},
      {"%@Hd", "#H1A", 26},
  };
  for (const IntCase &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.input);
    const std::string f = c.format;
    // mod is the character just before the conversion code. "%hd" gives 'h', "%lld" gives 'l', and
    // "%d" gives 0 because its size is 2. For "%@1d" it is '1', so that case stores into an int.
    const char mod = f.size() > 2 ? f[f.size() - 2] : 0;
    // Only the 'h' branch uses this, choosing unsigned short over short; the long and int cases
    // fit their wants in signed types.
    const bool uns = std::strchr("uoxX", f.back()) != nullptr;
    long long got = 0;
    if (mod == 'h' && uns) {
      // Each v starts at 1, not 0. A conversion that stored nothing therefore cannot pass the case
      // whose want is 0 ("%hu" on "-1").
      unsigned short v = 1;
      ASSERT_EQ(SCAN(c.input, c.format, &v), VI_SUCCESS);
      got = v;
    } else if (mod == 'h') {
      short v = 1;
      ASSERT_EQ(SCAN(c.input, c.format, &v), VI_SUCCESS);
      got = v;
    } else if (mod == 'l' && f.find("ll") != std::string::npos) {
      long long v = 1;
      ASSERT_EQ(SCAN(c.input, c.format, &v), VI_SUCCESS);
      got = v;
    } else if (mod == 'l') {
      long v = 1;
      ASSERT_EQ(SCAN(c.input, c.format, &v), VI_SUCCESS);
      got = v;
    } else {
      int v = 1;
      ASSERT_EQ(SCAN(c.input, c.format, &v), VI_SUCCESS);
      got = v;
    }
    EXPECT_EQ(got, c.want);
  }
  // ULLONG_MAX and 0xFFFFFFFF do not fit the table's long long want, so these two are checked on
  // their own.
  unsigned long long big = 0;
  EXPECT_EQ(SCAN("18446744073709551615", "%llu", &big), VI_SUCCESS);
  EXPECT_EQ(big, ULLONG_MAX);
  unsigned u = 0;
  EXPECT_EQ(SCAN("#HFFFFFFFF", "%u", &u), VI_SUCCESS);
  EXPECT_EQ(u, 0xFFFFFFFFu);
}

// With no modifier the value is stored as a float, with l as a double and with L as a long double.
// The e, E, g and G codes take the same input as f, #H prefix included.
TEST(Scan, RealConversionsAndModifiers) {
  float f = 0;
  double d = 0;
  long double ld = 0;
  EXPECT_EQ(SCAN("1.5", "%f", &f), VI_SUCCESS);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(SCAN("-2.5e-3", "%lf", &d), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(d, -2.5e-3);
  EXPECT_EQ(SCAN("+1.000000000000000000001E+02", "%Lg", &ld), VI_SUCCESS);
  EXPECT_NEAR(static_cast<double>(ld), 100.0, 1e-12);
  EXPECT_EQ(SCAN("#H10", "%le", &d), VI_SUCCESS);
  EXPECT_EQ(d, 16.0);
  EXPECT_EQ(SCAN("12", "%lE", &d), VI_SUCCESS);
  EXPECT_EQ(d, 12.0);
  EXPECT_EQ(SCAN(".5", "%lG", &d), VI_SUCCESS);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(SCAN("0.1 0.1", "%lf%f", &d, &f), VI_SUCCESS);  // rounded once, at the stored type
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(f, 0.1f);
  // A real that overflows float becomes an infinity that keeps its sign. It does not clamp the way
  // the integer conversions do.
  EXPECT_EQ(SCAN("1e99", "%f", &f), VI_SUCCESS);
  EXPECT_TRUE(std::isinf(f) && f > 0);
  EXPECT_EQ(SCAN("-1e99", "%f", &f), VI_SUCCESS);
  EXPECT_TRUE(std::isinf(f) && f < 0);
  // A run of digits with no point or exponent, too long for any integer type, is still read as a
  // real.
  EXPECT_EQ(SCAN("100000000000000000000000000000", "%lf", &d), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(d, 1e29);
}

TEST(Scan, ArraysStopAtTheirSizeOrAMissingComma) {
  int a[4] = {9, 9, 9, 9};
  char rest[8] = {};
  // "%,3d" takes exactly three comma-separated elements and leaves ",4" for %s.
  EXPECT_EQ(SCAN("1,2,3,4", "%,3d%s", a, rest), VI_SUCCESS);
  // The weighted sum 1 + 2*10 + 3*100 = 321 checks every value and its position in one comparison.
  EXPECT_EQ(a[0] + a[1] * 10 + a[2] * 100, 321);
  // a[3] keeping 9 shows nothing is stored past the count.
  EXPECT_EQ(a[3], 9);
  EXPECT_STREQ(rest, ",4");

  double d[5] = {};
  int n = 5;
  // With "#" the element count comes in through &n (the array's capacity, 5) and the number read
  // goes back out. The list ends at "2" because ';' is not a comma, and the format's literal ';'
  // then matches it.
  EXPECT_EQ(SCAN("1.5, 2;x", "%,#lf;", &n, d), VI_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], 2.0);

  short h[3] = {7, 7, 7};
  EXPECT_EQ(SCAN("1,2,", "%,3hd", h), kMismatch);  // cut short by END: nothing stored
  EXPECT_EQ(h[0], 7);
  n = 0;
  // With "#", a count of 0 is refused as an invalid parameter, not read as an empty array.
  EXPECT_EQ(SCAN("1", "%,#d", &n, a), VI_ERROR_INV_PARAMETER);
  // "*" reads 4 and 5 without an argument. The literal comma and %d then give 6.
  EXPECT_EQ(SCAN("4,5,6", "%*,2d,%d", &n), VI_SUCCESS);
  EXPECT_EQ(n, 6);
}

struct TextCase {
  const char *format;
  const char *input;
  const char *want;  // stored
  const char *rest;  // what a following %t sees
};

TEST(Scan, CharsStringsAndSets) {
  const TextCase cases[] = {
      {"%s", "  hello world", "hello", " world"},
      {"%6s", "abcdefgh rest", "abcde", " rest"},  // excess read and dropped to the white space
      {"%t", "line one\n", "line one\n", ""},
      {"%5t", "line one\n", "line", ""},
      {"%T", "ab\ncd", "ab\n", "cd"},
      {"%[a-c]", "abcabd", "abcab", "d"},
      {"%[^,]", "xy,z", "xy", ",z"},
      {"%[]a]", "]a]b", "]a]", "b"},
      {"%3[^\\n]", "abcdef\nz", "ab", "\nz"},
      {"%3c", "ab cd", "ab ", "cd"},
      {"%c", " x", " ", "x"},
      {"%*s%s", "skip this", "this", ""},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.input);
    // got is zeroed so that EXPECT_STREQ ends within the buffer even if a conversion (%c here)
    // stores no NUL of its own.
    char got[32];
    std::memset(got, 0, sizeof got);
    char rest[32] = {};
    // The %t added to each format collects whatever the conversion left, which becomes the rest
    // column. Widths count the NUL: "%6s" stores five characters, "%5t" stores four.
    const std::string f = std::string(c.format) + "%t";
    EXPECT_EQ(SCAN(c.input, f.c_str(), got, rest), VI_SUCCESS);
    EXPECT_STREQ(got, c.want);
    EXPECT_STREQ(rest, c.rest);
  }
  char buf[8] = "zzzzzzz";
  int size = 4;
  // A count of 4 holds three characters and the NUL, so "wor" is stored and 3 is written back.
  EXPECT_EQ(SCAN("word more", "%#s", &size, buf), VI_SUCCESS);
  EXPECT_STREQ(buf, "wor");
  EXPECT_EQ(size, 3);
  size = 5;
  EXPECT_EQ(SCAN("ab", "%#c", &size, buf), VI_SUCCESS);  // END sooner: the bytes that came
  EXPECT_EQ(size, 2);
  size = 0;
  // A count of 0 leaves no room even for the NUL, so it is refused.
  EXPECT_EQ(SCAN("ab", "%#s", &size, buf), VI_ERROR_INV_PARAMETER);
  // A set that matches not even the first byte is a mismatch.
  EXPECT_EQ(SCAN("xyz", "%[0-9]", buf), kMismatch);
}

struct BadFormat {
  const char *format;
  ViStatus want;
};

// The whole format is checked first: nothing taken, nothing stored.
TEST(Scan, MalformedAndUnsupportedFormats) {
  const BadFormat cases[] = {
      {"%q", VI_ERROR_INV_FMT},     {"%", VI_ERROR_INV_FMT},      {"%l", VI_ERROR_INV_FMT},
      {"%5d", VI_ERROR_INV_FMT},    {"%5f", VI_ERROR_INV_FMT},    {"%5n", VI_ERROR_INV_FMT},
      {"%,3s", VI_ERROR_INV_FMT},   {"%,3b", VI_ERROR_INV_FMT},   {"%,d", VI_ERROR_INV_FMT},
      {"%b", VI_ERROR_INV_FMT},     {"%y", VI_ERROR_INV_FMT},     {"%*#s", VI_ERROR_INV_FMT},
      {"%*,#d", VI_ERROR_INV_FMT},  {"%5%", VI_ERROR_INV_FMT},    {"%*%", VI_ERROR_INV_FMT},
      {"\\q", VI_ERROR_INV_FMT},    {"\\", VI_ERROR_INV_FMT},     {"%[abc", VI_ERROR_INV_FMT},
      {"%[", VI_ERROR_INV_FMT},     {"%0s", VI_ERROR_INV_FMT},    {"%!x", VI_ERROR_INV_FMT},
      {"%2000000000000000000s", VI_ERROR_INV_FMT},                {"%@9d", VI_ERROR_INV_FMT},
      {"%hhd", VI_ERROR_INV_FMT},   {"%Ld", VI_ERROR_NSUP_FMT},   {"%hf", VI_ERROR_NSUP_FMT},
      {"%lls", VI_ERROR_NSUP_FMT},  {"%lc", VI_ERROR_NSUP_FMT},   {"%zd", VI_ERROR_NSUP_FMT},
      {"%!old", VI_ERROR_NSUP_FMT}, {"%3!olb", VI_ERROR_NSUP_FMT}, {"%@1s", VI_ERROR_NSUP_FMT},
      {"%B", VI_ERROR_NSUP_FMT},    {"%5B", VI_ERROR_NSUP_FMT},   {"%3Lb", VI_ERROR_NSUP_FMT},
  };
  for (const BadFormat &c : cases) {
    SCOPED_TRACE(c.format);
    // The leading "%d" would store 12 and take bytes if conversions ran before the check. v
    // staying 77 and taken staying 0 show the whole format is rejected first. v is passed twice so
    // that a second conversion has a target.
    const std::string f = std::string("%d") + c.format;
    int v = 77;
    // taken starts at 9 so that a 0 afterwards proves the scan wrote it.
    std::size_t taken = 9;
    EXPECT_EQ(scanWith("12 34", VI_SUCCESS, &taken, f.c_str(), &v, &v), c.want);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(taken, 0u);
  }
  // A null format is an invalid parameter, not a format error.
  EXPECT_EQ(visa::checkScanFormat(nullptr), VI_ERROR_INV_PARAMETER);
  // One format packs many accepted forms: suppression, a byte-order modifier, counted arrays, a
  // set, and backslash escapes. The check passes it without any input.
  EXPECT_EQ(visa::checkScanFormat("%d %*y %3!oly %,#Lf %#[a-z] \\n%% \\101\\\""), VI_SUCCESS);
}

// A mismatch stops at the failing conversion; the byte that did not match
// stays for the next scan. The message's end stops the scan with success.
TEST(Scan, MismatchAndEndOfMessage) {
  int a = 1, b = 2;
  char rest[16] = {};
  EXPECT_EQ(SCAN("abc", "%d", &a), kMismatch);
  EXPECT_EQ(a, 1);
  // a keeps the 5 read before the failing 'z', and b is never stored.
  EXPECT_EQ(SCAN("5 z9", "%d%d", &a, &b), kMismatch);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 2);
  std::size_t taken = 0;
  // The literal 'x' fails against 'y'. taken is 0, so the unmatched byte stays unread.
  EXPECT_EQ(scanWith("y5", VI_SUCCESS, &taken, "x%d", &a), kMismatch);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(scanWith("1e+x", VI_SUCCESS, &taken, "%d", &b), kMismatch);  // begun, malformed: taken
  EXPECT_EQ(taken, 3u);
  EXPECT_EQ(SCAN("#Hz", "%d", &b), kMismatch);
  EXPECT_EQ(SCAN("-", "%d", &b), kMismatch);  // cut short by END
  EXPECT_EQ(b, 2);

  a = 1, b = 2;
  int n = -1;
  // "7\n" is all the input. The format's white space takes the LF, and the literal ',' then meets
  // the end of the message. That ends the scan with success rather than a mismatch.
  EXPECT_EQ(SCAN("7\n", "%d ,%d%n", &a, &b, &n), VI_SUCCESS);  // END mid-format
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(n, 2);  // %n still stores
  EXPECT_EQ(SCAN("", "%s", rest), VI_SUCCESS);
  EXPECT_STREQ(rest, "");

  // Input failure: its status, what came before kept.
  a = 1, b = 2;
  // Reading past "5 " gets the time-out passed as afterLast. That status is returned, and the 5
  // already stored stays.
  EXPECT_EQ(scanWith("5 ", VI_ERROR_TMO, nullptr, "%d %d", &a, &b), VI_ERROR_TMO);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(scanWith("abc", VI_ERROR_CONN_LOST, nullptr, "%t", rest), VI_ERROR_CONN_LOST);
  // A null argument for a storing conversion is an invalid parameter.
  EXPECT_EQ(SCAN("5", "%d", static_cast<int *>(nullptr)), VI_ERROR_INV_PARAMETER);
}

TEST(Scan, CountsAndPointers) {
  short h = 0;
  long l = 0;
  long long ll = 0;
  int x = 0;
  // %hn after "123" stores 3. %*[a-z] skips "abc" with no argument, and the %ln and %lln counts
  // then see all 6 bytes, each at its own width.
  EXPECT_EQ(SCAN("123abc", "%d%hn%*[a-z]%ln%lln", &x, &h, &l, &ll), VI_SUCCESS);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(l, 6);
  EXPECT_EQ(ll, 6);
  void *p = nullptr;
  EXPECT_EQ(SCAN("0x1234", "%p", &p), VI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p), 0x1234u);
}

// bin builds inputs from byte values. Bytes such as 0 would end a string literal early.
std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(Scan, DefiniteAndIndefiniteBlocks) {
  ViByte buf[16] = {};
  long count = 16;
  // The header is '#', then one digit giving the count of length digits, then the length 5; the
  // leading space is skipped. count goes in as the array's capacity of 16 and comes out as 5
  // elements.
  EXPECT_EQ(SCAN(" #15hello", "%#b", &count, buf), VI_SUCCESS);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "hello");

  std::uint16_t h[4] = {};
  count = 4;
  // "#0" starts an indefinite block, which runs to END. With %hb each element is two bytes, high
  // byte first, so 1,2 gives 0x0102.
  EXPECT_EQ(SCAN("#0" + bin({1, 2, 3, 4, '\n'}), "%#hb", &count, h), VI_SUCCESS);
  EXPECT_EQ(count, 2);  // the LF carrying END is not data
  EXPECT_EQ(h[0], 0x0102);
  EXPECT_EQ(h[1], 0x0304);

  std::uint32_t l[2] = {};
  std::uint64_t ll[1] = {};
  float z[1] = {};
  double zz[1] = {};
  // A fixed count of 1 without '#' reads one 4-byte element; l selects that size.
  EXPECT_EQ(SCAN("#14" + bin({0xDE, 0xAD, 0xBE, 0xEF}), "%1lb", l), VI_SUCCESS);
  EXPECT_EQ(l[0], 0xDEADBEEFu);
  EXPECT_EQ(SCAN("#18" + bin({1, 2, 3, 4, 5, 6, 7, 8}), "%1llb", ll), VI_SUCCESS);
  EXPECT_EQ(ll[0], 0x0102030405060708u);
  // z and Z read 4-byte and 8-byte reals, high byte first, as the expected 1.5 and 2.5 show.
  EXPECT_EQ(SCAN("#14" + bin({0x3F, 0xC0, 0, 0}), "%1zb", z), VI_SUCCESS);
  EXPECT_EQ(z[0], 1.5f);
  EXPECT_EQ(SCAN("#18" + bin({0x40, 0x04, 0, 0, 0, 0, 0, 0}), "%1Zb", zz), VI_SUCCESS);
  EXPECT_EQ(zz[0], 2.5);

  // A termination character inside a definite block is data; a trailing
  // part of an element is dropped.
  count = 4;
  // The five data bytes make two 2-byte elements, and the fifth byte, 12, is dropped. The LF (10)
  // inside the block becomes part of h[0], and the ';' after the block then matches.
  EXPECT_EQ(SCAN("#15" + bin({0, 10, 0, 11, 12}) + ";", "%#hb;", &count, h), VI_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(h[1], 11);
  int after = 0;
  // The first block stops after its three bytes. The indefinite one takes "xyz\n7" up to END, the
  // last byte, so %d finds no input and the scan still succeeds.
  EXPECT_EQ(SCAN("#13abc#0xyz\n7", "%*b%*b%d", &after), VI_SUCCESS);
  EXPECT_EQ(after, 0);  // the indefinite block ran to END: nothing left for %d
  // The definite block stops after "abc", so %d reads the 7 after the space.
  EXPECT_EQ(SCAN("#13abc 7", "%*b%d", &after), VI_SUCCESS);
  EXPECT_EQ(after, 7);
}

// A block longer than the array, and lying lengths: never stored past the
// array, read to its end so the next item is in step.
TEST(Scan, BlocksLongerThanTheArrayOrLying) {
  char buf[6] = "_____";
  long count = 4;
  int n = 0;
  // The header "#210" says two length digits, 10 bytes. Four bytes fit count and the other six are
  // read and dropped. %n then gives 4 header bytes + 10 data + ';' = 15.
  EXPECT_EQ(SCAN("#210abcdefghij;", "%#b;%n", &count, buf, &n), VI_SUCCESS);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buf), "abcd_");
  EXPECT_EQ(n, 15);

  std::memcpy(buf, "_____", 6);
  count = 3;
  // The indefinite block takes all 11 bytes ("#0", eight letters, LF) but stores only 3.
  EXPECT_EQ(SCAN("#0abcdefgh\n", "%#b%n", &count, buf, &n), VI_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(buf), "abc__");
  EXPECT_EQ(n, 11);

  // A definite block whose message ends early: what came, and a mismatch.
  std::memcpy(buf, "_____", 6);
  count = 5;
  // The header promises 5 bytes but only "hel" arrives before END. Those 3 are stored and counted,
  // and the short block is a mismatch.
  EXPECT_EQ(SCAN("#15hel", "%#b", &count, buf), kMismatch);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(buf), "hel__");
  count = 5;
  EXPECT_EQ(SCAN("#9999999999xy", "%#b", &count, buf), kMismatch);  // the largest header there is
  EXPECT_EQ(count, 2);
  // With a failure after the last byte, the block returns that status in place of the mismatch.
  EXPECT_EQ(scanWith("#9999999999xy", VI_ERROR_TMO, nullptr, "%#b", &count, buf), VI_ERROR_TMO);

  // These inputs have no '#', are cut short after '#' or after the digit count, have fewer length
  // digits than promised ("#312"), a non-digit count, or no length digit. count stays 5 each time.
  const char *bad[] = {"x15hello", "#", "#3", "#312", "#a", "#1"};
  for (const char *b : bad) {
    SCOPED_TRACE(b);
    count = 5;
    EXPECT_EQ(SCAN(b, "%#b", &count, buf), kMismatch);
    EXPECT_EQ(count, 5);
  }
  // A negative capacity is refused. A capacity of 0 succeeds and stores nothing.
  count = -1;
  EXPECT_EQ(SCAN("#15hello", "%#b", &count, buf), VI_ERROR_INV_PARAMETER);
  count = 0;
  EXPECT_EQ(SCAN("#15hello", "%#b", &count, buf), VI_SUCCESS);
  EXPECT_EQ(count, 0);
}

TEST(Scan, RawBinaryInEitherByteOrder) {
  std::uint16_t h[3] = {};
  const std::string in = bin({1, 2, 3, 4, 5});
  // y reads raw bytes with no header, high byte first by default. Two 2-byte elements use four
  // bytes and leave the fifth.
  EXPECT_EQ(SCAN(in, "%2hy", h), VI_SUCCESS);
  EXPECT_EQ(h[0], 0x0102);
  EXPECT_EQ(h[1], 0x0304);
  // !ol reverses the order to low byte first, so 1,2 becomes 0x0201.
  EXPECT_EQ(SCAN(in, "%2!olhy", h), VI_SUCCESS);
  EXPECT_EQ(h[0], 0x0201);
  long count = 3;
  // Five bytes hold only two whole 2-byte elements. count becomes 2 and the odd byte is not an
  // element.
  EXPECT_EQ(SCAN(in, "%#!obhy", &count, h), VI_SUCCESS);  // END sooner: whole elements that came
  EXPECT_EQ(count, 2);
  std::uint32_t l = 0;
  // The second l makes 4-byte elements, read low byte first: 0,0,1,0 gives 0x00010000.
  EXPECT_EQ(SCAN(bin({0, 0, 1, 0, 9}), "%1!olly", &l), VI_SUCCESS);
  EXPECT_EQ(l, 0x00010000u);
  int n = 0;
  // The two suppressed raw reads together take all six bytes, as the %n count shows.
  EXPECT_EQ(SCAN("abcdef", "%*2y%*y%n", &n), VI_SUCCESS);
  EXPECT_EQ(n, 6);
}

TEST(BlockHeader, Decoder) {
  struct Case {
    const char *bytes;
    visa::BlockHeader::State state;
    bool indefinite;
    std::uint64_t length;
    std::size_t headerBytes;
  };
  using S = visa::BlockHeader::State;
  // Prefixes that could still grow into a header are Incomplete, not Malformed. headerBytes counts
  // '#', the digit count and the length digits ("#3123" gives 5). Bytes after the header, as in
  // "#0abc", are not part of it.
  const Case cases[] = {
      {"", S::Incomplete, false, 0, 0},        {"#", S::Incomplete, false, 0, 0},
      {"#3", S::Incomplete, false, 0, 0},      {"#31", S::Incomplete, false, 0, 0},
      {"#3123", S::Complete, false, 123, 5},   {"#0", S::Complete, true, 0, 2},
      {"#9999999999", S::Complete, false, 999999999, 11},
      {"#0abc", S::Complete, true, 0, 2},      {"x", S::Malformed, false, 0, 0},
      {"#x", S::Malformed, false, 0, 0},       {"#21x", S::Malformed, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto h = visa::decodeBlockHeader(reinterpret_cast<const ViByte *>(c.bytes),
                                           std::strlen(c.bytes));
    EXPECT_EQ(h.state, c.state);
    // The other fields are checked only for a Complete header.
    if (h.state != S::Complete) continue;
    EXPECT_EQ(h.indefinite, c.indefinite);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.headerBytes, c.headerBytes);
  }
}

}  // namespace
