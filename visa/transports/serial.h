// serial.h - the ASRL transport's entry points for the registry.
#pragma once

#include "transport.h"

namespace visa {

ViStatus canonicalSerial(const Resource &rsrc, std::string *canonical);
ViStatus openSerial(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);

}  // namespace visa
