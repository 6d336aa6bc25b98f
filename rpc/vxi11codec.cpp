// vxi11codec.cpp - VXI-11 and portmapper calls and replies.
#include "vxi11codec.h"

#include "oncrpc.h"

namespace vxi11 {
namespace {

// With recordMark the record mark a stream needs goes in front; without it the bare RPC message is
// returned, the form an ONC RPC datagram takes. Only getPortCall offers the choice.
std::vector<std::uint8_t> finish(const rpc::XdrWriter &w, bool recordMark) {
  return recordMark ? rpc::record(w) : w.bytes();
}

// The shared body of PMAPPROC_SET and PMAPPROC_UNSET: after the call header come the four words of
// a mapping in the order prog, vers, prot, port. The result is always record-marked, so these
// calls are framed for a stream only.
std::vector<std::uint8_t> pmapMappingCall(std::uint32_t xid, PmapProc proc, std::uint32_t prog,
                                          std::uint32_t vers, std::uint32_t prot,
                                          std::uint32_t port) {
  rpc::XdrWriter w;
  rpc::writeCall(w, {xid, kPmapProg, kPmapVers, proc});
  w.u32(prog);
  w.u32(vers);
  w.u32(prot);
  w.u32(port);
  return rpc::record(w);
}

// A DEVICE_CORE call header with no arguments yet. It is returned by value so that each caller can
// append its procedure's parameters in order and then frame the record itself.
rpc::XdrWriter coreCall(std::uint32_t xid, Proc proc) {
  rpc::XdrWriter w;
  rpc::writeCall(w, {xid, kCoreProg, kCoreVers, proc});
  return w;
}

// The RPC header up to the results. Ok leaves r at the results.
Reply header(rpc::XdrReader &r, std::uint32_t xid) {
  Reply rep;
  rpc::ReplyHeader h;
  if (!rpc::readReply(r, &h)) {
    rep.verdict = Verdict::Malformed;
    return rep;
  }
  // The xid is kept for any readable header, so a caller given OtherXid can tell which of its
  // calls the reply answers. The xid is compared before the status, so another call's denial is
  // never reported as this call's.
  rep.xid = h.xid;
  if (h.xid != xid) {
    rep.verdict = Verdict::OtherXid;
  } else if (h.replyStat != rpc::kMsgAccepted) {
    rep.verdict = Verdict::Denied;
    rep.rpcStatus = h.rejectStat;
  } else if (h.acceptStat != rpc::kSuccess) {
    rep.verdict = Verdict::NotAccepted;
    rep.rpcStatus = h.acceptStat;
  } else {
    rep.verdict = Verdict::Ok;
  }
  return rep;
}

// Results read in full and nothing after them; otherwise Malformed.
Reply settle(Reply rep, bool resultsRead, const rpc::XdrReader &r) {
  // Only an Ok verdict can be downgraded. Results that failed to read, or any byte left after
  // them, make the reply Malformed; a reply 4 bytes longer than its results is refused here,
  // unlike in readIntrCall.
  if (rep.verdict == Verdict::Ok && (!resultsRead || r.left() != 0)) rep.verdict = Verdict::Malformed;
  return rep;
}

}  // namespace

// Asks for DEVICE_CORE version 1 over TCP. The port word of the mapping is sent as 0.
std::vector<std::uint8_t> getPortCall(std::uint32_t xid, bool recordMark) {
  rpc::XdrWriter w;
  rpc::writeCall(w, {xid, kPmapProg, kPmapVers, kPmapGetPort});
  w.u32(kCoreProg);
  w.u32(kCoreVers);
  w.u32(kIpprotoTcp);
  w.u32(0);
  return finish(w, recordMark);
}

std::vector<std::uint8_t> pmapSetCall(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers,
                                      std::uint32_t prot, std::uint16_t port) {
  return pmapMappingCall(xid, kPmapSet, prog, vers, prot, port);
}

std::vector<std::uint8_t> pmapUnsetCall(std::uint32_t xid, std::uint32_t prog,
                                        std::uint32_t vers) {
  return pmapMappingCall(xid, kPmapUnset, prog, vers, 0, 0);  // prot and port: ignored
}

std::vector<std::uint8_t> createLinkCall(std::uint32_t xid, std::int32_t clientId,
                                         std::string_view device, bool lockDevice,
                                         std::uint32_t lockTimeout) {
  // Arguments in order: clientId, the lockDevice bool, lock_timeout, then the device name as an
  // XDR string. The timeout is sent as 0 whenever no lock is asked for.
  rpc::XdrWriter w = coreCall(xid, kCreateLink);
  w.i32(clientId);
  w.u32(lockDevice ? 1 : 0);  // a bool
  w.u32(lockDevice ? lockTimeout : 0);
  w.string(device);
  return rpc::record(w);
}

std::vector<std::uint8_t> writeCall(std::uint32_t xid, std::int32_t lid, std::uint32_t ioTimeout,
                                    std::uint32_t flags, const std::uint8_t *data, std::size_t n) {
  rpc::XdrWriter w = coreCall(xid, kDeviceWrite);
  w.i32(lid);
  w.u32(ioTimeout);
  w.u32(0);  // lock_timeout
  w.u32(flags);
  w.opaque(data, n);
  return rpc::record(w);
}

std::vector<std::uint8_t> readCall(std::uint32_t xid, std::int32_t lid, std::uint32_t requestSize,
                                   std::uint32_t ioTimeout, std::uint32_t flags,
                                   std::uint8_t termChar) {
  // termChar goes out widened to a full 32-bit word, after flags.
  rpc::XdrWriter w = coreCall(xid, kDeviceRead);
  w.i32(lid);
  w.u32(requestSize);
  w.u32(ioTimeout);
  w.u32(0);  // lock_timeout
  w.u32(flags);
  w.u32(termChar);
  return rpc::record(w);
}

std::vector<std::uint8_t> genericCall(std::uint32_t xid, Proc proc, std::int32_t lid,
                                      std::uint32_t ioTimeout) {
  // The field order of Device_GenericParms differs from that of read and write: flags and
  // lock_timeout both precede io_timeout. Both are sent as 0.
  rpc::XdrWriter w = coreCall(xid, proc);
  w.i32(lid);
  w.u32(0);  // flags
  w.u32(0);  // lock_timeout comes before io_timeout here
  w.u32(ioTimeout);
  return rpc::record(w);
}

std::vector<std::uint8_t> destroyLinkCall(std::uint32_t xid, std::int32_t lid) {
  rpc::XdrWriter w = coreCall(xid, kDestroyLink);
  w.i32(lid);
  return rpc::record(w);
}

std::vector<std::uint8_t> lockCall(std::uint32_t xid, std::int32_t lid, std::uint32_t flags,
                                   std::uint32_t lockTimeout) {
  // flags are passed through unchanged, so the caller sets kFlagWaitLock itself when lockTimeout
  // should apply.
  rpc::XdrWriter w = coreCall(xid, kDeviceLock);
  w.i32(lid);
  w.u32(flags);
  w.u32(lockTimeout);
  return rpc::record(w);
}

std::vector<std::uint8_t> unlockCall(std::uint32_t xid, std::int32_t lid) {
  rpc::XdrWriter w = coreCall(xid, kDeviceUnlock);
  w.i32(lid);
  return rpc::record(w);
}

std::vector<std::uint8_t> abortCall(std::uint32_t xid, std::int32_t lid) {
  rpc::XdrWriter w;
  // The header names DEVICE_ASYNC, not DEVICE_CORE, which is why coreCall is not used here.
  rpc::writeCall(w, {xid, kAsyncProg, kAsyncVers, kDeviceAbort});
  w.i32(lid);
  return rpc::record(w);
}

Reply decodeGetPort(const std::uint8_t *rec, std::size_t n, std::uint32_t xid,
                    std::uint16_t *port) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  std::uint32_t p = 0;
  // The port arrives as a 32-bit word; for example 0x10000 fails the range check, *port becomes 0
  // and the verdict Malformed. A port word of 0 passes as Ok.
  const bool ok = r.u32(&p) && p <= 0xFFFF;
  *port = ok ? static_cast<std::uint16_t>(p) : 0;
  return settle(rep, ok, r);
}

Reply decodePmapBool(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, bool *done) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  std::uint32_t b = 0;
  // For example, b = 2 fails the check, which leaves *done false and the verdict Malformed.
  const bool ok = r.u32(&b) && b <= 1;
  *done = ok && b == 1;
  return settle(rep, ok, r);
}

Reply decodeCreateLink(const std::uint8_t *rec, std::size_t n, std::uint32_t xid,
                       CreateLinkResp *out) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  std::uint32_t abortPort = 0;
  // The && chain stops at the first failure, so later fields of *out keep their earlier values.
  // abortPort is narrowed even then, and the caller relies on the verdict before using *out.
  const bool ok = r.i32(&out->error) && r.i32(&out->lid) && r.u32(&abortPort) &&
                  abortPort <= 0xFFFF && r.u32(&out->maxRecvSize);
  out->abortPort = static_cast<std::uint16_t>(abortPort);
  return settle(rep, ok, r);
}

Reply decodeWrite(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, std::size_t sent,
                  WriteResp *out) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  // The size is checked against what the call sent: with sent = 100, a reply size of 120 is
  // Malformed.
  const bool ok = r.i32(&out->error) && r.u32(&out->size) && out->size <= sent;
  return settle(rep, ok, r);
}

Reply decodeRead(const std::uint8_t *rec, std::size_t n, std::uint32_t xid,
                 std::size_t requestSize, ReadResp *out) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  // r.opaque caps the length at requestSize and leaves data pointing into rec, so data is valid
  // only while the caller keeps rec. On failure, data is reset to nullptr and size to 0.
  const bool ok = r.i32(&out->error) && r.u32(&out->reason) &&
                  r.opaque(&out->data, &out->size, requestSize);
  if (!ok) {
    out->data = nullptr;
    out->size = 0;
  }
  return settle(rep, ok, r);
}

Reply decodeReadHead(const std::uint8_t *prefix, std::size_t n, std::uint32_t xid,
                     std::size_t requestSize, ReadHead *out, std::size_t *need) {
  // xid, msg_type, reply_stat, verifier flavor and length: then the sizes
  // of the rest are known.
  constexpr std::size_t kFixed = 20;
  Reply rep;
  *need = kFixed;
  // Before 20 bytes have arrived, not even the verifier's length is known, so NeedMore asks for
  // those first.
  if (n < kFixed) {
    rep.verdict = Verdict::NeedMore;
    return rep;
  }
  rpc::XdrReader peek(prefix, n);
  std::uint32_t w[5] = {};
  for (std::uint32_t &x : w) peek.u32(&x);
  if (w[1] == rpc::kReply && w[2] == rpc::kMsgAccepted && w[4] <= rpc::kMaxAuthBody) {
    // The verifier body is padded to a multiple of 4. With a verifier length of 0, need = 20 + 0 +
    // 4 + 12 = 36; with a length of 5 it is padded to 8, giving 44. The cap at kMaxAuthBody keeps
    // need bounded.
    const std::size_t verifier = (w[4] + 3) / 4 * 4;
    *need = kFixed + verifier + 4 + 12;  // accept_stat; error, reason, data length
  } else {
    *need = n;  // a denied or malformed reply: what is there says it
  }
  if (n < *need) {
    rep.verdict = Verdict::NeedMore;
    return rep;
  }
  // The reader is bounded by *need, so neither the header nor the three result words can reach
  // into the data bytes.
  rpc::XdrReader r(prefix, *need);
  rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  std::uint32_t size = 0;
  // The data length is judged before any data arrives: a size above requestSize is Malformed at
  // once. No settle is done, because the bytes after the head are the data itself.
  if (!r.i32(&out->error) || !r.u32(&out->reason) || !r.u32(&size) || size > requestSize) {
    rep.verdict = Verdict::Malformed;
    return rep;
  }
  out->dataSize = size;
  out->headSize = *need;
  return rep;
}

Reply decodeReadStb(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, ReadStbResp *out) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  std::uint32_t stb = 0;
  // The status byte travels as a 32-bit word. A value above 0xFF is Malformed, though out->stb
  // still receives the narrowed value.
  const bool ok = r.i32(&out->error) && r.u32(&stb) && stb <= 0xFF;
  out->stb = static_cast<std::uint8_t>(stb);
  return settle(rep, ok, r);
}

Reply decodeError(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, std::int32_t *error) {
  rpc::XdrReader r(rec, n);
  const Reply rep = header(r, xid);
  if (rep.verdict != Verdict::Ok) return rep;
  // A single Device_Error word is the whole result; settle refuses anything after it.
  return settle(rep, r.i32(error), r);
}

// Values other than the six listed get the fixed text "unknown accept status".
const char *acceptText(std::uint32_t acceptStat) {
  switch (acceptStat) {
    case rpc::kSuccess: return "success";
    case rpc::kProgUnavail: return "program unavailable";
    case rpc::kProgMismatch: return "program version mismatch";
    case rpc::kProcUnavail: return "procedure unavailable";
    case rpc::kGarbageArgs: return "garbage arguments";
    case rpc::kSystemErr: return "system error";
  }
  return "unknown accept status";
}

}  // namespace vxi11
