// tcpip.cpp - TCPIP resource strings: hosts, LAN device names, ports.
#include "tcpip.h"

#include "hislip.h"

namespace visa {
namespace {

// Plain ASCII range tests, so the result does not depend on the C locale or on whether char is
// signed.
bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host name or dotted IPv4 address: letters, digits, '-', '_' and '.'.
bool validName(const std::string &h) {
  for (char c : h)
    if (!isAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  // An empty name passes the loop untouched and is refused only here.
  return !h.empty();
}

// The inside of "[...]": hex digits, ':' and '.' (an embedded IPv4 part),
// then optionally '%' and a zone (an interface name).
bool validIpv6(const std::string &h) {
  // With no '%', pct is npos, so addr is the whole text and the zone checks are skipped.
  const std::size_t pct = h.find('%');
  const std::string addr = h.substr(0, pct);
  if (addr.find(':') == std::string::npos) return false;
  for (char c : addr)
    if (!isHexDigit(c) && c != ':' && c != '.') return false;
  if (pct == std::string::npos) return true;
  const std::string zone = h.substr(pct + 1);
  // A '%' with nothing after it, as in "fe80::1%", is refused.
  if (zone.empty()) return false;
  for (char c : zone)
    if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

ViStatus parseHost(const std::string &field, TcpipAddress *out) {
  if (field.front() == '[') {
    // "[x]" is the shortest form accepted; "[]" and an unclosed "[fe80::1" are refused.
    if (field.size() < 3 || field.back() != ']') return VI_ERROR_INV_RSRC_NAME;
    out->host = field.substr(1, field.size() - 2);
    out->ipv6 = true;
    return validIpv6(out->host) ? VI_SUCCESS : VI_ERROR_INV_RSRC_NAME;
  }
  out->host = field;
  out->ipv6 = false;
  return validName(field) ? VI_SUCCESS : VI_ERROR_INV_RSRC_NAME;
}

// A LAN device name: "inst0", "gpib0,5", "hislip0", "usb0[2391::1031::SN::0]".
bool validDeviceName(const std::string &d) {
  // '[', ']' and ':' are allowed so that names such as "usb0[2391::1031::SN::0]" pass whole.
  for (char c : d)
    if (!isAlnum(c) && c != ',' && c != '_' && c != '.' && c != '-' && c != '[' && c != ']' &&
        c != ':')
      return false;
  return !d.empty();
}

// The size test comes first, so a string shorter than the prefix gives false rather than a short
// compare.
bool startsWithNoCase(const std::string &s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         equalsNoCase(std::string_view(s).substr(0, prefix.size()), prefix);
}

// "hislipN[,port]": the sub-address has something after "hislip", the port
// (when given) is a decimal number 1..65535.
bool parseHislipName(TcpipAddress *a) {
  const std::size_t comma = a->deviceName.find(',');
  a->hislip = true;
  // With no comma, substr(0, npos) takes the whole device name.
  a->subAddress = a->deviceName.substr(0, comma);
  // The default port is set before any check, so a name without ",port" leaves it in place.
  a->port = hislip::kDefaultPort;
  // "hislip" alone is refused because something must follow the prefix; "hislip0" passes.
  if (a->subAddress.size() <= hislip::kDevicePrefix.size() ||
      a->subAddress.size() > hislip::kMaxSubAddress)
    return false;
  if (comma == std::string::npos) return true;
  const std::string p = a->deviceName.substr(comma + 1);
  unsigned long port = 0;
  // Only decimal digits reach parseNumber, which bounds the value by 0xFFFF; port 0 is refused.
  // "hislip0,0" fails, while "hislip0,4881" gives port 4881.
  if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos ||
      !parseNumber(p, 0xFFFF, &port) || port == 0)
    return false;
  a->port = static_cast<ViUInt16>(port);
  return true;
}

// IPv6 hosts get their brackets back, so a canonical name parses again to the same host.
std::string hostText(const TcpipAddress &a) { return a.ipv6 ? "[" + a.host + "]" : a.host; }

}  // namespace

// The result is built in a local and copied to *out only on success, so *out is left untouched on
// failure.
ViStatus parseTcpipInstr(const Resource &rsrc, TcpipAddress *out) {
  TcpipAddress a;
  if (!parseBoard(rsrc.board, &a.board)) return VI_ERROR_INV_RSRC_NAME;
  // One field is the host alone; two add the device name.
  if (rsrc.fields.empty() || rsrc.fields.size() > 2) return VI_ERROR_INV_RSRC_NAME;
  if (parseHost(rsrc.fields[0], &a) != VI_SUCCESS) return VI_ERROR_INV_RSRC_NAME;
  a.deviceName = rsrc.fields.size() == 2 ? rsrc.fields[1] : "inst0";
  if (!validDeviceName(a.deviceName)) return VI_ERROR_INV_RSRC_NAME;
  // The prefix test ignores case, so "HiSLIP0" is also parsed as HiSLIP.
  if (startsWithNoCase(a.deviceName, hislip::kDevicePrefix) && !parseHislipName(&a))
    return VI_ERROR_INV_RSRC_NAME;
  *out = std::move(a);
  return VI_SUCCESS;
}

ViStatus parseTcpipSocket(const Resource &rsrc, TcpipAddress *out) {
  TcpipAddress a;
  if (!parseBoard(rsrc.board, &a.board)) return VI_ERROR_INV_RSRC_NAME;
  // A SOCKET string has exactly two fields, host and port, with no default for either.
  if (rsrc.fields.size() != 2) return VI_ERROR_INV_RSRC_NAME;
  if (parseHost(rsrc.fields[0], &a) != VI_SUCCESS) return VI_ERROR_INV_RSRC_NAME;
  const std::string &p = rsrc.fields[1];
  unsigned long port = 0;
  if (p.find_first_not_of("0123456789") != std::string::npos ||
      !parseNumber(p, 0xFFFF, &port) || port == 0)
    return VI_ERROR_INV_RSRC_NAME;
  // The checks above keep the port within 1..65535, so the cast keeps its value.
  a.port = static_cast<ViUInt16>(port);
  *out = std::move(a);
  return VI_SUCCESS;
}

ViStatus openTcpipInstr(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  TcpipAddress a;
  if (parseTcpipInstr(req.rsrc, &a) != VI_SUCCESS) return VI_ERROR_INV_RSRC_NAME;
  // Parsing here only chooses the opener; a bad string fails before any network call, and the
  // chosen opener is handed req whole.
  return a.hislip ? openHislip(req, out, why) : openVxi11(req, out, why);
}

// Any default filled in by the parse is written out, so "TCPIP::host::INSTR" and
// "TCPIP::host::inst0::INSTR" give the same canonical name.
ViStatus canonicalTcpipInstr(const Resource &rsrc, std::string *canonical) {
  TcpipAddress a;
  const ViStatus st = parseTcpipInstr(rsrc, &a);
  if (st != VI_SUCCESS) return st;
  *canonical = "TCPIP" + std::to_string(a.board) + "::" + hostText(a) + "::" + a.deviceName +
               "::INSTR";
  return VI_SUCCESS;
}

ViStatus canonicalTcpipSocket(const Resource &rsrc, std::string *canonical) {
  TcpipAddress a;
  const ViStatus st = parseTcpipSocket(rsrc, &a);
  if (st != VI_SUCCESS) return st;
  *canonical = "TCPIP" + std::to_string(a.board) + "::" + hostText(a) + "::" +
               std::to_string(a.port) + "::SOCKET";
  return VI_SUCCESS;
}

}  // namespace visa
