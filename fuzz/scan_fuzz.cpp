// viScanf's format language over any format and any input: the bytes up to
// the first zero are the format, the rest the input (its last byte carrying
// END). Every argument points into an arena of its own larger than anything
// the format may store: formats with more than 8 conversions or a number of
// more than 3 digits are skipped, so no explicit width, count or array size
// passes 999 and an unbounded %s, %t, %T or %[ stores at most the input.
// The '#' sizes read 7 from their arena. Checked: the status is one the
// engine may give, nothing is read or stored outside the input and the
// arenas, and the bytes taken never pass the input.
#include <vector>

#include "fuzz.h"
#include "scanning.h"
#include "scan.h"

namespace {

using fuzz::scan;
using fuzz::tame;

constexpr std::size_t kArgs = 16;
constexpr std::size_t kArena = 64 * 1024;
constexpr std::size_t kMaxInput = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::uint8_t *zero = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
  const std::size_t fmtLen = zero ? static_cast<std::size_t>(zero - data) : size;
  const std::unique_ptr<char[]> format = fuzz::cstring(data, fmtLen);
  if (!tame(format.get())) return 0;
  const std::size_t inLen = zero ? size - fmtLen - 1 : 0;
  std::unique_ptr<ViByte[]> input(new ViByte[inLen ? inLen : 1]);
  if (inLen) std::memcpy(input.get(), zero + 1, inLen);

  static std::vector<ViByte> arena(kArgs * kArena);
  void *a[kArgs];
  for (std::size_t i = 0; i < kArgs; ++i) {
    a[i] = arena.data() + i * kArena;
    const long seven = 7;
    std::memcpy(a[i], &seven, sizeof seven);
  }
  visa::MemoryScanSource src(input.get(), inLen);
  const ViStatus st = scan(src, format.get(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                           a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
  fuzz::require(st == VI_SUCCESS || st == VI_ERROR_INV_FMT || st == VI_ERROR_NSUP_FMT ||
                st == VI_ERROR_RAW_RD_PROT_VIOL || st == VI_ERROR_INV_PARAMETER);
  fuzz::require(src.consumed() <= inLen);
  if (st == VI_ERROR_INV_FMT || st == VI_ERROR_NSUP_FMT) fuzz::require(src.consumed() == 0);
  return 0;
}
