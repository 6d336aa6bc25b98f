// scan.cpp - viScanf's format language over a ScanSource (scan.h): a format
// parser (nextPiece, parseConversion, checkConversion) used once to check the whole format
// and once to run it, and one reader per kind of conversion.
#include "scan.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <vector>

namespace visa {

std::size_t MemoryScanSource::takeBytes(ViByte *dst, std::uint64_t n, bool) {
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
  if (dst && k) std::memcpy(dst, bytes_ + pos_, k);
  pos_ += k;
  return k;
}

BlockHeader decodeBlockHeader(const ViByte *bytes, std::size_t size) {
  BlockHeader h;
  if (size == 0) return h;
  if (bytes[0] != '#') return h.state = BlockHeader::State::Malformed, h;
  if (size == 1) return h;
  if (bytes[1] < '0' || bytes[1] > '9') return h.state = BlockHeader::State::Malformed, h;
  const std::size_t digits = bytes[1] - '0';
  if (digits == 0) {
    h.indefinite = true;
    h.headerBytes = 2;
    h.state = BlockHeader::State::Complete;
    return h;
  }
  const std::size_t have = std::min(size - 2, digits);
  for (std::size_t i = 0; i < have; ++i) {
    const ViByte c = bytes[2 + i];
    if (c < '0' || c > '9') return h.state = BlockHeader::State::Malformed, h;
    h.length = h.length * 10 + (c - '0');
  }
  if (have < digits) return h.length = 0, h;
  h.headerBytes = 2 + digits;
  h.state = BlockHeader::State::Complete;
  return h;
}

namespace {

// Internal only: the message ended before a conversion got any input.
constexpr ViStatus kEnded = 1;
constexpr ViStatus kMismatch = VI_ERROR_RAW_RD_PROT_VIOL;
constexpr std::uint64_t kMaxSize = std::uint64_t(1) << 60;  // widths, counts, array sizes
constexpr std::size_t kMaxNumber = 400;                     // a number's text, in bytes

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ---------------------------------------------------------------- the format

enum class Len { None, H, L, LL, BigL, Z4, Z8 };
enum class Size { None, Digits, Arg };  // no size, digits, '#' (from an argument)
enum class Family { Int, Real, Chars, Text, Block, Raw, Count, Pointer, Bad };

struct Conversion {
  char code = 0;
  bool suppress = false;
  bool at = false;      // @1 @2 @3 @H @Q @B: accepted on numbers, changes nothing on input
  bool order = false;   // !ob / !ol given
  bool little = false;  // !ol
  bool array = false;   // ',' size
  Size size = Size::None;
  std::uint64_t n = 0;  // Size::Digits: the value
  Len len = Len::None;
  std::bitset<256> set;  // %[...]: the member bytes
};

Family familyOf(char c) {
  switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': return Family::Int;
    case 'f': case 'e': case 'E': case 'g': case 'G': return Family::Real;
    case 'c': return Family::Chars;
    case 's': case 't': case 'T': case '[': return Family::Text;
    case 'b': return Family::Block;
    case 'y': return Family::Raw;
    case 'n': return Family::Count;
    case 'p': return Family::Pointer;
    default: return Family::Bad;
  }
}

// A backslash sequence, p just past the backslash: the byte, p moved past
// the sequence; -1 for a sequence the language does not have.
int escape(const char *&p) {
  switch (*p) {
    case 'n': return ++p, '\n';
    case 'r': return ++p, '\r';
    case 't': return ++p, '\t';
    case '\\': return ++p, '\\';
    case '"': return ++p, '"';
    default: break;
  }
  int v = 0, k = 0;
  for (; k < 3 && *p >= '0' && *p <= '7'; ++k, ++p) v = v * 8 + (*p - '0');
  return k ? (v & 0xFF) : -1;
}

// Digits or '#' at p: the width, count or array size.
ViStatus parseSize(const char *&p, Conversion &s) {
  if (*p == '#') {
    s.size = Size::Arg;
    ++p;
    return VI_SUCCESS;
  }
  if (*p < '0' || *p > '9') return s.array ? VI_ERROR_INV_FMT : VI_SUCCESS;
  std::uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(*p - '0'), kMaxSize + 1);
  if (v == 0 || v > kMaxSize) return VI_ERROR_INV_FMT;
  s.size = Size::Digits;
  s.n = v;
  return VI_SUCCESS;
}

void parseLength(const char *&p, Conversion &s) {
  switch (*p) {
    case 'h': s.len = Len::H; break;
    case 'l':
      if (p[1] == 'l') ++p, s.len = Len::LL;
      else s.len = Len::L;
      break;
    case 'L': s.len = Len::BigL; break;
    case 'z': s.len = Len::Z4; break;
    case 'Z': s.len = Len::Z8; break;
    default: return;
  }
  ++p;
}

// %[...], p just past '[': '^' first complements, ']' first is a member,
// a-z a range, backslash sequences as elsewhere.
ViStatus parseSet(const char *&p, Conversion &s) {
  bool negate = false;
  if (*p == '^') negate = true, ++p;
  bool first = true;
  for (;; first = false) {
    if (!*p) return VI_ERROR_INV_FMT;
    if (*p == ']' && !first) break;
    int lo = static_cast<unsigned char>(*p++);
    if (lo == '\\' && (lo = escape(p)) < 0) return VI_ERROR_INV_FMT;
    if (*p == '-' && p[1] && p[1] != ']') {
      ++p;
      int hi = static_cast<unsigned char>(*p++);
      if (hi == '\\' && (hi = escape(p)) < 0) return VI_ERROR_INV_FMT;
      for (int c = lo; c <= hi; ++c) s.set.set(c);
      s.set.set(lo).set(hi);
      continue;
    }
    s.set.set(lo);
  }
  ++p;
  if (negate) s.set.flip();
  return VI_SUCCESS;
}

bool lengthFits(Family f, Len len) {
  switch (f) {
    case Family::Int:
    case Family::Count: return len == Len::None || len == Len::H || len == Len::L || len == Len::LL;
    case Family::Real: return len == Len::None || len == Len::L || len == Len::BigL;
    case Family::Block:
    case Family::Raw: return len != Len::BigL;
    default: return len == Len::None;
  }
}

// What the pieces of one specifier allow together (scan.h lists it).
ViStatus checkConversion(const Conversion &s) {
  if (s.code == 'B') return VI_ERROR_NSUP_FMT;
  const Family f = familyOf(s.code);
  if (f == Family::Bad) return VI_ERROR_INV_FMT;
  const bool number = f == Family::Int || f == Family::Real;
  const bool sized =
      f == Family::Chars || f == Family::Text || f == Family::Block || f == Family::Raw;
  if (s.array && !number) return VI_ERROR_INV_FMT;
  if (!s.array && s.size != Size::None && !sized) return VI_ERROR_INV_FMT;
  if ((f == Family::Block || f == Family::Raw) && s.size == Size::None && !s.suppress)
    return VI_ERROR_INV_FMT;
  if (s.suppress && s.size == Size::Arg) return VI_ERROR_INV_FMT;
  if (s.at && !number) return VI_ERROR_NSUP_FMT;
  if (s.order && f != Family::Raw) return VI_ERROR_NSUP_FMT;
  if (!lengthFits(f, s.len)) return VI_ERROR_NSUP_FMT;
  return VI_SUCCESS;
}

// One specifier, p just past its '%'.
ViStatus parseConversion(const char *&p, Conversion &s) {
  if (*p == '*') s.suppress = true, ++p;
  if (*p == '@') {
    ++p;
    if (!*p || !std::strchr("123HQB", *p)) return VI_ERROR_INV_FMT;
    s.at = true;
    ++p;
  }
  if (*p == ',') s.array = true, ++p;
  ViStatus st = parseSize(p, s);
  if (st != VI_SUCCESS) return st;
  if (*p == '!') {
    if (p[1] != 'o' || (p[2] != 'b' && p[2] != 'l')) return VI_ERROR_INV_FMT;
    s.order = true;
    s.little = p[2] == 'l';
    p += 3;
  }
  parseLength(p, s);
  if (!*p) return VI_ERROR_INV_FMT;
  s.code = *p++;
  if (s.code == '[' && (st = parseSet(p, s)) != VI_SUCCESS) return st;
  return checkConversion(s);
}

// One piece of a format: white space, a byte to match, or a conversion.
struct Piece {
  enum class Kind { End, Space, Byte, Conv } kind = Kind::End;
  int byte = 0;
  Conversion conv;
};

ViStatus nextPiece(const char *&p, Piece &out) {
  out = Piece();
  const int c = static_cast<unsigned char>(*p);
  if (!c) return VI_SUCCESS;
  ++p;
  out.kind = Piece::Kind::Byte;
  out.byte = c;
  if (isSpace(c)) {
    out.kind = Piece::Kind::Space;
  } else if (c == '\\') {
    out.byte = escape(p);
    if (out.byte < 0) return VI_ERROR_INV_FMT;
  } else if (c == '%' && *p == '%') {
    ++p;
  } else if (c == '%') {
    out.kind = Piece::Kind::Conv;
    return parseConversion(p, out.conv);
  }
  return VI_SUCCESS;
}

ViStatus checkFormat(const char *p) {
  Piece piece;
  for (;;) {
    const ViStatus st = nextPiece(p, piece);
    if (st != VI_SUCCESS || piece.kind == Piece::Kind::End) return st;
  }
}

// ---------------------------------------------------------------- the input

void skipSpace(ScanSource &in) {
  while (in.peek() >= 0 && isSpace(in.peek())) in.take();
}

// No byte where a conversion begins: the input's failure, or the message's end.
ViStatus endOr(ScanSource &in) { return in.status() != VI_SUCCESS ? in.status() : kEnded; }

// A byte that does not fit where an item needs one: the input's failure if
// that is why, else a mismatch (also when the message ended inside the item).
ViStatus mismatch(ScanSource &in) {
  return in.status() != VI_SUCCESS ? in.status() : kMismatch;
}

int digitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A number as read: an integer's sign and magnitude (saturated), or a real value.
struct Number {
  bool neg = false;
  bool real = false;
  std::uint64_t mag = 0;
  long double value = 0;
};

// Digits of radix: at least one (have: one was taken already).
ViStatus radixDigits(ScanSource &in, int radix, bool have, Number &out) {
  std::uint64_t v = 0;
  bool over = false;
  std::size_t n = have ? 1 : 0;
  for (int c, d; (c = in.peek()) >= 0 && (d = digitValue(c)) < radix; ++n) {
    in.take();
    if (n >= kMaxNumber) return kMismatch;
    const auto ud = static_cast<std::uint64_t>(d);
    if (v > (std::numeric_limits<std::uint64_t>::max() - ud) / radix) over = true;
    else v = v * radix + ud;
  }
  if (n == 0) return mismatch(in);
  out.mag = over ? std::numeric_limits<std::uint64_t>::max() : v;
  return VI_SUCCESS;
}

// A number's text collected for strtold.
struct Text {
  char s[kMaxNumber + 1] = {};
  std::size_t n = 0;
  bool add(int c) {
    if (n == kMaxNumber) return false;
    s[n++] = static_cast<char>(c);
    return true;
  }
};

// Takes decimal digits into t; how many, or -1 when the text grows too long.
long takeDigits(ScanSource &in, Text &t) {
  long k = 0;
  for (int c; (c = in.peek()) >= '0' && c <= '9'; ++k) {
    if (!t.add(c)) return -1;
    in.take();
  }
  return k;
}

// The text's value, parsed at the precision it is stored at (no double rounding).
long double parseReal(const char *text, Len len) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!c) return std::strtold(text, nullptr);
  if (len == Len::None) return strtof_l(text, nullptr, c);
  if (len == Len::L) return strtod_l(text, nullptr, c);
  return strtold_l(text, nullptr, c);
}

// |v| as an integer, saturated at the largest.
std::uint64_t magnitude(long double v) {
  const long double a = std::fabs(v);
  return a >= 18446744073709551615.0L ? ~std::uint64_t(0) : static_cast<std::uint64_t>(a);
}

// |v| rounded to the nearest integer, halves away from zero, saturated (by
// hand: the maths library would be loaded with the VISA library for this alone).
std::uint64_t roundedMagnitude(long double v) {
  const std::uint64_t m = magnitude(v);
  if (m == ~std::uint64_t(0)) return m;
  return std::fabs(v) - static_cast<long double>(m) >= 0.5L ? m + 1 : m;
}

// NRf: digits, an optional point and digits (one digit at least), an
// optional exponent. A whole number without point or exponent stays exact.
ViStatus decimal(ScanSource &in, bool neg, bool real, Len len, Number &out) {
  Text t;
  t.add(neg ? '-' : '+');
  const long whole = takeDigits(in, t);
  long frac = 0;
  bool plain = true;
  if (whole >= 0 && in.peek() == '.') {
    plain = false;
    in.take();
    t.add('.');
    frac = takeDigits(in, t);
  }
  if (whole < 0 || frac < 0) return kMismatch;
  if (whole + frac == 0) return mismatch(in);
  if (in.peek() == 'e' || in.peek() == 'E') {
    plain = false;
    in.take();
    t.add('e');
    if ((in.peek() == '+' || in.peek() == '-') && t.add(in.peek())) in.take();
    const long e = takeDigits(in, t);
    if (e < 0) return kMismatch;
    if (e == 0) return mismatch(in);
  }
  out.neg = neg;
  out.real = real || !plain;
  out.value = parseReal(t.s, real ? len : Len::BigL);
  if (plain && whole <= 19) out.mag = std::strtoull(t.s + 1, nullptr, 10);
  else if (plain) out.mag = magnitude(out.value);
  return VI_SUCCESS;
}

// One number per the conversion code, white space before it skipped.
ViStatus readNumber(ScanSource &in, char code, bool real, Len len, Number &out) {
  skipSpace(in);
  if (in.peek() < 0) return endOr(in);
  const bool neg = in.peek() == '-';
  if (in.peek() == '-' || in.peek() == '+') in.take();
  out.neg = neg;
  if (in.peek() == '#') {
    in.take();
    const int c = in.peek();
    const int up = c & ~0x20;  // upper case
    const int radix = up == 'H' ? 16 : up == 'Q' ? 8 : up == 'B' ? 2 : 0;
    if (!radix) return mismatch(in);
    in.take();
    return radixDigits(in, radix, false, out);
  }
  if (real || code == 'd' || code == 'u') return decimal(in, neg, real, len, out);
  if (code == 'o') return radixDigits(in, 8, false, out);
  if (in.peek() != '0') return radixDigits(in, code == 'i' ? 10 : 16, false, out);
  in.take();
  if (in.peek() == 'x' || in.peek() == 'X') {
    in.take();
    return radixDigits(in, 16, false, out);
  }
  return radixDigits(in, code == 'i' ? 8 : 16, true, out);
}

// ------------------------------------------------------------- storing values

template <class T>
T clampTo(const Number &n) {
  using Lim = std::numeric_limits<T>;
  bool neg = n.neg;
  std::uint64_t mag = n.mag;
  if (n.real) {
    neg = n.value < 0;
    mag = roundedMagnitude(n.value);
  }
  if (!neg || mag == 0) return mag > std::uint64_t(Lim::max()) ? Lim::max() : static_cast<T>(mag);
  if (!Lim::is_signed) return 0;
  if (mag >= std::uint64_t(Lim::max()) + 1) return Lim::min();
  return static_cast<T>(-static_cast<std::int64_t>(mag));
}

long double realOf(const Number &n) {
  if (n.real || !n.neg) return n.real ? n.value : static_cast<long double>(n.mag);
  return -static_cast<long double>(n.mag);
}

template <class T>
T narrowReal(long double v) {
  const long double top = std::numeric_limits<T>::max();
  if (v > top) return std::numeric_limits<T>::infinity();
  if (v < -top) return -std::numeric_limits<T>::infinity();
  return static_cast<T>(v);
}

void storeInt(void *base, std::size_t i, Len len, bool uns, const Number &n) {
  switch (len) {
    case Len::H:
      if (uns) static_cast<unsigned short *>(base)[i] = clampTo<unsigned short>(n);
      else static_cast<short *>(base)[i] = clampTo<short>(n);
      break;
    case Len::L:
      if (uns) static_cast<unsigned long *>(base)[i] = clampTo<unsigned long>(n);
      else static_cast<long *>(base)[i] = clampTo<long>(n);
      break;
    case Len::LL:
      if (uns) static_cast<unsigned long long *>(base)[i] = clampTo<unsigned long long>(n);
      else static_cast<long long *>(base)[i] = clampTo<long long>(n);
      break;
    default:
      if (uns) static_cast<unsigned *>(base)[i] = clampTo<unsigned>(n);
      else static_cast<int *>(base)[i] = clampTo<int>(n);
  }
}

void storeReal(void *base, std::size_t i, Len len, const Number &n) {
  const long double v = realOf(n);
  if (len == Len::L) static_cast<double *>(base)[i] = narrowReal<double>(v);
  else if (len == Len::BigL) static_cast<long double *>(base)[i] = v;
  else static_cast<float *>(base)[i] = narrowReal<float>(v);
}

void storeCount(void *p, Len len, std::size_t n) {
  const Number v{false, false, n, 0};
  storeInt(p, 0, len, false, v);
}

std::size_t elementSize(Len len) {
  switch (len) {
    case Len::H: return 2;
    case Len::L:
    case Len::Z4: return 4;
    case Len::LL:
    case Len::Z8: return 8;
    default: return 1;
  }
}

// Elements of size bytes in wire order (big-endian, or little with !ol) to host order.
void toHost(ViByte *p, std::size_t count, std::size_t size, bool little) {
  const std::uint16_t probe = 1;
  ViByte first;
  std::memcpy(&first, &probe, 1);
  const bool hostLittle = first == 1;
  if (size == 1 || little == hostLittle) return;
  for (std::size_t i = 0; i < count; ++i) std::reverse(p + i * size, p + (i + 1) * size);
}

}  // namespace

// ---------------------------------------------------------------- the scanner

namespace {

class Scanner {
 public:
  Scanner(ScanSource &in, va_list *args) : in_(in), args_(args) {}
  ViStatus run(const char *format);

 private:
  template <class T>
  T *arg() {
    return static_cast<T *>(va_arg(*args_, void *));
  }
  // Where a conversion stores: its argument, or nothing when suppressed.
  // False for a null pointer where one is needed.
  template <class T>
  bool target(const Conversion &s, T **dst) {
    *dst = s.suppress ? nullptr : arg<T>();
    return s.suppress || *dst;
  }
  ViStatus convert(const Conversion &s);
  ViStatus numbers(const Conversion &s);
  ViStatus chars(const Conversion &s);
  ViStatus text(const Conversion &s);
  ViStatus block(const Conversion &s);
  ViStatus blockData(const BlockHeader &h, ViByte *dst, std::uint64_t cap, std::uint64_t *got);
  ViStatus raw(const Conversion &s);
  ViStatus pointer(const Conversion &s);
  ViStatus maxSize(const Conversion &s, std::uint64_t fallback, std::uint64_t *max, int **sizeArg);
  ViStatus maxCount(const Conversion &s, std::uint64_t *max, long **countArg);
  void afterEnd(const Conversion &s);

  ScanSource &in_;
  va_list *args_;
};

ViStatus Scanner::run(const char *p) {
  bool ended = false;
  Piece piece;
  for (;;) {
    nextPiece(p, piece);  // checked before the scan began
    if (piece.kind == Piece::Kind::End) return VI_SUCCESS;
    if (ended) {
      if (piece.kind == Piece::Kind::Conv) afterEnd(piece.conv);
      continue;
    }
    ViStatus st = VI_SUCCESS;
    if (piece.kind == Piece::Kind::Space) {
      skipSpace(in_);
      if (in_.status() != VI_SUCCESS) return in_.status();
    } else if (piece.kind == Piece::Kind::Byte) {
      const int c = in_.peek();
      if (c < 0) st = endOr(in_);
      else if (c != piece.byte) st = kMismatch;
      else in_.take();
    } else {
      st = convert(piece.conv);
    }
    if (st == kEnded) ended = true;
    else if (st != VI_SUCCESS) return st;
  }
}

// After the message ended: the arguments are passed over, %n still stores.
void Scanner::afterEnd(const Conversion &s) {
  if (s.suppress) return;
  const Family f = familyOf(s.code);
  if (s.size == Size::Arg && (f == Family::Block || f == Family::Raw)) arg<long>();
  else if (s.size == Size::Arg) arg<int>();
  void *p = arg<void>();
  if (f == Family::Count && p) storeCount(p, s.len, in_.consumed());
}

ViStatus Scanner::convert(const Conversion &s) {
  switch (familyOf(s.code)) {
    case Family::Int:
    case Family::Real: return numbers(s);
    case Family::Chars: return chars(s);
    case Family::Text: return text(s);
    case Family::Block: return block(s);
    case Family::Raw: return raw(s);
    case Family::Pointer: return pointer(s);
    case Family::Count: {
      void *p = nullptr;
      if (!target(s, &p)) return VI_ERROR_INV_PARAMETER;
      if (p) storeCount(p, s.len, in_.consumed());
      return VI_SUCCESS;
    }
    default: return VI_ERROR_INV_FMT;
  }
}

// A width or array size: the digits, a '#' argument (an int, at least 1), or fallback.
ViStatus Scanner::maxSize(const Conversion &s, std::uint64_t fallback, std::uint64_t *max,
                          int **sizeArg) {
  *sizeArg = nullptr;
  *max = s.size == Size::Digits ? s.n : fallback;
  if (s.size != Size::Arg) return VI_SUCCESS;
  *sizeArg = arg<int>();
  if (!*sizeArg || **sizeArg < 1) return VI_ERROR_INV_PARAMETER;
  *max = static_cast<std::uint64_t>(**sizeArg);
  return VI_SUCCESS;
}

// A block's or raw read's count in elements: digits or a '#' argument (a long, at least 0).
ViStatus Scanner::maxCount(const Conversion &s, std::uint64_t *max, long **countArg) {
  *countArg = nullptr;
  *max = s.size == Size::Digits ? s.n : 0;
  if (s.size != Size::Arg) return VI_SUCCESS;
  *countArg = arg<long>();
  if (!*countArg || **countArg < 0) return VI_ERROR_INV_PARAMETER;
  *max = static_cast<std::uint64_t>(**countArg);
  return VI_SUCCESS;
}

// d i u o x X, f e E g G: one number, or up to N of them separated by commas.
// Nothing is stored until the whole item has been read.
ViStatus Scanner::numbers(const Conversion &s) {
  const bool real = familyOf(s.code) == Family::Real;
  std::uint64_t max = 1;
  int *countArg = nullptr;
  if (s.array) {
    const ViStatus st = maxSize(s, 1, &max, &countArg);
    if (st != VI_SUCCESS) return st;
  }
  void *dst = nullptr;
  if (!target(s, &dst)) return VI_ERROR_INV_PARAMETER;
  Number first;
  std::vector<Number> rest;  // an array's elements after the first
  std::size_t count = 0;
  for (;;) {
    Number n;
    const ViStatus st = readNumber(in_, s.code, real, s.len, n);
    if (st == kEnded && count) return kMismatch;  // a comma with nothing after it
    if (st != VI_SUCCESS) return st;
    if (count++ == 0) first = n;
    else rest.push_back(n);
    if (count >= max || in_.peek() != ',') break;
    in_.take();
  }
  const bool uns = s.code == 'u' || s.code == 'o' || s.code == 'x' || s.code == 'X';
  for (std::size_t i = 0; dst && i < count; ++i) {
    const Number &v = i ? rest[i - 1] : first;
    if (real) storeReal(dst, i, s.len, v);
    else storeInt(dst, i, s.len, uns, v);
  }
  if (countArg) *countArg = static_cast<int>(count);
  return VI_SUCCESS;
}

// %c: width bytes (default 1), white space included, no NUL.
ViStatus Scanner::chars(const Conversion &s) {
  std::uint64_t width = 1;
  int *sizeArg = nullptr;
  const ViStatus st = maxSize(s, 1, &width, &sizeArg);
  if (st != VI_SUCCESS) return st;
  char *dst = nullptr;
  if (!target(s, &dst)) return VI_ERROR_INV_PARAMETER;
  if (in_.peek() < 0) return endOr(in_);
  std::uint64_t n = 0;
  for (; n < width && in_.peek() >= 0; ++n) {
    if (dst) dst[n] = static_cast<char>(in_.peek());
    in_.take();
  }
  if (sizeArg) *sizeArg = static_cast<int>(n);
  return n < width && in_.status() != VI_SUCCESS ? in_.status() : VI_SUCCESS;
}

// s t T [ ]: a string with its NUL in a buffer of width bytes (no width: no
// limit); what does not fit is read and dropped to the item's end.
ViStatus Scanner::text(const Conversion &s) {
  std::uint64_t cap = 0;
  int *sizeArg = nullptr;
  const ViStatus st = maxSize(s, 0, &cap, &sizeArg);
  if (st != VI_SUCCESS) return st;
  char *dst = nullptr;
  if (!target(s, &dst)) return VI_ERROR_INV_PARAMETER;
  if (s.code == 's') skipSpace(in_);
  if (in_.peek() < 0) return endOr(in_);
  if (s.code == '[' && !s.set.test(static_cast<std::size_t>(in_.peek()))) return kMismatch;
  std::uint64_t stored = 0;
  for (int c; (c = in_.peek()) >= 0;) {
    const bool member = s.code != '[' || s.set.test(static_cast<std::size_t>(c));
    if ((s.code == 's' && isSpace(c)) || !member) break;
    in_.take();
    if (dst && (cap == 0 || stored + 1 < cap)) dst[stored++] = static_cast<char>(c);
    if (s.code == 'T' && c == '\n') break;
  }
  if (dst) dst[stored] = '\0';
  if (sizeArg) *sizeArg = static_cast<int>(stored);
  return in_.status();
}

// %p: a pointer's value as %x reads it.
ViStatus Scanner::pointer(const Conversion &s) {
  void **dst = nullptr;
  if (!target(s, &dst)) return VI_ERROR_INV_PARAMETER;
  Number n;
  const ViStatus st = readNumber(in_, 'x', false, Len::None, n);
  if (st != VI_SUCCESS) return st;
  if (dst) *dst = reinterpret_cast<void *>(static_cast<std::uintptr_t>(clampTo<std::uintptr_t>(n)));
  return VI_SUCCESS;
}

// b hb lb llb zb Zb: an IEEE 488.2 arbitrary block into an array of max elements.
ViStatus Scanner::block(const Conversion &s) {
  std::uint64_t max = 0;
  long *countArg = nullptr;
  ViStatus st = maxCount(s, &max, &countArg);
  if (st != VI_SUCCESS) return st;
  ViByte *dst = nullptr;
  if (!target(s, &dst)) return VI_ERROR_INV_PARAMETER;
  skipSpace(in_);
  if (in_.peek() < 0) return endOr(in_);
  ViByte head[12];
  std::size_t n = 0;
  BlockHeader h;
  for (;;) {
    const int c = in_.peek();
    if (c < 0) return mismatch(in_);
    head[n] = static_cast<ViByte>(c);
    h = decodeBlockHeader(head, n + 1);
    if (h.state == BlockHeader::State::Malformed) return kMismatch;
    in_.take();
    if (++n, h.state == BlockHeader::State::Complete) break;
  }
  const std::size_t size = elementSize(s.len);
  const std::uint64_t fit = std::numeric_limits<std::uint64_t>::max() / size;
  const std::uint64_t cap = dst ? std::min(max, fit) * size : 0;
  std::uint64_t got = 0;
  st = blockData(h, dst, cap, &got);
  if (st != VI_SUCCESS && st != kMismatch) return st;
  got = got / size;
  if (dst) toHost(dst, got, size, false);
  if (countArg) *countArg = static_cast<long>(got);
  return st;
}

// A block's data after its header: up to cap bytes into dst (whole elements
// of the block's length for a definite block), the rest read and dropped.
// *got: the bytes stored. A definite block cut short by the message's end is
// a mismatch, with what came stored.
ViStatus Scanner::blockData(const BlockHeader &h, ViByte *dst, std::uint64_t cap,
                            std::uint64_t *got) {
  if (!h.indefinite) {
    const std::uint64_t keep = std::min(h.length, cap);
    *got = in_.takeBytes(dst, keep, true);
    if (*got < keep) return mismatch(in_);
    const std::uint64_t rest = h.length - keep;
    return in_.takeBytes(nullptr, rest, true) < rest ? mismatch(in_) : VI_SUCCESS;
  }
  std::uint64_t total = cap ? in_.takeBytes(dst, cap, false) : 0;
  *got = total;
  int last = total ? dst[total - 1] : -1;
  while (in_.peek() >= 0) {
    ViByte scratch[512];
    const std::size_t k = in_.takeBytes(scratch, sizeof scratch, false);
    total += k;
    if (k) last = scratch[k - 1];
  }
  if (in_.status() != VI_SUCCESS) return in_.status();
  if (last == '\n' && *got == total) --*got;  // the LF that carried END is not data
  return VI_SUCCESS;
}

// y hy ly lly zy Zy: count elements of raw binary, fewer when the message ends.
ViStatus Scanner::raw(const Conversion &s) {
  std::uint64_t max = 0;
  long *countArg = nullptr;
  const ViStatus st = maxCount(s, &max, &countArg);
  if (st != VI_SUCCESS) return st;
  ViByte *dst = nullptr;
  if (!target(s, &dst)) return VI_ERROR_INV_PARAMETER;
  if (in_.peek() < 0) return endOr(in_);
  if (s.suppress && s.size == Size::None) {  // %*y: the rest of the message
    while (in_.peek() >= 0) in_.takeBytes(nullptr, 4096, false);
    return in_.status();
  }
  const std::size_t size = elementSize(s.len);
  const std::uint64_t cap = std::min(max, std::numeric_limits<std::uint64_t>::max() / size) * size;
  const std::uint64_t k = in_.takeBytes(dst, cap, true);
  if (dst) toHost(dst, k / size, size, s.little);
  if (countArg) *countArg = static_cast<long>(k / size);
  return k < cap ? in_.status() : VI_SUCCESS;
}

}  // namespace

ViStatus checkScanFormat(const char *format) {
  return format ? checkFormat(format) : VI_ERROR_INV_PARAMETER;
}

ViStatus scanFormat(ScanSource &in, const char *format, va_list *args) {
  const ViStatus st = checkScanFormat(format);
  if (st != VI_SUCCESS) return st;
  return Scanner(in, args).run(format);
}

ViStatus scanCheckedFormat(ScanSource &in, const char *format, va_list *args) {
  return Scanner(in, args).run(format);
}

}  // namespace visa
