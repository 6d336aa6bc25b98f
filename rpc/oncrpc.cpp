// oncrpc.cpp - XDR, record marking and RPC headers.
#include "oncrpc.h"

#include <cstring>

namespace rpc {
namespace {

// Zero bytes that bring n to a multiple of 4: n = 5 gives 3, and n = 8 gives 0.
std::size_t padOf(std::size_t n) { return (4 - n % 4) % 4; }

std::uint32_t load32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

void XdrWriter::u32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  buf_.insert(buf_.end(), b, b + 4);
}

// Writes the length word, the bytes and then the padding, so 5 bytes take 4 + 5 + 3 = 12.
void XdrWriter::opaque(const void *data, std::size_t n) {
  u32(static_cast<std::uint32_t>(n));
  const auto *p = static_cast<const std::uint8_t *>(data);
  if (n > 0) buf_.insert(buf_.end(), p, p + n);
  buf_.insert(buf_.end(), padOf(n), 0);
}

bool XdrReader::u32(std::uint32_t *v) {
  if (left_ < 4) return false;
  *v = load32(p_);
  p_ += 4;
  left_ -= 4;
  return true;
}

bool XdrReader::i32(std::int32_t *v) {
  std::uint32_t u = 0;
  if (!u32(&u)) return false;
  *v = static_cast<std::int32_t>(u);
  return true;
}

bool XdrReader::opaque(const std::uint8_t **data, std::size_t *n, std::size_t max) {
  if (left_ < 4) return false;
  const std::size_t len = load32(p_);
  // len is compared with left_ - 4 before padding is added, so len + 3 cannot overflow when the
  // peer writes a length near 2^32.
  if (len > max || len > left_ - 4) return false;
  const std::size_t padded = len + padOf(len);
  if (padded > left_ - 4) return false;
  *data = p_ + 4;
  *n = len;
  p_ += 4 + padded;
  left_ -= 4 + padded;
  return true;
}

bool XdrReader::string(std::string *s, std::size_t max) {
  const std::uint8_t *d = nullptr;
  std::size_t n = 0;
  if (!opaque(&d, &n, max)) return false;
  s->assign(reinterpret_cast<const char *>(d), n);
  return true;
}

bool XdrReader::skipOpaque(std::size_t max) {
  const std::uint8_t *d = nullptr;
  std::size_t n = 0;
  return opaque(&d, &n, max);
}

std::vector<std::uint8_t> record(const XdrWriter &message) {
  const std::vector<std::uint8_t> &m = message.bytes();
  XdrWriter header;
  // One fragment only, with the last-fragment bit set and the length in the low 31 bits.
  header.u32(kLastFragment | static_cast<std::uint32_t>(m.size()));
  std::vector<std::uint8_t> out = header.bytes();
  out.insert(out.end(), m.begin(), m.end());
  return out;
}

std::size_t RecordReader::wanted() const {
  // Nothing more is wanted once the record is Complete or TooLarge.
  if (state_ != State::NeedMore) return 0;
  return inFragment_ ? fragmentLeft_ : 4 - headerGot_;
}

void RecordReader::header() {
  const std::uint32_t word = load32(header_);
  headerGot_ = 0;
  last_ = (word & kLastFragment) != 0;
  fragmentLeft_ = word & ~kLastFragment;
  // counted_ > max_ comes first because setLimit() may have lowered max_ below what was already
  // taken, and max_ - counted_ would wrap. counted_ includes diverted bytes, so room() never needs
  // more than max_.
  if (counted_ > max_ || fragmentLeft_ > max_ - counted_ || ++fragments_ > maxFragments(max_)) {
    state_ = State::TooLarge;
    return;
  }
  inFragment_ = true;
  // A zero-length fragment that is not the last ends at once, and the next header follows.
  if (fragmentLeft_ == 0) endOfFragment();  // a last fragment of length 0 completes here
}

void RecordReader::endOfFragment() {
  inFragment_ = false;
  if (last_) state_ = State::Complete;
}

// Example: cap_ 0 goes to 256, then 512, 1024 and so on, clipped to max_ but never below size_ +
// n. The old bytes are copied into the new buffer.
std::uint8_t *RecordReader::room(std::size_t n) {
  if (n > cap_ - size_) {
    // Doubling, yet never past the record's limit: what arrives decides.
    const std::size_t need = size_ + n;
    std::size_t cap = cap_ < 128 ? 256 : cap_ * 2;
    if (cap > max_) cap = max_;
    if (cap < need) cap = need;
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[cap]);
    if (size_ > 0) std::memcpy(bigger.get(), buf_.get(), size_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  return buf_.get() + size_;
}

std::size_t RecordReader::feed(const std::uint8_t *data, std::size_t n) {
  std::size_t used = 0;
  while (state_ == State::NeedMore && used < n) {
    if (!inFragment_) {
      while (headerGot_ < 4 && used < n) header_[headerGot_++] = data[used++];
      if (headerGot_ < 4) break;
      header();
      continue;
    }
    // take is the smaller of what input remains and what the fragment has left, and within a
    // diversion it is also held to divertLeft_.
    std::size_t take = n - used < fragmentLeft_ ? n - used : fragmentLeft_;
    if (divertLeft_ > 0) {
      if (take > divertLeft_) take = divertLeft_;
      std::memcpy(divertTo_, data + used, take);
      divertTo_ += take;
      divertLeft_ -= take;
    } else {
      std::memcpy(room(take), data + used, take);
      size_ += take;
    }
    // True only when this pass emptied a diversion, which leaves divertTo_ set until it is cleared
    // below.
    const bool diverted = divertLeft_ == 0 && divertTo_ != nullptr;
    counted_ += take;
    used += take;
    fragmentLeft_ -= take;
    if (fragmentLeft_ == 0) endOfFragment();
    if (diverted) {  // the diversion is done: its owner says where the rest goes
      divertTo_ = nullptr;
      break;
    }
  }
  return used;
}

std::uint8_t *RecordReader::space(std::size_t *n) {
  // At most this much room is made ahead of the bytes that fill it.
  constexpr std::size_t kAhead = 256 * 1024;
  *n = 0;
  // Returns null with *n = 0 unless the record still needs bytes.
  if (state_ != State::NeedMore) return nullptr;
  if (!inFragment_) {
    *n = 4 - headerGot_;
    return header_ + headerGot_;
  }
  if (divertLeft_ > 0) {
    *n = fragmentLeft_ < divertLeft_ ? fragmentLeft_ : divertLeft_;
    return divertTo_;
  }
  *n = fragmentLeft_ < kAhead ? fragmentLeft_ : kAhead;
  return room(*n);
}

void RecordReader::filled(std::size_t k) {
  if (state_ != State::NeedMore || k == 0) return;
  if (!inFragment_) {
    // k is clamped to the header bytes still missing.
    headerGot_ += k < 4 - headerGot_ ? k : 4 - headerGot_;
    if (headerGot_ == 4) header();
    return;
  }
  // A k larger than space() offered is ignored, and nothing changes.
  if (k > fragmentLeft_) return;  // more than space() offered
  if (divertLeft_ > 0) {
    if (k > divertLeft_) return;
    divertTo_ += k;
    divertLeft_ -= k;
    // Unlike feed(), nothing stops here: the caller's next space() call takes over.
    if (divertLeft_ == 0) divertTo_ = nullptr;
  } else {
    if (k > cap_ - size_) return;
    size_ += k;
  }
  counted_ += k;
  fragmentLeft_ -= k;
  if (fragmentLeft_ == 0) endOfFragment();
}

std::vector<std::uint8_t> RecordReader::take() {
  // Copies out the record's bytes, then reset() keeps buf_ and cap_ for the next record.
  std::vector<std::uint8_t> out(buf_.get(), buf_.get() + size_);
  reset();
  return out;
}

// max_, buf_ and cap_ are kept, so the limit and the room carry over to the next record.
void RecordReader::reset() {
  size_ = 0;
  counted_ = 0;
  fragments_ = 0;
  divertTo_ = nullptr;
  divertLeft_ = 0;
  state_ = State::NeedMore;
  headerGot_ = 0;
  fragmentLeft_ = 0;
  inFragment_ = false;
  last_ = false;
}

// Ten words (40 bytes): xid, CALL, RPC version 2, program, version, procedure, then the credential
// and the verifier, each as flavor AUTH_NONE with a zero-length body.
void writeCall(XdrWriter &w, const CallHeader &h) {
  w.u32(h.xid);
  w.u32(kCall);
  w.u32(kRpcVersion);
  w.u32(h.prog);
  w.u32(h.vers);
  w.u32(h.proc);
  w.u32(kAuthNone);
  w.u32(0);
  w.u32(kAuthNone);
  w.u32(0);
}

bool readCall(XdrReader &r, CallHeader *h, std::uint32_t *rpcvers) {
  std::uint32_t type = 0, flavor = 0;
  // The RPC version is handed back rather than checked, so the server can answer a wrong one with
  // writeRpcMismatch. The flavors are read and ignored, and both bodies are bounded by
  // kMaxAuthBody.
  return r.u32(&h->xid) && r.u32(&type) && type == kCall && r.u32(rpcvers) &&
         r.u32(&h->prog) && r.u32(&h->vers) && r.u32(&h->proc) && r.u32(&flavor) &&
         r.skipOpaque(kMaxAuthBody) && r.u32(&flavor) && r.skipOpaque(kMaxAuthBody);
}

bool readReply(XdrReader &r, ReplyHeader *h) {
  std::uint32_t type = 0;
  if (!r.u32(&h->xid) || !r.u32(&type) || type != kReply || !r.u32(&h->replyStat)) return false;
  if (h->replyStat == kMsgAccepted) {
    std::uint32_t flavor = 0;
    if (!r.u32(&flavor) || !r.skipOpaque(kMaxAuthBody) || !r.u32(&h->acceptStat)) return false;
    if (h->acceptStat == kProgMismatch) return r.u32(&h->low) && r.u32(&h->high);
    // An accepted status above SYSTEM_ERR is refused. For SUCCESS the reader is left at the
    // results, and for other statuses nothing follows.
    return h->acceptStat <= kSystemErr;
  }
  if (h->replyStat != kMsgDenied || !r.u32(&h->rejectStat)) return false;
  if (h->rejectStat == kRpcMismatch) return r.u32(&h->low) && r.u32(&h->high);
  if (h->rejectStat == kAuthError) return r.u32(&h->authStat);
  // A denial other than RPC_MISMATCH or AUTH_ERROR is not a reply this reader knows.
  return false;
}

void writeAcceptedReply(XdrWriter &w, std::uint32_t xid, std::uint32_t acceptStat,
                        std::uint32_t low, std::uint32_t high) {
  w.u32(xid);
  w.u32(kReply);
  w.u32(kMsgAccepted);
  w.u32(kAuthNone);
  w.u32(0);
  w.u32(acceptStat);
  // low and high go on the wire only for PROG_MISMATCH, matching what readReply reads.
  if (acceptStat == kProgMismatch) {
    w.u32(low);
    w.u32(high);
  }
}

void writeRpcMismatch(XdrWriter &w, std::uint32_t xid) {
  w.u32(xid);
  w.u32(kReply);
  w.u32(kMsgDenied);
  w.u32(kRpcMismatch);
  // The lowest and highest supported versions, both 2.
  w.u32(kRpcVersion);
  w.u32(kRpcVersion);
}

}  // namespace rpc
