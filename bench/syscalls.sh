#!/usr/bin/env bash
# Syscalls of one whole run: ondra over a serial line against the least C
# client making the same exchange, and both programs on the simulated
# generators; then velkar's exchange over VXI-11 against the least C client
# making it, fgsim serving on loopback in a network namespace of the
# script's own (needs root; skipped without), and over HiSLIP (with the
# two runs' wall time). Last, the system calls of one
# plain exchange (a query written, its reply read; no event enabled, no lock)
# on each interface: exchange_client's run with 100 exchanges less its run
# with none, over 100. Needs strace and a built tree (default: build/).
set -euo pipefail
total() { # command...: the whole run's system calls
  local log; log=$(mktemp)
  strace -f -c -o "$log" "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" {print $4}' "$log"
  rm -f "$log"
}
count() { # label, command...
  local label=$1; shift
  printf '%-40s %s syscalls\n' "$label" "$(total "$@")"
}
perExchange() { # label, address
  local none hundred
  none=$(total "$bin/exchange_client" "$2" 0)
  hundred=$(total "$bin/exchange_client" "$2" 100)
  printf '%-40s %s syscalls\n' "one exchange, $1" "$(awk -v a="$none" -v b="$hundred" \
    'BEGIN {printf "%.2f", (b - a) / 100}')"
}
if [ "${1:-}" = --in-netns ]; then
  bin=$2
  ip link set lo up
  coproc SIM { exec "$bin/fgsim" --lan 127.0.0.1 33220A 2>/dev/null; }
  read -r addr <&"${SIM[0]}"
  count "minimal C client (velkar's, VXI-11)" "$bin/minimal_velkar_vxi11_client" 127.0.0.1
  count "velkar (VXI-11, 12 queries)" "$bin/velkar" "$addr" 5 INT OFF DEG 0
  perExchange "VXI-11" "$addr"
  # The same over HiSLIP (fgsim serves the 33220A as hislip0 on port 4880),
  # and both runs' wall time: the median of 21 runs each, interleaved.
  count "minimal C client (velkar's, HiSLIP)" "$bin/minimal_velkar_hislip_client" 127.0.0.1
  count "velkar (HiSLIP, 12 queries)" "$bin/velkar" TCPIP0::127.0.0.1::hislip0 5 INT OFF DEG 0
  for _ in $(seq 21); do
    for who in least velkar; do
      start=$(date +%s%N)
      if [ $who = least ]; then "$bin/minimal_velkar_hislip_client" 127.0.0.1
      else "$bin/velkar" TCPIP0::127.0.0.1::hislip0 5 INT OFF DEG 0 >/dev/null 2>&1; fi
      echo "$who $(( ($(date +%s%N) - start) / 1000 ))"
    done
  done | sort -k1,1 -k2n | awk '{v[$1] = v[$1] " " $2; n[$1]++}
    END {for (w in v) {split(substr(v[w], 2), a, " "); m[w] = a[int((n[w] + 1) / 2)]}
         printf "%-40s %d us, velkar %d us (%.2f)\n", "wall, least HiSLIP client", m["least"],
           m["velkar"], m["velkar"] / m["least"]}'
  kill "$SIM_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  exit 0
fi
bin=${1:-build/bin}
# A pseudo-terminal that stays open for the serial runs.
coproc SIM { exec "$bin/fgsim" FG503 2>/dev/null; }
read -r addr <&"${SIM[0]}"
dev=${addr#ASRL}
count "minimal C client (serial)" "$bin/minimal_client" "$dev"
count "ondra (serial)" "$bin/ondra" "$addr" SIN 1000 2 0.5
count "ondra (simulated FG503)" "$bin/ondra" SIM::FG503 SIN 1000 2 0.5
count "velkar (simulated 33220A)" "$bin/velkar" SIM::33220A 5 INT OFF DEG 0
kill "$SIM_PID" 2>/dev/null || true
wait 2>/dev/null || true
# velkar's 37-line exchange (12 queries) over a serial line.
coproc SIM { exec "$bin/fgsim" 33220A 2>/dev/null; }
read -r addr <&"${SIM[0]}"
count "velkar (serial, 12 queries)" "$bin/velkar" "$addr" 5 INT OFF DEG 0
kill "$SIM_PID" 2>/dev/null || true
wait 2>/dev/null || true
coproc SIM { exec "$bin/fgsim" 33220A 2>/dev/null; }
read -r addr <&"${SIM[0]}"
count "minimal C client (velkar's exchange)" "$bin/minimal_velkar_client" "${addr#ASRL}"
perExchange "serial" "$addr"
perExchange "simulated 33220A" "SIM::33220A::INSTR"
kill "$SIM_PID" 2>/dev/null || true
wait 2>/dev/null || true
unshare -n "$0" --in-netns "$bin" || echo "(VXI-11 runs skipped: a network namespace needs root)"
