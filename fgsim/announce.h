// announce.h - fgsim's services announced over multicast DNS (DNS-SD), as
// LAN instruments announce theirs: a responder on UDP port 5353, member of
// 224.0.0.251 on the interface of the address served, that answers PTR
// questions for the service types it has (and SRV, TXT and A questions for
// its instances and host) with PTR, SRV, TXT and A records all in the
// answer section. A question from a port other than 5353 (a one-shot
// querier such as the VISA library's finder) is answered to that port
// directly, echoing its ID and questions, TTL 10; one from port 5353 by
// multicast. IPv4 only. The responder runs on a thread of its own until
// stop().
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lan.h"
#include "log.h"
#include "mdns.h"

namespace sim {

class Announcer {
 public:
  struct Service {
    const char *type;      // mdns::kServiceVxi11, ...
    std::string instance;  // its label ("fgsim 33220A")
    std::uint16_t port;
    std::vector<std::string> txt;  // "key=value"
  };
  static constexpr std::uint32_t kTtl = 120;       // SRV, TXT and A, by multicast
  static constexpr std::uint32_t kPtrTtl = 4500;   // PTR, by multicast
  static constexpr std::uint32_t kLegacyTtl = 10;  // every record, answered directly

  explicit Announcer(LogSink log) : log_(std::move(log)) {}
  ~Announcer() { stop(); }
  Announcer(const Announcer &) = delete;
  Announcer &operator=(const Announcer &) = delete;

  // Joins the group on the interface of address (numeric IPv4) and starts
  // answering for these services. False and a reason when it cannot.
  bool start(const std::string &address, std::vector<Service> services, std::string *why);
  void stop();

  // The records answering query (none: no answer), with TTLs for a
  // multicast answer or a direct one. Apart from the socket for tests.
  std::vector<mdns::Record> answers(const mdns::Message &query, bool direct) const;

 private:
  void run();
  void serveOne();
  std::vector<mdns::Record> recordsOf(const Service &s, std::uint32_t ttl,
                                      std::uint32_t ptrTtl) const;

  LogSink log_;
  std::vector<Service> services_;
  std::string hostName_;  // "fgsim-127-0-0-1.local"
  std::uint8_t address_[4] = {};
  int fd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

// What fgsim serves on net, as services to announce: VXI-11 (through the
// portmapper's port), HiSLIP (its port; the finder lists hislip0) and each
// raw socket port.
std::vector<Announcer::Service> servicesOf(const Lan &net);

}  // namespace sim
