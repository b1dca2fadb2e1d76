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

SECONDS=0

ctest_args=(--output-on-failure --timeout 300 -j "$jobs")
sup="$top/scripts/sanitizers"
logs=$(mktemp -d)

# Each phase is headed with the seconds since the start and ends with the
# seconds it took; the last lines list every phase's seconds again (also
# when a phase fails), so that a change sees what it costs.
phase_name=""
phase_start=0
timings=()
end_phase() {
  if [ -n "$phase_name" ]; then
    local took=$((SECONDS - phase_start))
    echo "== $phase_name: ${took}s"
    timings+=("$(printf '%6ss  %s' "$took" "$phase_name")")
    phase_name=""
  fi
}
phase() {
  end_phase
  phase_name=$*
  phase_start=$SECONDS
  echo "== $* [${SECONDS}s]"
}
summary() {
  end_phase
  [ ${#timings[@]} -eq 0 ] && return
  echo "== seconds per phase (total ${SECONDS}s):"
  printf '%s\n' "${timings[@]}"
}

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
trap 'status=$?; stop_background; summary; rm -rf "$logs"; exit $status' EXIT

# The tests mostly wait (on processes starting, on the network, on
# deadlines) and leave much of the machine idle, so the sanitizer trees are
# configured and built meanwhile, at the lowest priority so that the tests
# keep the processor whenever they want it: one job in the background, in
# a session of its own so that the whole of it can be stopped, builds the
# TSan tree and then at once the ASan tree, so that no processor time is
# left idle between them. Each tree notes its status and how long it took.
start_builds() {
  nice -n 19 setsid -w bash -c 'jobs=$1 logs=$2
    build_tree() { # <tree> <target> <configure options>
      local start=$SECONDS status=0
      { cmake -S . -B "$1" -G Ninja $3 >/dev/null &&
          cmake --build "$1" -j "$jobs" --target "$2"; } >"$logs/$1.log" 2>&1 || status=$?
      echo "$status $((SECONDS - start))" >"$logs/$1.done"
      return $status
    }
    build_tree build-tsan tests_threaded "$3" && build_tree build-asan tests_unit "$4"' \
    build "$jobs" "$logs" "${tsan[*]}" "${asan[*]}" >/dev/null 2>&1 &
  background=$!
}
finish_build() { # <tree>
  phase "waiting for $1 (built in the background)"
  local state
  while [ ! -e "$logs/$1.done" ]; do
    state=$(ps -o stat= -p "$background" 2>/dev/null || true)
    case "$state" in "" | Z*) break ;; esac
    sleep 1
  done
  local status=1 took=""
  if [ -e "$logs/$1.done" ]; then
    read -r status took <"$logs/$1.done"
  fi
  if [ "$status" -ne 0 ]; then
    cat "$logs/$1.log" 2>/dev/null || true
    echo "== building $1 failed" >&2
    exit 1
  fi
  echo "== $1 built in ${took}s in the background"
}

phase "packages"
"$top/scripts/deps.sh"

phase "format"
"$top/scripts/format.sh" --check

phase "configure"
# Line tables only (-g1): backtraces keep file and line, and the tree
# compiles about a third faster than with full debug information. The run
# command configures build/ the same way, so neither rebuilds the other's.
# The sanitizer trees are configured where they are built, in the
# background.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
# The sanitizer trees compile each subsystem of the runtime library as one
# unit (VELA_UNITY_BATCH=0): their tests' programs keep both cores busy
# meanwhile, and one unit compiles in less time than several.
tsan=(-DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=thread -DVELA_BUILD_BENCH=OFF -DVELA_UNITY_BATCH=0)
asan=(-DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=address -DVELA_BUILD_BENCH=OFF -DVELA_UNITY_BATCH=0)

# Every #include of the tree against the layers the build declares (the
# table is written at configure time); ctest runs it again as layer_includes.
phase "layers"
python3 "$top/scripts/check_layers.py" build/vela_layers.txt "$top"

phase "build"
cmake --build build -j "$jobs"

phase "all tests"
start_builds
ctest --test-dir build "${ctest_args[@]}"
finish_build build-tsan

phase "threaded tests under TSan"
# report_mutex_bugs=0: the ORB's mutexes are locked inside the ORB, whose
# calls the tool ignores, and unlocked in code it watches (stubs inline the
# unlock; ORB functions tail-call it, so it is charged to their caller):
# every such unlock would read as a misuse. Races are still reported.
TSAN_OPTIONS="suppressions=$sup/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_mutex_bugs=0" \
  ctest --test-dir build-tsan -L threaded "${ctest_args[@]}"
finish_build build-asan
wait "$background" || true
background=""

phase "unit tests under ASan + UBSan"
# The last phase has no build behind it to take the processor time that
# the waiting tests leave: twice as many tests at once keep the processor
# busy (on two cores, more than that only adds to the time).
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$sup/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan -L unit "${ctest_args[@]}" -j "$((jobs * 2))"

end_phase
echo "== all tests passed"
