// statuses.cpp - status names by value.
#include "statuses.h"

namespace visa {
namespace {

// One row of the lookup table, pairing a status value with two C strings that are string literals,
// so pointers to them stay valid for the whole life of the program.
struct Name {
  ViStatus value;
  // The constant's identifier exactly as written in the table, produced by the macro below rather
  // than typed by hand.
  const char *name;
  const char *text;  // what it means, for a person
};

// #s turns the macro argument into a string, so VISA_STATUS(VI_ERROR_TMO, "...") expands to
// {VI_ERROR_TMO, "VI_ERROR_TMO", "..."}. The value and its printed name therefore cannot disagree,
// and adding a status takes one entry. The macro is undefined right after the table so it does not
// leak into the rest of the file.
#define VISA_STATUS(s, text) {s, #s, text}
// The lookups scan this table in order and stop at the first row whose value matches. Row order
// only matters if two constants share a value: then the later row is never returned. Every row
// needs a value known to visa.h, or the table does not compile.
constexpr Name kStatuses[] = {
    VISA_STATUS(VI_SUCCESS,
                "the operation completed successfully"),
    VISA_STATUS(VI_SUCCESS_EVENT_DIS,
                "the event was already disabled"),
    VISA_STATUS(VI_SUCCESS_QUEUE_EMPTY,
                "no event was queued"),
    VISA_STATUS(VI_SUCCESS_TERM_CHAR,
                "the read ended at the termination character"),
    VISA_STATUS(VI_SUCCESS_MAX_CNT,
                "the read ended after as many bytes as were asked for"),
    VISA_STATUS(VI_WARN_NSUP_ATTR_STATE,
                "the attribute's value is not supported here; the operation went on"),
    VISA_STATUS(VI_WARN_UNKNOWN_STATUS,
                "the status is not one this library knows"),
    VISA_STATUS(VI_WARN_NSUP_BUF,
                "the buffer setting is not supported here"),
    VISA_STATUS(VI_ERROR_SYSTEM_ERROR,
                "an unexpected failure inside the VISA library"),
    VISA_STATUS(VI_ERROR_INV_OBJECT,
                "the session or object reference is not valid"),
    VISA_STATUS(VI_ERROR_RSRC_LOCKED,
                "the resource is locked by another session"),
    VISA_STATUS(VI_ERROR_INV_EXPR,
                "the search expression is not valid"),
    VISA_STATUS(VI_ERROR_RSRC_NFOUND,
                "no such resource is present on this system"),
    VISA_STATUS(VI_ERROR_INV_RSRC_NAME,
                "the resource string is not valid"),
    VISA_STATUS(VI_ERROR_INV_ACC_MODE,
                "the access mode is not valid"),
    VISA_STATUS(VI_ERROR_TMO,
                "the time-out passed before the operation completed"),
    VISA_STATUS(VI_ERROR_CLOSING_FAILED,
                "the session could not be closed"),
    VISA_STATUS(VI_ERROR_NSUP_ATTR,
                "the attribute is not supported by this session"),
    VISA_STATUS(VI_ERROR_NSUP_ATTR_STATE,
                "the attribute's value is not supported by this session"),
    VISA_STATUS(VI_ERROR_ATTR_READONLY,
                "the attribute is read-only"),
    VISA_STATUS(VI_ERROR_RAW_WR_PROT_VIOL,
                "a protocol violation while writing"),
    VISA_STATUS(VI_ERROR_RAW_RD_PROT_VIOL,
                "a protocol violation while reading"),
    VISA_STATUS(VI_ERROR_OUTP_PROT_VIOL,
                "the device reported an output protocol error"),
    VISA_STATUS(VI_ERROR_INP_PROT_VIOL,
                "the device reported an input protocol error"),
    VISA_STATUS(VI_ERROR_BERR,
                "a bus error"),
    VISA_STATUS(VI_ERROR_INV_EVENT,
                "the event type is not valid or not served by this session"),
    VISA_STATUS(VI_ERROR_INV_SETUP,
                "the settings are not consistent with each other"),
    VISA_STATUS(VI_ERROR_ALLOC,
                "not enough memory or other system resources"),
    VISA_STATUS(VI_ERROR_INV_MASK,
                "the mask is not valid"),
    VISA_STATUS(VI_ERROR_IO,
                "an input/output error"),
    VISA_STATUS(VI_ERROR_SRQ_NOCCURRED,
                "no service request is pending"),
    VISA_STATUS(VI_ERROR_NLISTENERS,
                "no device is listening on the bus"),
    VISA_STATUS(VI_ERROR_NCIC,
                "this controller is not in charge of the bus"),
    VISA_STATUS(VI_ERROR_NSUP_OPER,
                "the operation is not supported by this session"),
    VISA_STATUS(VI_ERROR_ASRL_PARITY,
                "a parity error on the serial line"),
    VISA_STATUS(VI_ERROR_ASRL_FRAMING,
                "a framing error on the serial line"),
    VISA_STATUS(VI_ERROR_ASRL_OVERRUN,
                "an overrun on the serial line: bytes were lost"),
    VISA_STATUS(VI_ERROR_ABORT,
                "the operation was aborted"),
    VISA_STATUS(VI_ERROR_RSRC_BUSY,
                "the resource is there but cannot be opened now"),
    VISA_STATUS(VI_ERROR_INV_PARAMETER,
                "a parameter is not valid"),
    VISA_STATUS(VI_ERROR_SESN_NLOCKED,
                "the session holds no lock on the resource"),
    VISA_STATUS(VI_ERROR_LIBRARY_NFOUND,
                "a library the operation needs is missing"),
    VISA_STATUS(VI_ERROR_FILE_ACCESS,
                "the file could not be opened"),
    VISA_STATUS(VI_ERROR_FILE_IO,
                "the file could not be read or written"),
    VISA_STATUS(VI_ERROR_INTF_NUM_NCONFIG,
                "the interface type is valid but not served or not configured here"),
    VISA_STATUS(VI_ERROR_CONN_LOST,
                "the connection to the device was lost"),
};
#undef VISA_STATUS

}  // namespace

// A linear scan of the table. A value with no row gives nullptr, not an empty string, so a caller
// printing the result must check for null first, for example by showing the number instead. The
// returned pointer is never freed.
const char *statusName(ViStatus st) {
  for (const Name &n : kStatuses)
    if (n.value == st) return n.name;
  return nullptr;
}

// Uses the same scan and the same null-on-unknown rule as statusName, so for any status either
// both functions find it or neither does. For example, VI_ERROR_TMO gives "the time-out passed
// before the operation completed".
const char *statusText(ViStatus st) {
  for (const Name &n : kStatuses)
    if (n.value == st) return n.text;
  return nullptr;
}

}  // namespace visa
