// oncrpc.h - ONC RPC over TCP as the LAN instruments speak it: XDR data,
// record marking, call and reply headers. Pure data in and out, no socket:
// the client transport and the simulator's server both feed it the bytes
// they read, and a fuzz target can feed it anything.
//
// Everything read from the peer is checked before it is trusted: lengths
// against what is left and against a caller's bound, record sizes against
// a limit set before reading. No call allocates more than the caller's
// bound because of a length the peer wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rpc {

// RFC 5531 values.
constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kCall = 0;
constexpr std::uint32_t kReply = 1;
constexpr std::uint32_t kMsgAccepted = 0;
constexpr std::uint32_t kMsgDenied = 1;
constexpr std::uint32_t kAuthNone = 0;
constexpr std::size_t kMaxAuthBody = 400;
enum AcceptStat : std::uint32_t {
  kSuccess = 0,
  kProgUnavail = 1,
  kProgMismatch = 2,
  kProcUnavail = 3,
  kGarbageArgs = 4,
  kSystemErr = 5,
};
constexpr std::uint32_t kRpcMismatch = 0;  // reject_stat
constexpr std::uint32_t kAuthError = 1;
constexpr std::uint32_t kLastFragment = 0x80000000u;

// ---- XDR (RFC 4506): big-endian 4-byte units ------------------------------

class XdrWriter {
 public:
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  // Variable-length opaque / string: length, bytes, zero padding.
  void opaque(const void *data, std::size_t n);
  void string(std::string_view s) { opaque(s.data(), s.size()); }
  const std::vector<std::uint8_t> &bytes() const { return buf_; }
  std::size_t size() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
};

class XdrReader {
 public:
  XdrReader(const std::uint8_t *data, std::size_t n) : p_(data), left_(n) {}
  explicit XdrReader(const std::vector<std::uint8_t> &v) : XdrReader(v.data(), v.size()) {}

  // Each returns false, and reads nothing, when the data ends too soon.
  bool u32(std::uint32_t *v);
  bool i32(std::int32_t *v);
  // Variable-length opaque of at most max bytes: *data points into the
  // reader's buffer (valid while it is). False when longer than max or than
  // what is left, padding included.
  bool opaque(const std::uint8_t **data, std::size_t *n, std::size_t max);
  bool string(std::string *s, std::size_t max);
  // Skips an opaque of at most max bytes.
  bool skipOpaque(std::size_t max);
  std::size_t left() const { return left_; }

 private:
  const std::uint8_t *p_;
  std::size_t left_;
};

// ---- Record marking (RFC 5531 section 11) ---------------------------------

// The message as one record of one fragment: header word, then the bytes.
std::vector<std::uint8_t> record(const XdrWriter &message);

// Gathers one record from a byte stream, fragment by fragment, refusing a
// record larger than maxRecord before reading it. feed() takes bytes and
// says how many it used (it stops at the end of a record, so bytes of the
// next record stay with the caller).
//
// The record's room grows with the bytes that arrive, never by what a
// header claims, and stays from one record to the next (reset()), so a
// stream of large replies is read without allocating again.
//
// Fragment headers count too: a record may come in at most
// maxFragments(maxRecord) fragments, so a peer writing empty fragments
// without end meets the limit as surely as one writing a huge record
// (TooLarge either way). The allowance takes a reply in fragments of a
// few bytes each, or a full-sized one in fragments of 16 bytes or more.
class RecordReader {
 public:
  enum class State { NeedMore, Complete, TooLarge };
  explicit RecordReader(std::size_t maxRecord) : max_(maxRecord) {}

  // The most fragments a record under maxRecord may come in.
  static constexpr std::size_t maxFragments(std::size_t maxRecord) {
    return 16 + maxRecord / 16;
  }

  std::size_t feed(const std::uint8_t *data, std::size_t n);
  State state() const { return state_; }
  // The complete record; the reader then starts on the next one.
  std::vector<std::uint8_t> take();
  // How many bytes the reader wants next at most (the rest of the fragment
  // or of a header), so a caller can read exactly that and no further.
  std::size_t wanted() const;

  // Reading straight into the record, without a copy: where the next bytes
  // of the stream belong and how many of them at most (*room: part of a
  // fragment header or of a fragment, never past the record; 0 unless
  // NeedMore). After reading k <= *room bytes there, filled(k).
  std::uint8_t *space(std::size_t *room);
  void filled(std::size_t k);
  // The complete record in place, valid until the reader changes.
  const std::uint8_t *data() const { return buf_.get(); }
  std::size_t size() const { return size_; }
  // Drops the record (complete or not) and starts on the next one.
  void reset();
  // The limit for fragments still to come.
  void setLimit(std::size_t maxRecord) { max_ = maxRecord; }
  // The next n payload bytes of the record go to dst instead of the
  // record (a large opaque read straight into its owner's buffer); they
  // still count against the limit. space() and feed() honour it, and
  // feed() stops where the diversion ends.
  void divert(std::uint8_t *dst, std::size_t n) {
    divertTo_ = dst;
    divertLeft_ = n;
  }
  std::size_t divertLeft() const { return divertLeft_; }

 private:
  void header();           // a whole fragment header has arrived
  void endOfFragment();
  std::uint8_t *room(std::size_t n);  // buf_ able to take n more bytes

  std::size_t max_;
  State state_ = State::NeedMore;
  std::uint8_t header_[4] = {};
  std::size_t headerGot_ = 0;
  std::size_t fragmentLeft_ = 0;
  bool inFragment_ = false;
  bool last_ = false;
  std::unique_ptr<std::uint8_t[]> buf_;  // the record: buf_[0, size_)
  std::size_t size_ = 0, cap_ = 0;
  std::size_t counted_ = 0;  // payload bytes taken, kept or diverted
  std::size_t fragments_ = 0;  // fragment headers read of this record
  std::uint8_t *divertTo_ = nullptr;
  std::size_t divertLeft_ = 0;
};

// ---- Call and reply headers ------------------------------------------------

struct CallHeader {
  std::uint32_t xid = 0;
  std::uint32_t prog = 0;
  std::uint32_t vers = 0;
  std::uint32_t proc = 0;
};

// Writes a call with AUTH_NONE credentials and verifier; the arguments follow.
void writeCall(XdrWriter &w, const CallHeader &h);

// Reads a call header (any credential flavor, bodies skipped). *rpcvers is
// the version the caller asked for; the reader is left at the arguments.
// False when the message is not a well-formed call.
bool readCall(XdrReader &r, CallHeader *h, std::uint32_t *rpcvers);

struct ReplyHeader {
  std::uint32_t xid = 0;
  std::uint32_t replyStat = kMsgAccepted;
  std::uint32_t acceptStat = kSuccess;  // when accepted
  std::uint32_t rejectStat = 0;         // when denied
  std::uint32_t low = 0, high = 0;      // PROG_MISMATCH / RPC_MISMATCH
  std::uint32_t authStat = 0;           // AUTH_ERROR
};

// Reads a reply header; on an accepted SUCCESS the reader is left at the
// results. False when the message is not a well-formed reply.
bool readReply(XdrReader &r, ReplyHeader *h);

// An accepted reply with an AUTH_NONE verifier; for SUCCESS the results
// follow, for PROG_MISMATCH low and high are written here.
void writeAcceptedReply(XdrWriter &w, std::uint32_t xid, std::uint32_t acceptStat,
                        std::uint32_t low = 0, std::uint32_t high = 0);
// A denied reply: RPC_MISMATCH with versions 2 to 2.
void writeRpcMismatch(XdrWriter &w, std::uint32_t xid);

}  // namespace rpc
