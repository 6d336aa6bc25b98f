// programs_e2e_test.cpp - the programs' table (oracle.h) run on the serial
// line, spelled ASRL and asrl (a simulated model answering on a
// pseudo-terminal), on USB (the model behind the usbtmc stand-in) and on
// the simulated interface. VXI-11 runs the same table in lan_e2e_tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "instrument.h"
#include "oracle.h"
#include "usb_bench.h"

namespace {

using oracle::Case;
using oracle::Seen;
using oracle::Transport;

// The model answering on the line, with the row's replies in place of its
// own where it has any.
e2e::Responder playing(std::shared_ptr<sim::Instrument> model,
                       std::map<std::string, std::string> replies) {
  return [model, replies](const std::string &line, int) -> std::optional<e2e::Answer> {
    model->receive(line);
    std::string reply;
    char buf[512];
    for (size_t n; (n = model->take(buf, sizeof buf)) > 0;) reply.append(buf, n);
    auto it = replies.find(line);
    if (it != replies.end()) reply = it->second;
    if (reply.empty()) return std::nullopt;
    return e2e::Answer(reply);
  };
}

Seen seen(const e2e::Run &r) { return {r.status, r.err, r.out, std::nullopt, std::nullopt}; }

Seen onLine(const Case &c, const char *prefix) {
  std::string why;
  std::shared_ptr<sim::Instrument> model(sim::make(oracle::model(c.program), c.settings, &why));
  if (!model) {
    ADD_FAILURE() << why;
    return {};
  }
  const e2e::Run r =
      e2e::runSerialAs(oracle::binary(c.program), prefix, c.args, playing(model, c.replies));
  Seen s = seen(r);
  s.received = r.received;
  s.state = model->describe();
  return s;
}

// ondra's generator answers to the address of its usage text, velkar's to
// hexadecimal ids; every message goes out whole.
Seen onUsb(const Case &c) {
  const bool fg503 = c.program == oracle::kOndra;
  e2e::UsbBench usb(oracle::model(c.program), fg503 ? "0699" : "0957", fg503 ? "0365" : "0407",
                    fg503 ? "C020200" : "MY44012345", c.settings);
  if (!usb.ok()) {
    ADD_FAILURE() << usb.error();
    return {};
  }
  std::vector<std::string> argv{fg503 ? "USB1::1689::869::C020200::0"
                                      : "USB0::0x0957::0x0407::MY44012345"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  Seen s = seen(e2e::runPlain(oracle::binary(c.program), argv));
  s.received = usb.generator().received;
  s.state = usb.generator().model().describe();
  EXPECT_EQ(usb.generator().writesWithoutEom, 0);
  return s;
}

Seen onSim(const Case &c) {
  std::string addr = std::string("SIM::") + oracle::model(c.program);
  for (const std::string &s : c.settings) addr += "::" + s;
  std::vector<std::string> argv{addr};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return seen(e2e::runPlain(oracle::binary(c.program), argv));
}

struct Param {
  size_t row;
  Transport t;
};

// How ctest names a row's parameter: the program and its arguments, and the
// transport.
void PrintTo(const Param &p, std::ostream *os) {
  *os << oracle::label(oracle::cases()[p.row], p.row) << " on " << oracle::name(p.t);
}

std::vector<Param> params() {
  std::vector<Param> p;
  for (size_t i = 0; i < oracle::cases().size(); i++)
    for (Transport t : oracle::kTransports)
      if (t != oracle::kVxi11 && t != oracle::kSocket && (oracle::cases()[i].on & t))
        p.push_back({i, t});
  return p;
}

class Programs : public testing::TestWithParam<Param> {};

TEST_P(Programs, AsTheTableSays) {
  const Case &c = oracle::cases()[GetParam().row];
  const Transport t = GetParam().t;
  Seen s;
  if (c.argv) s = seen(e2e::runPlain(oracle::binary(c.program), *c.argv));
  else if (t == oracle::kUsb) s = onUsb(c);
  else if (t == oracle::kSim) s = onSim(c);
  else s = onLine(c, t == oracle::kAsrl ? "asrl" : "ASRL");
  oracle::expectAsTheTableSays(c, t, s);
}

INSTANTIATE_TEST_SUITE_P(Table, Programs, testing::ValuesIn(params()),
                         [](const testing::TestParamInfo<Param> &i) {
                           return oracle::label(oracle::cases()[i.param.row], i.param.row) +
                                  "_on_" + oracle::name(i.param.t);
                         });

}  // namespace
