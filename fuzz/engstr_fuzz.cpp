// engstr and sengstr over any double (NaN, infinities, subnormals) and any
// digit count. Each result must be a terminated text within its 32-byte ring
// slot: an overrun of one slot into the next would stay inside the ring's
// array, where AddressSanitizer cannot see it, so the length is checked here.
#include "fuzz.h"
#include "instr.h"

namespace {
const std::size_t kSlot = 32;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Input: a double, then an int digit count; missing bytes are zero.
  std::uint8_t raw[sizeof(double) + sizeof(int)] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  double x;
  int digits;
  std::memcpy(&x, raw, sizeof x);
  std::memcpy(&digits, raw + sizeof x, sizeof digits);
  const char *e = engstr(x, digits);
  fuzz::require(strnlen(e, kSlot) < kSlot);
  const char *s = sengstr(x, digits);
  fuzz::require(strnlen(s, kSlot) < kSlot);
  return 0;
}
