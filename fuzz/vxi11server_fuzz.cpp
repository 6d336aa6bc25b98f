// vxi11server_fuzz.cpp - libFuzzer target: the simulator's network server
// (portmapper, VXI-11 core and abort channels, raw socket lines) fed any
// bytes, with no socket and a clock the target moves.
//
// Input: the first byte chooses where the rest goes (low 3 bits) and the
// misbehaviour modes (high 4 bits):
//   0  core channel stream, records on two connections in turn
//   1  portmapper stream (TCP)
//   2  abort channel stream
//   3  one portmapper datagram (UDP)
//   4  raw socket lines
//   5+ records in turn to the core, abort and portmapper channels
// Streams are record-marked as a client would send them. Every call that
// waits is run to its deadline. Each record reaches the server in a buffer
// of exactly its size, so the sanitizers see any read past it.
//
// Checks besides the sanitizers': every reply on a stream is one whole
// record, and no reply is larger than the server's own bounds allow.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "factory.h"
#include "instrument.h"
#include "netserver.h"
#include "oncrpc.h"

namespace {

constexpr std::size_t kMaxReply = sim::NetServer::kMaxReadChunk + 4096;

void check(sim::NetServer &server, bool stream) {
  for (const sim::Output &o : server.takeOutput()) {
    if (o.bytes.size() > kMaxReply) __builtin_trap();
    if (!stream) continue;
    rpc::RecordReader rr(kMaxReply);
    const std::size_t used = rr.feed(o.bytes.data(), o.bytes.size());
    if (rr.state() != rpc::RecordReader::State::Complete || used != o.bytes.size())
      __builtin_trap();
  }
}

void settle(sim::NetServer &server, std::int64_t *now, bool stream) {
  check(server, stream);
  for (int i = 0; i < 64 && server.nextDeadline() >= 0; ++i) {
    *now = server.nextDeadline();
    server.tick(*now);
    check(server, stream);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t select = data[0];
  ++data;
  --size;

  sim::Misbehaviour m;
  if (select & 0x10) m.split = 3;
  if (select & 0x20) m.silent = true;
  if (select & 0x40) m.garbage = true;
  if (select & 0x80) m.dropAt = 2;
  sim::NetServer server([](const std::string &) {}, m, 4096);
  std::string why;
  server.addDevice("inst0", sim::make("33220A", {}, &why));
  server.addDevice("gpib0,5", sim::make("FG503", {}, &why));
  server.setAbortPort(1025);
  server.addMapping(vxi11::kCoreProg, 1, vxi11::kIpprotoTcp, 1024);
  const sim::Peer peer{true, "127.0.0.1", false, "127.0.0.1"};
  std::int64_t now = 1;
  const unsigned route = select & 7;

  if (route == 3) {
    const std::vector<std::uint8_t> reply = server.datagram(peer, data, size);
    if (reply.size() > kMaxReply) __builtin_trap();
    return 0;
  }
  if (route == 4) {
    // The stream in a few pieces, as reads would deliver it.
    for (std::size_t at = 0; at < size;) {
      const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 64);
      std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[n]);
      std::memcpy(piece.get(), data + at, n);
      server.socketBytes(1, 0, piece.get(), n, now);
      check(server, false);
      at += n;
    }
    server.closed(1, now);
    return 0;
  }

  static const sim::Channel kMixed[] = {sim::Channel::Core, sim::Channel::Abort,
                                        sim::Channel::Portmap};
  rpc::RecordReader records(server.maxRecord(sim::Channel::Core));
  std::size_t at = 0;
  for (unsigned index = 0; at < size; ++index) {
    at += records.feed(data + at, size - at);
    if (records.state() == rpc::RecordReader::State::TooLarge) break;
    if (records.state() != rpc::RecordReader::State::Complete) break;
    const std::vector<std::uint8_t> rec = records.take();
    sim::Channel ch = sim::Channel::Core;
    std::uint64_t conn = 1 + index % 2;
    if (route == 1) ch = sim::Channel::Portmap;
    else if (route == 2) ch = sim::Channel::Abort;
    else if (route >= 5) ch = kMixed[index % 3], conn = 1 + index % 3;
    if (rec.size() > server.maxRecord(ch)) continue;  // the network layer closes first
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[rec.size() + (rec.empty() ? 1 : 0)]);
    if (!rec.empty()) std::memcpy(exact.get(), rec.data(), rec.size());
    // A connection with a call waiting sends nothing more until it ends.
    if (server.waiting(conn)) settle(server, &now, true);
    server.record(conn, ch, peer, exact.get(), rec.size(), now);
    check(server, true);
    now += 7;
    server.tick(now);
    check(server, true);
  }
  settle(server, &now, true);
  for (std::uint64_t conn = 1; conn <= 3; ++conn) server.closed(conn, now);
  check(server, true);
  return 0;
}
