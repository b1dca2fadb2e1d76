#!/usr/bin/env bash
# Installs what is missing, checks the format of the C++ sources, builds
# everything and runs every test: the full suite, then the unit tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer and the threaded tests
# under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

"$top/scripts/deps.sh"

jobs=$(nproc)
ctest_args=(--output-on-failure --timeout 300 -j "$jobs")
sup="$top/scripts/sanitizers"

echo "== format"
"$top/scripts/format.sh" --check

echo "== build and test"
# Line tables only (-g1): backtraces keep file and line, and the tree
# compiles about a third faster than with full debug information. The run
# command configures build/ the same way, so neither rebuilds the other's.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build "${ctest_args[@]}"

echo "== unit tests under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=address \
  -DVELA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target tests_unit
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$sup/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan -L unit "${ctest_args[@]}"

echo "== threaded tests under TSan"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=thread \
  -DVELA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target tests_threaded
# report_mutex_bugs=0: the ORB's mutexes are locked inside the ORB, whose
# calls the tool ignores, and unlocked in code it watches (stubs inline the
# unlock; ORB functions tail-call it, so it is charged to their caller):
# every such unlock would read as a misuse. Races are still reported.
TSAN_OPTIONS="suppressions=$sup/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_mutex_bugs=0" \
  ctest --test-dir build-tsan -L threaded "${ctest_args[@]}"

echo "== all tests passed"
