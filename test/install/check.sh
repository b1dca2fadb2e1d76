#!/usr/bin/env bash
# The installed package as a newcomer uses it, with no environment variable
# set by hand (LD_LIBRARY_PATH is cleared: installed programs and libraries
# must find each other by themselves):
#  1. the steps of the README's "Your first component", taken from the README
#     and run as they stand, with HOME pointing at a temporary directory:
#     install (every installed program, library and module finds the
#     libraries it needs, checked with ldd, also once the installed tree is
#     moved), build the module outside the tree, run it in the installed
#     compd, see its onExecute output, stop compd with SIGTERM;
#  2. the steps of "Next steps" the same way: two connected instances of a
#     component with ports and a parameter, its module found on the load
#     path with PATH=/usr/bin:/bin (the installed programs find each other),
#     and of "A program with its own main": built as a program, run until
#     Ctrl-C;
#  3. the small programs under test/install, built against the installed
#     package and run;
#  4. the README's plain compiler line (pkg-config, no CMake): the module it
#     builds is loaded by the installed compprof;
#  5. one module source built three ways (plain compiler lines with default
#     and with hidden visibility, neither with the forced include, and
#     through the package), loaded by three compd processes whose
#     components are connected in a ring and pass data between them.
# Usage: check.sh <build dir> <source dir of test/install>
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
readme="$src/../../README.md"
unset LD_LIBRARY_PATH
work=$(mktemp -d)
compd_pid=""
relay_pids=()
cleanup() {
  if [ -n "$compd_pid" ]; then
    kill -KILL "$compd_pid" 2>/dev/null || true
    wait "$compd_pid" 2>/dev/null || true
  fi
  for pid in "${relay_pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
section_blocks "Your first component" "$blocks" 6

echo "== README: Your first component"
# Install, from a checkout whose build tree is this one.
mkdir -p "$work/checkout"
ln -s "$build" "$work/checkout/build"
(cd "$work/checkout" && bash -euo pipefail "$blocks/block1") >"$work/install.out" 2>&1 ||
  { cat "$work/install.out"; fail "installing"; }

# Every installed program, library and module finds the libraries it needs
# from where it lies, also once the whole tree has moved to another prefix.
missing_libraries() { # <prefix>
  local found=0 checked=0 file
  while IFS= read -r -d '' file; do
    [ "$(od -An -c -N 4 "$file" | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    if ldd "$file" 2>&1 | grep -q "not found"; then
      echo "${file#"$1"/}:" >&2
      ldd "$file" 2>&1 | grep "not found" >&2
      found=1
    fi
  done < <(find "$1" -type f -print0)
  [ "$checked" -gt 0 ] || fail "no program or library installed under $1"
  [ "$found" -eq 0 ]
}
missing_libraries "$HOME/vela" || fail "installed binaries do not find their libraries (above)"
mkdir -p "$work/moved"
cp -a "$HOME/vela" "$work/moved/prefix"
missing_libraries "$work/moved/prefix" ||
  fail "binaries of a moved install do not find their libraries (above)"
rm -rf "$work/moved"
# The sample modules, installed in a folder of their own, are among them.
for module in FrameTap FrameShow; do
  if [ -f "$build/examples/camera/$module.so" ]; then
    [ -n "$(find "$HOME/vela" -path "*/vela/modules/$module.so")" ] ||
      fail "$module.so was not installed"
  fi
done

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

# "A program with its own main": the README's program, built against the
# installed package as a program, runs its compiled-in component until
# Ctrl-C (SIGINT, which the manager handles), then ends with status 0.
echo "== README: A program with its own main"
own="$work/readme-own-main"
section_blocks "A program with its own main" "$own" 4
mkdir -p "$work/ticker"
cp "$own/block1" "$work/ticker/CMakeLists.txt"
cp "$own/block2" "$work/ticker/Ticker.cpp"
(cd "$work" && bash -euo pipefail "$own/block3") >"$work/ticker-build.out" 2>&1 ||
  { cat "$work/ticker-build.out"; fail "building the program with its own main"; }
cd "$work"
bash -c "exec $(cat "$own/block4")" >"$work/ticker.out" 2>&1 &
compd_pid=$!
wait_for_line "$work/ticker.out" "^Ticker0: tick 2$" ||
  { cat "$work/ticker.out"; fail "no tick output from the program with its own main"; }
kill -INT "$compd_pid"
status=0
wait "$compd_pid" || status=$?
compd_pid=""
[ "$status" -eq 0 ] ||
  { cat "$work/ticker.out"; fail "the program with its own main ended with status $status after Ctrl-C"; }
grep -m 2 "Ticker0: tick" "$work/ticker.out"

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
# Run where they find plinth/sample.conf, and where the log files a
# manager writes (rtc<pid>.log) land outside the source tree.
mkdir -p "$work/run/plinth"
cp "$src/plinth/sample.conf" "$work/run/plinth/"
cd "$work/run"
for prog in "$work"/build/*/check-*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog"
done

# The README's plain compiler line for the same Hello.cpp, from the
# pkg-config files alone.
echo "== README: a module from a plain compiler line"
(cd "$work" && rm -f hello/Hello.so && bash -euo pipefail "$blocks/block6") >"$work/plain.out" 2>&1 ||
  { cat "$work/plain.out"; fail "the plain compiler line did not build hello/Hello.so"; }
"$HOME/vela/bin/compprof" "$work/hello/Hello.so" >"$work/plain-prof.out" 2>&1 ||
  { cat "$work/plain-prof.out"; fail "compprof could not load the plain-built Hello.so"; }
grep -q "^implementation_id: Hello$" "$work/plain-prof.out" ||
  { cat "$work/plain-prof.out"; fail "the plain-built Hello.so registered no Hello factory"; }

# relay/Relay.cpp built three ways, each loaded by a compd of its own. Each
# writer feeds the next process's reader over a connection that names the
# buffer type the module registers ("relay_ring"): it is found only if the
# module's registration reached the runtime library's factory.
echo "== one module built three ways, in three processes connected in a ring"
variants=(default hidden package)
relay_pc=$(PKG_CONFIG_PATH="$HOME/vela/lib/pkgconfig" pkg-config --cflags --libs Corbel112)
for variant in default hidden; do
  mkdir -p "$work/relay-$variant"
  flags=()
  [ "$variant" = hidden ] && flags=(-fvisibility=hidden)
  # shellcheck disable=SC2086
  g++ -std=c++17 -O0 -fPIC -shared "${flags[@]}" -o "$work/relay-$variant/Relay.so" \
    "$src/relay/Relay.cpp" $relay_pc >"$work/relay-$variant.build" 2>&1 &
done
wait -n && wait -n || { cat "$work"/relay-*.build; fail "building Relay.so by hand"; }
mkdir -p "$work/relay-package"
cp "$work/build/relay/Relay.so" "$work/relay-package/Relay.so"
for variant in "${variants[@]}"; do
  [ -f "$work/relay-$variant/Relay.so" ] || fail "relay-$variant/Relay.so was not built"
  (cd "$work" && exec "$HOME/vela/bin/compd" -o corba.endpoints:127.0.0.1: -o naming.enable:NO \
    -o manager.refstring_path:"relay-$variant/manager.ref" \
    -o logger.file_name:"relay-$variant/rtc.log" \
    -o manager.modules.load_path:"relay-$variant" -o manager.modules.preload:Relay.so \
    -o manager.components.precreate:RelayWriter,RelayReader \
    -o manager.components.preactivation:RelayWriter0,RelayReader0 \
    -o exec_cxt.periodic.rate:100) >"$work/relay-$variant.out" 2>&1 &
  relay_pids+=($!)
done
# Connects the writer of process $1 to the reader of process $2 once both
# are up (30 s at most).
relay_connect() {
  local i
  for i in $(seq 1 300); do
    for pid in "${relay_pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || { cat "$work"/relay-*.out; fail "a relay compd ended"; }
    done
    if [ -s "$work/relay-$1/manager.ref" ] && [ -s "$work/relay-$2/manager.ref" ] &&
      "$work/build/relay/relay-connect" "$(cat "$work/relay-$1/manager.ref")" RelayWriter0 \
        "$(cat "$work/relay-$2/manager.ref")" RelayReader0 dataport.buffer_type=relay_ring \
        >"$work/relay-connect.out" 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  cat "$work/relay-connect.out" "$work/relay-$1.out" "$work/relay-$1/rtc.log"
  fail "RelayWriter0 of the $1 module could not be connected to RelayReader0 of the $2 module"
}
relay_connect default hidden
relay_connect hidden package
relay_connect package default
for variant in "${variants[@]}"; do
  for _ in $(seq 1 300); do
    grep -q "^RelayReader0 received 21$" "$work/relay-$variant.out" && break
    sleep 0.1
  done
  grep -q "^RelayReader0 received 21$" "$work/relay-$variant.out" ||
    { cat "$work/relay-$variant.out"; fail "the $variant module's reader received no data"; }
  echo "$variant: $(grep -m 1 "received 21" "$work/relay-$variant.out")"
done
for pid in "${relay_pids[@]}"; do
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$work"/relay-*.out; fail "a relay compd ended with status $status"; }
done
relay_pids=()
