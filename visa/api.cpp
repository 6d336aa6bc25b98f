// api.cpp - the C API's calls on sessions, resources and basic I/O. Each
// passes once through apicall.h's guarded (no exception crosses into C) and
// traced: after the call, one line with its arguments, the bytes moved, the
// status, the transport that did the work and the reason behind a failure.
// The calls this library does not serve are in unsupported.cpp; locks,
// events and asynchronous I/O have files of their own (api_locks.cpp,
// api_events.cpp).
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "apicall.h"
#include "formatted.h"
#include "operations.h"
#include "session.h"
#include "trace.h"
#include "visa.h"

namespace {

using visa::trace::format;

using visa::api::guarded;
using visa::api::noArgs;
using visa::api::quoted;
using visa::api::started;
using visa::api::traced;

// A name handed out in a caller's buffer, quoted, when the call gave one.
std::string handedOut(const char *label, ViStatus st, const char *buf) {
  // Returns an empty string when the call failed (negative status) or no buffer was given, so a
  // failed call never quotes a buffer it may not have filled; success and warning statuses both
  // show the name as label, "=", then the quoted text.
  if (st < VI_SUCCESS || !buf) return std::string();
  return std::string(label) + "=" + quoted(buf);
}

// Puts one space between two trace fragments only when both are non-empty, so an empty fragment
// leaves no stray space: joined("count=3", "") gives "count=3", and joined("", "next=...") gives
// "next=..." unchanged.
std::string joined(std::string a, const std::string &b) {
  if (!a.empty() && !b.empty()) a += " ";
  return a + b;
}

// viScanf and its family: one scan, traced with its format.
template <class Scan>
ViStatus scanCall(const char *call, ViSession vi, const char *fmt, Scan &&scan) {
  // The start time is taken before the scan runs and handed to traced with the scan's status, so
  // the scan itself happens between the two.
  const std::int64_t start = started();
  const ViStatus st = guarded(scan);
  // The arguments go in as a lambda, so the quoted format text is built inside traced rather than
  // here; scans trace no result part.
  traced(start, vi, visa::transportName(vi), call, [&] { return quoted(fmt); }, st);
  return st;
}

// viPrintf and its family: one format, traced with the bytes it made.
template <class Print>
ViStatus printCall(const char *call, ViSession vi, const char *fmt, Print &&print,
                   const char *into = nullptr) {
  const std::int64_t start = started();
  // The count starts at 0, so a print that fails or throws before reporting its size still traces
  // "count=0".
  std::size_t count = 0;
  // guarded gets a wrapper that hands the print a pointer to count, which the print fills with the
  // number of bytes it produced.
  const ViStatus st = guarded([&] { return print(&count); });
  // The result part is the byte count, plus the output buffer quoted only when a buffer was passed
  // as into (the sprintf forms) and the call did not fail.
  traced(start, vi, visa::transportName(vi), call, [&] { return quoted(fmt); }, st,
         joined(format("count=%zu", count), handedOut("buf", st, into)));
  return st;
}

}  // namespace

extern "C" {

// Unlike the other calls, this one does not go through traced, so it times and emits its trace
// line itself.
ViStatus viOpenDefaultRM(ViPSession vi) {
  const std::int64_t start = visa::trace::nowMicros();
  const ViStatus st = guarded([&] {
    // Tracing is configured from the environment inside the guarded call, before the manager
    // opens, so an exception while configuring becomes a status rather than crossing into C.
    visa::trace::configureFromEnvironment();
    return visa::openDefaultRM(vi);
  });
  // trace::on() is checked only after configuration, so the setting just read already applies to
  // this call's own line.
  if (visa::trace::on()) {
    // The catch-all keeps a failure while building or emitting the trace line from escaping into
    // the C caller; the status is returned either way.
    try {
      visa::trace::emit(start, "viOpenDefaultRM() -> " + visa::trace::status(st) +
                                   (st == VI_SUCCESS
                                        ? format(" vi=0x%08X", static_cast<unsigned>(*vi))
                                        : std::string()));
    } catch (...) {
    }
  }
  // The status is returned unchanged whether or not tracing succeeded.
  return st;
}

// visa.h makes viGetDefaultRM a macro for viOpenDefaultRM; the function of
// that name serves programs and bindings that look the older name up in the
// library.
ViStatus(viGetDefaultRM)(ViPSession vi) { return viOpenDefaultRM(vi); }

// The trace line is charged to rm's transport, while its result part names the transport of the
// new session.
ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
  const std::int64_t start = started();
  // The transport name is read from rm before the open runs.
  const char *via = visa::transportName(rm);
  // guarded turns any exception from openResource into a status, so the C caller only ever sees a
  // ViStatus.
  const ViStatus st = guarded([&] { return visa::openResource(rm, name, mode, timeout, vi); });
  traced(start, rm, via, "viOpen",
         [&] {
           // The arguments are traced as the quoted resource name followed by mode and timeout in
           // decimal, e.g. ", 0, 2000" for mode 0 and a 2000 timeout.
           return quoted(name) +
                  format(", %u, %u", static_cast<unsigned>(mode), static_cast<unsigned>(timeout));
         },
         st,
         st == VI_SUCCESS ? format("vi=0x%08X %s", static_cast<unsigned>(*vi),
                                   visa::transportName(*vi))
                          : std::string());
  // *vi is read for the trace only on VI_SUCCESS; any other status leaves the result part empty.
  return st;
}

// The trace line carries no arguments, only the status and the transport that was closed.
ViStatus viClose(ViObject vi) {
  const std::int64_t start = started();
  // The transport name is looked up before closeObject runs, while vi still names the open object.
  const char *via = visa::transportName(vi);
  const ViStatus st = guarded([&] { return visa::closeObject(vi); });
  traced(start, vi, via, "viClose", noArgs, st);
  return st;
}

// The caller's findList and retCnt may each be null, so the work goes through locals.
ViStatus viFindRsrc(ViSession rm, ViConstString expr, ViPFindList findList, ViPUInt32 retCnt,
                    ViChar instrDesc[]) {
  // The start time is taken before the search so it spans the whole findResources call.
  const std::int64_t start = started();
  // count and list start at 0 and VI_NULL, so findResources always has somewhere to write the
  // count.
  ViUInt32 count = 0;
  ViSession list = VI_NULL;
  const ViStatus st = guarded([&] {
    // findResources is passed a list pointer only when the caller asked for a find list, so no
    // list is requested otherwise.
    return visa::findResources(rm, expr, findList ? &list : nullptr, &count, instrDesc);
  });
  // The locals are copied out whatever the status, so a failed search hands back whatever
  // findResources left in them, from VI_NULL and 0 up.
  if (findList) *findList = list;
  if (retCnt) *retCnt = count;
  // The result part joins three fragments, each dropped when empty: the count, the list handle
  // when one was made, and the first description unless the call failed.
  traced(start, rm, visa::transportName(rm), "viFindRsrc", [&] { return quoted(expr); }, st,
         joined(format("count=%u", static_cast<unsigned>(count)),
                joined(list != VI_NULL ? format("findList=0x%08X", static_cast<unsigned>(list))
                                       : std::string(),
                       handedOut("first", st, instrDesc))));
  // The status comes back as findResources gave it, after the outputs are copied.
  return st;
}

// Only the find list is traced, with no arguments; the result part is the next description unless
// the call failed.
ViStatus viFindNext(ViFindList findList, ViChar instrDesc[]) {
  const std::int64_t start = started();
  // guarded keeps any exception from findNext inside the library and turns it into a status.
  const ViStatus st = guarded([&] { return visa::findNext(findList, instrDesc); });
  traced(start, findList, visa::transportName(findList), "viFindNext", noArgs, st,
         handedOut("next", st, instrDesc));
  return st;
}

namespace {

// Shared by viParseRsrc and viParseRsrcEx: one guarded parse, then one trace line under the name
// in call.
ViStatus parseTraced(const char *call, ViSession rm, ViConstRsrc name, ViPUInt16 intfType,
                     ViPUInt16 intfNum, ViChar rsrcClass[], ViChar expanded[], ViChar alias[]) {
  // The start time is taken before parsing, as in the other calls.
  const std::int64_t start = started();
  // Locals receive the interface type and number so the caller's pointers may be null.
  ViUInt16 type = 0, num = 0;
  const ViStatus st = guarded([&] {
    // The string buffers are handed straight to the parse, null or not.
    return visa::parseResourceName(rm, name, &type, &num, rsrcClass, expanded, alias);
  });
  // The numbers are copied out only on VI_SUCCESS, so after a failed parse the caller's values are
  // left untouched, unlike viFindRsrc, which copies whatever the search returned.
  if (st == VI_SUCCESS) {
    if (intfType) *intfType = type;
    if (intfNum) *intfNum = num;
  }
  // The result part is built only on VI_SUCCESS, e.g. "intfType=4 intfNum=0", joined with class
  // and name when those buffers were given.
  traced(start, rm, visa::transportName(rm), call, [&] { return quoted(name); }, st,
         st == VI_SUCCESS
             ? joined(format("intfType=%u intfNum=%u", static_cast<unsigned>(type),
                             static_cast<unsigned>(num)),
                      joined(handedOut("class", st, rsrcClass), handedOut("name", st, expanded)))
             : std::string());
  // parseTraced returns the status for the wrapper to pass back unchanged.
  return st;
}

}  // namespace

// The short form has no string outputs.
ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum) {
  // All three string buffers are passed as nullptr, so only the interface type and number come
  // back.
  return parseTraced("viParseRsrc", rm, name, intfType, intfNum, nullptr, nullptr, nullptr);
}

// The extended form also takes the class, expanded name and alias buffers.
ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
                       ViChar rsrcClass[], ViChar expandedUnaliasedName[],
                       ViChar aliasIfExists[]) {
  // The caller's three buffers are passed straight through; the alias is filled by the parse but
  // never traced.
  return parseTraced("viParseRsrcEx", rm, name, intfType, intfNum, rsrcClass,
                     expandedUnaliasedName, aliasIfExists);
}

// The description is written into desc and quoted in the trace unless the call failed.
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  const std::int64_t start = started();
  // guarded turns any exception from describeStatus into the returned status.
  const ViStatus st = guarded([&] { return visa::describeStatus(vi, status, desc); });
  // The traced argument is the status being described, not the one this call returns.
  traced(start, vi, visa::transportName(vi), "viStatusDesc",
         [&] { return visa::trace::status(status); }, st, handedOut("desc", st, desc));
  return st;
}

// The value goes to setAttr as given; the trace shows the attribute followed by the value.
ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
  const std::int64_t start = started();
  // guarded turns any exception from setAttr into a status.
  const ViStatus st = guarded([&] { return visa::setAttr(vi, attr, value); });
  traced(start, vi, visa::transportName(vi), "viSetAttribute",
         [&] {
           // The value is traced as an unsigned decimal whatever the attribute's type.
           return visa::trace::attribute(attr) +
                  format(", %llu", static_cast<unsigned long long>(value));
         },
         st);
  // The status is returned as setAttr gave it.
  return st;
}

// value points at storage whose type depends on the attribute.
ViStatus viGetAttribute(ViObject vi, ViAttr attr, void *value) {
  const std::int64_t start = started();
  // guarded turns any exception from getAttr into a status.
  const ViStatus st = guarded([&] { return visa::getAttr(vi, attr, value); });
  // The argument part names the attribute only; the value shows up in the result part.
  traced(start, vi, visa::transportName(vi), "viGetAttribute",
         [&] { return visa::trace::attribute(attr); }, st,
         st == VI_SUCCESS ? visa::trace::attributeValue(attr, value) : std::string());
  // The status is returned as getAttr gave it.
  return st;
}

// The bytes actually sent go to retCount, which may be null.
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
  const std::int64_t start = started();
  // sent starts at 0, so a write that throws before sending reports 0 bytes.
  ViUInt32 sent = 0;
  const ViStatus st = guarded([&] { return visa::writeBytes(vi, buf, count, &sent); });
  // retCount receives the sent count even when the write failed, so a partial transfer is
  // reported.
  if (retCount) *retCount = sent;
  traced(start, vi, visa::transportName(vi), "viWrite",
         [&] {
           // The arguments show the bytes asked to be written, then the requested count.
           return visa::trace::bytes(buf, count) + format(", %u", static_cast<unsigned>(count));
         },
         st, format("count=%u", static_cast<unsigned>(sent)));
  // The result part gives how many bytes were sent, e.g. "count=5" even when the requested count
  // was 10.
  return st;
}

// The bytes actually read go to retCount, which may be null.
ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount) {
  const std::int64_t start = started();
  // got starts at 0, so a read that throws reports no bytes.
  ViUInt32 got = 0;
  const ViStatus st = guarded([&] { return visa::readBytes(vi, buf, count, &got); });
  // retCount receives got whatever the status, so a timeout still reports the partial count.
  if (retCount) *retCount = got;
  // The arguments show only the requested count; the data shows up in the result part.
  traced(start, vi, visa::transportName(vi), "viRead",
         [&] { return format("%u", static_cast<unsigned>(count)); }, st,
         format("count=%u ", static_cast<unsigned>(got)) + visa::trace::bytes(buf, got));
  return st;
}

// The file is named by fileName; the count of bytes read goes to retCount when it is non-null.
ViStatus viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count,
                      ViPUInt32 retCount) {
  const std::int64_t start = started();
  ViUInt32 got = 0;
  // guarded turns any exception from readToFile into a status.
  const ViStatus st = guarded([&] { return visa::readToFile(vi, fileName, count, &got); });
  // retCount receives got even on failure.
  if (retCount) *retCount = got;
  // The arguments are the quoted file name and the requested count.
  traced(start, vi, visa::transportName(vi), "viReadToFile",
         [&] { return quoted(fileName) + format(", %u", static_cast<unsigned>(count)); }, st,
         format("count=%u", static_cast<unsigned>(got)));
  return st;
}

// status receives the status byte; it is read back for the trace only on success.
ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  const std::int64_t start = started();
  // guarded turns any exception from readStatusByte into a status.
  const ViStatus st = guarded([&] { return visa::readStatusByte(vi, status); });
  // The byte is printed as two hex digits, e.g. "stb=0x40", only on VI_SUCCESS.
  traced(start, vi, visa::transportName(vi), "viReadSTB", noArgs, st,
         st == VI_SUCCESS ? format("stb=0x%02X", static_cast<unsigned>(*status)) : std::string());
  return st;
}

// A device clear takes no arguments beyond the session.
ViStatus viClear(ViSession vi) {
  const std::int64_t start = started();
  // guarded turns any exception from deviceClear into a status.
  const ViStatus st = guarded([&] { return visa::deviceClear(vi); });
  traced(start, vi, visa::transportName(vi), "viClear", noArgs, st);
  return st;
}

// The mask is passed to flushBuffers as given and traced in decimal.
ViStatus viFlush(ViSession vi, ViUInt16 mask) {
  const std::int64_t start = started();
  // guarded turns any exception from flushBuffers into a status.
  const ViStatus st = guarded([&] { return visa::flushBuffers(vi, mask); });
  traced(start, vi, visa::transportName(vi), "viFlush",
         [&] { return format("%u", static_cast<unsigned>(mask)); }, st);
  return st;
}

// The mask and size are passed to setBuffer as given and traced in decimal.
ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  const std::int64_t start = started();
  // guarded turns any exception from setBuffer into a status.
  const ViStatus st = guarded([&] { return visa::setBuffer(vi, mask, size); });
  traced(start, vi, visa::transportName(vi), "viSetBuf",
         [&] { return format("%u, %u", static_cast<unsigned>(mask), static_cast<unsigned>(size)); },
         st);
  return st;
}

// The va_list forms are shared by the scan and print calls below.
ViStatus viVScanf(ViSession vi, ViConstString readFmt, va_list params) {
  va_list ap;
  // The caller's va_list is copied, so the scan advances only the copy and params stays untouched.
  va_copy(ap, params);
  const ViStatus st = scanCall("viVScanf", vi, readFmt,
                               [&] { return visa::scanSession(vi, readFmt, &ap); });
  // va_end releases the copy only after scanCall has returned.
  va_end(ap);
  return st;
}

// The variadic form starts its own list and shares scanCall with viVScanf.
ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
  va_list ap;
  // va_start begins at the arguments after readFmt.
  va_start(ap, readFmt);
  const ViStatus st = scanCall("viScanf", vi, readFmt,
                               [&] { return visa::scanSession(vi, readFmt, &ap); });
  va_end(ap);
  return st;
}

// Scans from buf instead of the device, with the same va_list copy as viVScanf.
ViStatus viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, va_list params) {
  va_list ap;
  va_copy(ap, params);
  const ViStatus st = scanCall("viVSScanf", vi, readFmt,
                               [&] { return visa::scanString(vi, buf, readFmt, &ap); });
  va_end(ap);
  return st;
}

// The variadic form of viVSScanf, scanning from buf.
ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  va_list ap;
  va_start(ap, readFmt);
  const ViStatus st = scanCall("viSScanf", vi, readFmt,
                               [&] { return visa::scanString(vi, buf, readFmt, &ap); });
  va_end(ap);
  return st;
}

// Unlike the scan and print forms, the query calls are timed and traced here, not through a
// helper.
ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, va_list params) {
  const std::int64_t start = started();
  va_list ap;
  va_copy(ap, params);
  // querySession gets both formats and one shared list.
  const ViStatus st = guarded([&] { return visa::querySession(vi, writeFmt, readFmt, &ap); });
  // The copy is ended before tracing, since the trace needs only the two formats.
  va_end(ap);
  traced(start, vi, visa::transportName(vi), "viVQueryf",
         [&] { return quoted(writeFmt) + ", " + quoted(readFmt); }, st);
  return st;
}

// The variadic form of viVQueryf, with its list started after readFmt.
ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  const std::int64_t start = started();
  va_list ap;
  va_start(ap, readFmt);
  const ViStatus st = guarded([&] { return visa::querySession(vi, writeFmt, readFmt, &ap); });
  va_end(ap);
  traced(start, vi, visa::transportName(vi), "viQueryf",
         [&] { return quoted(writeFmt) + ", " + quoted(readFmt); }, st);
  return st;
}

// Same shape as viRead, with bufferRead in place of readBytes.
ViStatus viBufRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount) {
  const std::int64_t start = started();
  ViUInt32 got = 0;
  const ViStatus st = guarded([&] { return visa::bufferRead(vi, buf, count, &got); });
  // retCount receives got even on failure.
  if (retCount) *retCount = got;
  traced(start, vi, visa::transportName(vi), "viBufRead",
         [&] { return format("%u", static_cast<unsigned>(count)); }, st,
         format("count=%u ", static_cast<unsigned>(got)) + visa::trace::bytes(buf, got));
  return st;
}

// printCall supplies the count pointer that printSession fills.
ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  va_list ap;
  va_copy(ap, params);
  // The lambda takes the count pointer from printCall.
  const ViStatus st = printCall("viVPrintf", vi, writeFmt, [&](std::size_t *count) {
    return visa::printSession(vi, writeFmt, &ap, count);
  });
  va_end(ap);
  return st;
}

// The variadic form of viVPrintf, with its list started after writeFmt.
ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  va_list ap;
  va_start(ap, writeFmt);
  const ViStatus st = printCall("viPrintf", vi, writeFmt, [&](std::size_t *count) {
    return visa::printSession(vi, writeFmt, &ap, count);
  });
  va_end(ap);
  return st;
}

// buf is passed as into so the trace quotes the string that was produced.
ViStatus viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList params) {
  va_list ap;
  va_copy(ap, params);
  const ViStatus st = printCall(
      "viVSPrintf", vi, writeFmt,
      [&](std::size_t *count) { return visa::printString(vi, buf, writeFmt, &ap, count); },
      reinterpret_cast<const char *>(buf));
  va_end(ap);
  return st;
}

// The variadic form of viVSPrintf.
ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  va_list ap;
  va_start(ap, writeFmt);
  const ViStatus st = printCall(
      "viSPrintf", vi, writeFmt,
      [&](std::size_t *count) { return visa::printString(vi, buf, writeFmt, &ap, count); },
      reinterpret_cast<const char *>(buf));
  va_end(ap);
  return st;
}

// Same shape as viWrite, with bufferWrite in place of writeBytes.
ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
  const std::int64_t start = started();
  ViUInt32 taken = 0;
  const ViStatus st = guarded([&] { return visa::bufferWrite(vi, buf, count, &taken); });
  // retCount receives taken even on failure.
  if (retCount) *retCount = taken;
  traced(start, vi, visa::transportName(vi), "viBufWrite",
         [&] {
           // A null buf is traced as zero bytes, so the trace never reads through a null pointer;
           // the requested count still shows.
           return visa::trace::bytes(buf, buf ? count : 0) +
                  format(", %u", static_cast<unsigned>(count));
         },
         st, format("count=%u", static_cast<unsigned>(taken)));
  // The status comes back as bufferWrite gave it.
  return st;
}

}  // extern "C"
