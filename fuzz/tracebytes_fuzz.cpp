// The trace's escaping of the bytes a call moved: whatever the bytes, the
// text must be one quoted, printable line, so a trace line can never be split
// or carry a terminal's control sequence.
#include "fuzz.h"
#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const std::string s = visa::trace::bytes(copy.get(), size);
  fuzz::require(s.size() >= 2 && s[0] == '"');
  for (char c : s) fuzz::require(c >= 0x20 && c < 0x7F);
  return 0;
}
