// tcpip.h - TCPIP resource strings, shared by the LAN transports:
//   TCPIP[board]::host[::LAN device name]::INSTR      (VXI-11)
//   TCPIP[board]::host::port::SOCKET                  (raw TCP stream)
// host is a name, a dotted IPv4 address or an IPv6 address in brackets
// ("[fe80::1%eth0]"; the brackets are not part of host). The LAN device name
// defaults to "inst0" and is kept as written ("gpib0,5" reaches GPIB address
// 5 behind a LAN/GPIB gateway).
#pragma once

#include <string>

#include "transport.h"

namespace visa {

struct TcpipAddress {
  ViUInt16 board = 0;
  std::string host;        // without brackets
  bool ipv6 = false;       // host was written in brackets
  std::string deviceName;  // INSTR: "inst0" when not given
  ViUInt16 port = 0;       // SOCKET: 1..65535
};

// VI_SUCCESS or VI_ERROR_INV_RSRC_NAME.
ViStatus parseTcpipInstr(const Resource &rsrc, TcpipAddress *out);
ViStatus parseTcpipSocket(const Resource &rsrc, TcpipAddress *out);

ViStatus canonicalTcpipInstr(const Resource &rsrc, std::string *canonical);
ViStatus canonicalTcpipSocket(const Resource &rsrc, std::string *canonical);

}  // namespace visa
