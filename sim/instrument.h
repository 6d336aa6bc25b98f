// instrument.h - simulated instruments: models that stand in for the real
// generators. A model sees the bytes a controller sends and queues the bytes
// the real instrument would answer; the VISA layer's SIM transport and the
// pseudo-terminal simulator program both drive models through this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Instrument {
 public:
  virtual ~Instrument() = default;

  // Bytes from the controller, in any split; the model frames its own
  // messages (line ends) and queues replies.
  virtual void receive(std::string_view bytes) = 0;

  // Device clear: input and output buffers emptied, parser reset.
  virtual void deviceClear() { out_.clear(); }

  // The controller asked for a reply while none was queued (its read will
  // time out); instruments that report this queue their error here.
  virtual void readEmpty() {}

  // A bus trigger (GPIB's GET, VXI-11's device_trigger, USB488's TRIGGER):
  // counted; a model that acts on one does so in an override and counts it
  // here too.
  virtual void trigger() { ++triggers_; }
  std::size_t triggers() const { return triggers_; }

  // The GPIB primary address the real instrument leaves its factory with
  // (0..30): what a session on the simulated one reports.
  virtual int gpibAddress() const { return 1; }

  // IEEE 488.2 status byte, where the instrument has one; kMss is its
  // summary bit (MSS, bit 6).
  static constexpr std::uint8_t kMss = 0x40;
  virtual bool hasStatusByte() const { return false; }
  virtual std::uint8_t statusByte() { return 0; }

  // Whether the status byte's summary bit (MSS, bit 6: a bit set in both
  // the status byte and *SRE) has risen since the last ask: a service
  // request for the controller. Whoever drives the model (the SIM transport,
  // fgsim's servers) asks after each thing it hands the model: bytes, a
  // trigger, a read. Always false without a status byte.
  bool serviceRequestRose();
  // The summary bit as serviceRequestRose() last found it.
  bool summaryBit() const { return summary_; }

  // A one-line summary of the instrument's state, for logs and tests.
  virtual std::string describe() const = 0;

  // Reply bytes waiting to be read by the controller.
  std::size_t pending() const { return out_.size(); }
  // The waiting reply bytes, left where they are.
  std::string_view peek() const { return out_; }
  // Moves up to max reply bytes into buf; returns how many.
  std::size_t take(char *buf, std::size_t max);

  // What the instrument refused since the last call, as text for a log: the
  // lines an FG503 refused, the entries a 33220A put in its error queue
  // (which SYST:ERR? may take before any log sees them). At most kMaxNotes
  // wait between calls; older ones are dropped and counted in one note.
  static constexpr std::size_t kMaxNotes = 64;
  std::vector<std::string> takeNotes();

 protected:
  void note(std::string text);
  // Between the commands of one message: a summary bit that has fallen
  // (*CLS, *ESR?) is noted, so that it rising again later in the message
  // (*CLS;*OPC) is a new service request, as on the instrument.
  void summaryMayHaveFallen();

  std::string out_;

 private:
  std::vector<std::string> notes_;
  std::size_t triggers_ = 0;
  bool summary_ = false;  // MSS when last asked
  std::size_t notesDropped_ = 0;
};

}  // namespace sim
