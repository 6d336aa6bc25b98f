// rpc_util.h - building calls and reading replies with the project's codec,
// for the tests of the simulator on the network.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "oncrpc.h"

namespace rpctest {

using Bytes = std::vector<std::uint8_t>;
using Args = std::function<void(rpc::XdrWriter &)>;

// A call message (no record mark) with AUTH_NONE.
inline Bytes callMessage(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers,
                         std::uint32_t proc, const Args &args = {}) {
  rpc::XdrWriter w;
  rpc::writeCall(w, {xid, prog, vers, proc});
  if (args) args(w);
  return w.bytes();
}

inline Bytes words(std::initializer_list<std::uint32_t> ws) {
  rpc::XdrWriter w;
  for (std::uint32_t x : ws) w.u32(x);
  return w.bytes();
}

// A reply taken apart: the header, then the results left to read.
struct Reply {
  bool ok = false;  // a well-formed reply
  rpc::ReplyHeader h;
  Bytes bytes;
  std::size_t resultsAt = 0;
  // A reader into bytes: only of a Reply that outlives it.
  rpc::XdrReader results() const & {
    return rpc::XdrReader(bytes.data() + resultsAt, bytes.size() - resultsAt);
  }
  rpc::XdrReader results() const && = delete;
  // The first result word (Device_Error, GETPORT's port); -1 if none.
  std::int64_t first() const {
    rpc::XdrReader r = results();
    std::uint32_t v = 0;
    return r.u32(&v) ? static_cast<std::int64_t>(v) : -1;
  }
};

inline Reply parseReply(const Bytes &message) {
  Reply rep;
  rep.bytes = message;
  rpc::XdrReader r(rep.bytes);
  rep.ok = rpc::readReply(r, &rep.h);
  rep.resultsAt = rep.bytes.size() - r.left();
  return rep;
}

// A record-marked stream holding exactly one record: its message.
inline Bytes unrecord(const Bytes &stream, bool *whole = nullptr) {
  rpc::RecordReader rr(1 << 24);
  const std::size_t used = rr.feed(stream.data(), stream.size());
  const bool complete = rr.state() == rpc::RecordReader::State::Complete;
  if (whole) *whole = complete && used == stream.size();
  return complete ? rr.take() : Bytes();
}

// device_read results.
struct ReadResult {
  std::int32_t error = -1;
  std::uint32_t reason = 0;
  std::string data;
};
inline bool readResult(const Reply &rep, ReadResult *out) {
  rpc::XdrReader r = rep.results();
  std::uint32_t e = 0;
  if (!r.u32(&e) || !r.u32(&out->reason) || !r.string(&out->data, 1 << 24)) return false;
  out->error = static_cast<std::int32_t>(e);
  return true;
}

}  // namespace rpctest
