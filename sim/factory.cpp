// factory.cpp - models made by name, with their start-up settings.
#include "factory.h"

#include <cctype>

#include "models.h"

namespace sim {
namespace {

// Each byte goes through unsigned char because std::toupper on a negative char is undefined; model
// names and setting keys are compared in this upper-case form.
std::string upperCase(std::string_view s) {
  std::string u(s);
  for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::unique_ptr<Instrument> makeFg503(const std::vector<std::string> &settings,
                                      std::string *why) {
  // Any setting at all fails the FG503, and only the first one is quoted in the reason.
  if (!settings.empty()) {
    if (why) *why = "FG503 takes no settings, got '" + settings.front() + "'";
    return nullptr;
  }
  return std::make_unique<Fg503>();
}

// Settings FREQ=<hertz> and FUNC=<shape>, in any order: the frequency is
// checked against the range of the function finally chosen.
std::unique_ptr<Instrument> make33220a(const std::vector<std::string> &settings,
                                       std::string *why) {
  auto m = std::make_unique<A33220a>();
  std::string reason;
  // FREQ is only remembered here and applied after the loop, so {"FREQ=1e3","FUNC=TRI"} and
  // {"FUNC=TRI","FREQ=1e3"} both check 1e3 against TRI's range; a later FREQ replaces an earlier
  // one.
  const std::string *frequency = nullptr;
  for (const std::string &s : settings) {
    const std::size_t eq = s.find('=');
    const std::string key = upperCase(std::string_view(s).substr(0, eq));
    const std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(s).substr(eq + 1);
    if (eq == std::string::npos || (key != "FREQ" && key != "FUNC")) {
      reason = "unknown 33220A setting '" + s + "' (FREQ=<hertz>, FUNC=<shape>)";
      break;
    }
    // On failure setFunction has filled reason, which stops the loop and the later steps.
    if (key == "FUNC" && !m->setFunction(value, &reason)) break;
    if (key == "FREQ") frequency = &s;
  }
  if (reason.empty() && frequency)
    m->setFrequency(std::string_view(*frequency).substr(5), &reason);
  if (reason.empty()) m->checkStartup(&reason);
  if (!reason.empty()) {
    if (why) *why = reason;
    return nullptr;
  }
  return m;
}

struct ModelInfo {
  const char *name;
  std::unique_ptr<Instrument> (*make)(const std::vector<std::string> &, std::string *);
};
// Names must be upper case to match make()'s upper-cased lookup; this order is also modelNames()'s
// order.
constexpr ModelInfo kModels[] = {
    {"FG503", makeFg503},
    {"33220A", make33220a},
};

}  // namespace

std::unique_ptr<Instrument> make(std::string_view model,
                                 const std::vector<std::string> &settings,
                                 std::string *why) {
  const std::string name = upperCase(model);
  for (const ModelInfo &m : kModels)
    if (name == m.name) return m.make(settings, why);
  // The model is quoted as the caller spelled it, not upper-cased.
  if (why) *why = "unknown model '" + std::string(model) + "' (FG503, 33220A)";
  return nullptr;
}

std::vector<std::string> modelNames() {
  std::vector<std::string> names;
  for (const ModelInfo &m : kModels) names.emplace_back(m.name);
  return names;
}

}  // namespace sim
