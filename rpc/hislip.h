// hislip.h - HiSLIP messages as a LAN instrument client and the simulator's
// server send and receive them: the 16-byte header, the parameter packings
// of the opening and of the asynchronous requests, and a reader that cuts a
// byte stream into messages. No socket here: both sides feed the bytes they
// read, and a fuzz target feeds anything.
//
// Every header read from the peer is checked before anything in it is used:
// the prologue, and the payload length against a bound the caller sets. No
// buffer is ever sized by a length the peer wrote; a payload grows only as
// its bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hislip {

// ---- Numbers of the protocol ------------------------------------------------

constexpr std::uint16_t kDefaultPort = 4880;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint8_t kPrologue[2] = {'H', 'S'};

enum class Type : std::uint8_t {
  Initialize = 0,
  InitializeResponse = 1,
  FatalError = 2,
  Error = 3,
  AsyncLock = 4,
  AsyncLockResponse = 5,
  Data = 6,
  DataEnd = 7,
  DeviceClearComplete = 8,
  DeviceClearAcknowledge = 9,
  AsyncRemoteLocalControl = 10,
  AsyncRemoteLocalResponse = 11,
  Trigger = 12,
  Interrupted = 13,
  AsyncInterrupted = 14,
  AsyncMaximumMessageSize = 15,
  AsyncMaximumMessageSizeResponse = 16,
  AsyncInitialize = 17,
  AsyncInitializeResponse = 18,
  AsyncDeviceClear = 19,
  AsyncServiceRequest = 20,
  AsyncStatusQuery = 21,
  AsyncStatusResponse = 22,
  AsyncDeviceClearAcknowledge = 23,
  AsyncLockInfo = 24,
  AsyncLockInfoResponse = 25,
  // Version 2.0 only: descriptors, TLS and SASL authentication.
  GetDescriptors = 26,
  GetDescriptorsResponse = 27,
  StartTls = 28,
  AsyncStartTls = 29,
  AsyncStartTlsResponse = 30,
  EndTls = 31,
  AsyncEndTls = 32,
  AsyncEndTlsResponse = 33,
  GetSaslMechanismList = 34,
  GetSaslMechanismListResponse = 35,
  AuthenticationStart = 36,
  AuthenticationExchange = 37,
  AuthenticationResult = 38,
};
// Types from here up are the vendors' own.
constexpr std::uint8_t kFirstVendorType = 128;

// Versions: major byte, minor byte.
constexpr std::uint16_t kVersion10 = 0x0100;
constexpr std::uint16_t kVersion11 = 0x0101;
constexpr std::uint16_t kVersion20 = 0x0200;
// Two ASCII letters naming this system's client and server.
constexpr std::uint16_t kVendorId = ('V' << 8) | 'F';

// Message ids: the first after initialize or a device clear, the step per
// Data, DataEND or Trigger, the "last message sent" before any was, and the
// id a server's Data may carry in place of the query's.
constexpr std::uint32_t kFirstMessageId = 0xFFFFFF00u;
constexpr std::uint32_t kMessageIdStep = 2;
constexpr std::uint32_t kNoMessageSent = 0xFFFFFEFEu;
constexpr std::uint32_t kUnknownMessageId = 0xFFFFFFFFu;

// Control bit 0 of Data, DataEND, Trigger and AsyncStatusQuery.
constexpr std::uint8_t kRmtDelivered = 0x01;
// Feature bits: InitializeResponse's control, and the device clear's
// AsyncDeviceClearAcknowledge, DeviceClearComplete and DeviceClearAcknowledge.
constexpr std::uint8_t kFeatureOverlapped = 0x01;
constexpr std::uint8_t kFeatureEncryption = 0x02;         // 2.0: encryption mandatory
constexpr std::uint8_t kFeatureInitialEncryption = 0x04;  // 2.0: secure connection first
// AsyncInitializeResponse's control (2.0): the server can do a secure connection.
constexpr std::uint8_t kAsyncSecureCapable = 0x01;

// AsyncLock's control, and AsyncLockResponse's.
constexpr std::uint8_t kLockRelease = 0;
constexpr std::uint8_t kLockRequest = 1;
constexpr std::uint8_t kLockFailed = 0;             // to a request: timed out
constexpr std::uint8_t kLockGranted = 1;            // to a request
constexpr std::uint8_t kLockReleasedExclusive = 1;  // to a release
constexpr std::uint8_t kLockReleasedShared = 2;     // to a release
constexpr std::uint8_t kLockError = 3;              // already held / none held
// AsyncLockInfoResponse's control.
constexpr std::uint8_t kLockInfoExclusive = 1;

// AsyncRemoteLocalControl's control: the viGpibControlREN modes 0 to 6.
constexpr std::uint8_t kRemoteLocalLast = 6;

enum class FatalCode : std::uint8_t {
  Unidentified = 0,
  PoorlyFormedHeader = 1,
  NotBothChannels = 2,
  InvalidInitialization = 3,
  TooManyClients = 4,
  SecureConnectionFailed = 5,
};
enum class ErrorCode : std::uint8_t {
  Unidentified = 0,
  UnrecognizedType = 1,
  UnrecognizedControl = 2,
  UnrecognizedVendor = 3,
  MessageTooLarge = 4,
  AuthenticationFailed = 5,
};

// The sub-address (device name) Initialize carries: at most this long;
// empty names the default device. Names start with kDevicePrefix.
constexpr std::size_t kMaxSubAddress = 256;
constexpr std::string_view kDevicePrefix = "hislip";
constexpr std::string_view kDefaultDevice = "hislip0";
// The asynchronous channel's buffer: variable asynchronous payloads (Error,
// FatalError, AsyncLock) must fit it.
constexpr std::size_t kAsyncBuffer = 256;
// The client's default limit for one synchronous message, in KiB.
constexpr std::uint32_t kDefaultMaxMessageKb = 1024;

// ---- The header -------------------------------------------------------------

struct Header {
  std::uint8_t type = 0;  // a Type, or a reserved or vendor number
  std::uint8_t control = 0;
  std::uint32_t parameter = 0;
  std::uint64_t length = 0;  // the payload's
};

enum class HeaderStatus {
  Ok,
  NeedMore,     // fewer than kHeaderSize bytes, and those sound so far
  BadPrologue,  // not "HS": the stream is not HiSLIP or lost its framing
  TooLong,      // the payload length exceeds the caller's bound
};

void encodeHeader(const Header &h, std::uint8_t out[kHeaderSize]);
// Header and payload, ready to send.
std::vector<std::uint8_t> message(Type type, std::uint8_t control, std::uint32_t parameter,
                                  const void *payload = nullptr, std::size_t n = 0);
// Reads the header at p (n bytes available); maxPayload bounds its length.
HeaderStatus decodeHeader(const std::uint8_t *p, std::size_t n, std::uint64_t maxPayload,
                          Header *out);

// The type's name for traces ("DataEND", "vendor 200", "reserved 60").
std::string_view typeName(std::uint8_t type);
std::string_view fatalText(std::uint8_t code);
std::string_view errorText(std::uint8_t code);

// ---- Parameters ---------------------------------------------------------------

constexpr std::uint32_t pack(std::uint16_t high, std::uint16_t low) {
  return std::uint32_t{high} << 16 | low;
}
constexpr std::uint16_t highHalf(std::uint32_t v) { return static_cast<std::uint16_t>(v >> 16); }
constexpr std::uint16_t lowHalf(std::uint32_t v) { return static_cast<std::uint16_t>(v); }

// Initialize: (client version, client vendor); InitializeResponse:
// (negotiated version, session id), the lower of the two versions.
constexpr std::uint32_t initializeParameter(std::uint16_t version, std::uint16_t vendor) {
  return pack(version, vendor);
}
constexpr std::uint32_t initializeResponseParameter(std::uint16_t version,
                                                    std::uint16_t sessionId) {
  return pack(version, sessionId);
}
constexpr std::uint16_t negotiate(std::uint16_t client, std::uint16_t server) {
  return client < server ? client : server;
}
// The version as the VISA attribute reads it: 1.0 reads 0x00100000.
constexpr std::uint32_t visaVersion(std::uint16_t version) {
  return std::uint32_t{static_cast<std::uint8_t>(version >> 8)} << 20 |
         std::uint32_t{static_cast<std::uint8_t>(version)} << 8;
}
constexpr std::uint32_t nextMessageId(std::uint32_t id) { return id + kMessageIdStep; }

// AsyncMaximumMessageSize and its response: one 8-byte big-endian size.
constexpr std::size_t kSizePayload = 8;
void encodeSize(std::uint64_t size, std::uint8_t out[kSizePayload]);
// False unless the payload is exactly kSizePayload bytes.
bool decodeSize(const std::uint8_t *p, std::size_t n, std::uint64_t *size);

// ---- A stream cut into messages ------------------------------------------------

// Takes a channel's bytes as they arrive and hands out whole messages whose
// payload is at most maxPayload bytes. Suits the asynchronous channel and
// the server's side; a client reading large Data payloads straight into
// place reads the header alone (decodeHeader) instead.
class MessageReader {
 public:
  enum class State { NeedMore, Complete, BadPrologue, TooLong };
  explicit MessageReader(std::size_t maxPayload) : max_(maxPayload) {}

  // Consumes bytes up to the end of one message; returns how many it took.
  // Takes none once Complete (until next()) or on an error.
  std::size_t feed(const std::uint8_t *p, std::size_t n);
  State state() const { return state_; }
  // Valid when Complete.
  const Header &header() const { return header_; }
  const std::vector<std::uint8_t> &payload() const { return payload_; }
  // Drops the complete message, ready for the next.
  void next();

 private:
  std::size_t max_;
  State state_ = State::NeedMore;
  std::uint8_t head_[kHeaderSize] = {};
  std::size_t headFill_ = 0;
  Header header_;
  std::vector<std::uint8_t> payload_;
};

}  // namespace hislip
