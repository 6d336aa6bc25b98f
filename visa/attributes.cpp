// attributes.cpp - the attribute table.
#include "attributes.h"

#include <cstring>

namespace visa {

// Defined outside the unnamed namespace, so the extern declaration in attributes.h links to this
// array.
const char kManufacturerName[] = "benchgen project";

namespace {

// As a row's maxValue, it makes VI_TRUE the largest value a boolean attribute takes, so a range
// check against maxValue lets through only VI_FALSE and VI_TRUE.
constexpr ViAttrState kBool = VI_TRUE;
// VI_ATTR_RSRC_MANF_ID: the library's maker has no VXI manufacturer id.
constexpr ViAttrState kManufacturerId = 0;

// Adding an interface's attribute: one row here; the session then checks
// interface, width, range and read-only for it, and the trace names it.
constexpr AttrInfo kAttrs[] = {
    // id                        name                        width       default            max          interfaces  ro     scope          keeper
    {VI_ATTR_TMO_VALUE,          "VI_ATTR_TMO_VALUE",        Width::U32, 2000,              0xFFFFFFFFu, kAllIntf,   false, Scope::Local,  Keeper::Session},
    {VI_ATTR_TERMCHAR,           "VI_ATTR_TERMCHAR",         Width::U8,  0x0A,              0xFF,        kAllIntf,   false, Scope::Local,  Keeper::Session},
    {VI_ATTR_TERMCHAR_EN,        "VI_ATTR_TERMCHAR_EN",      Width::U16, VI_FALSE,          kBool,       kAllIntf,   false, Scope::Local,  Keeper::Session},
    {VI_ATTR_SEND_END_EN,        "VI_ATTR_SEND_END_EN",      Width::U16, VI_TRUE,           kBool,       kAllIntf,   false, Scope::Local,  Keeper::Session},
    {VI_ATTR_RD_BUF_OPER_MODE,   "VI_ATTR_RD_BUF_OPER_MODE", Width::U16, VI_FLUSH_DISABLE,  VI_FLUSH_DISABLE, kAllIntf, false, Scope::Local,  Keeper::Session},
    {VI_ATTR_WR_BUF_OPER_MODE,   "VI_ATTR_WR_BUF_OPER_MODE", Width::U16, VI_FLUSH_WHEN_FULL, VI_FLUSH_WHEN_FULL, kAllIntf, false, Scope::Local,  Keeper::Session},
    {VI_ATTR_RD_BUF_SIZE,        "VI_ATTR_RD_BUF_SIZE",      Width::U32, kFormattedBufSize, 0xFFFFFFFFu, kAllIntf,   true, Scope::Local,  Keeper::Session},
    {VI_ATTR_WR_BUF_SIZE,        "VI_ATTR_WR_BUF_SIZE",      Width::U32, kFormattedBufSize, 0xFFFFFFFFu, kAllIntf,   true, Scope::Local,  Keeper::Session},
    {VI_ATTR_IO_PROT,            "VI_ATTR_IO_PROT",          Width::U16, VI_PROT_NORMAL,    VI_PROT_4882_STRS, kAllIntf, false, Scope::Local,  Keeper::Session},
    {VI_ATTR_USER_DATA_64,       "VI_ATTR_USER_DATA_64",     Width::U64, 0,                 ~ViAttrState{0}, kAllIntf, false, Scope::Local,  Keeper::Session},
    {VI_ATTR_USER_DATA_32,       "VI_ATTR_USER_DATA_32",     Width::U32, 0,                 0xFFFFFFFFu, kAllIntf,   false, Scope::Local,  Keeper::Session},
    {VI_ATTR_INTF_TYPE,          "VI_ATTR_INTF_TYPE",        Width::U16, 0,                 0xFFFF,      kAllIntf,   true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_INTF_NUM,           "VI_ATTR_INTF_NUM",         Width::U16, 0,                 0xFFFF,      kAllIntf,   true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RSRC_NAME,          "VI_ATTR_RSRC_NAME",        Width::String, 0,              0,           kAllIntf,   true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RSRC_CLASS,         "VI_ATTR_RSRC_CLASS",       Width::String, 0,              0,           kAllIntf,   true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RSRC_MANF_NAME,     "VI_ATTR_RSRC_MANF_NAME",   Width::String, 0,              0,           kAllIntf,   true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RSRC_MANF_ID,       "VI_ATTR_RSRC_MANF_ID",     Width::U16, kManufacturerId,   0x3FFF,      kAllIntf,   true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RSRC_IMPL_VERSION,  "VI_ATTR_RSRC_IMPL_VERSION", Width::U32, VISA_IMPL_VERSION, 0xFFFFFFFFu, kAllIntf,  true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RSRC_SPEC_VERSION,  "VI_ATTR_RSRC_SPEC_VERSION", Width::U32, VI_SPEC_VERSION,  0xFFFFFFFFu, kAllIntf,   true, Scope::Global, Keeper::Fixed},
    // The resource's lock across every session of every process (locks.h).
    {VI_ATTR_RSRC_LOCK_STATE,    "VI_ATTR_RSRC_LOCK_STATE",  Width::U32, VI_NO_LOCK,        VI_SHARED_LOCK, kAllIntf, true, Scope::Global, Keeper::Fixed},
    {VI_ATTR_RM_SESSION,         "VI_ATTR_RM_SESSION",       Width::U32, 0,                 0xFFFFFFFFu, kAllIntf,   true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_ASRL_BAUD,          "VI_ATTR_ASRL_BAUD",        Width::U32, 9600,              0xFFFFFFFFu, kAsrl,      false, Scope::Global, Keeper::Transport},
    {VI_ATTR_ASRL_DATA_BITS,     "VI_ATTR_ASRL_DATA_BITS",   Width::U16, 8,                 0xFFFF,      kAsrl,      false, Scope::Global, Keeper::Transport},
    {VI_ATTR_ASRL_PARITY,        "VI_ATTR_ASRL_PARITY",      Width::U16, VI_ASRL_PAR_NONE,  0xFFFF,      kAsrl,      false, Scope::Global, Keeper::Transport},
    {VI_ATTR_ASRL_STOP_BITS,     "VI_ATTR_ASRL_STOP_BITS",   Width::U16, VI_ASRL_STOP_ONE,  0xFFFF,      kAsrl,      false, Scope::Global, Keeper::Transport},
    {VI_ATTR_ASRL_FLOW_CNTRL,    "VI_ATTR_ASRL_FLOW_CNTRL",  Width::U16, VI_ASRL_FLOW_NONE, 0xFFFF,      kAsrl,      false, Scope::Global, Keeper::Transport},
    {VI_ATTR_ASRL_END_IN,        "VI_ATTR_ASRL_END_IN",      Width::U16, VI_ASRL_END_TERMCHAR, VI_ASRL_END_BREAK, kAsrl, false, Scope::Local,  Keeper::Session},
    // The kernel's count of received bytes, plus the session's read-ahead.
    {VI_ATTR_ASRL_AVAIL_NUM,     "VI_ATTR_ASRL_AVAIL_NUM",   Width::U32, 0,                 0xFFFFFFFFu, kAsrl,      true, Scope::Global, Keeper::Transport},
    {VI_ATTR_TCPIP_ADDR,         "VI_ATTR_TCPIP_ADDR",       Width::String, 0,              0,           kTcpip,     true, Scope::Global, Keeper::Transport},
    {VI_ATTR_TCPIP_HOSTNAME,     "VI_ATTR_TCPIP_HOSTNAME",   Width::String, 0,              0,           kTcpip,     true, Scope::Global, Keeper::Transport},
    {VI_ATTR_TCPIP_DEVICE_NAME,  "VI_ATTR_TCPIP_DEVICE_NAME", Width::String, 0,             0,           kTcpip,     true, Scope::Global, Keeper::Transport},
    {VI_ATTR_TCPIP_PORT,         "VI_ATTR_TCPIP_PORT",       Width::U16, 0,                 0xFFFF,      kTcpip,     true, Scope::Global, Keeper::Transport},
    {VI_ATTR_TCPIP_NODELAY,      "VI_ATTR_TCPIP_NODELAY",    Width::U16, VI_TRUE,           kBool,       kTcpip,     false, Scope::Local,  Keeper::Transport},
    {VI_ATTR_TCPIP_KEEPALIVE,    "VI_ATTR_TCPIP_KEEPALIVE",  Width::U16, VI_FALSE,          kBool,       kTcpip,     false, Scope::Local,  Keeper::Transport},
    // HiSLIP sessions (IS_HISLIP reads VI_FALSE on the others, the rest
    // answer VI_ERROR_NSUP_ATTR there).
    {VI_ATTR_TCPIP_IS_HISLIP,    "VI_ATTR_TCPIP_IS_HISLIP",  Width::U16, VI_FALSE,          kBool,       kTcpip,     true, Scope::Global, Keeper::Transport},
    {VI_ATTR_TCPIP_HISLIP_VERSION, "VI_ATTR_TCPIP_HISLIP_VERSION", Width::U32, 0,           0xFFFFFFFFu, kTcpip,     true, Scope::Local,  Keeper::Transport},
    {VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, "VI_ATTR_TCPIP_HISLIP_OVERLAP_EN", Width::U16, VI_FALSE, kBool,    kTcpip,     false, Scope::Local, Keeper::Transport},
    {VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, "VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB", Width::U32, 1024, 0xFFFFFFFFu, kTcpip, false, Scope::Local, Keeper::Transport},
    {VI_ATTR_MANF_ID,            "VI_ATTR_MANF_ID",          Width::U16, 0,                 0xFFFF,      kUsb,       true, Scope::Global, Keeper::Transport},
    {VI_ATTR_MODEL_CODE,         "VI_ATTR_MODEL_CODE",       Width::U16, 0,                 0xFFFF,      kUsb,       true, Scope::Global, Keeper::Transport},
    {VI_ATTR_MANF_NAME,          "VI_ATTR_MANF_NAME",        Width::String, 0,              0,           kUsb,       true, Scope::Global, Keeper::Transport},
    {VI_ATTR_MODEL_NAME,         "VI_ATTR_MODEL_NAME",       Width::String, 0,              0,           kUsb | kGpib, true, Scope::Global, Keeper::Transport},
    {VI_ATTR_USB_SERIAL_NUM,     "VI_ATTR_USB_SERIAL_NUM",   Width::String, 0,              0,           kUsb,       true, Scope::Global, Keeper::Transport},
    {VI_ATTR_USB_INTFC_NUM,      "VI_ATTR_USB_INTFC_NUM",    Width::U16, 0,                 0xFFFF,      kUsb,       true, Scope::Global, Keeper::Transport},
    {VI_ATTR_USB_PROTOCOL,       "VI_ATTR_USB_PROTOCOL",     Width::U16, 0,                 0xFFFF,      kUsb,       true, Scope::Global, Keeper::Transport},
    // Events: the queue's length (set only before the first viEnableEvent).
    {VI_ATTR_MAX_QUEUE_LENGTH,   "VI_ATTR_MAX_QUEUE_LENGTH", Width::U32, 50,                0xFFFFFFFFu, kAllIntf,   false, Scope::Local,  Keeper::Session},
    // An event context's (viGetAttribute on a ViEvent): no session has them.
    {VI_ATTR_EVENT_TYPE,         "VI_ATTR_EVENT_TYPE",       Width::U32, 0,                 0xFFFFFFFFu, 0,          true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_STATUS,             "VI_ATTR_STATUS",           Width::U32, 0,                 0xFFFFFFFFu, 0,          true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_JOB_ID,             "VI_ATTR_JOB_ID",           Width::U32, 0,                 0xFFFFFFFFu, 0,          true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_BUFFER,             "VI_ATTR_BUFFER",           Width::U64, 0,                 ~ViAttrState{0}, 0,      true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_RET_COUNT_32,       "VI_ATTR_RET_COUNT_32",     Width::U32, 0,                 0xFFFFFFFFu, 0,          true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_RET_COUNT_64,       "VI_ATTR_RET_COUNT_64",     Width::U64, 0,                 ~ViAttrState{0}, 0,      true, Scope::Local,  Keeper::Fixed},
    {VI_ATTR_OPER_NAME,          "VI_ATTR_OPER_NAME",        Width::String, 0,              0,           0,          true, Scope::Local,  Keeper::Fixed},
    // The simulated instruments: the address each model's real one has.
    {VI_ATTR_GPIB_PRIMARY_ADDR,  "VI_ATTR_GPIB_PRIMARY_ADDR", Width::U16, 0,                30,          kGpib,      true, Scope::Global, Keeper::Transport},
};

}  // namespace

// Maps one VI_INTF_* value to its single bit. An interface type not listed gets 0, which shares no
// bit with any row's interfaces, not even kAllIntf, so a test of interfaces & intfBit(type) fails
// for every row.
unsigned intfBit(ViUInt16 intfType) {
  switch (intfType) {
    case VI_INTF_ASRL: return kAsrl;
    case VI_INTF_TCPIP: return kTcpip;
    case VI_INTF_USB: return kUsb;
    case VI_INTF_GPIB: return kGpib;
    default: return 0;
  }
}

// Linear search in table order that returns the first row with a matching id, so a second row for
// the same id would never be reached. Rows whose interfaces are 0 (the event context's) are found
// here like any other; only the interface test keeps sessions from them.
const AttrInfo *findAttr(ViAttr id) {
  for (const AttrInfo &a : kAttrs)
    if (a.id == id) return &a;
  return nullptr;
}

// The table as the half-open range [attrBegin(), attrEnd()).
const AttrInfo *attrBegin() { return kAttrs; }
// The end is derived from the array's element count, so a row added to kAttrs is walked without
// any other change.
const AttrInfo *attrEnd() { return kAttrs + sizeof kAttrs / sizeof kAttrs[0]; }

// The size a caller's variable must have for this width. For String it is the whole buffer,
// including the final zero.
unsigned widthBytes(Width w) {
  switch (w) {
    case Width::U8: return 1;
    case Width::U16: return 2;
    case Width::U32: return 4;
    case Width::U64: return 8;
    // Matches the limit that storeAttrString keeps: at most kMaxAttrString - 1 characters and then
    // a zero.
    case Width::String: return kMaxAttrString;
  }
  // Reached only by a Width value outside the five enumerators (one cast from an integer). It
  // answers with the U32 size.
  return 4;
}

// Narrows value by a cast, so only its low bytes are kept. For example, a value of 0x1FF stored at
// Width::U8 writes 0xFF, and one of 0x12345 at Width::U16 writes 0x2345. Range checks against
// maxValue must come before this call if such a cut is not wanted. Writing through memcpy means
// out needs no particular alignment.
void storeAttr(Width w, ViAttrState value, void *out) {
  switch (w) {
    case Width::U8: {
      // One byte, as for VI_ATTR_TERMCHAR.
      const ViByte v = static_cast<ViByte>(value);
      std::memcpy(out, &v, sizeof v);
      return;
    }
    case Width::U16: {
      // Two bytes, the width of the table's boolean and enumerated rows.
      const ViUInt16 v = static_cast<ViUInt16>(value);
      std::memcpy(out, &v, sizeof v);
      return;
    }
    case Width::U32: {
      // Four bytes, for example the time-out or a buffer size.
      const ViUInt32 v = static_cast<ViUInt32>(value);
      std::memcpy(out, &v, sizeof v);
      return;
    }
    // The whole ViAttrState is copied unchanged, so no cast is needed.
    case Width::U64:
      std::memcpy(out, &value, sizeof value);
      return;
    // Writes nothing: string values are not a ViAttrState and go through storeAttrString instead.
    case Width::String:
      return;
  }
}

// Fills at most kMaxAttrString bytes of out, the characters and then a zero. The caller's buffer
// must hold at least that many, or text.size() + 1 if that is smaller.
void storeAttrString(const std::string &text, void *out) {
  // The text is kept whole when it leaves room for the zero, and otherwise is cut to
  // kMaxAttrString - 1. With the limit of 256, text of 255 characters keeps all 255, and text of
  // 256 or 300 characters keeps the first 255. Empty text gives n = 0, so only the zero is
  // written.
  const std::size_t n = text.size() < kMaxAttrString ? text.size() : kMaxAttrString - 1;
  // A zero byte inside text is copied like any other character, so the caller's string ends at the
  // first one.
  std::memcpy(out, text.data(), n);
  // The terminator goes at out[n], the last byte used, at index 255 at most, so out never gets
  // more than kMaxAttrString bytes.
  static_cast<char *>(out)[n] = '\0';
}

}  // namespace visa
