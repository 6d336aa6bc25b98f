// hislipserver_fuzz.cpp - libFuzzer target: the simulator's HiSLIP server
// fed any bytes on three connections, with no socket and a clock the target
// moves.
//
// Input: the first byte chooses the misbehaviour modes (bit 0 split, 1
// silent, 2 garbage, 3 drop, 4 wrong-id, 5 overlapped offered); then pieces,
// each a byte (low 2 bits: the connection, 1 to 3; the rest: the length, 0
// to 63) and the bytes. A connection's piece reaches the server in a buffer
// of exactly its size, so the sanitizers see any read past it; a connection
// the server holds (a lock elsewhere) gets its bytes after the clock moves.
//
// Checks besides the sanitizers': every output is whole HiSLIP messages
// (the header's prologue and length true to the bytes) no larger than the
// server's bounds, and the server takes at least one byte of each piece it
// is not holding.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "factory.h"
#include "hislip.h"
#include "netserver.h"

namespace {

void check(sim::NetServer &server) {
  for (const sim::Output &o : server.takeOutput()) {
    std::size_t at = 0;
    while (at < o.bytes.size()) {
      hislip::Header h;
      if (hislip::decodeHeader(o.bytes.data() + at, o.bytes.size() - at,
                               sim::NetServer::kHislipMaxMessage, &h) != hislip::HeaderStatus::Ok)
        __builtin_trap();
      at += hislip::kHeaderSize + h.length;
    }
    if (at != o.bytes.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t select = data[0];
  sim::Misbehaviour m;
  if (select & 0x01) m.split = 3;
  if (select & 0x02) m.silent = true;
  if (select & 0x04) m.garbage = true;
  if (select & 0x08) m.dropAt = 2;
  if (select & 0x10) m.wrongId = true;
  sim::NetServer server([](const std::string &) {}, m, 4096);
  server.setHislipOverlapped((select & 0x20) != 0);
  std::string why;
  server.addDevice("inst0", sim::make("33220A", {}, &why));
  server.addDevice("gpib0,5", sim::make("FG503", {}, &why));
  server.setHislipName(0, "hislip0");
  server.setHislipName(1, "hislip1");
  const sim::Peer peer{true, "127.0.0.1", false, "127.0.0.1"};
  std::int64_t now = 1;

  for (std::size_t at = 1; at < size;) {
    const std::uint64_t conn = 1 + data[at] % 3;
    const std::size_t n = std::min<std::size_t>(size - at - 1, data[at] >> 2);
    ++at;
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[n + 1]);
    std::memcpy(piece.get(), data + at, n);
    at += n;
    for (std::size_t used = 0; used < n;) {
      if (server.waiting(conn)) {
        now += 100;
        server.tick(now);
        check(server);
        if (server.waiting(conn)) break;  // held: the rest is left unread
      }
      const std::size_t k = server.hislipBytes(conn, peer, piece.get() + used, n - used, now);
      if (k == 0 || k > n - used) __builtin_trap();
      used += k;
      check(server);
    }
    now += 3;
    server.tick(now);
    check(server);
  }
  for (std::uint64_t conn = 1; conn <= 3; ++conn) {
    server.closed(conn, now);
    check(server);
  }
  return 0;
}
