// main() of the LAN tests: every run gets a network namespace of its own,
// with only the loopback interface, brought up here. Port 111 is then free
// for the tests' portmapper, nothing leaves the machine, and no test can
// reach or disturb another's peers (ctest runs each test in its own
// process). As root (CI) a network namespace alone; otherwise a user
// namespace with it, where the kernel allows one. Listing the tests (done
// at build time) needs no namespace.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

bool writeFile(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A network namespace of our own: directly as root, else inside a user
// namespace that maps us to its root.
bool ownNetwork() {
  if (unshare(CLONE_NEWNET) == 0) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  writeFile("/proc/self/setgroups", "deny");
  return writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!ownNetwork()) {
    std::fprintf(stderr, "lan_tests: cannot make a network namespace (%s); run as root\n",
                 std::strerror(errno));
    return 1;
  }
  if (!loopbackUp()) {
    std::fprintf(stderr, "lan_tests: cannot bring lo up (%s)\n", std::strerror(errno));
    return 1;
  }
  return RUN_ALL_TESTS();
}
