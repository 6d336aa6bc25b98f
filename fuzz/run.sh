#!/usr/bin/env bash
# fuzz/run.sh [SECONDS [BUILD_DIR]]
#
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) in build-fuzz/,
# replays every regression input in fuzz/regressions/<target>/, then fuzzes
# each target for SECONDS (default 5; give more by hand, e.g.
# `fuzz/run.sh 600`) from its seed corpus fuzz/corpus/<target>/. Inputs the
# fuzzer finds interesting stay in <build>/corpus/<target>/, out of the
# repository. Exit status 0 when nothing failed.
#
# BUILD_DIR: a sanitizer build configured with clang (-DSANITIZE=ON, as
# ./build.sh test makes build-asan), which builds the fuzz targets from the
# objects its tests use; nothing is configured then, and only the fuzz
# targets are brought up to date.
#
# A crash leaves its input in <build>/artifacts/; once fixed, keep it as
# fuzz/regressions/<target>/<what-it-broke> so every later run replays it.
# The targets are listed in fuzz/CMakeLists.txt (FUZZ_TARGETS): a new one,
# such as the VXI-11 reply decoding, is a row there, a <name>_fuzz.cpp, and
# its two folders here.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
secs=${1:-5}
dir=${2:-build-fuzz}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ $# -ge 2 ]; then
  if [ ! -f "$dir/fuzz-targets.txt" ]; then
    echo "fuzz/run.sh: $dir has no fuzz targets: configure it with clang and -DSANITIZE=ON" >&2
    exit 2
  fi
  # shellcheck disable=SC2046
  ninja -C "$dir" $(sed 's/^/fuzz_/' "$dir/fuzz-targets.txt")
else
  if ! CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DFUZZ=ON \
       -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  ninja -C "$dir"
fi
mkdir -p "$dir/artifacts"

status=0
while read -r t; do
  [ -n "$t" ] || continue
  bin=$dir/fuzz/fuzz_$t
  [ -x "$bin" ] || bin=$dir/bin/fuzz_$t  # a whole build puts programs in bin/
  regressions=(fuzz/regressions/"$t"/*)
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$bin" "${regressions[@]}" >"$log" 2>&1; then
      echo "FAIL $t: a regression input fails again"
      tail -n 60 "$log"
      status=1
      continue
    fi
  fi
  mkdir -p "$dir/corpus/$t"
  if "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/artifacts/$t-" \
       "$dir/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log")
    echo "ok   $t: ${#regressions[@]} regression inputs replayed, ${runs:-?} runs in ${secs} s"
  else
    echo "FAIL $t:"
    tail -n 60 "$log"
    echo "(the input is in $dir/artifacts/; keep it in fuzz/regressions/$t/ once fixed)"
    status=1
  fi
done <"$dir/fuzz-targets.txt"
exit $status
