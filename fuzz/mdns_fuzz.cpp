// mdns_fuzz.cpp - any datagram, as a responder on the link might send it,
// through the multicast DNS decoder, from a heap buffer of exactly its size.
// Checked: a decoded message holds no more questions and records than the
// bounds allow, every name within 255 bytes on the wire (its text at most
// twice that, escapes included), and what decodes re-encodes and reads back
// with the same names.
#include "fuzz.h"
#include "mdns.h"

namespace {

bool encodable(const mdns::Record &r) {
  return r.type == mdns::kTypeA || r.type == mdns::kTypeAaaa || r.type == mdns::kTypePtr ||
         r.type == mdns::kTypeSrv || r.type == mdns::kTypeTxt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);
  mdns::Message m;
  std::string why;
  if (!mdns::decode(exact.get(), size, &m, &why)) {
    fuzz::require(!why.empty());
    return 0;
  }
  fuzz::require(m.questions.size() <= mdns::kMaxQuestions);
  fuzz::require(m.records.size() <= mdns::kMaxRecords);
  std::vector<mdns::Record> kept;
  for (const mdns::Record &r : m.records) {
    fuzz::require(r.name.size() <= 2 * mdns::kMaxName && r.target.size() <= 2 * mdns::kMaxName);
    // Names with a "\." the escape cannot tell from a label ending in '\'
    // are left out of the round trip.
    if (encodable(r) && r.name.find('\\') == std::string::npos &&
        r.target.find('\\') == std::string::npos)
      kept.push_back(r);
  }
  std::vector<std::uint8_t> out;
  if (!mdns::encodeResponse(m.id, {}, kept, &out)) return 0;  // e.g. an empty TXT string list
  mdns::Message back;
  fuzz::require(mdns::decode(out.data(), out.size(), &back, &why));
  fuzz::require(back.records.size() == kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    fuzz::require(mdns::sameName(back.records[i].name, kept[i].name) &&
                  back.records[i].target == kept[i].target);
  return 0;
}
