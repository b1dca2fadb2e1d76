#!/usr/bin/env bash
# The build options, each in a fresh configure of the source tree (no
# build; a few seconds each):
#  - the standard BUILD_TESTING=OFF configures and leaves out the tests,
#    the test kit and the benchmarks;
#  - VELA_BUILD_TESTS=OFF alone configures (what a folder links, such as
#    Threads, is found whether the tests are there or not), registers no
#    test and keeps the benchmarks, with the test kit they use;
#  - with the benchmarks off as well, the test kit is left out.
# (Every configure, this tree's own among them, also checks the IDL
# libraries' dependencies: cmake/VelaIdl.cmake.)
# Usage: check_options.sh <source dir> <generator>
set -euo pipefail
src=$(cd "$1" && pwd)
generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# configure <name> <options...>: a fresh tree in $work/<name>.
configure() {
  local name=$1
  shift
  echo "== cmake $*"
  cmake -S "$src" -B "$work/$name" -G "$generator" "$@" >"$work/$name.out" 2>&1 ||
    { cat "$work/$name.out"; fail "configuring with $* failed"; }
}

# cache_value <name> <variable>
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$work/$1/CMakeCache.txt"
}

configure off -DBUILD_TESTING=OFF
[ "$(cache_value off VELA_BUILD_TESTS)" = OFF ] || fail "BUILD_TESTING=OFF left VELA_BUILD_TESTS on"
[ "$(cache_value off VELA_BUILD_BENCH)" = OFF ] || fail "BUILD_TESTING=OFF left VELA_BUILD_BENCH on"
[ ! -d "$work/off/testkit" ] || fail "BUILD_TESTING=OFF still configures the test kit"
if grep -rqs --include=CTestTestfile.cmake "add_test" "$work/off"; then
  fail "BUILD_TESTING=OFF still registers tests"
fi

configure notests -DVELA_BUILD_TESTS=OFF
[ "$(cache_value notests VELA_BUILD_BENCH)" = ON ] || fail "VELA_BUILD_TESTS=OFF turned the benchmarks off"
if grep -rqs --include=CTestTestfile.cmake "add_test" "$work/notests"; then
  fail "VELA_BUILD_TESTS=OFF still registers tests"
fi
# The benchmarks start their other processes with the test kit: it is
# configured for them when Google Benchmark and GoogleTest are there, and
# only then.
if [ -n "$(cache_value notests benchmark_DIR | grep -v NOTFOUND)" ] &&
  [ -n "$(cache_value notests GTest_DIR | grep -v NOTFOUND)" ]; then
  [ -d "$work/notests/testkit" ] || fail "VELA_BUILD_TESTS=OFF left out the test kit the benchmarks use"
  grep -q "bench_cdr_transport" "$work/notests/build.ninja" "$work/notests/Makefile" 2>/dev/null ||
    grep -rqs "bench_cdr_transport" "$work/notests/bench" ||
    fail "VELA_BUILD_TESTS=OFF left out the benchmarks that use the test kit"
fi

configure nothing -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_BENCH=OFF
[ ! -d "$work/nothing/testkit" ] || fail "with no tests and no benchmarks the test kit is still configured"
echo "== every option configures"
