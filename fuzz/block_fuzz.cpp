// The IEEE 488.2 block decoder over any bytes, alone and as %b reads it.
// The header decoder: a complete header lies inside the bytes given, is
// 2 to 11 bytes long, and gives a length below 10^9; a prefix of a complete
// header is never malformed. %b (the first byte chooses the array's size in
// elements and their width) never stores past the array, whatever the
// length field claims, and reports at most the array's size.
#include "fuzz.h"
#include "scanning.h"
#include "scan.h"

namespace {

using fuzz::scan;

void decoderAlone(const ViByte *bytes, std::size_t size) {
  using S = visa::BlockHeader::State;
  const visa::BlockHeader h = visa::decodeBlockHeader(bytes, size);
  if (h.state != S::Complete) return;
  fuzz::require(h.headerBytes >= 2 && h.headerBytes <= 11 && h.headerBytes <= size);
  fuzz::require(h.length < 1000000000u);
  fuzz::require(h.indefinite == (bytes[1] == '0'));
  for (std::size_t n = 0; n < h.headerBytes; ++n)
    fuzz::require(visa::decodeBlockHeader(bytes, n).state == S::Incomplete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = size - 1;
  std::unique_ptr<ViByte[]> bytes(new ViByte[n ? n : 1]);
  if (n) std::memcpy(bytes.get(), data + 1, n);
  decoderAlone(bytes.get(), n);

  static const char *const formats[] = {"%#b", "%#hb", "%#lb", "%#llb", "%#zb", "%#Zb"};
  static const std::size_t widths[] = {1, 2, 4, 8, 4, 8};
  const std::size_t kind = data[0] % 6;
  long count = data[0] / 6;  // 0..42 elements
  const long asked = count;
  std::unique_ptr<ViByte[]> array(new ViByte[static_cast<std::size_t>(asked) * widths[kind] + 1]);
  visa::MemoryScanSource src(bytes.get(), n);
  const ViStatus st = scan(src, formats[kind], &count, array.get());
  fuzz::require(st == VI_SUCCESS || st == VI_ERROR_RAW_RD_PROT_VIOL);
  fuzz::require(count >= 0 && count <= asked);
  fuzz::require(src.consumed() <= n);
  return 0;
}
