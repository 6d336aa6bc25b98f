/*
 * visa.h - the project's VISA library: a C API with the standard's names and
 * values (sessions, resource strings, I/O, attributes, statuses).
 *
 * Resources served:
 *   ASRL<n>::INSTR           serial line /dev/ttyS<n-1>
 *   ASRL<path>::INSTR        serial line at that device file (ASRL/dev/ttyUSB0::INSTR)
 *   SIM::<model>[::KEY=VALUE]...::INSTR
 *                            a simulated instrument running in this process
 *                            (models: FG503, 33220A); the models are GPIB
 *                            instruments and a session on one says so:
 *                            VI_ATTR_INTF_TYPE and viParseRsrc give
 *                            VI_INTF_GPIB, VI_ATTR_GPIB_PRIMARY_ADDR the real
 *                            instrument's factory address (33220A: 10,
 *                            FG503: 1)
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
 *   TCPIP[board]::host::hislipN[,port]::INSTR
 *                            a LAN instrument over HiSLIP (a device name
 *                            starting with "hislip", e.g.
 *                            hislip_CHASSIS1_SLOT3), on port 4880 or the one
 *                            given (1..65535)
 *   TCPIP[board]::host::port::SOCKET
 *                            a raw TCP stream to that port (no END: reads end
 *                            at the termination character only when
 *                            VI_ATTR_TERMCHAR_EN is set, else at the count)
 * Interface names and resource classes are case-insensitive; a name
 * without its class is an INSTR ("ASRL1", "SIM::33220A",
 * "TCPIP0::host::inst0" are "...::INSTR"). Well-formed
 * GPIB, GPIB-VXI, VXI and PXI strings give VI_ERROR_INTF_NUM_NCONFIG: valid
 * types not served here;
 * a malformed one, or a class its interface does not have,
 * VI_ERROR_INV_RSRC_NAME.
 *
 * HiSLIP sessions: viOpen makes both connections and the opening exchanges
 * within the open's time-out (VI_ERROR_TMO past it); nothing listening, a
 * server that closes or refuses is VI_ERROR_RSRC_NFOUND (too many clients:
 * VI_ERROR_RSRC_BUSY); one demanding encryption VI_ERROR_NSUP_OPER. On an
 * open session the instrument's Error is VI_ERROR_IO, its FatalError
 * VI_ERROR_CONN_LOST; a header that is not HiSLIP or longer than the session
 * takes VI_ERROR_IO, and the session's later calls VI_ERROR_CONN_LOST.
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
 * Every call returns a status (viPeek* and viPoke* excepted: they return
 * nothing); no call throws.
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
 * Threads: any call may be made from any thread, on any session. The calls
 * on one session run one at a time (reads, writes, attributes, viClear,
 * viReadSTB, the formatted and buffer calls, viFindNext on a find list); a
 * call waits while another thread's call on that session is under way.
 * A formatted call holds the session for all its I/O, so viQueryf's write
 * and read never mix with another thread's calls; a viWrite and a viRead
 * made as two calls may (give each thread a session of its own). Calls on
 * different sessions run in parallel, and so do viOpen, viFindRsrc,
 * viParseRsrc and viClose on one resource manager; viStatusDesc never waits.
 * viClose of a session, or of its resource manager, while another thread's
 * call on it waits for the device ends that call at once (on USB sessions at
 * its time-out at the latest); the call returns VI_ERROR_INV_OBJECT, with
 * the bytes that had arrived, as every later call on the handle does.
 * viClose returns once that call has left. An open that completes after its
 * resource manager closed gives VI_ERROR_INV_OBJECT. Handles are never
 * reused within a process.
 *
 * Trace: setting VISA_TRACE=<file> in the environment appends one line per
 * call (arguments, bytes moved, status by name and value, transport) to that
 * file. The variable is read each time viOpenDefaultRM opens a resource
 * manager; without it tracing is off and costs nothing.
 */
#ifndef VISA_H
#define VISA_H

#include <stdarg.h>

#include "visatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types beyond visatype.h --------------------------------------------- */
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;
typedef ViUInt64 ViAttrState;
#else
typedef ViUInt32 ViBusAddress;
typedef ViUInt32 ViBusSize;
typedef ViUInt32 ViAttrState;
#endif
typedef ViUInt64 ViBusAddress64;
typedef ViBusAddress _VI_PTR ViPBusAddress;
typedef ViBusSize _VI_PTR ViPBusSize;
typedef ViBusAddress64 _VI_PTR ViPBusAddress64;

typedef ViUInt32 ViEventType;
typedef ViEventType _VI_PTR ViPEventType;
typedef ViEventType _VI_PTR ViAEventType;
typedef void _VI_PTR ViPAttrState;
typedef ViAttr _VI_PTR ViPAttr;
typedef ViAttr _VI_PTR ViAAttr;

typedef ViString ViRsrc;
typedef ViString ViPRsrc;
typedef ViConstString ViConstRsrc;
typedef ViString ViKeyId;
typedef ViPString ViPKeyId;
typedef ViConstString ViConstKeyId;
typedef ViUInt32 ViJobId;
typedef ViJobId _VI_PTR ViPJobId;
typedef ViUInt32 ViAccessMode;
typedef ViAccessMode _VI_PTR ViPAccessMode;
typedef ViUInt32 ViEventFilter;

typedef ViObject ViEvent;
typedef ViEvent _VI_PTR ViPEvent;
typedef ViObject ViFindList;
typedef ViFindList _VI_PTR ViPFindList;

typedef va_list ViVAList;

/* An event handler the application installs with viInstallHandler. */
typedef ViStatus(_VI_FUNCH _VI_PTR ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event,
                                             ViAddr userHandle);

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

#define VI_SPEC_VERSION 0x00700200UL
#define VI_VERSION_MAJOR(ver) ((((ViVersion)(ver)) & 0xFFF00000UL) >> 20)
#define VI_VERSION_MINOR(ver) ((((ViVersion)(ver)) & 0x000FFF00UL) >> 8)
#define VI_VERSION_SUBMINOR(ver) ((((ViVersion)(ver)) & 0x000000FFUL))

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
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);
ViStatus _VI_FUNC viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                ViPSession vi);
ViStatus _VI_FUNC viClose(ViObject vi);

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

ViStatus _VI_FUNC viFindRsrc(ViSession rm, ViConstString expr, ViPFindList findList, ViPUInt32 retCnt,
                    ViChar instrDesc[]);
ViStatus _VI_FUNC viFindNext(ViFindList findList, ViChar instrDesc[]);
ViStatus _VI_FUNC viParseRsrc(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum);
ViStatus _VI_FUNC viParseRsrcEx(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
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
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

/* ---- Attributes -----------------------------------------------------------
 * viSetAttribute(vi, attr, value)
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_ATTR (not an attribute of
 *   this session's interface); VI_ERROR_NSUP_ATTR_STATE (a value the session
 *   or the line cannot take); VI_ERROR_ATTR_READONLY.
 * viGetAttribute(vi, attr, value)
 *   out value: the attribute at its own width: ViUInt32 for
 *   VI_ATTR_TMO_VALUE, VI_ATTR_ASRL_BAUD, VI_ATTR_RD_BUF_SIZE, VI_ATTR_WR_BUF_SIZE,
 *   VI_ATTR_ASRL_AVAIL_NUM,
 *   VI_ATTR_USER_DATA_32, VI_ATTR_RM_SESSION, VI_ATTR_RSRC_LOCK_STATE
 *   (ViAccessMode), VI_ATTR_MAX_QUEUE_LENGTH and the _VERSION ones; ViUInt64
 *   for VI_ATTR_USER_DATA_64; ViByte for VI_ATTR_TERMCHAR; a string of at
 *   most 256 bytes with its final zero (ViChar[256]) for RSRC_NAME,
 *   RSRC_CLASS, RSRC_MANF_NAME, TCPIP_ADDR, TCPIP_HOSTNAME,
 *   TCPIP_DEVICE_NAME, USB_SERIAL_NUM, MANF_NAME and MODEL_NAME; ViUInt16
 *   for every other attribute below (ViInt16 for VI_ATTR_USB_INTFC_NUM and
 *   VI_ATTR_USB_PROTOCOL, the same 16 bits).
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_ATTR.
 *
 * Attributes (default; interfaces that have it):
 *   VI_ATTR_TMO_VALUE      time-out of each call in ms (2000; all)
 *   VI_ATTR_TERMCHAR       termination character (0x0A; all)
 *   VI_ATTR_TERMCHAR_EN    a read ends at the termination character (VI_FALSE; all)
 *   VI_ATTR_SEND_END_EN    a write ends its message with END (VI_TRUE; all;
 *                          serial lines have no END and ignore it)
 *   VI_ATTR_INTF_TYPE, VI_ATTR_INTF_NUM   read-only (all)
 *   VI_ATTR_RSRC_NAME, VI_ATTR_RSRC_CLASS  read-only: the canonical resource
 *                          name and its class (all)
 *   VI_ATTR_RSRC_MANF_NAME, _RSRC_MANF_ID, _RSRC_IMPL_VERSION,
 *   _RSRC_SPEC_VERSION     read-only: this library's maker (no VXI
 *                          manufacturer id: 0), its version and the
 *                          standard's (0x00700200) (all)
 *   VI_ATTR_RM_SESSION     read-only: the resource manager that opened it (all)
 *   VI_ATTR_RSRC_LOCK_STATE read-only: the resource's lock, whoever holds it:
 *                          VI_NO_LOCK, VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK (all)
 *   VI_ATTR_USER_DATA      the caller's value, 64 bits (0; all); VI_ATTR_USER_DATA_32
 *                          reads its low 32 bits and sets it whole
 *   VI_ATTR_MAX_QUEUE_LENGTH  occurrences kept per event type: queued,
 *                          held, or waiting for the handlers (50, at least
 *                          1; settable until the first viEnableEvent; all)
 *   VI_ATTR_IO_PROT        VI_PROT_NORMAL (the default) or VI_PROT_4882_STRS:
 *                          viAssertTrigger and viReadSTB as "*TRG" and
 *                          "*STB?" on serial and SOCKET sessions (all)
 *   VI_ATTR_ASRL_AVAIL_NUM read-only: bytes received and not yet read, in the
 *                          line and in the session (ASRL)
 *   VI_ATTR_TCPIP_ADDR, _HOSTNAME, _DEVICE_NAME   read-only: the address
 *                          connected to, the host name as given ("" when an
 *                          address was), the LAN device name ("" on SOCKET)
 *                          (TCPIP)
 *   VI_ATTR_ASRL_BAUD, _DATA_BITS, _PARITY, _STOP_BITS, _FLOW_CNTRL
 *                          the line's settings (9600, 8, none, one, none; ASRL)
 *   VI_ATTR_ASRL_END_IN    VI_ASRL_END_TERMCHAR: every read ends at the
 *                          termination character, whatever VI_ATTR_TERMCHAR_EN
 *                          says (the default); VI_ASRL_END_NONE: only as
 *                          VI_ATTR_TERMCHAR_EN says (ASRL)
 *   VI_ATTR_TCPIP_PORT     read-only: the TCP port the session is connected to
 *                          (SOCKET: the one named; INSTR: the VXI-11 core
 *                          channel's, HiSLIP's port) (TCPIP)
 *   VI_ATTR_TCPIP_NODELAY  small writes leave at once, no Nagle delay (VI_TRUE; TCPIP)
 *   VI_ATTR_TCPIP_KEEPALIVE  TCP keep-alive probes on an idle connection (VI_FALSE; TCPIP)
 *   VI_ATTR_TCPIP_IS_HISLIP  read-only: VI_TRUE on HiSLIP sessions, VI_FALSE on
 *                          VXI-11 and SOCKET ones (TCPIP)
 *   VI_ATTR_TCPIP_HISLIP_VERSION  read-only: the version agreed (1.1 reads
 *                          0x00100100) (HiSLIP)
 *   VI_ATTR_TCPIP_HISLIP_OVERLAP_EN  overlapped mode (at first the
 *                          instrument's preference); a change is a device
 *                          clear asking for it (HiSLIP)
 *   VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB  the largest message the session takes,
 *                          in KiB (1024), told the instrument (HiSLIP)
 *   VI_ATTR_MANF_ID, VI_ATTR_MODEL_CODE   read-only: the vendor and product
 *                          ids (USB)
 *   VI_ATTR_USB_INTFC_NUM  read-only: the USBTMC interface number (USB)
 *   VI_ATTR_USB_PROTOCOL   read-only: the interface protocol, 0 USBTMC,
 *                          1 USB488 (USB)
 *   VI_ATTR_WR_BUF_OPER_MODE  when the formatted write buffer goes to the
 *                          device: VI_FLUSH_WHEN_FULL (the default) when full,
 *                          at a format's \n and at viFlush; VI_FLUSH_ON_ACCESS
 *                          also at the end of every viPrintf, viVPrintf and
 *                          viBufWrite (all)
 *   VI_ATTR_RD_BUF_OPER_MODE  VI_FLUSH_DISABLE (the default): what a scan
 *                          leaves in the read buffer stays for the next one;
 *                          VI_FLUSH_ON_ACCESS: dropped after each scan (all)
 *   VI_ATTR_RD_BUF_SIZE, VI_ATTR_WR_BUF_SIZE  read-only: the formatted read
 *                          and write buffers' sizes in bytes (4096; all;
 *                          viSetBuf changes them)
 *   VI_ATTR_USB_SERIAL_NUM, VI_ATTR_MANF_NAME, VI_ATTR_MODEL_NAME
 *                          read-only: the device's strings ("" where it has
 *                          none) (USB); VI_ATTR_MODEL_NAME also the model (SIM)
 *   VI_ATTR_GPIB_PRIMARY_ADDR  read-only: the model's GPIB address (SIM)
 */
ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value);
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, ViPAttrState value);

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
#define VI_ATTR_USB_INTFC_NUM 0x3FFF01A1UL
#define VI_ATTR_USB_PROTOCOL 0x3FFF01A7UL
#define VI_ATTR_RD_BUF_OPER_MODE 0x3FFF002AUL
#define VI_ATTR_RD_BUF_SIZE 0x3FFF002BUL
#define VI_ATTR_WR_BUF_OPER_MODE 0x3FFF002DUL
#define VI_ATTR_WR_BUF_SIZE 0x3FFF002EUL

/* The other attributes with a standard number. Those not in the list
 * above answer VI_ERROR_NSUP_ATTR today. */
#define VI_ATTR_RSRC_CLASS 0xBFFF0001UL
#define VI_ATTR_RSRC_NAME 0xBFFF0002UL
#define VI_ATTR_RSRC_IMPL_VERSION 0x3FFF0003UL
#define VI_ATTR_RSRC_LOCK_STATE 0x3FFF0004UL
#define VI_ATTR_MAX_QUEUE_LENGTH 0x3FFF0005UL
#define VI_ATTR_USER_DATA_32 0x3FFF0007UL
#define VI_ATTR_USER_DATA_64 0x3FFF000AUL
#define VI_ATTR_RSRC_SPEC_VERSION 0x3FFF0170UL
#define VI_ATTR_RSRC_MANF_NAME 0xBFFF0174UL
#define VI_ATTR_RSRC_MANF_ID 0x3FFF0175UL
#define VI_ATTR_RM_SESSION 0x3FFF00C4UL
#define VI_ATTR_INTF_INST_NAME 0xBFFF00E9UL
#define VI_ATTR_GPIB_READDR_EN 0x3FFF001BUL
#define VI_ATTR_IO_PROT 0x3FFF001CUL
#define VI_ATTR_DMA_ALLOW_EN 0x3FFF001EUL
#define VI_ATTR_SUPPRESS_END_EN 0x3FFF0036UL
#define VI_ATTR_MANF_NAME 0xBFFF0072UL
#define VI_ATTR_MODEL_NAME 0xBFFF0077UL
#define VI_ATTR_ASRL_AVAIL_NUM 0x3FFF00ACUL
#define VI_ATTR_ASRL_CTS_STATE 0x3FFF00AEUL
#define VI_ATTR_ASRL_DCD_STATE 0x3FFF00AFUL
#define VI_ATTR_ASRL_DSR_STATE 0x3FFF00B1UL
#define VI_ATTR_ASRL_DTR_STATE 0x3FFF00B2UL
#define VI_ATTR_ASRL_END_OUT 0x3FFF00B4UL
#define VI_ATTR_ASRL_REPLACE_CHAR 0x3FFF00BEUL
#define VI_ATTR_ASRL_RI_STATE 0x3FFF00BFUL
#define VI_ATTR_ASRL_RTS_STATE 0x3FFF00C0UL
#define VI_ATTR_ASRL_XON_CHAR 0x3FFF00C1UL
#define VI_ATTR_ASRL_XOFF_CHAR 0x3FFF00C2UL
#define VI_ATTR_GPIB_PRIMARY_ADDR 0x3FFF0172UL
#define VI_ATTR_GPIB_SECONDARY_ADDR 0x3FFF0173UL
#define VI_ATTR_TRIG_ID 0x3FFF0177UL
#define VI_ATTR_GPIB_REN_STATE 0x3FFF0181UL
#define VI_ATTR_GPIB_UNADDR_EN 0x3FFF0184UL
#define VI_ATTR_DEV_STATUS_BYTE 0x3FFF0189UL
#define VI_ATTR_FILE_APPEND_EN 0x3FFF0192UL
#define VI_ATTR_TCPIP_ADDR 0xBFFF0195UL
#define VI_ATTR_TCPIP_HOSTNAME 0xBFFF0196UL
#define VI_ATTR_TCPIP_DEVICE_NAME 0xBFFF0199UL
#define VI_ATTR_4882_COMPLIANT 0x3FFF019FUL
#define VI_ATTR_USB_SERIAL_NUM 0xBFFF01A0UL
#define VI_ATTR_USB_MAX_INTR_SIZE 0x3FFF01AFUL
#define VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME 0xBFFF0270UL
#define VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME 0xBFFF0271UL
#define VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE 0xBFFF0272UL
#define VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL 0x3FFF0273UL
#define VI_ATTR_TCPIP_SASL_MECHANISM 0xBFFF0274UL
#define VI_ATTR_TCPIP_TLS_CIPHER_SUITE 0xBFFF0275UL
#define VI_ATTR_TCPIP_SERVER_CERT 0xBFFF0276UL
#define VI_ATTR_TCPIP_SERVER_CERT_SIZE 0x3FFF0277UL
#define VI_ATTR_TCPIP_HISLIP_OVERLAP_EN 0x3FFF0300UL
#define VI_ATTR_TCPIP_HISLIP_VERSION 0x3FFF0301UL
#define VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB 0x3FFF0302UL
#define VI_ATTR_TCPIP_IS_HISLIP 0x3FFF0303UL
#define VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN 0x3FFF0304UL

/* Attributes of an event (read with viGetAttribute on a ViEvent). */
#define VI_ATTR_JOB_ID 0x3FFF4006UL
#define VI_ATTR_EVENT_TYPE 0x3FFF4010UL
#define VI_ATTR_SIGP_STATUS_ID 0x3FFF4011UL
#define VI_ATTR_RECV_TRIG_ID 0x3FFF4012UL
#define VI_ATTR_INTR_STATUS_ID 0x3FFF4023UL
#define VI_ATTR_STATUS 0x3FFF4025UL
#define VI_ATTR_RET_COUNT_32 0x3FFF4026UL
#define VI_ATTR_BUFFER 0x3FFF4027UL
#define VI_ATTR_RET_COUNT_64 0x3FFF4028UL
#define VI_ATTR_RECV_INTR_LEVEL 0x3FFF4041UL
#define VI_ATTR_OPER_NAME 0xBFFF4042UL
#define VI_ATTR_GPIB_RECV_CIC_STATE 0x3FFF4193UL
#define VI_ATTR_RECV_TCPIP_ADDR 0xBFFF4198UL
#define VI_ATTR_USB_RECV_INTR_SIZE 0x3FFF41B0UL
#define VI_ATTR_USB_RECV_INTR_DATA 0xBFFF41B1UL
#define VI_ATTR_PXI_RECV_INTR_SEQ 0x3FFF4240UL
#define VI_ATTR_PXI_RECV_INTR_DATA 0x3FFF4241UL

#if UINTPTR_MAX > 0xFFFFFFFFu
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_64
#define VI_ATTR_RET_COUNT VI_ATTR_RET_COUNT_64
#else
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_32
#define VI_ATTR_RET_COUNT VI_ATTR_RET_COUNT_32
#endif

#define VI_TMO_IMMEDIATE 0UL
#define VI_TMO_INFINITE 0xFFFFFFFFUL
#define VI_INFINITE VI_TMO_INFINITE

#define VI_NO_LOCK 0
#define VI_EXCLUSIVE_LOCK 1
#define VI_SHARED_LOCK 2
#define VI_LOAD_CONFIG 4

#define VI_PROT_NORMAL 1
#define VI_PROT_FDC 2
#define VI_PROT_HS488 3
#define VI_PROT_4882_STRS 4
#define VI_PROT_USBTMC_VENDOR 5
#define VI_NORMAL VI_PROT_NORMAL
#define VI_FDC VI_PROT_FDC
#define VI_HS488 VI_PROT_HS488
#define VI_ASRL488 VI_PROT_4882_STRS

#define VI_STATE_ASSERTED 1
#define VI_STATE_UNASSERTED 0
#define VI_STATE_UNKNOWN (-1)

#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7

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
 *   out status: the instrument's status byte: VXI-11's device_readstb,
 *   HiSLIP's AsyncStatusQuery,
 *   USB488's READ_STATUS_BYTE, a simulated model's; on serial and SOCKET
 *   sessions with VI_ATTR_IO_PROT = VI_PROT_4882_STRS, "*STB?\n" sent and
 *   the number answered read (VI_ERROR_IO: an answer that is no number
 *   0..255). VI_ERROR_NSUP_OPER where the interface or instrument has no
 *   status byte; VI_ERROR_INV_PARAMETER (status NULL).
 * viClear(vi)
 *   Device clear: discards the session's and the line's buffers.
 *   On a resource manager session it succeeds and does nothing.
 * viFlush(vi, mask)
 *   mask: an OR of at most one flag per buffer:
 *     VI_WRITE_BUF          sends the formatted write buffer, its last byte
 *                           with END (per VI_ATTR_SEND_END_EN); empty: nothing
 *     VI_WRITE_BUF_DISCARD  drops it, nothing sent
 *     VI_READ_BUF           drops the formatted read buffer; if it holds part
 *                           of a reply whose end has not come, reads the
 *                           device to that end, so the next scan starts at
 *                           the next reply
 *     VI_READ_BUF_DISCARD   drops it, and what the session read ahead on a
 *                           byte stream (serial, socket), no device I/O
 *     VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD   drop what the interface received
 *                           and nobody read
 *     VI_IO_OUT_BUF         nothing to do: every write has reached the
 *                           interface when it returns
 *     VI_IO_OUT_BUF_DISCARD drops what the interface has not sent yet
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_INV_MASK (another bit, or two
 *   flags for one buffer); VI_ERROR_TMO, VI_ERROR_IO, VI_ERROR_CONN_LOST
 *   (VI_WRITE_BUF, VI_READ_BUF). On a resource manager session it succeeds
 *   and does nothing.
 * viSetBuf(vi, mask, size)
 *   mask: an OR of VI_READ_BUF, VI_WRITE_BUF (the formatted buffers, first
 *   flushed as viFlush does with the same flag, then made size bytes; a
 *   size of 0 makes a 1-byte buffer, and VI_ATTR_*_BUF_SIZE says 1),
 *   VI_IO_IN_BUF, VI_IO_OUT_BUF (the interface's own queues, which the
 *   kernel sizes: VI_WARN_NSUP_BUF, the formatted buffers still set).
 *   VI_SUCCESS; VI_WARN_NSUP_BUF; VI_ERROR_INV_OBJECT; VI_ERROR_INV_MASK;
 *   VI_ERROR_ALLOC (the buffer cannot be made; the old one stays);
 *   VI_ERROR_TMO, VI_ERROR_IO (the flush); VI_ERROR_NSUP_OPER (not a
 *   device session).
 */
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count,
                      ViPUInt32 retCount);
ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status);
ViStatus _VI_FUNC viClear(ViSession vi);
ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask);
ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);

#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF_DISCARD 8
#define VI_IO_IN_BUF 16
#define VI_IO_OUT_BUF 32
#define VI_IO_IN_BUF_DISCARD 64
#define VI_IO_OUT_BUF_DISCARD 128
#define VI_ASRL_IN_BUF VI_IO_IN_BUF
#define VI_ASRL_OUT_BUF VI_IO_OUT_BUF
#define VI_ASRL_IN_BUF_DISCARD VI_IO_IN_BUF_DISCARD
#define VI_ASRL_OUT_BUF_DISCARD VI_IO_OUT_BUF_DISCARD

#define VI_FLUSH_ON_ACCESS 1
#define VI_FLUSH_WHEN_FULL 2
#define VI_FLUSH_DISABLE 3

/* ---- Statuses ------------------------------------------------------------ */
#define VI_SUCCESS 0
#define VI_SUCCESS_EVENT_EN 0x3FFF0002L
#define VI_SUCCESS_EVENT_DIS 0x3FFF0003L
#define VI_SUCCESS_QUEUE_EMPTY 0x3FFF0004L
#define VI_SUCCESS_TERM_CHAR 0x3FFF0005L
#define VI_SUCCESS_MAX_CNT 0x3FFF0006L
#define VI_SUCCESS_DEV_NPRESENT 0x3FFF007DL
#define VI_SUCCESS_TRIG_MAPPED 0x3FFF007EL
#define VI_SUCCESS_QUEUE_NEMPTY 0x3FFF0080L
#define VI_SUCCESS_NCHAIN 0x3FFF0098L
#define VI_SUCCESS_NESTED_SHARED 0x3FFF0099L
#define VI_SUCCESS_NESTED_EXCLUSIVE 0x3FFF009AL
#define VI_SUCCESS_SYNC 0x3FFF009BL
#define VI_WARN_QUEUE_OVERFLOW 0x3FFF000CL
#define VI_WARN_CONFIG_NLOADED 0x3FFF0077L
#define VI_WARN_NULL_OBJECT 0x3FFF0082L
#define VI_WARN_NSUP_ATTR_STATE 0x3FFF0084L
#define VI_WARN_UNKNOWN_STATUS 0x3FFF0085L
#define VI_WARN_NSUP_BUF 0x3FFF0088L
#define VI_WARN_EXT_FUNC_NIMPL 0x3FFF00A9L
#define VI_WARN_SERVER_CERT_UNTRUSTED 0x3FFF00F0L
#define VI_WARN_SERVER_CERT_INV_SUBJECT 0x3FFF00F1L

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
#define VI_ERROR_INV_DEGREE (VI_ERROR + 0x3FFF001BL)
#define VI_ERROR_INV_JOB_ID (VI_ERROR + 0x3FFF001CL)
#define VI_ERROR_NSUP_ATTR (VI_ERROR + 0x3FFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE (VI_ERROR + 0x3FFF001EL)
#define VI_ERROR_ATTR_READONLY (VI_ERROR + 0x3FFF001FL)
#define VI_ERROR_INV_LOCK_TYPE (VI_ERROR + 0x3FFF0020L)
#define VI_ERROR_INV_ACCESS_KEY (VI_ERROR + 0x3FFF0021L)
#define VI_ERROR_INV_EVENT (VI_ERROR + 0x3FFF0026L)
#define VI_ERROR_INV_MECH (VI_ERROR + 0x3FFF0027L)
#define VI_ERROR_HNDLR_NINSTALLED (VI_ERROR + 0x3FFF0028L)
#define VI_ERROR_INV_HNDLR_REF (VI_ERROR + 0x3FFF0029L)
#define VI_ERROR_INV_CONTEXT (VI_ERROR + 0x3FFF002AL)
#define VI_ERROR_NENABLED (VI_ERROR + 0x3FFF002FL)
#define VI_ERROR_ABORT (VI_ERROR + 0x3FFF0030L)
#define VI_ERROR_RAW_WR_PROT_VIOL (VI_ERROR + 0x3FFF0034L)
#define VI_ERROR_RAW_RD_PROT_VIOL (VI_ERROR + 0x3FFF0035L)
#define VI_ERROR_OUTP_PROT_VIOL (VI_ERROR + 0x3FFF0036L)
#define VI_ERROR_INP_PROT_VIOL (VI_ERROR + 0x3FFF0037L)
#define VI_ERROR_BERR (VI_ERROR + 0x3FFF0038L)
#define VI_ERROR_IN_PROGRESS (VI_ERROR + 0x3FFF0039L)
#define VI_ERROR_INV_SETUP (VI_ERROR + 0x3FFF003AL)
#define VI_ERROR_QUEUE_ERROR (VI_ERROR + 0x3FFF003BL)
#define VI_ERROR_ALLOC (VI_ERROR + 0x3FFF003CL)
#define VI_ERROR_INV_MASK (VI_ERROR + 0x3FFF003DL)
#define VI_ERROR_IO (VI_ERROR + 0x3FFF003EL)
#define VI_ERROR_INV_FMT (VI_ERROR + 0x3FFF003FL)
#define VI_ERROR_NSUP_FMT (VI_ERROR + 0x3FFF0041L)
#define VI_ERROR_LINE_IN_USE (VI_ERROR + 0x3FFF0042L)
#define VI_ERROR_LINE_NRESERVED (VI_ERROR + 0x3FFF0043L)
#define VI_ERROR_NSUP_MODE (VI_ERROR + 0x3FFF0046L)
#define VI_ERROR_SRQ_NOCCURRED (VI_ERROR + 0x3FFF004AL)
#define VI_ERROR_INV_SPACE (VI_ERROR + 0x3FFF004EL)
#define VI_ERROR_INV_OFFSET (VI_ERROR + 0x3FFF0051L)
#define VI_ERROR_INV_WIDTH (VI_ERROR + 0x3FFF0052L)
#define VI_ERROR_NSUP_OFFSET (VI_ERROR + 0x3FFF0054L)
#define VI_ERROR_NSUP_VAR_WIDTH (VI_ERROR + 0x3FFF0055L)
#define VI_ERROR_WINDOW_NMAPPED (VI_ERROR + 0x3FFF0057L)
#define VI_ERROR_RESP_PENDING (VI_ERROR + 0x3FFF0059L)
#define VI_ERROR_NLISTENERS (VI_ERROR + 0x3FFF005FL)
#define VI_ERROR_NCIC (VI_ERROR + 0x3FFF0060L)
#define VI_ERROR_NSYS_CNTLR (VI_ERROR + 0x3FFF0061L)
#define VI_ERROR_NSUP_OPER (VI_ERROR + 0x3FFF0067L)
#define VI_ERROR_INTR_PENDING (VI_ERROR + 0x3FFF0068L)
#define VI_ERROR_ASRL_PARITY (VI_ERROR + 0x3FFF006AL)
#define VI_ERROR_ASRL_FRAMING (VI_ERROR + 0x3FFF006BL)
#define VI_ERROR_ASRL_OVERRUN (VI_ERROR + 0x3FFF006CL)
#define VI_ERROR_TRIG_NMAPPED (VI_ERROR + 0x3FFF006EL)
#define VI_ERROR_NSUP_ALIGN_OFFSET (VI_ERROR + 0x3FFF0070L)
#define VI_ERROR_USER_BUF (VI_ERROR + 0x3FFF0071L)
#define VI_ERROR_RSRC_BUSY (VI_ERROR + 0x3FFF0072L)
#define VI_ERROR_NSUP_WIDTH (VI_ERROR + 0x3FFF0076L)
#define VI_ERROR_INV_PARAMETER (VI_ERROR + 0x3FFF0078L)
#define VI_ERROR_INV_PROT (VI_ERROR + 0x3FFF0079L)
#define VI_ERROR_INV_SIZE (VI_ERROR + 0x3FFF007BL)
#define VI_ERROR_WINDOW_MAPPED (VI_ERROR + 0x3FFF0080L)
#define VI_ERROR_NIMPL_OPER (VI_ERROR + 0x3FFF0081L)
#define VI_ERROR_INV_LENGTH (VI_ERROR + 0x3FFF0083L)
#define VI_ERROR_INV_MODE (VI_ERROR + 0x3FFF0091L)
#define VI_ERROR_SESN_NLOCKED (VI_ERROR + 0x3FFF009CL)
#define VI_ERROR_MEM_NSHARED (VI_ERROR + 0x3FFF009DL)
#define VI_ERROR_LIBRARY_NFOUND (VI_ERROR + 0x3FFF009EL)
#define VI_ERROR_NSUP_INTR (VI_ERROR + 0x3FFF009FL)
#define VI_ERROR_INV_LINE (VI_ERROR + 0x3FFF00A0L)
#define VI_ERROR_FILE_ACCESS (VI_ERROR + 0x3FFF00A1L)
#define VI_ERROR_FILE_IO (VI_ERROR + 0x3FFF00A2L)
#define VI_ERROR_NSUP_LINE (VI_ERROR + 0x3FFF00A3L)
#define VI_ERROR_NSUP_MECH (VI_ERROR + 0x3FFF00A4L)
#define VI_ERROR_INTF_NUM_NCONFIG (VI_ERROR + 0x3FFF00A5L)
#define VI_ERROR_CONN_LOST (VI_ERROR + 0x3FFF00A6L)
#define VI_ERROR_NPERMISSION (VI_ERROR + 0x3FFF00A8L)
#define VI_ERROR_SERVER_CERT (VI_ERROR + 0x3FFF00B0L)
#define VI_ERROR_SERVER_CERT_UNTRUSTED (VI_ERROR + 0x3FFF00B1L)
#define VI_ERROR_SERVER_CERT_EXPIRED (VI_ERROR + 0x3FFF00B2L)
#define VI_ERROR_SERVER_CERT_REVOKED (VI_ERROR + 0x3FFF00B3L)
#define VI_ERROR_SERVER_CERT_INV_SUBJECT (VI_ERROR + 0x3FFF00B4L)

/* ---- Formatted and buffered I/O -------------------------------------------
 * viPrintf(vi, format, ...) / viVPrintf(vi, format, args)
 *   Formats into the session's write buffer (VI_ATTR_WR_BUF_SIZE bytes).
 *   The buffer goes to the device: at the format's \n (the LF sent with
 *   END when VI_ATTR_SEND_END_EN is VI_TRUE; with VI_FALSE the LF still
 *   sends the buffer, without END), and likewise after a %B block's LF;
 *   when full, without END and keeping its last byte back for the END to
 *   come; at the end of the call in VI_FLUSH_ON_ACCESS mode, without END;
 *   at viFlush(VI_WRITE_BUF) and viQueryf. After \n the format goes on
 *   with the next message. A failure to send drops the buffer.
 *   The whole format, then every argument, is checked before a byte is
 *   formatted: a failure there leaves the buffer as it was.
 *   Format language (specifier: % [flags] [width|count] [.precision]
 *   [,array-size] [!ob|!ol] [length] code):
 *     %d %i %u %o %x %X (h short, l long, ll long long), %f %e %E %g %G
 *     (L long double), flags - + space # 0 as in C, and @1 (NR1), @2
 *     (NR2), @3 (NR3, with E), @H @Q @B (#H/#Q/#B and hex, octal or binary
 *     digits); ,N or ,* (an int): the argument points to N elements
 *     (int/short/long/long long; float, l double, L long double), sent
 *     comma-separated; %c %s %p %n (h l ll) %%; \n \r \t \\ \" \ooo.
 *     %<count>b: IEEE 488.2 block #<n><length><data>, elements of bytes,
 *     h 16 bits, l 32 bits (not long: 32 bits on every platform), ll 64
 *     bits, z float, Z double, big-endian; %<count>B the same as #0<data>
 *     and an LF with END; %<count>y the data alone, !ob big-endian
 *     (default) or !ol little-endian. A '*' count is a long (pass a long:
 *     an int there leaves the upper bits undefined).
 *   VI_SUCCESS; VI_ERROR_INV_OBJECT; VI_ERROR_NSUP_OPER (not a device
 *   session); VI_ERROR_INV_FMT (malformed: an unknown code, a piece a
 *   code does not take, a block without count or of over 999999999
 *   bytes (%b, %B and %y alike), a bad backslash sequence); VI_ERROR_NSUP_FMT (a length or @/!
 *   modifier the code does not take, a number's precision over 4096, the
 *   input-only %t %T %[); VI_ERROR_INV_PARAMETER (a null format, string,
 *   %n or block pointer; a negative '*' count or array size, a '*'
 *   count of over 999999999 bytes of data);
 *   VI_ERROR_TMO, VI_ERROR_IO, VI_ERROR_CONN_LOST (sending); VI_ERROR_ALLOC.
 * viSPrintf(vi, buf, format, ...) / viVSPrintf(vi, buf, format, args)
 *   Formats into buf, NUL-terminated, up to the format's first \n (kept)
 *   or %B block's end: the rest of the format is ignored. No device I/O. buf
 *   has no size: the caller makes it large enough, as for sprintf. On a
 *   failure buf is left as it was. Statuses as viPrintf's, without the
 *   sending ones; VI_ERROR_INV_PARAMETER also for a null buf.
 * viScanf(vi, format, ...) / viVScanf(vi, format, args)
 *   Reads from the session's read buffer (filled from the device) into the
 *   arguments. The whole format is checked before anything is read:
 *   VI_ERROR_INV_FMT for a malformed one, VI_ERROR_NSUP_FMT for a modifier
 *   its conversion does not take (and %B, an output code).
 *   Input that does not match the format (a literal that differs, a number
 *   that is not one, a block without its header, a number, array or
 *   definite block cut short by END) gives VI_ERROR_RAW_RD_PROT_VIOL: the
 *   failing conversion and every later one store nothing, the earlier ones
 *   keep what they stored, and the byte that did not match stays in the
 *   read buffer. (A definite block cut short stores what came and sets its
 *   '#' count to it.)
 *   END before the format is used up ends the scan with VI_SUCCESS, the
 *   later arguments untouched (%n still stores).
 *   A %b block or %y data longer than the array is read to its end and the
 *   excess dropped, never stored; a '#' count is set to the elements stored.
 *   A '#' size below 1 (below 0 for %b and %y counts) or a null pointer to
 *   store into: VI_ERROR_INV_PARAMETER.
 *   What a scan leaves stays in the read buffer for the next viScanf or
 *   viBufRead (VI_ATTR_RD_BUF_OPER_MODE VI_FLUSH_DISABLE, the default) until
 *   viFlush or viClear; with VI_FLUSH_ON_ACCESS it is dropped when each scan
 *   ends. A time-out empties it.
 * viSScanf(vi, buf, format, ...) / viVSScanf(vi, buf, format, args)
 *   Scans the string buf, its NUL acting as END; no device I/O.
 * viQueryf(vi, writeFormat, readFormat, ...) / viVQueryf(vi, writeFormat,
 *   readFormat, args)
 *   Both formats checked first, nothing sent if either fails; the read
 *   buffer emptied (no device I/O), writeFormat formatted as viPrintf does,
 *   the write buffer sent with END, then the reply scanned as viScanf does,
 *   all within one VI_ATTR_TMO_VALUE; the arguments of both halves in order.
 * viBufWrite(vi, buf, count, retCount) / viBufRead(vi, buf, count, retCount)
 *   Raw bytes into the write buffer / out of the read buffer; viBufRead
 *   ends as viRead does: VI_SUCCESS (END), VI_SUCCESS_TERM_CHAR,
 *   VI_SUCCESS_MAX_CNT.
 *   viBufWrite's bytes go to the device as viPrintf's do (never with END of
 *   their own: a viFlush(VI_WRITE_BUF) or a later \n ends the message);
 *   out retCount (may be VI_NULL): the bytes the buffer took. VI_SUCCESS;
 *   VI_ERROR_INV_OBJECT; VI_ERROR_INV_PARAMETER (null buf, count > 0);
 *   VI_ERROR_TMO, VI_ERROR_IO, VI_ERROR_CONN_LOST (the buffer dropped).
 */
ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...);
ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params);
ViStatus _VI_FUNCC viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...);
ViStatus _VI_FUNC viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt,
                             ViVAList parms);
ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList arglist);
ViStatus _VI_FUNCC viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt,
                            ViVAList arglist);
ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                            ViVAList params);
ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount);
ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount);

/* ---- More message-based operations -----------------------------------------
 * viAssertTrigger(vi, protocol)
 *   A device trigger: VXI-11 device_trigger, HiSLIP Trigger, USB488's TRIGGER request, a
 *   simulated model's bus trigger; "*TRG\n" on serial and SOCKET sessions
 *   with VI_ATTR_IO_PROT = VI_PROT_4882_STRS. VI_SUCCESS;
 *   VI_ERROR_INV_PROT (protocol not VI_TRIG_PROT_DEFAULT); VI_ERROR_NSUP_OPER
 *   (no trigger there: plain USBTMC, serial and SOCKET under
 *   VI_PROT_NORMAL, an instrument that refuses it); I/O failures as viWrite.
 * viGpibControlREN(vi, mode)
 *   mode VI_GPIB_REN_*. VXI-11: device_remote for the modes that assert REN,
 *   device_local for DEASSERT, DEASSERT_GTL and ADDRESS_GTL. HiSLIP:
 *   AsyncRemoteLocalControl with the mode. USB488: the
 *   REN_CONTROL, GOTO_LOCAL and LOCAL_LOCKOUT requests the mode names. SIM:
 *   VI_SUCCESS, nothing changes. VI_ERROR_INV_MODE (no such mode);
 *   VI_ERROR_NSUP_OPER (serial, SOCKET, plain USBTMC).
 * viWriteFromFile(vi, fileName, count, retCount)
 *   As viWrite of the file's first count bytes (fewer when the file is
 *   shorter), a megabyte at a time; END with the last byte sent.
 *   out retCount (may be NULL): bytes sent. VI_ERROR_FILE_ACCESS (cannot
 *   open); VI_ERROR_FILE_IO (cannot read).
 * viUsbControlOut(vi, bmRequestType, bRequest, wValue, wIndex, wLength, buf)
 * viUsbControlIn(vi, bmRequestType, bRequest, wValue, wIndex, wLength, buf,
 *                retCnt)
 *   One control transfer on the USB device's default pipe, through the
 *   driver (USB only; VI_ERROR_NSUP_OPER elsewhere). bmRequestType's bit 7
 *   must say the call's direction (set: In) and it and bRequest must be
 *   0..255, buf not NULL when wLength > 0, else VI_ERROR_INV_PARAMETER.
 *   out retCnt (may be NULL): bytes the In transfer brought.
 */
ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol);
ViStatus _VI_FUNC viWriteFromFile(ViSession vi, ViConstString filename, ViUInt32 count,
                                  ViPUInt32 retCount);
ViStatus _VI_FUNC viGpibControlREN(ViSession vi, ViUInt16 mode);
ViStatus _VI_FUNC viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest,
                                  ViUInt16 wValue, ViUInt16 wIndex, ViUInt16 wLength,
                                  ViConstBuf buf);
ViStatus _VI_FUNC viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest,
                                 ViUInt16 wValue, ViUInt16 wIndex, ViUInt16 wLength,
                                 ViPBuf buf, ViPUInt16 retCnt);

/* ---- Locks -------------------------------------------------------------------
 * viLock(vi, lockType, timeout, requestedKey, accessKey)
 *   Locks the session's resource for this session, against every other
 *   session of every process on this computer that uses the library (one
 *   lock per resource name, as VI_ATTR_RSRC_NAME gives it; see the README).
 *   VI_EXCLUSIVE_LOCK: no other session may use the resource; requestedKey
 *   is not looked at and accessKey (may be NULL) gets "". VI_SHARED_LOCK:
 *   the sessions holding the shared lock may use it, the others not; a
 *   session joins a shared lock held elsewhere by giving its key as
 *   requestedKey; NULL or "" asks for a new shared lock with a key made
 *   unique across processes and computers. accessKey (may be NULL; 256
 *   bytes) gets the key. A session holding a shared lock may add an
 *   exclusive one; one holding an exclusive lock may not add a shared one
 *   (VI_ERROR_RSRC_LOCKED). Each lock counts: a repeat gives
 *   VI_SUCCESS_NESTED_EXCLUSIVE / _SHARED (a repeated shared lock hands
 *   out the same key) and needs its own viUnlock.
 *   timeout: ms to wait for other sessions to let go (VI_TMO_IMMEDIATE: no
 *   wait; VI_TMO_INFINITE); the wait sleeps and ends as soon as the lock
 *   is free, also when its holder dies. VI_ERROR_TMO (not obtained in
 *   time); VI_ERROR_INV_LOCK_TYPE; VI_ERROR_INV_ACCESS_KEY (256 characters
 *   or more); VI_ERROR_NSUP_OPER (a resource manager or a find list).
 *   On a VXI-11 or HiSLIP instrument an exclusive lock (the session's first, not a
 *   nested one) is also taken on the instrument, which may wait what is
 *   left of timeout for it; a shared lock stays in this computer.
 * viUnlock(vi)
 *   Gives back one lock, an exclusive one first: VI_SUCCESS once none is
 *   left, VI_SUCCESS_NESTED_EXCLUSIVE / _SHARED while some are;
 *   VI_ERROR_SESN_NLOCKED when the session holds none.
 * viOpen's accessMode VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK takes that lock
 *   before the device is reached, waiting up to the open's timeout; a lock
 *   not obtained gives VI_ERROR_RSRC_LOCKED and no session. VI_LOAD_CONFIG
 *   beside it is accepted and changes nothing; other bits:
 *   VI_ERROR_INV_ACC_MODE. viClose gives back every lock of the session.
 * While another session holds a lock this session does not share, these
 *   fail at once with VI_ERROR_RSRC_LOCKED: viRead, viWrite, viReadSTB,
 *   viClear, viAssertTrigger, viFlush, viSetBuf, viPrintf, viScanf,
 *   viQueryf (and their va_list forms), viBufRead, viBufWrite,
 *   viGpibControlREN, viReadToFile, viWriteFromFile, viUsbControlIn/Out,
 *   and viSetAttribute of a resource's (global) attribute: a serial line's
 *   settings. Reading attributes, setting the session's own (time-out,
 *   termination character...), viSPrintf and viSScanf go on.
 *   VI_ATTR_RSRC_LOCK_STATE (read-only): VI_NO_LOCK, VI_EXCLUSIVE_LOCK or
 *   VI_SHARED_LOCK, the resource's, whoever holds it.
 * Threads: the threads using one session share its locks. A viLock that
 *   waits does not hold the session: its other calls go on meanwhile (and
 *   are refused while another session holds the lock); viClose of the
 *   session ends the wait with VI_ERROR_INV_OBJECT. A process made by
 *   fork() shares its parent's locks until it exits or calls exec.
 */
ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                         ViConstKeyId requestedKey, ViChar accessKey[]);
ViStatus _VI_FUNC viUnlock(ViSession vi);

/* ---- Events -----------------------------------------------------------------
 * Event types: VI_EVENT_SERVICE_REQ (sessions whose interface raises service
 * requests: VXI-11, HiSLIP, USBTMC with an interrupt endpoint, the simulated
 * instruments; not serial lines or sockets), whose context has
 * VI_ATTR_EVENT_TYPE only; VI_EVENT_IO_COMPLETION (every device session),
 * whose context has VI_ATTR_EVENT_TYPE, VI_ATTR_STATUS, VI_ATTR_JOB_ID,
 * VI_ATTR_BUFFER, VI_ATTR_RET_COUNT_32/_64 and VI_ATTR_OPER_NAME. Any other
 * type, VI_EVENT_EXCEPTION included (not raised by this library), gives
 * VI_ERROR_INV_EVENT. VI_ALL_ENABLED_EVENTS stands for both in
 * viDisableEvent, viDiscardEvents and viWaitOnEvent.
 * Mechanisms (which one calls what):
 *   VI_QUEUE          occurrences wait in the session's queue for that type
 *                     until viWaitOnEvent takes them; no handler is called.
 *   VI_HNDLR          the type's installed handlers are called, on the
 *                     library's handler thread (below).
 *   VI_SUSPEND_HNDLR  occurrences are held; enabling VI_HNDLR later calls
 *                     the handlers for them before viEnableEvent returns.
 * VI_QUEUE goes with either handler mechanism; a handler installed while
 * only VI_QUEUE is enabled is never called.
 * VI_ATTR_MAX_QUEUE_LENGTH (default 50, at least 1, settable until the
 * first viEnableEvent of the session, else VI_ERROR_ATTR_READONLY) bounds
 * each type's queue, its held occurrences and those waiting for its
 * handlers; an occurrence that finds them full is dropped (the newest
 * goes), and the next viWaitOnEvent says VI_WARN_QUEUE_OVERFLOW.
 * viEnableEvent(vi, eventType, mechanism, context)
 *   mechanism: VI_QUEUE, VI_HNDLR or VI_SUSPEND_HNDLR, or VI_QUEUE with one
 *   of the other two; context: VI_NULL. Enabling VI_HNDLR where
 *   VI_SUSPEND_HNDLR is on switches over (and the reverse). The first
 *   mechanism of VI_EVENT_SERVICE_REQ switches the device's service
 *   requests on (on VXI-11: its interrupt channel).
 *   VI_SUCCESS; VI_SUCCESS_EVENT_EN (all of them on already);
 *   VI_ERROR_INV_EVENT; VI_ERROR_INV_MECH (none, an unknown bit, or both
 *   handler mechanisms); VI_ERROR_HNDLR_NINSTALLED (VI_HNDLR, no handler);
 *   the device's failure to switch service requests on; VI_ERROR_INV_OBJECT.
 * viDisableEvent(vi, eventType, mechanism)
 *   mechanism: any of the three, or VI_ALL_MECH; either handler mechanism
 *   switches off whichever of the two is on. Queued occurrences stay. The
 *   last mechanism of VI_EVENT_SERVICE_REQ switches the device's service
 *   requests off. VI_SUCCESS; VI_SUCCESS_EVENT_DIS (none of them was on);
 *   VI_ERROR_INV_EVENT; VI_ERROR_INV_MECH; VI_ERROR_INV_OBJECT.
 * viDiscardEvents(vi, eventType, mechanism)
 *   Empties the queue (VI_QUEUE) and the held occurrences
 *   (VI_SUSPEND_HNDLR), or both (VI_ALL_MECH). VI_SUCCESS;
 *   VI_SUCCESS_QUEUE_EMPTY (nothing was there); VI_ERROR_INV_EVENT;
 *   VI_ERROR_INV_MECH; VI_ERROR_INV_OBJECT.
 * viWaitOnEvent(vi, inEventType, timeout, outEventType, outContext)
 *   Takes the oldest queued occurrence of inEventType, waiting up to timeout
 *   ms (0: only looks; VI_TMO_INFINITE: until one comes or the session
 *   closes). Queued occurrences are taken even after VI_QUEUE was disabled.
 *   out outEventType (may be NULL); out outContext: the event context, which
 *   the caller closes with viClose (NULL: none is made). Never holds the
 *   session: other calls on it go on meanwhile.
 *   VI_SUCCESS; VI_SUCCESS_QUEUE_NEMPTY (more are queued);
 *   VI_WARN_QUEUE_OVERFLOW (occurrences were dropped before this one);
 *   VI_ERROR_TMO; VI_ERROR_NENABLED (nothing queued and VI_QUEUE off);
 *   VI_ERROR_INV_EVENT; VI_ERROR_INV_OBJECT (unknown, or closed meanwhile).
 * viInstallHandler(vi, eventType, handler, userHandle)
 * viUninstallHandler(vi, eventType, handler, userHandle)
 *   Handlers of one type form a chain, any length, called last installed
 *   first until one returns VI_SUCCESS_NCHAIN. A handler is known by
 *   (handler, userHandle); handler VI_ANY_HNDLR uninstalls every handler of
 *   that userHandle. Uninstalling the last one switches VI_HNDLR and
 *   VI_SUSPEND_HNDLR off. VI_SUCCESS; VI_ERROR_INV_EVENT;
 *   VI_ERROR_INV_HNDLR_REF (NULL handler; none such installed);
 *   VI_ERROR_INV_OBJECT.
 * Handlers' thread: every handler of the process runs on ONE thread of the
 * library, started by the first enable of VI_HNDLR (none exists before),
 * one occurrence at a time, never on the caller's thread and never inside
 * a call of the library. A handler may call the library, on its own
 * session too: I/O, viWaitOnEvent, viEnableEvent, viClose of the context
 * it was given (which the library otherwise closes when the chain
 * returns). While one handler runs, no other is called: a handler that
 * waits long holds back every session's handlers. viClose of a session and
 * viUninstallHandler return only once a handler of that session already
 * running has returned (called from that handler, they do not wait), so
 * none runs afterwards: a handler must not wait for the thread that
 * closes its session.
 * Event contexts (ViEvent): viGetAttribute reads them (VI_ERROR_NSUP_ATTR
 * for an attribute their type has not); viSetAttribute answers
 * VI_ERROR_ATTR_READONLY; viClose closes them (VI_SUCCESS, then
 * VI_ERROR_INV_OBJECT). Closing a session drops its
 * queued and held occurrences and its contexts, and ends its waits.
 *
 * ---- Asynchronous I/O --------------------------------------------------------
 * viReadAsync(vi, buf, count, jobId) / viWriteAsync(vi, buf, count, jobId)
 *   Return at once; the read or write runs later, on a thread of the
 *   session's, as viRead / viWrite would (termination character, END,
 *   VI_ATTR_TMO_VALUE), jobs of one session one after another in the order
 *   asked. out jobId (may be NULL): the job's id, set before the transfer
 *   starts. The job ends with VI_EVENT_IO_COMPLETION: its status, id, buf
 *   and count (buf belongs to the job until then).
 *   VI_SUCCESS; VI_ERROR_INV_PARAMETER (buf NULL, count > 0);
 *   VI_ERROR_NSUP_OPER (not a device session); VI_ERROR_INV_OBJECT.
 * viTerminate(vi, degree, jobId)
 *   Ends job jobId of vi (VI_NULL: every job of vi): one waiting for its
 *   turn completes at once, one in progress is aborted in the device where
 *   the interface can (VXI-11's abort channel, USBTMC's abort of the bulk
 *   transfer) and its waits end; both complete with VI_ERROR_ABORT.
 *   VI_SUCCESS; VI_ERROR_INV_DEGREE (degree not VI_NULL);
 *   VI_ERROR_INV_JOB_ID (no such job, or completed); VI_ERROR_INV_OBJECT.
 *   Closing the session ends its jobs the same way (no event follows).
 */
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                ViEventFilter context);
ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                ViPEventType outEventType, ViPEvent outContext);
ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                   ViAddr userHandle);
ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                     ViAddr userHandle);
ViStatus _VI_FUNC viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 count, ViPJobId jobId);
ViStatus _VI_FUNC viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPJobId jobId);
ViStatus _VI_FUNC viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId);

#define VI_EVENT_IO_COMPLETION 0x3FFF2009UL
#define VI_EVENT_TRIG 0xBFFF200AUL
#define VI_EVENT_SERVICE_REQ 0x3FFF200BUL
#define VI_EVENT_CLEAR 0x3FFF200DUL
#define VI_EVENT_EXCEPTION 0xBFFF200EUL
#define VI_EVENT_GPIB_CIC 0x3FFF2012UL
#define VI_EVENT_GPIB_TALK 0x3FFF2013UL
#define VI_EVENT_GPIB_LISTEN 0x3FFF2014UL
#define VI_EVENT_VXI_VME_SYSFAIL 0x3FFF201DUL
#define VI_EVENT_VXI_VME_SYSRESET 0x3FFF201EUL
#define VI_EVENT_VXI_SIGP 0x3FFF2020UL
#define VI_EVENT_VXI_VME_INTR 0xBFFF2021UL
#define VI_EVENT_PXI_INTR 0x3FFF2022UL
#define VI_EVENT_TCPIP_CONNECT 0x3FFF2036UL
#define VI_EVENT_USB_INTR 0x3FFF2037UL
#define VI_ALL_ENABLED_EVENTS 0x3FFF7FFFUL

#define VI_ANY_HNDLR 0
#define VI_QUEUE 1
#define VI_HNDLR 2
#define VI_SUSPEND_HNDLR 4
#define VI_ALL_MECH 0xFFFF

/* ---- Register-based, memory, bus and backplane operations ------------------
 * This library serves message-based instruments only. Each of these gives
 * VI_ERROR_INV_OBJECT for an unknown session and VI_ERROR_NSUP_OPER for any
 * other, and touches no out parameter. viPeek* and viPoke* return nothing:
 * viPeek* stores 0 in *val (when val is not NULL) and neither reads nor
 * writes at address.
 */
ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8);
ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
ViStatus _VI_FUNC viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64);
ViStatus _VI_FUNC viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64);
ViStatus _VI_FUNC viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8);
ViStatus _VI_FUNC viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
ViStatus _VI_FUNC viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                           ViPUInt16 val16);
ViStatus _VI_FUNC viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                            ViUInt16 val16);
ViStatus _VI_FUNC viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                           ViPUInt32 val32);
ViStatus _VI_FUNC viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                            ViUInt32 val32);
ViStatus _VI_FUNC viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                           ViPUInt64 val64);
ViStatus _VI_FUNC viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                            ViUInt64 val64);

ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                            ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset,
                             ViBusSize length, ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset,
                             ViBusSize length, ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset,
                              ViBusSize length, ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset,
                             ViBusSize length, ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset,
                              ViBusSize length, ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset,
                             ViBusSize length, ViAUInt64 buf64);
ViStatus _VI_FUNC viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset,
                              ViBusSize length, ViAUInt64 buf64);
ViStatus _VI_FUNC viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                              ViBusSize length, ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                ViBusSize length, ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                ViBusSize length, ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt64 buf64);
ViStatus _VI_FUNC viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                ViBusSize length, ViAUInt64 buf64);

ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset,
                         ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress destOffset,
                         ViUInt16 destWidth, ViBusSize srcLength);
ViStatus _VI_FUNC viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset,
                              ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress destOffset,
                              ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId);
ViStatus _VI_FUNC viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                           ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                           ViUInt16 destWidth, ViBusSize srcLength);
ViStatus _VI_FUNC viMoveAsyncEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                                ViUInt16 srcWidth, ViUInt16 destSpace,
                                ViBusAddress64 destOffset, ViUInt16 destWidth,
                                ViBusSize srcLength, ViPJobId jobId);

ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset,
                               ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                               ViPAddr address);
ViStatus _VI_FUNC viMapAddressEx(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset,
                                 ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                                 ViPAddr address);
ViStatus _VI_FUNC viUnmapAddress(ViSession vi);

void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8);
void _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16);
void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32);
void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);
void _VI_FUNC viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64);
void _VI_FUNC viPoke64(ViSession vi, ViAddr address, ViUInt64 val64);

ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset);
ViStatus _VI_FUNC viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset);
ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset);
ViStatus _VI_FUNC viMemFreeEx(ViSession vi, ViBusAddress64 offset);

ViStatus _VI_FUNC viGpibControlATN(ViSession vi, ViUInt16 mode);
ViStatus _VI_FUNC viGpibSendIFC(ViSession vi);
ViStatus _VI_FUNC viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt);
ViStatus _VI_FUNC viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr);

ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd,
                                    ViPUInt32 response);
ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16 line);
ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusID);
ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode);
ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest);
ViStatus _VI_FUNC viPxiReserveTriggers(ViSession vi, ViInt16 cnt, ViAInt16 trigBuses,
                                       ViAInt16 trigLines, ViPInt16 failureIndex);

/* viGetDefaultRM: the older name of viOpenDefaultRM. */
#define viGetDefaultRM(vi) viOpenDefaultRM(vi)

/* ---- Values of the operations above ------------------------------------- */
#define VI_TRIG_ALL (-2)
#define VI_TRIG_SW (-1)
#define VI_TRIG_TTL0 0
#define VI_TRIG_TTL1 1
#define VI_TRIG_TTL2 2
#define VI_TRIG_TTL3 3
#define VI_TRIG_TTL4 4
#define VI_TRIG_TTL5 5
#define VI_TRIG_TTL6 6
#define VI_TRIG_TTL7 7
#define VI_TRIG_ECL0 8
#define VI_TRIG_ECL1 9
#define VI_TRIG_ECL2 10
#define VI_TRIG_ECL3 11
#define VI_TRIG_ECL4 12
#define VI_TRIG_ECL5 13
#define VI_TRIG_STAR_SLOT1 14
#define VI_TRIG_STAR_SLOT2 15
#define VI_TRIG_STAR_SLOT3 16
#define VI_TRIG_STAR_SLOT4 17
#define VI_TRIG_STAR_SLOT5 18
#define VI_TRIG_STAR_SLOT6 19
#define VI_TRIG_STAR_SLOT7 20
#define VI_TRIG_STAR_SLOT8 21
#define VI_TRIG_STAR_SLOT9 22
#define VI_TRIG_STAR_SLOT10 23
#define VI_TRIG_STAR_SLOT11 24
#define VI_TRIG_STAR_SLOT12 25
#define VI_TRIG_STAR_INSTR 26
#define VI_TRIG_PANEL_IN 27
#define VI_TRIG_PANEL_OUT 28
#define VI_TRIG_STAR_VXI0 29
#define VI_TRIG_STAR_VXI1 30
#define VI_TRIG_STAR_VXI2 31
#define VI_TRIG_TTL8 32
#define VI_TRIG_TTL9 33
#define VI_TRIG_TTL10 34
#define VI_TRIG_TTL11 35

#define VI_TRIG_PROT_DEFAULT 0
#define VI_TRIG_PROT_ON 1
#define VI_TRIG_PROT_OFF 2
#define VI_TRIG_PROT_SYNC 5
#define VI_TRIG_PROT_RESERVE 6
#define VI_TRIG_PROT_UNRESERVE 7

#define VI_GPIB_REN_DEASSERT 0
#define VI_GPIB_REN_ASSERT 1
#define VI_GPIB_REN_DEASSERT_GTL 2
#define VI_GPIB_REN_ASSERT_ADDRESS 3
#define VI_GPIB_REN_ASSERT_LLO 4
#define VI_GPIB_REN_ASSERT_ADDRESS_LLO 5
#define VI_GPIB_REN_ADDRESS_GTL 6

#define VI_GPIB_ATN_DEASSERT 0
#define VI_GPIB_ATN_ASSERT 1
#define VI_GPIB_ATN_DEASSERT_HANDSHAKE 2
#define VI_GPIB_ATN_ASSERT_IMMEDIATE 3

#define VI_NO_SEC_ADDR 0xFFFF
#define VI_GPIB_UNADDRESSED 0
#define VI_GPIB_TALKER 1
#define VI_GPIB_LISTENER 2
#define VI_GPIB_HS488_DISABLED 0
#define VI_GPIB_HS488_NIMPL (-1)

#define VI_LOCAL_SPACE 0
#define VI_A16_SPACE 1
#define VI_A24_SPACE 2
#define VI_A32_SPACE 3
#define VI_A64_SPACE 4
#define VI_PXI_ALLOC_SPACE 9
#define VI_PXI_CFG_SPACE 10
#define VI_PXI_BAR0_SPACE 11
#define VI_PXI_BAR1_SPACE 12
#define VI_PXI_BAR2_SPACE 13
#define VI_PXI_BAR3_SPACE 14
#define VI_PXI_BAR4_SPACE 15
#define VI_PXI_BAR5_SPACE 16
#define VI_OPAQUE_SPACE 0xFFFF

#define VI_WIDTH_8 1
#define VI_WIDTH_16 2
#define VI_WIDTH_32 4
#define VI_WIDTH_64 8

#define VI_BIG_ENDIAN 0
#define VI_LITTLE_ENDIAN 1

#define VI_DATA_PRIV 0
#define VI_DATA_NPRIV 1
#define VI_PROG_PRIV 2
#define VI_PROG_NPRIV 3
#define VI_BLCK_PRIV 4
#define VI_BLCK_NPRIV 5
#define VI_D64_PRIV 6
#define VI_D64_NPRIV 7
#define VI_D64_2EVME 8
#define VI_D64_SST160 9
#define VI_D64_SST267 10
#define VI_D64_SST320 11

#define VI_NMAPPED 1
#define VI_USE_OPERS 2
#define VI_DEREF_ADDR 3

#define VI_VXI_CMD16 0x0200
#define VI_VXI_CMD16_RESP16 0x0202
#define VI_VXI_RESP16 0x0002
#define VI_VXI_CMD32 0x0400
#define VI_VXI_CMD32_RESP16 0x0402
#define VI_VXI_CMD32_RESP32 0x0404
#define VI_VXI_RESP32 0x0004

#define VI_ASSERT_SIGNAL (-1)
#define VI_ASSERT_USE_ASSIGNED 0
#define VI_ASSERT_IRQ1 1
#define VI_ASSERT_IRQ2 2
#define VI_ASSERT_IRQ3 3
#define VI_ASSERT_IRQ4 4
#define VI_ASSERT_IRQ5 5
#define VI_ASSERT_IRQ6 6
#define VI_ASSERT_IRQ7 7

#define VI_UTIL_ASSERT_SYSRESET 1
#define VI_UTIL_ASSERT_SYSFAIL 2
#define VI_UTIL_DEASSERT_SYSFAIL 3

#define VI_UNKNOWN_LA (-1)
#define VI_UNKNOWN_SLOT (-1)
#define VI_UNKNOWN_LEVEL (-1)
#define VI_UNKNOWN_CHASSIS (-1)

#ifdef __cplusplus
}
#endif

#endif /* VISA_H */
