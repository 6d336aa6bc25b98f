// The calls beyond reading and writing on every kind of interface, through
// a scripted transport (serial and socket byte streams, a message device)
// and the SIM transport: viAssertTrigger, viGpibControlREN, viReadSTB with
// the IEEE 488.2 strings, viUsbControlIn/Out off USB, viWriteFromFile; and
// the read-only and user attributes every session has.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "attributes.h"
#include "fake_model.h"
#include "scripted_fixture.h"
#include "statuses.h"
#include "visa.h"

namespace {

// Falls back to the decimal number when statusName has no name for the status, so every status
// still compares as text against the expected strings.
std::string name(ViStatus st) {
  const char *n = visa::statusName(st);
  return n ? n : std::to_string(st);
}

class Operations : public ScriptedRm {};

// BadProtocol and BadMode pass arguments the session must refuse; the others are valid requests
// whose outcome depends on the interface and its capabilities.
enum class Call { Trigger, BadProtocol, Ren, BadMode, Stb, UsbIn };

// Makes one call; its status and, for viReadSTB, the byte.
std::string call(ViSession vi, Call c) {
  switch (c) {
    case Call::Trigger: return name(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT));
    // VI_TRIG_PROT_ON is not the default protocol; the table expects VI_ERROR_INV_PROT here,
    // before the transport is asked anything.
    case Call::BadProtocol: return name(viAssertTrigger(vi, VI_TRIG_PROT_ON));
    case Call::Ren: return name(viGpibControlREN(vi, VI_GPIB_REN_ASSERT_ADDRESS));
    // One past VI_GPIB_REN_ADDRESS_GTL, the last mode the SIM test accepts, so the result must be
    // VI_ERROR_INV_MODE.
    case Call::BadMode: return name(viGpibControlREN(vi, VI_GPIB_REN_ADDRESS_GTL + 1));
    case Call::Stb: {
      // The byte is printed only on success, so a success that never wrote it would show as 61166
      // rather than a plausible status.
      ViUInt16 stb = 0xEEEE;
      const ViStatus st = viReadSTB(vi, &stb);
      // On success the text is status and byte, for example "VI_SUCCESS 81" for the reply "+81\n".
      return name(st) + (st == VI_SUCCESS ? " " + std::to_string(stb) : "");
    }
    case Call::UsbIn: {
      ViByte buf[4];
      ViUInt16 got = 0;
      // Off USB the only answer the table expects is VI_ERROR_NSUP_OPER, so the 4-byte buffer is
      // never filled.
      return name(viUsbControlIn(vi, 0xA1, 1, 0, 0, sizeof buf, buf, &got));
    }
  }
  // Reached only for a value outside the enumerators; the empty string matches no expected result,
  // so such a case fails.
  return "";
}

// Each call on each kind of interface: what it answers and what the
// interface was asked to do.
TEST_F(Operations, EachCallOnEachKindOfInterface) {
  using scripted::Chunk;
  // A byte stream offers only the 488.2 strings, so trigger and status byte become "*TRG" and
  // "*STB?" sent as text; the device capabilities make the session call the interface's own
  // trigger, REN and status byte instead.
  visa::Capabilities stream;  // serial, socket
  stream.strings488 = true;
  visa::Capabilities device;  // VXI-11, USB488 and SIM as the session sees them
  device.statusByte = device.trigger = device.ren = device.messages = true;
  const ViAttrState normal = VI_PROT_NORMAL, strs = VI_PROT_4882_STRS;
  // chunks are what the scripted transport hands back to successive receives; calls is the log of
  // what the session asked of it, where empty means the call was refused without touching the
  // interface.
  const struct Case {
    const char *what;
    ViUInt16 intf;
    visa::Capabilities caps;
    ViAttrState ioProt;
    std::vector<Chunk> chunks;
    Call call;
    std::string result;
    std::vector<std::string> calls;
  } cases[] = {
      {"serial, plain messages: no trigger", VI_INTF_ASRL, stream, normal, {}, Call::Trigger,
       "VI_ERROR_NSUP_OPER", {}},
      {"serial, plain messages: no status byte", VI_INTF_ASRL, stream, normal, {}, Call::Stb,
       "VI_ERROR_NSUP_OPER", {}},
      {"serial, 488.2 strings: *TRG", VI_INTF_ASRL, stream, strs, {}, Call::Trigger,
       "VI_SUCCESS", {"send(\"*TRG\n\",end)"}},
      {"socket, 488.2 strings: *STB? and its number", VI_INTF_TCPIP, stream, strs,
       {{"+81\n"}}, Call::Stb, "VI_SUCCESS 81",
       {"send(\"*STB?\n\",end)", "receive(max=4096,noterm)"}},
      {"the number in pieces, a CR before the LF", VI_INTF_TCPIP, stream, strs,
       {{"1"}, {"7\r\n"}}, Call::Stb, "VI_SUCCESS 17",
       {"send(\"*STB?\n\",end)", "receive(max=4096,noterm)", "receive(max=4096,noterm)"}},
      {"a reply that is no status byte", VI_INTF_ASRL, stream, strs, {{"ERR\n"}}, Call::Stb,
       "VI_ERROR_IO", {"send(\"*STB?\n\",end)", "receive(max=4096,noterm)"}},
      {"a number past a byte", VI_INTF_ASRL, stream, strs, {{"256\n"}}, Call::Stb, "VI_ERROR_IO",
       {"send(\"*STB?\n\",end)", "receive(max=4096,noterm)"}},
      {"no answer to *STB?", VI_INTF_ASRL, stream, strs, {}, Call::Stb, "VI_ERROR_TMO",
       {"send(\"*STB?\n\",end)", "receive(max=4096,noterm)"}},
      {"only the default trigger protocol", VI_INTF_ASRL, stream, strs, {}, Call::BadProtocol,
       "VI_ERROR_INV_PROT", {}},
      {"no remote enable on a byte stream", VI_INTF_TCPIP, stream, strs, {}, Call::Ren,
       "VI_ERROR_NSUP_OPER", {}},
      {"a mode that is none", VI_INTF_TCPIP, device, normal, {}, Call::BadMode,
       "VI_ERROR_INV_MODE", {}},
      {"no control transfers off USB", VI_INTF_ASRL, stream, strs, {}, Call::UsbIn,
       "VI_ERROR_NSUP_OPER", {}},
      {"a device's own trigger", VI_INTF_TCPIP, device, normal, {}, Call::Trigger, "VI_SUCCESS",
       {"trigger"}},
      {"a device's own remote enable", VI_INTF_TCPIP, device, normal, {}, Call::Ren,
       "VI_SUCCESS", {"ren(3)"}},
      {"a device's own status byte, whatever the protocol", VI_INTF_TCPIP, device, strs, {},
       Call::Stb, "VI_SUCCESS 5", {"stb"}},
  };
  // Each case gets a fresh script and session, so neither buffered bytes nor the call log carry
  // over between cases.
  for (const Case &c : cases) {
    scripted::Script s;
    s.intfType = c.intf;
    s.caps = c.caps;
    // The status byte a device reports; only the case using the device's own status byte shows it,
    // as "VI_SUCCESS 5".
    s.stb = 5;
    s.chunks.assign(c.chunks.begin(), c.chunks.end());
    const ViSession vi = scripted::open(rm, &s);
    // The protocol must be set before the call because it decides between the text commands and
    // plain messages on a byte stream.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, c.ioProt), VI_SUCCESS) << c.what;
    EXPECT_EQ(call(vi, c.call), c.result) << c.what;
    EXPECT_EQ(s.calls, c.calls) << c.what;
    viClose(vi);
  }
}

// After *STB? on a byte stream, what came behind the answer is the next
// read's, as on any read of the stream.
TEST_F(Operations, BytesAfterTheStatusByteStayForTheNextRead) {
  scripted::Script s;
  s.intfType = VI_INTF_ASRL;
  s.caps.strings488 = true;
  // One chunk holds the answer and the next message, so the session reads past the "64\n" it
  // needs.
  s.chunks = {{"64\nnext\n"}};
  const ViSession vi = scripted::open(rm, &s);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 64);
  ViUInt32 avail = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  // The 5 is the length of "next\n", kept by the session after parsing the status byte.
  EXPECT_EQ(avail, 5u);  // read ahead by the session, nothing more in the kernel
  ViByte buf[16];
  ViUInt32 n = 0;
  // The read ends on the LF termination character, hence VI_SUCCESS_TERM_CHAR rather than
  // VI_SUCCESS.
  EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "next\n");
  viClose(vi);
}

// Gives each test its own temporary directory holding at most the file "data".
class WriteFromFile : public Operations {
 protected:
  void SetUp() override {
    Operations::SetUp();
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char d[] = "/tmp/visa_wff_XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
  }
  void TearDown() override {
    // rmdir succeeds only on an empty directory, so the one file a test writes is removed first;
    // unlink of a missing file is harmless.
    unlink(file("data").c_str());
    rmdir(dir.c_str());
    Operations::TearDown();
  }
  std::string file(const char *leaf) const { return dir + "/" + leaf; }
  std::string dir;
};

// What goes out for each count and file: blocks of at most 1 MB, END with
// the last byte sent only; the count sent; the file's failures.
TEST_F(WriteFromFile, BlocksEndAndFailures) {
  // One full 1 MB block plus a 3-byte remainder, so a write of the whole file takes exactly two
  // sends.
  const std::string big(1024 * 1024 + 3, 'b');
  std::ofstream(file("data"), std::ios::binary) << big;
  // The shared prefix of the first send; a case appends "noend)" because END belongs only on the
  // last block.
  const std::string block = "send(\"" + big.substr(0, 1024 * 1024) + "\",";
  const struct Case {
    const char *what;
    std::string path;
    ViUInt32 count;
    bool sendEnd;
    ViStatus sendStatus;
    ViStatus status;
    ViUInt32 sent;
    std::vector<std::string> calls;
  } cases[] = {
      {"more than a block, END on the last", file("data"), 5u << 20, true, VI_SUCCESS,
       VI_SUCCESS, 1024 * 1024 + 3, {block + "noend)", "send(\"bbb\",end)"}},
      {"the count stops it", file("data"), 4, true, VI_SUCCESS, VI_SUCCESS, 4,
       {"send(\"bbbb\",end)"}},
      {"no END when VI_ATTR_SEND_END_EN is off", file("data"), 2, false, VI_SUCCESS, VI_SUCCESS,
       2, {"send(\"bb\",noend)"}},
      {"nothing to send", file("data"), 0, true, VI_SUCCESS, VI_SUCCESS, 0, {}},
      {"the device fails", file("data"), 4, true, VI_ERROR_CONN_LOST, VI_ERROR_CONN_LOST, 0,
       {"send(\"bbbb\",end)"}},
      {"no such file", file("none"), 4, true, VI_SUCCESS, VI_ERROR_FILE_ACCESS, 0, {}},
      {"a folder cannot be read", dir, 4, true, VI_SUCCESS, VI_ERROR_FILE_IO, 0, {}},
  };
  // Counts larger than the file, such as 5u << 20, stop at the file's end, so the first case
  // reports 1048579 bytes sent.
  for (const Case &c : cases) {
    scripted::Script s;
    // Every send returns this status; with VI_ERROR_CONN_LOST one send is logged yet the count
    // sent stays 0.
    s.sendStatus = c.sendStatus;
    const ViSession vi = scripted::open(rm, &s);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, c.sendEnd), VI_SUCCESS);
    // Seeded so each case shows the count is written, even as 0 on every failure.
    ViUInt32 sent = 12345;
    EXPECT_EQ(viWriteFromFile(vi, c.path.c_str(), c.count, &sent), c.status) << c.what;
    EXPECT_EQ(sent, c.sent) << c.what;
    EXPECT_EQ(s.calls, c.calls) << c.what;
    viClose(vi);
  }
}

// The SIM transport: the model's bus trigger, a status byte, REN accepted.
TEST(SimulatedOperations, TriggerStatusByteAndRemoteEnable) {
  fake::UseFakeModels models;
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::FAKE::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  // Reset before the first trigger so the count below is this test's alone.
  fake::triggerCalls = 0;
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(fake::triggerCalls, 1);
  // The count stays at 1: a protocol other than the default is refused before the model is
  // triggered.
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_SYNC), VI_ERROR_INV_PROT);
  EXPECT_EQ(fake::triggerCalls, 1);
  // Every mode from VI_GPIB_REN_DEASSERT through VI_GPIB_REN_ADDRESS_GTL is accepted on SIM.
  for (ViUInt16 mode = VI_GPIB_REN_DEASSERT; mode <= VI_GPIB_REN_ADDRESS_GTL; ++mode)
    EXPECT_EQ(viGpibControlREN(vi, mode), VI_SUCCESS) << mode;
  EXPECT_EQ(viGpibControlREN(vi, 7), VI_ERROR_INV_MODE);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  // 0x41 is the status byte the fake model reports.
  EXPECT_EQ(stb, 0x41);
  EXPECT_EQ(viReadSTB(vi, nullptr), VI_ERROR_INV_PARAMETER);
  ViByte buf[2];
  EXPECT_EQ(viUsbControlOut(vi, 0x21, 1, 0, 0, 2, buf), VI_ERROR_NSUP_OPER);
  viClose(rm);
}

// A value read back as the caller's variable of the attribute's width.
std::string attrText(ViSession vi, ViAttr attr) {
  const visa::AttrInfo *a = visa::findAttr(attr);
  char buf[visa::kMaxAttrString + 8];
  // Bytes the call does not write keep the 0x55 pattern, so a string without its terminator or an
  // over-wide write shows up in the result.
  std::memset(buf, 0x55, sizeof buf);
  const ViStatus st = viGetAttribute(vi, attr, buf);
  if (st != VI_SUCCESS) return name(st);
  if (a->width == visa::Width::String) return std::string("\"") + buf + "\"";
  ViAttrState v = 0;
  // Only the attribute's width is copied into a zeroed v, so on a little-endian host a 2-byte
  // value of 10 reads back as 10 with the high bytes zero.
  std::memcpy(&v, buf, visa::widthBytes(a->width));  // little-endian
  return std::to_string(v);
}

// The attributes every session has, and the simulated instruments' GPIB
// facts, as (resource, attribute, value) rows.
TEST(SessionAttributes, ReadOnlyFactsOfTheResourceAndTheLibrary) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // The first row shows the name canonicalised: the prefix and class upper-cased and board 0
  // added, the model text kept as written.
  const struct Row {
    const char *rsrc;
    ViAttr attr;
    std::string value;
  } rows[] = {
      {"sim::33220a::FREQ=2E3::instr", VI_ATTR_RSRC_NAME, "\"SIM0::33220a::FREQ=2E3::INSTR\""},
      {"SIM::33220A::INSTR", VI_ATTR_RSRC_CLASS, "\"INSTR\""},
      {"SIM::33220A::INSTR", VI_ATTR_RSRC_SPEC_VERSION, std::to_string(0x00700200)},
      {"SIM::33220A::INSTR", VI_ATTR_RSRC_MANF_NAME, std::string("\"") + visa::kManufacturerName + "\""},
      {"SIM::33220A::INSTR", VI_ATTR_RSRC_MANF_ID, "0"},
      {"SIM::33220A::INSTR", VI_ATTR_RM_SESSION, std::to_string(rm)},
      {"SIM::33220A::INSTR", VI_ATTR_INTF_TYPE, std::to_string(VI_INTF_GPIB)},
      {"SIM3::33220A::INSTR", VI_ATTR_INTF_NUM, "3"},
      {"SIM::33220A::INSTR", VI_ATTR_GPIB_PRIMARY_ADDR, "10"},
      {"SIM::FG503::INSTR", VI_ATTR_GPIB_PRIMARY_ADDR, "1"},
      {"SIM::33220A::INSTR", VI_ATTR_MODEL_NAME, "\"33220A\""},
      {"SIM::33220A::INSTR", VI_ATTR_IO_PROT, std::to_string(VI_PROT_NORMAL)},
      {"SIM::33220A::INSTR", VI_ATTR_USER_DATA, "0"},
      {"SIM::33220A::INSTR", VI_ATTR_TCPIP_ADDR, "VI_ERROR_NSUP_ATTR"},
      {"SIM::33220A::INSTR", VI_ATTR_ASRL_AVAIL_NUM, "VI_ERROR_NSUP_ATTR"},
      {"SIM::33220A::INSTR", VI_ATTR_USB_SERIAL_NUM, "VI_ERROR_NSUP_ATTR"},
  };
  // Each row opens its own session so a set attempt in one row cannot change a later row's value.
  for (const Row &r : rows) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, r.rsrc, VI_NULL, 0, &vi), VI_SUCCESS) << r.rsrc;
    EXPECT_EQ(attrText(vi, r.attr), r.value) << r.rsrc << " " << visa::findAttr(r.attr)->name;
    const visa::AttrInfo *a = visa::findAttr(r.attr);
    // Only read-only attributes that apply to GPIB are tried, since every SIM session reports
    // VI_INTF_GPIB; setting them must give VI_ERROR_ATTR_READONLY.
    if (a->readOnly && (a->interfaces & visa::kGpib)) {
      EXPECT_EQ(viSetAttribute(vi, r.attr, 0), VI_ERROR_ATTR_READONLY) << a->name;
    }
    viClose(vi);
  }
  ViUInt32 impl = 0;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm, "SIM::FG503::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  // Only checked to be non-zero; its exact value is not fixed by this test.
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_IMPL_VERSION, &impl), VI_SUCCESS);
  EXPECT_NE(impl, 0u);
  viClose(rm);
}

// The user's value: 64 bits, one value behind both names; the I/O
// protocol takes what the library serves.
TEST(SessionAttributes, UserDataAndIoProtocol) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "SIM::FG503::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  // Set through VI_ATTR_USER_DATA and read back through both sized names, which share one stored
  // value.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 0x1122334455667788ull), VI_SUCCESS);
  ViUInt64 wide = 0;
  ViUInt32 narrow = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_64, &wide), VI_SUCCESS);
  EXPECT_EQ(wide, 0x1122334455667788ull);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_32, &narrow), VI_SUCCESS);
  // The 32-bit name sees the low 32 bits, 0x55667788.
  EXPECT_EQ(narrow, 0x55667788u);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_32, 0xCAFEu), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_64, &wide), VI_SUCCESS);
  // Setting through the 32-bit name replaces the whole value, clearing the upper 32 bits.
  EXPECT_EQ(wide, 0xCAFEu);
  // A value needing more than 32 bits is refused through the 32-bit name.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_32, 0x100000000ull), VI_ERROR_NSUP_ATTR_STATE);

  // Protocols the library does not serve, and 0, are refused; VI_PROT_4882_STRS below is accepted.
  for (const ViAttrState p : {VI_PROT_FDC, VI_PROT_HS488, VI_PROT_USBTMC_VENDOR, 0})
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, p), VI_ERROR_NSUP_ATTR_STATE) << p;
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ViUInt16 prot = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_IO_PROT, &prot), VI_SUCCESS);
  EXPECT_EQ(prot, VI_PROT_4882_STRS);
  viClose(rm);
}

// A caller that knows only the standard's interface types parses a SIM
// resource as a GPIB instrument with its canonical name.
TEST(SessionAttributes, ParseRsrcExCallsTheSimulatedInstrumentsGpib) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // number is seeded with 9 so the expected 0 proves it was written.
  ViUInt16 type = 0, number = 9;
  char cls[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
  EXPECT_EQ(viParseRsrcEx(rm, "sim::33220a::instr", &type, &number, cls, expanded, alias),
            VI_SUCCESS);
  EXPECT_EQ(type, VI_INTF_GPIB);
  EXPECT_EQ(number, 0);
  EXPECT_STREQ(cls, "INSTR");
  // The canonical name gains the board number 0 and an upper-case class while keeping the model as
  // "33220a".
  EXPECT_STREQ(expanded, "SIM0::33220a::INSTR");
  viClose(rm);
}

}  // namespace
