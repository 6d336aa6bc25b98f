// scripted_transport.h - a transport whose every answer a test writes down
// beforehand, for the session's policy over any interface: each receive takes
// the next queued Chunk, each call is recorded as text:
//   send("SIN\n",end)  send("x",noend)  receive(max=4096,term=0x0A)
//   receive(max=4096,noterm)  clear  discard(in,out)  stb  trigger  ren(3)
//   srq(on)  srq(off)  lock(wait=700,within=3700)  unlock
// With nothing queued a receive times out with no bytes. A chunk may take
// time: it moves the test's clock (scripted::now, for visa::setClock) on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "deadline.h"
#include "session.h"
#include "transport.h"

namespace scripted {

struct Chunk {
  std::string data;
  bool end = false;
  ViStatus status = VI_SUCCESS;
  bool termChar = false;
  visa::Millis takes = 0;  // ms the receive takes to bring it
};

// A clock that moves only as chunks take time (an asynchronous job's
// receive moves it on the job's thread while the test's thread reads it).
inline std::atomic<visa::Millis> g_now{0};
inline visa::Millis now() { return g_now; }

struct Script {
  ViUInt16 intfType = VI_INTF_TCPIP;
  visa::Capabilities caps;
  std::deque<Chunk> chunks;
  std::vector<std::string> calls;
  ViStatus sendStatus = VI_SUCCESS;
  ViUInt16 stb = 0;
  // Where ASRL_AVAIL_NUM's count comes from (what the kernel holds).
  ViAttrState avail = 0;
  // Service requests (with caps.serviceRequest): enableServiceRequest keeps
  // the session's raise here and answers srqStatus.
  visa::ServiceRequestFn raiseSrq;
  ViStatus srqStatus = VI_SUCCESS;
  // A receive with nothing queued waits for its whole deadline (ended early
  // only by an interrupt: a close, a job's terminate) in place of timing out
  // at once: a device that never answers.
  bool silent = false;
  // The device's own lock (with caps.lock): what lockDevice and
  // unlockDevice answer.
  ViStatus lockStatus = VI_SUCCESS;
  ViStatus unlockStatus = VI_SUCCESS;
};

class Transport final : public visa::Transport {
 public:
  explicit Transport(Script *script) : s_(script) {}
  const char *name() const override { return "TEST"; }
  ViUInt16 interfaceType() const override { return s_->intfType; }
  ViUInt16 interfaceNumber() const override { return 0; }
  visa::Capabilities capabilities() const override { return s_->caps; }

  visa::IoResult send(const ViByte *buf, std::size_t count, bool end,
                      const visa::Deadline &) override {
    s_->calls.push_back("send(\"" + std::string(reinterpret_cast<const char *>(buf), count) +
                        "\"," + (end ? "end" : "noend") + ")");
    visa::IoResult r;
    r.status = s_->sendStatus;
    r.count = r.status == VI_SUCCESS ? count : 0;
    return r;
  }

  visa::IoResult receive(const visa::ReadRequest &req, const visa::Deadline &deadline) override {
    char term[32];
    std::snprintf(term, sizeof term, "term=0x%02X", static_cast<unsigned>(req.termChar));
    s_->calls.push_back("receive(max=" + std::to_string(req.max) + "," +
                        (req.termCharEnabled ? term : "noterm") + ")");
    visa::IoResult r;
    if (s_->chunks.empty()) {
      if (s_->silent) deadline.sleepUntilExpired();
      r.status = VI_ERROR_TMO;
      return r;
    }
    Chunk c = s_->chunks.front();
    s_->chunks.pop_front();
    g_now += c.takes;
    r.count = std::min(c.data.size(), req.max);
    std::memcpy(req.buf, c.data.data(), r.count);
    r.end = c.end;
    r.termChar = c.termChar;
    r.status = c.status;
    return r;
  }

  ViStatus clear(const visa::Deadline &) override {
    s_->calls.push_back("clear");
    return VI_SUCCESS;
  }
  ViStatus discard(bool in, bool out) override {
    s_->calls.push_back(std::string("discard(") + (in ? "in" : "-") + "," + (out ? "out" : "-") +
                        ")");
    return VI_SUCCESS;
  }
  ViStatus readStatusByte(ViUInt16 *stb, const visa::Deadline &) override {
    s_->calls.push_back("stb");
    *stb = s_->stb;
    return VI_SUCCESS;
  }
  ViStatus trigger(const visa::Deadline &) override {
    s_->calls.push_back("trigger");
    return VI_SUCCESS;
  }
  ViStatus controlRen(ViUInt16 mode, const visa::Deadline &) override {
    s_->calls.push_back("ren(" + std::to_string(mode) + ")");
    return VI_SUCCESS;
  }
  ViStatus enableServiceRequest(visa::ServiceRequestFn raise, const visa::Deadline &) override {
    s_->calls.push_back("srq(on)");
    if (s_->srqStatus == VI_SUCCESS) s_->raiseSrq = std::move(raise);
    return s_->srqStatus;
  }
  ViStatus disableServiceRequest(const visa::Deadline &) override {
    s_->calls.push_back("srq(off)");
    s_->raiseSrq = nullptr;
    return VI_SUCCESS;
  }
  ViStatus lockDevice(ViUInt32 waitMs, const visa::Deadline &deadline) override {
    s_->calls.push_back("lock(wait=" + std::to_string(waitMs) +
                        ",within=" + std::to_string(deadline.pollTimeout()) + ")");
    return s_->lockStatus;
  }
  ViStatus unlockDevice(const visa::Deadline &) override {
    s_->calls.push_back("unlock");
    return s_->unlockStatus;
  }
  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override {
    if (attr != VI_ATTR_ASRL_AVAIL_NUM) return VI_ERROR_NSUP_ATTR;
    *value = s_->avail;
    return VI_SUCCESS;
  }

 private:
  Script *s_;
};

// A device session over a scripted transport, opened from rm.
inline ViSession open(ViSession rm, Script *script) {
  ViSession vi = VI_NULL;
  visa::openOver(rm, std::make_unique<Transport>(script), &vi);
  return vi;
}

}  // namespace scripted
