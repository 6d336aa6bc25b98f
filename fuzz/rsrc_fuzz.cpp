// The resource-string parser over any bytes. Only the call is exercised:
// the parser must neither crash nor read outside the string, and answer with
// one of its two statuses.
#include "fuzz.h"
#include "rsrc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  visa::Resource r;
  const ViStatus st = visa::parseResource(std::string_view(copy.get(), size), &r);
  fuzz::require(st == VI_SUCCESS || st == VI_ERROR_INV_RSRC_NAME);
  return 0;
}
