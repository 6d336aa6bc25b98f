// hislipserve.cpp - the simulated instruments over HiSLIP: sessions of two
// connections (synchronous and asynchronous) on one port, each naming an
// instrument by its sub-address; see netserver.h.
//
// A session begins with Initialize on the synchronous connection (answered
// with its session id) and AsyncInitialize on the asynchronous one. Data and
// DataEND go to the model; each DataEND that leaves an answer gets it back
// as DataEND (in Data pieces no larger than the client's maximum message
// size), carrying the query's message id in synchronized mode and the
// server's own count in overlapped mode. Device clear is the four-step
// exchange: until DeviceClearComplete the synchronous input is dropped.
// Locks (exclusive, or shared under a key) belong to the session; while
// another session holds one, this session's synchronous input is left
// unread. Messages are read into a buffer that grows with the bytes that
// arrive, never with the length a header claims.
#include <algorithm>
#include <cstdio>

#include "hislip.h"
#include "netserver.h"

namespace sim {
namespace {

namespace hs = hislip;

// Compares ASCII letters without regard to case; texts of different length never match, and two
// empty texts do.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Formats v as eight upper-case hex digits after "0x", e.g. 255 gives "0x000000FF", for the
// message log.
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

constexpr std::uint8_t type(hs::Type t) { return static_cast<std::uint8_t>(t); }

// The Error code for a type this side does not take.
hs::ErrorCode unrecognized(std::uint8_t t) {
  return t >= hs::kFirstVendorType ? hs::ErrorCode::UnrecognizedVendor
                                   : hs::ErrorCode::UnrecognizedType;
}

}  // namespace

// Rejects an empty name, one over kMaxDeviceName, a device index out of range, and a name another
// device already has in any letter case, so a sub-address picks at most one instrument.
bool NetServer::setHislipName(std::size_t device, const std::string &name) {
  if (name.empty() || name.size() > kMaxDeviceName || device >= devices_.size()) return false;
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (i != device && sameText(devices_[i]->hislipName, name)) return false;
  devices_[device]->hislipName = name;
  return true;
}

const std::string &NetServer::hislipName(std::size_t device) const {
  return devices_.at(device)->hislipName;
}

// Finds the record of a connection by id, creating it on the first bytes from that connection with
// the peer's address kept for the log.
NetServer::HislipConn &NetServer::hislipConn(std::uint64_t conn, const Peer &peer) {
  for (auto &c : hislipConns_)
    if (c->id == conn) return *c;
  hislipConns_.push_back(std::make_unique<HislipConn>());
  hislipConns_.back()->id = conn;
  hislipConns_.back()->client = peer.address;
  return *hislipConns_.back();
}

NetServer::HislipSession *NetServer::hislipSession(std::uint16_t id) {
  for (auto &s : hislipSessions_)
    if (s->id == id) return s.get();
  return nullptr;
}

// ---- Reading ------------------------------------------------------------------

std::size_t NetServer::hislipBytes(std::uint64_t conn, const Peer &peer, const std::uint8_t *data,
                                   std::size_t n, std::int64_t now) {
  // A connection whose fatal error is already queued has its input taken in full and ignored, so
  // nothing more reaches the model.
  HislipConn &c = hislipConn(conn, peer);
  if (c.dead) return n;
  const std::size_t used = c.reader.feed(data, n);
  // The reader consumes at most one message per call; partial stays true only while a message has
  // begun and is not yet complete, so Lan can time out a client that stops in the middle of one.
  c.partial = c.reader.state() == hs::MessageReader::State::NeedMore && (c.partial || used > 0);
  switch (c.reader.state()) {
    // Returns what was consumed so far; Lan calls again with the rest.
    case hs::MessageReader::State::NeedMore: return used;
    // On a malformed or oversized header all n bytes are reported used, so the remaining input is
    // discarded while the FatalError goes out.
    case hs::MessageReader::State::BadPrologue:
      hislipFatal(conn, hs::FatalCode::PoorlyFormedHeader, "a header without its prologue", now);
      return n;
    case hs::MessageReader::State::TooLong:
      hislipFatal(conn, hs::FatalCode::PoorlyFormedHeader,
                  "a payload over " + std::to_string(c.limit) + " bytes announced", now);
      return n;
    case hs::MessageReader::State::Complete: break;
  }
  const std::vector<std::uint8_t> &p = c.reader.payload();
  const HislipMsg m{c.reader.header(),
                    std::string_view(reinterpret_cast<const char *>(p.data()), p.size())};
  hislipLog(c, "<-", m.h.type, m.h.control, m.h.parameter, m.h.length);
  hislipMessage(c, m, now);
  // next() readies the reader for the following message only after hislipMessage has used the
  // payload view, which points into the reader's buffer.
  c.reader.next();
  // Once the channel is known: its own bound.
  const std::size_t limit = c.session == 0 ? hs::kMaxSubAddress
                            : c.async      ? hs::kAsyncBuffer
                                           : kHislipMaxMessage;
  // The reader is rebuilt only when the bound changes, which happens after Initialize or
  // AsyncInitialize sets the session and channel, so a half-read message is never lost.
  if (limit != c.limit) {
    c.limit = limit;
    c.reader = hs::MessageReader(limit);
  }
  return used;
}

bool NetServer::hislipPartial(std::uint64_t conn) const {
  for (const auto &c : hislipConns_)
    if (c->id == conn) return c->partial && !c->dead;
  return false;
}

void NetServer::hislipLog(const HislipConn &c, const char *arrow, std::uint8_t type,
                          std::uint8_t control, std::uint32_t param, std::uint64_t length) {
  std::string line = "hislip connection " + std::to_string(c.id);
  if (c.session) line += " (session " + std::to_string(c.session) + (c.async ? " async)" : " sync)");
  line += std::string(" ") + arrow + " " + std::string(hs::typeName(type)) +
          " control " + std::to_string(control) + " parameter " + hex32(param);
  if (length) line += ", " + std::to_string(length) + " bytes";
  log_(line);
}

// Before initialization a connection may only send Initialize or AsyncInitialize; anything else is
// fatal. A session that has since gone is ignored.
void NetServer::hislipMessage(HislipConn &c, const HislipMsg &m, std::int64_t now) {
  if (c.session == 0) {
    if (m.h.type == type(hs::Type::Initialize)) return hislipInitialize(c, m, now);
    if (m.h.type == type(hs::Type::AsyncInitialize)) return hislipAsyncInitialize(c, m, now);
    return hislipFatal(c.id, hs::FatalCode::InvalidInitialization, "a message before initialize", now);
  }
  HislipSession *s = hislipSession(c.session);
  if (!s) return;
  if (c.async) hislipAsync(*s, m, now);
  else hislipSync(*s, m, now);
}

// An empty sub-address picks device 0; otherwise the device whose HiSLIP name matches in any case.
// An unknown name, or kMaxLinks sessions already open, ends the connection with a FatalError.
void NetServer::hislipInitialize(HislipConn &c, const HislipMsg &m, std::int64_t now) {
  const std::string_view sub = m.payload;
  std::size_t dev = devices_.size();
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (sub.empty() ? i == 0 : sameText(devices_[i]->hislipName, sub)) dev = i;
  if (dev == devices_.size())
    return hislipFatal(c.id, hs::FatalCode::Unidentified,
                       "no instrument at sub-address '" + escape(sub) + "'", now);
  if (hislipSessions_.size() >= kMaxLinks)
    return hislipFatal(c.id, hs::FatalCode::TooManyClients, "too many sessions", now);
  while (nextSession_ == 0 || hislipSession(nextSession_)) ++nextSession_;
  auto s = std::make_unique<HislipSession>();
  s->id = nextSession_++;
  s->device = dev;
  s->sync = c.id;
  // The high half of the parameter is the client's protocol version; negotiate settles it against
  // 1.1.
  s->version = hs::negotiate(hs::kVersion11, hs::highHalf(m.h.parameter));
  s->overlapped = hislipOverlapped_;
  s->lastId = hs::kNoMessageSent;
  s->serverId = hs::kNoMessageSent;
  c.session = s->id;
  devices_[dev]->traffic.event("hislip session " + std::to_string(s->id) + " opened from " +
                               c.client + (s->overlapped ? " (overlapped)" : " (synchronized)"));
  const std::uint32_t param = hs::initializeResponseParameter(s->version, s->id);
  hislipSessions_.push_back(std::move(s));
  // Control bit 1 tells the client whether the server starts in overlapped mode.
  hislipSend(c.id, hs::Type::InitializeResponse, hislipOverlapped_ ? 1 : 0, param, {}, now);
}

void NetServer::hislipAsyncInitialize(HislipConn &c, const HislipMsg &m, std::int64_t now) {
  // The low half of the parameter names the session. It must exist, have no asynchronous
  // connection yet, and the high half must be zero; otherwise the connection ends fatally.
  HislipSession *s = hislipSession(hs::lowHalf(m.h.parameter));
  if (!s || s->async != 0 || hs::highHalf(m.h.parameter) != 0)
    return hislipFatal(c.id, hs::FatalCode::InvalidInitialization,
                       "AsyncInitialize for no session waiting for it", now);
  c.session = s->id;
  c.async = true;
  s->async = c.id;
  hislipSend(c.id, hs::Type::AsyncInitializeResponse, 0, hs::kVendorId, {}, now);
}

// ---- The synchronous channel ------------------------------------------------------

// A device has one lock for both protocols: a VXI-11 link's keeps every
// HiSLIP session out, a HiSLIP session's every VXI-11 link.
bool NetServer::hislipHeldAgainst(std::size_t device, const HislipSession *s) const {
  // Another session on the same device holds an exclusive lock, or a shared lock whose key differs
  // from s's. With s null, as for a VXI-11 link, any shared lock counts.
  for (const auto &o : hislipSessions_)
    if (o->device == device && o.get() != s &&
        (o->exclusive || (!o->shared.empty() && (!s || o->shared != s->shared))))
      return true;
  return false;
}

std::string NetServer::lockHolderName(std::size_t device) const {
  // A VXI-11 link's lock is named first; otherwise the first HiSLIP session found holding any
  // lock.
  if (devices_[device]->lockHolder) return "link " + std::to_string(*devices_[device]->lockHolder);
  for (const auto &o : hislipSessions_)
    if (o->device == device && (o->exclusive || !o->shared.empty()))
      return "hislip session " + std::to_string(o->id);
  return "nobody";
}

// Only a session's synchronous connection can be blocked, by a VXI-11 lock or another session's
// lock; asynchronous connections and unknown ids never are.
bool NetServer::hislipBlocked(std::uint64_t conn) const {
  for (const auto &s : hislipSessions_)
    if (s->sync == conn)
      return devices_[s->device]->lockHolder || hislipHeldAgainst(s->device, s.get());
  return false;
}

void NetServer::hislipSync(HislipSession &s, const HislipMsg &m, std::int64_t now) {
  Device &d = *devices_[s.device];
  switch (static_cast<hs::Type>(m.h.type)) {
    case hs::Type::Data:
    case hs::Type::DataEnd: return hislipData(s, m, now);
    case hs::Type::Trigger:
      // Triggers arriving during a device clear are dropped like data.
      if (s.clearing) return;
      s.lastId = m.h.parameter;
      d.model->trigger();
      d.traffic.event("trigger");
      serviceRequests(s.device);
      return;
    case hs::Type::DeviceClearComplete:
      // DeviceClearComplete ends the clear, adopts the mode the client asked for in its control
      // bits, and resets both message ids to the no-message value, so the next DataEND starts
      // counting afresh.
      s.clearing = false;
      s.overlapped = (m.h.control & hs::kFeatureOverlapped) != 0;
      s.lastId = s.serverId = hs::kNoMessageSent;
      d.traffic.event(std::string("hislip device clear complete (") +
                      (s.overlapped ? "overlapped)" : "synchronized)"));
      hislipSend(s.sync, hs::Type::DeviceClearAcknowledge, s.overlapped ? hs::kFeatureOverlapped : 0,
                 0, {}, now);
      return;
    default:
      if (s.clearing) return;
      hislipError(s.sync, unrecognized(m.h.type),
                  "not taken on the synchronous channel", now);
  }
}

void NetServer::hislipData(HislipSession &s, const HislipMsg &m, std::int64_t now) {
  // Data is dropped while clearing. An empty Data piece leaves midLine as it was.
  if (s.clearing) return;  // dropped until DeviceClearComplete
  Device &d = *devices_[s.device];
  s.lastId = m.h.parameter;
  d.traffic.receive(m.payload);
  if (!m.payload.empty()) s.midLine = m.payload.back() != '\n';
  if (m.h.type != type(hs::Type::DataEnd)) return;
  // END ends the message as a line end would.
  if (s.midLine) d.traffic.receive("\n");
  s.midLine = false;
  // The server's own count advances once per DataEND; overlapped mode uses it as the answer's
  // message id.
  s.serverId = hs::nextMessageId(s.serverId);
  hislipAnswer(s, now);
  serviceRequests(s.device);
}

// What the model has to say after a DataEND, as DataEND (and Data before it
// when it is longer than the client takes at once), with the misbehaviours.
void NetServer::hislipAnswer(HislipSession &s, std::int64_t now) {
  Device &d = *devices_[s.device];
  // The model's whole pending answer is taken even when a misbehaviour then withholds it, so it
  // does not linger into the next query.
  if (d.model->pending() == 0) return;
  std::string answer(d.model->pending(), '\0');
  d.model->take(answer.data(), answer.size());
  if (mis_.silent) return d.traffic.replied(answer, "withheld");
  if (mis_.fatalCode >= 0) {
    d.traffic.replied(answer, "withheld for a fatal error");
    return hislipFatal(s.sync, static_cast<hs::FatalCode>(mis_.fatalCode), "as asked", now);
  }
  d.traffic.replied(answer, mis_.garbage ? "sent as noise" : nullptr);
  if (mis_.garbage)
    for (char &b : answer) b = static_cast<char>(noiseByte());
  // Synchronized mode echoes the id of the last Data or DataEND received; wrongId shifts it by one
  // message id.
  std::uint32_t id = s.overlapped ? s.serverId : s.lastId;
  if (mis_.wrongId) id = hs::nextMessageId(id);
  // E.g. a 10-byte answer with clientMax 4 goes as Data 4, Data 4, DataEND 2; a split setting can
  // make pieces smaller still.
  std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(s.clientMax, answer.size()));
  if (mis_.split > 0) piece = std::min(piece, mis_.split);
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at < answer.size(); at += piece) {
    const std::size_t n = std::min(piece, answer.size() - at);
    hs::Header h{};
    h.type = type(at + n == answer.size() ? hs::Type::DataEnd : hs::Type::Data);
    h.parameter = id;
    // oversized claims a length of 2^63 in each header while still sending only the n real bytes.
    h.length = mis_.oversized ? std::uint64_t{1} << 63 : n;
    std::uint8_t head[hs::kHeaderSize];
    hs::encodeHeader(h, head);
    bytes.insert(bytes.end(), head, head + hs::kHeaderSize);
    bytes.insert(bytes.end(), answer.begin() + static_cast<long>(at),
                 answer.begin() + static_cast<long>(at + n));
    HislipConn &c = hislipConn(s.sync, Peer{});
    hislipLog(c, "->", h.type, 0, id, h.length);
  }
  // All pieces go as one output, held back slowMs when that misbehaviour is set.
  Output o{s.sync, std::move(bytes), now + mis_.slowMs};
  // On the dropAt-th answer of this session, the connection hangs up after half of the bytes.
  if (mis_.dropAt > 0 && ++s.answers == mis_.dropAt) {
    o.hangUpAfter = o.bytes.size() / 2;
    log_("connection " + std::to_string(s.sync) + " dropped in the middle of a reply");
  }
  out_.push_back(std::move(o));
}

// ---- The asynchronous channel -------------------------------------------------------

void NetServer::hislipAsync(HislipSession &s, const HislipMsg &m, std::int64_t now) {
  Device &d = *devices_[s.device];
  switch (static_cast<hs::Type>(m.h.type)) {
    case hs::Type::AsyncMaximumMessageSize: {
      std::uint64_t theirs = 0;
      // The payload must be the 8-byte size; anything else gets an Error, not a fatal one.
      if (!hs::decodeSize(reinterpret_cast<const std::uint8_t *>(m.payload.data()),
                          m.payload.size(), &theirs))
        return hislipError(s.async, hs::ErrorCode::Unidentified, "a size that is not 8 bytes",
                           now);
      // E.g. a client size of 0 becomes 1 and one above kHislipMaxMessage becomes that maximum, so
      // pieces are never empty and never larger than this side's own limit.
      s.clientMax = std::clamp<std::uint64_t>(theirs, 1, kHislipMaxMessage);
      std::uint8_t ours[hs::kSizePayload];
      hs::encodeSize(kHislipMaxMessage, ours);
      return hislipSend(s.async, hs::Type::AsyncMaximumMessageSizeResponse, 0, 0,
                        std::string_view(reinterpret_cast<const char *>(ours), sizeof ours), now);
    }
    case hs::Type::AsyncDeviceClear:
      // The model is cleared at once, and clearing makes the synchronous channel drop input until
      // DeviceClearComplete; the acknowledgement offers the server's preferred mode.
      d.model->deviceClear();
      s.clearing = true;
      s.midLine = false;
      d.traffic.event("hislip device clear");
      d.traffic.notes();
      return hislipSend(s.async, hs::Type::AsyncDeviceClearAcknowledge,
                        hislipOverlapped_ ? hs::kFeatureOverlapped : 0, 0, {}, now);
    case hs::Type::AsyncStatusQuery: {
      d.requesting = false;  // the query answers the request
      // A model without a status byte reports 0.
      const std::uint8_t stb = d.model->hasStatusByte() ? d.model->statusByte() : 0;
      return hislipSend(s.async, hs::Type::AsyncStatusResponse, stb, 0, {}, now);
    }
    case hs::Type::AsyncRemoteLocalControl:
      // Control values above kRemoteLocalLast get an Error and no response.
      if (m.h.control > hs::kRemoteLocalLast)
        return hislipError(s.async, hs::ErrorCode::UnrecognizedControl, "no such remote/local mode",
                           now);
      d.traffic.event("hislip remote/local control " + std::to_string(m.h.control));
      return hislipSend(s.async, hs::Type::AsyncRemoteLocalResponse, 0, 0, {}, now);
    case hs::Type::AsyncLock: return hislipLock(s, m, now);
    case hs::Type::AsyncLockInfo: return hislipLockInfo(s, now);
    default:
      hislipError(s.async, unrecognized(m.h.type),
                  "not taken on the asynchronous channel", now);
  }
}

void NetServer::hislipLock(HislipSession &s, const HislipMsg &m, std::int64_t now) {
  Device &d = *devices_[s.device];
  const std::string who = "hislip session " + std::to_string(s.id);
  // Release answers with the kind of lock released, or kLockError when the session held none.
  if (m.h.control == hs::kLockRelease) {
    std::uint8_t result = hs::kLockError;
    if (s.exclusive) {
      s.exclusive = false;
      result = hs::kLockReleasedExclusive;
    } else if (!s.shared.empty()) {
      s.shared.clear();
      result = hs::kLockReleasedShared;
    }
    if (result != hs::kLockError) {
      d.traffic.event(who + " released its lock");
      // Setting hislipDue_ to now makes the next tick retry every waiting lock request at once.
      hislipDue_ = now;  // blocked sessions and waiting requests may go on
    }
    return hislipSend(s.async, hs::Type::AsyncLockResponse, result, 0, {}, now);
  }
  // Only one request may wait per session; a second, or an unknown control value, gets an Error.
  if (m.h.control != hs::kLockRequest || s.lockWaiting)
    return hislipError(s.async, hs::ErrorCode::UnrecognizedControl, "a lock request out of turn", now);
  s.lockWaiting = true;
  // An empty payload asks for the exclusive lock, any other text for a shared lock under that key.
  // The parameter is the time-out in ms: 0 means one try and an immediate answer.
  s.lockKey = std::string(m.payload);
  s.lockDeadline = now + m.h.parameter;
  if (!hislipTryLock(s, now))
    d.traffic.event(who + " waits up to " + std::to_string(m.h.parameter) + " ms for the lock");
}

// Returns false only while the request keeps waiting; true once a response is sent, whether
// granted, failed or in error.
bool NetServer::hislipTryLock(HislipSession &s, std::int64_t now) {
  Device &d = *devices_[s.device];
  const std::string who = "hislip session " + std::to_string(s.id);
  std::uint8_t result = hs::kLockGranted;
  // A session already holding the exclusive lock, or a shared lock while asking for a shared one,
  // gets kLockError.
  if (s.exclusive || (!s.shared.empty() && !s.lockKey.empty())) {
    result = hs::kLockError;  // already held
  } else {
    // Any VXI-11 link's lock keeps it from being free; so does another session's exclusive lock,
    // any other lock when asking exclusively, or a shared lock under a different key when asking
    // shared.
    bool free = !d.lockHolder;
    for (const auto &o : hislipSessions_)
      if (o.get() != &s && o->device == s.device &&
          (o->exclusive || (!o->shared.empty() && (s.lockKey.empty() || o->shared != s.lockKey))))
        free = false;
    // Still blocked before its deadline: the request stays waiting and hislipTick tries it again.
    if (!free && now < s.lockDeadline) return false;
    if (!free) result = hs::kLockFailed;
  }
  s.lockWaiting = false;
  if (result == hs::kLockGranted) {
    if (s.lockKey.empty()) s.exclusive = true;
    else s.shared = s.lockKey;
    d.traffic.event(who + (s.lockKey.empty() ? " holds the exclusive lock"
                                             : " holds a shared lock '" + escape(s.lockKey) + "'"));
  } else if (result == hs::kLockFailed) {
    d.traffic.event(who + " lock request timed out");
  }
  hislipSend(s.async, hs::Type::AsyncLockResponse, result, 0, {}, now);
  return true;
}

void NetServer::hislipLockInfo(HislipSession &s, std::int64_t now) {
  bool exclusive = false;
  // holders counts the sessions on this device holding any lock; the control flag says whether one
  // of them is exclusive.
  std::uint32_t holders = 0;
  for (const auto &o : hislipSessions_) {
    if (o->device != s.device) continue;
    exclusive |= o->exclusive;
    if (o->exclusive || !o->shared.empty()) ++holders;
  }
  hislipSend(s.async, hs::Type::AsyncLockInfoResponse, exclusive ? hs::kLockInfoExclusive : 0, holders, {}, now);
}

void NetServer::hislipTick(std::int64_t now) {
  // Each tick retries every waiting request and recomputes hislipDue_ as the earliest deadline
  // among those still waiting, or -1 when none waits.
  hislipDue_ = -1;
  for (auto &s : hislipSessions_) {
    if (!s->lockWaiting || hislipTryLock(*s, now)) continue;
    if (hislipDue_ < 0 || s->lockDeadline < hislipDue_) hislipDue_ = s->lockDeadline;
  }
}

void NetServer::hislipServiceRequests(std::size_t device, std::uint8_t stb) {
  for (const auto &s : hislipSessions_) {
    // Sessions whose asynchronous connection is not open yet get no service request.
    if (s->device != device || s->async == 0) continue;
    devices_[device]->traffic.event("service request to hislip session " +
                                    std::to_string(s->id));
    hislipSend(s->async, hs::Type::AsyncServiceRequest, stb, 0, {}, 0);
  }
}

// ---- Sending and ending ------------------------------------------------------------

void NetServer::hislipSend(std::uint64_t conn, hs::Type t, std::uint8_t control,
                           std::uint32_t param, std::string_view payload, std::int64_t now) {
  // Every message is queued in out_ for Lan to deliver, due at now; it is logged only when the
  // connection record still exists.
  Output o{conn, hs::message(t, control, param, payload.data(), payload.size()), now};
  for (auto &c : hislipConns_)
    if (c->id == conn) hislipLog(*c, "->", type(t), control, param, payload.size());
  out_.push_back(std::move(o));
}

void NetServer::hislipError(std::uint64_t conn, hs::ErrorCode code, const std::string &why,
                            std::int64_t now) {
  log_("hislip connection " + std::to_string(conn) + ": error " +
       std::string(hs::errorText(static_cast<std::uint8_t>(code))) + ", " + why);
  // The Error payload is the reason, cut to kAsyncBuffer bytes.
  hislipSend(conn, hs::Type::Error, static_cast<std::uint8_t>(code), 0, why.substr(0, hs::kAsyncBuffer), now);
}

// FatalError on both of the session's connections, which close once it is
// sent; a connection without a session gets it alone.
void NetServer::hislipFatal(std::uint64_t conn, hs::FatalCode code, const std::string &why,
                            std::int64_t now) {
  // The named connection alone, unless it belongs to a session; then the session's two
  // connections, with 0 for an asynchronous one not yet opened.
  std::uint64_t conns[2] = {conn, 0};
  for (auto &c : hislipConns_) {
    if (c->id != conn || c->session == 0) continue;
    if (HislipSession *s = hislipSession(c->session)) {
      conns[0] = s->sync;
      conns[1] = s->async;
    }
  }
  log_("hislip connection " + std::to_string(conn) + ": fatal error " +
       std::string(hs::fatalText(static_cast<std::uint8_t>(code))) + ", " + why);
  for (std::uint64_t id : conns) {
    if (id == 0) continue;
    for (auto &c : hislipConns_)
      if (c->id == id) c->dead = true;
    hislipSend(id, hs::Type::FatalError, static_cast<std::uint8_t>(code), 0, why.substr(0, hs::kAsyncBuffer), now);
    // hangUpAfter equal to the message length makes Lan close the connection right after the whole
    // FatalError is sent.
    out_.back().hangUpAfter = out_.back().bytes.size();
  }
}

// The synchronous connection gone ends its session: the other connection is
// closed, the locks are released.
void NetServer::hislipClosed(std::uint64_t conn, std::int64_t now) {
  auto c = std::find_if(hislipConns_.begin(), hislipConns_.end(),
                        [&](const auto &p) { return p->id == conn; });
  if (c == hislipConns_.end()) return;
  const std::uint16_t id = (*c)->session;
  hislipConns_.erase(c);
  auto s = std::find_if(hislipSessions_.begin(), hislipSessions_.end(),
                        [&](const auto &p) { return p->id == id; });
  // A connection without a session, or whose session is already gone, leaves nothing more to do.
  if (id == 0 || s == hislipSessions_.end()) return;
  // Messages the client sent on the synchronous channel before it left are
  // still taken: the session ends when that channel does.
  if ((*s)->async == conn && (*s)->sync != 0) return void((*s)->async = 0);
  const std::uint64_t other = (*s)->sync == conn ? (*s)->async : (*s)->sync;
  const bool held = (*s)->exclusive || !(*s)->shared.empty();
  devices_[(*s)->device]->traffic.event("hislip session " + std::to_string(id) + " closed" +
                                        (held ? ", its lock released" : ""));
  hislipSessions_.erase(s);
  // Locks held by the ended session are gone, so waiting lock requests are retried on the next
  // tick.
  hislipDue_ = now;
  if (other == 0) return;
  for (auto &o : hislipConns_) {
    if (o->id != other) continue;
    o->dead = true;
    o->session = 0;
    // An empty output with hangUpAfter 0 makes Lan close the other connection once the outputs
    // queued before it are sent.
    Output bye{other, {}, now};
    bye.hangUpAfter = 0;
    out_.push_back(std::move(bye));
  }
}

}  // namespace sim
