#!/usr/bin/env bash
# Processor share of a run against a silent instrument: velkar on a serial
# line whose far end (fgsim playing an FG503, which never answers) takes the
# commands and says nothing, so the run waits out two 3 s time-outs and two
# 3 s pauses. Prints wall, user and system time and the share of the wall
# time spent on the processor. Needs a built tree (default: build/).
set -euo pipefail
bin=${1:-build/bin}
coproc SIM { exec "$bin/fgsim" FG503 2>/dev/null; }
read -r addr <&"${SIM[0]}"
TIMEFORMAT='%R %U %S'
t=$( { time "$bin/velkar" "$addr" 5 INT OFF DEG 0 >/dev/null 2>&1 || true; } 2>&1 )
kill "$SIM_PID" 2>/dev/null || true
wait 2>/dev/null || true
read -r wall user sys <<<"$t"
awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
  printf "velkar, silent instrument: %.2f s wall, %.3f s user, %.3f s system: %.2f %% on the processor\n",
         w, u, s, 100 * (u + s) / w }'
