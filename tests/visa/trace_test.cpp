// The trace: one line per call in the file VISA_TRACE names, read again at
// each resource manager open; off without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>

#include "fake_model.h"
#include "visa.h"

namespace {

std::string hex(ViSession vi) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(vi));
  return buf;
}

std::string fileText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Where the call itself starts on a trace line, after "HH:MM:SS.uuuuuu
// (<n> us) "; npos when the line does not start so.
std::size_t afterStamp(const std::string &line) {
  const char shape[] = "dd:dd:dd.dddddd (";
  std::size_t i = 0;
  for (; shape[i]; ++i) {
    if (i >= line.size()) return std::string::npos;
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i];
    if (!ok) return std::string::npos;
  }
  const std::size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == digits || line.compare(i, 5, " us) ") != 0) return std::string::npos;
  return i + 5;
}

// The trace's lines without their time stamps and durations, each of which
// must be there.
std::string withoutTimes(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = afterStamp(line);
    if (at == std::string::npos) return "line without a time stamp: " + line;
    out += line.substr(at) + "\n";
  }
  return out;
}

std::string tempFile() {
  char path[] = "/tmp/visa_trace_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

TEST(Trace, OneLinePerCallWithBytesStatusAndTransport) {
  fake::UseFakeModels models;
  char path[] = "/tmp/visa_trace_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VISA_TRACE", path, 1);

  ViSession rm = VI_NULL, vi = VI_NULL, none = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::FAKE::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "SIM::NOSUCH::INSTR", VI_NULL, 0, &none), VI_ERROR_RSRC_NFOUND);
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>("SIN\r\n"), 5, &n), VI_SUCCESS);
  const std::string odd("ECHO \0\xff\"\\\t\n", 11);
  viWrite(vi, reinterpret_cast<const ViByte *>(odd.data()), odd.size(), &n);
  ViByte buf[64];
  EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS);
  const std::string big(300, 'y');
  viWrite(vi, reinterpret_cast<const ViByte *>(big.data()), big.size(), &n);
  viClose(vi);

  unsetenv("VISA_TRACE");
  ViSession rm2 = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);  // tracing off from here
  viClose(rm2);
  viClose(rm);

  const std::string v = hex(vi), r = hex(rm);
  const std::string expected =
      "viOpenDefaultRM() -> VI_SUCCESS (0x00000000) vi=" + r + "\n" +
      "viOpen(" + r + " RM, \"SIM::FAKE::INSTR\", 0, 0) -> VI_SUCCESS (0x00000000) vi=" + v +
      " SIM\n" +
      "viOpen(" + r + " RM, \"SIM::NOSUCH::INSTR\", 0, 0) -> VI_ERROR_RSRC_NFOUND (0xBFFF0011) "
      "sim (unknown model)\n" +
      "viWrite(" + v + " SIM, \"SIN\\r\\n\", 5) -> VI_SUCCESS (0x00000000) count=5\n" +
      "viWrite(" + v + " SIM, \"ECHO \\000\\377\\\"\\\\\\t\\n\", 11) -> VI_SUCCESS (0x00000000) count=11\n" +
      "viRead(" + v + " SIM, 64) -> VI_SUCCESS (0x00000000) count=6 \"\\000\\377\\\"\\\\\\t\\n\"\n" +
      "viWrite(" + v + " SIM, \"" + std::string(200, 'y') +
      "\" (+100 more bytes), 300) -> VI_SUCCESS (0x00000000) count=300\n" +
      "viClose(" + v + " SIM) -> VI_SUCCESS (0x00000000)\n";
  EXPECT_EQ(withoutTimes(fileText(path)), expected);
  unlink(path);
}

// A trace file that cannot be used: the open never waits (a FIFO with no
// reader would block a plain open forever), standard error hears of it once
// in one line, and the calls go on untraced.
TEST(Trace, UnusableFileIsSaidOnceAndNeverBlocks) {
  const std::string dir = tempFile() + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "No such device or address"},
      {dir, "Is a directory"},
      {"/dev/null", "not a regular file or a terminal"},
      {dir + "/missing/trace.log", "No such file or directory"},
  };
  for (const auto &c : cases) {
    const std::string errPath = tempFile();
    const int saved = dup(2);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(errFd, 0);
    dup2(errFd, 2);
    close(errFd);
    setenv("VISA_TRACE", c.path.c_str(), 1);
    ViSession rm1 = VI_NULL, rm2 = VI_NULL;
    const ViStatus st1 = viOpenDefaultRM(&rm1);
    const ViStatus st2 = viOpenDefaultRM(&rm2);
    unsetenv("VISA_TRACE");
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(st1, VI_SUCCESS) << c.path;
    EXPECT_EQ(st2, VI_SUCCESS) << c.path;
    viClose(rm1);
    viClose(rm2);
    EXPECT_EQ(fileText(errPath), "VISA_TRACE: cannot trace to " + c.path + ": " + c.reason + "\n");
    unlink(errPath.c_str());
  }
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);  // tracing off again
  viClose(rm);
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

// A trace file on a full file system: the lines are lost, and standard
// error hears of it once, as of a file that cannot be opened. The child
// process mounts a 4 KiB file system of its own (in a mount namespace of
// its own) and fills it.
TEST(Trace, FullFileSystemIsSaidOnce) {
  const std::string dir = tempFile() + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string errPath = tempFile();
  const std::string trace = dir + "/trace.log";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0)
      _exit(77);
    const int fill = open((dir + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (fill >= 0 && write(fill, block.data(), block.size()) > 0) {
    }
    const int errFd = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (errFd < 0 || dup2(errFd, 2) < 0) _exit(3);
    setenv("VISA_TRACE", trace.c_str(), 1);
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) _exit(4);
    for (int i = 0; i < 3; ++i) viOpen(rm, "ASRL/dev/no-such-visa-line::INSTR", VI_NULL, 0, &vi);
    viClose(rm);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  rmdir(dir.c_str());
  const std::string err = fileText(errPath);
  unlink(errPath.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(err, "VISA_TRACE: cannot trace to " + trace + ": No space left on device\n");
}

// The reason behind a failure follows its status: the system's own words.
TEST(Trace, FailureNamesTheSystemsReason) {
  const std::string path = tempFile();
  setenv("VISA_TRACE", path.c_str(), 1);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  unsetenv("VISA_TRACE");
  EXPECT_EQ(viOpen(rm, "ASRL/dev/no-such-visa-line::INSTR", VI_NULL, 0, &vi),
            VI_ERROR_RSRC_NFOUND);
  viClose(rm);
  const std::string text = withoutTimes(fileText(path));
  EXPECT_NE(text.find("-> VI_ERROR_RSRC_NFOUND (0xBFFF0011) errno=2 (No such file or directory)\n"),
            std::string::npos)
      << text;
  unlink(path.c_str());
}

}  // namespace
