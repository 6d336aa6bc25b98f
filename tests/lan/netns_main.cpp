// main() of the LAN tests: every run gets a network namespace of its own,
// with only the loopback interface, brought up here. Port 111 is then free
// for the tests' portmapper, nothing leaves the machine, and no test can
// reach or disturb another's peers (ctest runs each test in its own
// process). Needs root, or CAP_SYS_ADMIN and CAP_NET_ADMIN; CI runs as root.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "lan_tests: cannot make a network namespace (%s); run as root\n",
                 std::strerror(errno));
    return 1;
  }
  if (!loopbackUp()) {
    std::fprintf(stderr, "lan_tests: cannot bring lo up (%s)\n", std::strerror(errno));
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
