"""Every VXI-11 call the library makes on an open link, once each (a service
request's among them, device_intr_srq coming back), or for a HiSLIP address
the session's messages on both channels, through
libvisa.so.0 (argv[1]) to the instrument at argv[2]: the wire check captures
them and hands them to an independent decoder."""
import ctypes
import sys
import time

v = ctypes.CDLL(sys.argv[1])
u32, u16 = ctypes.c_uint32, ctypes.c_uint16
rm, vi = u32(), u32()
stb = u16()
buf = ctypes.create_string_buffer(256)
freq = ctypes.c_double()
etype, ctx, sent = u32(), u32(), u32()
SRQ, QUEUE, ALL_MECH = 0x3FFF200B, 1, 0xFFFF
IO_COMPLETION = 0x3FFF2009
job = u32()
rbuf = ctypes.create_string_buffer(64)


def terminate():
    """viTerminate of the read waiting for a reply that never comes: the
    abort channel's device_abort."""
    time.sleep(0.2)  # the read reaches the instrument first
    return v.viTerminate(vi, 0, job)

calls = [
    ("viOpenDefaultRM", lambda: v.viOpenDefaultRM(ctypes.byref(rm))),
    ("viOpen", lambda: v.viOpen(rm, sys.argv[2].encode(), 0, 2000, ctypes.byref(vi))),
    ("viQueryf", lambda: v.viQueryf(vi, b"*IDN?\n", b"%t", buf)),
    # a service request: the interrupt channel set up, called and taken down
    ("viEnableEvent", lambda: v.viEnableEvent(vi, SRQ, QUEUE, 0)),
    ("viWrite", lambda: v.viWrite(vi, b"*CLS;*ESE 1;*SRE 32;*OPC\n", 25, ctypes.byref(sent))),
    ("viWaitOnEvent", lambda: v.viWaitOnEvent(vi, SRQ, 2000, ctypes.byref(etype), ctypes.byref(ctx))),
    ("viClose", lambda: v.viClose(ctx)),
    ("viDisableEvent", lambda: v.viDisableEvent(vi, SRQ, ALL_MECH)),
    # the instrument's own lock, waited for up to a second, and let go
    ("viLock", lambda: v.viLock(vi, 1, 1000, None, None)),
    ("viUnlock", lambda: v.viUnlock(vi)),
    # an asynchronous read with nothing to read, ended by viTerminate
    ("viEnableEvent", lambda: v.viEnableEvent(vi, IO_COMPLETION, QUEUE, 0)),
    ("viReadAsync", lambda: v.viReadAsync(vi, rbuf, 64, ctypes.byref(job))),
    ("viTerminate", terminate),
    ("viWaitOnEvent", lambda: v.viWaitOnEvent(vi, IO_COMPLETION, 2000, ctypes.byref(etype), ctypes.byref(ctx))),
    ("viClose", lambda: v.viClose(ctx)),
    ("viAssertTrigger", lambda: v.viAssertTrigger(vi, 0)),
    ("viReadSTB", lambda: v.viReadSTB(vi, ctypes.byref(stb))),
    ("viGpibControlREN", lambda: v.viGpibControlREN(vi, 5)),  # remote
    ("viGpibControlREN", lambda: v.viGpibControlREN(vi, 6)),  # local
    ("viClear", lambda: v.viClear(vi)),
    ("viQueryf", lambda: v.viQueryf(vi, b"FREQ?\n", b"%lf", ctypes.byref(freq))),
    ("viClose", lambda: v.viClose(vi)),
    ("viClose", lambda: v.viClose(rm)),
]
# Over HiSLIP: a query on the synchronous channel, then what goes on the
# asynchronous one (the lock, the status byte, remote and local, the
# four-step clear), a trigger, and a query after the clear.
hislip = calls[:3] + [
    ("viLock", lambda: v.viLock(vi, 1, 1000, None, None)),
    ("viUnlock", lambda: v.viUnlock(vi)),
    ("viAssertTrigger", lambda: v.viAssertTrigger(vi, 0)),
    ("viReadSTB", lambda: v.viReadSTB(vi, ctypes.byref(stb))),
    ("viGpibControlREN", lambda: v.viGpibControlREN(vi, 5)),  # remote
    ("viGpibControlREN", lambda: v.viGpibControlREN(vi, 6)),  # local
    ("viClear", lambda: v.viClear(vi)),
    ("viQueryf", lambda: v.viQueryf(vi, b"FREQ?\n", b"%lf", ctypes.byref(freq))),
    ("viClose", lambda: v.viClose(vi)),
    ("viClose", lambda: v.viClose(rm)),
]
if "::hislip" in sys.argv[2]:
    calls = hislip
for name, call in calls:
    st = call()
    if st != 0:
        sys.exit("%s: status 0x%08X" % (name, st & 0xFFFFFFFF))
