#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds the small
# programs under test/install against the installed package, as a component
# author outside the tree would, then runs them.
# Usage: check.sh <build dir> <source dir of test/install>
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
export LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cd "$src"
for prog in "$work"/build/*/check-*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog"
done
