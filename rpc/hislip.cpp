// hislip.cpp - HiSLIP headers and parameters packed and checked; see hislip.h.
#include "hislip.h"

#include <algorithm>
#include <array>

namespace hislip {

namespace {

// Writes the low `bytes` bytes of v into out, most significant first, and drops any higher bytes;
// for example v = 0x0102 with bytes 4 gives 00 00 01 02.
void putBig(std::uint8_t *out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

// Reads `bytes` bytes as one big-endian number, shifting each earlier byte up by 8 bits; with
// bytes 8 the first byte lands in the top byte.
std::uint64_t getBig(const std::uint8_t *p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Names indexed by type number, 0 to 38.
constexpr std::array<std::string_view, 39> kTypeNames = {
    "Initialize",
    "InitializeResponse",
    "FatalError",
    "Error",
    "AsyncLock",
    "AsyncLockResponse",
    "Data",
    "DataEND",
    "DeviceClearComplete",
    "DeviceClearAcknowledge",
    "AsyncRemoteLocalControl",
    "AsyncRemoteLocalResponse",
    "Trigger",
    "Interrupted",
    "AsyncInterrupted",
    "AsyncMaximumMessageSize",
    "AsyncMaximumMessageSizeResponse",
    "AsyncInitialize",
    "AsyncInitializeResponse",
    "AsyncDeviceClear",
    "AsyncServiceRequest",
    "AsyncStatusQuery",
    "AsyncStatusResponse",
    "AsyncDeviceClearAcknowledge",
    "AsyncLockInfo",
    "AsyncLockInfoResponse",
    "GetDescriptors",
    "GetDescriptorsResponse",
    "StartTLS",
    "AsyncStartTLS",
    "AsyncStartTLSResponse",
    "EndTLS",
    "AsyncEndTLS",
    "AsyncEndTLSResponse",
    "GetSaslMechanismList",
    "GetSaslMechanismListResponse",
    "AuthenticationStart",
    "AuthenticationExchange",
    "AuthenticationResult",
};

// Indexed by the FatalCode value; fatalText maps codes past the end to a device-defined or
// reserved text.
constexpr std::array<std::string_view, 6> kFatalTexts = {
    "unidentified error",
    "poorly formed message header",
    "attempt to use connection without both channels established",
    "invalid initialization sequence",
    "server refused connection due to maximum number of clients exceeded",
    "secure connection failed",
};

constexpr std::array<std::string_view, 6> kErrorTexts = {
    "unidentified error",
    "unrecognized message type",
    "unrecognized control code",
    "unrecognized vendor defined message",
    "message too large",
    "authentication failed",
};

}  // namespace

// Layout: bytes 0-1 the prologue, 2 the type, 3 the control, 4-7 the parameter and 8-15 the
// payload length, both numbers big-endian.
void encodeHeader(const Header &h, std::uint8_t out[kHeaderSize]) {
  out[0] = kPrologue[0];
  out[1] = kPrologue[1];
  out[2] = h.type;
  out[3] = h.control;
  putBig(out + 4, h.parameter, 4);
  putBig(out + 8, h.length, 8);
}

std::vector<std::uint8_t> message(Type type, std::uint8_t control, std::uint32_t parameter,
                                  const void *payload, std::size_t n) {
  // The payload is copied only when n is nonzero, so the default null payload with n 0 yields a
  // bare 16-byte header.
  std::vector<std::uint8_t> m(kHeaderSize + n);
  Header h;
  h.type = static_cast<std::uint8_t>(type);
  h.control = control;
  h.parameter = parameter;
  h.length = n;
  encodeHeader(h, m.data());
  if (n) std::copy_n(static_cast<const std::uint8_t *>(payload), n, m.data() + kHeaderSize);
  return m;
}

HeaderStatus decodeHeader(const std::uint8_t *p, std::size_t n, std::uint64_t maxPayload,
                          Header *out) {
  // The prologue is judged as soon as its bytes are in, so that a stream
  // that is not HiSLIP fails at once rather than waiting for 16 bytes.
  for (std::size_t i = 0; i < 2 && i < n; ++i)
    if (p[i] != kPrologue[i]) return HeaderStatus::BadPrologue;
  // Reached only once every prologue byte present has matched: a single 'H' gives NeedMore, while
  // a single 'X' has already given BadPrologue.
  if (n < kHeaderSize) return HeaderStatus::NeedMore;
  Header h;
  h.type = p[2];
  h.control = p[3];
  h.parameter = static_cast<std::uint32_t>(getBig(p + 4, 4));
  h.length = getBig(p + 8, 8);
  *out = h;
  // The header is stored even when TooLong, so the caller can still name the type and the length
  // it refused.
  return h.length > maxPayload ? HeaderStatus::TooLong : HeaderStatus::Ok;
}

std::string_view typeName(std::uint8_t type) {
  // Types 0 to 38 have names; 39 to 127 read as reserved and 128 and above as vendor-defined.
  if (type < kTypeNames.size()) return kTypeNames[type];
  return type >= kFirstVendorType ? "vendor-defined" : "reserved";
}

std::string_view fatalText(std::uint8_t code) {
  if (code < kFatalTexts.size()) return kFatalTexts[code];
  return code >= 128 ? "device-defined error" : "reserved error";
}

std::string_view errorText(std::uint8_t code) {
  if (code < kErrorTexts.size()) return kErrorTexts[code];
  return code >= 128 ? "device-defined error" : "reserved error";
}

void encodeSize(std::uint64_t size, std::uint8_t out[kSizePayload]) {
  putBig(out, size, kSizePayload);
}

bool decodeSize(const std::uint8_t *p, std::size_t n, std::uint64_t *size) {
  // A payload of any other length, such as 7 or 9 bytes, is refused and *size is left unchanged.
  if (n != kSizePayload) return false;
  *size = getBig(p, kSizePayload);
  return true;
}

// Fills the header buffer first, decoding it after every addition so a wrong prologue fails on its
// first byte, then appends payload bytes. It stops at the message's end, so the caller feeds the
// bytes it did not take again after next().
std::size_t MessageReader::feed(const std::uint8_t *p, std::size_t n) {
  std::size_t used = 0;
  if (state_ != State::NeedMore) return 0;
  if (headFill_ < kHeaderSize) {
    const std::size_t k = std::min(n, kHeaderSize - headFill_);
    std::copy_n(p, k, head_ + headFill_);
    headFill_ += k;
    used = k;
    switch (decodeHeader(head_, headFill_, max_, &header_)) {
      case HeaderStatus::NeedMore: return used;
      case HeaderStatus::BadPrologue: state_ = State::BadPrologue; return used;
      case HeaderStatus::TooLong: state_ = State::TooLong; return used;
      case HeaderStatus::Ok: break;
    }
  }
  // The length is within max_ now; the payload still grows only by what came.
  const std::size_t want = static_cast<std::size_t>(header_.length) - payload_.size();
  // Example: length 10 with 4 bytes already held and 20 offered takes 6, and the other 14 belong
  // to the next message.
  const std::size_t k = std::min(n - used, want);
  payload_.insert(payload_.end(), p + used, p + used + k);
  used += k;
  // A message with a zero length becomes Complete in the same call that finishes its header.
  if (payload_.size() == header_.length) state_ = State::Complete;
  return used;
}

// Keeps max_ and clears everything else, so the next feed starts on a fresh header.
void MessageReader::next() {
  state_ = State::NeedMore;
  headFill_ = 0;
  header_ = Header();
  payload_.clear();
}

}  // namespace hislip
