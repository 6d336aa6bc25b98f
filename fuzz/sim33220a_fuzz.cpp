// The simulated 33220A's SCPI parser and command table.
#include "sim_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  return fuzz::driveModel("33220A", data, size);
}
