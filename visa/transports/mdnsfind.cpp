// mdnsfind.cpp - the multicast DNS questions of the LAN lister (mdnsfind.h).
#include "mdnsfind.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace visa {
namespace {

// Default HiSLIP port: names() omits ",PORT" only when the SRV record carries this one, e.g. port
// 4880 gives "hislip0" and port 5000 gives "hislip0,5000".
constexpr std::uint16_t kHislipPort = 4880;  // HiSLIP's own port
constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;

bool isService(const std::string &name, const char *service) {
  return mdns::sameName(name, service);
}

// A records come out dotted; AAAA ones in brackets, with "%" and the interface name added when the
// address is link-local, e.g. fe80::1 on eth0 gives "[fe80::1%eth0]".
std::string addressText(const mdns::Record &r, const std::string &ifname) {
  char text[INET6_ADDRSTRLEN] = {};
  if (r.type == mdns::kTypeA) {
    inet_ntop(AF_INET, r.address.data(), text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, r.address.data(), text, sizeof text);
  // fe80::/10: first byte 0xFE and the top two bits of the second byte 10, so fe80 through febf.
  const bool linkLocal = r.address[0] == 0xFE && (r.address[1] & 0xC0) == 0x80;
  return std::string("[") + text + (linkLocal ? "%" + ifname : std::string()) + "]";
}

}  // namespace

// Any setting but "default" is returned as it stands, unchecked; a name no interface has makes
// open() fail at if_nametoindex.
std::string mdnsInterface(const std::string &setting) {
  if (setting != "default") return setting;
  // /proc/net/route: Iface, Destination, Gateway, Flags, ... in hex.
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the column names
  while (std::getline(routes, line)) {
    std::istringstream cols(line);
    std::string iface, dest, gateway;
    unsigned flags = 0;
    // Destination 00000000 is the default route and flag bit 1 is RTF_UP; the first such line
    // wins, and an unreadable file ends the loop at once, giving "".
    if (cols >> iface >> dest >> gateway >> std::hex >> flags && dest == "00000000" && (flags & 1))
      return iface;
  }
  return "";
}

// Notes every IPv4 and IPv6 address of the interface with its netmask in nets_, which onLink()
// later matches answers against, then opens one socket per family found; a socket whose setup
// fails is reset to empty and the other kept.
bool MdnsFinder::open(const std::string &ifname) {
  ifindex_ = if_nametoindex(ifname.c_str());
  if (ifindex_ == 0) return false;
  ifname_ = ifname;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs *i = list; i; i = i->ifa_next) {
    // Entries without an address or netmask, and those of other interfaces, are skipped; non-IP
    // families go on the next check.
    if (!i->ifa_addr || !i->ifa_netmask || ifname != i->ifa_name) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // The arrays hold 16 bytes; an IPv4 entry fills only the first 4 and the rest stay zero.
    Net n{family, {}, {}};
    const bool v4 = family == AF_INET;
    const void *a = v4 ? static_cast<const void *>(
                             &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr)
                       : &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
    const void *m = v4 ? static_cast<const void *>(
                             &reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr)
                       : &reinterpret_cast<const sockaddr_in6 *>(i->ifa_netmask)->sin6_addr;
    std::memcpy(n.addr, a, v4 ? kIpv4Size : kIpv6Size);
    std::memcpy(n.mask, m, v4 ? kIpv4Size : kIpv6Size);
    nets_.push_back(n);
  }
  freeifaddrs(list);
  const auto has = [&](int family) {
    return std::any_of(nets_.begin(), nets_.end(), [&](const Net &n) { return n.family == family; });
  };
  const int hops = mdns::kHopLimit;
  if (has(AF_INET)) {
    fd4_ = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(ifindex_);
    // From the interface's own address, which responders answer to.
    sockaddr_in self{};
    self.sin_family = AF_INET;
    // With several IPv4 addresses the last one listed is bound; the port stays 0, so the kernel
    // picks one.
    for (const Net &n : nets_)
      if (n.family == AF_INET) std::memcpy(&self.sin_addr, n.addr, kIpv4Size);
    if (fd4_.get() >= 0 &&
        (bind(fd4_.get(), reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
         setsockopt(fd4_.get(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0 ||
         setsockopt(fd4_.get(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0))
      fd4_ = Fd();
  }
  if (has(AF_INET6)) {
    // The IPv6 socket is not bound: the kernel chooses its address and port on the first send.
    fd6_ = Fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int index = static_cast<int>(ifindex_);
    if (fd6_.get() >= 0 &&
        (setsockopt(fd6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0 ||
         setsockopt(fd6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0))
      fd6_ = Fd();
  }
  std::random_device seed;
  // ORing in 1 makes the ID odd, so it is never 0; the device's 32 bits are cut to 16.
  id_ = static_cast<std::uint16_t>(seed() | 1);  // legacy unicast: an ID of our own, not 0
  return fd4_.get() >= 0 || fd6_.get() >= 0;
}

// Starts with a PTR question per instrument service, then asks for what the kept records still
// lack; each record adds at most two questions, and the loop stops before any record once two more
// would exceed kMaxQuestions.
std::vector<mdns::Question> MdnsFinder::questions() const {
  std::vector<mdns::Question> qs;
  for (const char *s : mdns::kInstrumentServices) qs.push_back({s, mdns::kTypePtr, false});
  // What the answers so far left out: an instance's SRV, a host's addresses.
  const auto known = [&](const std::string &name, std::uint16_t type) {
    return std::any_of(records_.begin(), records_.end(), [&](const mdns::Record &r) {
      return r.type == type && mdns::sameName(r.name, name);
    });
  };
  for (const mdns::Record &r : records_) {
    if (qs.size() + 2 > mdns::kMaxQuestions) break;
    if (r.type == mdns::kTypePtr && !known(r.target, mdns::kTypeSrv))
      qs.push_back({r.target, mdns::kTypeSrv, false});
    // A host's addresses are asked for only while neither an A nor an AAAA record is known, and
    // then both together.
    if (r.type == mdns::kTypeSrv && !known(r.target, mdns::kTypeA) &&
        !known(r.target, mdns::kTypeAaaa)) {
      qs.push_back({r.target, mdns::kTypeA, false});
      qs.push_back({r.target, mdns::kTypeAaaa, false});
    }
  }
  return qs;
}

void MdnsFinder::ask() {
  std::vector<std::uint8_t> query;
  // If the questions cannot be encoded, nothing is sent on either socket.
  if (!mdns::encodeQuery(id_, questions(), &query)) return;
  if (fd4_.get() >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mdns::kPort);
    inet_pton(AF_INET, mdns::kGroup4, &to.sin_addr);
    ::sendto(fd4_.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr *>(&to),
             sizeof to);
  }
  if (fd6_.get() >= 0) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(mdns::kPort);
    // The scope ties the link-local group ff02::fb to this interface.
    to.sin6_scope_id = ifindex_;
    inet_pton(AF_INET6, mdns::kGroup6, &to.sin6_addr);
    ::sendto(fd6_.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr *>(&to),
             sizeof to);
  }
}

bool MdnsFinder::onLink(int family, const void *addr) const {
  const auto *a = static_cast<const unsigned char *>(addr);
  const std::size_t size = family == AF_INET ? kIpv4Size : kIpv6Size;
  if (family == AF_INET6 && a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;
  for (const Net &n : nets_) {
    if (n.family != family) continue;
    bool same = true;
    for (std::size_t i = 0; i < size; ++i) same = same && ((a[i] ^ n.addr[i]) & n.mask[i]) == 0;
    if (same) return true;
  }
  return false;
}

// Keeps only PTR, SRV, A and AAAA; a record equal to a kept one (name by sameName, the rest
// exactly) is skipped, and once kMaxKept are held new ones are dropped.
void MdnsFinder::keep(const mdns::Record &r) {
  if (r.type != mdns::kTypePtr && r.type != mdns::kTypeSrv && r.type != mdns::kTypeA &&
      r.type != mdns::kTypeAaaa)
    return;
  for (const mdns::Record &k : records_)
    if (k.type == r.type && mdns::sameName(k.name, r.name) && k.target == r.target &&
        k.port == r.port && k.address == r.address)
      return;
  if (records_.size() < kMaxKept) records_.push_back(r);
}

// Reads at most 64 datagrams a call; MSG_TRUNC makes recvfrom report a datagram's full length, so
// one longer than buf is recognised and skipped.
void MdnsFinder::receive(int fd) {
  for (int datagrams = 0; datagrams < 64; ++datagrams) {
    std::uint8_t buf[mdns::kMaxMessage];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: all read
    }
    if (static_cast<std::size_t>(n) > sizeof buf) continue;
    bool ok = false;
    // Only port 5353 and an on-link source count; sources of any other family never do.
    if (from.ss_family == AF_INET) {
      const auto *s = reinterpret_cast<const sockaddr_in *>(&from);
      ok = ntohs(s->sin_port) == mdns::kPort && onLink(AF_INET, &s->sin_addr);
    } else if (from.ss_family == AF_INET6) {
      const auto *s = reinterpret_cast<const sockaddr_in6 *>(&from);
      ok = ntohs(s->sin6_port) == mdns::kPort && onLink(AF_INET6, &s->sin6_addr);
    }
    mdns::Message m;
    std::string why;
    // Queries from other hosts arrive here too and are passed over, like undecodable messages.
    if (!ok || !mdns::decode(buf, static_cast<std::size_t>(n), &m, &why) || !m.response())
      continue;
    for (const mdns::Record &r : m.records) keep(r);
  }
}

// The bracketed or dotted addresses announced for target.
void MdnsFinder::hostsOf(const std::string &target, std::vector<std::string> *hosts) const {
  hosts->clear();
  for (const mdns::Record &r : records_)
    if ((r.type == mdns::kTypeA || r.type == mdns::kTypeAaaa) && mdns::sameName(r.name, target))
      hosts->push_back(addressText(r, ifname_));
}

// Joins each PTR to the SRV named by its target and that SRV's host to its A/AAAA records, one
// resource string per address; unknown services and a scpi-raw SRV with port 0 give none, and
// names already in *found, from any source, are not added again.
void MdnsFinder::names(std::vector<std::string> *found) const {
  std::vector<std::string> hosts;
  for (const mdns::Record &ptr : records_) {
    if (ptr.type != mdns::kTypePtr) continue;
    for (const mdns::Record &srv : records_) {
      if (srv.type != mdns::kTypeSrv || !mdns::sameName(srv.name, ptr.target)) continue;
      hostsOf(srv.target, &hosts);
      for (const std::string &host : hosts) {
        std::string name;
        if (isService(ptr.name, mdns::kServiceVxi11)) {
          // VXI-11's resource string carries no port, so the SRV port is not used.
          name = "TCPIP0::" + host + "::inst0::INSTR";
        } else if (isService(ptr.name, mdns::kServiceHislip)) {
          const std::string port =
              srv.port == kHislipPort ? std::string() : "," + std::to_string(srv.port);
          name = "TCPIP0::" + host + "::hislip0" + port + "::INSTR";
        } else if (isService(ptr.name, mdns::kServiceScpiRaw) && srv.port != 0) {
          name = "TCPIP0::" + host + "::" + std::to_string(srv.port) + "::SOCKET";
        }
        if (!name.empty() && std::find(found->begin(), found->end(), name) == found->end())
          found->push_back(name);
      }
    }
  }
}

}  // namespace visa
