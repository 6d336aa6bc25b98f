// vxi11.h - the numbers of VXI-11 and of the portmapper it is found
// through, written once for the client transport and the simulator's server
// alike: programs, versions, procedures, Device_Flags, the reasons a
// device_read ends, and the table of Device_ErrorCode values with their
// texts. Names follow the standards' own (PMAPPROC_GETPORT is
// kPmapGetPort, DEVICE_CORE kCoreProg, device_readstb kDeviceReadStb).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxi11 {

// ---- Portmapper (RFC 1833) ----------------------------------------------------

constexpr std::uint32_t kPmapProg = 100000;
constexpr std::uint32_t kPmapVers = 2;      // PMAP_VERS
constexpr std::uint32_t kRpcbVers = 3;      // RPCBVERS
constexpr std::uint32_t kRpcbVers4 = 4;     // RPCBVERS4
constexpr std::uint16_t kPmapPort = 111;
constexpr std::uint32_t kIpprotoTcp = 6;
constexpr std::uint32_t kIpprotoUdp = 17;

// Version 2 procedures.
enum PmapProc : std::uint32_t {
  kPmapNull = 0,
  kPmapSet = 1,
  kPmapUnset = 2,
  kPmapGetPort = 3,
  kPmapDump = 4,
  kPmapCallit = 5,
};

// rpcbind (versions 3 and 4) procedures; GETVERSADDR and GETADDRLIST are
// version 4's only.
enum RpcbProc : std::uint32_t {
  kRpcbNull = 0,
  kRpcbSet = 1,
  kRpcbUnset = 2,
  kRpcbGetAddr = 3,
  kRpcbDump = 4,
  kRpcbCallit = 5,
  kRpcbGetTime = 6,
  kRpcbUaddr2Taddr = 7,
  kRpcbTaddr2Uaddr = 8,
  kRpcbGetVersAddr = 9,
  kRpcbIndirect = 10,
  kRpcbGetAddrList = 11,
  kRpcbGetStat = 12,
};

// rpcb_entry's r_nc_semantics: datagrams, and ordered streams.
constexpr std::uint32_t kNcTpiClts = 1;
constexpr std::uint32_t kNcTpiCotsOrd = 3;

// ---- VXI-11 programs and procedures ---------------------------------------------

constexpr std::uint32_t kCoreProg = 0x0607AF;   // DEVICE_CORE
constexpr std::uint32_t kAsyncProg = 0x0607B0;  // DEVICE_ASYNC: the abort channel
constexpr std::uint32_t kIntrProg = 0x0607B1;   // DEVICE_INTR: service requests
constexpr std::uint32_t kCoreVers = 1;
constexpr std::uint32_t kAsyncVers = 1;
constexpr std::uint32_t kIntrVers = 1;

// DEVICE_CORE procedures (21, 24 and 27 to 29 are not defined).
enum Proc : std::uint32_t {
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceTrigger = 14,
  kDeviceClear = 15,
  kDeviceRemote = 16,
  kDeviceLocal = 17,
  kDeviceLock = 18,
  kDeviceUnlock = 19,
  kDeviceEnableSrq = 20,
  kDeviceDocmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
};
constexpr std::uint32_t kDeviceAbort = 1;     // DEVICE_ASYNC
constexpr std::uint32_t kDeviceIntrSrq = 30;  // DEVICE_INTR

// create_intr_chan's Device_AddrFamily, and the most bytes of the handle
// device_enable_srq registers (and device_intr_srq brings back).
enum AddrFamily : std::uint32_t { kFamilyTcp = 0, kFamilyUdp = 1 };
constexpr std::size_t kMaxSrqHandle = 40;

// ---- Device_Flags and the reasons a device_read ended ------------------------------

constexpr std::uint32_t kFlagWaitLock = 0x01;
constexpr std::uint32_t kFlagEnd = 0x08;
constexpr std::uint32_t kFlagTermChrSet = 0x80;
constexpr std::uint32_t kReasonReqCnt = 0x01;
constexpr std::uint32_t kReasonChr = 0x02;
constexpr std::uint32_t kReasonEnd = 0x04;

// ---- Device_ErrorCode ------------------------------------------------------------

enum Error : std::int32_t {
  kErrNone = 0,
  kErrSyntax = 1,
  kErrNoDevice = 3,  // device not accessible (create_link: no such name)
  kErrInvalidLink = 4,
  kErrParameter = 5,
  kErrNoChannel = 6,
  kErrNotSupported = 8,
  kErrOutOfResources = 9,
  kErrLocked = 11,
  kErrNoLock = 12,
  kErrIoTimeout = 15,
  kErrIoError = 17,
  kErrInvalidAddress = 21,
  kErrAbort = 23,
  kErrChannelEstablished = 29,
};

// Every code VXI-11 defines, with its text; any other is unknown.
struct ErrorInfo {
  Error code;
  const char *text;
};
inline constexpr ErrorInfo kErrors[] = {
    {kErrNone, "no error"},
    {kErrSyntax, "syntax error"},
    {kErrNoDevice, "device not accessible"},
    {kErrInvalidLink, "invalid link identifier"},
    {kErrParameter, "parameter error"},
    {kErrNoChannel, "channel not established"},
    {kErrNotSupported, "operation not supported"},
    {kErrOutOfResources, "out of resources"},
    {kErrLocked, "device locked by another link"},
    {kErrNoLock, "no lock held by this link"},
    {kErrIoTimeout, "I/O timeout"},
    {kErrIoError, "I/O error"},
    {kErrInvalidAddress, "invalid address"},
    {kErrAbort, "abort"},
    {kErrChannelEstablished, "channel already established"},
};

// The table's row for a code; nullptr for a code VXI-11 does not define.
inline const ErrorInfo *findError(std::int32_t error) {
  for (const ErrorInfo &e : kErrors)
    if (e.code == error) return &e;
  return nullptr;
}

// A short fixed text for a Device_ErrorCode ("invalid link identifier"),
// "unknown error" for a code VXI-11 does not define.
inline const char *errorText(std::int32_t error) {
  const ErrorInfo *e = findError(error);
  return e ? e->text : "unknown error";
}

}  // namespace vxi11
