#!/usr/bin/env bash
# Installs what is missing, checks the format of the C++ sources and the
# layers of their includes, builds everything and runs every test: the full
# suite, then the threaded tests again under ThreadSanitizer and the unit
# tests under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# VELA_JOBS: how many compile jobs and tests run at once (default: one per
# core, nproc).
jobs=${VELA_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "VELA_JOBS must be a whole number above 0, not \"$jobs\"" >&2
  exit 1
fi

"$top/scripts/deps.sh"

ctest_args=(--output-on-failure --timeout 300 -j "$jobs")
sup="$top/scripts/sanitizers"
logs=$(mktemp -d)

# A build started in the background is stopped with the script, whatever
# way it ends.
background=""
stop_background() {
  if [ -n "$background" ]; then
    kill -TERM -- "-$background" 2>/dev/null || true
    wait "$background" 2>/dev/null || true
    background=""
  fi
}
trap 'stop_background; rm -rf "$logs"' EXIT

# The tests mostly wait (on processes starting, on the network, on
# deadlines) and leave much of the machine idle, so the next tree compiles
# meanwhile, at the lowest priority so that the tests keep the processor
# whenever they want it. Builds run one at a time, each in a session of its
# own so that the whole of it can be stopped.
start_build() { # <tree> <target>
  nice -n 19 setsid -w cmake --build "$1" -j "$jobs" --target "$2" >"$logs/$1.log" 2>&1 &
  background=$!
}
finish_build() { # <tree>
  phase "waiting for $1"
  local status=0
  wait "$background" || status=$?
  background=""
  if [ "$status" -ne 0 ]; then
    cat "$logs/$1.log"
    echo "== building $1 failed" >&2
    exit "$status"
  fi
  phase "$1 built"
}

# Each phase is headed with the seconds since the start.
phase() { echo "== $* [${SECONDS}s]"; }

phase "format"
"$top/scripts/format.sh" --check

# Line tables only (-g1): backtraces keep file and line, and the tree
# compiles about a third faster than with full debug information. The run
# command configures build/ the same way, so neither rebuilds the other's.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=thread \
  -DVELA_BUILD_BENCH=OFF >/dev/null
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=address \
  -DVELA_BUILD_BENCH=OFF >/dev/null

# Every #include of the tree against the layers the build declares (the
# table is written at configure time); ctest runs it again as layer_includes.
phase "layers"
python3 "$top/scripts/check_layers.py" build/vela_layers.txt "$top"

phase "build and test"
cmake --build build -j "$jobs"
start_build build-tsan tests_threaded
ctest --test-dir build "${ctest_args[@]}"
finish_build build-tsan

phase "threaded tests under TSan"
start_build build-asan tests_unit
# report_mutex_bugs=0: the ORB's mutexes are locked inside the ORB, whose
# calls the tool ignores, and unlocked in code it watches (stubs inline the
# unlock; ORB functions tail-call it, so it is charged to their caller):
# every such unlock would read as a misuse. Races are still reported.
TSAN_OPTIONS="suppressions=$sup/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_mutex_bugs=0" \
  ctest --test-dir build-tsan -L threaded "${ctest_args[@]}"
finish_build build-asan

phase "unit tests under ASan + UBSan"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$sup/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan -L unit "${ctest_args[@]}"

phase "all tests passed"
