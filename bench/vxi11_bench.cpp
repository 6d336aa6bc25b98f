// VXI-11 on loopback: the VISA library (viWrite + viRead, viReadToFile)
// against the least C client making the same calls on the same kind of
// connection (vxi11_least_client.c), both served by one lean instrument in
// a forked process (its own portmapper on port 111 and a core channel).
// The query is also made through the shared library libvisa.so.0, to be
// compared with the static library's. A service request's latency, from the
// instrument's device_intr_srq write to the return of viWaitOnEvent, is
// measured beside the query's round trip.
//
// The executable makes its own network namespace (needs root), so port 111
// is free and nothing leaves the machine. Compare the medians:
//
//   build/bin/vxi11_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "oncrpc.h"
#include "visa.h"
#include "hislip_least_client.h"
#include "vxi11_least_client.h"
#include "vxi11codec.h"
#include "vxi11intr.h"

namespace {

// 16 << 20 = 16,777,216 bytes. Both servers send exactly this many for a "BLOCK?" query, and every
// block benchmark demands this count back.
constexpr std::uint32_t kBlock = 16u << 20;
// The reply to any query that is neither "FREQ?" nor "BLOCK?". Its 13 bytes are the length the
// *IDN? benchmarks check.
const std::string kIdn = "SIM,FG,0,1.0\n";
// Parsed by strtod or by viQueryf's "%lf", this is 1000.0, the value the FREQ? benchmarks insist
// on.
const std::string kFreq = "+1.000000000000000E+03\n";
// tmpfs: the disk's write-back would drown the difference being measured.
constexpr const char *kFile = "/dev/shm/vxi11_bench_block.bin";

// ---- The instrument, in a child process ---------------------------------

std::int64_t nowNs() {
  // Nanoseconds on the monotonic clock. It is read on both sides of the fork to time a service
  // request.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Shared with the child: when it began writing its last device_intr_srq
// (the steady clock, the same in both processes).
std::atomic<std::int64_t> *g_srqSent = nullptr;

// The interrupt channel the client registered, and whether a service
// request is due (a device_write of "*OPC").
struct Srq {
  // Where the client's interrupt channel listens, as read from its create_intr_chan call.
  vxi11::RemoteFunc chan;
  // Taken from device_enable_srq and sent back in every device_intr_srq.
  std::string handle;
  // The kept connection to the interrupt channel: -1 until sendSrq connects, and reset whenever
  // the channel is created or destroyed.
  int fd = -1;
  bool due = false;
};

// One device_intr_srq, on a connection made the first time and kept.
void sendSrq(Srq &q) {
  // Cleared first, so a failed connect drops this request instead of leaving it due.
  q.due = false;
  if (q.fd < 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(q.chan.hostPort);
    to.sin_addr.s_addr = htonl(q.chan.hostAddr);
    q.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(q.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(q.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
      close(q.fd);
      q.fd = -1;
      return;
    }
  }
  // Each call takes the next transaction id, counting up for the life of the child process.
  static std::uint32_t xid = 0;
  const std::vector<std::uint8_t> rec = vxi11::intrSrqCall(++xid, q.handle);
  // Stamped after the record is built and just before it is sent. The release store pairs with the
  // acquire load in BM_SrqLatencyVisa, through memory that main maps MAP_SHARED before forking.
  g_srqSent->store(nowNs(), std::memory_order_release);
  // MSG_NOSIGNAL turns a peer that has gone away into a failed send instead of a SIGPIPE that
  // would end the server. On any failure the connection is dropped, and the next request
  // reconnects.
  if (send(q.fd, rec.data(), rec.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rec.size())) {
    close(q.fd);
    q.fd = -1;
  }
}

// Listens on loopback only; port 0 lets the kernel choose. SO_REUSEADDR lets a new run bind soon
// after the last one. Returns -1 if bind or listen fails.
int listenOn(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) return -1;
  return fd;
}

// The port the kernel actually bound. This is how serve learns the core channel's port to hand out
// in portmapper replies.
std::uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

struct Conn {
  int fd;
  // Reassembles one RPC record at a time, up to 1 MiB; a larger record reports TooLarge and the
  // connection is closed.
  rpc::RecordReader in{1 << 20};
  const std::uint8_t *pending = nullptr;  // the message device_read hands out
  // Bytes of the staged reply not yet handed out; each device_read moves pending forward by what
  // it returns.
  std::size_t left = 0;
};

// Retries after partial writes by skipping the vectors written whole and trimming the first one
// written in part; zero-length vectors are skipped the same way. It changes the caller's array.
// Example: vectors of 4, 40, 13 and 3 bytes and a write of 50 consume the first two (44 bytes) and
// leave the third at 7 bytes, starting 6 bytes in.
bool sendAll(int fd, iovec *iov, int n) {
  while (n > 0) {
    ssize_t w = writev(fd, iov, n);
    if (w <= 0) return false;
    while (n > 0 && static_cast<std::size_t>(w) >= iov->iov_len) {
      w -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + w;
      iov->iov_len -= static_cast<std::size_t>(w);
    }
  }
  return true;
}

// Answers one call; false ends the connection.
bool answer(Conn &c, std::uint16_t corePort, const std::vector<std::uint8_t> &block, Srq &q) {
  rpc::XdrReader r(c.in.data(), c.in.size());
  rpc::CallHeader h;
  std::uint32_t vers = 0;
  // A call that does not parse ends the connection.
  if (!rpc::readCall(r, &h, &vers)) return false;
  rpc::XdrWriter w;
  // Every reply starts with an accepted, successful header; only the body after it differs by
  // procedure.
  rpc::writeAcceptedReply(w, h.xid, rpc::kSuccess);
  const std::uint8_t *data = nullptr;
  std::size_t dataLen = 0;
  // Every portmapper call is answered with the core port, whatever program or version it asks for.
  if (h.prog == vxi11::kPmapProg) {
    w.u32(corePort);
  } else {
    // args keeps the position before the link id, for calls whose arguments do not begin with one.
    rpc::XdrReader args = r;
    std::int32_t lid = 0;
    r.i32(&lid);
    vxi11::EnableSrqParms on;
    switch (h.proc) {
      case vxi11::kCreateIntrChan:  // a channel of its own: the connection to it is new
      case vxi11::kDestroyIntrChan:
        // Only creation reads the new address. Both calls close the kept connection, so the next
        // sendSrq connects to the current channel.
        if (h.proc == vxi11::kCreateIntrChan) vxi11::readRemoteFunc(args, &q.chan);
        if (q.fd >= 0) close(q.fd);
        q.fd = -1;
        w.u32(0);
        break;
      case vxi11::kDeviceEnableSrq:
        if (vxi11::readEnableSrq(args, &on) && on.enable) q.handle = on.handle;
        w.u32(0);
        break;
      case vxi11::kCreateLink:
        // create_link's reply words in order: error 0, link id 1, abort port 0 and a largest write
        // of 1 MiB.
        for (std::uint32_t x : {0u, 1u, 0u, 1u << 20}) w.u32(x);
        break;
      case vxi11::kDeviceWrite: {
        std::uint32_t io = 0, lock = 0, flags = 0;
        const std::uint8_t *d = nullptr;
        std::size_t n = 0;
        r.u32(&io);
        r.u32(&lock);
        r.u32(&flags);
        r.opaque(&d, &n, 1 << 20);
        // The command's prefix picks the reply: the block, kFreq or kIdn ("*OPC" gets kIdn). Each
        // device_write replaces whatever was left of the previous reply.
        const bool block16 = n >= 6 && std::memcmp(d, "BLOCK?", 6) == 0;
        q.due = n >= 4 && std::memcmp(d, "*OPC", 4) == 0;
        const std::string &text = n >= 5 && std::memcmp(d, "FREQ?", 5) == 0 ? kFreq : kIdn;
        c.pending = block16 ? block.data() : reinterpret_cast<const std::uint8_t *>(text.data());
        c.left = block16 ? block.size() : text.size();
        w.u32(0);
        // Error 0, then the size written, which is all n bytes.
        w.u32(static_cast<std::uint32_t>(n));
        break;
      }
      case vxi11::kDeviceRead: {
        std::uint32_t request = 0;
        r.u32(&request);
        // Hands out at most the requested count. For example, with a 1 MiB request against the 16
        // MiB block, sixteen reads each return 1 MiB.
        dataLen = c.left < request ? c.left : request;
        data = c.pending;
        c.pending += dataLen;
        c.left -= dataLen;
        w.u32(0);
        // End is set once the reply is used up, and RequestCount when the read was filled exactly.
        // Sixteen 1 MiB reads of the block give RequestCount alone fifteen times, then End and
        // RequestCount together. A 13-byte kIdn read with a 256-byte request gives End alone.
        w.u32((c.left == 0 ? vxi11::kReasonEnd : 0) | (dataLen == request ? vxi11::kReasonReqCnt : 0));
        w.u32(static_cast<std::uint32_t>(dataLen));
        break;
      }
      default:
        w.u32(0);
        break;
    }
  }
  // XDR pads opaque data to a multiple of 4: 13 bytes need 3, 16 need 0.
  const std::size_t pad = (4 - dataLen % 4) % 4;
  std::uint8_t mark[4];
  // The top bit marks the record's last fragment under ONC RPC record marking. The length covers
  // the reply fields, data and padding, but not the 4-byte mark itself.
  const std::uint32_t len = 0x80000000u | static_cast<std::uint32_t>(w.size() + dataLen + pad);
  for (int i = 0; i < 4; ++i) mark[i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  static const std::uint8_t zeros[4] = {};
  // The data vector points straight into the block or reply text, so a 1 MiB read is sent without
  // being copied.
  iovec iov[4] = {{mark, 4},
                  {const_cast<std::uint8_t *>(w.bytes().data()), w.size()},
                  {const_cast<std::uint8_t *>(data), dataLen},
                  {const_cast<std::uint8_t *>(zeros), pad}};
  return sendAll(c.fd, iov, 4);
}

void serve(int pmap, int core) {
  Srq q;
  // Filled with the same pattern as serveHislip's block, so every transport delivers identical
  // bytes.
  std::vector<std::uint8_t> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131);
  const std::uint16_t corePort = portOf(core);
  std::vector<std::unique_ptr<Conn>> conns;
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    // The poll list is rebuilt each pass: entries 0 and 1 are the listeners, and entry k belongs
    // to conns[k - 2]. Waiting is unbounded, and a failed poll is simply retried.
    std::vector<pollfd> p = {{pmap, POLLIN, 0}, {core, POLLIN, 0}};
    for (const auto &c : conns) p.push_back({c->fd, POLLIN, 0});
    if (poll(p.data(), p.size(), -1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      const int fd = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      conns.push_back(std::move(c));
    }
    for (std::size_t k = 2; k < p.size(); ++k) {
      if (!p[k].revents) continue;
      Conn &c = *conns[k - 2];
      // One read of up to 64 KiB per ready connection per pass. It may hold several records or
      // part of one; feed returns how much it took, and the loop runs until the whole read is
      // consumed.
      const ssize_t n = read(c.fd, buf.data(), buf.size());
      bool keep = n > 0;
      for (std::size_t at = 0; keep && at < static_cast<std::size_t>(n);) {
        at += c.in.feed(buf.data() + at, static_cast<std::size_t>(n) - at);
        if (c.in.state() == rpc::RecordReader::State::Complete) {
          keep = answer(c, corePort, block, q);
          // The service request follows the reply to "*OPC" on the core channel.
          if (q.due) sendSrq(q);
          // Reset so the next record starts from empty.
          c.in.reset();
        } else if (c.in.state() == rpc::RecordReader::State::TooLarge) {
          keep = false;
        }
      }
      // A read of 0 means the peer closed; below 0 is an error. Either way the connection is
      // marked and dropped.
      if (!keep) {
        close(c.fd);
        c.fd = -1;
      }
    }
    // Erased from the back, so indices not yet visited stay valid.
    for (std::size_t k = conns.size(); k-- > 0;)
      if (conns[k]->fd < 0) conns.erase(conns.begin() + static_cast<long>(k));
  }
}


// ---- HiSLIP and raw TCP, in a second child process ------------------------
//
// The least HiSLIP server the library and the least client need: the
// handshake (Initialize, AsyncInitialize, AsyncMaximumMessageSize), then a
// DataEND query answered by DataEND (the block in Data pieces no larger than
// the client takes), synchronized mode; and on the raw port the block's bytes
// for "BLOCK?\n". Each message is read whole with blocking reads.

constexpr std::uint16_t kHislipPort = 4880, kRawPort = 5025;

bool readAll(int fd, void *p, std::size_t n) {
  for (std::size_t at = 0; at < n;) {
    const ssize_t r = read(fd, static_cast<char *>(p) + at, n - at);
    if (r <= 0) return false;
    at += static_cast<std::size_t>(r);
  }
  return true;
}

// n is widened to 64 bits before shifting, so the 56-bit shift is defined even where size_t is
// narrower.
bool sendHs(int fd, std::uint8_t type, std::uint8_t control, std::uint32_t param,
            const std::uint8_t *data, std::size_t n) {
  std::uint8_t h[16] = {'H', 'S', type, control};
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(param >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<std::uint8_t>(std::uint64_t{n} >> (56 - 8 * i));
  iovec iov[2] = {{h, 16}, {const_cast<std::uint8_t *>(data), n}};
  return sendAll(fd, iov, n ? 2 : 1);
}

struct HsConn {
  int fd;
  bool raw;
  // The largest payload the client takes in one message. It is 1 MiB until AsyncMaximumMessageSize
  // sets it, and that message arrives on the asynchronous connection but is stored on the
  // synchronous one.
  std::uint64_t clientMax = 1 << 20;
  // Collects Data payloads until a DataEND completes the query.
  std::string query;
};

// One message (or, raw, one read) answered; false ends the connection.
bool answerHs(HsConn &c, const std::vector<std::uint8_t> &block, HsConn *sync) {
  // Raw: one read of up to 64 bytes whose contents are ignored, then the whole block.
  if (c.raw) {
    char line[64];
    if (read(c.fd, line, sizeof line) <= 0) return false;
    iovec iov{const_cast<std::uint8_t *>(block.data()), block.size()};
    return sendAll(c.fd, &iov, 1);
  }
  std::uint8_t h[16];
  if (!readAll(c.fd, h, 16) || h[0] != 'H' || h[1] != 'S') return false;
  std::uint32_t param = 0;
  std::uint64_t len = 0;
  for (int i = 0; i < 4; ++i) param = param << 8 | h[4 + i];
  for (int i = 0; i < 8; ++i) len = len << 8 | h[8 + i];
  // A payload over 1 MiB ends the connection before any buffer is allocated.
  if (len > (1u << 20)) return false;
  std::vector<std::uint8_t> payload(len);
  if (!readAll(c.fd, payload.data(), len)) return false;
  switch (h[2]) {
    case 0: return sendHs(c.fd, 1, 0, 0x01010001u, nullptr, 0);    // Initialize
    case 17: return sendHs(c.fd, 18, 0, 0x5646, nullptr, 0);        // AsyncInitialize
    case 15: {                                                      // AsyncMaximumMessageSize
      std::uint64_t m = 0;
      for (std::size_t i = 0; i < 8 && i < len; ++i) m = m << 8 | payload[i];
      // Zero becomes 1 so that the piece loop below always moves forward.
      if (sync) sync->clientMax = m ? m : 1;
      const std::uint8_t ours[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};
      return sendHs(c.fd, 16, 0, 0, ours, 8);
    }
    case 6: c.query.append(payload.begin(), payload.end()); return true;  // Data
    case 7: {                                                             // DataEND
      c.query.append(payload.begin(), payload.end());
      // rfind with position 0 tests only for a prefix.
      const bool blk = c.query.rfind("BLOCK?", 0) == 0;
      const std::string &text = c.query.rfind("FREQ?", 0) == 0 ? kFreq : kIdn;
      c.query.clear();
      const std::uint8_t *p = blk ? block.data() : reinterpret_cast<const std::uint8_t *>(text.data());
      const std::size_t n = blk ? block.size() : text.size();
      for (std::size_t at = 0; at < n;) {
        // With clientMax 1 MiB, the 16 MiB block goes out as 15 Data messages and one DataEND; a
        // 13-byte reply is a single DataEND. Each message carries the query's message id as its
        // parameter.
        const std::size_t piece = std::min<std::uint64_t>(c.clientMax, n - at);
        if (!sendHs(c.fd, at + piece == n ? 7 : 6, 0, param, p + at, piece)) return false;
        at += piece;
      }
      return true;
    }
    // Other message types are ignored, and the connection is kept.
    default: return true;
  }
}

void serveHislip(int hs, int raw) {
  std::vector<std::uint8_t> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131);
  std::vector<std::unique_ptr<HsConn>> conns;
  for (;;) {
    std::vector<pollfd> p = {{hs, POLLIN, 0}, {raw, POLLIN, 0}};
    for (const auto &c : conns) p.push_back({c->fd, POLLIN, 0});
    if (poll(p.data(), p.size(), -1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      auto c = std::make_unique<HsConn>();
      c->fd = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      // The listener at index 1 is the raw port.
      c->raw = i == 1;
      const int one = 1;
      setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      conns.push_back(std::move(c));
    }
    for (std::size_t k = 2; k < p.size(); ++k) {
      if (!p[k].revents) continue;
      // The asynchronous connection is the one after its session's
      // synchronous one (one session at a time here).
      HsConn *sync = k >= 3 ? conns[k - 3].get() : nullptr;
      // Reads block the whole loop until one message has been read and answered, so a 16 MiB reply
      // is sent out in full before any other connection is served.
      if (!answerHs(*conns[k - 2], block, sync)) {
        close(conns[k - 2]->fd);
        conns[k - 2]->fd = -1;
      }
    }
    for (std::size_t k = conns.size(); k-- > 0;)
      if (conns[k]->fd < 0) conns.erase(conns.begin() + static_cast<long>(k));
  }
}

// ---- The two clients ------------------------------------------------------

// A session through the library, to the VXI-11 instrument unless another
// address is given.
struct VisaLink {
  ViSession rm = VI_NULL, vi = VI_NULL;
  // A timeout of 0 is passed to viOpen. On failure vi stays VI_NULL, which every caller checks.
  explicit VisaLink(const char *address = "TCPIP0::127.0.0.1::inst0::INSTR") {
    viOpenDefaultRM(&rm);
    if (viOpen(rm, address, VI_NULL, 0, &vi) != VI_SUCCESS) vi = VI_NULL;
  }
  // Closing the resource manager also closes the sessions opened through it, as VISA specifies.
  ~VisaLink() { viClose(rm); }
};

// *IDN? and its reply through the library, over the address given.
void queryVisa(benchmark::State &state, const char *address) {
  VisaLink l(address);
  if (!l.vi) return state.SkipWithError("open failed");
  char reply[256];
  for (auto _ : state) {
    ViUInt32 n = 0;
    // The length must be kIdn's 13 bytes, so a short or wrong reply stops the benchmark.
    if (viWrite(l.vi, reinterpret_cast<const ViByte *>("*IDN?\n"), 6, &n) != VI_SUCCESS ||
        viRead(l.vi, reinterpret_cast<ViByte *>(reply), sizeof reply, &n) != VI_SUCCESS ||
        n != kIdn.size())
      return state.SkipWithError("query failed");
  }
}

void BM_QueryVisa(benchmark::State &state) { queryVisa(state, "TCPIP0::127.0.0.1::inst0::INSTR"); }

// The same query through the shared library libvisa.so.0, loaded into this
// process beside the static library the rest of the bench is linked with
// (its own sessions; the executable exports nothing for it to bind to).
struct SharedVisa {
  // The pointer types come from the static library's declarations, so every call made through them
  // is type-checked.
  decltype(&viOpenDefaultRM) openDefaultRM = nullptr;
  decltype(&viOpen) open = nullptr;
  decltype(&viClose) close = nullptr;
  decltype(&viWrite) write = nullptr;
  decltype(&viRead) read = nullptr;
  SharedVisa() {
    // RTLD_LOCAL keeps the shared library's symbols out of the global scope; RTLD_NOW resolves
    // them all at load time. The handle is never closed.
    void *lib = dlopen(SHARED_VISA, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    openDefaultRM = reinterpret_cast<decltype(openDefaultRM)>(dlsym(lib, "viOpenDefaultRM"));
    open = reinterpret_cast<decltype(open)>(dlsym(lib, "viOpen"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib, "viClose"));
    write = reinterpret_cast<decltype(write)>(dlsym(lib, "viWrite"));
    read = reinterpret_cast<decltype(read)>(dlsym(lib, "viRead"));
  }
  // True only if all five symbols resolved.
  bool loaded() const { return openDefaultRM && open && close && write && read; }
};

void BM_QuerySharedVisa(benchmark::State &state) {
  // Loaded on the first run and kept for the life of the process.
  static const SharedVisa so;
  if (!so.loaded()) return state.SkipWithError(SHARED_VISA " did not load");
  ViSession rm = VI_NULL, vi = VI_NULL;
  so.openDefaultRM(&rm);
  if (so.open(rm, "TCPIP0::127.0.0.1::inst0::INSTR", VI_NULL, 0, &vi) != VI_SUCCESS) {
    so.close(rm);
    return state.SkipWithError("open failed");
  }
  char reply[256];
  for (auto _ : state) {
    ViUInt32 n = 0;
    if (so.write(vi, reinterpret_cast<const ViByte *>("*IDN?\n"), 6, &n) != VI_SUCCESS ||
        so.read(vi, reinterpret_cast<ViByte *>(reply), sizeof reply, &n) != VI_SUCCESS ||
        n != kIdn.size()) {
      state.SkipWithError("query failed");
      // break rather than return, so the resource manager below is still closed.
      break;
    }
  }
  so.close(rm);
}

// A service request: the instrument writes its device_intr_srq once the
// reply to "*OPC" is out; the time from that write to viWaitOnEvent's
// return, beside BM_QueryVisa's round trip.
void BM_SrqLatencyVisa(benchmark::State &state) {
  VisaLink l;
  // VI_QUEUE queues each request for viWaitOnEvent to take.
  if (!l.vi || viEnableEvent(l.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL) != VI_SUCCESS)
    return state.SkipWithError("open or enable failed");
  for (auto _ : state) {
    ViUInt32 n = 0;
    ViEventType type = 0;
    if (viWrite(l.vi, reinterpret_cast<const ViByte *>("*OPC\n"), 5, &n) != VI_SUCCESS ||
        viWaitOnEvent(l.vi, VI_EVENT_SERVICE_REQ, 2000, &type, VI_NULL) != VI_SUCCESS)
      return state.SkipWithError("no service request");
    // The span from the child's stamp to now. For example, a stamp at t and a return at t + 40,000
    // ns give 40 µs.
    const std::int64_t took = nowNs() - g_srqSent->load(std::memory_order_acquire);
    // Reported in place of the benchmark's own timing; the registration below selects
    // UseManualTime to allow this.
    state.SetIterationTime(static_cast<double>(took) * 1e-9);
  }
}

void BM_QueryLeastClient(benchmark::State &state) {
  lc_link l;
  if (lc_open("127.0.0.1", &l) != 0) return state.SkipWithError("open failed");
  char reply[256];
  for (auto _ : state) {
    if (lc_write(&l, "*IDN?\n", 6) != 0 ||
        lc_read(&l, reply, sizeof reply) != static_cast<long>(kIdn.size()))
      return state.SkipWithError("query failed");
  }
  lc_close(&l);
}

// A formatted query against the plain calls it stands for, and the least
// client's, each ending in the number.
void BM_FreqQueryfVisa(benchmark::State &state) {
  VisaLink l;
  if (!l.vi) return state.SkipWithError("open failed");
  for (auto _ : state) {
    double f = 0;
    // The parsed value must be exactly 1000.0, or the run is stopped.
    if (viQueryf(l.vi, "FREQ?\n", "%lf", &f) != VI_SUCCESS || f != 1000.0)
      return state.SkipWithError("query failed");
  }
}

void BM_FreqWriteReadStrtodVisa(benchmark::State &state) {
  VisaLink l;
  if (!l.vi) return state.SkipWithError("open failed");
  char reply[256];
  for (auto _ : state) {
    ViUInt32 n = 0;
    if (viWrite(l.vi, reinterpret_cast<const ViByte *>("FREQ?\n"), 6, &n) != VI_SUCCESS ||
        viRead(l.vi, reinterpret_cast<ViByte *>(reply), sizeof reply - 1, &n) != VI_SUCCESS)
      return state.SkipWithError("query failed");
    // Reading at most 255 bytes leaves room for this terminator.
    reply[n] = '\0';
    if (std::strtod(reply, nullptr) != 1000.0) return state.SkipWithError("query failed");
  }
}

void BM_FreqLeastClient(benchmark::State &state) {
  lc_link l;
  if (lc_open("127.0.0.1", &l) != 0) return state.SkipWithError("open failed");
  char reply[256];
  for (auto _ : state) {
    long n = 0;
    // A read of 0 bytes also fails; n can be at most 255, so reply[n] stays inside the buffer.
    if (lc_write(&l, "FREQ?\n", 6) != 0 || (n = lc_read(&l, reply, sizeof reply - 1)) <= 0)
      return state.SkipWithError("query failed");
    reply[n] = '\0';
    if (std::strtod(reply, nullptr) != 1000.0) return state.SkipWithError("query failed");
  }
  lc_close(&l);
}

void BM_BlockToFileVisa(benchmark::State &state) {
  VisaLink l;
  if (!l.vi) return state.SkipWithError("open failed");
  for (auto _ : state) {
    ViUInt32 n = 0;
    if (viWrite(l.vi, reinterpret_cast<const ViByte *>("BLOCK?\n"), 7, &n) != VI_SUCCESS ||
        viReadToFile(l.vi, kFile, kBlock, &n) != VI_SUCCESS || n != kBlock)
      return state.SkipWithError("block read failed");
  }
  // Reported as throughput: 16 MiB per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

void BM_BlockToFileLeastClient(benchmark::State &state) {
  lc_link l;
  if (lc_open("127.0.0.1", &l) != 0) return state.SkipWithError("open failed");
  // The client's chunk size is 1 MiB, the same as the servers' largest message.
  std::vector<unsigned char> buf(1 << 20);
  for (auto _ : state) {
    if (lc_write(&l, "BLOCK?\n", 7) != 0 ||
        lc_read_to_file(&l, kFile, kBlock, buf.data(), buf.size()) != static_cast<long>(kBlock))
      return state.SkipWithError("block read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
  lc_close(&l);
}

BENCHMARK(BM_QueryVisa)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QuerySharedVisa)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SrqLatencyVisa)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_QueryLeastClient)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FreqQueryfVisa)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FreqWriteReadStrtodVisa)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FreqLeastClient)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BlockToFileVisa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockToFileLeastClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Over HiSLIP ------------------------------------------------------------

constexpr const char *kHislipAddress = "TCPIP0::127.0.0.1::hislip0::INSTR";

void BM_HislipQueryVisa(benchmark::State &state) { queryVisa(state, kHislipAddress); }

void BM_HislipQueryLeastClient(benchmark::State &state) {
  hl_session s;
  // 4880, where serveHislip listens.
  if (hl_open("127.0.0.1", kHislipPort, &s) != 0) return state.SkipWithError("open failed");
  char reply[256];
  for (auto _ : state) {
    if (hl_write(&s, "*IDN?\n", 6) != 0 ||
        hl_read(&s, reply, sizeof reply) != static_cast<long>(kIdn.size()))
      return state.SkipWithError("query failed");
  }
  hl_close(&s);
}

void BM_HislipBlockToFileVisa(benchmark::State &state) {
  VisaLink l(kHislipAddress);
  if (!l.vi) return state.SkipWithError("open failed");
  for (auto _ : state) {
    ViUInt32 n = 0;
    if (viWrite(l.vi, reinterpret_cast<const ViByte *>("BLOCK?\n"), 7, &n) != VI_SUCCESS ||
        viReadToFile(l.vi, kFile, kBlock, &n) != VI_SUCCESS || n != kBlock)
      return state.SkipWithError("block read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}

void BM_HislipBlockToFileLeastClient(benchmark::State &state) {
  hl_session s;
  if (hl_open("127.0.0.1", kHislipPort, &s) != 0) return state.SkipWithError("open failed");
  std::vector<unsigned char> buf(1 << 20);
  for (auto _ : state) {
    if (hl_write(&s, "BLOCK?\n", 7) != 0 ||
        hl_read_to_file(&s, kFile, buf.data(), buf.size()) != static_cast<long>(kBlock))
      return state.SkipWithError("block read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
  hl_close(&s);
}

// The least raw-TCP client: the line out, the block's bytes in.
void BM_RawBlockToFileLeastClient(benchmark::State &state) {
  // The raw server answers any line with the 16 MiB block.
  const int fd = raw_open("127.0.0.1", kRawPort);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<unsigned char> buf(1 << 20);
  for (auto _ : state) {
    if (raw_query_to_file(fd, "BLOCK?\n", kFile, kBlock, buf.data(), buf.size()) !=
        static_cast<long>(kBlock))
      return state.SkipWithError("block read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
  close(fd);
}

BENCHMARK(BM_HislipQueryVisa)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HislipQueryLeastClient)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HislipBlockToFileVisa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HislipBlockToFileLeastClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawBlockToFileLeastClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loopback interface of a new network namespace starts down. Its flags are read and then
// written back with IFF_UP; either ioctl failing gives false.
bool loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // Done first, so that every socket made after this lives in the new namespace and ports 111,
  // 4880 and 5025 cannot clash with the host.
  if (unshare(CLONE_NEWNET) != 0 || !loopbackUp()) {
    std::perror("vxi11_bench: a network namespace of its own (run as root)");
    return 1;
  }
  // The VXI-11 address names no port, so the portmapper must be on its standard port 111. The core
  // channel takes any free port.
  const int pmap = listenOn(111), core = listenOn(0);
  if (pmap < 0 || core < 0) {
    std::perror("vxi11_bench: listen");
    return 1;
  }
  // Mapped MAP_SHARED before fork, so the instrument child and this process share the one
  // timestamp.
  void *shared = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("vxi11_bench: mmap");
    return 1;
  }
  g_srqSent = new (shared) std::atomic<std::int64_t>(0);
  // Every listener exists before the children start, so no client connects before its server is
  // ready.
  const int hs = listenOn(kHislipPort), raw = listenOn(kRawPort);
  if (hs < 0 || raw < 0) {
    std::perror("vxi11_bench: listen");
    return 1;
  }
  const pid_t peer = fork();
  if (peer == 0) {
    serve(pmap, core);
    // serve never returns; _exit leaves the child without running the parent's exit handlers.
    _exit(0);
  }
  const pid_t hislipPeer = fork();
  if (hislipPeer == 0) {
    serveHislip(hs, raw);
    _exit(0);
  }
  // The children hold their own copies of the listeners; the parent needs none.
  close(pmap);
  close(core);
  close(hs);
  close(raw);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both servers loop forever, so they are killed and then reaped with waitpid.
  kill(peer, SIGKILL);
  kill(hislipPeer, SIGKILL);
  waitpid(peer, nullptr, 0);
  waitpid(hislipPeer, nullptr, 0);
  unlink(kFile);
  return 0;
}
