/*
 * visa.h - the project's VISA library: a C API with the standard's names and
 * values (sessions, resource strings, I/O, attributes, statuses).
 *
 * Resources served:
 *   ASRL<n>::INSTR           serial line /dev/ttyS<n-1>
 *   ASRL<path>::INSTR        serial line at that device file (ASRL/dev/ttyUSB0::INSTR)
 *   SIM::<model>[::KEY=VALUE]...::INSTR
 *                            a simulated instrument running in this process
 *                            (models: FG503, 33220A)
 *   USB[board]::<vendor id>::<product id>::<serial number>[::<interface>]::INSTR
 *                            a USBTMC instrument through the Linux kernel's
 *                            usbtmc driver; ids decimal or 0x-hexadecimal,
 *                            the serial number exact, the interface number
 *                            decimal (default: the device's lowest USBTMC
 *                            interface); the board number is not looked at
 *   TCPIP[board]::host[::LAN device name]::INSTR
 *                            a LAN instrument over VXI-11; host is a name, a
 *                            dotted IPv4 address or a bracketed IPv6 one
 *                            ("[fe80::1%eth0]"); the device name defaults to
 *                            inst0 and reaches the instrument as written
 *                            ("gpib0,5": GPIB address 5 behind a LAN gateway)
 *   TCPIP[board]::host::port::SOCKET
 *                            a raw TCP stream to that port (no END: reads end
 *                            at the termination character only when
 *                            VI_ATTR_TERMCHAR_EN is set, else at the count)
 * Interface names and resource classes are case-insensitive. Well-formed
 * GPIB, GPIB-VXI, VXI and PXI strings, and HiSLIP device names
 * ("hislip0"), give VI_ERROR_INTF_NUM_NCONFIG: valid types not served here;
 * a malformed one, or a class its interface does not have,
 * VI_ERROR_INV_RSRC_NAME.
 *
 * LAN sessions: viOpen asks the host's portmapper (port 111) for the VXI-11
 * core channel, then creates the link. An unknown host, nothing listening,
 * no VXI-11 service or no such device name is VI_ERROR_RSRC_NFOUND; an
 * instrument that closes or resets the connection in place of answering
 * create_link (its links all taken, or busy) VI_ERROR_RSRC_BUSY; a
 * look-up or connect that outlasts the open's time-out VI_ERROR_TMO. On an
 * open session the instrument's errors map onto VI_ERROR_TMO (its I/O
 * time-out), VI_ERROR_RSRC_LOCKED, VI_ERROR_ABORT, VI_ERROR_NSUP_OPER,
 * VI_ERROR_INV_SETUP, VI_ERROR_CONN_LOST (link unknown to it) and
 * VI_ERROR_IO (the rest); a connection reset or closed is
 * VI_ERROR_CONN_LOST; a reply that breaks the protocol is VI_ERROR_IO. The
 * trace names the reason (vxi11_error=, rpc=, errno=, resolver=).
 * Every call returns a status; no call throws.
 *
 * Serial lines open raw (bytes unchanged both ways), never as the controlling
 * terminal, at 9600 baud, 8 data bits, no parity, one stop bit, no flow
 * control; a read ends at the termination character there unless
 * VI_ATTR_ASRL_END_IN says otherwise. A setting
 * the line does not keep (read back after it is made; a pseudo-terminal keeps
 * only 8 data bits without parity) is refused with VI_ERROR_NSUP_ATTR_STATE.
 * A simulated instrument with nothing to say makes a read wait out the
 * time-out (at once with VI_TMO_INFINITE) and end with VI_ERROR_TMO.
 *
 * USB instruments are found in the kernel's device tree: the USB device under
 * /sys/bus/usb/devices with that idVendor, idProduct and serial, its USBTMC
 * interface, and the device file the usbtmc driver made for it
 * (/dev/usbtmc<n>). Environment variables move both folders, for tests and
 * unusual systems: VISA_SYSFS=<folder> in place of /sys, VISA_DEV=<folder>
 * in place of /dev; read at each viOpen. viOpen gives VI_ERROR_RSRC_NFOUND
 * when no device has those ids and serial number, or it has no such USBTMC
 * interface, or its device file is missing; VI_ERROR_RSRC_BUSY when the
 * driver does not serve the interface (not loaded) or the device file cannot
 * be opened (permissions); the trace names the folder or file and the reason.
 * Each call's time-out is handed to the driver (which takes 100 ms at the
 * least); a time-out aborts the transfer in progress; an unplugged device
 * gives VI_ERROR_CONN_LOST (or VI_ERROR_IO) at once. The status byte is read
 * where the interface is USB488.
 *
 * Trace: setting VISA_TRACE=<file> in the environment appends one line per
 * call (arguments, bytes moved, status by name and value, transport) to that
 * file. The variable is read each time viOpenDefaultRM opens a resource
 * manager; without it tracing is off and costs nothing.
 */
#ifndef VISA_H
#define VISA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types --------------------------------------------------------------- */
typedef int32_t ViStatus;
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint16_t ViUInt16;
typedef int16_t ViInt16;
typedef uint8_t ViByte;
typedef char ViChar;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViObject ViFindList;
typedef ViUInt32 ViAttr;
typedef uint64_t ViAttrState;
typedef ViUInt32 ViAccessMode;
typedef ViSession *ViPSession;
typedef ViFindList *ViPFindList;
typedef ViUInt32 *ViPUInt32;
typedef ViUInt16 *ViPUInt16;
typedef ViByte *ViBuf;
typedef const ViByte *ViConstBuf;
typedef const ViChar *ViRsrc;
typedef const ViChar *ViConstString;
typedef void *ViAddr;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

/* ---- Sessions -------------------------------------------------------------
 * viOpenDefaultRM(vi)
 *   out vi: a new resource manager session.
 *   VI_SUCCESS; VI_ERROR_INV_PARAMETER (vi is NULL); VI_ERROR_ALLOC.
 * viOpen(rm, name, mode, timeout, vi)
 *   in rm: a resource manager session; name: resource string; mode: 0;
 *   timeout: ms the open may take to find and reach the device, at least
 *   the default VI_ATTR_TMO_VALUE (2000); out vi: the device session.
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT (rm unknown or closed);
 *   VI_ERROR_NSUP_OPER (rm is a device session); VI_ERROR_INV_RSRC_NAME
 *   (malformed string); VI_ERROR_RSRC_NFOUND (well formed, device absent);
 *   VI_ERROR_INTF_NUM_NCONFIG (interface type this library does not serve);
 *   VI_ERROR_RSRC_BUSY (device cannot be opened now); VI_ERROR_INV_ACC_MODE;
 *   VI_ERROR_INV_PARAMETER (name or vi is NULL).
 * viClose(vi)
 *   Closes a device session, or a resource manager session together with
 *   every session it opened. VI_SUCCESS; VI_ERROR_INV_OBJECT.
 * Session handles are never reused within a process.
 */
ViStatus viOpenDefaultRM(ViPSession vi);
ViStatus viOpen(ViSession rm, ViRsrc name, ViAccessMode mode, ViUInt32 timeout,
                ViPSession vi);
ViStatus viClose(ViObject vi);

/* ---- Finding resources ----------------------------------------------------
 * viFindRsrc(rm, expr, findList, retCnt, instrDesc)
 *   Lists the resources this machine can see whose names match expr:
 *     serial lines: the kernel's tty devices with a device behind them
 *       (ports of a UART driver only where the kernel found a UART: the
 *       driver's spare ports, such as /dev/ttyS1-31 on most PCs, are left
 *       out), USB serial adapters among them; /dev/ttyS<n> as ASRL<n+1>,
 *       the others as ASRL<device path>; plus the device files named in
 *       VISA_FIND_PATHS (':' between them) that are character devices;
 *     the simulated instruments: SIM0::FG503::INSTR, SIM0::33220A::INSTR;
 *     and whatever the other interfaces' listers see (LAN instruments only
 *       on the network named in VISA_FIND_NETWORK, e.g. 192.168.1.0/24).
 *   Nothing is opened or sent to a serial line to find it. The listers
 *   together take at most 2 s. The environment is read at each call.
 *   expr: ? any character; [list], [^list] one character in, or not in,
 *   the list (ranges a-z); * and + the expression before, zero or more
 *   and one or more times; a|b either; (exp) grouping; \c the character c.
 *   The whole name must match; letters match in either case. "?*::INSTR"
 *   finds every instrument, "ASRL?*::INSTR" every serial line, "USB?*"
 *   every USB resource. An attribute expression may follow in braces:
 *   "?*{VI_ATTR_INTF_TYPE == 4 && VI_ATTR_INTF_NUM >= 2}": comparisons
 *   (== != < > <= >=) of VI_ATTR_INTF_TYPE or VI_ATTR_INTF_NUM with numbers,
 *   joined by && || ! and parentheses. Other attributes are refused
 *   (VI_ERROR_INV_EXPR): they could only be read by opening every device.
 *   out findList (may be NULL): a session that hands out the other matches,
 *   closed by viClose (or with its resource manager); retCnt (may be NULL):
 *   how many matched; instrDesc (may be NULL; else VI_FIND_BUFLEN bytes):
 *   the first match. Names longer than VI_FIND_BUFLEN - 1 are never listed.
 *   VI_SUCCESS; VI_ERROR_RSRC_NFOUND (nothing matches; *retCnt 0, *findList
 *   VI_NULL); VI_ERROR_INV_EXPR (expr NULL or not valid);
 *   VI_ERROR_INV_OBJECT (rm unknown); VI_ERROR_NSUP_OPER (rm is not a
 *   resource manager session); VI_ERROR_ALLOC.
 * viFindNext(findList, instrDesc)
 *   out instrDesc (VI_FIND_BUFLEN bytes): the next match.
 *   VI_SUCCESS; VI_ERROR_RSRC_NFOUND (none left); VI_ERROR_INV_OBJECT;
 *   VI_ERROR_NSUP_OPER (not a find list).
 * viParseRsrc(rm, name, intfType, intfNum)
 * viParseRsrcEx(rm, name, intfType, intfNum, rsrcClass, expandedName, alias)
 *   What a resource string names, without reaching the device: the values
 *   VI_ATTR_INTF_TYPE and VI_ATTR_INTF_NUM of a session opened on it, its
 *   resource class ("INSTR"), its full canonical name ("ASRL1::INSTR",
 *   "SIM0::33220A::INSTR") and its alias (always "": none are kept). Every
 *   out parameter may be NULL; the strings take VI_FIND_BUFLEN bytes.
 *   VI_SUCCESS; VI_ERROR_INV_RSRC_NAME (malformed; for viParseRsrcEx also
 *   a canonical name too long for the buffer); VI_ERROR_RSRC_NFOUND (a
 *   number past the last interface); VI_ERROR_INTF_NUM_NCONFIG (an
 *   interface type this library does not serve, as viOpen says);
 *   VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_OPER (rm is not a resource manager).
 */
#define VI_FIND_BUFLEN 256

ViStatus viFindRsrc(ViSession rm, ViConstString expr, ViPFindList findList, ViPUInt32 retCnt,
                    ViChar instrDesc[]);
ViStatus viFindNext(ViFindList findList, ViChar instrDesc[]);
ViStatus viParseRsrc(ViSession rm, ViRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum);
ViStatus viParseRsrcEx(ViSession rm, ViRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
                       ViChar rsrcClass[], ViChar expandedUnaliasedName[],
                       ViChar aliasIfExists[]);

/* ---- Statuses for people --------------------------------------------------
 * viStatusDesc(vi, status, desc)
 *   out desc (at least 256 bytes): "<name>: <what it means>", and when
 *   status is that of the last call on vi that failed, the reason the
 *   system gave for it: "VI_ERROR_RSRC_BUSY: the resource is there but
 *   cannot be opened now (Permission denied)". A failed viOpen counts as a
 *   call on its resource manager. vi may be any value.
 *   VI_SUCCESS; VI_WARN_UNKNOWN_STATUS (status not known: desc says so);
 *   VI_ERROR_INV_PARAMETER (desc is NULL).
 */
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

/* ---- Attributes -----------------------------------------------------------
 * viSetAttribute(vi, attr, value)
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_ATTR (not an attribute of
 *   this session's interface); VI_ERROR_NSUP_ATTR_STATE (a value the session
 *   or the line cannot take); VI_ERROR_ATTR_READONLY.
 * viGetAttribute(vi, attr, value)
 *   out value: the attribute at its own width: ViUInt32 for
 *   VI_ATTR_TMO_VALUE and VI_ATTR_ASRL_BAUD; ViByte for VI_ATTR_TERMCHAR;
 *   ViUInt16 for every other attribute below (ViInt16 for VI_ATTR_USB_INTFC_NUM
 *   and VI_ATTR_USB_PROTOCOL, the same 16 bits).
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_ATTR.
 *
 * Attributes (default; interfaces that have it):
 *   VI_ATTR_TMO_VALUE      time-out of each call in ms (2000; all)
 *   VI_ATTR_TERMCHAR       termination character (0x0A; all)
 *   VI_ATTR_TERMCHAR_EN    a read ends at the termination character (VI_FALSE; all)
 *   VI_ATTR_SEND_END_EN    a write ends its message with END (VI_TRUE; all;
 *                          serial lines have no END and ignore it)
 *   VI_ATTR_INTF_TYPE, VI_ATTR_INTF_NUM   read-only (all)
 *   VI_ATTR_ASRL_BAUD, _DATA_BITS, _PARITY, _STOP_BITS, _FLOW_CNTRL
 *                          the line's settings (9600, 8, none, one, none; ASRL)
 *   VI_ATTR_ASRL_END_IN    VI_ASRL_END_TERMCHAR: every read ends at the
 *                          termination character, whatever VI_ATTR_TERMCHAR_EN
 *                          says (the default); VI_ASRL_END_NONE: only as
 *                          VI_ATTR_TERMCHAR_EN says (ASRL)
 *   VI_ATTR_TCPIP_PORT     read-only: the TCP port the session is connected to
 *                          (SOCKET: the one named; INSTR: the VXI-11 core
 *                          channel's) (TCPIP)
 *   VI_ATTR_TCPIP_NODELAY  small writes leave at once, no Nagle delay (VI_TRUE; TCPIP)
 *   VI_ATTR_TCPIP_KEEPALIVE  TCP keep-alive probes on an idle connection (VI_FALSE; TCPIP)
 *   VI_ATTR_MANF_ID, VI_ATTR_MODEL_CODE   read-only: the vendor and product
 *                          ids (USB)
 *   VI_ATTR_USB_INTFC_NUM  read-only: the USBTMC interface number (USB)
 *   VI_ATTR_USB_PROTOCOL   read-only: the interface protocol, 0 USBTMC,
 *                          1 USB488 (USB)
 */
ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
ViStatus viGetAttribute(ViObject vi, ViAttr attr, void *value);

#define VI_ATTR_SEND_END_EN 0x3FFF0016UL
#define VI_ATTR_TERMCHAR 0x3FFF0018UL
#define VI_ATTR_TMO_VALUE 0x3FFF001AUL
#define VI_ATTR_ASRL_BAUD 0x3FFF0021UL
#define VI_ATTR_ASRL_DATA_BITS 0x3FFF0022UL
#define VI_ATTR_ASRL_PARITY 0x3FFF0023UL
#define VI_ATTR_ASRL_STOP_BITS 0x3FFF0024UL
#define VI_ATTR_ASRL_FLOW_CNTRL 0x3FFF0025UL
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038UL
#define VI_ATTR_INTF_TYPE 0x3FFF0171UL
#define VI_ATTR_INTF_NUM 0x3FFF0176UL
#define VI_ATTR_ASRL_END_IN 0x3FFF00B3UL
#define VI_ATTR_TCPIP_PORT 0x3FFF0197UL
#define VI_ATTR_TCPIP_NODELAY 0x3FFF019AUL
#define VI_ATTR_TCPIP_KEEPALIVE 0x3FFF019BUL
#define VI_ATTR_MANF_ID 0x3FFF00D9UL
#define VI_ATTR_MODEL_CODE 0x3FFF00DFUL
#define VI_ATTR_USB_INTFC_NUM 0x3FFF41A1UL
#define VI_ATTR_USB_PROTOCOL 0x3FFF41A7UL

#define VI_TMO_IMMEDIATE 0UL
#define VI_TMO_INFINITE 0xFFFFFFFFUL

#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7
#define VI_INTF_SIM 100 /* this library's simulated instruments */

#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_PAR_ODD 1
#define VI_ASRL_PAR_EVEN 2
#define VI_ASRL_PAR_MARK 3
#define VI_ASRL_PAR_SPACE 4

#define VI_ASRL_STOP_ONE 10
#define VI_ASRL_STOP_ONE5 15
#define VI_ASRL_STOP_TWO 20

#define VI_ASRL_FLOW_NONE 0
#define VI_ASRL_FLOW_XON_XOFF 1
#define VI_ASRL_FLOW_RTS_CTS 2
#define VI_ASRL_FLOW_DTR_DSR 4

#define VI_ASRL_END_NONE 0
#define VI_ASRL_END_LAST_BIT 1
#define VI_ASRL_END_TERMCHAR 2
#define VI_ASRL_END_BREAK 3

/* ---- Basic I/O ------------------------------------------------------------
 * viWrite(vi, buf, count, retCount)
 *   Sends count bytes unchanged within the session's time-out, the last
 *   one with END when VI_ATTR_SEND_END_EN is set (on interfaces with END).
 *   out retCount (may be NULL): bytes sent.
 *   VI_SUCCESS; VI_ERROR_TMO (not all sent in time); VI_ERROR_IO or
 *   VI_ERROR_CONN_LOST (line gone); VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_OPER.
 * viRead(vi, buf, count, retCount)
 *   Reads until the termination character (when VI_ATTR_TERMCHAR_EN is set,
 *   and on serial lines by VI_ATTR_ASRL_END_IN) -> VI_SUCCESS_TERM_CHAR, until
 *   the instrument ends its message -> VI_SUCCESS, until count bytes ->
 *   VI_SUCCESS_MAX_CNT, or until the time-out -> VI_ERROR_TMO with the bytes
 *   that did arrive. VI_ERROR_IO / VI_ERROR_CONN_LOST at once when the line
 *   goes away. out retCount (may be NULL): bytes stored.
 * viReadToFile(vi, fileName, count, retCount)
 *   As viRead, writing what it reads to fileName (created or emptied).
 *   VI_ERROR_FILE_ACCESS (cannot open); VI_ERROR_FILE_IO (cannot write).
 * viReadSTB(vi, status)
 *   out status: the instrument's status byte. VI_ERROR_NSUP_OPER where the
 *   interface or instrument has no status byte.
 * viClear(vi)
 *   Device clear: discards the session's and the line's buffers.
 *   On a resource manager session it succeeds and does nothing.
 * viFlush(vi, mask) / viSetBuf(vi, mask, size)
 *   mask: VI_READ_BUF_DISCARD, VI_WRITE_BUF_DISCARD, VI_IO_IN_BUF_DISCARD,
 *   VI_IO_OUT_BUF_DISCARD (flush); VI_READ_BUF, VI_WRITE_BUF, VI_IO_IN_BUF,
 *   VI_IO_OUT_BUF (set buffer). VI_ERROR_INV_MASK for any other bit.
 *   viFlush on a resource manager session succeeds and does nothing.
 */
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count,
                      ViPUInt32 retCount);
ViStatus viReadSTB(ViSession vi, ViPUInt16 status);
ViStatus viClear(ViSession vi);
ViStatus viFlush(ViSession vi, ViUInt16 mask);
ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);

#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF_DISCARD 8
#define VI_IO_IN_BUF 16
#define VI_IO_OUT_BUF 32
#define VI_IO_IN_BUF_DISCARD 64
#define VI_IO_OUT_BUF_DISCARD 128

/* ---- Statuses ------------------------------------------------------------ */
#define VI_SUCCESS 0
#define VI_SUCCESS_TERM_CHAR 0x3FFF0005L
#define VI_SUCCESS_MAX_CNT 0x3FFF0006L
#define VI_WARN_NSUP_ATTR_STATE 0x3FFF0084L
#define VI_WARN_UNKNOWN_STATUS 0x3FFF0085L
#define VI_WARN_NSUP_BUF 0x3FFF0088L

#define VI_ERROR ((ViStatus)0x80000000UL)
#define VI_ERROR_SYSTEM_ERROR (VI_ERROR + 0x3FFF0000L)
#define VI_ERROR_INV_OBJECT (VI_ERROR + 0x3FFF000EL)
#define VI_ERROR_INV_SESSION (VI_ERROR + 0x3FFF000EL)
#define VI_ERROR_RSRC_LOCKED (VI_ERROR + 0x3FFF000FL)
#define VI_ERROR_INV_EXPR (VI_ERROR + 0x3FFF0010L)
#define VI_ERROR_RSRC_NFOUND (VI_ERROR + 0x3FFF0011L)
#define VI_ERROR_INV_RSRC_NAME (VI_ERROR + 0x3FFF0012L)
#define VI_ERROR_INV_ACC_MODE (VI_ERROR + 0x3FFF0013L)
#define VI_ERROR_TMO (VI_ERROR + 0x3FFF0015L)
#define VI_ERROR_CLOSING_FAILED (VI_ERROR + 0x3FFF0016L)
#define VI_ERROR_NSUP_ATTR (VI_ERROR + 0x3FFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE (VI_ERROR + 0x3FFF001EL)
#define VI_ERROR_ATTR_READONLY (VI_ERROR + 0x3FFF001FL)
#define VI_ERROR_ABORT (VI_ERROR + 0x3FFF0030L)
#define VI_ERROR_RAW_WR_PROT_VIOL (VI_ERROR + 0x3FFF0034L)
#define VI_ERROR_RAW_RD_PROT_VIOL (VI_ERROR + 0x3FFF0035L)
#define VI_ERROR_OUTP_PROT_VIOL (VI_ERROR + 0x3FFF0036L)
#define VI_ERROR_INP_PROT_VIOL (VI_ERROR + 0x3FFF0037L)
#define VI_ERROR_BERR (VI_ERROR + 0x3FFF0038L)
#define VI_ERROR_INV_SETUP (VI_ERROR + 0x3FFF003AL)
#define VI_ERROR_ALLOC (VI_ERROR + 0x3FFF003CL)
#define VI_ERROR_INV_MASK (VI_ERROR + 0x3FFF003DL)
#define VI_ERROR_IO (VI_ERROR + 0x3FFF003EL)
#define VI_ERROR_SRQ_NOCCURRED (VI_ERROR + 0x3FFF004AL)
#define VI_ERROR_NLISTENERS (VI_ERROR + 0x3FFF005FL)
#define VI_ERROR_NCIC (VI_ERROR + 0x3FFF0060L)
#define VI_ERROR_NSUP_OPER (VI_ERROR + 0x3FFF0067L)
#define VI_ERROR_ASRL_PARITY (VI_ERROR + 0x3FFF006AL)
#define VI_ERROR_ASRL_FRAMING (VI_ERROR + 0x3FFF006BL)
#define VI_ERROR_ASRL_OVERRUN (VI_ERROR + 0x3FFF006CL)
#define VI_ERROR_RSRC_BUSY (VI_ERROR + 0x3FFF0072L)
#define VI_ERROR_INV_PARAMETER (VI_ERROR + 0x3FFF0078L)
#define VI_ERROR_LIBRARY_NFOUND (VI_ERROR + 0x3FFF009EL)
#define VI_ERROR_FILE_ACCESS (VI_ERROR + 0x3FFF00A1L)
#define VI_ERROR_FILE_IO (VI_ERROR + 0x3FFF00A2L)
#define VI_ERROR_INTF_NUM_NCONFIG (VI_ERROR + 0x3FFF00A5L)
#define VI_ERROR_CONN_LOST (VI_ERROR + 0x3FFF00A6L)

#ifdef __cplusplus
}
#endif

#endif /* VISA_H */
