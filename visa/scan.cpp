// scan.cpp - viScanf's format language over a ScanSource (scan.h).
#include "scan.h"

#include <algorithm>
#include <cstring>

// Until visa.h declares the formatted calls' statuses.
#ifndef VI_ERROR_INV_FMT
#define VI_ERROR_INV_FMT (VI_ERROR + 0x3FFF003FL)
#endif
#ifndef VI_ERROR_NSUP_FMT
#define VI_ERROR_NSUP_FMT (VI_ERROR + 0x3FFF0041L)
#endif

namespace visa {

std::size_t MemoryScanSource::takeBytes(ViByte *dst, std::size_t n) {
  const std::size_t k = std::min(n, size_ - pos_);
  if (dst && k) std::memcpy(dst, bytes_ + pos_, k);
  pos_ += k;
  return k;
}

BlockHeader decodeBlockHeader(const ViByte *bytes, std::size_t size) {
  BlockHeader h;
  if (size == 0) return h;
  if (bytes[0] != '#') return h.state = BlockHeader::State::Malformed, h;
  if (size == 1) return h;
  if (bytes[1] < '0' || bytes[1] > '9') return h.state = BlockHeader::State::Malformed, h;
  const std::size_t digits = bytes[1] - '0';
  if (digits == 0) {
    h.indefinite = true;
    h.headerBytes = 2;
    h.state = BlockHeader::State::Complete;
    return h;
  }
  const std::size_t have = std::min(size - 2, digits);
  for (std::size_t i = 0; i < have; ++i) {
    const ViByte c = bytes[2 + i];
    if (c < '0' || c > '9') return h.state = BlockHeader::State::Malformed, h;
    h.length = h.length * 10 + (c - '0');
  }
  if (have < digits) return h.length = 0, h;
  h.headerBytes = 2 + digits;
  h.state = BlockHeader::State::Complete;
  return h;
}

// For now: white space and literal characters only.
ViStatus scanFormat(ScanSource &in, const char *format, va_list *) {
  for (const char *p = format; *p; ++p) {
    const int c = static_cast<unsigned char>(*p);
    if (c == '%' || c == '\\') return VI_ERROR_NSUP_FMT;
    if (std::strchr(" \t\n\r\f\v", c)) {
      while (in.peek() >= 0 && std::strchr(" \t\n\r\f\v", in.peek())) in.take();
      continue;
    }
    const int got = in.peek();
    if (got < 0) return in.status();
    if (got != c) return VI_ERROR_RAW_RD_PROT_VIOL;
    in.take();
  }
  return VI_SUCCESS;
}

}  // namespace visa
