// printf.cpp - viPrintf's format language into a PrintSink (printf.h).
#include "printf.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace visa {
namespace {

constexpr long long kMaxField = INT_MAX;       // width, precision, array size
constexpr long long kMaxPrecision = 4096;      // of a number
// A block's data at most: what a definite block's 9 length digits can say,
// and the same for %B and %y, so that no count (10^12, say) walks far past
// any array a caller can have.
constexpr long long kMaxBlockBytes = 999999999;
constexpr long long kMaxCount = 1LL << 40;  // digits read as a count before it is refused

enum class Len { None, H, L, LL, BigL, Z, BigZ };
enum class Mode { Format, Args, Emit };  // check the format; the arguments; put bytes

struct Conversion {
  char code = 0;
  bool left = false, plus = false, space = false, alt = false, zero = false;
  char at = 0;  // '1' '2' '3' 'H' 'Q' 'B'
  bool orderGiven = false, little = false;
  bool hasWidth = false, widthStar = false;  // width, or the count of b B y
  long long width = 0;
  bool hasPrec = false, precStar = false;
  long long prec = 0;
  bool hasArray = false, arrayStar = false;
  long long array = 0;
  Len len = Len::None;
};

bool isInt(char c) { return c && std::strchr("diouxX", c); }
bool isFloat(char c) { return c && std::strchr("feEgG", c); }
bool isBlock(char c) { return c && std::strchr("bBy", c); }

// Digits or '*' at p into *value: false when a number passes limit.
bool number(const char *&p, bool *star, long long *value, long long limit) {
  if (*p == '*') {
    *star = true;
    ++p;
    return true;
  }
  *value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    *value = *value * 10 + (*p - '0');
    if (*value > limit) return false;
  }
  return true;
}

// Flags, @ and ! modifiers.
ViStatus parseFlags(const char *&p, Conversion *s) {
  for (;; ++p) {
    switch (*p) {
      case '-': s->left = true; continue;
      case '+': s->plus = true; continue;
      case ' ': s->space = true; continue;
      case '#': s->alt = true; continue;
      case '0': s->zero = true; continue;
      case '@':
        if (s->at || !p[1] || !std::strchr("123HQB", p[1])) return VI_ERROR_INV_FMT;
        s->at = *++p;
        continue;
      case '!':
        if (p[1] != 'o' || (p[2] != 'b' && p[2] != 'l')) return VI_ERROR_INV_FMT;
        s->orderGiven = true;
        s->little = p[2] == 'l';
        p += 2;
        continue;
      default: return VI_SUCCESS;
    }
  }
}

// The specifier after '%' at p; p is left after its code.
ViStatus parseConversion(const char *&p, Conversion *s) {
  ViStatus st = parseFlags(p, s);
  if (st != VI_SUCCESS) return st;
  s->hasWidth = *p == '*' || (*p >= '0' && *p <= '9');
  if (!number(p, &s->widthStar, &s->width, kMaxCount)) return VI_ERROR_INV_FMT;
  if (*p == '.') {
    s->hasPrec = true;
    if (!number(++p, &s->precStar, &s->prec, kMaxField)) return VI_ERROR_INV_FMT;
  }
  if (*p == ',') {
    s->hasArray = true;
    ++p;
    if (*p != '*' && (*p < '0' || *p > '9')) return VI_ERROR_INV_FMT;
    if (!number(p, &s->arrayStar, &s->array, kMaxField)) return VI_ERROR_INV_FMT;
  }
  if (*p == '!') {
    st = parseFlags(p, s);
    if (st != VI_SUCCESS) return st;
  }
  switch (*p) {
    case 'h': s->len = Len::H; ++p; break;
    case 'l': s->len = p[1] == 'l' ? Len::LL : Len::L; p += p[1] == 'l' ? 2 : 1; break;
    case 'L': s->len = Len::BigL; ++p; break;
    case 'z': s->len = Len::Z; ++p; break;
    case 'Z': s->len = Len::BigZ; ++p; break;
    default: break;
  }
  s->code = *p;
  if (*p) ++p;
  return VI_SUCCESS;
}

// Bytes in one element of a block.
std::size_t elementBytes(Len len) {
  switch (len) {
    case Len::H: return 2;
    case Len::L: case Len::Z: return 4;
    case Len::LL: case Len::BigZ: return 8;
    default: return 1;
  }
}

bool lengthFits(const Conversion &s) {
  const char c = s.code;
  switch (s.len) {
    case Len::None: return true;
    case Len::H: case Len::LL: return isInt(c) || isBlock(c) || c == 'n';
    case Len::L: return isInt(c) || isFloat(c) || isBlock(c) || c == 'n';
    case Len::BigL: return isFloat(c);
    case Len::Z: case Len::BigZ: return isBlock(c);
  }
  return false;
}

// Which pieces the code takes (the rules in printf.h).
ViStatus checkConversion(const Conversion &s) {
  const char c = s.code;
  const bool num = isInt(c) || isFloat(c);
  if (!c) return VI_ERROR_INV_FMT;
  if (std::strchr("tT[", c)) return VI_ERROR_NSUP_FMT;
  if (!num && !isBlock(c) && !std::strchr("cspn", c)) return VI_ERROR_INV_FMT;
  if (!num && (s.plus || s.space || s.alt || s.hasArray)) return VI_ERROR_INV_FMT;
  if (!num && c != 's' && s.hasPrec) return VI_ERROR_INV_FMT;
  if (s.zero && !num && !isBlock(c)) return VI_ERROR_INV_FMT;
  if (isBlock(c) && (!s.hasWidth && !s.zero)) return VI_ERROR_INV_FMT;
  if ((isBlock(c) || c == 'n') && s.left) return VI_ERROR_INV_FMT;
  if (c == 'n' && s.hasWidth) return VI_ERROR_INV_FMT;
  if (!lengthFits(s)) return VI_ERROR_NSUP_FMT;
  if (s.at && !num) return VI_ERROR_NSUP_FMT;
  if (s.orderGiven && c != 'y') return VI_ERROR_NSUP_FMT;
  if (num && s.hasWidth && s.width > kMaxField) return VI_ERROR_INV_FMT;
  if (num && s.prec > kMaxPrecision) return VI_ERROR_NSUP_FMT;
  if (isBlock(c) && !s.widthStar &&
      s.width > kMaxBlockBytes / static_cast<long long>(elementBytes(s.len)))
    return VI_ERROR_INV_FMT;
  if ((c == 'c' || c == 's' || c == 'p') && s.width > kMaxField) return VI_ERROR_INV_FMT;
  return VI_SUCCESS;
}

// The formatting under way: where bytes go, how many have, what stops it.
struct Out {
  PrintSink &sink;
  Mode mode;
  va_list *args;
  std::size_t count = 0;
  bool ended = false;  // the sink stops at the message's end, and it came

  ViStatus put(const void *bytes, std::size_t n) {
    count += n;
    if (mode != Mode::Emit || n == 0) return VI_SUCCESS;
    return sink.put(static_cast<const ViByte *>(bytes), n);
  }
  ViStatus pad(char c, std::size_t n) {
    char run[64];
    std::memset(run, c, sizeof run);
    for (; n > 0;) {
      const std::size_t k = n < sizeof run ? n : sizeof run;
      const ViStatus st = put(run, k);
      if (st != VI_SUCCESS) return st;
      n -= k;
    }
    return VI_SUCCESS;
  }
  // The LF that ends a message, with END.
  ViStatus endMessage() {
    ViStatus st = put("\n", 1);
    if (st == VI_SUCCESS && mode == Mode::Emit) st = sink.end();
    ended = sink.stopsAtEnd();
    return st;
  }
};

// The values of width, precision and array size given as '*'.
ViStatus takeStars(Out &o, Conversion *s) {
  if (s->widthStar && !isBlock(s->code)) {
    const int w = va_arg(*o.args, int);
    if (w < 0) s->left = true;
    s->width = w < 0 ? -static_cast<long long>(w) : w;
  }
  if (s->precStar) {
    const int p = va_arg(*o.args, int);
    s->hasPrec = p >= 0;
    s->prec = p < 0 ? 0 : p;
    if ((isInt(s->code) || isFloat(s->code)) && s->prec > kMaxPrecision)
      return VI_ERROR_INV_PARAMETER;
  }
  if (s->arrayStar) {
    const int n = va_arg(*o.args, int);
    if (n < 0) return VI_ERROR_INV_PARAMETER;
    s->array = n;
  }
  if (s->widthStar && isBlock(s->code)) {
    const long n = va_arg(*o.args, long);
    if (n < 0 || n > kMaxBlockBytes / static_cast<long long>(elementBytes(s->len)))
      return VI_ERROR_INV_PARAMETER;
    s->width = n;
  }
  return VI_SUCCESS;
}

// text (a conversion's result) in the specifier's field: padded to its width,
// with zeros after a sign or 0x prefix when asked.
ViStatus field(Out &o, const Conversion &s, const char *text, std::size_t n) {
  const std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  const std::size_t fill = width > n ? width - n : 0;
  if (fill == 0) return o.put(text, n);
  if (s.left) {
    const ViStatus st = o.put(text, n);
    return st != VI_SUCCESS ? st : o.pad(' ', fill);
  }
  const bool num = isInt(s.code) || isFloat(s.code);
  const bool zeros = s.zero && num && !(isInt(s.code) && s.hasPrec && !s.at);
  std::size_t prefix = 0;
  if (zeros) {
    if (prefix < n && std::strchr("+- ", text[prefix])) ++prefix;
    if (prefix + 1 < n && text[prefix] == '0' && std::strchr("xX", text[prefix + 1])) prefix += 2;
    if (prefix + 1 < n && text[prefix] == '#' && std::strchr("HQB", text[prefix + 1])) prefix += 2;
  }
  if (!zeros || prefix >= n || !std::isdigit(static_cast<unsigned char>(text[prefix]))) {
    const ViStatus st = o.pad(' ', fill);
    return st != VI_SUCCESS ? st : o.put(text, n);
  }
  ViStatus st = o.put(text, prefix);
  if (st == VI_SUCCESS) st = o.pad('0', fill);
  return st != VI_SUCCESS ? st : o.put(text + prefix, n - prefix);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// C's formatting by a format specifier built here, never a caller's.
std::string cformat(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  char small[128];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string text;
  if (n >= 0 && n < static_cast<int>(sizeof small)) {
    text.assign(small, static_cast<std::size_t>(n));
  } else if (n > 0) {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), fmt, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  va_end(ap);
  return text;
}
#pragma GCC diagnostic pop

// A C format for one value: '%', the C flags asked (+ space #), ".*" (the
// precision comes as an argument), the length, the code.
struct CFormat {
  char text[16];
  CFormat(const Conversion &s, const char *length, char code, bool alt = true) {
    char *p = text;
    *p++ = '%';
    if (s.plus) *p++ = '+';
    if (s.space) *p++ = ' ';
    if (alt && s.alt) *p++ = '#';
    *p++ = '.';
    *p++ = '*';
    while (*length) *p++ = *length++;
    *p++ = code;
    *p = '\0';
  }
};

// One integer element: the value as its type holds it, signed and unsigned.
struct IntValue {
  long long s = 0;
  unsigned long long u = 0;
};

template <class S, class U>
IntValue asType(long long v) {
  return {static_cast<S>(v), static_cast<U>(v)};
}

IntValue intValue(long long v, Len len) {
  switch (len) {
    case Len::H: return asType<short, unsigned short>(v);
    case Len::L: return asType<long, unsigned long>(v);
    case Len::LL: return asType<long long, unsigned long long>(v);
    default: return asType<int, unsigned>(v);
  }
}

// Element i of the caller's array at base, of type T (memory of any alignment).
template <class T>
T loadAt(const void *base, std::size_t i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char *>(base) + i * sizeof(T), sizeof v);
  return v;
}

// Element i of an array of the integer type len names.
long long intAt(const void *base, std::size_t i, Len len) {
  switch (len) {
    case Len::H: return loadAt<short>(base, i);
    case Len::L: return loadAt<long>(base, i);
    case Len::LL: return loadAt<long long>(base, i);
    default: return loadAt<int>(base, i);
  }
}

// Element i of an array of float (l double, L long double).
long double floatAt(const void *base, std::size_t i, Len len) {
  switch (len) {
    case Len::L: return loadAt<double>(base, i);
    case Len::BigL: return loadAt<long double>(base, i);
    default: return loadAt<float>(base, i);
  }
}

// #H, #Q or #B and the digits of u, at least minDigits of them.
std::string radixText(char at, unsigned long long u, long long minDigits) {
  const unsigned shift = at == 'H' ? 4 : at == 'Q' ? 3 : 1;
  char digits[64];
  std::size_t n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[u & ((1u << shift) - 1)];
    u >>= shift;
  } while (u);
  std::string text{'#', at};
  if (minDigits > static_cast<long long>(n))
    text.append(static_cast<std::size_t>(minDigits) - n, '0');
  while (n) text += digits[--n];
  return text;
}

// NR1, NR2 or NR3 (@1 @2 @3) of a value.
std::string nrText(const Conversion &s, long double v) {
  if (s.at == '1') {
    long double t = std::trunc(v);
    if (t == 0) t = 0;  // no "-0"
    return cformat(CFormat(s, "L", 'f', false).text, 0, t);
  }
  const int prec = s.hasPrec ? static_cast<int>(s.prec) : 6;
  if (s.at == '2') return cformat(CFormat(s, "L", 'f').text, prec > 0 ? prec : 1, v);
  return cformat(CFormat(s, "L", 'E').text, prec, v);
}

// Truncated toward zero into a long long, its ends where it does not fit.
long long truncated(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18L) return LLONG_MAX;
  if (v <= -9.2233720368547758e18L) return LLONG_MIN;
  return static_cast<long long>(v);
}

std::string intText(const Conversion &s, long long raw) {
  const IntValue x = intValue(raw, s.len);
  const bool sign = s.code == 'd' || s.code == 'i';
  if (s.at == 'H' || s.at == 'Q' || s.at == 'B')
    return radixText(s.at, x.u, s.hasPrec ? s.prec : 1);
  if (s.at == '2' || s.at == '3')
    return nrText(s, sign ? static_cast<long double>(x.s) : static_cast<long double>(x.u));
  const int prec = s.hasPrec ? static_cast<int>(s.prec) : 1;
  const char code = s.at == '1' ? (sign ? 'd' : 'u') : s.code;
  if (sign) return cformat(CFormat(s, "ll", code).text, prec, x.s);
  return cformat(CFormat(s, "ll", code).text, prec, x.u);
}

std::string floatText(const Conversion &s, long double v) {
  if (s.at == 'H' || s.at == 'Q' || s.at == 'B')
    return radixText(s.at, static_cast<unsigned long long>(truncated(v)), s.hasPrec ? s.prec : 1);
  if (s.at) return nrText(s, v);
  return cformat(CFormat(s, "L", s.code).text, s.hasPrec ? static_cast<int>(s.prec) : 6, v);
}

// %d and %f families, one value or an array of them.
ViStatus numbers(Out &o, const Conversion &s) {
  const bool f = isFloat(s.code);
  long long iv = 0;
  long double fv = 0;
  const void *array = nullptr;
  if (s.hasArray) {
    array = va_arg(*o.args, const void *);
    if (!array && s.array > 0) return VI_ERROR_INV_PARAMETER;
  } else if (f) {
    fv = s.len == Len::BigL ? va_arg(*o.args, long double) : va_arg(*o.args, double);
  } else {
    iv = s.len == Len::LL ? va_arg(*o.args, long long)
         : s.len == Len::L ? va_arg(*o.args, long) : va_arg(*o.args, int);
  }
  if (o.mode != Mode::Emit) return VI_SUCCESS;
  const std::size_t n = s.hasArray ? static_cast<std::size_t>(s.array) : 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const ViStatus st = o.put(",", 1);
      if (st != VI_SUCCESS) return st;
    }
    const std::string text = f ? floatText(s, array ? floatAt(array, i, s.len) : fv)
                               : intText(s, array ? intAt(array, i, s.len) : iv);
    const ViStatus st = field(o, s, text.data(), text.size());
    if (st != VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

// Element i of a block's data as an unsigned number of its width.
std::uint64_t elementAt(const ViByte *base, std::size_t i, std::size_t size) {
  switch (size) {
    case 2: return loadAt<std::uint16_t>(base, i);
    case 4: return loadAt<std::uint32_t>(base, i);
    case 8: return loadAt<std::uint64_t>(base, i);
    default: return base[i];
  }
}

// count elements of size bytes each, most significant byte first (or last).
ViStatus blockData(Out &o, const ViByte *data, std::size_t count, std::size_t size,
                   bool little) {
  if (size == 1) return o.put(data, count);
  ViByte chunk[4096];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t v = elementAt(data, i, size);
    for (std::size_t b = 0; b < size; ++b)
      chunk[used + b] = static_cast<ViByte>(v >> (8 * (little ? b : size - 1 - b)));
    used += size;
    if (used == sizeof chunk || i + 1 == count) {
      const ViStatus st = o.put(chunk, used);
      if (st != VI_SUCCESS) return st;
      used = 0;
    }
  }
  return VI_SUCCESS;
}

// %b %B %y.
ViStatus block(Out &o, const Conversion &s) {
  const auto *data = static_cast<const ViByte *>(va_arg(*o.args, const void *));
  if (!data && s.width > 0) return VI_ERROR_INV_PARAMETER;
  const std::size_t count = static_cast<std::size_t>(s.width);
  const std::size_t size = elementBytes(s.len);
  ViStatus st = VI_SUCCESS;
  if (o.mode == Mode::Emit) {
    if (s.code == 'b') {
      const std::string length = std::to_string(count * size);
      const std::string header = "#" + std::to_string(length.size()) + length;
      st = o.put(header.data(), header.size());
    } else if (s.code == 'B') {
      st = o.put("#0", 2);
    }
    if (st == VI_SUCCESS) st = blockData(o, data, count, size, s.little);
  }
  if (st == VI_SUCCESS && s.code == 'B') st = o.endMessage();
  return st;
}

template <class T>
void storeAs(void *to, long long n) {
  const T v = static_cast<T>(n);
  std::memcpy(to, &v, sizeof v);
}

// %n: the bytes formatted so far.
ViStatus stored(Out &o, const Conversion &s) {
  void *to = va_arg(*o.args, void *);
  if (!to) return VI_ERROR_INV_PARAMETER;
  if (o.mode != Mode::Emit) return VI_SUCCESS;
  const long long n = static_cast<long long>(o.count);
  switch (s.len) {
    case Len::H: storeAs<short>(to, n); break;
    case Len::L: storeAs<long>(to, n); break;
    case Len::LL: storeAs<long long>(to, n); break;
    default: storeAs<int>(to, n); break;
  }
  return VI_SUCCESS;
}

// %c %s %p.
ViStatus text(Out &o, const Conversion &s) {
  if (s.code == 'c') {
    const char c = static_cast<char>(va_arg(*o.args, int));
    return o.mode == Mode::Emit ? field(o, s, &c, 1) : VI_SUCCESS;
  }
  if (s.code == 'p') {
    const void *ptr = va_arg(*o.args, const void *);
    if (o.mode != Mode::Emit) return VI_SUCCESS;
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%p", ptr);
    return field(o, s, buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  const char *str = va_arg(*o.args, const char *);
  if (!str) return VI_ERROR_INV_PARAMETER;
  if (o.mode != Mode::Emit) return VI_SUCCESS;
  const std::size_t n =
      s.hasPrec ? strnlen(str, static_cast<std::size_t>(s.prec)) : std::strlen(str);
  return field(o, s, str, n);
}

ViStatus convert(Out &o, Conversion s) {
  const ViStatus st = takeStars(o, &s);
  if (st != VI_SUCCESS) return st;
  if (isInt(s.code) || isFloat(s.code)) return numbers(o, s);
  if (isBlock(s.code)) return block(o, s);
  if (s.code == 'n') return stored(o, s);
  return text(o, s);
}

// A backslash sequence at p (at the backslash); p is left after it.
ViStatus escape(Out &o, const char *&p) {
  const char c = *++p;
  if (c == 'n') {
    ++p;
    return o.endMessage();
  }
  const char *plain = c ? std::strchr("r\rt\t\\\\\"\"", c) : nullptr;
  if (plain && (plain - "r\rt\t\\\\\"\"") % 2 == 0) {
    ++p;
    return o.put(plain + 1, 1);
  }
  if (c < '0' || c > '7') return VI_ERROR_INV_FMT;
  unsigned v = 0;
  for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; ++i, ++p)
    v = v * 8 + static_cast<unsigned>(*p - '0');
  if (v > 0xFF) return VI_ERROR_INV_FMT;
  const char byte = static_cast<char>(v);
  return o.put(&byte, 1);
}

ViStatus walk(Out &o, const char *format) {
  const char *p = format;
  while (*p && !o.ended) {
    const char *run = p;
    while (*p && *p != '%' && *p != '\\' && *p != '\n') ++p;
    ViStatus st = VI_SUCCESS;
    if (p > run) {
      st = o.put(run, static_cast<std::size_t>(p - run));
    } else if (*p == '\n') {
      ++p;
      st = o.endMessage();
    } else if (*p == '\\') {
      st = escape(o, p);
    } else if (*++p == '%') {
      ++p;
      st = o.put("%", 1);
    } else {
      Conversion s;
      st = parseConversion(p, &s);
      if (st == VI_SUCCESS) st = checkConversion(s);
      if (st == VI_SUCCESS && o.mode != Mode::Format) st = convert(o, s);
    }
    if (st != VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

// Takes nothing: the format check's sink.
class NoSink : public PrintSink {
 public:
  ViStatus put(const ViByte *, std::size_t) override { return VI_SUCCESS; }
  ViStatus end() override { return VI_SUCCESS; }
};

}  // namespace

ViStatus checkPrintFormat(const char *format) {
  if (!format) return VI_ERROR_INV_PARAMETER;
  NoSink none;
  Out o{none, Mode::Format, nullptr};
  return walk(o, format);
}

ViStatus printFormat(PrintSink &sink, const char *format, va_list *args, std::size_t *count) {
  if (count) *count = 0;
  ViStatus st = checkPrintFormat(format);
  if (st != VI_SUCCESS) return st;
  va_list copy;
  va_copy(copy, *args);
  Out check{sink, Mode::Args, &copy};
  st = walk(check, format);
  va_end(copy);
  if (st != VI_SUCCESS) return st;
  Out o{sink, Mode::Emit, args};
  st = walk(o, format);
  if (count) *count = o.count;
  return st;
}

ViStatus MemoryPrintSink::put(const ViByte *bytes, std::size_t n) {
  std::memcpy(buf_ + n_, bytes, n);
  n_ += n;
  return VI_SUCCESS;
}

}  // namespace visa
