// rsrc.h - resource strings taken apart.
//
//   <type>[board]::<field>::...::<class>
//
// type is the interface name, matched case-insensitively and kept here in
// upper case; board is what follows it in the first field (a number, or for
// ASRL also a device path); fields are those between the first one and the
// resource class. A field in square brackets (an IPv6 address,
// "[fe80::1%eth0]") is one field whatever colons it holds. Nothing here knows
// an interface's fields: the registry decides what a type and class mean,
// and the interface's transport what its fields mean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "visa.h"

namespace visa {

struct Resource {
  std::string type;                 // "ASRL", "SIM", "TCPIP", ... (upper case)
  std::string board;                // "1", "/dev/ttyUSB0", "" ...
  std::vector<std::string> fields;  // between the first field and the class
  std::string resourceClass;        // "INSTR", "SOCKET" (upper case)
};

// Splits name into *out. VI_SUCCESS, or VI_ERROR_INV_RSRC_NAME when the
// string cannot be a resource string at all (no "::", an empty field, an
// unclosed bracket, no interface name). Safe for any length and any bytes.
ViStatus parseResource(std::string_view name, Resource *out);

// The board as an interface number: "" is 0, else 1 to 5 decimal digits up
// to 65535. False for anything else.
bool parseBoard(std::string_view board, ViUInt16 *number);

// A decimal number, or a hexadecimal one after "0x"/"0X", up to max.
bool parseNumber(std::string_view text, unsigned long max, unsigned long *value);

// Case-insensitive ASCII comparison.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace visa
