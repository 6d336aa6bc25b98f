// announce.cpp - fgsim's multicast DNS responder (announce.h).
#include "announce.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// A question of this type matches a record of any type in asks().
constexpr std::uint16_t kAnyType = 255;  // a question for every type

// True when q names name, compared by mdns::sameName, and asks either for this type or for any
// type.
bool asks(const mdns::Question &q, const std::string &name, std::uint16_t type) {
  return (q.type == type || q.type == kAnyType) && mdns::sameName(q.name, name);
}

}  // namespace

// Builds a service's four records in a fixed order: PTR, SRV, TXT, A. The PTR maps the service
// type to the instance name, for example "fgsim 33220A" plus "." plus the type. The SRV points
// that instance at hostName_ and the port. The A record carries address_, so start() must have set
// both first.
std::vector<mdns::Record> Announcer::recordsOf(const Service &s, std::uint32_t ttl,
                                               std::uint32_t ptrTtl) const {
  const std::string instance = s.instance + "." + s.type;
  std::vector<mdns::Record> r(4);
  r[0].name = s.type, r[0].type = mdns::kTypePtr, r[0].ttl = ptrTtl, r[0].target = instance;
  r[1].name = instance, r[1].type = mdns::kTypeSrv, r[1].ttl = ttl, r[1].target = hostName_;
  r[1].port = s.port;
  r[2].name = instance, r[2].type = mdns::kTypeTxt, r[2].ttl = ttl, r[2].txt = s.txt;
  r[3].name = hostName_, r[3].type = mdns::kTypeA, r[3].ttl = ttl;
  std::memcpy(r[3].address.data(), address_, sizeof address_);
  return r;
}

// A query with the response flag set gets no records. Within the add lambda, a record equal in
// type, name and target to one already chosen is skipped. So the A record, which is the same for
// every service, is sent only once.
std::vector<mdns::Record> Announcer::answers(const mdns::Message &query, bool direct) const {
  std::vector<mdns::Record> out;
  if (query.response()) return out;
  // Direct answers give every record kLegacyTtl (10). Multicast answers give PTR records kPtrTtl
  // and all other records kTtl.
  const std::uint32_t ttl = direct ? kLegacyTtl : kTtl;
  const std::uint32_t ptrTtl = direct ? kLegacyTtl : kPtrTtl;
  const auto add = [&](const mdns::Record &r) {
    for (const mdns::Record &o : out)
      if (o.type == r.type && o.name == r.name && o.target == r.target) return;
    mdns::Record copy = r;
    // The cache-flush bit goes on every record except PTR, and only on multicast answers.
    copy.cacheFlush = !direct && r.type != mdns::kTypePtr;
    out.push_back(copy);
  };
  for (const mdns::Question &q : query.questions) {
    for (const Service &s : services_) {
      const std::vector<mdns::Record> rs = recordsOf(s, ttl, ptrTtl);
      // A PTR question for a service type takes all four records of that service. Otherwise, only
      // that service's SRV, TXT and A records whose name and type the question asks for are taken.
      if (asks(q, s.type, mdns::kTypePtr)) {
        for (const mdns::Record &r : rs) add(r);
        continue;
      }
      for (const mdns::Record &r : rs)
        if (r.type != mdns::kTypePtr && asks(q, r.name, r.type)) add(r);
    }
  }
  return out;
}

bool Announcer::start(const std::string &address, std::vector<Service> services,
                      std::string *why) {
  in_addr local{};
  if (inet_pton(AF_INET, address.c_str(), &local) != 1 || local.s_addr == INADDR_ANY) {
    *why = "--announce needs the IPv4 address of one interface to serve on";
    return false;
  }
  std::memcpy(address_, &local, sizeof address_);
  std::string dashed = address;
  for (char &c : dashed)
    if (c == '.') c = '-';
  hostName_ = "fgsim-" + dashed + ".local";
  services_ = std::move(services);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Writing to this eventfd wakes run()'s poll so the thread can end.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  const int one = 1, hops = mdns::kHopLimit;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(mdns::kPort);
  ip_mreqn join{};
  inet_pton(AF_INET, mdns::kGroup4, &join.imr_multiaddr);
  join.imr_address = local;
  // SO_REUSEADDR and SO_REUSEPORT let the socket share port 5353 with another responder. It
  // receives on any address, and multicast goes out through local with kHopLimit hops.
  if (fd_ < 0 || stopFd_ < 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
      setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0 ||
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0 ||
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0) {
    *why = std::string("multicast DNS on ") + address + ": " + std::strerror(errno);
    // No thread has started yet, so stop() only closes whichever descriptors were opened.
    stop();
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

// Can be called again: after the first call the thread is not joinable and both descriptors are
// -1. The result of the wake write is ignored.
void Announcer::stop() {
  if (thread_.joinable()) {
    const std::uint64_t wake = 1;
    if (write(stopFd_, &wake, sizeof wake) < 0) {}
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  fd_ = stopFd_ = -1;
}

void Announcer::run() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // EINTR just polls again; any other poll error ends the thread.
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    // A stop signal ends the thread even if a query is also waiting.
    if (p[1].revents) return;
    if (p[0].revents & POLLIN) serveOne();
  }
}

void Announcer::serveOne() {
  std::uint8_t buf[mdns::kMaxMessage];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_TRUNC,
                               reinterpret_cast<sockaddr *>(&from), &fromLen);
  // With MSG_TRUNC, recvfrom returns the datagram's full length. A datagram longer than buf is
  // therefore dropped rather than decoded cut short.
  if (n < 0 || static_cast<std::size_t>(n) > sizeof buf) return;
  mdns::Message query;
  std::string why;
  if (!mdns::decode(buf, static_cast<std::size_t>(n), &query, &why) || query.response()) return;
  // A query from any port other than 5353 is answered directly.
  const bool direct = ntohs(from.sin_port) != mdns::kPort;
  const std::vector<mdns::Record> records = answers(query, direct);
  if (records.empty()) return;
  std::vector<std::uint8_t> out;
  const std::vector<mdns::Question> none;
  // A direct reply echoes the query's ID and questions. A multicast reply has ID 0 and no
  // questions.
  if (!mdns::encodeResponse(direct ? query.id : 0, direct ? query.questions : none, records,
                            &out))
    return;
  sockaddr_in to = from;
  // Only the address is replaced; the port copied from from is already 5353 in this case.
  if (!direct) inet_pton(AF_INET, mdns::kGroup4, &to.sin_addr);
  ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  log_(std::string("mdns: ") + std::to_string(records.size()) + " records to " + text + ":" +
       std::to_string(ntohs(from.sin_port)) + (direct ? " directly" : " by multicast"));
}

// HiSLIP is announced only when its port is nonzero. Each raw socket port is its own instance,
// named by its number, for example "fgsim port 5025 on " plus the host.
std::vector<Announcer::Service> servicesOf(const Lan &net) {
  std::vector<Announcer::Service> out;
  const std::string where = " on " + net.host();
  if (net.vxi11()) out.push_back({mdns::kServiceVxi11, "fgsim" + where, net.portmapPort(), {}});
  if (net.hislipPort() != 0)
    out.push_back({mdns::kServiceHislip, "fgsim HiSLIP" + where, net.hislipPort(), {}});
  for (std::size_t i = 0; i < net.socketCount(); ++i)
    out.push_back({mdns::kServiceScpiRaw,
                   "fgsim port " + std::to_string(net.socketPort(i)) + where,
                   net.socketPort(i), {}});
  return out;
}

}  // namespace sim
