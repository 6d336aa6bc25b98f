// apicall.h - what every vi* call of the C API is wrapped in: guarded
// (the one place that catches exceptions, so none crosses into C) and
// traced (the call's one trace line, and its failure's reason kept for
// viStatusDesc). api.cpp and the other files of C calls use these.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "session.h"
#include "trace.h"
#include "visa.h"

namespace visa {
namespace api {

template <class Call>
inline ViStatus guarded(Call &&call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc &) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

// When the call started, if it is traced.
inline std::int64_t started() { return visa::trace::on() ? visa::trace::nowMicros() : 0; }

// Writes the trace line for one call: "<call>(<args>) -> <status>[ <extra>]"
// and the reason behind a failure of the session's, if any. The reason is
// taken whether or not the trace is on, so it never reaches another call's
// line; a failure's is kept on the session for viStatusDesc.
template <class Args>
void traced(std::int64_t start, ViSession vi, const char *transport, const char *call,
            Args &&args, ViStatus st, const std::string &extra = std::string()) noexcept {
  const visa::Detail why = visa::takeDetail(vi);
  visa::noteOutcome(vi, st, why);
  if (!visa::trace::on()) return;
  try {
    std::string line =
        visa::trace::format("%s(%s", call, visa::trace::session(vi, transport).c_str());
    const std::string a = args();
    if (!a.empty()) line += ", " + a;
    line += ") -> " + visa::trace::status(st);
    if (!extra.empty()) line += " " + extra;
    line += visa::trace::detail(why);
    visa::trace::emit(start, line);
  } catch (...) {
    // A trace that cannot be written changes nothing.
  }
}

inline std::string noArgs() { return std::string(); }

inline std::string quoted(const char *text) {
  return text ? visa::trace::bytes(text, std::strlen(text)) : std::string("NULL");
}

// The whole of a call that does nothing with its session but answer: st,
// or VI_ERROR_INV_OBJECT when vi is no open session; one trace line.
inline ViStatus fixedAnswer(const char *call, ViSession vi, ViStatus st) noexcept {
  const std::int64_t start = started();
  const ViStatus out = visa::isOpen(vi) ? st : VI_ERROR_INV_OBJECT;
  traced(start, vi, visa::transportName(vi), call, noArgs, out);
  return out;
}

}  // namespace api
}  // namespace visa
