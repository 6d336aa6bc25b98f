"""smoke.py - the installed library loaded by path through ctypes, as a
language binding loads it: opens the simulated 33220A and asks it *IDN?.
    python3 smoke.py /path/to/libvisa.so.0
"""
import ctypes
import sys

ViStatus = ctypes.c_int32
ViUInt32 = ctypes.c_uint32


def main(path):
    visa = ctypes.CDLL(path)
    for name in ("viOpenDefaultRM", "viOpen", "viWrite", "viRead", "viClose"):
        getattr(visa, name).restype = ViStatus

    def check(status, call):
        if status < 0:
            sys.exit("%s: 0x%08X" % (call, status & 0xFFFFFFFF))

    rm, vi, count = ViUInt32(), ViUInt32(), ViUInt32()
    check(visa.viOpenDefaultRM(ctypes.byref(rm)), "viOpenDefaultRM")
    check(visa.viOpen(rm, b"SIM::33220A::INSTR", ViUInt32(0), ViUInt32(2000),
                      ctypes.byref(vi)), "viOpen")
    check(visa.viWrite(vi, b"*IDN?\n", ViUInt32(6), ctypes.byref(count)), "viWrite")
    reply = ctypes.create_string_buffer(256)
    check(visa.viRead(vi, reply, ViUInt32(255), ctypes.byref(count)), "viRead")
    print("*IDN? " + reply.raw[:count.value].decode("ascii"), end="")
    check(visa.viClose(vi), "viClose")
    check(visa.viClose(rm), "viClose")


if __name__ == "__main__":
    main(sys.argv[1])
