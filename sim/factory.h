// factory.h - the simulated instruments by name: what the VISA library's
// SIM transport, fgsim and the tests make their models with. The models'
// own classes (models.h) stay behind it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"

namespace sim {

// Makes a model by name ("FG503", "33220A"; case-insensitive) with start-up
// settings "KEY=VALUE" (for the 33220A: FREQ=<hertz>, FUNC=<shape>).
// Returns nullptr and a reason in *why for an unknown model or setting.
std::unique_ptr<Instrument> make(std::string_view model,
                                 const std::vector<std::string> &settings,
                                 std::string *why);

// The models make() knows, by the names it takes ("FG503", "33220A").
std::vector<std::string> modelNames();

}  // namespace sim
