// simulated.h - the SIM transport's entry points, and the model maker behind
// "SIM::<model>::...::INSTR": normally sim::make; a test can put a maker of
// its own in its place.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "transport.h"

namespace visa {

using ModelMaker = std::unique_ptr<sim::Instrument> (*)(std::string_view model,
                                                        const std::vector<std::string> &settings,
                                                        std::string *why);

// Replaces the maker; nullptr restores sim::make. Returns the one in place.
ModelMaker setModelMaker(ModelMaker maker);

ViStatus canonicalSimulated(const Resource &rsrc, std::string *canonical);
ViStatus openSimulated(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
// Every model, as "SIM0::<model>::INSTR".
void listSimulated(const ListRequest &req, std::vector<std::string> *found);

}  // namespace visa
