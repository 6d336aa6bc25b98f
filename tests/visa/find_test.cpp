// Finding resources: the search expressions, the serial lister over fake
// kernel trees (VISA_SYSFS, VISA_DEV), the find-list sessions, resource
// strings parsed without a device, and statuses described for people.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pattern.h"
#include "visa.h"

namespace {

// ---- Search expressions ---------------------------------------------------

struct MatchCase {
  // Expression handed to Pattern::compile, which must accept it before matching is tried.
  const char *pattern;
  const char *name;
  // Expected result of matching the whole name, not a part of it.
  bool matches;
};

// Each row is compiled and matched by MatchesAsTheTableSays. Ranges, classes and literal letters
// ignore case, but the negated class [^a] still refuses 'A'. The last row nests a repetition
// inside a repetition against a long name with no 'b'; the test only finishes if matching does not
// try every split of the a's.
const MatchCase kMatches[] = {
    {"?*::INSTR", "ASRL1::INSTR", true},
    {"?*::INSTR", "TCPIP0::10.0.0.5::5025::SOCKET", false},
    {"?*::INSTR", "::INSTR", true},  // ?* is any run of characters, none included
    {"?+::INSTR", "::INSTR", false},
    {"ASRL?*::INSTR", "ASRL/dev/ttyUSB0::INSTR", true},
    {"ASRL?*::INSTR", "SIM0::FG503::INSTR", false},
    {"USB?*", "USB0::0x0957::0x0407::MY44012345::INSTR", true},
    {"USB?*", "ASRL1::INSTR", false},
    {"TCPIP?*", "TCPIP0::10.0.0.5::inst0::INSTR", true},
    {"TCPIP?*", "TCPI", false},
    {"asrl?*::instr", "ASRL1::INSTR", true},  // letters in either case
    {"SIM0::FG503::INSTR", "SIM0::FG503::INSTR", true},
    {"SIM0::FG503::INSTR", "SIM0::FG503::INSTR2", false},  // the whole name
    {"SIM0::FG503", "SIM0::FG503::INSTR", false},
    {"ASRL[0-9]::INSTR", "ASRL7::INSTR", true},
    {"ASRL[0-9]::INSTR", "ASRL10::INSTR", false},
    {"ASRL[0-9]+::INSTR", "ASRL10::INSTR", true},
    {"ASRL[0-9]+::INSTR", "ASRL::INSTR", false},
    {"ASRL[0-9]+::INSTR", "ASRL/dev/ttyS0::INSTR", false},
    {"ASRL[^/]?*::INSTR", "ASRL3::INSTR", true},
    {"ASRL[^/]?*::INSTR", "ASRL/dev/ttyACM0::INSTR", false},
    {"[a-z]SRL1::INSTR", "ASRL1::INSTR", true},  // ranges in either case too
    {"ASRL1*::INSTR", "ASRL::INSTR", true},       // * repeats the one before it
    {"ASRL1*::INSTR", "ASRL111::INSTR", true},
    {"ASRL1*::INSTR", "ASRL12::INSTR", false},
    {"(ASRL|SIM)?*", "SIM0::33220A::INSTR", true},
    {"(ASRL|SIM)?*", "USB0::1::2::3::INSTR", false},
    {"ASRL1|SIM?*", "ASRL1", true},  // | takes whole sides
    {"ASRL1|SIM?*", "ASRL1::INSTR", false},
    {"ASRL1|SIM?*", "SIM0::FG503::INSTR", true},
    {"(ab)*c", "ababc", true},
    {"(ab)*c", "abac", false},
    {"(ab)+c", "c", false},
    {"\\?\\*", "?*", true},
    {"\\?\\*", "a*", false},
    {"[*?]", "?", true},
    {"[a-]", "-", true},
    {"[\\]]", "]", true},
    {"[^a]", "A", false},
    {"?", "", false},
    {"(a*)*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
};

// Runs every row of kMatches and prints the expression and the name with any failure.
TEST(SearchExpression, MatchesAsTheTableSays) {
  for (const MatchCase &c : kMatches) {
    visa::Pattern p;
    // ASSERT stops the whole test at the first expression that fails to compile, so later rows are
    // then not checked.
    ASSERT_EQ(visa::Pattern::compile(c.pattern, &p), VI_SUCCESS) << c.pattern;
    EXPECT_EQ(p.matches(c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

// Compiles each expression in bad and expects VI_ERROR_INV_EXPR, then checks the nesting limit.
TEST(SearchExpression, RefusesWhatIsNotAnExpression) {
  // kMaxNesting + 1 levels of parentheses must be refused, while deepest with exactly kMaxNesting
  // levels compiles and matches "a". That makes the limit inclusive.
  const std::string deep = std::string(visa::Pattern::kMaxNesting + 1, '(') + "a" +
                           std::string(visa::Pattern::kMaxNesting + 1, ')');
  const std::string deepest = std::string(visa::Pattern::kMaxNesting, '(') + "a" +
                              std::string(visa::Pattern::kMaxNesting, ')');
  // Empty input, a quantifier with nothing before it, an empty side of |, an empty group,
  // unbalanced parentheses, an empty or unclosed bracket, a reversed range and a trailing
  // backslash are all refused.
  const std::string bad[] = {"",   "*",   "+a",  "*::INSTR", "a|",  "|a",   "a||b", "()",
                             "(a", "a)",  "[",   "[]",       "[^]", "[z-a]", "[a",  "\\",
                             "a\\", "[a\\", deep};
  for (const std::string &expr : bad) {
    visa::Pattern p;
    EXPECT_EQ(visa::Pattern::compile(expr, &p), VI_ERROR_INV_EXPR) << expr;
  }
  visa::Pattern p;
  // A fresh Pattern is compiled here rather than reusing one from the loop above.
  EXPECT_EQ(visa::Pattern::compile(deepest, &p), VI_SUCCESS);
  EXPECT_TRUE(p.matches("a"));
}

// Row for an expression with a braced attribute clause, with the facts the match is given.
struct AttrCase {
  const char *pattern;
  const char *name;
  // Supplied by the row, not read from name; the first value is compared with VI_ATTR_INTF_TYPE
  // and the second with VI_ATTR_INTF_NUM, as the cases show.
  visa::Pattern::Facts facts;
  bool matches;
};

// The name part before the brace must match the name, and the clause must hold on the facts.
TEST(SearchExpression, AttributeExpressionsOnWhatTheNameTells) {
  // Worked case: ASRL17 with facts {4, 16} fails because 16 is 0x10, and the clause needs a number
  // below 0x10. In "SIM?*[{]{...}" the bracket class matches a literal '{', so only the second
  // brace opens a clause.
  const AttrCase cases[] = {
      {"?*{VI_ATTR_INTF_TYPE == 4}", "ASRL1::INSTR", {4, 1}, true},
      {"?*{VI_ATTR_INTF_TYPE == 4}", "SIM0::FG503::INSTR", {1, 0}, false},
      {"?*{VI_ATTR_INTF_NUM>=2&&VI_ATTR_INTF_NUM<0x10}", "ASRL2::INSTR", {4, 2}, true},
      {"?*{VI_ATTR_INTF_NUM>=2&&VI_ATTR_INTF_NUM<0x10}", "ASRL17::INSTR", {4, 16}, false},
      {"?*{VI_ATTR_INTF_NUM <= 1}", "ASRL1::INSTR", {4, 1}, true},
      {"?*{VI_ATTR_INTF_NUM > 1}", "ASRL1::INSTR", {4, 1}, false},
      {"?*{VI_ATTR_INTF_NUM != 1 || VI_ATTR_INTF_TYPE == 4}", "ASRL1::INSTR", {4, 1}, true},
      {"?*{ !(VI_ATTR_INTF_TYPE == 1) || VI_ATTR_INTF_NUM == 7 }", "SIM7::X::INSTR", {1, 7},
       true},
      {"?*{ !(VI_ATTR_INTF_TYPE == 1) || VI_ATTR_INTF_NUM == 7 }", "SIM0::X::INSTR", {1, 0},
       false},
      {"?*{!!(VI_ATTR_INTF_TYPE == 1)}", "SIM0::X::INSTR", {1, 0}, true},
      {"ASRL?*{VI_ATTR_INTF_NUM == 0}", "SIM0::X::INSTR", {1, 0}, false},  // both must hold
      {"SIM?*[{]{VI_ATTR_INTF_NUM == 0}", "SIM0::{", {1, 0}, true},
  };
  for (const AttrCase &c : cases) {
    visa::Pattern p;
    ASSERT_EQ(visa::Pattern::compile(c.pattern, &p), VI_SUCCESS) << c.pattern;
    // Any expression with a clause reports needsFacts, so callers know to pass facts to matches.
    EXPECT_TRUE(p.needsFacts()) << c.pattern;
    EXPECT_EQ(p.matches(c.name, c.facts), c.matches) << c.pattern << " against " << c.name;
  }
  // Refused clauses: empty braces, an attribute outside the two facts, a bare attribute, a missing
  // operand, a single =, text after the closing brace, unclosed braces or parentheses, a value
  // above 32 bits, a dangling &&, a clause with no name part, a clause inside a group, and
  // kMaxNesting negations in a row.
  const std::string bad[] = {
      "?*{}",
      "?*{VI_ATTR_ASRL_BAUD == 9600}",  // only read by opening the device
      "?*{VI_ATTR_INTF_NUM}",
      "?*{VI_ATTR_INTF_NUM == }",
      "?*{VI_ATTR_INTF_NUM = 1}",
      "?*{VI_ATTR_INTF_NUM == 1} ",
      "?*{VI_ATTR_INTF_NUM == 1",
      "?*{(VI_ATTR_INTF_NUM == 1}",
      "?*{VI_ATTR_INTF_NUM == 0x100000000}",
      "?*{VI_ATTR_INTF_NUM == 1 &&}",
      "{VI_ATTR_INTF_NUM == 1}",
      "(?*{VI_ATTR_INTF_NUM == 1})",
      "?*{" + std::string(visa::Pattern::kMaxNesting, '!') + "VI_ATTR_INTF_NUM == 1}",
  };
  // Each refused clause is compiled on a fresh Pattern.
  for (const std::string &expr : bad) {
    visa::Pattern p;
    EXPECT_EQ(visa::Pattern::compile(expr, &p), VI_ERROR_INV_EXPR) << expr;
  }
}

// Random expressions and names, each in a buffer of exactly its size so that
// the sanitizer sees any read past the end.
TEST(SearchExpression, AnyBytesAreSafe) {
  // A fixed seed makes any failing input repeat on every run.
  std::mt19937 rng(20261212);
  // sizeof alphabet - 1 leaves out the terminating NUL when a character is picked.
  const char alphabet[] = "?*+|()[]^-\\{}aZ:0/";
  for (int i = 0; i < 3000; ++i) {
    // Both the expression and the name are 0 to 23 bytes long, so empty inputs are included.
    std::vector<char> expr(rng() % 24), name(rng() % 24);
    // Three bytes in four come from the alphabet. The rest are any byte, including NUL and high
    // bytes.
    for (char &c : expr) c = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng());
    for (char &c : name) c = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng());
    visa::Pattern p;
    // The string_view carries the size explicitly, so no terminator follows. The match result is
    // discarded, because only a crash or a sanitizer report counts as failure.
    if (visa::Pattern::compile(std::string_view(expr.data(), expr.size()), &p) == VI_SUCCESS)
      p.matches(std::string_view(name.data(), name.size()));
  }
  // Attribute expressions from their own words, in any order.
  const char *const words[] = {"VI_ATTR_INTF_NUM", "VI_ATTR_INTF_TYPE", "==", "!=", "<", ">=",
                               "&&", "||", "!", "(", ")", "1", "0x1F", " ", "}", "{"};
  // Second pass: clauses made of 0 to 11 words joined with no spaces between them, most of which
  // fail to compile.
  for (int i = 0; i < 3000; ++i) {
    std::string text = "?*{";
    for (unsigned n = rng() % 12; n > 0; --n) text += words[rng() % (sizeof words / sizeof *words)];
    text += "}";
    // The vector copy ends the buffer exactly at the closing brace, so a read past the end lands
    // outside the allocation.
    const std::vector<char> expr(text.begin(), text.end());
    visa::Pattern p;
    // Random facts are cut to ViUInt16 to fill both fields.
    if (visa::Pattern::compile(std::string_view(expr.data(), expr.size()), &p) == VI_SUCCESS)
      p.matches("ASRL1::INSTR", {static_cast<ViUInt16>(rng()), static_cast<ViUInt16>(rng())});
  }
}

// ---- Serial lines from fake kernel trees ------------------------------------

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv, because the pointer from getenv may not
  // survive the change.
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  // Puts back the old value if the variable existed, and removes it otherwise.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char *name_;
  std::string old_;
  bool had_ = false;
};

// Marker passed as the type to tty, asking for a FIFO instead of a type file.
constexpr const char *kFifo = "(fifo)";

// A temporary folder with sys/ and dev/ below it; removed at the end.
class FakeTree {
 public:
  // mkdtemp replaces the XXXXXX in tmpl in place and creates the folder. The class/tty folder
  // under sys holds the fake ttys.
  FakeTree() {
    char tmpl[] = "/tmp/visa-find-XXXXXX";
    root = mkdtemp(tmpl);
    sys = root + "/sys";
    dev = root + "/dev";
    mkdirs(sys + "/class/tty");
    mkdirs(dev);
  }
  // Removal failure adds a non-fatal failure, so the test still reports its own results.
  ~FakeTree() {
    const std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << root;
  }
  // A tty in the kernel's tree: a device behind it or not, a port type
  // ("" for no type file, kFifo for a FIFO in its place), a device file (a
  // link to /dev/null) or not.
  void tty(const std::string &name, bool device, const std::string &type, bool node) {
    // Each tty gets its own folder, and a device subfolder marks a real device behind it.
    const std::string dir = sys + "/class/tty/" + name;
    mkdirs(dir);
    if (device) mkdirs(dir + "/device");
    // A failed ASSERT here returns only from tty; the calling test carries on.
    if (type == kFifo) ASSERT_EQ(mkfifo((dir + "/type").c_str(), 0644), 0);
    else if (!type.empty()) write(dir + "/type", type + "\n");
    // The device file is a symbolic link to /dev/null, so it resolves to a character device.
    if (node) link("/dev/null", dev + "/" + name);
  }
  // Creates the folder and its parents through the shell's mkdir -p; the path is single-quoted.
  static void mkdirs(const std::string &path) {
    const std::string cmd = "mkdir -p '" + path + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << path;
  }
  static void write(const std::string &path, const std::string &text) {
    // Creates or truncates the file, so a file written twice holds only the last text.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    // ::write names the POSIX call; without the scope the static member write would be chosen.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  // symlink fails if path already exists, so each name can be linked only once per tree.
  static void link(const std::string &target, const std::string &path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }

  // root is the temporary folder; sys and dev lie below it and are handed to VISA_SYSFS and
  // VISA_DEV.
  std::string root, sys, dev;
};

// Every name viFindRsrc and viFindNext hand out for expr.
std::vector<std::string> findAll(const char *expr, ViStatus *status = nullptr) {
  // Each call opens its own resource manager and closes it before returning.
  std::vector<std::string> names;
  ViSession rm = VI_NULL, list = VI_NULL;
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViUInt32 count = 0;
  char desc[VI_FIND_BUFLEN];
  // On success desc holds the first name and count the total number of matches.
  const ViStatus st = viFindRsrc(rm, expr, &list, &count, desc);
  if (status) *status = st;
  if (st == VI_SUCCESS) {
    names.push_back(desc);
    while (viFindNext(list, desc) == VI_SUCCESS) names.push_back(desc);
    // The number of names collected must equal the count reported by viFindRsrc.
    EXPECT_EQ(names.size(), count) << expr;
    EXPECT_EQ(viClose(list), VI_SUCCESS);
  }
  viClose(rm);
  // Empty when viFindRsrc fails; the status is given through status when it is asked for.
  return names;
}

// Replaces every occurrence of key. Each search starts at the beginning again, so value must not
// contain key.
std::string replaced(std::string text, const std::string &key, const std::string &value) {
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// One tty to create, with the same fields as FakeTree::tty.
struct TtyRow {
  const char *name;
  bool device;
  const char *type;
  bool node;
};

// One case of the lister test with the names it must list, in order.
struct ListCase {
  const char *what;
  std::vector<TtyRow> ttys;
  std::string paths;                // VISA_FIND_PATHS; {dev} and {pts} replaced
  std::vector<std::string> listed;  // {dev} and {pts} replaced
};

// A pseudo-terminal gives a real character device outside the fake tree for the {pts} path.
TEST(SerialLister, ListsRealPortsAdaptersAndTheUsersPaths) {
  const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  const std::string pts = ptsname(pty);

  // Worked cases: ttyS0 with port type 4 becomes ASRL1, while type 0 ports are left out. ttyS2 and
  // ttyS10 list as ASRL3 then ASRL11, in number order rather than text order. USB adapters sort as
  // ttyACM0, ttyUSB0, ttyUSB2, ttyUSB10. In the paths case the missing path, the regular file, the
  // repeated ttyUSB0 and odd[name are all dropped.
  const ListCase cases[] = {
      {"a UART found on ttyS0, the driver's spare ports left out",
       {{"ttyS0", true, "4", true}, {"ttyS1", true, "0", true}, {"ttyS31", true, "0", true}},
       "",
       {"ASRL1::INSTR"}},
      {"ports in number order, as ASRL<n+1>",
       {{"ttyS10", true, "4", true}, {"ttyS2", true, "4", true}},
       "",
       {"ASRL3::INSTR", "ASRL11::INSTR"}},
      {"USB adapters by their device files",
       {{"ttyUSB0", true, "", true}, {"ttyACM0", true, "", true}, {"ttyUSB10", true, "", true},
        {"ttyUSB2", true, "", true}},
       "",
       {"ASRL{dev}/ttyACM0::INSTR", "ASRL{dev}/ttyUSB0::INSTR", "ASRL{dev}/ttyUSB2::INSTR",
        "ASRL{dev}/ttyUSB10::INSTR"}},
      // Opening a FIFO to read waits for a writer: the lister must not.
      {"a FIFO where the port type should be: not waited on, the port listed",
       {{"ttyS0", true, kFifo, true}, {"ttyS1", true, "4", true}},
       "",
       {"ASRL1::INSTR", "ASRL2::INSTR"}},
      {"no device behind (virtual consoles), or no device file",
       {{"tty0", false, "", true}, {"console", false, "", true}, {"ttyUSB1", true, "", false}},
       "",
       {}},
      {"the user's paths: character devices only, each once, after the ports",
       {{"ttyUSB0", true, "", true}},
       "{pts}:/nonexistent/ttyX:{dev}/plain:{dev}/ttyUSB0:{dev}/odd[name",
       {"ASRL{dev}/ttyUSB0::INSTR", "ASRL{pts}::INSTR"}},
  };
  // Each case gets a fresh tree, so no ttys carry over between cases.
  for (const ListCase &c : cases) {
    FakeTree tree;
    for (const TtyRow &t : c.ttys) tree.tty(t.name, t.device, t.type, t.node);
    // plain and odd[name exist in every tree but are only looked at when a case names them in
    // VISA_FIND_PATHS.
    FakeTree::write(tree.dev + "/plain", "a regular file\n");
    FakeTree::link("/dev/null", tree.dev + "/odd[name");  // would not parse back
    // The three variables hold for this case only and are put back in reverse order when the loop
    // body ends.
    ScopedEnv sys("VISA_SYSFS", tree.sys), dev("VISA_DEV", tree.dev),
        paths("VISA_FIND_PATHS", replaced(replaced(c.paths, "{dev}", tree.dev), "{pts}", pts));
    std::vector<std::string> expected;
    for (const std::string &l : c.listed)
      expected.push_back(replaced(replaced(l, "{dev}", tree.dev), "{pts}", pts));
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(findAll("ASRL?*::INSTR", &st), expected) << c.what;
    // A search that lists nothing must fail with VI_ERROR_RSRC_NFOUND and not succeed with no
    // names.
    EXPECT_EQ(st, expected.empty() ? VI_ERROR_RSRC_NFOUND : VI_SUCCESS) << c.what;
  }
  // The pty stays open for all cases so {pts} stays a character device.
  close(pty);
}

// With no kernel tree, only the entries of VISA_FIND_PATHS are listed.
TEST(SerialLister, WithoutAKernelTreeListsOnlyTheUsersPaths) {
  ScopedEnv sys("VISA_SYSFS", "/nonexistent"), paths("VISA_FIND_PATHS", "/dev/null");
  EXPECT_EQ(findAll("ASRL?*"), std::vector<std::string>{"ASRL/dev/null::INSTR"});
  // A relative path is taken from the current directory.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir("/dev"), 0);
  // The empty entry between the two colons gives no name; null and zero come out as absolute /dev
  // paths.
  ScopedEnv relative("VISA_FIND_PATHS", "null::zero");
  EXPECT_EQ(findAll("ASRL?*"),
            (std::vector<std::string>{"ASRL/dev/null::INSTR", "ASRL/dev/zero::INSTR"}));
  // The working directory is put back so later tests see the same one.
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
}

// A path too long for the caller's buffer is left out, and the paths after it are still listed.
TEST(SerialLister, ANameTooLongForTheCallersBufferIsNotListed) {
  FakeTree tree;
  // Grows by 61 characters at a time until the folder path alone is at least VI_FIND_BUFLEN long,
  // so "ASRL" plus the path plus "::INSTR" cannot fit.
  std::string dir = tree.root;
  while (dir.size() < VI_FIND_BUFLEN) dir += "/" + std::string(60, 'd');
  FakeTree::mkdirs(dir);
  FakeTree::link("/dev/null", dir + "/tty");
  ScopedEnv sys("VISA_SYSFS", tree.sys), paths("VISA_FIND_PATHS", dir + "/tty:/dev/null");
  EXPECT_EQ(findAll("ASRL?*"), std::vector<std::string>{"ASRL/dev/null::INSTR"});
}

// The names found open again: ASRL<n> reaches the device file under VISA_DEV.
TEST(SerialLister, ListedPortNumbersOpenTheirDeviceFiles) {
  FakeTree tree;
  // The tty has no device file yet; one is linked to the pty below so that opening it can succeed.
  tree.tty("ttyS0", true, "4", false);
  const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  FakeTree::link(ptsname(pty), tree.dev + "/ttyS0");
  ScopedEnv sys("VISA_SYSFS", tree.sys), dev("VISA_DEV", tree.dev);
  // The one UART becomes ASRL1, and viOpen then reaches VISA_DEV/ttyS0.
  ASSERT_EQ(findAll("ASRL?*"), std::vector<std::string>{"ASRL1::INSTR"});
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  viClose(rm);
  close(pty);
}

// ---- Find lists -------------------------------------------------------------

class FindLists : public ::testing::Test {
 protected:
  // The fixture's ScopedEnv members are built before SetUp runs, so the resource manager opens
  // with no serial lines visible.
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
  void TearDown() override { viClose(rm); }
  ViSession rm = VI_NULL;
  // No serial line of this machine in the way.
  ScopedEnv sys{"VISA_SYSFS", "/nonexistent"};
  ScopedEnv paths{"VISA_FIND_PATHS", ""};
};

// The order of names is checked: FG503 first, then 33220A.
TEST_F(FindLists, TheSimulatedInstrumentsAreFoundAndOpen) {
  const std::vector<std::string> names = findAll("?*::INSTR");
  const std::vector<std::string> expected{"SIM0::FG503::INSTR", "SIM0::33220A::INSTR"};
  EXPECT_EQ(names, expected);
  for (const std::string &name : names) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS) << name;
  }
  EXPECT_EQ(findAll("SIM?*33220A?*"), std::vector<std::string>{"SIM0::33220A::INSTR"});
  // Both simulated instruments report interface type 1, so the clause keeps the whole list.
  EXPECT_EQ(findAll("?*{VI_ATTR_INTF_TYPE == 1}"), expected);
  // Overrides the fixture's empty paths until the end of this test; /dev/null then lists as a
  // serial line with type 4 and number 0.
  ScopedEnv devNull("VISA_FIND_PATHS", "/dev/null");
  EXPECT_EQ(findAll("?*::INSTR{VI_ATTR_INTF_TYPE == 4 && VI_ATTR_INTF_NUM == 0}"),
            std::vector<std::string>{"ASRL/dev/null::INSTR"});
}

TEST_F(FindLists, StatusesAndOutParameters) {
  // Out parameters start at 77 and "x", to show that a failed search resets them.
  ViSession list = 77;
  ViUInt32 count = 77;
  char desc[VI_FIND_BUFLEN] = "x";
  EXPECT_EQ(viFindRsrc(rm, "GPIB?*", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(list, VI_NULL);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(desc, "");
  // A lone * has nothing to repeat, and a null expression is refused the same way.
  EXPECT_EQ(viFindRsrc(rm, "*", &list, &count, desc), VI_ERROR_INV_EXPR);
  EXPECT_EQ(viFindRsrc(rm, nullptr, &list, &count, desc), VI_ERROR_INV_EXPR);
  // 0xDEAD is not a session, so the object itself is refused before the expression is read.
  EXPECT_EQ(viFindRsrc(0xDEAD, "?*", &list, &count, desc), VI_ERROR_INV_OBJECT);
  // Every out parameter may be left out.
  EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, nullptr, nullptr), VI_SUCCESS);
  // A null list is allowed: count and desc are still filled, here with 2 and the first name.
  EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, &count, desc), VI_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(desc, "SIM0::FG503::INSTR");
}

// A find list is a session of its own: only viFindNext and viClose apply,
// and closing its resource manager closes it.
TEST_F(FindLists, AFindListIsASessionOfItsOwn) {
  ViSession list = VI_NULL, dev = VI_NULL;
  char desc[VI_FIND_BUFLEN];
  // The list made here from "?*" holds two names, and the first is already in desc.
  ASSERT_EQ(viFindRsrc(rm, "?*", &list, nullptr, desc), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::33220A::INSTR", VI_NULL, 0, &dev), VI_SUCCESS);
  ViByte buf[8];
  ViUInt32 n = 0;
  ViUInt16 stb = 0;
  ViUInt32 tmo = 0;
  // Every operation other than viFindNext and viClose is refused on a find list, and viFindRsrc
  // and viFindNext are refused on a device session.
  EXPECT_EQ(viFindRsrc(list, "?*", nullptr, nullptr, desc), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viFindRsrc(dev, "?*", nullptr, nullptr, desc), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viFindNext(dev, desc), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viFindNext(rm, desc), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viOpen(list, "SIM::FG503::INSTR", VI_NULL, 0, &dev), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viWrite(list, buf, 1, &n), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viRead(list, buf, sizeof buf, &n), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viReadSTB(list, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viClear(list), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viFlush(list, VI_READ_BUF_DISCARD), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viSetBuf(list, VI_READ_BUF, 64), VI_ERROR_NSUP_OPER);
  // Attribute calls fail with VI_ERROR_NSUP_ATTR instead of VI_ERROR_NSUP_OPER.
  EXPECT_EQ(viSetAttribute(list, VI_ATTR_TMO_VALUE, 5), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(list, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_NSUP_ATTR);
  // Only one name is left after the one given by viFindRsrc, so the second call reports
  // VI_ERROR_RSRC_NFOUND.
  EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
  EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);

  ViSession second = VI_NULL;
  ASSERT_EQ(viFindRsrc(rm, "?*", &second, nullptr, desc), VI_SUCCESS);
  EXPECT_EQ(viClose(list), VI_SUCCESS);
  // A closed list handle is no longer a session.
  EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
  // Closing rm also closed second, so closing second again is refused.
  EXPECT_EQ(viFindNext(second, desc), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(second), VI_ERROR_INV_OBJECT);
}

// ---- Resource strings without a device ---------------------------------------

struct ParseCase {
  // Name to parse and the status both parse calls must return.
  const char *name;
  ViStatus status;
  ViUInt16 type, number;
  // Class and full form expected on success; unused when the status is a failure.
  const char *resourceClass, *expanded;
};

TEST_F(FindLists, ParseRsrcAnswersWhatASessionWould) {
  // The expanded form fills in a missing board number as 0 and upper-cases the interface and the
  // class. It keeps model settings such as FREQ=7E6, and adds ::INSTR when the class is left out.
  // A serial path gives number 0; ASRL99999 has no port and GPIB0 no configured interface.
  const ParseCase cases[] = {
      {"ASRL1::INSTR", VI_SUCCESS, VI_INTF_ASRL, 1, "INSTR", "ASRL1::INSTR"},
      {"asrl/dev/ttyUSB0::instr", VI_SUCCESS, VI_INTF_ASRL, 0, "INSTR",
       "ASRL/dev/ttyUSB0::INSTR"},
      {"SIM::33220A::FREQ=7E6::INSTR", VI_SUCCESS, VI_INTF_GPIB, 0, "INSTR",
       "SIM0::33220A::FREQ=7E6::INSTR"},
      {"SIM2::FG503::INSTR", VI_SUCCESS, VI_INTF_GPIB, 2, "INSTR", "SIM2::FG503::INSTR"},
      {"ASRL99999::INSTR", VI_ERROR_RSRC_NFOUND, 0, 0, "", ""},
      {"GPIB0::5::INSTR", VI_ERROR_INTF_NUM_NCONFIG, 0, 0, "", ""},
      {"ASRL1", VI_SUCCESS, VI_INTF_ASRL, 1, "INSTR", "ASRL1::INSTR"},  // INSTR by default
      {"SIM::33220A", VI_SUCCESS, VI_INTF_GPIB, 0, "INSTR", "SIM0::33220A::INSTR"},
      {"GPIB0::5", VI_ERROR_INTF_NUM_NCONFIG, 0, 0, "", ""},
      {"ASRL1::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
      {"FOO0::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
      {"SIM::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
      {"", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
  };
  for (const ParseCase &c : cases) {
    ViUInt16 type = 0, number = 0;
    // Buffers start as "x" so a call that leaves them unwritten shows up in the checks.
    char cls[VI_FIND_BUFLEN] = "x", expanded[VI_FIND_BUFLEN] = "x", alias[VI_FIND_BUFLEN] = "x";
    EXPECT_EQ(viParseRsrcEx(rm, c.name, &type, &number, cls, expanded, alias), c.status)
        << c.name;
    // viParseRsrc with null out parameters must give the same status as the Ex form.
    EXPECT_EQ(viParseRsrc(rm, c.name, nullptr, nullptr), c.status) << c.name;
    if (c.status != VI_SUCCESS) continue;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_STREQ(cls, c.resourceClass) << c.name;
    EXPECT_STREQ(expanded, c.expanded) << c.name;
    // No alias is known, so the alias is written as an empty string.
    EXPECT_STREQ(alias, "") << c.name;
  }
  ViUInt16 type = 0, number = 0;
  EXPECT_EQ(viParseRsrc(0xDEAD, "ASRL1::INSTR", &type, &number), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viParseRsrc(rm, nullptr, &type, &number), VI_ERROR_INV_RSRC_NAME);
  // A name whose full form cannot be handed out whole is refused, not cut.
  const std::string longName = "ASRL/" + std::string(300, 'p') + "::INSTR";
  char expanded[VI_FIND_BUFLEN];
  EXPECT_EQ(viParseRsrcEx(rm, longName.c_str(), &type, &number, nullptr, expanded, nullptr),
            VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viParseRsrc(rm, longName.c_str(), &type, &number), VI_SUCCESS);
}

// ---- Statuses for people -------------------------------------------------------

TEST_F(FindLists, StatusDescNamesTheSystemsReasonForTheLastFailure) {
  char desc[256];
  // Known statuses are described as their symbol, a colon, then a sentence.
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_TMO, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "VI_ERROR_TMO: the time-out passed before the operation completed");
  // An unknown status comes back as a warning, with the value printed in eight hex digits.
  EXPECT_EQ(viStatusDesc(rm, 0x12345, desc), VI_WARN_UNKNOWN_STATUS);
  EXPECT_STREQ(desc, "status 0x00012345: not a status of this library");
  EXPECT_EQ(viStatusDesc(rm, VI_SUCCESS, nullptr), VI_ERROR_INV_PARAMETER);

  ViSession vi = VI_NULL;
  // The failed open keeps the system's reason for the failure on the resource manager.
  ASSERT_EQ(viOpen(rm, "ASRL/nonexistent/ttyX::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "VI_ERROR_RSRC_NFOUND: no such resource is present on this system "
                     "(No such file or directory)");
  // Asked again, and after calls that succeed, the reason is still there;
  // another status gets none.
  ASSERT_EQ(viOpen(rm, "SIM::FG503::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc), VI_SUCCESS);
  EXPECT_NE(std::strstr(desc, "(No such file or directory)"), nullptr) << desc;
  // The reason is given only for the status that failed, and only through the session it failed
  // on; vi is a different session.
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_RSRC_BUSY, desc), VI_SUCCESS);
  EXPECT_EQ(std::strchr(desc, '('), nullptr) << desc;
  EXPECT_EQ(viStatusDesc(vi, VI_ERROR_RSRC_NFOUND, desc), VI_SUCCESS);
  EXPECT_EQ(std::strchr(desc, '('), nullptr) << desc;
  // A simulated model's refusal in its own words.
  ViSession none = VI_NULL;
  // An unknown simulated model is refused with its name and the list of models that exist.
  ASSERT_EQ(viOpen(rm, "SIM::NOSUCH::INSTR", VI_NULL, 0, &none), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "VI_ERROR_RSRC_NFOUND: no such resource is present on this system "
                     "(unknown model 'NOSUCH' (FG503, 33220A))");
}

}  // namespace
