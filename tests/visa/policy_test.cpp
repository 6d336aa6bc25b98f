// The session's policy over any transport, driven through a scripted one:
// how reads end (END, termination character, VI_ATTR_ASRL_END_IN, count,
// bytes before a failure), END on writes, the one place that answers
// VI_ERROR_NSUP_OPER, and the attribute table's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attributes.h"
#include "scripted_fixture.h"
#include "visa.h"

namespace {

// Each test opens its sessions on the fixture's rm through scripted::open. The Script passed in
// describes the transport and records every call the transport receives in calls.
class Policy : public ScriptedRm {};

// One viRead result, either as a table expectation or as what readOnce observed. When observed,
// tookAtMost holds the measured elapsed time, not a bound.
struct Read {
  ViStatus status;
  std::string bytes;
  visa::Millis tookAtMost = 0;  // ms on the scripted clock; 0: not checked
};

// Calls viRead once and keeps only the n bytes viRead reports, so the expected strings compare
// exactly what was returned. Elapsed time is the difference on scripted::g_now, the scripted
// clock, not wall time.
Read readOnce(ViSession vi, ViUInt32 count = 100) {
  std::vector<ViByte> buf(count + 1);
  ViUInt32 n = 12345;
  const visa::Millis start = scripted::g_now;
  const ViStatus st = viRead(vi, buf.data(), count, &n);
  return {st, std::string(reinterpret_cast<char *>(buf.data()), n), scripted::g_now - start};
}

TEST_F(Policy, ReadsEndByEndTermCharCountOrFailureKeepingEveryByte) {
  using scripted::Chunk;
  // A chunk with no bytes and no END that fails with the time-out; it ends a read after the bytes
  // placed before it.
  const Chunk tmo{"", false, VI_ERROR_TMO};
  // A device that sends a byte every 40 ms and never ends its message.
  const std::vector<Chunk> trickle(100, Chunk{"x", false, VI_SUCCESS, false, 40});
  // One scripted session: its interface type, the attributes set before the first read, the
  // transport's chunks in order, the count given to every viRead, and the expected results of
  // consecutive reads.
  struct Case {
    const char *what;
    ViUInt16 intf;
    std::vector<std::pair<ViAttr, ViAttrState>> attrs;
    std::vector<Chunk> chunks;
    ViUInt32 count;
    std::vector<Read> reads;  // successive viRead results
  };
  // Bytes left over by one read are what the next read sees. With count 4 and "abcdef" failing
  // with a time-out, the first read stops at "abcd" with VI_SUCCESS_MAX_CNT, and the second
  // returns "ef" with the time-out. In the trickle cases, a 100 ms time-out gets bytes at 40, 80
  // and 120 ms, so "xxx" per read; 1000 ms gives 25 bytes. Chunks at 90 and 110 ms pass the 100 ms
  // deadline, so "ef" and its END wait for the next read.
  const Case cases[] = {
      {"END on the last byte", VI_INTF_TCPIP, {}, {{"abc", true}}, 100, {{VI_SUCCESS, "abc"}}},
      {"END at a chunk boundary",
       VI_INTF_TCPIP,
       {},
       {{"ab", false}, {"cd", true}},
       100,
       {{VI_SUCCESS, "abcd"}}},
      {"empty message", VI_INTF_TCPIP, {}, {{"", true}}, 100, {{VI_SUCCESS, ""}}},
      {"bytes, then the time-out", VI_INTF_TCPIP, {}, {{"ab", false}, tmo}, 100,
       {{VI_ERROR_TMO, "ab"}}},
      {"bytes with the time-out", VI_INTF_TCPIP, {}, {{"ab", false, VI_ERROR_TMO}}, 100,
       {{VI_ERROR_TMO, "ab"}}},
      {"bytes with a lost connection",
       VI_INTF_TCPIP,
       {},
       {{"ab", false, VI_ERROR_CONN_LOST}},
       100,
       {{VI_ERROR_CONN_LOST, "ab"}}},
      {"bytes with the time-out, more than asked",
       VI_INTF_TCPIP,
       {},
       {{"abcdef", false, VI_ERROR_TMO}},
       4,
       {{VI_SUCCESS_MAX_CNT, "abcd"}, {VI_ERROR_TMO, "ef"}}},
      {"termination character enabled",
       VI_INTF_TCPIP,
       {{VI_ATTR_TERMCHAR_EN, VI_TRUE}},
       {{"ab\ncd", true}},
       100,
       {{VI_SUCCESS_TERM_CHAR, "ab\n"}, {VI_SUCCESS, "cd"}}},
      {"termination character not enabled",
       VI_INTF_TCPIP,
       {},
       {{"ab\ncd", true}},
       100,
       {{VI_SUCCESS, "ab\ncd"}}},
      {"another termination character",
       VI_INTF_TCPIP,
       {{VI_ATTR_TERMCHAR_EN, VI_TRUE}, {VI_ATTR_TERMCHAR, ';'}},
       {{"a\nb;c", true}},
       100,
       {{VI_SUCCESS_TERM_CHAR, "a\nb;"}, {VI_SUCCESS, "c"}}},
      {"serial line: END_IN ends at the termination character by default",
       VI_INTF_ASRL,
       {},
       {{"ab\ncd", false}},
       100,
       {{VI_SUCCESS_TERM_CHAR, "ab\n"}}},
      {"serial line: END_IN none",
       VI_INTF_ASRL,
       {{VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE}},
       {{"ab\ncd", false}, tmo},
       100,
       {{VI_ERROR_TMO, "ab\ncd"}}},
      {"serial line: END_IN none, termination character enabled",
       VI_INTF_ASRL,
       {{VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE}, {VI_ATTR_TERMCHAR_EN, VI_TRUE}},
       {{"ab\ncd", false}},
       100,
       {{VI_SUCCESS_TERM_CHAR, "ab\n"}}},
      {"count", VI_INTF_TCPIP, {}, {{"abcdef", true}}, 4,
       {{VI_SUCCESS_MAX_CNT, "abcd"}, {VI_SUCCESS, "ef"}}},
      // One deadline for the whole read, whatever the device sends: the
      // transport is not asked again once it passed.
      {"a byte every 40 ms: the time-out ends the read with the bytes",
       VI_INTF_TCPIP,
       {{VI_ATTR_TMO_VALUE, 100}},
       trickle,
       100,
       {{VI_ERROR_TMO, "xxx", 120}, {VI_ERROR_TMO, "xxx", 120}}},
      {"a byte every 40 ms on a serial line without END_IN",
       VI_INTF_ASRL,
       {{VI_ATTR_TMO_VALUE, 1000}, {VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE}},
       trickle,
       100,
       {{VI_ERROR_TMO, std::string(25, 'x'), 1000}}},
      {"the end comes after the deadline: still the time-out",
       VI_INTF_TCPIP,
       {{VI_ATTR_TMO_VALUE, 100}},
       {{"ab", false, VI_SUCCESS, false, 90}, {"cd", false, VI_SUCCESS, false, 20}, {"ef", true}},
       100,
       {{VI_ERROR_TMO, "abcd", 110}, {VI_SUCCESS, "ef", 0}}},
  };
  for (const Case &c : cases) {
    scripted::Script script;
    script.intfType = c.intf;
    script.chunks.assign(c.chunks.begin(), c.chunks.end());
    const ViSession vi = scripted::open(rm, &script);
    ASSERT_NE(vi, static_cast<ViSession>(VI_NULL)) << c.what;
    for (const auto &a : c.attrs) ASSERT_EQ(viSetAttribute(vi, a.first, a.second), VI_SUCCESS) << c.what;
    // Reads run in order on one session, so the expectation at index i depends on what earlier
    // reads consumed.
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const Read r = readOnce(vi, c.count);
      EXPECT_EQ(r.status, c.reads[i].status) << c.what << ", read " << i << std::hex;
      EXPECT_EQ(r.bytes, c.reads[i].bytes) << c.what << ", read " << i;
      // A zero bound means the case does not check timing.
      if (c.reads[i].tookAtMost > 0) {
        EXPECT_LE(r.tookAtMost, c.reads[i].tookAtMost) << c.what << ", read " << i;
      }
    }
    viClose(vi);
  }
}

// The first read runs with the termination character disabled, the second after enabling it with
// 0x0D. The expected calls show the transport is asked for up to 4096 bytes although viRead asked
// for 100, and is given the character only when it is enabled.
TEST_F(Policy, ReadRequestCarriesTheTerminationCharacterOnlyWhenEnabled) {
  scripted::Script script;
  script.chunks = {{"a", true}, {"b", true}};
  const ViSession vi = scripted::open(rm, &script);
  readOnce(vi);
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x0D);
  readOnce(vi);
  EXPECT_EQ(script.calls,
            (std::vector<std::string>{"receive(max=4096,noterm)", "receive(max=4096,term=0x0D)"}));
  viClose(vi);
}

// SEND_END_EN starts true, as the first write's "end" shows. After it is set false, the next write
// goes without END, and reading the attribute back (preset 9) confirms the stored value.
TEST_F(Policy, WritesEndAsSendEndEnSays) {
  scripted::Script script;
  const ViSession vi = scripted::open(rm, &script);
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>("A\n"), 2, &n), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(viWrite(vi, reinterpret_cast<const ViByte *>("B"), 1, &n), VI_SUCCESS);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"send(\"A\n\",end)", "send(\"B\",noend)"}));
  ViUInt16 on = 9;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_SEND_END_EN, &on), VI_SUCCESS);
  EXPECT_EQ(on, VI_FALSE);
  viClose(vi);
}

// With default caps, viReadSTB and viClear fail with VI_ERROR_NSUP_OPER, and the empty calls list
// proves the transport was never called. With both caps set, the same calls reach the transport in
// order, and the status byte comes from the script.
TEST_F(Policy, WhatTheTransportCannotDoIsRefusedBeforeItIsAsked) {
  scripted::Script none;
  const ViSession vi = scripted::open(rm, &none);
  ViUInt16 stb = 7;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viClear(vi), VI_ERROR_NSUP_OPER);
  EXPECT_TRUE(none.calls.empty());
  viClose(vi);

  scripted::Script all;
  all.caps.statusByte = all.caps.clear = true;
  all.stb = 0x51;
  const ViSession vj = scripted::open(rm, &all);
  EXPECT_EQ(viReadSTB(vj, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x51);
  EXPECT_EQ(viClear(vj), VI_SUCCESS);
  EXPECT_EQ(all.calls, (std::vector<std::string>{"stb", "clear"}));
  viClose(vj);
}

// Every row of the attribute table on sessions of two interfaces: written at
// its own width and no wider, read-only where it says, no value past its
// range, absent from interfaces that do not have it.
TEST_F(Policy, AttributeTableWidthsRangesAndReadOnly) {
  // The same walk runs on a serial and a LAN session, since an attribute's interfaces bits decide
  // whether it exists there.
  for (ViUInt16 intf : {VI_INTF_ASRL, VI_INTF_TCPIP}) {
    scripted::Script script;
    script.intfType = intf;
    const ViSession vi = scripted::open(rm, &script);
    for (const visa::AttrInfo *a = visa::attrBegin(); a != visa::attrEnd(); ++a) {
      const bool has = (a->interfaces & visa::intfBit(intf)) != 0;
      // Eight guard bytes past the longest string, all 0xEE, so any byte the get writes beyond the
      // attribute's width shows in the check below.
      unsigned char buf[visa::kMaxAttrString + 8];
      std::memset(buf, 0xEE, sizeof buf);
      const ViStatus got = viGetAttribute(vi, a->id, buf);
      if (!has) {
        EXPECT_EQ(got, VI_ERROR_NSUP_ATTR) << a->name << " on " << intf;
        EXPECT_EQ(viSetAttribute(vi, a->id, a->defaultValue), VI_ERROR_NSUP_ATTR) << a->name;
        continue;
      }
      if (a->keeper == visa::Keeper::Transport) continue;  // the scripted one keeps none
      ASSERT_EQ(got, VI_SUCCESS) << a->name;
      // A string's width is its length plus the final zero. If no zero lies within kMaxAttrString
      // bytes, strnlen returns kMaxAttrString, w becomes one more, and the assert below fails.
      const bool text = a->width == visa::Width::String;
      const unsigned w = text ? static_cast<unsigned>(strnlen(reinterpret_cast<char *>(buf),
                                                               visa::kMaxAttrString) + 1)
                              : visa::widthBytes(a->width);
      ASSERT_LE(w, visa::kMaxAttrString) << a->name << ": no final zero";
      for (unsigned i = w; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], 0xEE) << a->name << " wrote byte " << i;
      // v starts at zero so a narrower value fills only its low bytes; for example, a 2-byte value
      // of 1 copies 01 00 and leaves the rest zero.
      if (a->keeper == visa::Keeper::Session && !text) {
        ViAttrState v = 0;
        std::memcpy(&v, buf, w);  // little-endian
        EXPECT_EQ(v, a->defaultValue) << a->name;
      }
      // Read-only attributes refuse any set, here 0, and have no range to test.
      if (a->readOnly) {
        EXPECT_EQ(viSetAttribute(vi, a->id, 0), VI_ERROR_ATTR_READONLY) << a->name;
        continue;
      }
      // All ones marks an attribute with no upper bound, where maxValue + 1 would wrap to 0; only
      // bounded attributes are tried one past their maximum.
      if (a->maxValue != ~ViAttrState{0}) {  // else every value is taken
        EXPECT_EQ(viSetAttribute(vi, a->id, a->maxValue + 1), VI_ERROR_NSUP_ATTR_STATE)
            << a->name;
      }
    }
    viClose(vi);
  }
}

// A serial session's END_IN refuses the last-bit and break modes and accepts none, which the get
// then returns over the preset 9.
TEST_F(Policy, SerialEndInTakesOnlyWhatALineCanMark) {
  scripted::Script script;
  script.intfType = VI_INTF_ASRL;
  const ViSession vi = scripted::open(rm, &script);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  ViUInt16 v = 9;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_END_IN, &v), VI_SUCCESS);
  EXPECT_EQ(v, VI_ASRL_END_NONE);
  viClose(vi);
}

}  // namespace
