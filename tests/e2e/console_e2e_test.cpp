// visa-shell end to end: every case runs the real binary against a simulated
// 33220A reached each way the project serves (in the console's own process,
// and through fgsim on a pseudo-terminal); a second table holds the cases
// that need no instrument. A new transport adds a row to kGenerators.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness.h"
#include "usb_bench.h"

extern char **environ;

namespace {

const std::string kIdn = "Agilent Technologies,33220A,SIM0000001,1.00-sim";

// No serial line or USB device of this machine in a list: an empty kernel
// tree, and no user paths but those a case names.
const std::vector<std::string> kQuietMachine{"VISA_SYSFS=/nonexistent", "VISA_FIND_PATHS="};

// A simulated 33220A as the console reaches it.
struct Generator {
  std::string address;                   // as a user writes it
  std::string listed;                    // the name list shows for it
  std::vector<std::string> listOptions;  // what list needs to show it
  std::vector<std::string> env;          // what the console's environment needs
  pid_t server = 0;                      // a process serving it, if any
  std::unique_ptr<e2e::UsbBench> usb;    // the USB stand-in serving it, if any
};

// fgsim serving a 33220A on a pseudo-terminal, its "ASRL<path>" read back.
bool startFgsim(Generator *g) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = FGSIM_BIN, arg1[] = "33220A";
  char *argv[] = {arg0, arg1, nullptr};
  const int spawned = posix_spawn(&g->server, FGSIM_BIN, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string line;
  while (spawned == 0 && line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    char buf[256];
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (line.rfind("ASRL/", 0) != 0 || line.find('\n') == std::string::npos) return false;
  g->address = line.substr(0, line.find('\n'));
  g->listed = g->address + "::INSTR";
  g->listOptions = {"--path", g->address.substr(4)};
  return true;
}

bool inProcess(Generator *g) {
  g->address = "SIM::33220A";
  g->listed = "SIM0::33220A::INSTR";
  return true;
}

// A 33220A on USB: the kernel's usbtmc driver played by a FUSE file system
// of the test's, found through a fake kernel tree.
bool onUsb(Generator *g) {
  g->usb = std::make_unique<e2e::UsbBench>("33220A", "0957", "0407", "MY44012345");
  if (!g->usb->ok()) return false;
  g->address = "USB0::0x0957::0x0407::MY44012345";
  g->listed = "USB0::0x0957::0x0407::MY44012345::0::INSTR";
  g->env = {std::string("VISA_SYSFS=") + getenv("VISA_SYSFS"),
            std::string("VISA_DEV=") + getenv("VISA_DEV")};
  return true;
}

struct GeneratorRow {
  const char *name;
  bool (*start)(Generator *g);
};

// Names the row in test listings.
void PrintTo(const GeneratorRow &row, std::ostream *os) { *os << row.name; }

const GeneratorRow kGenerators[] = {
    {"InProcess", inProcess},
    {"PseudoTerminal", startFgsim},
    {"Usb", onUsb},
};

// The quiet machine's environment with the generator's own settings in place.
std::vector<std::string> environmentFor(const Generator &g) {
  std::vector<std::string> env = g.env;
  for (const std::string &q : kQuietMachine) {
    bool replaced = false;
    for (const std::string &v : g.env)
      replaced = replaced || v.compare(0, v.find('=') + 1, q, 0, q.find('=') + 1) == 0;
    if (!replaced) env.push_back(q);
  }
  return env;
}

long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string replaced(std::string text, const std::string &key, const std::string &value) {
  for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
    text.replace(at, key.size(), value);
  return text;
}

// One run of the console. In args, out and errHas: {ADDR} is the generator's
// address, {LISTED} its listed name; the argument "{LIST}" stands for the
// options list needs to show it.
struct Case {
  const char *what;
  std::vector<std::string> args;
  std::string input;  // standard input
  int status;
  std::string out;     // standard output, exactly
  std::string errHas;  // a part of standard error ("" : standard error empty)
  std::vector<std::string> env = {};  // set in the console's environment as well
};

const Case kWithGenerator[] = {
    {"query *IDN?", {"query", "{ADDR}", "*IDN?"}, "", 0, kIdn + "\n", ""},
    {"query SYST:ERR?", {"query", "{ADDR}", "SYST:ERR?"}, "", 0, "+0,\"No error\"\n", ""},
    {"write, seen in the trace",
     {"--trace", "write", "{ADDR}", "FREQ", "2000"},
     "",
     0,
     "",
     "viWrite(0x00010002 "},
    {"write sends the text and the termination character",
     {"--trace", "write", "{ADDR}", "FREQ", "2000"},
     "",
     0,
     "",
     "\"FREQ 2000\\n\", 10) -> VI_SUCCESS"},
    {"read with nothing asked times out",
     {"-t", "100", "read", "{ADDR}"},
     "",
     3,
     "",
     "visa-shell: {ADDR}::INSTR: no reply: VI_ERROR_TMO"},
    {"shell from standard input",
     {"shell", "{ADDR}"},
     "*IDN?\nBOGUS\nSYST:ERR?\n  SYST:ERR?  \n# a comment\n\nwrite FREQ 2000\nquery FREQ?\n"
     "write *IDN?\nread\nquit\nFREQ?\n",
     0,
     kIdn + "\n-113,\"Undefined header\"\n+0,\"No error\"\n+2.000000000000000E+03\n" + kIdn +
         "\n",
     ""},
    {"a failing line in the shell sets the exit status, the rest still runs",
     {"-t", "100", "shell", "{ADDR}"},
     "read\n*IDN?\n",
     3,
     kIdn + "\n",
     "no reply: VI_ERROR_TMO"},
    {"list shows it", {"{LIST}", "list", "{LISTED}"}, "", 0, "{LISTED}\n", ""},
    {"list asks it *IDN? when told to",
     {"{LIST}", "--idn-serial", "list", "{LISTED}"},
     "",
     0,
     "{LISTED}\t" + kIdn + "\n",
     ""},
};

class Console : public ::testing::TestWithParam<GeneratorRow> {
 protected:
  void TearDown() override {
    if (g.server > 0) {
      kill(g.server, SIGTERM);
      waitpid(g.server, nullptr, 0);
      g.server = 0;
    }
    g.usb.reset();
  }
  Generator g;
};

TEST_P(Console, TalksToTheGenerator) {
  for (const Case &c : kWithGenerator) {
    g = Generator();
    ASSERT_TRUE(GetParam().start(&g)) << GetParam().name;
    const auto fill = [&](const std::string &s) {
      return replaced(replaced(s, "{ADDR}", g.address), "{LISTED}", g.listed);
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) {
      if (a == "{LIST}") args.insert(args.end(), g.listOptions.begin(), g.listOptions.end());
      else args.push_back(fill(a));
    }
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, args, environmentFor(g), c.input);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    EXPECT_EQ(run.out, fill(c.out)) << c.what;
    if (c.errHas.empty()) EXPECT_EQ(run.err, "") << c.what;
    else EXPECT_NE(run.err.find(fill(c.errHas)), std::string::npos) << c.what << "\n" << run.err;
    TearDown();
  }
}

// The status byte, triggers and service requests: the in-process model and
// USB serve them; a serial line (VI_PROT_NORMAL) has neither a status byte
// nor service requests. Standard output and error compared whole.
struct ControlCase {
  const char *what;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out, err;
  int serialStatus;  // on the serial line
  std::string serialErr;
  std::string serialOut = "";
};

const char kNoSrq[] =
    "visa-shell: {ADDR}::INSTR: cannot wait for a service request: VI_ERROR_INV_EVENT: the "
    "event type is not valid or not served by this session\n"
    "visa-shell: hint: serial lines, sockets, instruments without a status byte and USB "
    "instruments without an interrupt endpoint cannot request service\n";
const char kNoStb[] =
    "visa-shell: {ADDR}::INSTR: cannot read the status byte: VI_ERROR_NSUP_OPER: the operation "
    "is not supported by this session\n";

const ControlCase kControls[] = {
    {"a service request from *OPC, its status byte read with it and again",
     {"shell", "{ADDR}"},
     "*CLS;*ESE 1;*SRE 32;*OPC\nwait-srq 5000\nstb\n*CLS\nstb\n",
     0,
     "96\n96\n0\n",
     "",
     1,
     std::string(kNoSrq) + kNoStb + kNoStb},
    {"none comes: a time-out",
     {"wait-srq", "{ADDR}", "50"},
     "",
     3,
     "",
     "visa-shell: {ADDR}::INSTR: no service request within 50 ms\n",
     1,
     kNoSrq},
    {"the status byte alone", {"stb", "{ADDR}"}, "", 0, "0\n", "", 1, kNoStb},
    {"a trigger, in the shell too",
     {"shell", "{ADDR}"},
     "TRIG:SOUR BUS\ntrigger\nSYST:ERR?\n",
     0,
     "+0,\"No error\"\n",
     "",
     1,
     "visa-shell: {ADDR}::INSTR: cannot trigger: VI_ERROR_NSUP_OPER: the operation is not "
     "supported by this session\n",
     "+0,\"No error\"\n"},
    {"arguments the commands do not take",
     {"shell", "{ADDR}"},
     "stb 1\nwait-srq soon\nlock exclusive\n",
     2,
     "",
     "visa-shell: {ADDR}::INSTR: stb takes no argument\n"
     "visa-shell: {ADDR}::INSTR: not a valid time-out: soon\n"
     "visa-shell: {ADDR}::INSTR: lock takes nothing, 'shared' or 'shared KEY': exclusive\n",
     2,
     "visa-shell: {ADDR}::INSTR: stb takes no argument\n"
     "visa-shell: {ADDR}::INSTR: not a valid time-out: soon\n"
     "visa-shell: {ADDR}::INSTR: lock takes nothing, 'shared' or 'shared KEY': exclusive\n"},
};

TEST_P(Console, StatusByteTriggerAndServiceRequests) {
  for (const ControlCase &c : kControls) {
    g = Generator();
    ASSERT_TRUE(GetParam().start(&g)) << GetParam().name;
    const bool serial = g.server > 0;
    const auto fill = [&](const std::string &s) { return replaced(s, "{ADDR}", g.address); };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(fill(a));
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, args, environmentFor(g), c.input);
    EXPECT_EQ(run.status, serial ? c.serialStatus : c.status) << c.what << "\n" << run.err;
    EXPECT_EQ(run.out, serial ? c.serialOut : c.out) << c.what;
    EXPECT_EQ(run.err, fill(serial ? c.serialErr : c.err)) << c.what;
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Each, Console, ::testing::ValuesIn(kGenerators),
                         [](const ::testing::TestParamInfo<GeneratorRow> &i) {
                           return std::string(i.param.name);
                         });

const Case kWithoutGenerator[] = {
    {"--help", {"--help"}, "", 0, "", ""},  // standard output checked below
    {"--version", {"--version"}, "", 0, "visa-shell (benchgen) " BENCHGEN_VERSION "\n", ""},
    {"no command", {}, "", 2, "", "visa-shell: no command given\nTry 'visa-shell --help'."},
    {"unknown command", {"talk", "SIM::33220A"}, "", 2, "", "unknown command: talk"},
    {"unknown option", {"--loud", "list"}, "", 2, "", "unknown option or missing value: --loud"},
    {"a bad time-out", {"-t", "soon", "read", "SIM::33220A"}, "", 2, "", "not a time-out"},
    {"query without text", {"query", "SIM::33220A"}, "", 2, "", "query needs a TEXT"},
    {"a malformed address",
     {"query", "NOPE::X", "*IDN?"},
     "",
     2,
     "",
     "visa-shell: NOPE::X::INSTR: cannot open: VI_ERROR_INV_RSRC_NAME: the resource string is "
     "not valid\nvisa-shell: hint: addresses look like"},
    {"an absent serial line names the system's reason",
     {"query", "ASRL/nonexistent/ttyX", "*IDN?"},
     "",
     1,
     "",
     "ASRL/nonexistent/ttyX::INSTR: cannot open: VI_ERROR_RSRC_NFOUND: no such resource is "
     "present on this system (No such file or directory)"},
    {"an interface not served",
     {"query", "GPIB0::5::INSTR", "*IDN?"},
     "",
     1,
     "",
     "VI_ERROR_INTF_NUM_NCONFIG"},
    {"a full resource string is taken as it is",
     {"query", "SIM0::33220A::INSTR", "*IDN?"},
     "",
     0,
     kIdn + "\n",
     ""},
    {"no termination character: TEXT's escapes end the line, END the reply",
     {"-T", "none", "query", "SIM::33220A", "*IDN?\\n"},
     "",
     0,
     kIdn + "\n",
     ""},
    {"--no-end", {"--trace", "-E", "write", "SIM::33220A", "*CLS"}, "", 0, "",
     "viSetAttribute(0x00010002 SIM, VI_ATTR_SEND_END_EN, 0) -> VI_SUCCESS"},
    {"list shows the simulated generators",
     {"list"},
     "",
     0,
     "SIM0::FG503::INSTR\nSIM0::33220A::INSTR\n",
     ""},
    {"list --idn: no reply from the FG503 within the time-out",
     {"-i", "-t", "100", "list", "SIM?*"},
     "",
     0,
     "SIM0::FG503::INSTR\t(no reply: VI_ERROR_TMO: the time-out passed before the operation "
     "completed)\nSIM0::33220A::INSTR\t" + kIdn + "\n",
     ""},
    {"list --idn leaves serial lines alone",
     {"-i", "--path", "/dev/null", "list", "ASRL?*"},
     "",
     0,
     "ASRL/dev/null::INSTR\t(serial line: not asked; --idn-serial asks)\n",
     ""},
    {"list finds nothing", {"list", "GPIB?*"}, "", 4, "", "visa-shell: nothing matches GPIB?*"},
    {"a malformed network is a usage error",
     {"-N", "999.1.1.1/8", "list"},
     "",
     2,
     "",
     "visa-shell: not a network (ADDRESS/BITS, e.g. 192.168.1.0/24): 999.1.1.1/8\n"},
    {"a network with too many bits", {"--network=10.0.0.0/33", "list"}, "", 2, "", "not a network"},
    {"a malformed network from the environment",
     {"list"},
     "",
     2,
     "",
     "VISA_FIND_NETWORK is not a network",
     {"VISA_FIND_NETWORK=192.168.1.0/"}},
    {"list with a pattern that is not one", {"list", "*"}, "", 2, "", "VI_ERROR_INV_EXPR"},
};

TEST(ConsoleAlone, CommandLineAndFailures) {
  for (const Case &c : kWithoutGenerator) {
    std::vector<std::string> env = kQuietMachine;
    env.insert(env.end(), c.env.begin(), c.env.end());
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, c.args, env, c.input);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    if (c.what != std::string("--help")) EXPECT_EQ(run.out, c.out) << c.what;
    else EXPECT_EQ(run.out.rfind("usage: visa-shell [OPTIONS] COMMAND", 0), 0u) << run.out;
    if (c.errHas.empty()) EXPECT_EQ(run.err, "") << c.what;
    else EXPECT_NE(run.err.find(c.errHas), std::string::npos) << c.what << "\n" << run.err;
  }
}

// A serial line the user may not open: the message names the group that
// owns it, and the device file by the rule the library opens it by, for a
// line named by its path and one named by its number (ASRL1 is ttyS0 under
// VISA_DEV). The console runs as nobody against a pseudo-terminal given to
// group dialout, as Debian gives serial ports.
// A visa-shell kept running, its standard input and output ours.
class Running {
 public:
  explicit Running(const std::vector<std::string> &args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{VISA_SHELL_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VISA_SHELL_BIN, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Running() { finish(); }
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;

  bool say(const std::string &line) {
    return write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // One line of its output, without the newline ("" when none comes in 5 s).
  std::string line() {
    std::string got;
    char c = 0;
    for (pollfd p{out_, POLLIN, 0}; poll(&p, 1, 5000) == 1 && read(out_, &c, 1) == 1 && c != '\n';)
      got += c;
    return got;
  }
  // Ends its input and waits for it: the exit status, or -1.
  int finish() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    in_ = out_ = -1;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
};

// Two programs on one instrument: while one holds a shared lock, another
// is refused at once, waits out its time-out for a lock of its own, and
// with the key shares the lock and talks. The locks hold across the
// machine: an address of this test's own keeps other tests' sessions out.
TEST(ConsoleLocks, AnotherProgramIsRefusedUnlessItHasTheKey) {
  const char *const kLocked = "SIM::33220A::FREQ=1234.5";
  const std::string at = "visa-shell: " + std::string(kLocked) + "::INSTR: ";
  Running holder({"shell", kLocked});
  ASSERT_TRUE(holder.say("lock shared\n"));
  const std::string key = holder.line();
  ASSERT_FALSE(key.empty());
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
  } cases[] = {
      {"refused at once",
       {"query", kLocked, "*IDN?"},
       "",
       1,
       "",
       at + "cannot write: VI_ERROR_RSRC_LOCKED: the resource is locked by another session\n"
       "visa-shell: hint: another session or program holds a lock on the instrument\n"},
      {"--lock waits out its time-out",
       {"--lock", "-t", "50", "stb", kLocked},
       "",
       3,
       "",
       at + "cannot lock: VI_ERROR_TMO: the time-out passed before the operation completed\n"
       "visa-shell: hint: another session or program holds a lock on the instrument\n"},
      {"with the key",
       {"shell", kLocked},
       "lock shared " + key + "\n*IDN?\nunlock\nunlock\n",
       1,
       key + "\n" + kIdn + "\n",
       at + "cannot unlock: VI_ERROR_SESN_NLOCKED: the session holds no lock on the resource\n"},
  };
  for (const auto &c : cases) {
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, c.args, kQuietMachine, c.input);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
  EXPECT_EQ(holder.finish(), 0);
  // Its lock went with it.
  const e2e::Run run =
      e2e::runWith(VISA_SHELL_BIN, {"--lock", "query", kLocked, "*IDN?"}, kQuietMachine, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kIdn + "\n");
}

TEST(ConsoleAlone, PermissionRefusedNamesTheGroup) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to hand the line to another user";
  const group *dialout = getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string path = ptsname(master);
  ASSERT_EQ(chown(path.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  char dev[] = "/tmp/visa-shell-dev-XXXXXX";
  ASSERT_NE(mkdtemp(dev), nullptr);
  ASSERT_EQ(chmod(dev, 0755), 0);
  const std::string ttyS0 = std::string(dev) + "/ttyS0";
  ASSERT_EQ(symlink(path.c_str(), ttyS0.c_str()), 0);
  const struct {
    std::string address, device;
  } kLines[] = {{"ASRL" + path, path}, {"ASRL1", ttyS0}};
  for (const auto &line : kLines) {
    std::vector<std::string> env = kQuietMachine;
    env.push_back(std::string("VISA_DEV=") + dev);
    const e2e::Run run = e2e::runWith(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", VISA_SHELL_BIN, "query",
         line.address, "*IDN?"},
        env, "");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(line.address + "::INSTR: cannot open: VI_ERROR_RSRC_BUSY: the "
                           "resource is there but cannot be opened now (Permission denied)\n"
                           "visa-shell: hint: members of group dialout may use " +
                           line.device + ": sudo adduser $USER dialout, then log in again\n"),
              std::string::npos)
        << run.err;
  }
  unlink(ttyS0.c_str());
  rmdir(dev);
  close(master);
}

// A USB instrument the user may not open: the message names the udev rule
// that grants access. The console runs as nobody; the device file, in a fake
// kernel tree, is root's alone.
TEST(ConsoleAlone, UsbPermissionRefusedNamesTheUdevRule) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to keep the device file from another user";
  standin::FakeTree tree;
  tree.add({"1-2", "0957", "0407", "MY44012345", {{0, "usbtmc0"}}});
  tree.addDeviceFile("usbtmc0", 0600);
  const e2e::Run run = e2e::runWith(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", VISA_SHELL_BIN, "query",
       "USB0::0x0957::0x0407::MY44012345", "*IDN?"},
      {"VISA_SYSFS=" + tree.sys(), "VISA_DEV=" + tree.dev(), "VISA_FIND_PATHS="}, "");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("USB0::0x0957::0x0407::MY44012345::INSTR: cannot open: "
                         "VI_ERROR_RSRC_BUSY"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("visa-shell: hint: install the udev rule udev/60-usbtmc.rules"),
            std::string::npos)
      << run.err;
}

// An instrument that talks without end: a pseudo-terminal whose far side
// sends "x" for as long as the case runs, with no termination character and
// no END.
class Stream {
 public:
  Stream() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    writer_ = std::thread([this] {
      const std::string xs(4096, 'x');
      while (!stop_) {
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        // No one has the line open (POLLHUP): look again shortly.
        if (!(p.revents & POLLOUT) || write(master_, xs.data(), xs.size()) < 0)
          poll(nullptr, 0, 10);
      }
    });
  }
  ~Stream() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (master_ >= 0) close(master_);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  const std::string &path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Each command ends within its one time-out however the reply is cut up: a
// stream that never ends is a time-out, shown as far as it came. {STREAM} is
// the stream's address.
const Case kAgainstAStream[] = {
    {"read", {"-t", "300", "read", "{STREAM}"}, "", 3, "", "the reply did not end: VI_ERROR_TMO"},
    {"query", {"-t", "300", "query", "{STREAM}", "*IDN?"}, "", 3, "", "the reply did not end"},
    {"no termination character", {"-T", "none", "-t", "300", "read", "{STREAM}"}, "", 3, "",
     "the reply did not end"},
    {"a read in a shell from standard input", {"-t", "300", "shell", "{STREAM}"}, "read\nquit\n",
     3, "", "the reply did not end"},
};

TEST(ConsoleAlone, AStreamWithoutEndTimesOut) {
  for (const Case &c : kAgainstAStream) {
    Stream stream;
    ASSERT_FALSE(stream.path().empty());
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(replaced(a, "{STREAM}", "ASRL" + stream.path()));
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, args, kQuietMachine, c.input, 10000);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    EXPECT_GT(run.out.size(), 1u) << c.what;
    EXPECT_EQ(run.out.find_first_not_of('x'), run.out.size() - 1) << c.what;
    EXPECT_EQ(run.out.back(), '\n') << c.what;
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << c.what << "\n" << run.err;
  }
}

// ---- At a terminal -----------------------------------------------------------------

// The console's shell on a pseudo-terminal of its own, as a user has it:
// keys typed (Ctrl-C is the byte 0x03, which the terminal turns into
// SIGINT), the screen read until a text shows.
class Terminal {
 public:
  Terminal(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> argv{VISA_SHELL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (const std::string &a : argv) cargs.push_back(const_cast<char *>(a.c_str()));
    cargs.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // As a login shell starts it: Ctrl-C neither blocked nor ignored
      // (ctest may hand down either).
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGINT, SIG_DFL);
      for (const std::string &v : env) putenv(const_cast<char *>(v.c_str()));
      execv(VISA_SHELL_BIN, cargs.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  // Types keys. Apart from Ctrl-C (a signal in any mode), keys wait until
  // the line editor has the terminal (not in canonical mode: a Ctrl-D typed
  // ahead before it would be an end of file the editor never sees), as a
  // user who types after the prompt.
  void type(const std::string &keys) {
    if (keys.empty()) return;
    for (int polls = 0; keys != "\x03" && polls < 500; ++polls) {
      termios t{};
      if (tcgetattr(master_, &t) != 0 || !(t.c_lflag & ICANON)) break;
      poll(nullptr, 0, 10);
    }
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      screen_ += "[cannot type]";
  }
  // Reads until `text` shows after what was already matched (true), the
  // shell ends or 5 s pass (false).
  bool waitFor(const std::string &text) {
    for (int polls = 0; polls < 100; ++polls) {
      const std::size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) < 0) return false;
      char buf[4096];
      const ssize_t n = p.revents ? read(master_, buf, sizeof buf) : 0;
      if (n < 0) return false;  // the shell has ended and closed the terminal
      screen_.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }
  // The exit status once the shell has ended (within 5 s), else -1. What
  // it still prints is read meanwhile.
  int status() {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    const long long end = nowMs() + 5000;
    int st = -1;
    for (long long left; st < 0 && (left = end - nowMs()) > 0;) {
      pollfd p[2] = {{pidfd, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(p, master_ >= 0 ? 2 : 1, static_cast<int>(left)) < 0) break;
      if (p[1].revents) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          screen_.append(buf, static_cast<std::size_t>(n));
        } else {  // the terminal's far side is closed
          close(master_);
          master_ = -1;
        }
      }
      int w = 0;
      if (p[0].revents && waitpid(pid_, &w, 0) == pid_) {
        pid_ = 0;
        st = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
      }
    }
    close(pidfd);
    return st;
  }
  const std::string &screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

// The lines of a history file, without the editline library's first line.
const char kHistoryHeader[] = "_HiStOrY_V2_\n";
std::string historyText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.rfind(kHistoryHeader, 0) == 0 ? all.substr(sizeof kHistoryHeader - 1) : "(" + all + ")";
}

// A session at the terminal: keys typed and what must show before the
// next keys, then the exit status and the history file's text.
struct Key {
  std::string type;
  std::string shows;
};
struct TerminalCase {
  const char *what;
  std::vector<std::string> args;
  std::vector<Key> keys;
  int status;
  std::string history;
};

const std::string kPrompt = "SIM::33220A::INSTR> ";
const char kCtrlC[] = "\x03";
const char kCtrlD[] = "\x04";

const TerminalCase kAtTerminal[] = {
    {"Ctrl-C drops the line being typed",
     {"shell", "SIM::33220A"},
     {{"", kPrompt}, {"SYST:ERR", ""}, {kCtrlC, kPrompt}, {"SYST:ERR?\r", "+0,\"No error\""},
      {"", kPrompt}, {kCtrlD, ""}},
     0,
     "SYST:ERR?\n"},
    {"Ctrl-C gives up a pending read well before its time-out; the session goes on",
     {"-t", "60000", "shell", "SIM::33220A"},
     {{"", kPrompt}, {"read\r", "read\r\n"}, {kCtrlC, "read given up (Ctrl-C)\r\n"},
      {"", kPrompt}, {"*IDN?\r", kIdn}, {"", kPrompt}, {"quit\r", ""}},
     0,
     "read\n*IDN?\nquit\n"},
    {"Ctrl-C gives up a wait for a service request; one that comes is waited for",
     {"-t", "60000", "shell", "SIM::33220A"},
     {{"", kPrompt}, {"wait-srq\r", "wait-srq\r\n"}, {kCtrlC, "wait given up (Ctrl-C)\r\n"},
      {"", kPrompt}, {"*CLS;*ESE 1;*SRE 32;*OPC\r", kPrompt}, {"wait-srq\r", "96"},
      {"", kPrompt}, {kCtrlD, ""}},
     0,
     "wait-srq\n*CLS;*ESE\\0401;*SRE\\04032;*OPC\nwait-srq\n"},  // the file writes a blank as \040
    {"Ctrl-C at an empty prompt, then Ctrl-D ends",
     {"shell", "SIM::33220A"},
     {{"", kPrompt}, {kCtrlC, kPrompt}, {kCtrlC, kPrompt}, {kCtrlD, ""}},
     0,
     ""},
    {"a time-out at the terminal is still one time-out: read in slices, reported once",
     {"-t", "300", "shell", "SIM::33220A"},
     {{"", kPrompt}, {"read\r", "no reply: VI_ERROR_TMO"}, {"", kPrompt}, {kCtrlD, ""}},
     3,
     "read\n"},
};

class AtTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/visa-shell-home-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home = dir;
  }
  void TearDown() override {
    const std::string rm = "rm -rf '" + home + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }
  // Runs one case with the environment given.
  void run(const TerminalCase &c, const std::vector<std::string> &env) {
    Terminal t(c.args, env);
    EXPECT_TRUE(t.started()) << c.what;
    for (const Key &k : c.keys) {
      t.type(k.type);
      if (k.shows.empty()) continue;
      EXPECT_TRUE(t.waitFor(k.shows)) << c.what << ": " << k.shows << " not shown in\n"
                                      << t.screen();
    }
    EXPECT_EQ(t.status(), c.status) << c.what << "\n" << t.screen();
  }
  std::string home;
};

TEST_F(AtTerminal, CtrlCAndCtrlDAndHistoryUnderTheStateFolder) {
  for (const TerminalCase &c : kAtTerminal) {
    const std::string state = home + "/state-" + std::to_string(&c - kAtTerminal);
    run(c, {"HOME=" + home, "XDG_STATE_HOME=" + state, "VISA_SYSFS=/nonexistent"});
    EXPECT_EQ(historyText(state + "/visa-shell/history"), c.history) << c.what;
  }
}

// Without XDG_STATE_HOME the history goes under ~/.local/state, and a
// history of earlier versions (~/.visa_shell_history) is taken up once.
TEST_F(AtTerminal, HistoryWithoutAStateFolder) {
  std::ofstream(home + "/.visa_shell_history") << kHistoryHeader << "*RST\n";
  const TerminalCase c = {"history", {"shell", "SIM::33220A"}, {{"", kPrompt},
                          {"*IDN?\r", kIdn}, {"", kPrompt}, {kCtrlD, ""}}, 0, ""};
  run(c, {"HOME=" + home, "XDG_STATE_HOME=", "VISA_SYSFS=/nonexistent"});
  EXPECT_EQ(historyText(home + "/.local/state/visa-shell/history"), "*RST\n*IDN?\n");
}

// On USB a read that times out aborts its transfer, and the instrument drops
// the reply it was making: the shell reads such a reply whole, not in the
// slices it uses elsewhere to see Ctrl-C, or no reply slower than one slice
// would ever come.
TEST_F(AtTerminal, SlowUsbReplyArrivesWhole) {
  Generator g;
  ASSERT_TRUE(onUsb(&g)) << g.usb->error();
  g.usb->generator().replyNeedsMs = 500;
  const std::string prompt = g.address + "::INSTR> ";
  const TerminalCase c = {"a reply on USB that takes 500 ms",
                          {"-t", "2000", "shell", g.address},
                          {{"", prompt}, {"*IDN?\r", kIdn}, {"", prompt}, {kCtrlD, ""}},
                          0,
                          ""};
  std::vector<std::string> env = g.env;
  env.insert(env.end(), {"HOME=" + home, "XDG_STATE_HOME=" + home + "/state"});
  run(c, env);
}

}  // namespace
