// vxi11_reply_fuzz.cpp - a LAN peer's bytes, as hostile as they come,
// through everything the VXI-11 client does with them before any socket is
// involved: record marking (fed in pieces, both by copy and in place) and
// every reply decoder, and the interrupt channel's reading of the calls an
// instrument makes to it. Each record is decoded from a heap buffer of exactly
// its size, so a read past it shows under AddressSanitizer.
//
// Input: one byte saying how the stream is cut into reads (1 to 255 bytes a
// piece), then the stream. The stream is also decoded whole, as a UDP
// portmapper answer is (no record mark).
#include "fuzz.h"
#include "oncrpc.h"
#include "vxi11codec.h"
#include "vxi11intr.h"

namespace {

volatile std::uint32_t g_sink;

void decodeAll(const std::uint8_t *rec, std::size_t n) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), rec, n);
  const std::uint8_t *p = exact.get();
  // The xid awaited: the record's own (so decoding goes past the header),
  // and one that differs.
  std::uint32_t xid = 0;
  if (n >= 4) xid = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  for (const std::uint32_t want : {xid, xid + 1}) {
    std::uint16_t port = 0;
    vxi11::decodeGetPort(p, n, want, &port);
    vxi11::CreateLinkResp link;
    vxi11::decodeCreateLink(p, n, want, &link);
    vxi11::WriteResp w;
    if (vxi11::decodeWrite(p, n, want, 16, &w).verdict == vxi11::Verdict::Ok)
      fuzz::require(w.size <= 16);
    for (const std::size_t request : {std::size_t{0}, std::size_t{7}, std::size_t{4096}}) {
      vxi11::ReadResp r;
      if (vxi11::decodeRead(p, n, want, request, &r).verdict == vxi11::Verdict::Ok) {
        fuzz::require(r.size <= request && r.data >= p && r.data + r.size <= p + n);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < r.size; ++i) sum += r.data[i];
        g_sink = sum;
      }
    }
    vxi11::ReadStbResp s;
    vxi11::decodeReadStb(p, n, want, &s);
    std::int32_t error = 0;
    vxi11::decodeError(p, n, want, &error);
    g_sink = port + link.maxRecvSize + w.size + s.stb + static_cast<std::uint32_t>(error);
  }
  const vxi11::IntrCall call = vxi11::readIntrCall(p, n);
  fuzz::require(call.handle.size() <= vxi11::kMaxSrqHandle);
  fuzz::require(call.kind == vxi11::IntrKind::Srq || call.handle.empty());
  g_sink = static_cast<std::uint32_t>(call.kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] ? data[0] : 1;
  const std::uint8_t *stream = data + 1;
  const std::size_t n = size - 1;
  decodeAll(stream, n);

  rpc::RecordReader reader(64 * 1024);
  bool inPlace = false;
  // Once a record's start is in, part of the rest goes to a buffer of its
  // own, as a device_read's data does.
  std::unique_ptr<std::uint8_t[]> diverted;
  for (std::size_t at = 0; at < n;) {
    const std::size_t chunk = n - at < piece ? n - at : piece;
    if (inPlace) {
      std::size_t room = 0;
      std::uint8_t *space = reader.space(&room);
      const std::size_t k = chunk < room ? chunk : room;
      if (k > 0) std::memcpy(space, stream + at, k);
      reader.filled(k);
      at += k;
    } else {
      at += reader.feed(stream + at, chunk);
    }
    inPlace = !inPlace;
    if (!diverted && reader.size() >= 40 && reader.state() == rpc::RecordReader::State::NeedMore) {
      const std::size_t len = piece * 3;
      diverted.reset(new std::uint8_t[len]);
      reader.divert(diverted.get(), len);
    }
    if (reader.state() == rpc::RecordReader::State::Complete) {
      decodeAll(reader.data(), reader.size());
      vxi11::ReadHead head;
      std::size_t need = 0;
      if (vxi11::decodeReadHead(reader.data(), reader.size(), 0, 4096, &head, &need).verdict ==
          vxi11::Verdict::Ok)
        fuzz::require(head.dataSize <= 4096 && head.headSize <= reader.size());
      reader.reset();
      diverted.reset();
    } else if (reader.state() == rpc::RecordReader::State::TooLarge) {
      break;
    }
  }
  return 0;
}
