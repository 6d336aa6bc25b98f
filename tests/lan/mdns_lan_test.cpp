// mdns_lan_test.cpp - finding LAN instruments over multicast DNS, in the
// executable's network namespace with multicast switched on for loopback:
// viFindRsrc lists what fgsim --announce announces (VXI-11, HiSLIP on 4880,
// a socket), within the find's
// time-out; a responder played here answers hostile and partial things; no
// question goes out unless an interface is asked for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "find.h"
#include "mdns.h"
#include "mdnsfind.h"
#include "netns.h"
#include "tcpip.h"
#include "visa.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool loopbackMulticast() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_MULTICAST);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char *name_;
};

// A responder on 5353 (member of the group on loopback) that answers each
// question with what reply() gives, from port 5353 or from another one.
class Responder {
 public:
  using Reply = std::function<std::vector<Bytes>(const mdns::Message &query)>;
  explicit Responder(Reply reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    other_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(mdns::kPort);
    ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
    ip_mreqn join{};
    inet_pton(AF_INET, mdns::kGroup4, &join.imr_multiaddr);
    join.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
    ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
    close(other_);
  }
  bool ok() const { return ok_; }
  int queries() const { return queries_; }
  std::atomic<bool> fromOtherPort{false};  // answer from a port that is not 5353

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[mdns::kMaxMessage];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
      mdns::Message m;
      std::string why;
      if (n <= 0 || !mdns::decode(buf, static_cast<std::size_t>(n), &m, &why) || m.response())
        continue;
      ++queries_;
      for (const Bytes &b : reply_(m))
        sendto(fromOtherPort ? other_ : fd_, b.data(), b.size(), 0,
               reinterpret_cast<sockaddr *>(&from), len);
    }
  }
  Reply reply_;
  int fd_ = -1, other_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

mdns::Record record(const std::string &name, std::uint16_t type) {
  mdns::Record r;
  r.name = name;
  r.type = type;
  r.ttl = 120;
  return r;
}

// A HiSLIP instrument on port 4881 with an IPv4 and a link-local IPv6
// address; withSrv false leaves its SRV (and so its addresses) out.
Bytes hislipAnswer(std::uint16_t id, bool withSrv) {
  std::vector<mdns::Record> rs;
  rs.push_back(record(mdns::kServiceHislip, mdns::kTypePtr));
  rs.back().target = "Scope 7._hislip._tcp.local";
  if (withSrv) {
    rs.push_back(record("Scope 7._hislip._tcp.local", mdns::kTypeSrv));
    rs.back().target = "scope.local";
    rs.back().port = 4881;
    rs.push_back(record("scope.local", mdns::kTypeA));
    rs.back().address = {127, 0, 0, 2};
    rs.push_back(record("scope.local", mdns::kTypeAaaa));
    rs.back().address = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  }
  Bytes out;
  mdns::encodeResponse(id, {}, rs, &out);
  return out;
}

std::vector<std::string> list(int ms) {
  std::vector<std::string> found;
  const visa::Deadline deadline(static_cast<ViUInt32>(ms));
  visa::ListRequest req{deadline, {}, {}};
  req.mdnsInterface = "lo";
  visa::listVxi11(req, &found);
  return found;
}

class MdnsLan : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(loopbackMulticast()); }
};

TEST_F(MdnsLan, FindListsWhatFgsimAnnounces) {
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "--portmap", "own", "--socket", "0", "--announce",
                         "33220A"},
                        3));
  const std::string socket = sim.addresses[1];
  ScopedEnv iface("VISA_FIND_MDNS", "lo"), noBroadcast("VISA_FIND_NETWORK", nullptr);
  ViSession rm = VI_NULL, list = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViUInt32 count = 0;
  ViChar name[VI_FIND_BUFLEN] = {};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(viFindRsrc(rm, "TCPIP?*", &list, &count, name), VI_SUCCESS);
  const auto took = std::chrono::steady_clock::now() - start;
  std::vector<std::string> names = {name};
  while (names.size() < count && viFindNext(list, name) == VI_SUCCESS) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{socket, "TCPIP0::127.0.0.1::hislip0::INSTR",
                                             "TCPIP0::127.0.0.1::inst0::INSTR"}));
  EXPECT_LT(took, std::chrono::milliseconds(visa::kFindTimeout + 500));
  viClose(list);
  viClose(rm);
  // Asked from loopback's own address, answered there directly.
  EXPECT_TRUE(sim.waitLog("records to 127.0.0.1:")) << sim.log();
}

// The first answer names the instance only; the finder asks its SRV and
// addresses the second time round, and lists both addresses.
TEST_F(MdnsLan, MissingRecordsAreAskedForAgain) {
  Responder r([](const mdns::Message &q) {
    const bool asksSrv = std::any_of(q.questions.begin(), q.questions.end(),
                                     [](const mdns::Question &x) { return x.type == mdns::kTypeSrv; });
    return std::vector<Bytes>{hislipAnswer(q.id, asksSrv)};
  });
  ASSERT_TRUE(r.ok());
  std::vector<std::string> found = list(1500);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"TCPIP0::127.0.0.2::hislip0,4881::INSTR",
                                             "TCPIP0::[fe80::1%lo]::hislip0,4881::INSTR"}));
  EXPECT_GE(r.queries(), 2);
}

// Hostile answers are dropped, one good answer among them still counts;
// answers from a port other than 5353 are not multicast DNS.
TEST_F(MdnsLan, HostileAnswersAreDropped) {
  Responder r([](const mdns::Message &q) {
    Bytes loop = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 9, 0, 2,
                  0xC0, 12};
    Bytes many = {0, 0, 0x84, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes past = hislipAnswer(q.id, true);
    past.resize(past.size() - 3);
    return std::vector<Bytes>{loop, many, past, Bytes(3, 0), hislipAnswer(q.id, true)};
  });
  ASSERT_TRUE(r.ok());
  std::vector<std::string> found = list(300);
  EXPECT_EQ(found.size(), 2u);

  r.fromOtherPort = true;
  EXPECT_EQ(list(300), std::vector<std::string>{});
}

TEST_F(MdnsLan, NothingIsAskedUnlessAnInterfaceIs) {
  Responder r([](const mdns::Message &q) { return std::vector<Bytes>{hislipAnswer(q.id, true)}; });
  ASSERT_TRUE(r.ok());
  ScopedEnv none("VISA_FIND_MDNS", nullptr);
  std::vector<std::string> names;
  ASSERT_EQ(visa::findMatching("TCPIP?*", &names), VI_SUCCESS);
  EXPECT_TRUE(names.empty());
  {
    ScopedEnv noSuch("VISA_FIND_MDNS", "nosuch0");
    ASSERT_EQ(visa::findMatching("TCPIP?*", &names), VI_SUCCESS);
    EXPECT_TRUE(names.empty());
  }
  EXPECT_EQ(r.queries(), 0);
  // "default" with no default route in the namespace: none either.
  EXPECT_EQ(visa::mdnsInterface("default"), "");
}

}  // namespace
