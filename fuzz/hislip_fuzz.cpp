// hislip_fuzz.cpp - a HiSLIP peer's bytes, as hostile as they come, through
// what both ends do with them before any socket is involved: the header
// decoder on every prefix, the stream reader fed in pieces, and the size
// payload's decoding. A header's length never sizes a buffer: the reader's
// payload is checked to stay within its bound and within what was fed.
//
// Input: one byte saying how the stream is cut into reads (1 to 255 bytes a
// piece), then the stream.
#include "fuzz.h"
#include "hislip.h"

namespace {

volatile std::uint64_t g_sink;
constexpr std::size_t kBound = 1024;

void decodeHeaders(const std::uint8_t *p, std::size_t n) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), p, n);
  for (std::size_t k = 0; k <= n && k <= hislip::kHeaderSize; ++k) {
    hislip::Header h;
    const hislip::HeaderStatus s = hislip::decodeHeader(exact.get(), k, kBound, &h);
    if (s == hislip::HeaderStatus::Ok)
      fuzz::require(h.length <= kBound && k == hislip::kHeaderSize);
    g_sink = h.length + h.parameter + hislip::typeName(h.type).size() +
             hislip::fatalText(h.control).size() + hislip::errorText(h.control).size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] ? data[0] : 1;
  const std::uint8_t *stream = data + 1;
  const std::size_t n = size - 1;
  decodeHeaders(stream, n);

  hislip::MessageReader reader(kBound);
  std::size_t fed = 0;
  for (std::size_t at = 0; at < n;) {
    const std::size_t chunk = n - at < piece ? n - at : piece;
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[chunk]);
    std::memcpy(exact.get(), stream + at, chunk);
    const std::size_t k = reader.feed(exact.get(), chunk);
    fuzz::require(k <= chunk);
    at += k;
    fed += k;
    const hislip::MessageReader::State s = reader.state();
    fuzz::require(reader.payload().size() <= kBound && reader.payload().size() <= fed);
    if (s == hislip::MessageReader::State::Complete) {
      fuzz::require(reader.payload().size() == reader.header().length);
      std::uint64_t v = 0;
      if (hislip::decodeSize(reader.payload().data(), reader.payload().size(), &v)) g_sink = v;
      reader.next();
      fed = 0;
    } else if (s != hislip::MessageReader::State::NeedMore) {
      break;
    } else {
      fuzz::require(k == chunk);
    }
  }
  return 0;
}
