#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12 with
# apt-get. Idempotent, and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build mold pkg-config clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  omniorb omniidl omniorb-idl omniorb-nameserver libomniorb4-dev libcos4-dev
  uuid-dev
  iproute2
  libopencv-dev
  libx11-dev xvfb xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

# Another apt-get or dpkg (an unattended upgrade, a second terminal) may hold
# the package locks: wait for it, for five minutes at most, rather than fail.
lock_wait=300
apt_get() {
  local deadline=$((SECONDS + lock_wait)) out told=""
  while :; do
    if out=$($sudo apt-get -o "DPkg::Lock::Timeout=$lock_wait" "$@" 2>&1); then
      return 0
    fi
    if ! grep -qE "Could not get lock|Unable to lock|Unable to acquire" <<<"$out" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      echo "$out" >&2
      return 1
    fi
    if [ -z "$told" ]; then
      echo "Waiting for another package manager to release its lock..."
      told=yes
    fi
    sleep 5
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
