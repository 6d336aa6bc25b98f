// viPrintf's format language (visa/printf.h) with any format. The arguments
// are the same for every format: eight doubles, then pointers to one zeroed
// block that any conversion may read as its data or string and %n may write,
// so a format may use them in any order. Formats with '*' or with a run of
// five or more digits are skipped: a '*' would read a pointer as a width
// and a count of 10^5 elements would pass the block; the engine's own limits
// on large counts are its tests' business.
// Checked: the format check and the formatting agree (a format refused by
// one is refused by the other, with the same status and no byte put); what
// is put is what the count says.
#include <cstdarg>

#include "fuzz.h"
#include "printf.h"

namespace {

alignas(16) unsigned char g_block[1 << 18];

ViStatus run(visa::PrintSink &sink, const char *format, std::size_t *count, ...) {
  va_list ap;
  va_start(ap, count);
  const ViStatus st = visa::printFormat(sink, format, &ap, count);
  va_end(ap);
  return st;
}

bool skipped(const char *s) {
  int digits = 0, conversions = 0;
  for (; *s; ++s) {
    if (*s == '*' || (*s == '%' && ++conversions > 16)) return true;
    digits = (*s >= '0' && *s <= '9') ? digits + 1 : 0;
    if (digits >= 5) return true;
  }
  return false;
}

// Counts what is put, keeping none of it: a width of 9999 is no reason to
// hold the bytes.
class CountingSink : public visa::PrintSink {
 public:
  ViStatus put(const ViByte *, std::size_t n) override {
    bytes += n;
    return VI_SUCCESS;
  }
  ViStatus end() override { return VI_SUCCESS; }
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto format = fuzz::cstring(data, size);
  const ViStatus checked = visa::checkPrintFormat(format.get());
  if (skipped(format.get())) return 0;
  std::memset(g_block, 0, sizeof g_block);
  void *b = g_block;
  const double d = 0.5;
  CountingSink sink;
  std::size_t count = 0;
  const ViStatus st =
      run(sink, format.get(), &count, d, d, d, d, d, d, d, d, b, b, b, b, b, b, b, b, b, b, b, b, b,
          b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b);
  if (checked != VI_SUCCESS) fuzz::require(st == checked && sink.bytes == 0);
  if (st == VI_SUCCESS) fuzz::require(sink.bytes == count);
  return 0;
}
