// ONC RPC data: byte-exact against known messages, and every length a peer
// writes checked before it is trusted.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oncrpc.h"

namespace {

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
  rpc::XdrWriter w;
  for (std::uint32_t x : ws) w.u32(x);
  return w.bytes();
}

TEST(OncRpc, CallsAndRepliesByteExact) {
  // GETPORT call for the VXI-11 core channel, xid 0x11.
  rpc::XdrWriter call;
  rpc::writeCall(call, {0x11, 100000, 2, 3});
  call.u32(0x0607AF);
  call.u32(1);
  call.u32(6);
  call.u32(0);
  EXPECT_EQ(rpc::record(call), words({0x80000038, 0x11, 0, 2, 0x186a0, 2, 3, 0, 0, 0, 0, 0x607af,
                                      1, 6, 0}));
  // device_write call carrying "*IDN?\n": opaque padded to 4 bytes.
  rpc::XdrWriter dw;
  rpc::writeCall(dw, {0x13, 0x0607AF, 1, 11});
  for (std::uint32_t x : {0u, 2000u, 0u, 8u}) dw.u32(x);
  dw.string("*IDN?\n");
  EXPECT_EQ(rpc::record(dw), words({0x80000044, 0x13, 0, 2, 0x607af, 1, 0xb, 0, 0, 0, 0, 0, 0x7d0,
                                    0, 8, 6, 0x2a49444e, 0x3f0a0000}));

  // device_read reply: error 0, reason END, "SIM,FG,0,1.0\n".
  const std::vector<std::uint8_t> reply =
      words({0x14, 1, 0, 0, 0, 0, 0, 4, 13, 0x53494d2c, 0x46472c30, 0x2c312e30, 0x0a000000});
  rpc::XdrReader r(reply);
  rpc::ReplyHeader h;
  ASSERT_TRUE(rpc::readReply(r, &h));
  EXPECT_EQ(h.xid, 0x14u);
  EXPECT_EQ(h.acceptStat, rpc::kSuccess);
  std::uint32_t error = 9, reason = 0;
  std::string data;
  ASSERT_TRUE(r.u32(&error) && r.u32(&reason) && r.string(&data, 4096));
  EXPECT_EQ(data, "SIM,FG,0,1.0\n");
  EXPECT_EQ(r.left(), 0u);

  // A server reads the call back.
  rpc::XdrReader cr(call.bytes());
  rpc::CallHeader ch;
  std::uint32_t vers = 0;
  ASSERT_TRUE(rpc::readCall(cr, &ch, &vers));
  EXPECT_EQ(vers, 2u);
  EXPECT_EQ(ch.prog, 100000u);
  EXPECT_EQ(ch.proc, 3u);
  EXPECT_EQ(cr.left(), 16u);
}

TEST(OncRpc, LengthsFromThePeerAreChecked) {
  struct Case {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::size_t max;
  };
  const Case cases[] = {
      {"length past the end", words({8, 0x41414141}), 100},
      {"length over the bound", words({8, 0x41414141, 0x41414141}), 4},
      {"padding missing", {0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}, 100},
      {"huge length", words({0xFFFFFFFF}), 0xFFFFFFFF},
      {"no length word", {0, 0}, 100},
  };
  for (const Case &c : cases) {
    // Exactly the case's bytes on the heap, so a read past them shows.
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), buf.get());
    rpc::XdrReader r(buf.get(), c.bytes.size());
    std::string s = "untouched";
    EXPECT_FALSE(r.string(&s, c.max)) << c.what;
    EXPECT_EQ(s, "untouched") << c.what;
    EXPECT_EQ(r.left(), c.bytes.size()) << c.what;
  }
}

TEST(OncRpc, RecordsAcrossReadsFragmentsAndLimits) {
  // Two fragments, fed a byte at a time, then the start of the next record.
  std::vector<std::uint8_t> stream = words({0x00000004, 0x01020304, 0x80000004, 0x05060708,
                                            0x80000000});
  rpc::RecordReader rr(64);
  std::size_t at = 0;
  while (rr.state() == rpc::RecordReader::State::NeedMore && at < stream.size()) {
    ASSERT_LE(rr.wanted(), 4u);
    at += rr.feed(&stream[at], 1);
  }
  ASSERT_EQ(rr.state(), rpc::RecordReader::State::Complete);
  EXPECT_EQ(at, 16u);  // the next record's header stays unread
  EXPECT_EQ(rr.take(), words({0x01020304, 0x05060708}));
  // An empty last fragment is an empty record.
  EXPECT_EQ(rr.feed(&stream[at], 4), 4u);
  ASSERT_EQ(rr.state(), rpc::RecordReader::State::Complete);
  EXPECT_TRUE(rr.take().empty());

  // A fragment, or fragments together, larger than the limit: refused at
  // the header, before any of it is read or stored. Empty fragments count
  // too: a stream of them is refused once past the allowance, where it
  // used to be read for ever.
  const std::size_t most = rpc::RecordReader::maxFragments(64);
  const std::vector<std::uint8_t> empties(4 * (most + 1), 0);
  for (const auto &big : {words({0x80000041}), words({0x00000020, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0x80000024}), empties}) {
    rpc::RecordReader limited(64);
    EXPECT_LE(limited.feed(big.data(), big.size()), big.size());
    EXPECT_EQ(limited.state(), rpc::RecordReader::State::TooLarge) << big.size();
  }
  // As many fragments as allowed, the last one marked: a record, and the
  // count starts again for the next one.
  std::vector<std::uint8_t> many(4 * most, 0);
  many[4 * (most - 1)] = 0x80;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rr.feed(many.data(), many.size()), many.size()) << i;
    ASSERT_EQ(rr.state(), rpc::RecordReader::State::Complete) << i;
    EXPECT_TRUE(rr.take().empty());
  }
}

// Part of a record read straight into its owner's buffer: the diverted
// bytes go there and nowhere else, even when one feed holds more than the
// diversion (they then wait for the caller), across fragment headers, and
// still count against the record's limit.
TEST(OncRpc, DivertedBytesGoWhereTheyAreSentAndNoFurther) {
  // Record: 4-byte start, 8 bytes of data split across two fragments, 4-byte tail.
  const std::vector<std::uint8_t> stream =
      words({0x00000008, 0xAAAAAAAA, 0x01020304, 0x80000008, 0x05060708, 0xBBBBBBBB});
  rpc::RecordReader rr(64);
  std::size_t at = rr.feed(stream.data(), 8);  // header and the start
  ASSERT_EQ(rr.size(), 4u);
  std::uint8_t data[9] = {};
  rr.divert(data, 8);
  at += rr.feed(stream.data() + at, stream.size() - at);  // all the rest offered at once
  EXPECT_EQ(rr.divertLeft(), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 9),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(rr.size(), 4u);  // nothing stored past the diversion
  EXPECT_LT(at, stream.size());
  at += rr.feed(stream.data() + at, stream.size() - at);
  EXPECT_EQ(at, stream.size());
  ASSERT_EQ(rr.state(), rpc::RecordReader::State::Complete);
  EXPECT_EQ(rr.take(), words({0xAAAAAAAA, 0xBBBBBBBB}));

  // In place: space() offers the diversion's room, filled() moves it on.
  rpc::RecordReader in(64);
  in.feed(stream.data(), 8);
  std::uint8_t out[8] = {};
  in.divert(out, 8);
  std::size_t pos = 8;
  while (in.divertLeft() > 0) {
    std::size_t room = 0;
    std::uint8_t *space = in.space(&room);
    ASSERT_GT(room, 0u);
    const std::size_t k = std::min<std::size_t>(room, 3);
    std::copy(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + k), space);
    in.filled(k);
    pos += k;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // Diverted bytes count: a record over the limit is refused all the same.
  rpc::RecordReader limited(12);
  limited.feed(stream.data(), 8);
  std::uint8_t sink[16];
  limited.divert(sink, 16);
  limited.feed(stream.data() + 8, stream.size() - 8);
  EXPECT_EQ(limited.state(), rpc::RecordReader::State::TooLarge);
}

TEST(OncRpc, MalformedRepliesAreRefused) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      words({7, 0}),                          // a call, not a reply
      words({7, 1, 2}),                       // reply_stat neither accepted nor denied
      words({7, 1, 0, 0, 500}),               // verifier body over 400 bytes
      words({7, 1, 0, 0, 0, 9}),              // accept_stat unknown
      words({7, 1, 0, 0, 0, 2, 1}),           // PROG_MISMATCH without high
      words({7, 1, 1, 5}),                    // reject_stat unknown
      words({7, 1}),                          // cut short
  };
  for (const auto &b : bad) {
    rpc::XdrReader r(b);
    rpc::ReplyHeader h;
    EXPECT_FALSE(rpc::readReply(r, &h)) << b.size() << " bytes";
  }
}

}  // namespace
