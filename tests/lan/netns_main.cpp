// main() of the LAN tests: every run gets a network namespace of its own,
// with only the loopback interface, brought up here. Port 111 is then free
// for the tests' portmapper, nothing leaves the machine, and no test can
// reach or disturb another's peers (ctest runs each test in its own
// process). As root (CI) a network namespace alone; otherwise a user
// namespace with it, where the kernel allows one. Listing the tests (done
// at build time) needs no namespace. The library's locks are the
// machine's, not the namespace's, and every namespace's instrument has the
// same name (TCPIP0::127.0.0.1::inst0::INSTR): each run takes a lock folder
// of its own (XDG_RUNTIME_DIR, which the programs it starts inherit), so
// that tests running side by side do not lock each other out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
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

// Removes a folder with the files (and the folders of files) in it.
void removeTree(const std::string &path) {
  if (DIR *d = opendir(path.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string sub = path + "/" + name;
      if (e->d_type == DT_DIR) removeTree(sub);
      else unlink(sub.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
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
  char locks[] = "/tmp/lan_tests_locks_XXXXXX";
  if (!mkdtemp(locks) || setenv("XDG_RUNTIME_DIR", locks, 1) != 0) {
    std::fprintf(stderr, "lan_tests: cannot make a lock folder (%s)\n", std::strerror(errno));
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  removeTree(locks);
  return status;
}
