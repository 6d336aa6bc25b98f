// mdns.cpp - DNS messages packed and checked (mdns.h).
#include "mdns.h"

namespace mdns {
namespace {

constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;
constexpr std::size_t kSrvFixed = 6;     // priority, weight, port

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void put16(std::vector<std::uint8_t> *out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v >> 8));
  out->push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t> *out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

// Dotted text to labels on the wire, uncompressed.
bool putName(std::vector<std::uint8_t> *out, std::string_view name) {
  // Builds each label in label and writes it on every '.' and at the end, so "a.bc" becomes 1 'a'
  // 2 'b' 'c' 0: written goes 1, 3, 6. A backslash takes the next character literally, and a lone
  // backslash at the end stays as itself. An empty label (a leading, doubled or trailing dot, or
  // an empty name) or one over kMaxLabel returns false. On false, out may already hold some of the
  // name's bytes.
  std::size_t written = 1;  // the final zero
  std::string label;
  auto flush = [&] {
    if (label.empty() || label.size() > kMaxLabel) return false;
    written += 1 + label.size();
    out->push_back(static_cast<std::uint8_t>(label.size()));
    out->insert(out->end(), label.begin(), label.end());
    label.clear();
    // written counts the final zero from the start, so the limit is checked against the name's
    // full wire size after each label.
    return written <= kMaxName;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) {
      label += name[++i];
    } else if (name[i] == '.') {
      if (!flush()) return false;
    } else {
      label += name[i];
    }
  }
  if (!flush()) return false;
  out->push_back(0);
  return true;
}

// Bounds-checked cursor over a message. It keeps pos <= size, which is what lets need() subtract
// without wrapping. why keeps only the first failure's reason, so later failures do not overwrite
// it.
struct Reader {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos = 0;
  std::string why;

  bool fail(const char *reason) {
    if (why.empty()) why = reason;
    return false;
  }
  // Returns true without setting why when n bytes remain, and otherwise records the reason through
  // fail() and returns false.
  bool need(std::size_t n) { return size - pos >= n || fail("length past the message's end"); }
  std::uint16_t at16(std::size_t p) const {
    return static_cast<std::uint16_t>(data[p] << 8 | data[p + 1]);
  }
  bool get16(std::uint16_t *v) {
    if (!need(2)) return false;
    *v = at16(pos);
    pos += 2;
    return true;
  }
  bool get32(std::uint32_t *v) {
    std::uint16_t hi = 0, lo = 0;
    if (!get16(&hi) || !get16(&lo)) return false;
    *v = std::uint32_t{hi} << 16 | lo;
    return true;
  }
  bool name(std::string *out);
  bool rdata(Record *r, std::size_t end);
  bool record(Record *r);
};

// Appends one wire label to dotted text, escaping '.' and '\' so that putName turns the text back
// into the same label.
void appendLabel(std::string *out, const std::uint8_t *p, std::size_t n) {
  if (!out->empty()) out->push_back('.');
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(p[i]);
    if (c == '.' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
}

// A name at pos, following pointers; pos ends after the name's first part.
// Each pointer must point before the label run it ends, so none loops.
bool Reader::name(std::string *out) {
  out->clear();
  // p walks the labels and start marks the beginning of the current label run. wire starts at 1
  // for the final zero byte, and jumps counts the pointers followed.
  std::size_t p = pos, start = pos, wire = 1, jumps = 0;
  bool jumped = false;
  for (;;) {
    if (p >= size) return fail("name past the message's end");
    const std::uint8_t len = data[p];
    if ((len & kPointerBits) == kPointerBits) {
      if (p + 1 >= size) return fail("name past the message's end");
      // The low 14 bits are an offset from the message start: bytes C0 0C give 12, the first byte
      // after the header.
      const std::size_t to = at16(p) & 0x3FFF;
      if (to >= start || ++jumps > kMaxJumps) return fail("compression pointer loops");
      // Only the first pointer moves pos: the name's own bytes end with that 2-byte pointer,
      // wherever the pointer leads.
      if (!jumped) pos = p + 2;
      jumped = true;
      p = start = to;
      continue;
    }
    if (len & kPointerBits) return fail("unknown label type");
    if (len == 0) break;
    wire += 1 + len;
    if (wire > kMaxName) return fail("name longer than 255 bytes");
    // Written as a subtraction because p < size holds here, so it cannot wrap the way p + 1 + len
    // could.
    if (size - p - 1 < len) return fail("label past the message's end");
    appendLabel(out, data + p + 1, len);
    p += 1 + len;
  }
  // When no pointer was met, the name ends at its zero byte, and pos moves past it.
  if (!jumped) pos = p + 1;
  return true;
}

// Called with size already cut to end by record(), so a name inside the RDATA cannot run past it.
// Each branch must leave pos exactly at end.
bool Reader::rdata(Record *r, std::size_t end) {
  const std::size_t len = end - pos;
  switch (r->type) {
    case kTypeA:
    case kTypeAaaa: {
      const std::size_t want = r->type == kTypeA ? kIpv4Size : kIpv6Size;
      if (len != want) return fail("address of the wrong size");
      for (std::size_t i = 0; i < want; ++i) r->address[i] = data[pos + i];
      pos = end;
      return true;
    }
    case kTypePtr:
      if (!name(&r->target)) return false;
      break;
    case kTypeSrv:
      // The length check means the three get16 calls cannot fail, so their results are not tested.
      // The + 1 requires at least the zero byte of a target name.
      if (len < kSrvFixed + 1) return fail("SRV too short");
      get16(&r->priority), get16(&r->weight), get16(&r->port);
      if (!name(&r->target)) return false;
      break;
    case kTypeTxt:
      // Each TXT string is a length byte and then that many bytes, and every string must fit
      // before end. An RDATA of length 0 gives no strings.
      while (pos < end) {
        const std::size_t n = data[pos];
        if (end - pos - 1 < n) return fail("TXT string past its record");
        r->txt.emplace_back(reinterpret_cast<const char *>(data + pos + 1), n);
        pos += 1 + n;
      }
      break;
    default:
      // Other types are skipped whole, and only their name, type, class bit and TTL are kept.
      pos = end;
  }
  return pos == end || fail("RDATA length disagrees with its contents");
}

bool Reader::record(Record *r) {
  std::uint16_t cls = 0, rdlen = 0;
  if (!name(&r->name) || !get16(&r->type) || !get16(&cls) || !get32(&r->ttl) ||
      !get16(&rdlen) || !need(rdlen))
    return false;
  // need(rdlen) above ensures end <= size, so shrinking size cannot move it past the message.
  // Pointers still reach earlier bytes, since they must point below start, and size is restored
  // whether or not rdata succeeds.
  r->cacheFlush = (cls & kClassTopBit) != 0;
  // The record's names must end inside it: read them from a view that stops
  // there, pointers still reaching back into the whole message.
  const std::size_t end = pos + rdlen, whole = size;
  size = end;
  const bool ok = rdata(r, end);
  size = whole;
  return ok;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool encodeQuery(std::uint16_t id, const std::vector<Question> &questions,
                 std::vector<std::uint8_t> *out) {
  out->clear();
  // kMaxQuestions is small, so the count fits the 16-bit QDCOUNT.
  if (questions.size() > kMaxQuestions) return false;
  put16(out, id);
  // Flags are 0: a standard query. The three zero counts are ANCOUNT, NSCOUNT and ARCOUNT.
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(questions.size()));
  for (int section = 0; section < 3; ++section) put16(out, 0);
  for (const Question &q : questions) {
    if (!putName(out, q.name)) return false;
    put16(out, q.type);
    put16(out, q.unicastResponse ? kClassIn | kClassTopBit : kClassIn);
  }
  return out->size() <= kMaxMessage;
}

bool encodeResponse(std::uint16_t id, const std::vector<Question> &questions,
                    const std::vector<Record> &answers, std::vector<std::uint8_t> *out) {
  // Reuses the query layout and then patches the header in place. Byte 2 is the flags' high byte
  // (0x8400 >> 8 = 0x84; the low byte stays 0), and bytes 6 and 7 are ANCOUNT, which fits because
  // kMaxRecords is 128.
  if (answers.size() > kMaxRecords || !encodeQuery(id, questions, out)) return false;
  (*out)[2] = static_cast<std::uint8_t>((kFlagResponse | kFlagAuthoritative) >> 8);
  (*out)[7] = static_cast<std::uint8_t>(answers.size());
  (*out)[6] = static_cast<std::uint8_t>(answers.size() >> 8);
  for (const Record &r : answers) {
    if (!putName(out, r.name)) return false;
    put16(out, r.type);
    put16(out, r.cacheFlush ? kClassIn | kClassTopBit : kClassIn);
    put32(out, r.ttl);
    // RDLENGTH is written as 0 and filled in once the RDATA is out. Because kMaxMessage is below
    // 65536, len always fits in 16 bits.
    const std::size_t lenAt = out->size();
    put16(out, 0);
    switch (r.type) {
      case kTypeA: out->insert(out->end(), r.address.begin(), r.address.begin() + kIpv4Size); break;
      case kTypeAaaa: out->insert(out->end(), r.address.begin(), r.address.end()); break;
      case kTypePtr:
        if (!putName(out, r.target)) return false;
        break;
      case kTypeSrv:
        put16(out, r.priority), put16(out, r.weight), put16(out, r.port);
        if (!putName(out, r.target)) return false;
        break;
      case kTypeTxt:
        for (const std::string &s : r.txt) {
          if (s.size() > 255) return false;
          out->push_back(static_cast<std::uint8_t>(s.size()));
          out->insert(out->end(), s.begin(), s.end());
        }
        if (r.txt.empty()) out->push_back(0);  // one empty string, as RFC 6763 wants
        break;
      default: return false;
    }
    const std::size_t len = out->size() - lenAt - 2;
    if (out->size() > kMaxMessage) return false;
    (*out)[lenAt] = static_cast<std::uint8_t>(len >> 8);
    (*out)[lenAt + 1] = static_cast<std::uint8_t>(len);
  }
  return true;
}

bool decode(const std::uint8_t *data, std::size_t size, Message *out, std::string *why) {
  *out = Message{};
  Reader in{data, size, 0, {}};
  std::uint16_t counts[4] = {};
  if (size > kMaxMessage) in.fail("message longer than any sent");
  else if (size < kHeaderSize) in.fail("shorter than a header");
  else {
    // size >= kHeaderSize here, so these six reads cannot fail.
    in.get16(&out->id), in.get16(&out->flags);
    for (std::uint16_t &c : counts) in.get16(&c);
  }
  if (!in.why.empty()) return *why = in.why, false;
  // counts[0] is QDCOUNT, and the other three (answer, authority, additional) are read as one run
  // of records.
  const std::size_t records = std::size_t{counts[1]} + counts[2] + counts[3];
  // Both counts are refused before any loop, so nothing is appended because of a count beyond
  // these limits.
  if (counts[0] > kMaxQuestions || records > kMaxRecords) return *why = "too many records", false;
  for (std::size_t i = 0; i < counts[0]; ++i) {
    Question q;
    std::uint16_t cls = 0;
    if (!in.name(&q.name) || !in.get16(&q.type) || !in.get16(&cls)) return *why = in.why, false;
    q.unicastResponse = (cls & kClassTopBit) != 0;
    out->questions.push_back(std::move(q));
  }
  for (std::size_t i = 0; i < records; ++i) {
    Record r;
    if (!in.record(&r)) return *why = in.why, false;
    out->records.push_back(std::move(r));
  }
  // Every byte must belong to a question or record: a trailing byte fails the whole message.
  if (in.pos != size) return *why = "bytes after the last record", false;
  return true;
}

}  // namespace mdns
