// serial.h - the ASRL transport's entry points for the registry.
#pragma once

#include <string>
#include <string_view>

#include "transport.h"

namespace visa {

ViStatus canonicalSerial(const Resource &rsrc, std::string *canonical);
ViStatus openSerial(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
// The device file a serial resource string names ("ASRL1::INSTR" is
// <dev>/ttyS0, "ASRL/dev/ttyUSB0::INSTR" that path), by the rule viOpen
// follows; "" when name is not a well-formed ASRL resource string or names
// no line (a number past the last).
std::string serialDevicePath(std::string_view name);
// The serial lines of this machine and the device files the user named.
void listSerial(const ListRequest &req, std::vector<std::string> *found);

}  // namespace visa
