// simulated.cpp - the SIM transport: a simulated instrument in this process.
//
// "SIM::<model>[::KEY=VALUE]...::INSTR". Written bytes go straight to the
// model; a read takes the replies it has queued, up to its count or the
// termination character, the last byte of the queue carrying END; the model
// keeps the rest. With nothing queued the model is told (readEmpty) and the
// read sleeps out its deadline, as with an instrument that never answers.
//
// The models are GPIB instruments, and a session on one says so: interface
// type VI_INTF_GPIB, the real instrument's factory address as
// VI_ATTR_GPIB_PRIMARY_ADDR, so that callers that know only the standard's
// interface types can open one and read its attributes. viAssertTrigger is
// the model's bus trigger; viGpibControlREN succeeds in every mode and
// changes nothing (the models have no front panel to lock).
//
// Service requests: a model with a status byte raises one when its summary
// bit (MSS) rises. The transport asks the model after each thing it hands
// it (bytes, a trigger, a read, a clear) and, while service requests are
// enabled, calls the session's raise from within that call. As on a bus, the
// request stands until the status byte is read (viReadSTB, the serial poll)
// or its cause is cleared: enabling while one stands raises it at once.
#include "simulated.h"

#include <mutex>

#include "factory.h"

namespace visa {
namespace {

ModelMaker g_maker = nullptr;

ModelMaker maker() { return g_maker ? g_maker : sim::make; }

class SimulatedInstrument final : public Transport {
 public:
  SimulatedInstrument(std::unique_ptr<sim::Instrument> model, ViUInt16 number,
                      std::string modelName)
      : model_(std::move(model)), number_(number), modelName_(std::move(modelName)) {}

  const char *name() const override { return "SIM"; }
  ViUInt16 interfaceType() const override { return VI_INTF_GPIB; }
  ViUInt16 interfaceNumber() const override { return number_; }
  Capabilities capabilities() const override {
    Capabilities c;
    c.clear = true;
    c.statusByte = model_->hasStatusByte();
    c.trigger = true;
    c.ren = true;
    c.messages = true;
    c.serviceRequest = model_->hasStatusByte();
    return c;
  }

  IoResult send(const ViByte *buf, std::size_t count, bool, const Deadline &) override {
    model_->receive(std::string_view(reinterpret_cast<const char *>(buf), count));
    serviceRequest();
    IoResult r;
    r.count = count;
    return r;
  }

  IoResult receive(const ReadRequest &req, const Deadline &deadline) override {
    IoResult r;
    if (model_->pending() == 0) {
      model_->readEmpty();
      serviceRequest();
      deadline.sleepUntilExpired();
      r.status = VI_ERROR_TMO;
      return r;
    }
    // The model keeps what this read does not take: past the count, or past
    // the termination character when the session asks for it.
    std::size_t max = req.max;
    if (req.termCharEnabled) {
      const std::size_t at = model_->peek().find(static_cast<char>(req.termChar));
      if (at != std::string_view::npos && at < max) {
        max = at + 1;
        r.termChar = true;
      }
    }
    r.count = model_->take(reinterpret_cast<char *>(req.buf), max);
    r.end = model_->pending() == 0;
    serviceRequest();
    return r;
  }

  ViStatus clear(const Deadline &) override {
    model_->deviceClear();
    serviceRequest();
    return VI_SUCCESS;
  }

  ViStatus discard(bool input, bool) override {
    char scrap[256];
    if (input)
      while (model_->take(scrap, sizeof scrap) > 0) {
      }
    serviceRequest();
    return VI_SUCCESS;
  }

  ViStatus readStatusByte(ViUInt16 *stb, const Deadline &) override {
    {
      const std::lock_guard<std::mutex> hold(raiseMutex_);
      requesting_ = false;
    }
    *stb = model_->statusByte();
    return VI_SUCCESS;
  }

  ViStatus trigger(const Deadline &) override {
    model_->trigger();
    serviceRequest();
    return VI_SUCCESS;
  }

  ViStatus enableServiceRequest(ServiceRequestFn raise, const Deadline &) override {
    const std::lock_guard<std::mutex> hold(raiseMutex_);
    raise_ = std::move(raise);
    if (requesting_) raise_();
    return VI_SUCCESS;
  }

  ViStatus disableServiceRequest(const Deadline &) override {
    const std::lock_guard<std::mutex> hold(raiseMutex_);
    raise_ = nullptr;
    return VI_SUCCESS;
  }

  ViStatus controlRen(ViUInt16, const Deadline &) override { return VI_SUCCESS; }

  ViStatus getAttribute(ViAttr attr, ViAttrState *value) const override {
    if (attr != VI_ATTR_GPIB_PRIMARY_ADDR) return VI_ERROR_NSUP_ATTR;
    *value = static_cast<ViAttrState>(model_->gpibAddress());
    return VI_SUCCESS;
  }

  ViStatus getString(ViAttr attr, std::string *text) const override {
    if (attr != VI_ATTR_MODEL_NAME) return VI_ERROR_NSUP_ATTR;
    *text = modelName_;
    return VI_SUCCESS;
  }

 private:
  // Asked after everything handed to the model, enabled or not, so that a
  // rise is counted from the model's state when it comes.
  void serviceRequest() {
    const bool rose = model_->serviceRequestRose();
    const std::lock_guard<std::mutex> hold(raiseMutex_);
    requesting_ = rose || (requesting_ && model_->summaryBit());
    if (rose && raise_) raise_();
  }

  std::unique_ptr<sim::Instrument> model_;
  std::mutex raiseMutex_;    // enabling may come from another thread than I/O
  ServiceRequestFn raise_;   // while service requests are enabled
  bool requesting_ = false;  // a request stands: raised, status byte not read since
  ViUInt16 number_;
  std::string modelName_;  // as the resource string names it
};

}  // namespace

ModelMaker setModelMaker(ModelMaker m) {
  ModelMaker old = maker();
  g_maker = m;
  return old;
}

namespace {

// "SIM[n]::<model>[::KEY=VALUE]...": the model and its settings.
ViStatus parseSimulated(const Resource &rsrc, ViUInt16 *number) {
  if (rsrc.fields.empty()) return VI_ERROR_INV_RSRC_NAME;
  if (rsrc.board.size() > 4 || !parseBoard(rsrc.board, number)) return VI_ERROR_INV_RSRC_NAME;
  for (std::size_t i = 1; i < rsrc.fields.size(); ++i) {
    const std::size_t eq = rsrc.fields[i].find('=');
    if (eq == 0 || eq == std::string::npos) return VI_ERROR_INV_RSRC_NAME;
  }
  return VI_SUCCESS;
}

}  // namespace

ViStatus canonicalSimulated(const Resource &rsrc, std::string *canonical) {
  ViUInt16 number = 0;
  const ViStatus st = parseSimulated(rsrc, &number);
  if (st != VI_SUCCESS) return st;
  std::string name = "SIM" + std::to_string(number);
  for (const std::string &f : rsrc.fields) name += "::" + f;
  *canonical = name + "::INSTR";
  return VI_SUCCESS;
}

ViStatus openSimulated(const OpenRequest &req, std::unique_ptr<Transport> *out, Detail *why) {
  ViUInt16 number = 0;
  const ViStatus st = parseSimulated(req.rsrc, &number);
  if (st != VI_SUCCESS) return st;
  const std::string &model = req.rsrc.fields.front();
  const std::vector<std::string> settings(req.rsrc.fields.begin() + 1, req.rsrc.fields.end());
  std::string reason;
  // The model alone first: an unknown model is an absent device, a setting
  // the model refuses is a fault in the resource string. The model's own
  // words go to the trace.
  std::unique_ptr<sim::Instrument> inst = maker()(model, {}, &reason);
  if (!inst) {
    *why = {Detail::Model, 0, std::move(reason)};
    return VI_ERROR_RSRC_NFOUND;
  }
  if (!settings.empty()) {
    inst = maker()(model, settings, &reason);
    if (!inst) {
      *why = {Detail::Model, 0, std::move(reason)};
      return VI_ERROR_INV_RSRC_NAME;
    }
  }
  *out = std::make_unique<SimulatedInstrument>(std::move(inst), number, model);
  return VI_SUCCESS;
}

void listSimulated(const ListRequest &, std::vector<std::string> *found) {
  for (const std::string &model : sim::modelNames()) found->push_back("SIM0::" + model + "::INSTR");
}

}  // namespace visa
