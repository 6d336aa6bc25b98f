// viOpen's whole path through the C API, from the resource string up to the
// transport: a resource manager is opened, the string opened on it, and both
// sessions closed again.
//
// Only strings that cannot reach a real device or network are opened: one
// that names a hardware or network interface anywhere (ASRL, GPIB, VXI, PXI,
// USB, TCPIP, in any case) is skipped, so no /dev file is ever opened (think
// of /dev/watchdog, or a serial port's settings) and no host is looked up,
// whatever the parser's rules become. The resource-string target parses
// those strings instead. What is left reaches the simulated transport and
// every refusal on the way.
#include <strings.h>

#include "fuzz.h"
#include "visa.h"

namespace {

bool namesRealInterface(const char *s) {
  static const char *const kReal[] = {"ASRL", "GPIB", "VXI", "PXI", "USB", "TCPIP"};
  for (const char *p = s; *p; ++p)
    for (const char *name : kReal)
      if (strncasecmp(p, name, std::strlen(name)) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  unsetenv("VISA_TRACE");  // no trace file written by fuzzing
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<char[]> name = fuzz::cstring(data, size);
  if (namesRealInterface(name.get())) return 0;
  ViSession rm = VI_NULL;
  fuzz::require(viOpenDefaultRM(&rm) == VI_SUCCESS);
  ViSession vi = VI_NULL;
  if (viOpen(rm, name.get(), VI_NULL, 0, &vi) == VI_SUCCESS) {
    fuzz::require(vi != VI_NULL);
    fuzz::require(viClose(vi) == VI_SUCCESS);
  }
  fuzz::require(viClose(rm) == VI_SUCCESS);
  return 0;
}
