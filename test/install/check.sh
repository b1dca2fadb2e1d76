#!/usr/bin/env bash
# The installed package as a newcomer uses it, with no environment variable
# set by hand (LD_LIBRARY_PATH is cleared: installed programs and libraries
# must find each other by themselves):
#  1. the steps of the README's "Your first component", taken from the README
#     and run as they stand, with HOME pointing at a temporary directory:
#     install, build the module outside the tree, run it in the installed
#     compd, see its onExecute output, stop compd with SIGTERM;
#  2. the small programs under test/install, built against the installed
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

# The fenced blocks of the section, one file each: block1, block2, ...
blocks="$work/readme"
mkdir -p "$blocks"
awk -v out="$blocks" '
  /^## / { in_section = ($0 == "## Your first component"); next }
  in_section && /^```/ {
    if (in_block) { in_block = 0; close(file) }
    else { in_block = 1; n++; file = out "/block" n; printf "" > file }
    next
  }
  in_section && in_block { print > file }
' "$readme"
count=$(find "$blocks" -name 'block*' | wc -l)
[ "$count" -eq 5 ] || fail "README \"Your first component\": 5 code blocks expected, $count found"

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

# compd runs until it is stopped: the block's command runs in place of its
# shell, so that the signal reaches compd itself.
cd "$work"
bash -c "exec $(cat "$blocks/block5")" >"$work/compd.out" 2>&1 &
compd_pid=$!
seen=""
for _ in $(seq 1 300); do
  if grep -q "^Hello0: onExecute 2$" "$work/compd.out"; then
    seen=yes
    break
  fi
  kill -0 "$compd_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$seen" ] || { cat "$work/compd.out"; fail "no onExecute output from Hello0"; }
for line in "compd: log in ./rtc" "compd: reference in hello/manager.ref" \
            "compd: listening on 127.0.0.1:"; do
  grep -q "^$line" "$work/compd.out" || { cat "$work/compd.out"; fail "compd did not say \"$line\""; }
done
kill -TERM "$compd_pid"
status=0
wait "$compd_pid" || status=$?
compd_pid=""
[ "$status" -eq 0 ] || { cat "$work/compd.out"; fail "compd ended with status $status after SIGTERM"; }
grep -q "^compd: shut down$" "$work/compd.out" || { cat "$work/compd.out"; fail "no shutdown"; }
head -4 "$work/compd.out"

echo "== programs built against the installed package"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$HOME/vela" >/dev/null
echo "== documented signatures against the installed headers"
cmake --build "$work/build" --target check-signatures >"$work/signatures.out" 2>&1 ||
  { cat "$work/signatures.out"; fail "the documented signatures do not compile"; }
cmake --build "$work/build" >/dev/null
cd "$src"
for prog in "$work"/build/*/check-*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog"
done
