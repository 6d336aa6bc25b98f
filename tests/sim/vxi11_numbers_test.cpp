// VXI-11's and the portmapper's numbers as the standards write them, typed
// out here by hand: the client transport and the simulator's server both
// take theirs from rpc/vxi11.h, so a wrong value there would pass every
// test between the two. This table is what catches it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "oncrpc.h"
#include "vxi11.h"
#include "vxi11codec.h"

namespace {

// Each row pairs a constant from the header with the value written out by hand from the standard,
// so a wrong constant in the header fails here even when the client and the server agree with each
// other.
TEST(Vxi11Numbers, AreTheStandardsOwn) {
  struct Row {
    const char *name;
    std::int64_t ours;
    std::int64_t standard;
  };
  // The standard column is typed as std::int64_t, so unsigned constants and flag bits both convert
  // without a sign change, and the name column says which constant differs.
  const Row rows[] = {
      // RFC 1833
      {"PMAP_PROG", vxi11::kPmapProg, 100000},
      {"PMAP_VERS", vxi11::kPmapVers, 2},
      {"RPCBVERS", vxi11::kRpcbVers, 3},
      {"RPCBVERS4", vxi11::kRpcbVers4, 4},
      {"portmapper port", vxi11::kPmapPort, 111},
      {"IPPROTO_TCP", vxi11::kIpprotoTcp, 6},
      {"IPPROTO_UDP", vxi11::kIpprotoUdp, 17},
      {"PMAPPROC_NULL", vxi11::kPmapNull, 0},
      {"PMAPPROC_SET", vxi11::kPmapSet, 1},
      {"PMAPPROC_UNSET", vxi11::kPmapUnset, 2},
      {"PMAPPROC_GETPORT", vxi11::kPmapGetPort, 3},
      {"PMAPPROC_DUMP", vxi11::kPmapDump, 4},
      {"PMAPPROC_CALLIT", vxi11::kPmapCallit, 5},
      {"RPCBPROC_NULL", vxi11::kRpcbNull, 0},
      {"RPCBPROC_SET", vxi11::kRpcbSet, 1},
      {"RPCBPROC_UNSET", vxi11::kRpcbUnset, 2},
      {"RPCBPROC_GETADDR", vxi11::kRpcbGetAddr, 3},
      {"RPCBPROC_DUMP", vxi11::kRpcbDump, 4},
      {"RPCBPROC_CALLIT", vxi11::kRpcbCallit, 5},
      {"RPCBPROC_GETTIME", vxi11::kRpcbGetTime, 6},
      {"RPCBPROC_UADDR2TADDR", vxi11::kRpcbUaddr2Taddr, 7},
      {"RPCBPROC_TADDR2UADDR", vxi11::kRpcbTaddr2Uaddr, 8},
      {"RPCBPROC_GETVERSADDR", vxi11::kRpcbGetVersAddr, 9},
      {"RPCBPROC_INDIRECT", vxi11::kRpcbIndirect, 10},
      {"RPCBPROC_GETADDRLIST", vxi11::kRpcbGetAddrList, 11},
      {"RPCBPROC_GETSTAT", vxi11::kRpcbGetStat, 12},
      {"NC_TPI_CLTS", vxi11::kNcTpiClts, 1},
      {"NC_TPI_COTS_ORD", vxi11::kNcTpiCotsOrd, 3},
      // VXI-11 programs
      {"DEVICE_CORE", vxi11::kCoreProg, 395183},
      {"DEVICE_ASYNC", vxi11::kAsyncProg, 395184},
      {"DEVICE_INTR", vxi11::kIntrProg, 395185},
      {"DEVICE_CORE_VERSION", vxi11::kCoreVers, 1},
      {"DEVICE_ASYNC_VERSION", vxi11::kAsyncVers, 1},
      {"DEVICE_INTR_VERSION", vxi11::kIntrVers, 1},
      // procedures
      {"create_link", vxi11::kCreateLink, 10},
      {"device_write", vxi11::kDeviceWrite, 11},
      {"device_read", vxi11::kDeviceRead, 12},
      {"device_readstb", vxi11::kDeviceReadStb, 13},
      {"device_trigger", vxi11::kDeviceTrigger, 14},
      {"device_clear", vxi11::kDeviceClear, 15},
      {"device_remote", vxi11::kDeviceRemote, 16},
      {"device_local", vxi11::kDeviceLocal, 17},
      {"device_lock", vxi11::kDeviceLock, 18},
      {"device_unlock", vxi11::kDeviceUnlock, 19},
      {"device_enable_srq", vxi11::kDeviceEnableSrq, 20},
      {"device_docmd", vxi11::kDeviceDocmd, 22},
      {"destroy_link", vxi11::kDestroyLink, 23},
      {"create_intr_chan", vxi11::kCreateIntrChan, 25},
      {"destroy_intr_chan", vxi11::kDestroyIntrChan, 26},
      {"device_abort", vxi11::kDeviceAbort, 1},
      {"device_intr_srq", vxi11::kDeviceIntrSrq, 30},
      // Device_Flags and reasons
      {"waitlock", vxi11::kFlagWaitLock, 0x01},
      {"end", vxi11::kFlagEnd, 0x08},
      {"termchrset", vxi11::kFlagTermChrSet, 0x80},
      {"REQCNT", vxi11::kReasonReqCnt, 0x01},
      {"CHR", vxi11::kReasonChr, 0x02},
      {"END", vxi11::kReasonEnd, 0x04},
  };
  // Every row is checked on its own, so one mismatch does not hide the rows after it.
  for (const Row &r : rows) EXPECT_EQ(r.ours, r.standard) << r.name;
}

// Error codes are checked twice: the constant against the standard's number, and errorText against
// the standard's wording.
TEST(Vxi11Numbers, ErrorCodesAndTheirTexts) {
  struct Row {
    std::int32_t ours;
    std::int32_t standard;
    const char *text;
  };
  // The codes run from 0 to 29 with gaps, such as 2, 7, 10 and 13.
  const Row rows[] = {
      {vxi11::kErrNone, 0, "no error"},
      {vxi11::kErrSyntax, 1, "syntax error"},
      {vxi11::kErrNoDevice, 3, "device not accessible"},
      {vxi11::kErrInvalidLink, 4, "invalid link identifier"},
      {vxi11::kErrParameter, 5, "parameter error"},
      {vxi11::kErrNoChannel, 6, "channel not established"},
      {vxi11::kErrNotSupported, 8, "operation not supported"},
      {vxi11::kErrOutOfResources, 9, "out of resources"},
      {vxi11::kErrLocked, 11, "device locked by another link"},
      {vxi11::kErrNoLock, 12, "no lock held by this link"},
      {vxi11::kErrIoTimeout, 15, "I/O timeout"},
      {vxi11::kErrIoError, 17, "I/O error"},
      {vxi11::kErrInvalidAddress, 21, "invalid address"},
      {vxi11::kErrAbort, 23, "abort"},
      {vxi11::kErrChannelEstablished, 29, "channel already established"},
  };
  std::set<std::int32_t> defined;
  for (const Row &r : rows) {
    EXPECT_EQ(r.ours, r.standard) << r.text;
    // errorText is called with the standard number rather than the constant, so a wrong constant
    // cannot also hide a wrong text.
    EXPECT_STREQ(vxi11::errorText(r.standard), r.text) << r.standard;
    defined.insert(r.standard);
  }
  // The table holds these codes and no other; the gaps are unknown.
  EXPECT_EQ(std::size(vxi11::kErrors), std::size(rows));
  // The range -1 to 31 covers every gap between defined codes and one value past each end. Each
  // code not in the table must read "unknown error".
  for (std::int32_t code = -1; code <= 31; ++code) {
    if (!defined.count(code)) {
      EXPECT_STREQ(vxi11::errorText(code), "unknown error") << code;
    }
  }
}

TEST(Vxi11Numbers, PortmapperSetAndUnsetByteExact) {
  // The expected messages are built as 32-bit XDR words, so the comparison with the encoder's
  // output is exact to the byte, including the leading record mark.
  auto words = [](std::initializer_list<std::uint32_t> ws) {
    rpc::XdrWriter w;
    for (std::uint32_t x : ws) w.u32(x);
    return w.bytes();
  };
  // SET (0x0607AF, 1, TCP, 1024) and UNSET (0x0607AF, 1), xid 0x21.
  EXPECT_EQ(vxi11::pmapSetCall(0x21, vxi11::kCoreProg, 1, vxi11::kIpprotoTcp, 1024),
            words({0x80000038, 0x21, 0, 2, 0x186a0, 2, 1, 0, 0, 0, 0, 0x607af, 1, 6, 0x400}));
  // UNSET sends the same four mapping fields as SET, with protocol and port both zero. 0x607af is
  // 395183, the DEVICE_CORE program number from the first table.
  EXPECT_EQ(vxi11::pmapUnsetCall(0x21, vxi11::kCoreProg, 1),
            words({0x80000038, 0x21, 0, 2, 0x186a0, 2, 2, 0, 0, 0, 0, 0x607af, 1, 0, 0}));
  // Their bool reply: TRUE, FALSE, and anything else refused.
  struct Case {
    std::uint32_t result;
    vxi11::Verdict verdict;
    bool done;
  };
  // Only 1 and 0 are valid XDR bools. Any other result word, here 2, must be rejected as
  // malformed.
  const Case cases[] = {
      {1, vxi11::Verdict::Ok, true},
      {0, vxi11::Verdict::Ok, false},
      {2, vxi11::Verdict::Malformed, false},
  };
  for (const Case &c : cases) {
    // This is a minimal accepted reply for xid 0x21, with the bool result as its last word.
    const std::vector<std::uint8_t> rec = words({0x21, 1, 0, 0, 0, 0, c.result});
    // done starts as the opposite of the expected value, so the check below passes only if
    // decodePmapBool actually wrote it. For result 2, done starts true, so the decoder must also
    // set it to false.
    bool done = !c.done;
    EXPECT_EQ(vxi11::decodePmapBool(rec.data(), rec.size(), 0x21, &done).verdict, c.verdict)
        << c.result;
    EXPECT_EQ(done, c.done) << c.result;
  }
}

}  // namespace
