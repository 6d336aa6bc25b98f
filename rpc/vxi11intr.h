// vxi11intr.h - the messages of VXI-11's service requests, both ways round:
// the core calls a client sends to set up its interrupt channel
// (create_intr_chan, device_enable_srq, destroy_intr_chan) with the
// server's reading of them, and the one-way device_intr_srq the instrument
// sends back, with the client's reading of it. No socket here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oncrpc.h"
#include "vxi11.h"

namespace vxi11 {

// ---- Client to instrument (DEVICE_CORE) -----------------------------------

// Where the instrument is to call back: create_intr_chan's Device_RemoteFunc.
struct RemoteFunc {
  std::uint32_t hostAddr = 0;  // IPv4, host byte order
  std::uint16_t hostPort = 0;
  std::uint32_t progNum = kIntrProg;
  std::uint32_t progVers = kIntrVers;
  std::uint32_t family = kFamilyTcp;
};

// Whole records, ready to send. handle: at most kMaxSrqHandle bytes.
std::vector<std::uint8_t> createIntrChanCall(std::uint32_t xid, const RemoteFunc &f);
std::vector<std::uint8_t> enableSrqCall(std::uint32_t xid, std::int32_t lid, bool enable,
                                        std::string_view handle);
std::vector<std::uint8_t> destroyIntrChanCall(std::uint32_t xid);

// The server's reading of the arguments (the reader at them); false when
// they are short, out of range (a port over 65535, a bool not 0 or 1) or
// the handle is longer than kMaxSrqHandle.
bool readRemoteFunc(rpc::XdrReader &r, RemoteFunc *f);
struct EnableSrqParms {
  std::int32_t lid = 0;
  bool enable = false;
  std::string handle;
};
bool readEnableSrq(rpc::XdrReader &r, EnableSrqParms *p);

// ---- Instrument to client (DEVICE_INTR) ----------------------------------

// device_intr_srq as one whole record: a call that gets no reply.
std::vector<std::uint8_t> intrSrqCall(std::uint32_t xid, std::string_view handle);

// What one record that arrived on an interrupt channel is.
enum class IntrKind {
  Srq,           // device_intr_srq; *handle set
  Null,          // procedure 0 of DEVICE_INTR, version 1: a ping, to be answered
  NotACall,      // not a well-formed RPC call: the stream is not to be trusted
  WrongRpc,      // an RPC version other than 2
  WrongProgram,  // another program, or DEVICE_INTR in another version
  WrongProc,     // a procedure DEVICE_INTR does not have
  BadArgs,       // device_intr_srq with arguments short or a handle too long
};
struct IntrCall {
  IntrKind kind = IntrKind::NotACall;
  rpc::CallHeader header;
  std::string handle;
};
// Reads one record (without its mark). Bytes left after the handle are
// allowed: an instrument is known to send its record 4 bytes longer than
// its content.
IntrCall readIntrCall(const std::uint8_t *rec, std::size_t n);

}  // namespace vxi11
