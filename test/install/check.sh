#!/usr/bin/env bash
# The installed package as a newcomer uses it, with no environment variable
# set by hand (LD_LIBRARY_PATH is cleared: installed programs and libraries
# must find each other by themselves):
#  1. the steps of the README's "Your first component", taken from the README
#     and run as they stand, with HOME pointing at a temporary directory:
#     install, build the module outside the tree, run it in the installed
#     compd, see its onExecute output, stop compd with SIGTERM;
#  2. the steps of "Next steps" the same way: two connected instances of a
#     component with ports and a parameter, its module found on the load
#     path with PATH=/usr/bin:/bin (the installed programs find each other);
#  3. the small programs under test/install, built against the installed
#     package and run.
# Usage: check.sh <build dir> <source dir of test/install>
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
readme="$src/../../README.md"
unset LD_LIBRARY_PATH
work=$(mktemp -d)
compd_pid=""
cleanup() {
  if [ -n "$compd_pid" ]; then
    kill -KILL "$compd_pid" 2>/dev/null || true
    wait "$compd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The fenced blocks of the README section $1, one file each in $2: block1,
# block2, ...; $3 of them expected.
section_blocks() {
  mkdir -p "$2"
  awk -v out="$2" -v section="## $1" '
    /^## / { in_section = ($0 == section); next }
    in_section && /^```/ {
      if (in_block) { in_block = 0; close(file) }
      else { in_block = 1; n++; file = out "/block" n; printf "" > file }
      next
    }
    in_section && in_block { print > file }
  ' "$readme"
  local count
  count=$(find "$2" -name 'block*' | wc -l)
  [ "$count" -eq "$3" ] || fail "README \"$1\": $3 code blocks expected, $count found"
}
blocks="$work/readme"
section_blocks "Your first component" "$blocks" 5

echo "== README: Your first component"
# Install, from a checkout whose build tree is this one.
mkdir -p "$work/checkout"
ln -s "$build" "$work/checkout/build"
(cd "$work/checkout" && bash -euo pipefail "$blocks/block1") >"$work/install.out" 2>&1 ||
  { cat "$work/install.out"; fail "installing"; }

mkdir -p "$work/hello"
cp "$blocks/block2" "$work/hello/CMakeLists.txt"
cp "$blocks/block3" "$work/hello/Hello.cpp"
(cd "$work" && bash -euo pipefail "$blocks/block4") >"$work/build.out" 2>&1 ||
  { cat "$work/build.out"; fail "building the module"; }
[ -f "$work/hello/build/Hello.so" ] || fail "hello/build/Hello.so was not built"

# True once the file $1 holds a line matching $2, waiting (30 s at most)
# while compd runs.
wait_for_line() {
  for _ in $(seq 1 300); do
    grep -q "$2" "$1" && return 0
    kill -0 "$compd_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "$2" "$1"
}

# Stops compd with SIGTERM; it must end with status 0 (its output in $1).
stop_compd() {
  kill -TERM "$compd_pid"
  local status=0
  wait "$compd_pid" || status=$?
  compd_pid=""
  [ "$status" -eq 0 ] || { cat "$1"; fail "compd ended with status $status after SIGTERM"; }
}

# compd runs until it is stopped: the block's command runs in place of its
# shell, so that the signal reaches compd itself.
cd "$work"
bash -c "exec $(cat "$blocks/block5")" >"$work/compd.out" 2>&1 &
compd_pid=$!
wait_for_line "$work/compd.out" "^Hello0: onExecute 2$" ||
  { cat "$work/compd.out"; fail "no onExecute output from Hello0"; }
for line in "compd: log in ./rtc" "compd: reference in hello/manager.ref" \
            "compd: listening on 127.0.0.1:"; do
  grep -q "^$line" "$work/compd.out" || { cat "$work/compd.out"; fail "compd did not say \"$line\""; }
done
stop_compd "$work/compd.out"
grep -q "^compd: shut down$" "$work/compd.out" || { cat "$work/compd.out"; fail "no shutdown"; }
head -4 "$work/compd.out"

# "Next steps": ports, a bound parameter, two instances connected at start,
# the module found on the load path by the installed compprof beside compd,
# with a PATH that holds neither.
echo "== README: Next steps"
next="$work/readme-next"
section_blocks "Next steps: ports, a parameter, two connected instances" "$next" 4
mkdir -p "$work/scale"
cp "$next/block1" "$work/scale/CMakeLists.txt"
cp "$next/block2" "$work/scale/Scale.cpp"
(cd "$work" && bash -euo pipefail "$next/block3") >"$work/scale-build.out" 2>&1 ||
  { cat "$work/scale-build.out"; fail "building the Scale module"; }
cd "$work"
env PATH=/usr/bin:/bin bash -c "exec $(cat "$next/block4")" >"$work/scale.out" 2>&1 &
compd_pid=$!
wait_for_line "$work/scale.out" "^Scale1: received 6$" ||
  { cat "$work/scale.out"; fail "Scale1 did not receive Scale0's values times 3"; }
grep -q "^Scale1: received 3$" "$work/scale.out" || { cat "$work/scale.out"; fail "no first value"; }
if grep -q "^Scale0: received" "$work/scale.out"; then
  cat "$work/scale.out"; fail "Scale0 received data on an unconnected port"
fi
stop_compd "$work/scale.out"
grep -m 3 "Scale1: received" "$work/scale.out"
"$HOME/vela/bin/compprof" -h >"$work/compprof-h.out" || fail "compprof -h did not exit 0"
grep -q "^Usage: compprof" "$work/compprof-h.out" || fail "compprof -h printed no usage"

echo "== programs built against the installed package"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$HOME/vela" >/dev/null
echo "== documented signatures against the installed headers"
cmake --build "$work/build" --target check-signatures >"$work/signatures.out" 2>&1 ||
  { cat "$work/signatures.out"; fail "the documented signatures do not compile"; }
cmake --build "$work/build" >/dev/null
echo "== a component from <vela/Component.h> alone, loaded by the installed compprof"
"$HOME/vela/bin/compprof" "$work/build/component/Umbrella.so" >"$work/umbrella.out" 2>&1 ||
  { cat "$work/umbrella.out"; fail "compprof could not load Umbrella.so"; }
grep -q "^implementation_id: Umbrella$" "$work/umbrella.out" ||
  { cat "$work/umbrella.out"; fail "Umbrella.so registered no Umbrella factory"; }
cd "$src"
for prog in "$work"/build/*/check-*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog"
done
