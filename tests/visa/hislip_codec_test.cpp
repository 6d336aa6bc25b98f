// HiSLIP messages: byte-exact against the header layout, the opening's
// parameters, and every header a peer writes checked before it is trusted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hislip.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The cases show the header layout: "HS", a type byte, a control byte, a 4-byte big-endian
// parameter, an 8-byte big-endian payload length, then the payload.
TEST(HislipCodec, MessagesByteExact) {
  struct Case {
    const char *what;
    Bytes got;
    Bytes want;
  };
  const std::string dev = "hislip0";
  // Big-endian, so 0x10 at index 5 is 0x10 << 16 = 0x100000 = 2^20.
  const std::uint8_t size[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};  // 1 MiB
  // Initialize's parameter puts the version (0x0101 for 1.1) in the high half and the vendor's two
  // letters in the low half. InitializeResponse's parameter puts 0x0100 above session 0x1234.
  const Case cases[] = {
      {"Initialize: version 1.1, vendor VF, sub-address hislip0",
       hislip::message(hislip::Type::Initialize, 0,
                       hislip::initializeParameter(hislip::kVersion11, hislip::kVendorId),
                       dev.data(), dev.size()),
       {'H', 'S', 0, 0, 0x01, 0x01, 'V', 'F', 0, 0, 0, 0, 0, 0, 0, 7, 'h', 'i', 's', 'l', 'i', 'p',
        '0'}},
      {"InitializeResponse: overlapped preferred, version 1.0, session 0x1234",
       hislip::message(hislip::Type::InitializeResponse, hislip::kFeatureOverlapped,
                       hislip::initializeResponseParameter(hislip::kVersion10, 0x1234)),
       {'H', 'S', 1, 1, 0x01, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"DataEND with RMT-delivered, first message id, \"*IDN?\\n\"",
       hislip::message(hislip::Type::DataEnd, hislip::kRmtDelivered, hislip::kFirstMessageId,
                       "*IDN?\n", 6),
       {'H', 'S', 7, 1, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 6, '*', 'I', 'D', 'N', '?',
        '\n'}},
      {"AsyncMaximumMessageSize of 1 MiB",
       hislip::message(hislip::Type::AsyncMaximumMessageSize, 0, 0, size, sizeof size),
       {'H', 'S', 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0x10, 0, 0}},
      {"AsyncStatusQuery naming no message sent yet",
       hislip::message(hislip::Type::AsyncStatusQuery, 0, hislip::kNoMessageSent),
       {'H', 'S', 21, 0, 0xFF, 0xFF, 0xFE, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  std::uint8_t out[hislip::kSizePayload];
  // encodeSize must write the same 8 big-endian bytes as the AsyncMaximumMessageSize payload
  // above.
  hislip::encodeSize(std::uint64_t{1} << 20, out);
  EXPECT_EQ(Bytes(out, out + 8), Bytes(size, size + 8));
}

TEST(HislipCodec, ParametersAndVersions) {
  // The response parameter is (version << 16) | session, so 0x0100 is the high half and 0xBEEF the
  // low half. Because static_assert checks it, these helpers must stay constexpr.
  constexpr std::uint32_t p = hislip::initializeResponseParameter(hislip::kVersion10, 0xBEEF);
  static_assert(hislip::highHalf(p) == 0x0100 && hislip::lowHalf(p) == 0xBEEF);
  // negotiate yields the lower of the two versions, whichever argument holds it.
  static_assert(hislip::negotiate(hislip::kVersion11, hislip::kVersion20) == hislip::kVersion11);
  static_assert(hislip::negotiate(hislip::kVersion11, hislip::kVersion10) == hislip::kVersion10);
  // The major byte moves to bit 20 and up, and the minor byte to bit 8 and up, so 0x0101 gives
  // 0x00100100.
  static_assert(hislip::visaVersion(hislip::kVersion10) == 0x00100000);
  static_assert(hislip::visaVersion(hislip::kVersion11) == 0x00100100);
  static_assert(hislip::visaVersion(hislip::kVersion20) == 0x00200000);
  // The counter wraps from its start through zero.
  static_assert(hislip::nextMessageId(hislip::kFirstMessageId) == 0xFFFFFF02u);
  // Ids step by two modulo 2^32. kFirstMessageId (0xFFFFFF00, per the DataEND bytes) is followed
  // by 0xFFFFFF02, 0xFFFFFFFE is followed by 0, and kNoMessageSent (0xFFFFFEFE) is the step before
  // the first.
  static_assert(hislip::nextMessageId(0xFFFFFFFEu) == 0);
  static_assert(hislip::nextMessageId(hislip::kNoMessageSent) == hislip::kFirstMessageId);

  const std::uint8_t size[8] = {0x80, 0, 0, 0, 0, 0, 0, 1};
  std::uint64_t v = 0;
  // Big-endian, so these bytes give 2^63 + 1. Any length other than exactly 8 fails.
  EXPECT_TRUE(hislip::decodeSize(size, 8, &v));
  EXPECT_EQ(v, 0x8000000000000001u);
  EXPECT_FALSE(hislip::decodeSize(size, 7, &v));
  EXPECT_FALSE(hislip::decodeSize(size, 9, &v));

  // Unnamed codes fall into "reserved", or into "vendor-defined" for 200. errorText answers 99
  // with "reserved error".
  EXPECT_EQ(hislip::typeName(7), "DataEND");
  EXPECT_EQ(hislip::typeName(60), "reserved");
  EXPECT_EQ(hislip::typeName(200), "vendor-defined");
  EXPECT_EQ(hislip::fatalText(4),
            "server refused connection due to maximum number of clients exceeded");
  EXPECT_EQ(hislip::errorText(1), "unrecognized message type");
  EXPECT_EQ(hislip::errorText(99), "reserved error");
}

TEST(HislipCodec, HeadersFromThePeerChecked) {
  struct Case {
    const char *what;
    Bytes in;
    hislip::HeaderStatus want;
  };
  // The bound is 1024 = 0x400. Length bytes 4,0 pass and 4,1 (0x401) fail, so the bound is
  // inclusive. The type byte is not checked, so type 99 passes. A lone 'h' already fails, while
  // "HS" alone asks for more.
  const Case cases[] = {
      {"sound, 5-byte payload", {'H', 'S', 7, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5},
       hislip::HeaderStatus::Ok},
      {"prologue only", {'H', 'S'}, hislip::HeaderStatus::NeedMore},
      {"wrong first byte seen alone", {'h'}, hislip::HeaderStatus::BadPrologue},
      {"wrong prologue", {'S', 'H', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       hislip::HeaderStatus::BadPrologue},
      {"payload 2^63", {'H', 'S', 7, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0},
       hislip::HeaderStatus::TooLong},
      {"payload one past the bound", {'H', 'S', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1},
       hislip::HeaderStatus::TooLong},
      {"payload at the bound, unknown type",
       {'H', 'S', 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0}, hislip::HeaderStatus::Ok},
  };
  for (const Case &c : cases) {
    hislip::Header h;
    EXPECT_EQ(hislip::decodeHeader(c.in.data(), c.in.size(), 1024, &h), c.want) << c.what;
  }
  hislip::Header h;
  const Bytes ok = cases[0].in;
  // A bound equal to the length (5) still passes, and the parameter bytes 0,0,0,2 read as 2.
  ASSERT_EQ(hislip::decodeHeader(ok.data(), ok.size(), 5, &h), hislip::HeaderStatus::Ok);
  EXPECT_EQ(h.type, 7);
  EXPECT_EQ(h.control, 1);
  EXPECT_EQ(h.parameter, 2u);
  EXPECT_EQ(h.length, 5u);
}

// The stream is a 19-byte DataEND followed by a 16-byte AsyncStatusResponse, 35 bytes in all.
// Every piece size from 1 to 35 must yield the same two messages.
TEST(HislipCodec, ReaderCutsAStreamInAnyPieces) {
  Bytes stream = hislip::message(hislip::Type::DataEnd, 0, 0xFFFFFF00u, "ABC", 3);
  const Bytes second = hislip::message(hislip::Type::AsyncStatusResponse, 0x10, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    hislip::MessageReader r(64);
    std::vector<std::pair<hislip::Header, Bytes>> got;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(piece, stream.size() - at);
      // On Complete, feed may take fewer bytes than offered. The loop resumes at `at`, so the next
      // message's bytes are offered again rather than lost.
      const std::size_t k = r.feed(stream.data() + at, n);
      at += k;
      if (r.state() == hislip::MessageReader::State::Complete) {
        got.emplace_back(r.header(), r.payload());
        // header() and payload() are read before next() readies the reader for the following
        // message.
        r.next();
      } else {
        ASSERT_EQ(r.state(), hislip::MessageReader::State::NeedMore);
        // Short of a whole message, every byte offered must be taken.
        ASSERT_EQ(k, n);
      }
    }
    ASSERT_EQ(got.size(), 2u) << "piece " << piece;
    EXPECT_EQ(got[0].first.type, 7);
    EXPECT_EQ(got[0].second, Bytes({'A', 'B', 'C'}));
    EXPECT_EQ(got[1].first.type, 22);
    EXPECT_EQ(got[1].first.control, 0x10);
    EXPECT_TRUE(got[1].second.empty());
  }

  // A length over the bound stops the reader before any payload is taken.
  const Bytes huge = {'H', 'S', 6, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 'x'};
  hislip::MessageReader r(64);
  // Only the 16 header bytes are taken and the 'x' is left. Once TooLong, a later feed takes
  // nothing.
  EXPECT_EQ(r.feed(huge.data(), huge.size()), hislip::kHeaderSize);
  EXPECT_EQ(r.state(), hislip::MessageReader::State::TooLong);
  EXPECT_EQ(r.feed(huge.data(), huge.size()), 0u);
  EXPECT_TRUE(r.payload().empty());
  hislip::MessageReader bad(64);
  const Bytes garbage = {'G', 'E', 'T', ' '};
  // 'G' is not 'H', so the first byte is enough for BadPrologue.
  bad.feed(garbage.data(), garbage.size());
  EXPECT_EQ(bad.state(), hislip::MessageReader::State::BadPrologue);
}

}  // namespace
