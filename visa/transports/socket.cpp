// socket.cpp - the TCPIP SOCKET transport: a raw TCP stream to an
// instrument's port ("TCPIP0::10.0.0.9::5025::SOCKET").
//
// Bytes go out as written and come in as they arrive: a stream has no END,
// so reads end by the session's rules (the termination character only when
// VI_ATTR_TERMCHAR_EN is on, else the count or the time-out). The peer
// closing or resetting the connection is VI_ERROR_CONN_LOST, at once. The
// socket is non-blocking, every wait a poll() on the caller's deadline, and
// a write to a closed peer never raises SIGPIPE.
#include <errno.h>
#include <unistd.h>

#include "fdio.h"
#include "net.h"
#include "tcpip.h"

namespace visa {
namespace {

constexpr std::size_t kMaxDrain = 1024 * 1024;  // bytes a clear throws away at most

class TcpSocket final : public Transport {
 public:
  TcpSocket(Fd fd, ViUInt16 number, net::TcpOptions tcp)
      : fd_(std::move(fd)), number_(number), tcp_(std::move(tcp)) {}

  const char *name() const override { return "TCPIP"; }
  ViUInt16 interfaceType() const override { return VI_INTF_TCPIP; }
  ViUInt16 interfaceNumber() const override { return number_; }
  Capabilities capabilities() const override {
    Capabilities c;
    c.clear = true;
    c.strings488 = true;
    return c;
  }

  IoResult send(const ViByte *buf, std::size_t count, bool, const Deadline &deadline) override {
    Detail why;
    IoResult r = fdio::sendAll(fd_.get(), fdio::Kind::Socket, buf, count, deadline, &why);
    if (r.status != VI_SUCCESS) r.status = fail(r.status, why);
    return r;
  }

  IoResult receive(const ReadRequest &req, const Deadline &deadline) override {
    Detail why;
    IoResult r = fdio::readSome(fd_.get(), req.buf, req.max, deadline, &why);
    if (r.status != VI_SUCCESS) r.status = fail(r.status, why);
    return r;
  }

  // A stream has no device clear: what the instrument sent and nobody has
  // read is thrown away.
  ViStatus clear(const Deadline &) override { return discard(true, false); }

  // Input: the bytes waiting in the socket now. Output: what send() took
  // is the kernel's and on its way; nothing is held here.
  ViStatus discard(bool input, bool) override {
    if (!input) return VI_SUCCESS;
    char buf[4096];
    for (std::size_t dropped = 0; dropped < kMaxDrain;) {
      const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n > 0) {
        dropped += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n == 0) return fail(VI_ERROR_CONN_LOST, {Detail::Errno, ECONNRESET, "peer closed the connection"});
      return failErrno(fdio::streamStatus(errno), errno);
    }
    return VI_SUCCESS;
  }

  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    int err = 0;
    const ViStatus st = tcp_.set(fd_.get(), attr, value, &err);
    return err ? failErrno(st, err) : st;
  }

  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override {
    return tcp_.get(attr, value);
  }

  ViStatus getString(ViAttr attr, std::string *text) const override {
    return tcp_.getString(attr, text);
  }

 private:
  Fd fd_;
  ViUInt16 number_;
  net::TcpOptions tcp_;
};

}  // namespace

ViStatus openSocket(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  TcpipAddress a;
  if (parseTcpipSocket(req.rsrc, &a) != VI_SUCCESS) return VI_ERROR_INV_RSRC_NAME;
  std::vector<net::Address> addrs;
  ViStatus st = net::resolve(a.host, req.deadline, &addrs, why);
  if (st != VI_SUCCESS) return st;
  Fd fd;
  net::Address used;
  st = net::connectTcp(addrs, a.port, req.deadline, &fd, why, &used);
  if (st != VI_SUCCESS) return st;
  net::TcpOptions tcp(a.port);
  tcp.describe(a, used);
  *out = std::make_unique<TcpSocket>(std::move(fd), a.board, std::move(tcp));
  return VI_SUCCESS;
}

}  // namespace visa
