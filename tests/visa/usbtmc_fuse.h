// usbtmc_fuse.h - the kernel's usbtmc driver played in user space, so that
// the USB transport's own open, read, write and ioctl calls run for real: a
// FUSE file system whose files answer like /dev/usbtmcN, each in front of a
// device model behind the transport's seam (visa::UsbtmcDevice):
//   read()                          one read of the model; its transfer
//                                   attributes kept for MSG_IN_ATTR
//   write()                         one write, EOM as EOM_ENABLE last said
//   USBTMC_IOCTL_SET_TIMEOUT ...    the model's call of the same name
// The files are regular files opened with direct I/O, so every read and
// write reaches the model with its own size.
//
// The file system is mounted in a private mount namespace of the test
// process (and of the programs it starts), so nothing is seen outside it
// and nothing outlives the process.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "usbtmc.h"

struct fuse_session;

namespace usbfuse {

// What opening one served file does.
struct Served {
  visa::UsbtmcDevice *device = nullptr;  // plays the device; owned by the test
  int openErr = 0;                       // an errno value to refuse the open with
  bool msgInAttr = true;  // false: a driver older than USBTMC_IOCTL_MSG_IN_ATTR
};

class Mount {
 public:
  // Mounts on a fresh folder. The process must have no other thread yet (a
  // mount namespace of its own needs that). ok() tells, error() why not.
  Mount();
  // Stops the server, unmounts and removes the folder. Every file served
  // must be closed by then.
  ~Mount();
  Mount(const Mount &) = delete;
  Mount &operator=(const Mount &) = delete;

  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  const std::string &dir() const { return dir_; }

  // Serves dir()/name from now on (replacing what was served there).
  void serve(const std::string &name, const Served &served);
  // Tells the poll() calls waiting on served files to ask again: a device
  // has a service request waiting (its waitServiceRequest(0) says 0), which
  // the files report as POLLPRI. The server does so by itself after each
  // call it passes to a device; this is for requests a test makes.
  // USBTMC488_IOCTL_WAIT_SRQ is answered at once, whatever its time-out.
  void notifyPoll();

  struct Files;  // what is served, shared with the server's callbacks

 private:
  std::string dir_, error_;
  std::unique_ptr<Files> files_;
  fuse_session *session_ = nullptr;
  bool mounted_ = false;
  std::thread server_;
};

}  // namespace usbfuse
