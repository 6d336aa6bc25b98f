// vxi11intr.cpp - the interrupt channel's messages.
#include "vxi11intr.h"

namespace vxi11 {
namespace {

// A DEVICE_CORE call header with no arguments yet, returned by value for the caller to extend.
rpc::XdrWriter coreCall(std::uint32_t xid, Proc proc) {
  rpc::XdrWriter w;
  rpc::writeCall(w, {xid, kCoreProg, kCoreVers, proc});
  return w;
}

// An XDR bool is one word holding 0 or 1; any larger value fails, rather than being read as true.
bool readBool(rpc::XdrReader &r, bool *b) {
  std::uint32_t v = 0;
  if (!r.u32(&v) || v > 1) return false;
  *b = v == 1;
  return true;
}

}  // namespace

std::vector<std::uint8_t> createIntrChanCall(std::uint32_t xid, const RemoteFunc &f) {
  rpc::XdrWriter w = coreCall(xid, kCreateIntrChan);
  // The fields follow Device_RemoteFunc's order, with hostPort widened to a full word.
  w.u32(f.hostAddr);
  w.u32(f.hostPort);
  w.u32(f.progNum);
  w.u32(f.progVers);
  w.u32(f.family);
  return rpc::record(w);
}

std::vector<std::uint8_t> enableSrqCall(std::uint32_t xid, std::int32_t lid, bool enable,
                                        std::string_view handle) {
  rpc::XdrWriter w = coreCall(xid, kDeviceEnableSrq);
  w.i32(lid);
  w.u32(enable ? 1 : 0);
  // The handle is written as variable-length opaque. readEnableSrq on the server side refuses a
  // handle longer than kMaxSrqHandle.
  w.opaque(handle.data(), handle.size());
  return rpc::record(w);
}

std::vector<std::uint8_t> destroyIntrChanCall(std::uint32_t xid) {
  return rpc::record(coreCall(xid, kDestroyIntrChan));
}

bool readRemoteFunc(rpc::XdrReader &r, RemoteFunc *f) {
  std::uint32_t port = 0;
  // The port is range-checked as a word before being narrowed. On a false return, the fields read
  // before the failure are already written into *f.
  if (!r.u32(&f->hostAddr) || !r.u32(&port) || port > 0xFFFF || !r.u32(&f->progNum) ||
      !r.u32(&f->progVers) || !r.u32(&f->family))
    return false;
  f->hostPort = static_cast<std::uint16_t>(port);
  return true;
}

bool readEnableSrq(rpc::XdrReader &r, EnableSrqParms *p) {
  return r.i32(&p->lid) && readBool(r, &p->enable) && r.string(&p->handle, kMaxSrqHandle);
}

std::vector<std::uint8_t> intrSrqCall(std::uint32_t xid, std::string_view handle) {
  rpc::XdrWriter w;
  // The header names DEVICE_INTR, since the instrument sends this call to the client.
  rpc::writeCall(w, {xid, kIntrProg, kIntrVers, kDeviceIntrSrq});
  w.opaque(handle.data(), handle.size());
  return rpc::record(w);
}

IntrCall readIntrCall(const std::uint8_t *rec, std::size_t n) {
  IntrCall c;
  rpc::XdrReader r(rec, n);
  std::uint32_t rpcvers = 0;
  // The checks run from outer to inner, and the first failure decides the kind. Only the Srq path
  // reads any arguments, and bytes after the handle are not checked.
  if (!rpc::readCall(r, &c.header, &rpcvers)) {
    c.kind = IntrKind::NotACall;
  } else if (rpcvers != rpc::kRpcVersion) {
    c.kind = IntrKind::WrongRpc;
  } else if (c.header.prog != kIntrProg || c.header.vers != kIntrVers) {
    c.kind = IntrKind::WrongProgram;
  } else if (c.header.proc == 0) {
    c.kind = IntrKind::Null;
  } else if (c.header.proc != kDeviceIntrSrq) {
    c.kind = IntrKind::WrongProc;
  } else {
    c.kind = r.string(&c.handle, kMaxSrqHandle) ? IntrKind::Srq : IntrKind::BadArgs;
  }
  return c;
}

}  // namespace vxi11
