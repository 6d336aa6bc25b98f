// session.cpp - sessions and their policy over the transports.
#include "session.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "attributes.h"
#include "deadline.h"
#include "find.h"
#include "formatted.h"
#include "rsrc.h"
#include "statuses.h"
#include "trace.h"

namespace visa {
namespace {

constexpr std::size_t kReadBlock = 4096;  // bytes asked of a transport at once, buffered
constexpr std::size_t kFileBlock = 1024 * 1024;  // viReadToFile's block at most
constexpr ViSession kFirstHandle = 0x00010001;
constexpr ViAccessMode kNoLock = VI_NULL;

// A resource manager (no transport, no found names), a device session
// (a transport) or a find list (the names viFindRsrc found).
struct Session {
  ViSession rm = VI_NULL;  // the resource manager that opened it; VI_NULL for one
  std::unique_ptr<Transport> io;  // null for a resource manager and a find list
  bool findList = false;
  std::vector<std::string> found;  // a find list's names and the next to hand out
  std::size_t nextFound = 0;
  Capabilities caps;
  unsigned intf = 0;  // the interface's bit in the attribute table
  // Attributes the session keeps, from the table's defaults.
  std::vector<std::pair<ViAttr, ViAttrState>> attrs;
  // Bytes read from the transport and not yet handed out: in[pos, end).
  // inEnd: the byte at end-1 carried END.
  std::vector<ViByte> in;
  std::size_t pos = 0, end = 0;
  bool inEnd = false;
  std::shared_ptr<FormattedState> fmt;  // the formatted calls' buffers, once used
  Detail openDetail;  // a resource manager's last failed open, for the trace
  // The last call on this session that failed and the reason behind it,
  // for viStatusDesc.
  ViStatus lastFailure = VI_SUCCESS;
  Detail lastWhy;

  bool isRM() const { return !io && !findList; }
  void dropInput() {
    pos = end = 0;
    inEnd = false;
  }
  ViAttrState *attr(ViAttr id) {
    for (auto &a : attrs)
      if (a.first == id) return &a.second;
    return nullptr;
  }
  ViAttrState value(ViAttr id) const {
    for (const auto &a : attrs)
      if (a.first == id) return a.second;
    return 0;
  }
  ViUInt32 timeout() { return static_cast<ViUInt32>(value(VI_ATTR_TMO_VALUE)); }
  // Whether the termination character ends a read: always when enabled, and
  // on interfaces with VI_ATTR_ASRL_END_IN when that says so.
  bool termCharEnds() {
    if (value(VI_ATTR_TERMCHAR_EN) != VI_FALSE) return true;
    const ViAttrState *endIn = attr(VI_ATTR_ASRL_END_IN);
    return endIn && *endIn == VI_ASRL_END_TERMCHAR;
  }
};

// Sessions by handle; built on first use, so nothing runs at start-up.
std::map<ViSession, std::unique_ptr<Session>> &sessions() {
  static std::map<ViSession, std::unique_ptr<Session>> table;
  return table;
}

ViSession g_nextHandle = kFirstHandle;  // never reused within a process

Session *find(ViSession vi) {
  auto &t = sessions();
  auto it = t.find(vi);
  return it == t.end() ? nullptr : it->second.get();
}

ViStatus add(std::unique_ptr<Session> s, ViSession *vi) {
  if (g_nextHandle == 0) return VI_ERROR_ALLOC;  // all 2^32 handles used
  const ViSession h = g_nextHandle;
  sessions().emplace(h, std::move(s));
  ++g_nextHandle;
  *vi = h;
  return VI_SUCCESS;
}

// The attributes a session on this interface keeps itself, at their defaults.
void setDefaults(Session &s) {
  for (const AttrInfo *a = attrBegin(); a != attrEnd(); ++a)
    if (a->keeper == Keeper::Session && (a->interfaces & s.intf))
      s.attrs.emplace_back(a->id, a->defaultValue);
}

// Hands out the session's buffered bytes into buf[*n, count). True when
// that ends the read (*ended: VI_SUCCESS_TERM_CHAR, or VI_SUCCESS at END).
bool takeBuffered(Session &s, ViByte *buf, std::size_t count, std::size_t *n, bool useTermChar,
                  ViByte termChar, ViStatus *ended) {
  if (s.pos >= s.end || *n >= count) return false;
  const ViByte *from = s.in.data() + s.pos;
  std::size_t take = std::min(s.end - s.pos, count - *n);
  const void *term = useTermChar ? std::memchr(from, termChar, take) : nullptr;
  if (term) take = static_cast<std::size_t>(static_cast<const ViByte *>(term) - from) + 1;
  std::memcpy(buf + *n, from, take);
  *n += take;
  s.pos += take;
  if (term) {
    *ended = VI_SUCCESS_TERM_CHAR;
    return true;
  }
  if (s.pos == s.end && s.inEnd) {
    s.inEnd = false;
    *ended = VI_SUCCESS;
    return true;
  }
  return false;
}

// One read under one deadline: the termination character (where it counts),
// END, and the count end it. Bytes that arrived before a failure are handed
// out with it. On a message interface (Capabilities::messages) every byte
// goes straight into the caller's buffer and the transport is asked for no
// more than the operation takes: what the count leaves stays in the device.
// On a byte stream the session reads ahead a block at a time and keeps what
// follows the read's end for the next read; a read of a block or more with
// nothing buffered goes straight into the caller's buffer (only bytes past
// a termination character are then kept back).
// total: what the whole operation takes at most (viReadToFile reads it a
// block at a time), so a transport may ask its device for all of it at once.
// The deadline is the operation's and is never renewed: once it has passed,
// the transport is not asked again and the bytes come back with
// VI_ERROR_TMO, however steadily the device goes on sending. resumed: the
// operation asked the transport before this call.
ViStatus readWithin(Session &s, ViByte *buf, std::size_t count, const Deadline &deadline,
                    std::size_t *got, std::size_t total = 0, bool resumed = false) {
  const bool useTermChar = s.termCharEnds();
  const ViByte termChar = static_cast<ViByte>(s.value(VI_ATTR_TERMCHAR));
  std::size_t n = 0;
  ViStatus failure = VI_SUCCESS;  // the transport's, once its bytes are handed out
  for (;;) {
    ViStatus ended = VI_SUCCESS;
    if (takeBuffered(s, buf, count, &n, useTermChar, termChar, &ended)) {
      *got = n;
      return ended;
    }
    if (n == count) {
      *got = n;
      return VI_SUCCESS_MAX_CNT;
    }
    if (failure != VI_SUCCESS) {
      *got = n;
      return failure;
    }
    // A message device keeps what is not asked for: nothing is read ahead.
    const bool direct = s.caps.messages || (s.pos == s.end && count - n >= kReadBlock);
    if (!direct && s.in.size() < kReadBlock) s.in.resize(kReadBlock);
    ViByte *into = direct ? buf + n : s.in.data();
    const std::size_t room = direct ? count - n : s.in.size();
    const std::size_t rest = (total > count ? total : count) - n;
    if (resumed && deadline.expired()) {
      *got = n;
      return VI_ERROR_TMO;
    }
    const ReadRequest req{into, room, s.value(VI_ATTR_TERMCHAR_EN) != VI_FALSE, termChar,
                          rest > room ? rest : room, resumed};
    const IoResult r = s.io->receive(req, deadline);
    resumed = true;
    const std::size_t k = r.count < room ? r.count : room;
    if (direct) {
      // The bytes are in place; what follows a termination character among
      // them goes back to the session's buffer for the next read.
      const void *term = useTermChar ? std::memchr(into, termChar, k) : nullptr;
      const std::size_t kept =
          term ? static_cast<std::size_t>(static_cast<const ViByte *>(term) - into) + 1 : k;
      n += kept;
      s.pos = s.end = 0;
      s.inEnd = false;
      if (kept < k) {
        if (s.in.size() < k - kept) s.in.resize(k - kept);
        std::memcpy(s.in.data(), into + kept, k - kept);
        s.end = k - kept;
        s.inEnd = r.end;
      }
      if (term) {
        *got = n;
        return VI_SUCCESS_TERM_CHAR;
      }
      if (r.end && (k > 0 || r.status == VI_SUCCESS)) {
        *got = n;
        return VI_SUCCESS;
      }
    } else {
      s.pos = 0;
      s.end = k;
      s.inEnd = r.end && s.end > 0;
      if (r.end && s.end == 0 && r.status == VI_SUCCESS) {  // an empty message
        *got = n;
        return VI_SUCCESS;
      }
    }
    failure = r.status;
    if (failure == VI_SUCCESS && k == 0) failure = VI_ERROR_IO;  // nothing, yet no end
  }
}

// A device session for vi, or the status that refuses the call.
ViStatus device(ViSession vi, Session **out) {
  Session *s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (!s->io) return VI_ERROR_NSUP_OPER;
  *out = s;
  return VI_SUCCESS;
}

// Writes all of data to fd.
bool writeAll(int fd, const ViByte *data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The table's row for attr if a session on this interface has it.
const AttrInfo *sessionAttr(const Session &s, ViAttr attr) {
  const AttrInfo *a = findAttr(attr);
  return a && (a->interfaces & s.intf) ? a : nullptr;
}

}  // namespace

ViStatus openDefaultRM(ViSession *vi) {
  if (!vi) return VI_ERROR_INV_PARAMETER;
  *vi = VI_NULL;
  return add(std::make_unique<Session>(), vi);
}

ViStatus openResource(ViSession rm, const char *name, ViAccessMode mode, ViUInt32 openTimeout,
                      ViSession *vi) {
  if (!vi || !name) return VI_ERROR_INV_PARAMETER;
  *vi = VI_NULL;
  Session *m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM()) return VI_ERROR_NSUP_OPER;
  if (mode != kNoLock) return VI_ERROR_INV_ACC_MODE;

  Resource rsrc;
  const RegistryEntry *entry = nullptr;
  std::string canonical;
  ViStatus st = lookUp(name, &rsrc, &entry, &canonical);
  if (st != VI_SUCCESS) return st;

  // Finding and connecting to the device may take as long as one call may,
  // or as long as the caller allows for the open if that is longer.
  const ViUInt32 callTimeout = static_cast<ViUInt32>(findAttr(VI_ATTR_TMO_VALUE)->defaultValue);
  const Deadline deadline(callTimeout > openTimeout ? callTimeout : openTimeout);
  const OpenRequest req{rsrc, mode, callTimeout, deadline};
  Detail why;
  std::unique_ptr<Transport> io;
  st = entry->open(req, &io, &why);
  if (st != VI_SUCCESS || !io) {
    m->openDetail = why;
    return st != VI_SUCCESS ? st : VI_ERROR_SYSTEM_ERROR;
  }
  return openOver(rm, std::move(io), vi);
}

ViStatus openOver(ViSession rm, std::unique_ptr<Transport> io, ViSession *vi) {
  Session *m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM() || !io) return VI_ERROR_NSUP_OPER;
  auto s = std::make_unique<Session>();
  s->intf = intfBit(io->interfaceType());
  setDefaults(*s);
  s->caps = io->capabilities();
  s->io = std::move(io);
  s->rm = rm;
  return add(std::move(s), vi);
}

ViStatus closeObject(ViSession vi) {
  Session *s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  auto &t = sessions();
  if (s->isRM()) {
    for (auto it = t.begin(); it != t.end();) {
      if (it->second->rm == vi) it = t.erase(it);
      else ++it;
    }
  }
  t.erase(vi);
  return VI_SUCCESS;
}

ViStatus setAttr(ViSession vi, ViAttr attr, ViAttrState value) {
  Session *s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (!s->io) return VI_ERROR_NSUP_ATTR;
  const AttrInfo *a = sessionAttr(*s, attr);
  if (!a) return VI_ERROR_NSUP_ATTR;
  if (a->readOnly) return VI_ERROR_ATTR_READONLY;
  if (value > a->maxValue) return VI_ERROR_NSUP_ATTR_STATE;
  switch (a->keeper) {
    case Keeper::Session:
      // A serial line ends reads at the termination character or not at all
      // here: neither the last data bit nor a break marks an end.
      if (attr == VI_ATTR_ASRL_END_IN && value != VI_ASRL_END_NONE &&
          value != VI_ASRL_END_TERMCHAR)
        return VI_ERROR_NSUP_ATTR_STATE;
      // The buffers' modes: two values each, not a range.
      if (attr == VI_ATTR_WR_BUF_OPER_MODE && value != VI_FLUSH_ON_ACCESS &&
          value != VI_FLUSH_WHEN_FULL)
        return VI_ERROR_NSUP_ATTR_STATE;
      if (attr == VI_ATTR_RD_BUF_OPER_MODE && value != VI_FLUSH_ON_ACCESS &&
          value != VI_FLUSH_DISABLE)
        return VI_ERROR_NSUP_ATTR_STATE;
      *s->attr(attr) = value;
      return VI_SUCCESS;
    case Keeper::Transport:
      return s->io->setAttribute(attr, value);
    case Keeper::Fixed:
      break;
  }
  return VI_ERROR_ATTR_READONLY;
}

ViStatus getAttr(ViSession vi, ViAttr attr, void *value) {
  Session *s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (!value) return VI_ERROR_INV_PARAMETER;
  if (!s->io) return VI_ERROR_NSUP_ATTR;
  const AttrInfo *a = sessionAttr(*s, attr);
  if (!a) return VI_ERROR_NSUP_ATTR;
  ViAttrState v = 0;
  switch (a->keeper) {
    case Keeper::Session:
      v = *s->attr(attr);
      break;
    case Keeper::Transport: {
      const ViStatus st = s->io->getAttribute(attr, &v);
      if (st != VI_SUCCESS) return st;
      break;
    }
    case Keeper::Fixed:
      v = attr == VI_ATTR_INTF_TYPE ? s->io->interfaceType() : s->io->interfaceNumber();
      break;
  }
  storeAttr(a->width, v, value);
  return VI_SUCCESS;
}

ViStatus writeBytes(ViSession vi, const ViByte *buf, ViUInt32 count, ViUInt32 *sent) {
  *sent = 0;
  Session *s = nullptr;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!buf && count > 0) return VI_ERROR_INV_PARAMETER;
  const bool end = s->value(VI_ATTR_SEND_END_EN) != VI_FALSE;
  const IoResult r = s->io->send(buf, count, end, Deadline(s->timeout()));
  *sent = static_cast<ViUInt32>(r.count);
  return r.status;
}

ViStatus readBytes(ViSession vi, ViByte *buf, ViUInt32 count, ViUInt32 *got) {
  *got = 0;
  Session *s = nullptr;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!buf && count > 0) return VI_ERROR_INV_PARAMETER;
  std::size_t n = 0;
  st = readWithin(*s, buf, count, Deadline(s->timeout()), &n);
  *got = static_cast<ViUInt32>(n);
  return st;
}

ViStatus readToFile(ViSession vi, const char *fileName, ViUInt32 count, ViUInt32 *got) {
  *got = 0;
  Session *s = nullptr;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!fileName) return VI_ERROR_FILE_ACCESS;
  const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return VI_ERROR_FILE_ACCESS;

  // One read of at most count bytes, passed on to the file a block at a time.
  const Deadline deadline(s->timeout());
  std::vector<ViByte> block(count < kFileBlock ? (count > 0 ? count : 1) : kFileBlock);
  std::size_t left = count;
  bool fileOk = true;
  do {
    const std::size_t want = left < block.size() ? left : block.size();
    std::size_t n = 0;
    st = readWithin(*s, block.data(), want, deadline, &n, left, left < count);
    fileOk = fileOk && writeAll(fd, block.data(), n);
    left -= n;
    *got += static_cast<ViUInt32>(n);
  } while (st == VI_SUCCESS_MAX_CNT && left > 0);
  if (::close(fd) != 0) fileOk = false;
  return fileOk ? st : VI_ERROR_FILE_IO;
}

ViStatus readStatusByte(ViSession vi, ViUInt16 *stb) {
  Session *s = nullptr;
  ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  if (!stb) return VI_ERROR_INV_PARAMETER;
  if (!s->caps.statusByte) return VI_ERROR_NSUP_OPER;
  return s->io->readStatusByte(stb, Deadline(s->timeout()));
}

ViStatus deviceClear(ViSession vi) {
  Session *s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (s->isRM()) return VI_SUCCESS;  // holds no buffers and no device
  if (!s->io || !s->caps.clear) return VI_ERROR_NSUP_OPER;
  s->dropInput();
  discardFormatted(s->fmt.get());
  return s->io->clear(Deadline(s->timeout()));
}

namespace {

// A device session as the formatted calls see it.
class Access final : public DeviceAccess {
 public:
  explicit Access(Session &s) : s_(s) {}
  ViStatus read(ViByte *buf, std::size_t count, const Deadline &deadline,
                std::size_t *got) override {
    return readWithin(s_, buf, count, deadline, got);
  }
  ViStatus write(const ViByte *buf, std::size_t count, bool end, const Deadline &deadline,
                 std::size_t *sent) override {
    const IoResult r = s_.io->send(buf, count, end, deadline);
    *sent = r.count;
    return r.status;
  }
  ViAttrState attribute(ViAttr attr) const override { return s_.value(attr); }
  std::shared_ptr<FormattedState> &formatted() override { return s_.fmt; }
  void keepAttribute(ViAttr attr, ViAttrState value) override {
    if (ViAttrState *kept = s_.attr(attr)) *kept = value;
  }
  ViStatus discardLow(bool input, bool output) override {
    if (input) s_.dropInput();
    return s_.io->discard(input, output);
  }
  void dropReadAhead() override { s_.dropInput(); }

 private:
  Session &s_;
};

}  // namespace

bool isResourceManager(ViSession vi) {
  const Session *s = find(vi);
  return s && s->isRM();
}

ViStatus withDevice(ViSession vi, const std::function<ViStatus(DeviceAccess &)> &fn) {
  Session *s = nullptr;
  const ViStatus st = device(vi, &s);
  if (st != VI_SUCCESS) return st;
  Access access(*s);
  return fn(access);
}

const char *transportName(ViSession vi) {
  const Session *s = find(vi);
  if (!s) return "-";
  if (s->findList) return "FIND";
  return s->isRM() ? "RM" : s->io->name();
}

Detail takeDetail(ViSession vi) {
  Session *s = find(vi);
  if (!s || s->findList) return Detail();
  if (s->isRM()) {
    const Detail d = s->openDetail;
    s->openDetail = Detail();
    return d;
  }
  return s->io->takeDetail();
}

void noteOutcome(ViSession vi, ViStatus st, const Detail &why) {
  Session *s = find(vi);
  if (!s || st >= VI_SUCCESS) return;
  s->lastFailure = st;
  s->lastWhy = why;
}

namespace {

// Copies text with its final zero into a caller's VI_FIND_BUFLEN buffer;
// the callers have made sure it fits.
void handOut(const std::string &text, char *buf) {
  if (!buf) return;
  const std::size_t n = text.size() < VI_FIND_BUFLEN ? text.size() : VI_FIND_BUFLEN - 1;
  text.copy(buf, n);
  buf[n] = '\0';
}

}  // namespace

ViStatus findResources(ViSession rm, const char *expr, ViSession *list, ViUInt32 *count,
                       char *first) {
  if (list) *list = VI_NULL;
  if (count) *count = 0;
  if (first) first[0] = '\0';
  Session *m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM()) return VI_ERROR_NSUP_OPER;
  if (!expr) return VI_ERROR_INV_EXPR;
  std::vector<std::string> names;
  const ViStatus st = findMatching(expr, &names);
  if (st != VI_SUCCESS) return st;
  if (names.empty()) return VI_ERROR_RSRC_NFOUND;
  handOut(names.front(), first);
  if (count) *count = static_cast<ViUInt32>(names.size());
  if (!list) return VI_SUCCESS;
  auto s = std::make_unique<Session>();
  s->rm = rm;
  s->findList = true;
  s->found = std::move(names);
  s->nextFound = 1;
  return add(std::move(s), list);
}

ViStatus findNext(ViSession list, char *next) {
  if (next) next[0] = '\0';
  Session *s = find(list);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (!s->findList) return VI_ERROR_NSUP_OPER;
  if (s->nextFound >= s->found.size()) return VI_ERROR_RSRC_NFOUND;
  handOut(s->found[s->nextFound++], next);
  return VI_SUCCESS;
}

ViStatus parseResourceName(ViSession rm, const char *name, ViUInt16 *intfType,
                           ViUInt16 *intfNum, char *resourceClass, char *expanded,
                           char *alias) {
  if (resourceClass) resourceClass[0] = '\0';
  if (expanded) expanded[0] = '\0';
  if (alias) alias[0] = '\0';  // no aliases are kept
  Session *m = find(rm);
  if (!m) return VI_ERROR_INV_OBJECT;
  if (!m->isRM()) return VI_ERROR_NSUP_OPER;
  if (!name) return VI_ERROR_INV_RSRC_NAME;
  ParsedName p;
  const ViStatus st = parseName(name, &p);
  if (st != VI_SUCCESS) return st;
  // A name whose canonical form cannot be handed out whole is refused
  // rather than cut.
  if (expanded && p.canonical.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
  if (intfType) *intfType = p.intfType;
  if (intfNum) *intfNum = p.intfNum;
  handOut(p.resourceClass, resourceClass);
  handOut(p.canonical, expanded);
  return VI_SUCCESS;
}

ViStatus describeStatus(ViSession vi, ViStatus status, char *desc) {
  if (!desc) return VI_ERROR_INV_PARAMETER;
  const char *name = statusName(status);
  if (!name) {
    handOut(trace::format("status 0x%08X: not a status of this library",
                          static_cast<unsigned>(status)),
            desc);
    return VI_WARN_UNKNOWN_STATUS;
  }
  std::string text = std::string(name) + ": " + statusText(status);
  const Session *s = find(vi);
  if (s && s->lastFailure == status && s->lastWhy.where != Detail::None) {
    text += " (" + trace::describeDetail(s->lastWhy, trace::Form::Person) + ")";
  }
  handOut(text, desc);
  return VI_SUCCESS;
}

}  // namespace visa
