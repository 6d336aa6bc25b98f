// usbtmc.h - USB INSTR resource strings:
//   USB[board]::manufacturer id::model code::serial number[::interface number]::INSTR
// ids in decimal or 0x-hexadecimal (compared by value), the serial number
// exactly as written, the USBTMC interface number in decimal (the lowest
// USBTMC interface of the device when not given).
#pragma once

#include <string>

#include "transport.h"

namespace visa {

struct UsbAddress {
  ViUInt16 board = 0;
  ViUInt16 vendorId = 0;
  ViUInt16 productId = 0;
  std::string serial;
  int interfaceNumber = -1;  // -1: not given
};

// VI_SUCCESS or VI_ERROR_INV_RSRC_NAME.
ViStatus parseUsbInstr(const Resource &rsrc, UsbAddress *out);
ViStatus canonicalUsbInstr(const Resource &rsrc, std::string *canonical);

}  // namespace visa
