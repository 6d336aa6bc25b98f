// find.cpp - listing resources through the registry's listers, and
// resource strings taken apart without opening anything.
#include "find.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "mdnsfind.h"
#include "pattern.h"
#include "rsrc.h"

namespace visa {

void requestFromEnvironment(std::vector<std::string> *paths, std::string *network,
                            std::string *mdnsInterface) {
  paths->clear();
  network->clear();
  if (const char *list = std::getenv("VISA_FIND_PATHS")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
      if (one.empty()) continue;
      if (one.front() == '/') {
        paths->emplace_back(one);
        continue;
      }
      char *cwd = getcwd(nullptr, 0);
      if (!cwd) continue;  // no way to make it absolute: not listed
      paths->push_back(std::string(cwd) + "/" + std::string(one));
      std::free(cwd);
    }
  }
  if (const char *net = std::getenv("VISA_FIND_NETWORK")) network->assign(net);
  if (!mdnsInterface) return;
  mdnsInterface->clear();
  if (const char *iface = std::getenv("VISA_FIND_MDNS")) *mdnsInterface = visa::mdnsInterface(iface);
}

ViStatus findMatching(std::string_view expr, std::vector<std::string> *names) {
  names->clear();
  Pattern pattern;
  const ViStatus st = Pattern::compile(expr, &pattern);
  if (st != VI_SUCCESS) return st;

  const Deadline deadline(kFindTimeout);
  ListRequest req{deadline, {}, {}};
  requestFromEnvironment(&req.paths, &req.network, &req.mdnsInterface);
  std::vector<std::string> seen;
  for (const RegistryEntry *e = registryBegin(); e != registryEnd(); ++e) {
    if (!e->list) continue;
    std::vector<std::string> found;
    e->list(req, &found);
    for (std::string &name : found) {
      if (name.size() >= VI_FIND_BUFLEN) continue;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      Pattern::Facts facts;
      if (pattern.needsFacts()) {
        ParsedName p;
        if (parseName(name, &p) != VI_SUCCESS) continue;
        facts.intfType = p.intfType;
        facts.intfNum = p.intfNum;
      }
      if (pattern.matches(name, facts)) names->push_back(std::move(name));
    }
  }
  return VI_SUCCESS;
}

ViStatus parseName(std::string_view name, ParsedName *out) {
  // As viOpen would answer, without reaching the device.
  Resource rsrc;
  const RegistryEntry *entry = nullptr;
  ParsedName p;
  const ViStatus st = lookUp(name, &rsrc, &entry, &p.canonical);
  if (st != VI_SUCCESS) return st;
  // The board is the interface number; a serial device named by its path
  // is on interface 0, as its session reports.
  const bool numeric = !rsrc.board.empty() &&
                       rsrc.board.find_first_not_of("0123456789") == std::string::npos;
  if (!parseBoard(numeric ? rsrc.board : std::string(), &p.intfNum))
    return VI_ERROR_RSRC_NFOUND;  // a number past the last interface
  p.intfType = entry->intfType;
  p.resourceClass = entry->resourceClass;
  *out = std::move(p);
  return VI_SUCCESS;
}

}  // namespace visa
