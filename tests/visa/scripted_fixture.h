// Fixtures for tests over scripted transports: a resource manager on the
// scripted clock, and one device session over a script that serves device
// clear.
#pragma once

#include <gtest/gtest.h>

#include "scripted_transport.h"
#include "visa.h"

class ScriptedRm : public ::testing::Test {
 protected:
  void SetUp() override {
    old = visa::setClock(scripted::now);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    viClose(rm);
    visa::setClock(old);
  }
  ViSession rm = VI_NULL;
  visa::ClockFn old = nullptr;
};

class ScriptedSession : public ScriptedRm {
 protected:
  void SetUp() override {
    ScriptedRm::SetUp();
    script.caps.clear = true;
    vi = scripted::open(rm, &script);
    ASSERT_NE(vi, VI_NULL);
  }
  void TearDown() override {
    viClose(vi);
    ScriptedRm::TearDown();
  }
  scripted::Script script;
  ViSession vi = VI_NULL;
};
