// The numeric value of a text (instr's numval), as both programs read their
// arguments and velkar the generator's replies. A text without a digit has
// the value 0.
#include <ctype.h>

#include "fuzz.h"
#include "instr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<char[]> text = fuzz::cstring(data, size);
  const double v = numval(text.get());
  bool digit = false;
  for (const char *p = text.get(); *p && !digit; ++p) digit = isdigit((unsigned char)*p) != 0;
  fuzz::require(digit || v == 0);
  return 0;
}
