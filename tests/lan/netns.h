// netns.h - what a test needs to run fgsim on the network: a network
// namespace of the test's own (so port 111 is free and nothing leaves the
// machine), fgsim started in it with its addresses read back, and small
// socket helpers bounded in time. Tests of the LAN transport and the
// programs' end-to-end runs over VXI-11 use the same pieces:
//
//   int main(int argc, char **argv) {        // the test executable's main
//     std::string why;
//     if (!lantest::enterNetworkNamespace(&why)) { fprintf(stderr, ...); return 1; }
//     ::testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
//
//   lantest::Fgsim sim;
//   ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A", "FG503@gpib0,5"}, 2));
//   sim.addresses[0]   // "TCPIP0::127.0.0.1::inst0": give it to velkar
//   sim.stop(SIGTERM)  // exit status; sim.out() has the describe() lines
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lantest {

// unshare(CLONE_NEWNET) for the whole process, then loopback up. Needs root
// (or CAP_SYS_ADMIN). False and a reason when either step fails.
bool enterNetworkNamespace(std::string *why);

// fgsim, started with the given arguments; every wait bounded by boundMs.
class Fgsim {
 public:
  Fgsim() = default;
  Fgsim(const Fgsim &) = delete;
  Fgsim &operator=(const Fgsim &) = delete;
  ~Fgsim();  // kills and reaps it if still running, removes its log file

  // Starts it and reads `lines` address lines from its standard output.
  // False when it exits first or the lines do not come in time.
  bool start(const std::vector<std::string> &args, std::size_t lines, int boundMs = 5000);
  // Sends sig and waits for the exit (killed after boundMs): the raw wait
  // status, or -1.
  int stop(int sig, int boundMs = 5000);
  // Runs fgsim with args to its end (a command-line error): the wait status.
  int runToEnd(const std::vector<std::string> &args, int boundMs = 5000);

  std::vector<std::string> addresses;
  pid_t pid() const { return pid_; }
  const std::string &out() const { return out_; }  // standard output after the addresses
  std::string log() const;                          // standard error so far
  // Waits until the log holds text, woken by the log's changes (inotify), at
  // most boundMs: whether it came.
  bool waitLog(const std::string &text, int boundMs = 5000) const;

 private:
  bool spawn(const std::vector<std::string> &args);
  pid_t pid_ = 0;
  int outFd_ = -1;
  std::string out_;
  std::string logPath_;
};

// The port in "TCPIP0::host::PORT::SOCKET".
std::uint16_t socketPort(const std::string &address);

// Socket helpers, loopback, every wait bounded by boundMs.
int connectTcp(const std::string &host, std::uint16_t port, int boundMs = 2000);
bool sendAll(int fd, const std::vector<std::uint8_t> &bytes);
// One record's message. *eof is set when the peer closed first; *got holds
// how many bytes arrived in all (record marks included).
bool recvRecord(int fd, std::vector<std::uint8_t> *message, int boundMs = 3000,
                bool *eof = nullptr, std::size_t *got = nullptr);
// Reads until `until` is in the text or end of file / bound.
std::string recvUntil(int fd, const std::string &until, int boundMs = 3000);
// One UDP request and its answer ("" on time-out).
std::vector<std::uint8_t> udpExchange(const std::string &host, std::uint16_t port,
                                      const std::vector<std::uint8_t> &datagram, int boundMs = 2000);

}  // namespace lantest
