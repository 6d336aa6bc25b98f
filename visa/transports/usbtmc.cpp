// usbtmc.cpp - USB INSTR resource strings.
#include "usbtmc.h"

#include <cstdio>

namespace visa {
namespace {

// A serial number as instruments report it: printable ASCII, no blanks.
bool validSerial(const std::string &s) {
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return !s.empty();
}

}  // namespace

ViStatus parseUsbInstr(const Resource &rsrc, UsbAddress *out) {
  UsbAddress a;
  if (!parseBoard(rsrc.board, &a.board)) return VI_ERROR_INV_RSRC_NAME;
  if (rsrc.fields.size() != 3 && rsrc.fields.size() != 4) return VI_ERROR_INV_RSRC_NAME;
  unsigned long vid = 0, pid = 0;
  if (!parseNumber(rsrc.fields[0], 0xFFFF, &vid) || !parseNumber(rsrc.fields[1], 0xFFFF, &pid))
    return VI_ERROR_INV_RSRC_NAME;
  a.vendorId = static_cast<ViUInt16>(vid);
  a.productId = static_cast<ViUInt16>(pid);
  a.serial = rsrc.fields[2];
  if (!validSerial(a.serial)) return VI_ERROR_INV_RSRC_NAME;
  if (rsrc.fields.size() == 4) {
    const std::string &n = rsrc.fields[3];
    unsigned long intf = 0;
    if (n.find_first_not_of("0123456789") != std::string::npos || !parseNumber(n, 255, &intf))
      return VI_ERROR_INV_RSRC_NAME;
    a.interfaceNumber = static_cast<int>(intf);
  }
  *out = std::move(a);
  return VI_SUCCESS;
}

ViStatus canonicalUsbInstr(const Resource &rsrc, std::string *canonical) {
  UsbAddress a;
  const ViStatus st = parseUsbInstr(rsrc, &a);
  if (st != VI_SUCCESS) return st;
  char ids[32];
  std::snprintf(ids, sizeof ids, "::0x%04X::0x%04X::", static_cast<unsigned>(a.vendorId),
                static_cast<unsigned>(a.productId));
  *canonical = "USB" + std::to_string(a.board) + ids + a.serial +
               (a.interfaceNumber >= 0 ? "::" + std::to_string(a.interfaceNumber) : "") +
               "::INSTR";
  return VI_SUCCESS;
}

}  // namespace visa
