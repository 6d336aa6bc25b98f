// trace.cpp - the trace sink and its formatting helpers.
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "attributes.h"
#include "statuses.h"

namespace visa {
namespace trace {
namespace {

constexpr std::size_t kMaxTracedBytes = 200;

// The sink, shared by every thread: g_mutex guards all three and makes
// each line one write; g_fd is also read without it, to ask whether the
// trace is on at all.
std::mutex g_mutex;
std::atomic<int> g_fd{-1};
std::string *g_path = nullptr;    // the file g_fd is open on
std::string *g_failed = nullptr;  // the file last refused, said once

// Tells standard error once per file name why it is not traced.
void refuse(const char *path, const char *reason) {
  if (g_failed && *g_failed == path) return;
  delete g_failed;
  g_failed = new std::string(path);
  const std::string line = format("VISA_TRACE: cannot trace to %s: %s\n", path, reason);
  // One write; a standard error that cannot take it loses the notice.
  if (::write(2, line.data(), line.size()) < 0) return;
}

// Opens path for appending without ever waiting; -1 after saying why not.
int openSink(const char *path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                        0644);
  if (fd < 0) {
    refuse(path, std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || isatty(fd))) {
    ::close(fd);
    refuse(path, "not a regular file or a terminal");
    return -1;
  }
  return fd;
}

}  // namespace

void configureFromEnvironment() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const char *path = std::getenv("VISA_TRACE");
  if (path && *path && g_path && *g_path == path) return;  // already open there
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  delete g_path;
  g_path = nullptr;
  if (!path || !*path) return;
  g_fd = openSink(path);
  if (g_fd >= 0) g_path = new std::string(path);
}

bool on() { return g_fd >= 0; }

std::int64_t nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void emit(std::int64_t startMicros, const std::string &line) {
  if (g_fd < 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::int64_t took = nowMicros() - startMicros;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  std::string out = format("%02d:%02d:%02d.%06ld (%lld us) ", local.tm_hour, local.tm_min,
                           local.tm_sec, static_cast<long>(tv.tv_usec),
                           static_cast<long long>(took));
  out += line;
  out.push_back('\n');
  const char *p = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    const ssize_t w = ::write(g_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && g_path) {
      // A full file system, a quota, an I/O error: the line is lost, and
      // standard error hears of it once; later lines are tried again.
      refuse(g_path->c_str(), std::strerror(errno));
      return;
    }
    if (w <= 0) return;  // a terminal held up: the line is lost
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&s[0], s.size(), fmt, again);
    s.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return s;
}

std::string status(ViStatus st) {
  const char *name = statusName(st);
  return format("%s (0x%08X)", name ? name : "status", static_cast<unsigned>(st));
}

std::string session(ViSession vi, const char *transport) {
  return format("0x%08X %s", static_cast<unsigned>(vi), transport);
}

std::string attribute(ViAttr attr) {
  const AttrInfo *a = findAttr(attr);
  return a ? std::string(a->name) : format("0x%08X", static_cast<unsigned>(attr));
}

std::string attributeValue(ViAttr attr, const void *value) {
  const AttrInfo *a = findAttr(attr);
  if (!a) return std::string();
  switch (a->width) {
    case Width::U8: {
      ViByte v = 0;
      std::memcpy(&v, value, sizeof v);
      return format("value=0x%02X", static_cast<unsigned>(v));
    }
    case Width::U16: {
      ViUInt16 v = 0;
      std::memcpy(&v, value, sizeof v);
      return format("value=%u", static_cast<unsigned>(v));
    }
    case Width::U32: {
      ViUInt32 v = 0;
      std::memcpy(&v, value, sizeof v);
      return format("value=%u", static_cast<unsigned>(v));
    }
    case Width::U64: {
      ViAttrState v = 0;
      std::memcpy(&v, value, sizeof v);
      return format("value=%llu", static_cast<unsigned long long>(v));
    }
    case Width::String: {
      const char *text = static_cast<const char *>(value);
      return "value=" + bytes(text, strnlen(text, kMaxAttrString));
    }
  }
  return std::string();
}

std::string describeDetail(const Detail &d, Form form) {
  std::string tag;
  switch (d.where) {
    case Detail::None: return tag;
    case Detail::Errno: tag = format("errno=%d (%s)", d.code, std::strerror(d.code)); break;
    case Detail::Vxi11: tag = format("vxi11_error=%d", d.code); break;
    case Detail::Rpc: tag = format("rpc=%d", d.code); break;
    case Detail::Usb: tag = d.code ? format("usb=%d", d.code) : std::string("usb"); break;
    case Detail::Resolver: tag = format("resolver=%d", d.code); break;
    case Detail::Model: tag = "sim"; break;
  }
  if (form == Form::Person) {
    // "<file>: <reason>", the reason in words: the transport's, else the
    // system's, else the code.
    std::string reason = d.text.str();
    if (reason.empty()) reason = d.where == Detail::Errno ? std::strerror(d.code) : tag;
    return d.file.empty() ? reason : d.file + ": " + reason;
  }
  if (!d.text.empty()) tag += " (" + d.text.str() + ")";
  if (!d.file.empty()) tag += " file=" + d.file;
  return tag;
}

std::string detail(const Detail &d) {
  const std::string s = describeDetail(d, Form::Trace);
  return s.empty() ? s : " " + s;
}

std::string bytes(const void *data, std::size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  const std::size_t shown = n < kMaxTracedBytes ? n : kMaxTracedBytes;
  std::string s = "\"";
  for (std::size_t i = 0; i < shown && p; ++i) {
    const unsigned char c = p[i];
    switch (c) {
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\t': s += "\\t"; break;
      case '\\': s += "\\\\"; break;
      case '"': s += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) s.push_back(static_cast<char>(c));
        else s += format("\\%03o", c);
    }
  }
  s += "\"";
  if (shown < n) s += format(" (+%zu more bytes)", n - shown);
  return s;
}

}  // namespace trace
}  // namespace visa
