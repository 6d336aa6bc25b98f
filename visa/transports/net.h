// net.h - what the LAN transports share: host names
// turned into addresses, and a TCP connect that ends at a deadline.
//
// Numeric addresses (dotted IPv4, IPv6 with or without a zone) are read in
// this process with no look-up at all. A host name is handed to the
// system's own resolver through `getent ahosts`, run as a child process
// whose answer is awaited in poll() on the caller's deadline and which is
// killed when the deadline passes: the look-up is bounded like every other
// wait, honours the system's nsswitch.conf, and the programs stay statically
// linked (a static program cannot load the resolver's shared modules
// safely). Nothing of this runs unless a TCPIP resource is opened.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fdio.h"
#include "tcpip.h"
#include "transport.h"

namespace visa {
namespace net {

// The owned descriptor of fdio.h, by the name the LAN transports use.
using Fd = visa::Fd;

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The addresses of host (as the resource string has it, without brackets).
//   VI_SUCCESS and at least one address; VI_ERROR_RSRC_NFOUND (no such
//   host, or not a valid host name); VI_ERROR_TMO (the look-up outlasted
//   the deadline); VI_ERROR_ALLOC. *why: the reason, for the trace.
ViStatus resolve(const std::string &host, const Deadline &deadline, std::vector<Address> *out,
                 Detail *why);

// A connected, non-blocking TCP socket to one of addrs (tried in turn) on
// port, with TCP_NODELAY set.
//   VI_SUCCESS; VI_ERROR_RSRC_NFOUND (refused, unreachable); VI_ERROR_TMO;
//   VI_ERROR_ALLOC (out of descriptors or memory). *used: the address taken.
ViStatus connectTcp(const std::vector<Address> &addrs, std::uint16_t port,
                    const Deadline &deadline, Fd *out, Detail *why, Address *used = nullptr);

// The address as text ("10.0.0.5", "fe80::1%eth0").
std::string addressText(const Address &a);

// The TCP attributes of a LAN session's connection: its port, the
// TCP_NODELAY (set by connectTcp) and SO_KEEPALIVE options, and the
// addresses it was opened with.
struct TcpOptions {
  explicit TcpOptions(std::uint16_t p) : port(p) {}
  std::uint16_t port;
  bool noDelay = true;
  bool keepAlive = false;
  std::string address;     // VI_ATTR_TCPIP_ADDR: the peer's address as text
  std::string hostName;    // VI_ATTR_TCPIP_HOSTNAME: the host as named; "" for an address
  std::string deviceName;  // VI_ATTR_TCPIP_DEVICE_NAME: the LAN device name (INSTR)

  // Takes the address texts from the resource and the address connected to.
  void describe(const TcpipAddress &rsrc, const Address &peer);
  // VI_ATTR_TCPIP_ADDR, _HOSTNAME or _DEVICE_NAME. VI_SUCCESS; VI_ERROR_NSUP_ATTR.
  ViStatus getString(ViAttr attr, std::string *text) const;

  // VI_ATTR_TCPIP_NODELAY or VI_ATTR_TCPIP_KEEPALIVE on fd.
  //   VI_SUCCESS; VI_ERROR_NSUP_ATTR; VI_ERROR_NSUP_ATTR_STATE with *err.
  ViStatus set(int fd, ViAttr attr, ViAttrState value, int *err);
  // VI_ATTR_TCPIP_PORT, _NODELAY or _KEEPALIVE. VI_SUCCESS; VI_ERROR_NSUP_ATTR.
  ViStatus get(ViAttr attr, ViAttrState *value) const;
};

}  // namespace net
}  // namespace visa
