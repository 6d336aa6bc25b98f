// visa-shell end to end: every case runs the real binary against a simulated
// 33220A reached each way the project serves (in the console's own process,
// and through fgsim on a pseudo-terminal); a second table holds the cases
// that need no instrument. A new transport adds a row to kGenerators.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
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
    {"list with a pattern that is not one", {"list", "*"}, "", 2, "", "VI_ERROR_INV_EXPR"},
};

TEST(ConsoleAlone, CommandLineAndFailures) {
  for (const Case &c : kWithoutGenerator) {
    const e2e::Run run = e2e::runWith(VISA_SHELL_BIN, c.args, kQuietMachine, c.input);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    if (c.what != std::string("--help")) EXPECT_EQ(run.out, c.out) << c.what;
    else EXPECT_EQ(run.out.rfind("usage: visa-shell [OPTIONS] COMMAND", 0), 0u) << run.out;
    if (c.errHas.empty()) EXPECT_EQ(run.err, "") << c.what;
    else EXPECT_NE(run.err.find(c.errHas), std::string::npos) << c.what << "\n" << run.err;
  }
}

// A serial line the user may not open: the message names the group that
// owns it. The console runs as nobody against a pseudo-terminal given to
// group dialout, as Debian gives serial ports.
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
  const e2e::Run run = e2e::runWith(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", VISA_SHELL_BIN, "query",
       "ASRL" + path, "*IDN?"},
      kQuietMachine, "");
  close(master);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("ASRL" + path + "::INSTR: cannot open: VI_ERROR_RSRC_BUSY: the resource "
                         "is there but cannot be opened now (Permission denied)\n"
                         "visa-shell: hint: members of group dialout may use " +
                         path + ": sudo adduser $USER dialout, then log in again\n"),
            std::string::npos)
      << run.err;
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

}  // namespace
