#!/usr/bin/python3
"""The installed VISA library used from Python the way a language binding
uses it: loaded by path through ctypes, every function the installed visa.h
declares bound by name, and three instruments driven from two threads at
once: the in-process SIM::33220A, fgsim's 33220A over VXI-11 and fgsim's
raw socket port, each thread on sessions of its own.

Each session is opened and its interface type read, and the name parsed
with viParseRsrcEx: both must give the same one of the standard's types,
which is all a binding can map. The session is queried with viWrite/viRead
and with viPrintf/viScanf (variadic calls through ctypes), and closed with
a binding's close sequence: events disabled and discarded, unlock, close.

    visa_ctypes.py LIBRARY HEADER FGSIM [PROGRAM...]

LIBRARY is the installed libvisa.so.0, HEADER the installed visa.h, FGSIM
the simulator. Each PROGRAM (a program built against the installed library,
such as smoke.c) then runs in the same network namespace, given a VXI-11 and
a socket resource name of fgsim's, and must end with status 0. The script moves itself into a network namespace of its own
(root only; without root it exits with 77, which ctest reports as skipped).
Uses nothing outside Python's standard library.
"""
import ctypes
import fcntl
import os
import re
import select
import socket
import struct
import subprocess
import sys
import threading

SKIPPED = 77
ROUNDS = 20
STANDARD_FUNCTIONS = 106

# The standard's interface types, as a binding maps them.
STANDARD_INTERFACES = {1: "GPIB", 2: "VXI", 3: "GPIB-VXI", 4: "ASRL", 5: "PXI",
                       6: "TCPIP", 7: "USB", 8: "RIO", 9: "FIREWIRE"}

ViSession = ctypes.c_uint32
ViStatus = ctypes.c_int32
ViAttr = ctypes.c_uint32
ViAttrState = ctypes.c_uint64
ViUInt16 = ctypes.c_uint16
ViUInt32 = ctypes.c_uint32
ViEventType = ctypes.c_uint32


class Failure(Exception):
    pass


# ---- The header ------------------------------------------------------------

def header_functions(text):
    """The names of the functions the header declares, in order."""
    return re.findall(r"^(?:ViStatus|void)\s+_VI_FUNCC?\s+(vi\w+)\s*\(", text, re.M)


def header_constants(text):
    """The header's VI_ numbers, each #define's expression evaluated."""
    raw = dict(re.findall(r"^#define\s+(_?VI_\w+)\s+([^/\n]+?)\s*(?:/\*.*)?$", text, re.M))
    values = {}

    def value(name, depth=0):
        if name in values:
            return values[name]
        expr = raw[name]
        expr = re.sub(r"\(Vi\w+\)", "", expr)  # casts: statuses are compared as 32 bits
        expr = re.sub(r"\b(0[xX][0-9A-Fa-f]+|\d+)[uUlL]+\b", r"\1", expr)
        if depth > 8 or not re.fullmatch(r"[\w\s()+\-|<>~]*", expr):
            raise ValueError(expr)
        expr = re.sub(r"\b_?VI_\w+\b", lambda m: str(value(m.group(0), depth + 1)), expr)
        values[name] = eval(expr, {"__builtins__": {}})  # digits and operators only
        return values[name]

    for name in raw:
        try:
            value(name)
        except (ValueError, KeyError, SyntaxError, NameError, TypeError):
            pass  # a macro with parameters or a type, not a number
    return values


# ---- Binding ---------------------------------------------------------------

# Parameter types of the functions the script calls with fixed arguments.
SIGNATURES = {
    "viOpenDefaultRM": [ctypes.POINTER(ViSession)],
    "viOpen": [ViSession, ctypes.c_char_p, ViUInt32, ViUInt32, ctypes.POINTER(ViSession)],
    "viClose": [ViSession],
    "viParseRsrcEx": [ViSession, ctypes.c_char_p, ctypes.POINTER(ViUInt16),
                      ctypes.POINTER(ViUInt16), ctypes.c_char_p, ctypes.c_char_p,
                      ctypes.c_char_p],
    "viGetAttribute": [ViSession, ViAttr, ctypes.c_void_p],
    "viSetAttribute": [ViSession, ViAttr, ViAttrState],
    "viWrite": [ViSession, ctypes.c_char_p, ViUInt32, ctypes.POINTER(ViUInt32)],
    "viRead": [ViSession, ctypes.c_char_p, ViUInt32, ctypes.POINTER(ViUInt32)],
    "viStatusDesc": [ViSession, ViStatus, ctypes.c_char_p],
    "viDisableEvent": [ViSession, ViEventType, ViUInt16],
    "viDiscardEvents": [ViSession, ViEventType, ViUInt16],
    "viUnlock": [ViSession],
}


class Visa:
    """The library with every function of the header bound by name."""

    def __init__(self, library, header):
        with open(header, encoding="ascii") as f:
            text = f.read()
        self.names = header_functions(text)
        if len(self.names) < STANDARD_FUNCTIONS:
            raise Failure("%s declares %d functions, not the standard's %d"
                          % (header, len(self.names), STANDARD_FUNCTIONS))
        self.c = header_constants(text)
        returns_nothing = set(re.findall(r"^void\s+_VI_FUNC\s+(vi\w+)\s*\(", text, re.M))
        lib = ctypes.CDLL(library)
        missing = []
        self.fn = {}
        for name in self.names:
            try:
                f = getattr(lib, name)
            except AttributeError:
                missing.append(name)
                continue
            f.restype = None if name in returns_nothing else ViStatus
            if name in SIGNATURES:
                f.argtypes = SIGNATURES[name]
            self.fn[name] = f
        if missing:
            raise Failure("%s lacks %d functions of %s: %s"
                          % (library, len(missing), header, " ".join(missing)))

    def desc(self, vi, status):
        buf = ctypes.create_string_buffer(256)
        self.fn["viStatusDesc"](vi, status, buf)
        return buf.value.decode(errors="replace")

    def call(self, name, *args, expect=None):
        """Calls name; a status other than expect (or an error) is a Failure."""
        status = self.fn[name](*args)
        if (status - expect) % 2**32 if expect is not None else status < 0:
            raise Failure("%s: %s (0x%08X)" % (name, self.desc(args[0], status),
                                              status & 0xFFFFFFFF))
        return status


# ---- A binding's session ---------------------------------------------------

class Session:
    def __init__(self, visa, rm, rsrc):
        self.v, self.rsrc = visa, rsrc
        vi = ViSession()
        self.v.call("viOpen", rm, rsrc.encode(), 0, 5000, ctypes.byref(vi))
        self.vi = vi.value

    def get16(self, attr):
        # The attribute's own width is written; the rest stays zero.
        value = ViAttrState(0)
        self.v.call("viGetAttribute", self.vi, self.v.c[attr], ctypes.byref(value))
        return value.value

    def write(self, text):
        n = ViUInt32()
        data = text.encode()
        self.v.call("viWrite", self.vi, data, len(data), ctypes.byref(n))
        if n.value != len(data):
            raise Failure("viWrite moved %d of %d bytes" % (n.value, len(data)))

    def read(self):
        buf = ctypes.create_string_buffer(4096)
        n = ViUInt32()
        self.v.call("viRead", self.vi, buf, len(buf), ctypes.byref(n))
        return buf.raw[:n.value].decode()

    def close(self):
        """A binding's close: events off and discarded, unlock, close."""
        c, vi = self.v.c, self.vi
        self.v.call("viDisableEvent", vi, c["VI_ALL_ENABLED_EVENTS"], c["VI_ALL_MECH"])
        self.v.call("viDiscardEvents", vi, c["VI_ALL_ENABLED_EVENTS"], c["VI_ALL_MECH"])
        self.v.call("viUnlock", vi, expect=c["VI_ERROR_SESN_NLOCKED"])
        self.v.call("viClose", vi, expect=c["VI_SUCCESS"])
        self.v.call("viClose", vi, expect=c["VI_ERROR_INV_OBJECT"])


def drive(visa, rm, rsrc, base, socket_like):
    """One thread's work on one instrument of its own."""
    try:
        drive_session(visa, rm, rsrc, base, socket_like)
    except Failure as e:
        raise Failure("%s: %s" % (rsrc, e)) from None


def drive_session(visa, rm, rsrc, base, socket_like):
    s = Session(visa, rm, rsrc)
    if socket_like:
        s.v.call("viSetAttribute", s.vi, visa.c["VI_ATTR_TERMCHAR_EN"], visa.c["VI_TRUE"])
    intf = s.get16("VI_ATTR_INTF_TYPE")
    if intf not in STANDARD_INTERFACES:
        raise Failure("VI_ATTR_INTF_TYPE %d is not a standard interface type" % intf)
    # viParseRsrcEx, as a binding parses a name before opening it.
    kind, number = ViUInt16(), ViUInt16()
    names = [ctypes.create_string_buffer(256) for _ in range(3)]
    visa.call("viParseRsrcEx", rm, rsrc.encode(), ctypes.byref(kind), ctypes.byref(number),
              *names)
    if kind.value != intf or names[0].value != (b"SOCKET" if socket_like else b"INSTR"):
        raise Failure("viParseRsrcEx: interface type %d, class %r; the session says %d"
                      % (kind.value, names[0].value, intf))
    s.write("*IDN?\n")
    idn = s.read()
    if not idn.startswith("Agilent Technologies,33220A,"):
        raise Failure("*IDN? answered %r" % idn)
    printf, scanf = visa.fn["viPrintf"], visa.fn["viScanf"]
    for i in range(ROUNDS):
        want = float(base + i)
        visa.call("viPrintf", s.vi, b"FREQ %.1f;:FREQ?\n", ctypes.c_double(want))
        got, text = ctypes.c_double(), ctypes.create_string_buffer(64)
        status = scanf(s.vi, b"%lf%t", ctypes.byref(got), text)
        if status < 0 or got.value != want:
            raise Failure("viScanf %s, %r after FREQ %.1f"
                          % (visa.desc(s.vi, status), got.value, want))
    n = ctypes.c_int()
    status = printf(s.vi, b"%s\n%n", b"SYST:ERR?", ctypes.byref(n))
    if status < 0 or n.value != 10:
        raise Failure("viPrintf %s, %%n counted %d" % (visa.desc(s.vi, status), n.value))
    err = s.read()
    if not err.startswith("+0,"):
        raise Failure("the instrument logged %r" % err)
    s.close()


def in_threads(visa, rm, work):
    """Runs the (rsrc, base, socket_like) lists in threads; their failures."""
    failures = []

    def body(items):
        try:
            for rsrc, base, socket_like in items:
                drive(visa, rm, rsrc, base, socket_like)
        except Exception as e:  # a binding's error as much as a failed check
            failures.append(str(e) if isinstance(e, Failure) else "%s: %s" % (type(e).__name__, e))

    threads = [threading.Thread(target=body, args=(items,)) for items in work]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
        if t.is_alive():
            failures.append("a thread is still running after 60 s")
    return failures


# ---- The network -----------------------------------------------------------

def enter_network_namespace():
    """A network namespace of the process's own with loopback up: "" or why not."""
    if os.geteuid() != 0:
        return "needs root"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:  # CLONE_NEWNET
        return "unshare: " + os.strerror(ctypes.get_errno())
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        got = fcntl.ioctl(s, siocgifflags, struct.pack("16sH22x", b"lo", 0))
        flags = struct.unpack("16sH", got[:18])[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))
    return ""


def start_fgsim(path):
    """fgsim with two 33220As over VXI-11 and a socket port to each: the
    process and the four printed resource names."""
    p = subprocess.Popen([path, "--lan", "127.0.0.1", "--portmap", "own",
                          "--socket", "0@inst0", "--socket", "0@inst1",
                          "33220A@inst0", "33220A@inst1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines, pending = [], b""
    while len(lines) < 4:
        ready, _, _ = select.select([p.stdout], [], [], 5)
        chunk = os.read(p.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            p.kill()
            p.wait()
            raise Failure("fgsim printed %r and no more" % lines)
        pending += chunk
        *done, pending = pending.split(b"\n")
        lines += [d.decode() for d in done]
    return p, lines[:4]


def run_programs(programs, names):
    """Runs each program with the resource names: its failures."""
    failures = []
    for program in programs:
        p = subprocess.run([program] + names, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=60, check=False)
        out = p.stdout.decode(errors="replace")
        sys.stdout.write(out)
        if p.returncode != 0:
            failures.append("%s ended with status %d" % (program, p.returncode))
    return failures


def main(argv):
    if len(argv) < 4:
        sys.stderr.write("usage: visa_ctypes.py LIBRARY HEADER FGSIM [PROGRAM...]\n")
        return 2
    library, header, fgsim = argv[1:4]
    why = enter_network_namespace()
    if why:
        print("skipped: a network namespace of our own %s" % why)
        return SKIPPED
    visa = Visa(library, header)
    print("bound %d functions of %s from %s" % (len(visa.fn), header, library))
    sim, names = start_fgsim(fgsim)
    try:
        rm = ViSession()
        visa.call("viOpenDefaultRM", ctypes.byref(rm))
        lan = [n + "::INSTR" for n in names[:2]]
        sockets = names[2:]
        # Each thread: a simulated instrument of its own, then one of fgsim's
        # two 33220As over VXI-11, then the same one through its socket port.
        work = [[("SIM::33220A::INSTR", 1000 + 100 * k, False),
                 (lan[k], 2000 + 100 * k, False),
                 (sockets[k], 3000 + 100 * k, True)] for k in range(2)]
        failures = in_threads(visa, rm.value, work)
        visa.call("viClose", rm.value, expect=visa.c["VI_SUCCESS"])
        failures += run_programs(argv[4:], [lan[0], sockets[1]])
    finally:
        sim.terminate()
        sim.wait(5)
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("two threads drove SIM, VXI-11 and socket sessions: %d queries each; "
              "%d programs talked to fgsim" % (ROUNDS, len(argv) - 4))
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as e:
        print("FAILED: %s" % e)
        sys.exit(1)
