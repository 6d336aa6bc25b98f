// ONC RPC data from a peer: the bytes split into records under a limit, each
// record read as a reply and as a call. Nothing may crash, read outside the
// input, or take more than the limit.
#include "fuzz.h"
#include "oncrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  constexpr std::size_t kLimit = 4096;
  rpc::RecordReader records(kLimit);
  // A record, its fragment headers included, takes a bounded part of the
  // stream: empty fragments cannot hold the reader for ever.
  constexpr std::size_t kMostStream = kLimit + 4 * rpc::RecordReader::maxFragments(kLimit);
  std::size_t at = 0, recordStart = 0;
  while (at < size) {
    const std::size_t used = records.feed(copy.get() + at, size - at);
    at += used;
    fuzz::require(at - recordStart <= kMostStream);
    if (records.state() == rpc::RecordReader::State::TooLarge) break;
    if (records.state() != rpc::RecordReader::State::Complete) {
      fuzz::require(used > 0);
      continue;
    }
    const std::vector<std::uint8_t> rec = records.take();
    recordStart = at;
    fuzz::require(rec.size() <= kLimit);
    rpc::XdrReader asReply(rec);
    rpc::ReplyHeader h;
    if (rpc::readReply(asReply, &h)) {
      std::string s;
      asReply.string(&s, 1024);
      fuzz::require(s.size() <= 1024);
    }
    rpc::XdrReader asCall(rec);
    rpc::CallHeader c;
    std::uint32_t vers = 0;
    rpc::readCall(asCall, &c, &vers);
  }
  return 0;
}
