// Test of the simulator program: it serves a model on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Declared here for posix_spawn, so the simulator starts with the test's own environment.
extern char **environ;

namespace {

// Reads from fd until the text holds `until` (or end of file), waiting at
// most bound_ms for each piece. Bounds the test; asserts no timing.
std::string readUntil(int fd, const std::string &until, int bound_ms = 5000) {
  // The text returned may run past `until` if a read brought more than that, so callers match
  // prefixes rather than whole strings.
  std::string text;
  while (text.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Zero from poll means nothing arrived within bound_ms and a negative value is an error;
    // either ends the loop with whatever text was gathered.
    if (poll(&p, 1, bound_ms) <= 0) break;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    // A zero read is end of file (the writer closed), which is how callers that wait for an
    // impossible marker read to the end.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Stops and reaps the simulator if a check ends the test early.
struct Child {
  // Zero means nothing to reap; the test clears it after reaping the child itself, so the
  // destructor never signals a pid that may already belong to another process.
  pid_t pid = 0;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(Fgsim, ServesAModelOnAPseudoTerminal) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to the pipe, its copy of the read end is closed, and stderr goes to
  // /dev/null, so only the announcement and the final state reach the test.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Writable arrays because posix_spawn takes non-const argument strings; FGSIM_PATH comes from
  // the build.
  char arg0[] = FGSIM_PATH, arg1[] = "33220A", arg2[] = "FREQ=2E3";
  char *argv[] = {arg0, arg1, arg2, nullptr};
  Child child;
  // The pid lands in child before any later assertion can return, so an early failure still kills
  // and reaps the simulator.
  ASSERT_EQ(posix_spawn(&child.pid, FGSIM_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or reads on out[0] would never see end of file after
  // the child exits.
  close(out[1]);

  const std::string first = readUntil(out[0], "\n");
  ASSERT_EQ(first.rfind("ASRL/dev/", 0), 0u) << first;
  // Drops the four-byte "ASRL" prefix and the line feed: "ASRL/dev/pts/3\n" becomes "/dev/pts/3".
  const std::string path = first.substr(4, first.find('\n') - 4);

  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int line = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << path;
  ASSERT_EQ(write(line, "*IDN?\n", 6), 6);
  EXPECT_EQ(readUntil(line, "\n"), "Agilent Technologies,33220A,SIM0000001,1.00-sim\n");
  ASSERT_EQ(write(line, "FREQ?\n", 6), 6);
  // The FREQ=2E3 start-up setting shows up here in the model's reply format.
  EXPECT_EQ(readUntil(line, "\n"), "+2.000000000000000E+03\n");
  close(line);

  // Stopped by a signal, it prints the model's state and exits 0.
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  // The state line ends with "errors=0\n", so reading up to it collects the whole line without
  // waiting for end of file.
  const std::string rest = readUntil(out[0], "errors=0\n");
  close(out[0]);
  EXPECT_EQ(rest.rfind("33220A FUNC=SIN FREQ=2000 ", 0), 0u) << rest;
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  // Reaped here, so Child's destructor must not kill or wait again.
  child.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Runs fgsim with args (it must end by itself) and gives its exit status
// and both outputs.
struct Ended {
  // Stays -1 when a pipe or the spawn fails, or when the child did not exit normally, for example
  // killed by a signal.
  int status = -1;
  std::string out, err;
};
Ended runToEnd(std::vector<std::string> args) {
  int out[2], err[2];
  Ended e;
  if (pipe(out) != 0 || pipe(err) != 0) return e;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // args is taken by value, so putting the program path in front as argv[0] leaves the caller's
  // vector alone.
  args.insert(args.begin(), FGSIM_PATH);
  std::vector<char *> argv;
  // The pointers point into args' strings, which must not grow or move until posix_spawn has
  // copied them.
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, FGSIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned == 0) {
    // The marker is never expected in the output, so this reads to end of file or until five
    // seconds pass with nothing new; stdout is drained before stderr.
    e.out = readUntil(out[0], "\x01");  // to end of file
    e.err = readUntil(err[0], "\x01");
    int status = 0;
    // Only a normal exit records a status.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) e.status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  return e;
}

TEST(Fgsim, HelpVersionAndWrongArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Prefixes are checked with rfind(prefix, 0) == 0; an empty prefix matches anything, so the
    // checks below require that output to be wholly empty.
    const char *outStart, *errStart;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: fgsim MODEL", ""},
      {{"--version"}, 0, "fgsim (benchgen) " BENCHGEN_VERSION "\n", ""},
      {{}, 2, "", "usage: fgsim MODEL"},
      {{"-x"}, 2, "", "usage: fgsim MODEL"},
      {{"--version", "extra"}, 2, "", "usage: fgsim MODEL"},
      {{"HP8116"}, 2, "", "fgsim: unknown model 'HP8116'"},
  };
  for (const Case &c : cases) {
    const Ended e = runToEnd(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(e.status, c.status) << what;
    EXPECT_EQ(e.out.rfind(c.outStart, 0), 0u) << what << ": " << e.out;
    EXPECT_EQ(e.err.rfind(c.errStart, 0), 0u) << what << ": " << e.err;
    if (!*c.outStart) {
      EXPECT_EQ(e.out, "") << what;
    }
    if (!*c.errStart) {
      EXPECT_EQ(e.err, "") << what;
    }
  }
}

}  // namespace
