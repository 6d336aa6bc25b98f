// netserver.h - the simulator on the network, as pure data handling: the
// portmapper (portmap.h), the VXI-11 core and abort channels and the raw
// socket lines, with the instruments they reach. The core channel's
// procedures are a table: each row names the argument layout, what is
// checked first (the link, the lock) and the one function that serves it.
//
// No socket here. The network layer (lan.cpp) hands in each record that
// arrived on a TCP connection, each UDP datagram and each piece of a raw
// socket stream, with its own clock; it sends what takeOutput() returns, at
// the times given, and reports closed connections. A fuzz target does the
// same with any bytes.
//
// Calls are answered in order, one at a time per connection. A call that
// must wait (a read with nothing to read, a device locked by another link)
// stays with the server until data or the lock comes, its time-out passes, or
// an abort ends it, or its client goes; the network layer reads nothing
// more from that connection meanwhile (waiting()), but watches it for a
// hang-up and then reports it closed().
//
// Everything a client sends is checked before it is trusted: lengths against
// what arrived and against fixed bounds, link ids against the table. Nothing
// the client writes decides how much is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "log.h"
#include "oncrpc.h"
#include "portmap.h"
#include "hislip.h"
#include "vxi11.h"

namespace sim {

// Ways the instruments misbehave, chosen per run (fgsim --misbehave). They
// act on the VXI-11 core channel and the raw socket lines; the portmapper
// always behaves.
struct Misbehaviour {
  bool silent = false;     // replies are withheld: reads time out
  int slowMs = 0;          // every reply leaves this many ms late
  int dropAt = 0;          // on each connection, the dropAt-th reply carrying
                           // data stops halfway and the connection closes
  bool garbage = false;    // replies carrying data: the bytes are noise (on
                           // VXI-11 inside an intact record mark)
  std::size_t split = 0;   // a reply leaves at most split bytes at a time (on
                           // VXI-11 as device_read replies without END)
  bool srqGarbage = false;  // each device_intr_srq is malformed: its handle's
                            // length claims more than the record holds
  // HiSLIP only: each answer is FatalError fatalCode on both channels, which
  // then close (-1: off); each answer carries a message id its query did
  // not have; each answer's header claims a payload length of 2^63.
  int fatalCode = -1;
  bool wrongId = false;
  bool oversized = false;
};

// Parses one mode: silent, slow=MS, drop[=N], garbage, split[=N],
// srq-garbage, fatal=CODE, wrong-id, oversized. False and a reason for anything else.
bool parseMisbehaviour(std::string_view word, Misbehaviour *m, std::string *why);

// What a connection came in on.
enum class Channel { Portmap, Core, Abort, Socket, Hislip };

// A service request for the network layer to carry: one device_intr_srq
// record, to be sent on its own connection to the interrupt channel a
// client registered (created on the first and kept), never waited for.
struct Interrupt {
  std::string host;  // numeric, as create_intr_chan gave it
  std::uint16_t port = 0;
  std::vector<std::uint8_t> bytes;  // the whole record
};

// Bytes for the network layer to send on a connection.
struct Output {
  std::uint64_t conn = 0;
  std::vector<std::uint8_t> bytes;  // as they go on the wire
  std::int64_t at = 0;              // not before this time (the caller's ms clock)
  // Close the connection once this many bytes of this output went out.
  std::size_t hangUpAfter = std::numeric_limits<std::size_t>::max();
};

class NetServer {
 public:
  // Largest data a device_write may carry unless set otherwise, and the
  // largest device_read reply, whatever the client asks for. Links: at most
  // kMaxLinks in all, kMaxLinksPerClient of them from one client address.
  static constexpr std::uint32_t kDefaultMaxRecvSize = 65536;
  static constexpr std::size_t kMaxReadChunk = 1 << 20;
  static constexpr std::size_t kMaxLinks = 64;
  static constexpr std::size_t kMaxLinksPerClient = 16;
  static constexpr std::size_t kMaxDeviceName = 256;

  NetServer(LogSink log, Misbehaviour misbehaviour,
            std::uint32_t maxRecvSize = kDefaultMaxRecvSize);
  ~NetServer();
  NetServer(const NetServer &) = delete;
  NetServer &operator=(const NetServer &) = delete;

  // Adds an instrument under a device name (compared case-insensitively);
  // false when the name is taken or empty. Returns its index.
  bool addDevice(const std::string &name, std::unique_ptr<Instrument> model,
                 std::size_t *index = nullptr);
  std::size_t deviceCount() const;
  const std::string &deviceName(std::size_t i) const;
  Instrument &device(std::size_t i);

  // The abort channel's port, reported by create_link.
  void setAbortPort(std::uint16_t port) { abortPort_ = port; }
  // Our portmapper's table: (prog, vers, prot) -> port. False when full.
  bool addMapping(std::uint32_t prog, std::uint32_t vers, std::uint32_t prot, std::uint16_t port) {
    return portmap_.add(prog, vers, prot, port);
  }

  // Largest record a client may send on a stream channel; larger ones close
  // the connection unread.
  std::size_t maxRecord(Channel ch) const;

  // A complete record (record mark removed) on a stream connection.
  void record(std::uint64_t conn, Channel ch, const Peer &peer, const std::uint8_t *data,
              std::size_t n, std::int64_t now);
  // A UDP datagram to the portmapper; the reply datagram, empty for none.
  std::vector<std::uint8_t> datagram(const Peer &peer, const std::uint8_t *data, std::size_t n);
  // Bytes on a raw socket connection to the given device.
  void socketBytes(std::uint64_t conn, std::size_t device, const std::uint8_t *data,
                   std::size_t n, std::int64_t now);
  // HiSLIP (hislipserve.cpp): each device's sub-address ("hislip0"),
  // compared case-insensitively; false when taken by another device.
  bool setHislipName(std::size_t device, const std::string &name);
  const std::string &hislipName(std::size_t device) const;
  // The mode offered at initialize and at each device clear.
  void setHislipOverlapped(bool overlapped) { hislipOverlapped_ = overlapped; }
  // Bytes on a HiSLIP connection (either channel): takes at most one whole
  // message, answers it, and returns how many bytes it took. A message over
  // kHislipMaxMessage, or any message out of sequence, ends the session.
  static constexpr std::size_t kHislipMaxMessage = 1 << 20;
  std::size_t hislipBytes(std::uint64_t conn, const Peer &peer, const std::uint8_t *data,
                          std::size_t n, std::int64_t now);
  // True while a message of this HiSLIP connection is begun and unfinished.
  bool hislipPartial(std::uint64_t conn) const;

  // A connection ended (closed, lost or hung up): its waiting call is
  // dropped unanswered, its links destroyed, their locks released.
  void closed(std::uint64_t conn, std::int64_t now);

  // True while a call of this connection waits (read no more from it).
  bool waiting(std::uint64_t conn) const;
  // When the earliest waiting call times out; -1 when none waits.
  std::int64_t nextDeadline() const;
  // Ends the waiting calls whose time has come.
  void tick(std::int64_t now);

  std::vector<Output> takeOutput();
  std::vector<Interrupt> takeInterrupts();
  // Logs partial lines left in the traffic logs.
  void flushLogs();

 private:
  struct HislipConn;
  struct HislipSession;
  struct HislipMsg;
  HislipConn &hislipConn(std::uint64_t conn, const Peer &peer);
  HislipSession *hislipSession(std::uint16_t id);
  void hislipMessage(HislipConn &c, const HislipMsg &m, std::int64_t now);
  void hislipInitialize(HislipConn &c, const HislipMsg &m, std::int64_t now);
  void hislipAsyncInitialize(HislipConn &c, const HislipMsg &m, std::int64_t now);
  void hislipSync(HislipSession &s, const HislipMsg &m, std::int64_t now);
  void hislipAsync(HislipSession &s, const HislipMsg &m, std::int64_t now);
  void hislipData(HislipSession &s, const HislipMsg &m, std::int64_t now);
  void hislipAnswer(HislipSession &s, std::int64_t now);
  void hislipLock(HislipSession &s, const HislipMsg &m, std::int64_t now);
  // Grants or refuses s's waiting lock request when it can; true when done.
  bool hislipTryLock(HislipSession &s, std::int64_t now);
  void hislipLockInfo(HislipSession &s, std::int64_t now);
  void hislipSend(std::uint64_t conn, hislip::Type type, std::uint8_t control,
                  std::uint32_t param, std::string_view payload, std::int64_t now);
  void hislipFatal(std::uint64_t conn, hislip::FatalCode code, const std::string &why,
                   std::int64_t now);
  void hislipError(std::uint64_t conn, hislip::ErrorCode code, const std::string &why,
                   std::int64_t now);
  void hislipServiceRequests(std::size_t device, std::uint8_t stb);
  void hislipClosed(std::uint64_t conn, std::int64_t now);
  void hislipLog(const HislipConn &c, const char *arrow, std::uint8_t type,
                 std::uint8_t control, std::uint32_t param, std::uint64_t length);
  bool hislipBlocked(std::uint64_t conn) const;
  // A HiSLIP lock on device that keeps s out (s null: any HiSLIP lock).
  bool hislipHeldAgainst(std::size_t device, const HislipSession *s) const;
  // Who holds device's lock, for the log: "link 3", "hislip session 2".
  std::string lockHolderName(std::size_t device) const;
  void hislipTick(std::int64_t now);

  struct Device;
  struct Link {
    std::int32_t lid;
    std::size_t device;
    std::uint64_t conn;
    std::string client;  // the client's address
    bool srq = false;    // device_enable_srq on, with this handle
    std::string handle;
  };
  struct Call {
    std::uint64_t conn;
    std::uint32_t xid;
    std::uint32_t proc;
    std::vector<std::uint8_t> args;
    std::int64_t started;
    std::int64_t deadline;
    std::int32_t lid;
    std::string client;
    bool lockWait = false;  // waiting for another link's lock (logged once)
  };
  enum class Result { Done, Wait, Garbage, Unavailable };
  struct ConnState {
    int dataReplies = 0;  // for Misbehaviour::dropAt
    // create_intr_chan's address and port: the interrupt channel of the
    // client on this connection (port 0: none).
    std::string intrHost;
    std::uint16_t intrPort = 0;
  };
  struct Args;
  struct Turn;
  // The argument layouts of the core procedures.
  enum class Layout { None, CreateLink, Write, Read, Generic, Lock, Lid, RemoteFunc, EnableSrq };
  // What is checked before a procedure runs: nothing, that its link
  // exists, or that too and that no other link holds the device's lock.
  enum class Check { None, Link, LinkAndLock };
  struct CoreProc {
    std::uint32_t proc;
    const char *name;  // for the log
    Layout layout;
    Check check;
    Result (NetServer::*run)(Turn &, Link *);
  };
  static const CoreProc kCoreProcs[];
  bool parse(Layout layout, rpc::XdrReader &r, Args &a) const;

  void coreRecord(const rpc::CallHeader &h, const std::uint8_t *args, std::size_t n,
                  std::uint64_t conn, const Peer &peer, std::int64_t now, rpc::XdrWriter &w);
  void abortRecord(const rpc::CallHeader &h, rpc::XdrReader &r, std::int64_t now,
                   rpc::XdrWriter &w);
  Result core(Turn &t);
  void answerCore(Call &c, std::int64_t now);
  void retryWaiting(std::int64_t now);
  void abort(std::int32_t lid, std::int64_t now);
  void send(std::uint64_t conn, const rpc::XdrWriter &msg, std::int64_t now, bool misbehave,
            bool carriesData);
  void sendLine(std::uint64_t conn, const std::string &reply, std::int64_t now);
  Link *findLink(std::int32_t lid);
  // The device locked by another link than l.
  bool lockedAgainst(const Link &l) const;
  // A call on a device another link holds: refused with error 11 at once
  // without waitlock, else waiting up to its lock_timeout; logged.
  Result lockBlocked(Turn &t, const CoreProc &p, const Link &l);
  // A call that waited for a lock and goes on: logged.
  void lockCame(Turn &t, const char *what, std::size_t device);
  void destroyLink(std::int32_t lid, const char *why);
  static void errorResult(std::uint32_t proc, std::int32_t error, std::uint16_t abortPort,
                          std::uint32_t maxRecv, rpc::XdrWriter &res);

  // One procedure each; the link (and the lock) already checked where the
  // procedure's row asks for it.
  Result fail(Turn &t, std::int32_t error);
  Result waitOr(Turn &t, std::uint32_t ms, std::int32_t error);
  Result createLink(Turn &t, Link *);
  Result deviceWrite(Turn &t, Link *l);
  Result deviceRead(Turn &t, Link *l);
  Result deviceReadStb(Turn &t, Link *l);
  Result deviceTrigger(Turn &t, Link *l);
  Result deviceClear(Turn &t, Link *l);
  Result deviceRemote(Turn &t, Link *l);
  Result deviceLocal(Turn &t, Link *l);
  Result deviceLock(Turn &t, Link *l);
  Result deviceUnlock(Turn &t, Link *l);
  Result destroyLinkProc(Turn &t, Link *l);
  Result createIntrChan(Turn &t, Link *);
  Result destroyIntrChan(Turn &t, Link *);
  Result deviceEnableSrq(Turn &t, Link *l);
  // After the model of device was handed something: a service request to
  // every link on it that has them enabled, when its summary bit rose.
  void serviceRequests(std::size_t device);
  // One device_intr_srq to l's channel; what: a word for the log.
  void interrupt(const Link &l, const char *what);
  Result notSupported(Turn &t, Link *);

  LogSink log_;
  Misbehaviour mis_;
  std::uint32_t maxRecvSize_;
  std::uint16_t abortPort_ = 0;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<Link> links_;
  std::int32_t nextLid_ = 1;
  std::deque<Call> waiting_;
  Portmap portmap_;
  std::vector<std::pair<std::uint64_t, ConnState>> conns_;
  std::vector<Output> out_;
  std::vector<Interrupt> interrupts_;
  std::uint32_t intrXid_ = 0x5a0;
  // Fixed-seed noise for the garbage mode: the same bytes on every run.
  std::uint64_t noise_ = 0x2545F4914F6CDD1Du;
  std::uint8_t noiseByte();
  ConnState &connState(std::uint64_t conn);

  std::vector<std::unique_ptr<HislipConn>> hislipConns_;
  std::vector<std::unique_ptr<HislipSession>> hislipSessions_;
  std::uint16_t nextSession_ = 1;
  bool hislipOverlapped_ = false;
  std::int64_t hislipDue_ = -1;  // a blocked channel may go on (a lock came free)
};

struct NetServer::Device {
  Device(std::string n, std::unique_ptr<Instrument> m, LogSink sink)
      : name(std::move(n)), model(std::move(m)), traffic(*model, name, std::move(sink)) {}
  std::string name;
  std::string hislipName;  // the HiSLIP sub-address (hislipserve.cpp)
  std::unique_ptr<Instrument> model;
  Traffic traffic;
  std::optional<std::int32_t> lockHolder;
  bool midLine = false;  // the last byte taken was not a line end
  // A service request made (the summary bit rose) and not yet answered by
  // a serial poll (device_readstb): what a link enabling them now hears of.
  bool requesting = false;
};

// A HiSLIP message read whole, one connection of a session and a session
// (hislipserve.cpp).
struct NetServer::HislipMsg {
  hislip::Header h;
  std::string_view payload;
};

struct NetServer::HislipConn {
  std::uint64_t id = 0;
  std::string client;
  std::size_t limit = hislip::kMaxSubAddress;  // the largest payload taken
  hislip::MessageReader reader{hislip::kMaxSubAddress};
  std::uint16_t session = 0;  // 0: none yet
  bool async = false;
  bool partial = false;  // a message begun
  bool dead = false;  // a fatal error went out: read nothing more
};

struct NetServer::HislipSession {
  std::uint16_t id = 0;
  std::size_t device = 0;
  std::uint64_t sync = 0, async = 0;  // connections (0: none yet)
  std::uint16_t version = 0;
  bool overlapped = false;
  bool clearing = false;            // between AsyncDeviceClear and DeviceClearComplete
  std::uint32_t lastId = 0;         // the client's last Data/DataEND/Trigger
  std::uint32_t serverId = 0;       // overlapped mode's own count
  std::uint64_t clientMax = NetServer::kHislipMaxMessage;
  int answers = 0;                  // for Misbehaviour::dropAt
  bool midLine = false;
  bool exclusive = false;           // locks held
  std::string shared;               // shared lock's key, empty: none
  // A lock request waiting for the lock to come free.
  bool lockWaiting = false;
  std::string lockKey;
  std::int64_t lockDeadline = 0;
};

}  // namespace sim
