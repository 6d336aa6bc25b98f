// lock_peer - another process using the library, for the lock tests: reads
// one command a line on standard input and answers one line on standard
// output, so that the test decides every step and never sleeps.
//   open <resource>                 -> <status> <index>
//   lock <index> <type> <ms> [key]  -> <status> <key>
//   unlock <index>                  -> <status>
//   write <index>                   -> <status>  (viWrite "*IDN?\n", then the reply read)
//   state <index>                   -> <status> <VI_ATTR_RSRC_LOCK_STATE>
// Statuses in hex. Ends at the end of its input, sessions still open.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "visa.h"

int main() {
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
  std::vector<ViSession> sessions;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::size_t index = 0;
    ViStatus st = VI_ERROR_INV_PARAMETER;
    std::string extra;
    if (cmd == "open") {
      in >> arg;
      ViSession vi = VI_NULL;
      st = viOpen(rm, arg.c_str(), VI_NULL, 0, &vi);
      sessions.push_back(vi);
      extra = std::to_string(sessions.size() - 1);
    } else if (in >> index && index < sessions.size()) {
      const ViSession vi = sessions[index];
      if (cmd == "lock") {
        unsigned type = 0, ms = 0;
        in >> type >> ms >> arg;
        ViChar key[256] = "";
        st = viLock(vi, type, ms, arg.empty() ? nullptr : arg.c_str(), key);
        extra = key;
      } else if (cmd == "unlock") {
        st = viUnlock(vi);
      } else if (cmd == "write") {
        ViUInt32 n = 0;
        st = viWrite(vi, reinterpret_cast<const ViByte *>("*IDN?\n"), 6, &n);
        ViByte reply[256];
        if (st == VI_SUCCESS) st = viRead(vi, reply, sizeof reply, &n);
      } else if (cmd == "state") {
        ViAccessMode mode = 99;
        st = viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &mode);
        extra = std::to_string(mode);
      }
    }
    std::printf("%08X %s\n", static_cast<unsigned>(st), extra.c_str());
    std::fflush(stdout);
  }
  return 0;
}
