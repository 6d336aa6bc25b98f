// mdns.h - multicast DNS and DNS-SD messages as a LAN instrument finder
// asks and a simulated instrument answers them: questions packed, whole
// messages (questions, answers, authority and additional records) checked
// and unpacked. No socket here: the finder and fgsim feed datagrams in, the
// fuzz target feeds anything.
//
// Decoding refuses the whole message at the first thing wrong: counts past
// kMaxQuestions/kMaxRecords, a name longer than kMaxName or with a label
// over kMaxLabel, a compression pointer that does not point back before
// the name it is read from, or past kMaxJumps of them, a length that runs
// past its record or the message, RDATA of the wrong size for its type, a
// byte left over after the last record. Nothing is allocated by a count or
// length the peer wrote beyond what the message itself holds.
//
// Names are text: labels joined by '.', a '.' or '\' inside a label written
// "\." and "\\" (an instance label may hold dots, spaces and UTF-8).
// Compare them with sameName (ASCII letters in either case).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdns {

constexpr std::uint16_t kPort = 5353;
constexpr const char *kGroup4 = "224.0.0.251";
constexpr const char *kGroup6 = "ff02::fb";
constexpr int kHopLimit = 255;

// Header (12 bytes): ID, flags, QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT.
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kFlagResponse = 0x8000;       // QR
constexpr std::uint16_t kFlagAuthoritative = 0x0400;  // AA

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kClassIn = 1;
// The class's top bit: QU in a question, cache-flush in a record.
constexpr std::uint16_t kClassTopBit = 0x8000;

constexpr std::size_t kMaxName = 255;   // on the wire, final zero included
constexpr std::size_t kMaxLabel = 63;
constexpr std::uint8_t kPointerBits = 0xC0;
constexpr std::size_t kMaxJumps = 32;
// Largest message read or written (a jumbo Ethernet frame's payload).
constexpr std::size_t kMaxMessage = 9000;
constexpr std::size_t kMaxQuestions = 16;
constexpr std::size_t kMaxRecords = 128;

// The instrument services a finder asks for.
constexpr const char *kServiceVxi11 = "_vxi-11._tcp.local";
constexpr const char *kServiceHislip = "_hislip._tcp.local";
constexpr const char *kServiceScpiRaw = "_scpi-raw._tcp.local";
constexpr const char *kServiceLxi = "_lxi._tcp.local";
constexpr std::array<const char *, 4> kInstrumentServices = {kServiceVxi11, kServiceHislip,
                                                             kServiceScpiRaw, kServiceLxi};

struct Question {
  std::string name;
  std::uint16_t type = kTypePtr;
  bool unicastResponse = false;  // QU
};

struct Record {
  std::string name;
  std::uint16_t type = 0;
  bool cacheFlush = false;
  std::uint32_t ttl = 0;
  std::string target;                // PTR: the instance; SRV: the host
  std::uint16_t priority = 0;        // SRV
  std::uint16_t weight = 0;          // SRV
  std::uint16_t port = 0;            // SRV
  std::vector<std::string> txt;      // TXT: its strings ("key=value")
  std::array<std::uint8_t, 16> address{};  // A: the first 4 bytes; AAAA: all
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> records;  // answers, authority and additional, in order
  bool response() const { return (flags & kFlagResponse) != 0; }
};

bool sameName(std::string_view a, std::string_view b);

// Query with these questions (class IN). False when a name cannot be
// written (empty label, label or name too long).
bool encodeQuery(std::uint16_t id, const std::vector<Question> &questions,
                 std::vector<std::uint8_t> *out);
// A response: flags QR and AA, the questions echoed (legacy unicast wants
// them), the records as answers. Types A, AAAA, PTR, SRV and TXT only.
// False when something cannot be written or the message would pass
// kMaxMessage.
bool encodeResponse(std::uint16_t id, const std::vector<Question> &questions,
                    const std::vector<Record> &answers, std::vector<std::uint8_t> *out);

// The whole message, or false and *why. Records of other types are kept
// with their name, type and TTL only.
bool decode(const std::uint8_t *data, std::size_t size, Message *out, std::string *why);

}  // namespace mdns
