// Resource strings as viOpen sees them: what is malformed, what is absent,
// what is not served here, whatever the length or the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "rsrc.h"
#include "transport.h"
#include "usbtmc_standin.h"
#include "visa.h"

namespace {

struct Case {
  std::string name;
  ViStatus expected;
};

std::string shown(const std::string &s) {
  return s.size() > 80 ? s.substr(0, 80) + "... (" + std::to_string(s.size()) + " chars)" : s;
}

TEST(ResourceString, OpenStatusPerString) {
  const std::string longPart(100000, 'a');
  const Case cases[] = {
      // Malformed.
      {"", VI_ERROR_INV_RSRC_NAME},
      {"INSTR", VI_ERROR_INV_RSRC_NAME},
      {"::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::INSTR::", VI_ERROR_INV_RSRC_NAME},
      {"ASRL::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRLx::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::EXTRA::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::SOCKET", VI_ERROR_INV_RSRC_NAME},
      {"ASRL1::INSTR\n", VI_ERROR_INV_RSRC_NAME},
      {" ASRL1::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"FOO1::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"123::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"\xff\x01\x7f::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"SIM::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"SIMx::FG503::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"SIM::FG503::NOEQUALS::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"SIM::FG503::=1::INSTR", VI_ERROR_INV_RSRC_NAME},
      {std::string(100000, 'A'), VI_ERROR_INV_RSRC_NAME},
      {std::string(100000, ':'), VI_ERROR_INV_RSRC_NAME},
      {longPart + "::INSTR", VI_ERROR_INV_RSRC_NAME},
      // Well formed, no such device (any case of the interface name).
      {"ASRL/dev/no-such-visa-line::INSTR", VI_ERROR_RSRC_NFOUND},
      {"asrl/dev/no-such-visa-line::instr", VI_ERROR_RSRC_NFOUND},
      {"ASRL/dev/null::INSTR", VI_ERROR_RSRC_NFOUND},  // not a terminal
      {"ASRL0::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL99999999999999999999::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL/" + longPart + "::INSTR", VI_ERROR_RSRC_NFOUND},
      {"SIM::NO-SUCH-MODEL::INSTR", VI_ERROR_RSRC_NFOUND},
      {"ASRL/dev/no-such-visa-line", VI_ERROR_RSRC_NFOUND},  // INSTR by default
      {"Sim::" + longPart + "::INSTR", VI_ERROR_RSRC_NFOUND},
      {"USB1::1689::869::C020200::0::INSTR", VI_ERROR_RSRC_NFOUND},
      {"USB0::0x0957::0x0407::" + longPart + "::INSTR", VI_ERROR_RSRC_NFOUND},
      // LAN strings refused before any look-up or connection (the ones that
      // reach the network are in tests/lan, inside a namespace of their own).
      {"TCPIP0::" + longPart + "::INSTR", VI_ERROR_RSRC_NFOUND},  // no host name is this long
      {"TCPIP0::-n::5025::SOCKET", VI_ERROR_RSRC_NFOUND},          // nor starts with '-'
      // HiSLIP device names: a port of 1..65535, a name after "hislip".
      {"TCPIP0::192.0.2.1::hislip0,0::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"tcpip::[::1]::HiSLIP1,65536::instr", VI_ERROR_INV_RSRC_NAME},
      {"TCPIP0::192.0.2.1::hislip0,::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"TCPIP0::192.0.2.1::hislip0,48a0::INSTR", VI_ERROR_INV_RSRC_NAME},
      {"TCPIP0::192.0.2.1::hislip,4880::INSTR", VI_ERROR_INV_RSRC_NAME},
      // VISA interfaces this library does not serve.
      {"GPIB0::22::INSTR", VI_ERROR_INTF_NUM_NCONFIG},
      {"gpib-vxi0::1::INSTR", VI_ERROR_INTF_NUM_NCONFIG},
      {"VXI0::1::INSTR", VI_ERROR_INTF_NUM_NCONFIG},
      {"PXI0::1::INSTR", VI_ERROR_INTF_NUM_NCONFIG},
  };
  // USB devices are looked for in an empty device tree, whatever this machine has.
  standin::FakeTree empty;
  standin::UseTree use(empty);
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  for (const Case &c : cases) {
    // Exactly the string's bytes on the heap, so a read past its end shows.
    std::unique_ptr<char[]> name(new char[c.name.size() + 1]);
    std::memcpy(name.get(), c.name.c_str(), c.name.size() + 1);
    ViSession vi = 12345;
    EXPECT_EQ(viOpen(rm, name.get(), VI_NULL, 0, &vi), c.expected) << shown(c.name);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL)) << shown(c.name);
  }
  viClose(rm);
}

// Each interface's grammar, as the registry and the interface's own parser
// see it: the canonical name of every well-formed string, the refusal of
// every malformed one.
TEST(ResourceString, GrammarAndCanonicalNames) {
  const struct {
    std::string name;
    std::string canonical;  // "" : VI_ERROR_INV_RSRC_NAME
  } cases[] = {
      // Serial lines and simulated instruments.
      {"ASRL1::INSTR", "ASRL1::INSTR"},
      {"asrl/dev/ttyUSB0::instr", "ASRL/dev/ttyUSB0::INSTR"},
      {"SIM::FG503::INSTR", "SIM0::FG503::INSTR"},
      {"SIM2::33220A::FREQ=7E6::INSTR", "SIM2::33220A::FREQ=7E6::INSTR"},
      {"ASRL1::SOCKET", ""},
      // Without a class: an INSTR, as the standard's grammar has it.
      {"ASRL1", "ASRL1::INSTR"},
      {"SIM::33220A", "SIM0::33220A::INSTR"},
      {"TCPIP0::bench-gen::inst0", "TCPIP0::bench-gen::inst0::INSTR"},
      {"TCPIP::10.0.0.1", "TCPIP0::10.0.0.1::inst0::INSTR"},
      {"USB::0x0957::0x0407::MY44012345", "USB0::0x0957::0x0407::MY44012345::INSTR"},
      // LAN instruments: host names, IPv4, bracketed IPv6 with a zone,
      // device names with commas, default inst0 and board 0.
      {"TCPIP::192.168.0.5::INSTR", "TCPIP0::192.168.0.5::inst0::INSTR"},
      {"TCPIP0::192.168.0.5::inst0::INSTR", "TCPIP0::192.168.0.5::inst0::INSTR"},
      {"tcpip3::gw.lab::gpib0,5::instr", "TCPIP3::gw.lab::gpib0,5::INSTR"},
      {"TCPIP::my-gen_1.lab.example::hislip0::INSTR", "TCPIP0::my-gen_1.lab.example::hislip0::INSTR"},
      {"TCPIP::10.0.0.7::hislip_CHASSIS1_SLOT3,4881::INSTR",
       "TCPIP0::10.0.0.7::hislip_CHASSIS1_SLOT3,4881::INSTR"},
      {"TCPIP0::[fe80::1%eth0]::INSTR", "TCPIP0::[fe80::1%eth0]::inst0::INSTR"},
      {"TCPIP0::[::1]::inst1::INSTR", "TCPIP0::[::1]::inst1::INSTR"},
      {"TCPIP0::[2001:db8::192.0.2.1]::INSTR", "TCPIP0::[2001:db8::192.0.2.1]::inst0::INSTR"},
      {"TCPIP0::10.0.0.9::5025::SOCKET", "TCPIP0::10.0.0.9::5025::SOCKET"},
      {"TCPIP::[::1]::65535::socket", "TCPIP0::[::1]::65535::SOCKET"},
      {"TCPIP0::[fe80::1%eth0::INSTR", ""},    // unclosed bracket
      {"TCPIP0::[fe80::1%]::INSTR", ""},       // empty zone
      {"TCPIP0::[gg::1]::INSTR", ""},          // not hexadecimal
      {"TCPIP0::[]::INSTR", ""},
      {"TCPIP0::host name::INSTR", ""},        // blank in a host name
      {"TCPIP0::host::inst0::extra::INSTR", ""},
      {"TCPIPx::host::INSTR", ""},
      {"TCPIP99999::host::INSTR", ""},
      {"TCPIP0::host::SOCKET", ""},            // no port
      {"TCPIP0::host::0::SOCKET", ""},
      {"TCPIP0::host::65536::SOCKET", ""},
      {"TCPIP0::host::0x50::SOCKET", ""},
      {"TCPIP0::host::inst0::RAW", ""},
      // USB instruments: ids in decimal or hexadecimal, optional interface.
      {"USB1::1689::869::C020200::0::INSTR", "USB1::0x0699::0x0365::C020200::0::INSTR"},
      {"USB::0x0957::0x0407::MY44012345::INSTR", "USB0::0x0957::0x0407::MY44012345::INSTR"},
      {"usb0::0X0957::0x0407::MY44012345::3::instr", "USB0::0x0957::0x0407::MY44012345::3::INSTR"},
      {"USB0::65536::1::SN::INSTR", ""},
      {"USB0::0x10000::1::SN::INSTR", ""},
      {"USB0::0x::1::SN::INSTR", ""},
      {"USB0::12a::1::SN::INSTR", ""},
      {"USB0::1::1::INSTR", ""},               // no serial number
      {"USB0::1::1::SN::256::INSTR", ""},
      {"USB0::1::1::SN::0::1::INSTR", ""},
      {"USB0::1::1::S N::INSTR", ""},
  };
  for (const auto &c : cases) {
    visa::Resource r;
    ViStatus st = visa::parseResource(c.name, &r);
    const visa::RegistryEntry *e = nullptr;
    if (st == VI_SUCCESS) st = visa::findEntry(r, &e);
    std::string canonical;
    if (st == VI_SUCCESS) st = e->canonical ? e->canonical(r, &canonical) : VI_ERROR_NSUP_OPER;
    if (c.canonical.empty()) {
      EXPECT_EQ(st, VI_ERROR_INV_RSRC_NAME) << c.name << " -> " << canonical;
    } else {
      EXPECT_EQ(st, VI_SUCCESS) << c.name;
      EXPECT_EQ(canonical, c.canonical) << c.name;
    }
  }
}

}  // namespace
