// The TCPIP SOCKET transport through the C API against a peer the test holds
// itself: the connect completes in the listening socket's backlog, the test
// accepts and then plays the instrument's side from the same thread.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "visa.h"

namespace {

class Socket : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const std::string name = "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET";
    ASSERT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 30), VI_SUCCESS);
    peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    viClose(rm);
    if (peer >= 0) close(peer);
    close(listener);
  }
  void say(const std::string &s) {
    ASSERT_EQ(send(peer, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  std::pair<ViStatus, std::string> readOnce(ViUInt32 count) {
    std::vector<ViByte> buf(count + 1);
    ViUInt32 n = 0;
    const ViStatus st = viRead(vi, buf.data(), count, &n);
    return {st, std::string(reinterpret_cast<char *>(buf.data()), n)};
  }
  // The library's end of the connection: the descriptor of this process
  // whose own address is the peer's far end; -1 if none is.
  int libraryEnd() const {
    sockaddr_storage far{};
    socklen_t farLen = sizeof far;
    if (getpeername(peer, reinterpret_cast<sockaddr *>(&far), &farLen) != 0) return -1;
    int found = -1;
    DIR *fds = opendir("/proc/self/fd");
    while (const dirent *e = fds ? readdir(fds) : nullptr) {
      const int fd = std::atoi(e->d_name);
      sockaddr_storage own{};
      socklen_t ownLen = sizeof own;
      if (e->d_name[0] == '.' || fd == peer || fd == dirfd(fds) ||
          getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLen) != 0)
        continue;
      if (ownLen == farLen && std::memcmp(&own, &far, farLen) == 0) found = fd;
    }
    if (fds) closedir(fds);
    return found;
  }
  int listener = -1, peer = -1;
  std::uint16_t port = 0;
  ViSession rm = VI_NULL, vi = VI_NULL;
};

TEST_F(Socket, WritesGoOutAsTheyAre) {
  const std::string cmd = "*IDN?\r\n\0x";
  ViUInt32 sent = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>(cmd.data()),
                    static_cast<ViUInt32>(cmd.size()), &sent),
            VI_SUCCESS);
  EXPECT_EQ(sent, cmd.size());
  std::string got(cmd.size(), '\0');
  ASSERT_EQ(recv(peer, &got[0], got.size(), MSG_WAITALL), static_cast<ssize_t>(cmd.size()));
  EXPECT_EQ(got, cmd);
}

TEST_F(Socket, ReadsEndAtTheTermCharOnlyWhenEnabledElseCountOrTimeOut) {
  say("ab\ncd");
  auto r = readOnce(5);
  EXPECT_EQ(r.first, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r.second, "ab\ncd");
  say("ab\ncd");
  r = readOnce(100);
  EXPECT_EQ(r.first, VI_ERROR_TMO);  // a stream has no END
  EXPECT_EQ(r.second, "ab\ncd");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  say("ab\ncd");
  r = readOnce(100);
  EXPECT_EQ(r.first, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.second, "ab\n");
  r = readOnce(100);
  EXPECT_EQ(r.first, VI_ERROR_TMO);
  EXPECT_EQ(r.second, "cd");
  // A large read goes straight to the caller's buffer; what follows the
  // termination character still waits for the next read.
  const std::string big = std::string(6000, 'x') + "\nrest\n";
  say(big);
  r = readOnce(10000);
  EXPECT_EQ(r.first, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.second.size(), 6001u);
  r = readOnce(10000);
  EXPECT_EQ(r.first, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.second, "rest\n");
}

TEST_F(Socket, PeerClosingIsConnectionLostAtOnce) {
  say("last");
  close(peer);
  peer = -1;
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  auto r = readOnce(100);
  EXPECT_EQ(r.first, VI_ERROR_CONN_LOST);
  EXPECT_EQ(r.second, "last");
  // Writing to a closed peer: no SIGPIPE, the connection is reported gone.
  ViStatus st = VI_SUCCESS;
  for (int i = 0; i < 5 && st == VI_SUCCESS; ++i)
    st = viWrite(vi, reinterpret_cast<const ViByte *>("x"), 1, nullptr);
  EXPECT_EQ(st, VI_ERROR_CONN_LOST);
}

TEST_F(Socket, ClearDropsWhatWaitsAndAttributesAreTheSockets) {
  say("stale");
  // Loopback delivers in the kernel's own time (later on busy cores): the
  // clear looks only once the bytes wait at the library's end. A blocking
  // wait on that descriptor, bounded.
  const int end = libraryEnd();
  ASSERT_GE(end, 0);
  pollfd p{end, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(readOnce(100).first, VI_ERROR_TMO);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  ViUInt16 v = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &v), VI_SUCCESS);
  EXPECT_EQ(v, port);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &v), VI_SUCCESS);
  EXPECT_EQ(v, VI_TRUE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &v), VI_SUCCESS);
  EXPECT_EQ(v, VI_FALSE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, 2), VI_ERROR_NSUP_ATTR_STATE);
}

}  // namespace
