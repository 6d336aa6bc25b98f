// tcpip.h - TCPIP resource strings, shared by the LAN transports:
//   TCPIP[board]::host[::LAN device name]::INSTR      (VXI-11)
//   TCPIP[board]::host::hislipN[,port]::INSTR        (HiSLIP)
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
  ViUInt16 port = 0;       // SOCKET: 1..65535; HiSLIP: the given one or 4880
  // A device name starting with "hislip" (in any case) names a HiSLIP
  // device: subAddress is the name before the ",port".
  bool hislip = false;
  std::string subAddress;
};

// VI_SUCCESS or VI_ERROR_INV_RSRC_NAME.
ViStatus parseTcpipInstr(const Resource &rsrc, TcpipAddress *out);
ViStatus parseTcpipSocket(const Resource &rsrc, TcpipAddress *out);

ViStatus canonicalTcpipInstr(const Resource &rsrc, std::string *canonical);
ViStatus canonicalTcpipSocket(const Resource &rsrc, std::string *canonical);

// The LAN transports' entry points: for INSTR, HiSLIP (hislip.cpp) or VXI-11
// (vxi11.cpp) by the device name (openTcpipInstr picks, for the registry);
// a raw TCP stream for SOCKET (socket.cpp).
ViStatus openTcpipInstr(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
ViStatus openHislip(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
ViStatus openVxi11(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);
ViStatus openSocket(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why);

// VXI-11 instruments on ListRequest::network ("192.168.1.0/24"): a
// portmapper GETPORT for the VXI-11 core program sent over UDP to the
// network's broadcast address, answers gathered until the deadline, one
// "TCPIP0::<address>::inst0::INSTR" per instrument that has the program.
// Nothing is sent when network is empty or not an IPv4 network.
void listVxi11(const ListRequest &req, std::vector<std::string> *found);

}  // namespace visa
