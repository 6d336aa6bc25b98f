#!/usr/bin/env bash
# The wire check: the library's VXI-11 calls to fgsim (portmapper, create and
# destroy link, write, read, trigger, status byte, remote, local, clear, and a
# service request: create_intr_chan, device_enable_srq, fgsim's
# device_intr_srq on the interrupt channel, destroy_intr_chan, device_lock
# and device_unlock, and device_abort on the abort channel for viTerminate),
# captured on the loopback of a network namespace of its own and decoded by
# tshark, an independent decoder; then a HiSLIP session's messages (open,
# query, lock, trigger, status, remote and local, clear, close). Fails on a malformed frame, on any expert
# finding of warning level or above, or on a call the decoder did not see.
# Usage: wire_check.sh LIBVISA FGSIM PYTHON WORKDIR
# Needs root (the namespace), dumpcap and tshark; skipped otherwise.
set -u
lib=$1 fgsim=$2 python=$3 work=$4
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "skipped: a private network namespace needs root"; exit 0
fi
for tool in dumpcap tshark; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt install tshark)"; exit 0; }
done
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
cap=$work/lo.pcapng
unshare -n bash -c '
  set -u
  ip link set lo up
  dumpcap -q -i lo -w "$1" >"$4/dumpcap.log" 2>&1 & capturing=$!
  for _ in $(seq 50); do grep -q "File:" "$4/dumpcap.log" 2>/dev/null && break; sleep 0.1; done
  # Probes until the capture file grows: packets reach it in blocks, each
  # written out when full or after an idle while.
  grown() {
    local before; before=$(stat -c %s "$1" 2>/dev/null || echo 0)
    for _ in $(seq 50); do
      echo probe >/dev/udp/127.0.0.1/9 2>/dev/null; sleep 0.1
      [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt "$before" ] && return
    done
  }
  # It says so before it sees packets: probe until one reaches the file.
  grown "$1"
  "$2" --lan 127.0.0.1 --portmap own 33220A >"$4/fgsim.out" 2>"$4/fgsim.err" & sim=$!
  for _ in $(seq 50); do [ -s "$4/fgsim.out" ] && break; sleep 0.1; done
  timeout 30 "$3" "$5/calls.py" "$6" TCPIP0::127.0.0.1::inst0::INSTR; st=$?
  [ $st -eq 0 ] && { timeout 30 "$3" "$5/calls.py" "$6" TCPIP0::127.0.0.1::hislip0::INSTR; st=$?; }
  kill $sim; wait $sim 2>/dev/null
  # Every packet written before the capture stops (on SIGINT dumpcap drops
  # a block not yet written): twice, so that a block the last calls began
  # is out as well.
  grown "$1"; grown "$1"
  kill -INT $capturing; wait $capturing 2>/dev/null
  exit $st' wire "$cap" "$fgsim" "$python" "$work" "$here" "$lib" || { echo "the calls failed"; exit 1; }

status=0
bad=$(tshark -r "$cap" -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null)
if [ -n "$bad" ]; then echo "frames the decoder finds fault with:"; echo "$bad"; status=1; fi
seen=$(tshark -r "$cap" -Y 'vxi11_core || vxi11_async || vxi11_intr || portmap' 2>/dev/null)
for call in "GETPORT Call" "CREATE_LINK Call" "DEVICE_WRITE Call" "DEVICE_READ Reply" \
            "DEVICE_TRIGGER Call" "DEVICE_READSTB Reply" "DEVICE_REMOTE Call" \
            "DEVICE_LOCAL Call" "DEVICE_CLEAR Call" "DESTROY_LINK Reply" \
            "CREATE_INTR_CHAN Call" "DEVICE_ENABLE_SRQ Call" "DEVICE_INTR_SRQ Call" \
            "DESTROY_INTR_CHAN Reply" "DEVICE_LOCK Call" "DEVICE_UNLOCK Reply" \
            "DEVICE_ABORT Call" "DEVICE_ABORT Reply"; do
  grep -q "$call" <<<"$seen" || { echo "not decoded: $call"; status=1; }
done
# HiSLIP on port 4880, where tshark's decoder looks for it: each message type
# the session sends and fgsim answers, decoded as such.
hs=$(tshark -r "$cap" -Y hislip -T fields -e hislip.messagetype 2>/dev/null | tr ',' '\n' | sort -u)
# Initialize(Response), AsyncLock(Response), DataEND, DeviceClearComplete,
# DeviceClearAcknowledge, AsyncRemoteLocalControl(Response), Trigger,
# AsyncMaximumMessageSize(Response), AsyncInitialize(Response),
# AsyncDeviceClear, AsyncStatusQuery(Response), AsyncDeviceClearAcknowledge.
for type in 0x00 0x01 0x04 0x05 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0f 0x10 0x11 0x12 0x13 \
            0x15 0x16 0x17; do
  grep -qix "$type" <<<"$hs" || { echo "not decoded: HiSLIP message type $type"; status=1; }
done
[ $status -eq 0 ] && echo "$(wc -l <<<"$seen") VXI-11 and portmapper frames and" \
  "$(tshark -r "$cap" -Y hislip 2>/dev/null | wc -l) HiSLIP frames, none at fault"
exit $status
