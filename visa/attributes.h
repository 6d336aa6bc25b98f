// attributes.h - the one table of attributes: name, width, default, the
// interfaces that have it, read-only or not, and who keeps it (the session
// or the transport). The session (for viGetAttribute and viSetAttribute),
// the trace and the VISA test double read it. Two other places name
// attributes and follow the table: each transport's getAttribute and
// setAttribute, for the rows it keeps, and the manual in visa.h, which
// gives every attribute with its default and interfaces for the user.
#pragma once

#include <string>

#include "visa.h"

namespace visa {

// Buffer sizes a session starts with (VI_ATTR_RD_BUF_SIZE, VI_ATTR_WR_BUF_SIZE).
constexpr ViUInt32 kFormattedBufSize = 4096;

// U64: a ViAttrState's whole width. String: text handed out in the
// caller's buffer with its final zero, at most kMaxAttrString bytes in all.
enum class Width { U8, U16, U32, U64, String };
constexpr unsigned kMaxAttrString = 256;

// Interfaces as bits, for the table's "who has it" column.
enum IntfBits : unsigned {
  kAsrl = 1u << 0,
  kTcpip = 1u << 1,
  kUsb = 1u << 2,
  kGpib = 1u << 3,  // also the simulated instruments (they report VI_INTF_GPIB)
  kAllIntf = ~0u,
};

// Which interface bit a VI_INTF_* value is (0 for one not in the table).
unsigned intfBit(ViUInt16 intfType);

enum class Keeper {
  Session,    // the session holds the value (time-out, termination character...)
  Transport,  // the transport holds it (a serial line's settings...)
  Fixed,      // read-only facts of the session or of this library (interface
              // type and number, resource name and class, the library's
              // maker and versions: defaultValue where the row gives one)
};

// Local: each session has its own value. Global: the value belongs to the
// resource, and setting it is an operation a lock held by another session
// refuses (VI_ERROR_RSRC_LOCKED).
enum class Scope { Local, Global };

struct AttrInfo {
  ViAttr id;
  const char *name;
  Width width;
  ViAttrState defaultValue;
  ViAttrState maxValue;  // the largest value the attribute takes
  unsigned interfaces;   // IntfBits
  bool readOnly;
  Scope scope;
  Keeper keeper;
};

// The table row for id, or nullptr for an attribute this library does not know.
const AttrInfo *findAttr(ViAttr id);

// The rows, for those that walk the table (the session's defaults).
const AttrInfo *attrBegin();
const AttrInfo *attrEnd();

// Bytes a value of this width takes in the caller's memory.
unsigned widthBytes(Width w);

// Stores value into the caller's variable at the attribute's width (not
// for Width::String).
void storeAttr(Width w, ViAttrState value, void *out);

// Copies text with its final zero into a caller's string attribute,
// cut to kMaxAttrString - 1 characters.
void storeAttrString(const std::string &text, void *out);

// This library's maker, as VI_ATTR_RSRC_MANF_NAME gives it.
extern const char kManufacturerName[];

}  // namespace visa
