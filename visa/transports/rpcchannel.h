// rpcchannel.h - one TCP connection carrying ONC RPC calls one at a time,
// each answered by the reply with its xid: the portmapper's look-up and a
// VXI-11 link's core channel both go through it.
//
// Every wait ends at the deadline the caller gives (its operation's deadline
// and whatever grace the caller adds for the peer's own answer); nothing
// here renews it. Bytes that keep arriving do not hold a call past it: once
// the deadline has passed, what is already read is used and no further read
// waits. Everything the peer sends is read into a record of bounded size
// (payload and fragments, rpc::RecordReader) before anyone trusts it.
//
// A reply is read by recv() sleeping in the kernel until bytes come or the
// socket's receive time-out (SO_RCVTIMEO, kept near the time left and set
// again only when it strays) passes: one system call per read, no poll()
// before it. Sends never block: the socket is written with MSG_DONTWAIT and
// waited on for the time left (fdio::waitFor); a failing read or write is
// translated where it fails (fdio::streamFailure).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fdio.h"
#include "oncrpc.h"
#include "transport.h"

namespace visa {

// A first xid unlikely to repeat one of an earlier process's.
std::uint32_t firstXid();

class RpcChannel {
 public:
  // fd: a connected TCP socket; the channel owns it from here.
  explicit RpcChannel(Fd fd);

  std::uint32_t nextXid() { return ++xid_; }
  // The stream is out of step (or gone): every later call is
  // VI_ERROR_CONN_LOST at once.
  bool broken() const { return broken_; }
  int fd() const { return fd_.get(); }

  // Says, of the part of the awaited reply read so far, whether its reader
  // can take over from here (a device_read reply's data read in place).
  using Enough = bool (*)(const std::uint8_t *data, std::size_t size, void *context);

  // Sends one call record and waits until local for the reply with xid,
  // reading at most replyLimit bytes of it; late replies to calls given up
  // before are discarded on the way (a bounded number of them).
  //   VI_SUCCESS: the reply is at data()/size() until the next call,
  //     complete() or (when enough said so) its start only, the rest to be
  //     read with readOn().
  //   VI_ERROR_TMO: local passed; the call is given up on and its reply,
  //     when it comes, dropped.
  //   VI_ERROR_CONN_LOST: the peer closed or reset the connection (*why:
  //     ECONNRESET and what the peer did), or the channel was broken before.
  //   VI_ERROR_IO: a reply that breaks the protocol (a bad record mark, a
  //     record too large or in too many fragments, a reply to no call made);
  //     the channel is broken from then on.
  ViStatus call(const std::vector<std::uint8_t> &rec, std::uint32_t xid, std::size_t replyLimit,
                const Deadline &local, Detail *why, Enough enough = nullptr,
                void *context = nullptr);

  const std::uint8_t *data() const { return reader_.data(); }
  std::size_t size() const { return reader_.size(); }
  bool complete() const { return reader_.state() == rpc::RecordReader::State::Complete; }

  // Goes on reading the current reply: its next n payload bytes into dst,
  // straight from the socket where they are large (n == 0: to the end of
  // the record). *got: the bytes put at dst, on any status. VI_ERROR_TMO:
  // local passed (the rest stays for a later readOn); any other failure
  // breaks the channel.
  ViStatus readOn(std::uint8_t *dst, std::size_t n, const Deadline &local, std::size_t *got,
                  Detail *why);

  // Ends the channel for good: the stream cannot be trusted to be in step.
  ViStatus breakOff(ViStatus st);

  // From another thread, while a call may be sleeping in recv(): shuts the
  // connection down, so that the call ends at once (the peer gone) and the
  // channel with it.
  void interrupt() { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  struct Pending {
    std::uint32_t xid;
    std::size_t limit;
  };
  struct Stop {
    std::uint32_t xid;
    Enough enough;
    void *context;
  };

  void giveUp(std::uint32_t xid, std::size_t limit);
  ViStatus sendAll(const std::vector<std::uint8_t> &rec, const Deadline &local, Detail *why);
  ViStatus readRecord(std::size_t limit, const Deadline &local, Detail *why,
                      const Stop *stop = nullptr, bool diverting = false);
  ViStatus receive(std::uint8_t *buf, std::size_t n, const Deadline &local, std::size_t *got,
                   Detail *why);
  bool armReceive(int ms, Detail *why);

  Fd fd_;
  rpc::RecordReader reader_;
  std::unique_ptr<std::uint8_t[]> stage_;  // bytes read, not yet fed: [stagePos_, stageEnd_)
  std::size_t stagePos_ = 0, stageEnd_ = 0;
  std::deque<Pending> abandoned_;
  std::uint32_t xid_ = firstXid();
  int rcvTimeout_ = -1;     // ms set as SO_RCVTIMEO; -1: none (recv waits for ever)
  bool quickAcked_ = false;  // TCP_QUICKACK asked for the record being read
  bool blocking_ = false;    // reads may sleep in recv() (else they wait in poll())
  bool broken_ = false;
};

}  // namespace visa
