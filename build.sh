#!/usr/bin/env bash
# One command for each job, on a fresh Debian machine:
#   ./build.sh demo   install what is missing, build what the demo runs
#                     (ondra, velkar, fgsim, visa-shell) and nothing else, run
#                     both programs on the built-in simulated generators and
#                     show what they received; as root, also fgsim on the
#                     network in a private network namespace, with
#                     visa-shell listing and querying it
#   ./build.sh package  install what is missing, build the programs, the
#                     console and the simulator, and make their Debian
#                     packages (cpack) in build/packages/: install one with
#                     apt install ./build/packages/NAME.deb
#   ./build.sh test   install what is missing, build everything (plain with
#                     g++, and with ASan+UBSan with clang, whose build also
#                     makes the fuzz targets), run the whole test suite in
#                     both builds, then the fuzz targets for a few seconds
#                     each
# Both show the build's progress and every compiler message; only the package
# installation is kept quiet. Compilers run through ccache when it is there
# (the test job installs it): its cache, ~/.cache/ccache, outlives the clone.
set -euo pipefail
cd "$(dirname "$0")"
job=${1:-demo}

# Installs the packages whose command or file is missing: pairs of
# "package command-or-path" (a path may be a glob pattern).
install_missing() {
  local missing=()
  while [ $# -gt 0 ]; do
    local pkg=$1 what=$2
    shift 2
    if [[ $what == /* ]]; then compgen -G "$what" >/dev/null || missing+=("$pkg")
    else command -v "$what" >/dev/null || missing+=("$pkg"); fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "== installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

demo_packages=(cmake cmake ninja-build ninja g++ g++
  libedit-dev /usr/include/editline/readline.h iproute2 ip)
package_packages=("${demo_packages[@]}" dpkg-dev dpkg-shlibdeps)
test_packages=("${package_packages[@]}" ccache ccache strace strace
  libgtest-dev /usr/include/gtest/gtest.h libgmock-dev /usr/include/gmock/gmock.h
  libbenchmark-dev /usr/include/benchmark/benchmark.h
  libfuse3-dev /usr/include/fuse3/fuse_lowlevel.h
  groff-base groff
  tshark tshark
  pkgconf pkg-config
  clang clang++
  libclang-rt-dev "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a")

# Configures quietly unless something is wrong, then builds with ninja's
# progress lines and compiler messages shown. dir, then cmake arguments;
# TARGETS (if set) limits the build.
build() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths under this clone are hashed relative to it, so another clone
    # in another folder finds the same objects; precompiled headers are
    # cached too.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  fi
  echo "== configuring $dir"
  if ! cmake -S . -B "$dir" -G Ninja -DWERROR=ON "${launcher[@]}" "$@" >"$log" 2>&1; then
    cat "$log"; rm -f "$log"; exit 1
  fi
  rm -f "$log"
  echo "== building $dir"
  # shellcheck disable=SC2086
  ninja -C "$dir" ${TARGETS:-}
}

# The console and the LAN: fgsim serves both generators over VXI-11 (with its
# own portmapper on port 111) in a private network namespace, where
# visa-shell finds them and asks one for its identity. Needs root for the
# namespace; skipped with a notice otherwise.
demo_lan() {
  if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
    echo "== the console on the LAN: skipped (a private network namespace needs root)"
    return 0
  fi
  echo "== the console on the LAN: fgsim on 127.0.0.1 in a private network namespace"
  unshare -n bash -c '
    set -u
    ip link set lo up
    out=$(mktemp)
    build/bin/fgsim --lan 127.0.0.1 --portmap own 33220A FG503@gpib0,5 >"$out" 2>/dev/null &
    sim=$!
    for _ in $(seq 50); do [ "$(wc -l <"$out")" -ge 2 ] && break; sleep 0.1; done
    echo "-- visa-shell -N 127.0.0.1/32 list"
    build/bin/visa-shell -N 127.0.0.1/32 list
    echo "-- visa-shell query TCPIP0::127.0.0.1::inst0 \"*IDN?\""
    build/bin/visa-shell query TCPIP0::127.0.0.1::inst0 "*IDN?"
    kill "$sim"; wait "$sim" 2>/dev/null
    rm -f "$out"
    true'
}

# Most tests wait on a pseudo-terminal, a socket or a time-out rather than
# on the processor: ctest runs more of them at once than there are cores.
ctest_jobs=${CTEST_JOBS:-4}
fuzz_secs=${FUZZ_SECONDS:-2}

case "$job" in
  demo)
    install_missing "${demo_packages[@]}"
    # The programs alone: no test or benchmark framework is configured.
    TARGETS="ondra velkar fgsim visa-shell" build build -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF
    trace=build/demo-trace.log
    rm -f "$trace"
    echo "== ondra on the simulated FG503: sine, 1 kHz, 2 Vpp, 0.5 V offset"
    VISA_TRACE=$trace build/bin/ondra SIM::FG503 SIN 1000 2 0.5 || true
    echo
    echo "== velkar on the simulated 33220A: 5-cycle burst, internal trigger"
    VISA_TRACE=$trace build/bin/velkar SIM::33220A 5 INT OFF DEG 0 || true
    echo
    echo "== what the generators received (VISA trace, $trace)"
    grep -F 'viWrite(' "$trace" || cat "$trace"
    echo
    demo_lan
    ;;
  package)
    install_missing "${package_packages[@]}"
    TARGETS="ondra velkar fgsim visa-shell visa_shared" build build -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF
    echo "== packages"
    rm -rf build/packages
    log=$(mktemp)
    if ! (cd build && cpack -G DEB -B packages) >"$log" 2>&1; then
      cat "$log"; rm -f "$log"; exit 1
    fi
    rm -f "$log"
    rm -rf build/packages/_CPack_Packages
    for deb in build/packages/*.deb; do
      echo "-- $deb"
      dpkg-deb -f "$deb" Package Version Depends
      dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print "   " $NF}'
    done
    ;;
  test)
    install_missing "${test_packages[@]}"
    build build -DBUILD_TESTING=ON -DBUILD_BENCH=ON
    # The sanitizer build with clang and light debug information (line
    # tables: enough for the sanitizers' reports); it builds the fuzz
    # targets as well, from the same objects.
    sanflags="-O1 -gline-tables-only -DNDEBUG"
    build build-asan -DBUILD_TESTING=ON -DSANITIZE=ON -DBUILD_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanflags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanflags"
    status=0
    echo "== test suite, plain build"
    (cd build && ctest -j"$ctest_jobs" --output-on-failure) || status=1
    echo "== test suite, ASan+UBSan build"
    (cd build-asan && ctest -j"$ctest_jobs" --output-on-failure) || status=1
    echo "== fuzz targets: regression inputs, then ${fuzz_secs} s each"
    fuzz/run.sh "$fuzz_secs" build-asan || status=1
    exit $status
    ;;
  *)
    echo "usage: ./build.sh demo|package|test" >&2
    exit 2
    ;;
esac
