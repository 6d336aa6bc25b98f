// mdns_test.cpp - the multicast DNS codec against byte tables: the finder's
// question as it goes on the wire, a responder's answer with compressed
// names read back, and hostile messages refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mdns.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns,
             std::uint16_t ar) {
  Bytes b = {0x12, 0x34};
  for (std::uint16_t v : {flags, qd, an, ns, ar}) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "_hislip._tcp.local" at offset 12.
const Bytes kService = {7, '_', 'h', 'i', 's', 'l', 'i', 'p', 4, '_', 't', 'c', 'p',
                        5, 'l', 'o', 'c', 'a', 'l', 0};

TEST(MdnsCodec, QueryIsTheQuestionOnTheWire) {
  Bytes out;
  ASSERT_TRUE(mdns::encodeQuery(0x1234, {{"_hislip._tcp.local", mdns::kTypePtr, true}}, &out));
  EXPECT_EQ(out, (header(0, 1, 0, 0, 0) + kService + Bytes{0x00, 0x0C, 0x80, 0x01}));

  // Names that cannot be written: an empty label, a label of 64 bytes, a
  // name of 312 bytes.
  std::string tooLong;
  for (int i = 0; i < 5; ++i) tooLong += std::string(60, 'y') + ".";
  for (const std::string &name :
       {std::string("a..local"), std::string(64, 'x') + ".local", tooLong + "local"})
    EXPECT_FALSE(mdns::encodeQuery(1, {{name, mdns::kTypePtr, false}}, &out)) << name;
}

// An answer as responders send it: PTR in the answers; SRV, TXT, A and AAAA
// as additional records, every name after the first a pointer.
Bytes responderAnswer() {
  const Bytes instance = {5, 'F', 'G', ' ', '.', '1', 0xC0, 12};  // "FG \.1" + service: offset 32
  const Bytes host = {4, 'f', 'g', 's', 'm', 0xC0, 25};  // "fgsm.local"
  return header(0x8400, 1, 1, 0, 4) + kService + Bytes{0x00, 0x0C, 0x00, 0x01} +
         // PTR (offset 36): name -> 12, rdata the instance written in full
         Bytes{0xC0, 12, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 8} + instance +
         // SRV of the instance (its name at 48): priority 0, weight 0, port 4880, fgsm.local
         Bytes{0xC0, 48, 0x00, 0x21, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 13, 0, 0, 0, 0,
               0x13, 0x10} + host +
         // TXT: two strings
         Bytes{0xC0, 48, 0x00, 0x10, 0x80, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 9, 3, 'a', '=',
               '1', 4, 'b', '=', 'x', 'y'} +
         // A and AAAA of fgsm.local (its name at 74)
         Bytes{0xC0, 74, 0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 4, 10, 0, 0, 7} +
         Bytes{0xC0, 74, 0x00, 0x1C, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 16, 0xFE, 0x80, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

TEST(MdnsCodec, ResponderAnswerWithCompressedNames) {
  const Bytes msg = responderAnswer();
  mdns::Message m;
  std::string why;
  ASSERT_TRUE(mdns::decode(msg.data(), msg.size(), &m, &why)) << why;
  EXPECT_TRUE(m.response());
  ASSERT_EQ(m.questions.size(), 1u);
  EXPECT_EQ(m.questions[0].name, "_hislip._tcp.local");
  ASSERT_EQ(m.records.size(), 5u);
  EXPECT_EQ(m.records[0].type, mdns::kTypePtr);
  EXPECT_EQ(m.records[0].ttl, 4500u);
  EXPECT_EQ(m.records[0].target, "FG \\.1._hislip._tcp.local");
  EXPECT_FALSE(m.records[0].cacheFlush);
  EXPECT_EQ(m.records[1].name, m.records[0].target);
  EXPECT_EQ(m.records[1].port, 4880);
  EXPECT_EQ(m.records[1].target, "fgsm.local");
  EXPECT_TRUE(m.records[1].cacheFlush);
  EXPECT_EQ(m.records[2].txt, (std::vector<std::string>{"a=1", "b=xy"}));
  EXPECT_EQ(m.records[3].name, "fgsm.local");
  EXPECT_EQ(m.records[3].address[3], 7);
  EXPECT_EQ(m.records[4].address[0], 0xFE);
  EXPECT_EQ(m.records[4].address[15], 1);
  EXPECT_TRUE(mdns::sameName("FGSM.Local", m.records[3].name));

  // What fgsim writes reads back the same (escaped dot included).
  Bytes out;
  ASSERT_TRUE(mdns::encodeResponse(7, m.questions, m.records, &out));
  mdns::Message back;
  ASSERT_TRUE(mdns::decode(out.data(), out.size(), &back, &why)) << why;
  ASSERT_EQ(back.records.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(back.records[i].name, m.records[i].name);
    EXPECT_EQ(back.records[i].target, m.records[i].target);
    EXPECT_EQ(back.records[i].txt, m.records[i].txt);
    EXPECT_EQ(back.records[i].address, m.records[i].address);
  }
}

TEST(MdnsCodec, HostileMessagesAreRefused) {
  const Bytes q = Bytes{0x00, 0x0C, 0x00, 0x01};
  const Bytes rr = {0x00, 0x01, 0x00, 0x01, 0, 0, 0, 10, 0x00, 4, 1, 2, 3, 4};  // A after a name
  const struct {
    const char *what;
    Bytes msg;
  } cases[] = {
      {"short header", {0x12, 0x34, 0, 0, 0}},
      {"pointer to itself", header(0, 1, 0, 0, 0) + Bytes{0xC0, 12} + q},
      {"pointer forward", header(0, 1, 0, 0, 0) + Bytes{0xC0, 14, 0} + q},
      {"pointer loop of two", header(0x8000, 0, 1, 0, 0) + Bytes{1, 'a', 0xC0, 16, 0xC0, 12} + rr},
      {"pointer past the end", header(0, 1, 0, 0, 0) + Bytes{0xFF, 0xFF} + q},
      {"reserved label type", header(0, 1, 0, 0, 0) + Bytes{0x40, 0} + q},
      {"label past the end", header(0, 1, 0, 0, 0) + Bytes{60, 'a', 'b'}},
      {"no final zero", header(0, 1, 0, 0, 0) + Bytes{1, 'a'}},
      {"question missing", header(0, 2, 0, 0, 0) + kService + q},
      {"too many records", header(0x8000, 0, 0xFFFF, 0xFFFF, 0xFFFF) + Bytes{0} + rr},
      {"RDLENGTH past the end",
       header(0x8000, 0, 1, 0, 0) + Bytes{0, 0, 1, 0, 1, 0, 0, 0, 10, 0xFF, 0xFF, 1, 2}},
      {"A of 5 bytes",
       header(0x8000, 0, 1, 0, 0) + Bytes{0, 0, 1, 0, 1, 0, 0, 0, 10, 0, 5, 1, 2, 3, 4, 5}},
      {"TXT string past its record",
       header(0x8000, 0, 1, 0, 0) + Bytes{0, 0, 16, 0, 1, 0, 0, 0, 10, 0, 3, 5, 'a', 'b'} +
           Bytes{'c', 'd', 'e'}},
      {"PTR name running past RDLENGTH",
       header(0x8000, 0, 1, 0, 0) + Bytes{0, 0, 12, 0, 1, 0, 0, 0, 10, 0, 2, 3, 'a', 'b', 'c', 0}},
      {"SRV without a target",
       header(0x8000, 0, 1, 0, 0) + Bytes{0, 0, 33, 0, 1, 0, 0, 0, 10, 0, 6, 0, 0, 0, 0, 0, 1}},
      {"byte after the last record", header(0x8000, 0, 1, 0, 0) + Bytes{0} + rr + Bytes{0}},
  };
  for (const auto &c : cases) {
    mdns::Message m;
    std::string why;
    EXPECT_FALSE(mdns::decode(c.msg.data(), c.msg.size(), &m, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }

  // A name of 256 bytes on the wire, from labels each within bounds.
  Bytes longName = header(0, 1, 0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'x');
  }
  longName.push_back(0);
  longName = longName + q;
  mdns::Message m;
  std::string why;
  EXPECT_FALSE(mdns::decode(longName.data(), longName.size(), &m, &why));
  // 254 bytes (three 63-byte labels and one of 61) is within bounds.
  longName = header(0, 1, 0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    longName.push_back(i < 3 ? 63 : 61);
    longName.insert(longName.end(), i < 3 ? 63 : 61, 'x');
  }
  longName.push_back(0);
  longName = longName + q;
  EXPECT_TRUE(mdns::decode(longName.data(), longName.size(), &m, &why)) << why;
}

}  // namespace
