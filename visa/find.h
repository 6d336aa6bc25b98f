// find.h - the finder behind viFindRsrc and viParseRsrc. It walks the
// registry's rows and asks each row's lister what this machine can see.
// Two things of particular interfaces live here: the user's additions from
// the environment (serial device files, a LAN network), handed to every
// lister, and parseName's rule that a resource named by a device path
// ("ASRL/dev/ttyUSB0") is on interface number 0. Which device file a serial
// resource names is serial.h's serialDevicePath().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transport.h"
#include "visa.h"

namespace visa {

// The user's additions to a search, from the environment:
//   VISA_FIND_PATHS    serial device files to list as well, separated by
//                      ':' ("/dev/pts/3:/dev/serial/by-id/usb-FTDI...");
//                      relative ones are taken from the current directory
//   VISA_FIND_NETWORK  a network whose LAN instruments are asked for
//                      ("192.168.1.0/24"); unset: no network is asked
//   VISA_FIND_MDNS     an interface on which multicast DNS asks for LAN
//                      instruments that announce themselves ("eth0"), or
//                      "default" for the default route's; unset: none
void requestFromEnvironment(std::vector<std::string> *paths, std::string *network,
                            std::string *mdnsInterface = nullptr);

// How long the listers together may take (ms): a LAN query waits for
// answers, the other listers only read the file system.
constexpr ViUInt32 kFindTimeout = 2000;

// The names of every row's lister that match expr, in registry order, each
// once. Names that would not fit a VI_FIND_BUFLEN buffer with its final
// zero are left out: they could not be handed out whole.
//   VI_SUCCESS (none may match); VI_ERROR_INV_EXPR.
ViStatus findMatching(std::string_view expr, std::vector<std::string> *names);

// What a resource string says without reaching the device.
struct ParsedName {
  ViUInt16 intfType = 0;
  ViUInt16 intfNum = 0;
  std::string resourceClass;  // "INSTR"
  std::string canonical;      // "ASRL1::INSTR", "SIM0::33220A::INSTR"
};

// VI_SUCCESS; VI_ERROR_INV_RSRC_NAME (malformed); VI_ERROR_RSRC_NFOUND
// (well formed, but names no device that can exist: a serial line number
// past the last one); VI_ERROR_INTF_NUM_NCONFIG (an interface this library
// does not serve).
ViStatus parseName(std::string_view name, ParsedName *out);

}  // namespace visa
