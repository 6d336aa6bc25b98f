// registry.cpp - interface type and resource class -> transport, by exact
// match on both. The only place that names the transports.
#include <cstdlib>
#include <cstring>

#include "transport.h"
#include "transports/serial.h"
#include "transports/simulated.h"
#include "transports/tcpip.h"
#include "transports/usbtmc.h"

namespace visa {
namespace {

// type, class, interface, canonical name, open, list.
// A row without open is a VISA interface that this library does not serve.
constexpr RegistryEntry kRegistry[] = {
    {"ASRL", "INSTR", VI_INTF_ASRL, canonicalSerial, openSerial, listSerial},
    // Simulated GPIB instruments: they report the GPIB interface type.
    {"SIM", "INSTR", VI_INTF_GPIB, canonicalSimulated, openSimulated, listSimulated},
    {"TCPIP", "INSTR", VI_INTF_TCPIP, canonicalTcpipInstr, openTcpipInstr, listVxi11},
    {"TCPIP", "SOCKET", VI_INTF_TCPIP, canonicalTcpipSocket, openSocket, nullptr},
    {"USB", "INSTR", VI_INTF_USB, canonicalUsbInstr, openUsbtmc, listUsbtmc},
    {"GPIB", "INSTR", VI_INTF_GPIB, nullptr, nullptr, nullptr},
    {"GPIB-VXI", "INSTR", VI_INTF_GPIB_VXI, nullptr, nullptr, nullptr},
    {"VXI", "INSTR", VI_INTF_VXI, nullptr, nullptr, nullptr},
    {"PXI", "INSTR", VI_INTF_PXI, nullptr, nullptr, nullptr},
};

}  // namespace

ViStatus findEntry(const Resource &rsrc, const RegistryEntry **entry) {
  for (const RegistryEntry &e : kRegistry) {
    if (rsrc.type == e.type && rsrc.resourceClass == e.resourceClass) {
      *entry = &e;
      return VI_SUCCESS;
    }
  }
  return VI_ERROR_INV_RSRC_NAME;
}

namespace {

std::string fromEnvironment(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string sysfsRoot() { return fromEnvironment("VISA_SYSFS", "/sys"); }
std::string devRoot() { return fromEnvironment("VISA_DEV", "/dev"); }

ViStatus lookUp(std::string_view name, Resource *rsrc, const RegistryEntry **entry,
                std::string *canonical) {
  ViStatus st = parseResource(name, rsrc);
  if (st != VI_SUCCESS) return st;
  st = findEntry(*rsrc, entry);
  if (st != VI_SUCCESS) return st;
  if ((*entry)->canonical) {
    st = (*entry)->canonical(*rsrc, canonical);
    if (st != VI_SUCCESS) return st;
  }
  if (!(*entry)->open || !(*entry)->canonical) return VI_ERROR_INTF_NUM_NCONFIG;
  return VI_SUCCESS;
}

const RegistryEntry *registryBegin() { return kRegistry; }
const RegistryEntry *registryEnd() { return kRegistry + sizeof kRegistry / sizeof kRegistry[0]; }

}  // namespace visa
