// The simulated FG503's line parser.
#include "sim_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  return fuzz::driveModel("FG503", data, size);
}
