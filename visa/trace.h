// trace.h - the I/O trace: one line per vi* call, written at the C API
// boundary, off unless VISA_TRACE names a file. The variable is read each
// time a resource manager session opens; the file is opened for append then
// (and closed again if the variable has gone).
//
// The trace never blocks and never changes what a call does or returns. It
// opens without waiting (a FIFO nobody reads is refused, not waited on) and
// writes only to a regular file or a terminal; when it cannot, it says so
// once on standard error, in one line naming the file and the reason, and
// the run goes on untraced. A line that cannot be written at once is lost.
//
// Each line: the time of day with microseconds, the call's duration, then
// "<call>(<args>) -> <status>[ <results>]", e.g.
//   14:03:07.123456 (12 us) viWrite(0x00010002 ASRL, "SIN\r\n", 5) -> VI_SUCCESS (0x00000000) count=5
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport.h"
#include "visa.h"

namespace visa {
namespace trace {

void configureFromEnvironment();
bool on();

// Microseconds on the monotonic clock, for a call's duration.
std::int64_t nowMicros();
// Appends one line for a call that started at startMicros: time stamp and
// duration in front, a newline after, in a single write.
void emit(std::int64_t startMicros, const std::string &line);

// "VI_SUCCESS (0x00000000)"; unknown codes show as "status (0x...)".
std::string status(ViStatus st);
// A session handle with the transport behind it: "0x00010002 SIM".
std::string session(ViSession vi, const char *transport);
// An attribute's name, or its number in hex.
std::string attribute(ViAttr attr);
// An attribute's value as the caller's variable holds it.
std::string attributeValue(ViAttr attr, const void *value);
// The reason behind a failure in words, the one formatter of a Detail
// (the trace, viStatusDesc and so visa-shell use it), "" for none:
//   Form::Trace   "errno=2 (No such file or directory)",
//                 "vxi11_error=4 (invalid link identifier)", "usb (<text>)",
//                 "sim (<the model's reason>)", ..., then " file=<path>"
//                 when it concerns a file;
//   Form::Person  "<file>: <reason>" (no file: the reason alone), the
//                 reason in words: the transport's ("line hung up"), else
//                 the system's ("No such file or directory"), else the code.
enum class Form { Trace, Person };
std::string describeDetail(const Detail &d, Form form);
// " " + describeDetail(d, Form::Trace), or "" for none: a trace line's tail.
std::string detail(const Detail &d);
// Bytes as a quoted C string literal: \r \n \t \\ \" and \ooo for the other
// unprintable bytes; cut after 200 bytes with a note of how many were left.
std::string bytes(const void *data, std::size_t n);
// printf-style formatting into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trace
}  // namespace visa
