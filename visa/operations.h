// operations.h - the message-based calls beyond reading and writing:
// viAssertTrigger, viGpibControlREN, viReadSTB, viWriteFromFile,
// viUsbControlIn and viUsbControlOut, over a device session (withDevice).
// Which interface carries which call is the transports' Capabilities; the
// checks of the callers' arguments and the IEEE 488.2 strings a byte stream
// carries under VI_PROT_4882_STRS are here, once for every interface.
#pragma once

#include "session.h"

namespace visa {

// VI_SUCCESS; VI_ERROR_INV_PROT (protocol not VI_TRIG_PROT_DEFAULT);
// VI_ERROR_NSUP_OPER (no trigger on this interface or under this I/O
// protocol); the transport's failures.
ViStatus assertTrigger(ViSession vi, ViUInt16 protocol);

// VI_SUCCESS; VI_ERROR_INV_MODE (not a VI_GPIB_REN_* mode); VI_ERROR_NSUP_OPER.
ViStatus gpibControlRen(ViSession vi, ViUInt16 mode);

// The status byte: the interface's own (VXI-11, USB488, SIM), or "*STB?\n"
// asked and its number read on a byte stream under VI_PROT_4882_STRS.
// VI_SUCCESS; VI_ERROR_INV_PARAMETER (stb NULL); VI_ERROR_NSUP_OPER;
// VI_ERROR_IO (a reply that is no status byte); the transport's failures.
ViStatus readStatusByte(ViSession vi, ViUInt16 *stb);

// Sends up to count bytes of the file, a block at a time, END (as
// VI_ATTR_SEND_END_EN says) with the last byte sent. *sent: bytes sent.
// VI_SUCCESS; VI_ERROR_FILE_ACCESS (cannot open); VI_ERROR_FILE_IO (cannot
// read it); the transport's failures.
ViStatus writeFromFile(ViSession vi, const char *fileName, ViUInt32 count, ViUInt32 *sent);

// One control transfer, its direction as bmRequestType's bit 7 says (OUT:
// clear, IN: set; the other is VI_ERROR_INV_PARAMETER, as is a request type
// or request outside 0..255, or buf NULL with length > 0). *got (may be
// NULL): bytes an IN transfer brought. VI_ERROR_NSUP_OPER off USB.
ViStatus usbControl(ViSession vi, bool in, ViInt16 requestType, ViInt16 request, ViUInt16 value,
                    ViUInt16 index, ViUInt16 length, ViByte *buf, ViUInt16 *got);

}  // namespace visa
