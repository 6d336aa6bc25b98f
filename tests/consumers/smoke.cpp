// smoke.cpp - a user's C++ program against the installed library: the
// 33220A (each resource named on the command line, SIM::33220A::INSTR when
// none is) through a small session class of the kind C++ programs wrap the
// C API in. Its formatting calls pass their arguments on as a va_list
// (viVPrintf, viVQueryf, viVSPrintf, viVSScanf):
//   a setting written and queried back, *IDN? read with %T;
//   a definite-length block of doubles formatted with %Zb (its bytes
//   checked: IEEE 754, big-endian) and scanned back with %#Zb;
//   a trigger (viAssertTrigger) taken without an error;
//   the status byte: an error queued shows as bit 2, *CLS clears it.
// Socket sessions (names ending in ::SOCKET) read to the line feed.
// A failure prints the resource, the call and the library's description of
// its status, and the program ends with 1.
#include <visa.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class Session {
 public:
  Session(ViSession rm, const std::string &name) : rm_(rm), name_(name) {
    check(viOpen(rm, name.c_str(), VI_NULL, 5000, &vi_), "viOpen");
  }
  ~Session() { viClose(vi_); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  void check(ViStatus st, const char *call) const {
    if (st >= VI_SUCCESS) return;
    ViChar desc[256] = "";
    viStatusDesc(rm_, st, desc);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(st));
    throw std::runtime_error(name_ + ": " + call + ": " + code + " " + desc);
  }
  void expect(bool ok, const std::string &what) const {
    if (!ok) throw std::runtime_error(name_ + ": " + what);
  }

  void printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const ViStatus st = viVPrintf(vi_, format, args);
    va_end(args);
    check(st, "viVPrintf");
  }
  void queryf(const char *write, const char *read, ...) {
    va_list args;
    va_start(args, read);
    const ViStatus st = viVQueryf(vi_, write, read, args);
    va_end(args);
    check(st, "viVQueryf");
  }
  void sprintf(ViByte *buf, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const ViStatus st = viVSPrintf(vi_, buf, format, args);
    va_end(args);
    check(st, "viVSPrintf");
  }
  void sscanf(const ViByte *buf, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const ViStatus st = viVSScanf(vi_, buf, format, args);
    va_end(args);
    check(st, "viVSScanf");
  }
  void trigger() { check(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), "viAssertTrigger"); }
  ViUInt16 statusByte() {
    ViUInt16 stb = 0;
    check(viReadSTB(vi_, &stb), "viReadSTB");
    return stb;
  }
  void set(ViAttr attr, ViAttrState value) { check(viSetAttribute(vi_, attr, value), "viSetAttribute"); }
  const std::string &name() const { return name_; }

 private:
  ViSession rm_;
  ViSession vi_ = VI_NULL;
  std::string name_;
};

void block(Session &s) {
  const std::vector<ViReal64> out = {1.0, -2.5, 1e300};
  // #224: 24 bytes, each double's IEEE 754 form with its sign byte first.
  const unsigned char wire[] = {'#', '2', '2', '4',
                                0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                                0xC0, 0x04, 0, 0, 0, 0, 0, 0,
                                0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C};
  ViByte buf[64] = {};
  s.sprintf(buf, "%*Zb", static_cast<long>(out.size()), out.data());
  s.expect(std::memcmp(buf, wire, sizeof wire) == 0, "%Zb: not #224 and three big-endian doubles");
  // viSScanf's string ends at its first NUL, which those doubles hold: the
  // block scanned back is one whose bytes have no zero.
  const std::vector<ViReal64> plain = {0.1, -1.2345678901234567, 3.3333333333333335};
  s.sprintf(buf, "%3Zb", plain.data());
  std::vector<ViReal64> back(4);
  long count = static_cast<long>(back.size());
  s.sscanf(buf, "%#Zb", &count, back.data());
  s.expect(count == 3 && std::equal(plain.begin(), plain.end(), back.begin()),
           "%#Zb: the block did not come back");
}

void talk(Session &s) {
  ViReal64 freq = 0;
  s.printf("*CLS;FREQ %s\n", "2.5E+3");
  s.queryf("FREQ?\n", "%lf", &freq);
  s.expect(freq == 2500, "FREQ? did not answer 2500");
  std::vector<ViChar> idn(256);
  s.queryf("*IDN?\n", "%T", idn.data());
  s.expect(std::strncmp(idn.data(), "Agilent Technologies,33220A,", 28) == 0,
           "*IDN? gave no 33220A");
  std::printf("%s: *IDN? %s", s.name().c_str(), idn.data());

  block(s);

  s.trigger();
  s.queryf("SYST:ERR?\n", "%T", idn.data());
  s.expect(std::strncmp(idn.data(), "+0,", 3) == 0, "the trigger left an error");

  s.printf("NO:SUCH:COMMAND\n");
  s.expect((s.statusByte() & 0x04) != 0, "the status byte does not show the error queued");
  s.printf("*CLS\n");
  s.expect((s.statusByte() & 0x04) == 0, "the status byte still shows an error after *CLS");
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names.push_back("SIM::33220A::INSTR");
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) {
    std::fprintf(stderr, "viOpenDefaultRM failed\n");
    return 1;
  }
  int status = 0;
  for (const std::string &name : names) {
    try {
      Session s(rm, name);
      const std::size_t n = name.size();
      if (n >= 8 && name.compare(n - 8, 8, "::SOCKET") == 0) {
        s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
        s.set(VI_ATTR_IO_PROT, VI_PROT_4882_STRS);
      }
      talk(s);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s\n", e.what());
      status = 1;
    }
  }
  viClose(rm);
  return status;
}
