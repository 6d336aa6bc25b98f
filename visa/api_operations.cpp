// api_operations.cpp - the C calls of operations.h: viAssertTrigger,
// viGpibControlREN, viWriteFromFile, viUsbControlIn and viUsbControlOut,
// each guarded and traced like every call of the C API.
#include "apicall.h"
#include "operations.h"

using visa::api::guarded;
using visa::api::quoted;
using visa::api::started;
using visa::api::traced;
using visa::trace::format;

namespace {

std::string controlArgs(ViInt16 type, ViInt16 request, ViUInt16 value, ViUInt16 index,
                        ViUInt16 length) {
  // The signed type and request are cast to unsigned and masked to 16 bits, so a negative value
  // shows its 16-bit pattern: a request type of -64 prints as 0xFFC0 rather than 0xFFFFFFC0.
  return format("0x%02X, 0x%02X, 0x%04X, 0x%04X, %u", static_cast<unsigned>(type) & 0xFFFF,
                static_cast<unsigned>(request) & 0xFFFF, static_cast<unsigned>(value),
                static_cast<unsigned>(index), static_cast<unsigned>(length));
}

}  // namespace

extern "C" {

// The protocol is passed through and traced in decimal.
ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  const std::int64_t start = started();
  const ViStatus st = guarded([&] { return visa::assertTrigger(vi, protocol); });
  traced(start, vi, visa::transportName(vi), "viAssertTrigger",
         [&] { return format("%u", static_cast<unsigned>(protocol)); }, st);
  return st;
}

// The mode is passed through and traced in decimal.
ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
  const std::int64_t start = started();
  const ViStatus st = guarded([&] { return visa::gpibControlRen(vi, mode); });
  traced(start, vi, visa::transportName(vi), "viGpibControlREN",
         [&] { return format("%u", static_cast<unsigned>(mode)); }, st);
  return st;
}

ViStatus viWriteFromFile(ViSession vi, ViConstString fileName, ViUInt32 count,
                         ViPUInt32 retCount) {
  const std::int64_t start = started();
  ViUInt32 sent = 0;
  // guarded turns any exception from writeFromFile into a status.
  const ViStatus st = guarded([&] { return visa::writeFromFile(vi, fileName, count, &sent); });
  // retCount receives the sent count even on failure, so a partial write is reported.
  if (retCount) *retCount = sent;
  traced(start, vi, visa::transportName(vi), "viWriteFromFile",
         [&] { return quoted(fileName) + format(", %u", static_cast<unsigned>(count)); }, st,
         format("count=%u", static_cast<unsigned>(sent)));
  return st;
}

ViStatus viUsbControlOut(ViSession vi, ViInt16 requestType, ViInt16 request, ViUInt16 value,
                         ViUInt16 index, ViUInt16 length, ViConstBuf buf) {
  const std::int64_t start = started();
  // false selects the OUT direction; no count pointer is passed, so no length comes back.
  const ViStatus st = guarded([&] {
    // An OUT transfer only reads the caller's buffer.
    return visa::usbControl(vi, false, requestType, request, value, index, length,
                            const_cast<ViByte *>(buf), nullptr);
  });
  traced(start, vi, visa::transportName(vi), "viUsbControlOut",
         [&] { return controlArgs(requestType, request, value, index, length); }, st);
  return st;
}

ViStatus viUsbControlIn(ViSession vi, ViInt16 requestType, ViInt16 request, ViUInt16 value,
                        ViUInt16 index, ViUInt16 length, ViPBuf buf, ViPUInt16 retCount) {
  const std::int64_t start = started();
  ViUInt16 got = 0;
  const ViStatus st = guarded([&] {
    // true selects the IN direction; got receives the number of bytes returned.
    return visa::usbControl(vi, true, requestType, request, value, index, length, buf, &got);
  });
  // retCount receives got whatever the status.
  if (retCount) *retCount = got;
  traced(start, vi, visa::transportName(vi), "viUsbControlIn",
         [&] { return controlArgs(requestType, request, value, index, length); }, st,
         st >= VI_SUCCESS ? format("count=%u", static_cast<unsigned>(got)) : std::string());
  return st;
}

}  // extern "C"
