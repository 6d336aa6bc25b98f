// intrchannel.h - the interrupt channel a LAN instrument calls back on:
// this side's ONC RPC server of VXI-11's DEVICE_INTR, where device_intr_srq
// brings the instrument's service requests.
//
// One channel per instrument (its address, reached from one local address)
// serves every session of the process to it: a TCP listener of its own on
// the local address of the sessions' core connections (the address the
// instrument sees) and any free port, and one thread that waits in poll()
// on it. Both come with the first session that enrols and go with the last
// that leaves; nothing runs while no session wants service requests.
//
// Each enrolled session has a handle of its own (at most 40 bytes), which
// its transport registers with device_enable_srq; a device_intr_srq that
// brings it calls that session's raise, and one that brings any other
// handle is dropped. The call gets no reply (it is one-way); a NULL call is
// answered.
//
// Only the instrument may call: a connection from any other address is
// closed as it comes, and so is a second one from the instrument while its
// first is open. Records are read into a buffer of fixed bound: a record
// mark that claims more (up to 4 GB), a record that is not an RPC call, or a
// record begun and left unfinished for kHalfRecordMs ends the instrument's
// connection; a call to another program, version or procedure, or with
// malformed arguments, is dropped alone. Each of these leaves one trace line
// (visa/trace.h; at most kComplaintsPerSecond a second, the rest counted),
// and none of them touches a session.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transport.h"

namespace visa {
namespace intr {

constexpr int kHalfRecordMs = 10000;
constexpr int kComplaintsPerSecond = 16;

struct Channel;

// One session's place on the channel of its instrument. Destroying it
// takes the session off: once the destructor returns, its raise is not
// called again (a raise in progress has ended), and the channel's thread
// and listener are gone if no session is left on it.
class Enrolment {
 public:
  Enrolment(std::shared_ptr<Channel> channel, std::string handle);
  ~Enrolment();
  Enrolment(const Enrolment &) = delete;
  Enrolment &operator=(const Enrolment &) = delete;

  // What the instrument is to be told: device_enable_srq's handle, and
  // create_intr_chan's address (IPv4, host byte order) and port.
  const std::string &handle() const { return handle_; }
  std::uint32_t hostAddr() const;
  std::uint16_t port() const;
  // The other sessions of this process on the same channel now.
  std::size_t others() const;

 private:
  std::shared_ptr<Channel> channel_;
  std::string handle_;
};

// Enrols a session whose core connection goes from local to the
// instrument at peer (IPv4 both), opening the channel if it is the first.
//   VI_SUCCESS and *out set; VI_ERROR_ALLOC, VI_ERROR_SYSTEM_ERROR (no
//   socket, no listener, no thread: *why says which).
ViStatus enrol(const sockaddr_in &local, const sockaddr_in &peer, ServiceRequestFn raise,
               std::unique_ptr<Enrolment> *out, Detail *why);

}  // namespace intr
}  // namespace visa
