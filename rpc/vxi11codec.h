// vxi11codec.h - VXI-11 and portmapper messages as a LAN instrument client sends
// and receives them: calls packed into whole records (record mark included,
// one write each), replies checked and unpacked. No socket here: the
// transport feeds complete records in, and the fuzz target feeds anything.
//
// Every reply is checked before anything in it is used: the RPC header, the
// xid, the accept status, each result's presence, lengths against the
// record and against what was asked (data never longer than requestSize, a
// write never taking more than it was sent), one-byte fields in range, and
// no byte left over after the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vxi11.h"

namespace vxi11 {

// The bytes a reply's RPC header and results may take besides a
// device_read's data: the limit for reading one reply record.
constexpr std::size_t kReplyOverhead = 512;

// ---- Calls: whole records, ready to send --------------------------------

std::vector<std::uint8_t> getPortCall(std::uint32_t xid, bool recordMark);
// PMAPPROC_SET of (prog, vers, prot, port), and PMAPPROC_UNSET of every
// mapping of (prog, vers): what a server sends the portmapper of its host
// to register its channel and to take it back.
std::vector<std::uint8_t> pmapSetCall(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers,
                                      std::uint32_t prot, std::uint16_t port);
std::vector<std::uint8_t> pmapUnsetCall(std::uint32_t xid, std::uint32_t prog,
                                        std::uint32_t vers);
// lockDevice: the link is made holding the device's lock, waited for up to
// lockTimeout ms if another link has it.
std::vector<std::uint8_t> createLinkCall(std::uint32_t xid, std::int32_t clientId,
                                         std::string_view device, bool lockDevice = false,
                                         std::uint32_t lockTimeout = 0);
std::vector<std::uint8_t> writeCall(std::uint32_t xid, std::int32_t lid, std::uint32_t ioTimeout,
                                    std::uint32_t flags, const std::uint8_t *data, std::size_t n);
std::vector<std::uint8_t> readCall(std::uint32_t xid, std::int32_t lid, std::uint32_t requestSize,
                                   std::uint32_t ioTimeout, std::uint32_t flags,
                                   std::uint8_t termChar);
// device_readstb and device_clear (Device_GenericParms).
std::vector<std::uint8_t> genericCall(std::uint32_t xid, Proc proc, std::int32_t lid,
                                      std::uint32_t ioTimeout);
std::vector<std::uint8_t> destroyLinkCall(std::uint32_t xid, std::int32_t lid);
// device_lock (Device_LockParms: flags kFlagWaitLock to wait up to
// lockTimeout ms for another link's lock) and device_unlock.
std::vector<std::uint8_t> lockCall(std::uint32_t xid, std::int32_t lid, std::uint32_t flags,
                                   std::uint32_t lockTimeout);
std::vector<std::uint8_t> unlockCall(std::uint32_t xid, std::int32_t lid);
// device_abort, of DEVICE_ASYNC: sent on the abort channel, never the core.
std::vector<std::uint8_t> abortCall(std::uint32_t xid, std::int32_t lid);

// ---- Replies ----------------------------------------------------------------

enum class Verdict {
  Ok,           // an accepted, successful reply for this xid; results valid
  OtherXid,     // a well-formed reply header for another call (*xid says which)
  Malformed,    // not a well-formed reply, or results short, long or out of range
  Denied,       // MSG_DENIED (RPC version mismatch, authentication)
  NotAccepted,  // accepted, yet not SUCCESS (*rpcStatus: the accept_stat)
  NeedMore,     // decodeReadHead: the start seen so far is sound, more is needed
};

struct Reply {
  Verdict verdict = Verdict::Malformed;
  std::uint32_t xid = 0;        // the reply's xid, when the header was readable
  std::uint32_t rpcStatus = 0;  // accept_stat (NotAccepted) or reject_stat (Denied)
};

struct CreateLinkResp {
  std::int32_t error = 0;
  std::int32_t lid = 0;
  std::uint16_t abortPort = 0;
  std::uint32_t maxRecvSize = 0;
};
struct WriteResp {
  std::int32_t error = 0;
  std::uint32_t size = 0;  // never more than the call sent
};
struct ReadResp {
  std::int32_t error = 0;
  std::uint32_t reason = 0;
  const std::uint8_t *data = nullptr;  // points into the record
  std::size_t size = 0;                // never more than requestSize
};
struct ReadStbResp {
  std::int32_t error = 0;
  std::uint8_t stb = 0;
};

// Each takes one whole record (without its mark) and the xid awaited.
Reply decodeGetPort(const std::uint8_t *rec, std::size_t n, std::uint32_t xid,
                    std::uint16_t *port);
// SET and UNSET: a bool (any value other than 0 or 1 is Malformed).
Reply decodePmapBool(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, bool *done);
Reply decodeCreateLink(const std::uint8_t *rec, std::size_t n, std::uint32_t xid,
                       CreateLinkResp *out);
Reply decodeWrite(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, std::size_t sent,
                  WriteResp *out);
Reply decodeRead(const std::uint8_t *rec, std::size_t n, std::uint32_t xid,
                 std::size_t requestSize, ReadResp *out);
// The start of a device_read reply, up to and including the data's length
// word, for a client that reads the data itself straight into place: the
// record then holds headSize bytes, dataSize bytes of data, the padding and
// nothing else. NeedMore with *need: the prefix has fewer bytes than that.
struct ReadHead {
  std::int32_t error = 0;
  std::uint32_t reason = 0;
  std::size_t dataSize = 0;  // never more than requestSize
  std::size_t headSize = 0;
};
Reply decodeReadHead(const std::uint8_t *prefix, std::size_t n, std::uint32_t xid,
                     std::size_t requestSize, ReadHead *out, std::size_t *need);
Reply decodeReadStb(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, ReadStbResp *out);
// device_clear, device_lock, device_unlock, destroy_link and device_abort:
// a Device_Error.
Reply decodeError(const std::uint8_t *rec, std::size_t n, std::uint32_t xid, std::int32_t *error);

// A short fixed text for an RPC accept_stat ("program unavailable"...);
// errorText() (vxi11.h) does the same for a Device_ErrorCode.
const char *acceptText(std::uint32_t acceptStat);

}  // namespace vxi11
