// unsupported.cpp - the calls of the C API for register-based and memory
// access, VXI, PXI and the GPIB bus itself: this library serves message-based
// instruments only. Each answers VI_ERROR_INV_OBJECT for an unknown session
// and VI_ERROR_NSUP_OPER for any other, touches no out parameter, and leaves
// one trace line. viPeek*/viPoke* have no status: viPeek* stores 0.
#include "apicall.h"
#include "visa.h"

namespace {

// Every stub in this file goes through this helper. It passes `visa::api::fixedAnswer` the
// caller's name together with `VI_ERROR_NSUP_OPER`, the only status this file ever supplies, and
// returns whatever `fixedAnswer` gives back without changing it.
ViStatus refused(const char *call, ViSession vi) {
  return visa::api::fixedAnswer(call, vi, VI_ERROR_NSUP_OPER);
}

// One template body serves all four peek widths. `T` is deduced from `val`'s pointee, from
// `ViUInt8` for `viPeek8` up to `ViUInt64` for `viPeek64`, and the literal 0 converts to each of
// them.
template <class T>
void peeked(const char *call, ViSession vi, T *val) {
  // The status is dropped because the `viPeek*` functions return void, but the call is still made
  // so the refusal passes through `fixedAnswer` like every other stub.
  refused(call, vi);
  // The 0 is stored whatever `refused` returned, so an unknown session still gets a 0 written. A
  // null `val` is skipped rather than dereferenced.
  if (val) *val = 0;
}

}  // namespace

extern "C" {

// clang-format off
ViStatus viIn8(ViSession vi, ViUInt16, ViBusAddress, ViPUInt8) { return refused(__func__, vi); }
// `__func__` is the enclosing function's own name ("viIn16" here), so each stub names itself with
// no string literal to keep in step. Every parameter but `vi` is unnamed and never read, so
// `ViPUInt16` and the other out pointers are not written.
ViStatus viIn16(ViSession vi, ViUInt16, ViBusAddress, ViPUInt16) { return refused(__func__, vi); }
ViStatus viIn32(ViSession vi, ViUInt16, ViBusAddress, ViPUInt32) { return refused(__func__, vi); }
ViStatus viIn64(ViSession vi, ViUInt16, ViBusAddress, ViPUInt64) { return refused(__func__, vi); }
ViStatus viOut8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8) { return refused(__func__, vi); }
ViStatus viOut16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16) { return refused(__func__, vi); }
ViStatus viOut32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32) { return refused(__func__, vi); }
ViStatus viOut64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64) { return refused(__func__, vi); }
// The `Ex` forms differ only in taking a `ViBusAddress64` offset. Where `UINTPTR_MAX` exceeds 32
// bits, visa.h makes `ViBusAddress` 64 bits as well, so both forms then take the same width.
ViStatus viIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt8) { return refused(__func__, vi); }
ViStatus viIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt16) { return refused(__func__, vi); }
ViStatus viIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt32) { return refused(__func__, vi); }
ViStatus viIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt64) { return refused(__func__, vi); }
ViStatus viOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8) { return refused(__func__, vi); }
ViStatus viOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16) { return refused(__func__, vi); }
ViStatus viOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32) { return refused(__func__, vi); }
ViStatus viOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64) { return refused(__func__, vi); }

// The block-move buffers are neither read nor filled, whatever the length argument says. An input
// array therefore keeps its previous contents after the call.
ViStatus viMoveIn8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) { return refused(__func__, vi); }
ViStatus viMoveIn16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) { return refused(__func__, vi); }
ViStatus viMoveIn32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) { return refused(__func__, vi); }
ViStatus viMoveIn64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) { return refused(__func__, vi); }
ViStatus viMoveOut8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) { return refused(__func__, vi); }
ViStatus viMoveOut16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) { return refused(__func__, vi); }
ViStatus viMoveOut32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) { return refused(__func__, vi); }
ViStatus viMoveOut64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) { return refused(__func__, vi); }
ViStatus viMoveIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) { return refused(__func__, vi); }
ViStatus viMoveIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) { return refused(__func__, vi); }
ViStatus viMoveIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) { return refused(__func__, vi); }
ViStatus viMoveIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) { return refused(__func__, vi); }
ViStatus viMoveOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) { return refused(__func__, vi); }
ViStatus viMoveOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) { return refused(__func__, vi); }
ViStatus viMoveOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) { return refused(__func__, vi); }
ViStatus viMoveOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) { return refused(__func__, vi); }

// `viMoveAsync` and `viMoveAsyncEx` never write through their `ViPJobId`, so a job id read after
// the call is whatever the caller's variable already held.
ViStatus viMove(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize) { return refused(__func__, vi); }
ViStatus viMoveAsync(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize, ViPJobId) { return refused(__func__, vi); }
ViStatus viMoveEx(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64, ViUInt16, ViBusSize) { return refused(__func__, vi); }
ViStatus viMoveAsyncEx(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64, ViUInt16, ViBusSize, ViPJobId) { return refused(__func__, vi); }

// The `ViPAddr` result is never written, so the caller's address variable keeps its old value and
// must not be dereferenced after this call. `viUnmapAddress` takes only `vi` and returns through
// `refused` just the same.
ViStatus viMapAddress(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViPAddr) { return refused(__func__, vi); }
ViStatus viMapAddressEx(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViBoolean, ViAddr, ViPAddr) { return refused(__func__, vi); }
ViStatus viUnmapAddress(ViSession vi) { return refused(__func__, vi); }

// No address is read. The only effect beyond `refused` is the 0 that `peeked` stores at the
// pointer, sized to the width of the call.
void viPeek8(ViSession vi, ViAddr, ViPUInt8 val) { peeked(__func__, vi, val); }
void viPeek16(ViSession vi, ViAddr, ViPUInt16 val) { peeked(__func__, vi, val); }
void viPeek32(ViSession vi, ViAddr, ViPUInt32 val) { peeked(__func__, vi, val); }
void viPeek64(ViSession vi, ViAddr, ViPUInt64 val) { peeked(__func__, vi, val); }
// The status from `refused` is discarded because these functions return void. The value argument
// is unnamed and never written anywhere.
void viPoke8(ViSession vi, ViAddr, ViUInt8) { refused(__func__, vi); }
void viPoke16(ViSession vi, ViAddr, ViUInt16) { refused(__func__, vi); }
void viPoke32(ViSession vi, ViAddr, ViUInt32) { refused(__func__, vi); }
void viPoke64(ViSession vi, ViAddr, ViUInt64) { refused(__func__, vi); }

// Neither allocation form stores an offset through its out pointer, and the free forms take an
// offset that is never looked at.
ViStatus viMemAlloc(ViSession vi, ViBusSize, ViPBusAddress) { return refused(__func__, vi); }
ViStatus viMemAllocEx(ViSession vi, ViBusSize, ViPBusAddress64) { return refused(__func__, vi); }
ViStatus viMemFree(ViSession vi, ViBusAddress) { return refused(__func__, vi); }
ViStatus viMemFreeEx(ViSession vi, ViBusAddress64) { return refused(__func__, vi); }

// `viGpibCommand`'s `ViPUInt32` byte count is not written, so a caller counting the bytes sent
// sees its own earlier value.
ViStatus viGpibControlATN(ViSession vi, ViUInt16) { return refused(__func__, vi); }
ViStatus viGpibSendIFC(ViSession vi) { return refused(__func__, vi); }
ViStatus viGpibCommand(ViSession vi, ViConstBuf, ViUInt32, ViPUInt32) { return refused(__func__, vi); }
ViStatus viGpibPassControl(ViSession vi, ViUInt16, ViUInt16) { return refused(__func__, vi); }

// `viVxiCommandQuery`'s response and `viPxiReserveTriggers`' `failureIndex` are left untouched,
// and the trigger arrays passed in are not read.
ViStatus viVxiCommandQuery(ViSession vi, ViUInt16, ViUInt32, ViPUInt32) { return refused(__func__, vi); }
ViStatus viAssertUtilSignal(ViSession vi, ViUInt16) { return refused(__func__, vi); }
ViStatus viAssertIntrSignal(ViSession vi, ViInt16, ViUInt32) { return refused(__func__, vi); }
ViStatus viMapTrigger(ViSession vi, ViInt16, ViInt16, ViUInt16) { return refused(__func__, vi); }
ViStatus viUnmapTrigger(ViSession vi, ViInt16, ViInt16) { return refused(__func__, vi); }
ViStatus viPxiReserveTriggers(ViSession vi, ViInt16, ViAInt16, ViAInt16, ViPInt16) { return refused(__func__, vi); }
// clang-format on

}  // extern "C"
