// velkar_e2e_test.cpp - what velkar's run looks like in the VISA trace. Its
// runs on every transport are rows of the programs' table (oracle.h,
// programs_e2e_test.cpp).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "factory.h"
#include "harness.h"

namespace {

// Sine at 7 MHz: INF is sent whatever #cyc says, and the default burst
// period; the VISA trace, switched on for this run only, shows the
// generator took both.
TEST(VelkarSim, SineAbove6MHzTraced) {
  char path[] = "/tmp/velkar_traceXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  e2e::Run run = e2e::runPlain(
      "/usr/bin/env", {"VISA_TRACE=" + std::string(path), VELKAR_BIN,
                       "SIM::33220A::FREQ=7E6::FUNC=SIN", "abc", "INT", "OFF", "DEG", "0"});
  std::ifstream file(path);
  std::stringstream trace;
  trace << file.rdbuf();
  unlink(path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(trace.str().find("\"BURST:NCYCLES INF\\n\", 18) -> VI_SUCCESS"), std::string::npos)
      << trace.str();
  EXPECT_NE(trace.str().find("\"BURST:INTERNAL:PERIOD 10E-3\\n\", 28) -> VI_SUCCESS"),
            std::string::npos)
      << trace.str();
}

}  // namespace
