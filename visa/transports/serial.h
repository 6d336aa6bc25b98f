// serial.h - the ASRL transport's entry points for the registry.
#pragma once

#include "transport.h"

namespace visa {

ViStatus canonicalSerial(const Resource &rsrc, std::string *canonical);
ViStatus openSerial(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
// The serial lines of this machine and the device files the user named.
void listSerial(const ListRequest &req, std::vector<std::string> *found);

}  // namespace visa
