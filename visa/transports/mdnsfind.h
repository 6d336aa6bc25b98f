// mdnsfind.h - LAN instruments that announce themselves over multicast DNS
// (DNS-SD): the PTR questions for their services sent to 224.0.0.251 and
// ff02::fb port 5353 on one interface, from a port of our own, so that
// responders answer us directly (no daemon needed); the answers' SRV, TXT,
// A and AAAA records gathered and turned into resource strings:
//   _vxi-11._tcp    TCPIP0::<address>::inst0::INSTR
//   _hislip._tcp    TCPIP0::<address>::hislip0::INSTR (",PORT" off 4880)
//   _scpi-raw._tcp  TCPIP0::<address>::<port>::SOCKET
// Hosts are numeric addresses from A/AAAA (IPv6 in brackets, a link-local
// one with the interface as its zone), never the names or instance labels
// announced. Answers are taken only from port 5353 and from an address on
// the interface's own networks. The lister (vxi11.cpp) polls the sockets
// beside its VXI-11 broadcast, until the find's deadline.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fdio.h"
#include "mdns.h"

namespace visa {

class MdnsFinder {
 public:
  // Questions go out again this long after the first, with questions for
  // what the first answers left out.
  static constexpr int kAskAgainMs = 1000;
  static constexpr std::size_t kMaxKept = 1024;  // records kept at most

  // Sockets on the interface named (an IPv4 one, and an IPv6 one where the
  // interface has IPv6). False when it has neither or does not exist.
  bool open(const std::string &ifname);
  int fd4() const { return fd4_.get(); }
  int fd6() const { return fd6_.get(); }
  // Sends the questions on both sockets.
  void ask();
  // Reads the datagrams waiting on fd (one of the two).
  void receive(int fd);
  // What was announced, each once.
  void names(std::vector<std::string> *found) const;

 private:
  struct Net {
    int family;
    unsigned char addr[16];
    unsigned char mask[16];
  };
  bool onLink(int family, const void *addr) const;
  void keep(const mdns::Record &r);
  std::vector<mdns::Question> questions() const;
  void hostsOf(const std::string &target, std::vector<std::string> *hosts) const;

  Fd fd4_, fd6_;
  unsigned ifindex_ = 0;
  std::string ifname_;
  std::vector<Net> nets_;
  std::uint16_t id_ = 0;
  std::vector<mdns::Record> records_;
};

// The interface VISA_FIND_MDNS asks for: the name it gives, or for
// "default" the interface of the IPv4 default route ("" when there is none).
std::string mdnsInterface(const std::string &setting);

}  // namespace visa
