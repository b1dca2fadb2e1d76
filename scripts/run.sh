#!/usr/bin/env bash
# Installs what is missing, builds, and runs a manager that tools can reach:
# a private name server and a compd master manager, both on 127.0.0.1 only,
# the manager bound in the name server. The manager loads the small test
# component module TestComp.so of the build and creates one TestComp
# component at start (bound as <host>.host_cxt/TestComp0.rtc). Stops both on
# Ctrl-C.
#
# Ports: VELA_NS_PORT and VELA_MANAGER_PORT, or free ones.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# A port on 127.0.0.1 that nothing listens at.
free_port() {
  local p
  for _ in $(seq 1 100); do
    p=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

ns_port=${VELA_NS_PORT:-$(free_port)}
mgr_port=${VELA_MANAGER_PORT:-$(free_port)}
work=$(mktemp -d)
ns_ref="corbaloc::127.0.0.1:$ns_port/NameService"
mgr_ref="corbaloc::127.0.0.1:$mgr_port/manager"
ns_pid=""
mgr_pid=""

stop() {
  trap - INT TERM EXIT
  # The manager first, so that it can still unbind its names.
  if [ -n "$mgr_pid" ]; then
    kill -INT "$mgr_pid" 2>/dev/null || true
    wait "$mgr_pid" 2>/dev/null || true
  fi
  if [ -n "$ns_pid" ]; then
    kill "$ns_pid" 2>/dev/null || true
    wait "$ns_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop INT TERM EXIT

# In a session of its own, so that Ctrl-C reaches it only through stop().
mkdir -p "$work/names"
setsid omniNames -start "$ns_port" -logdir "$work/names" \
  -ORBendPoint "giop:tcp:127.0.0.1:$ns_port" >"$work/names.out" 2>&1 &
ns_pid=$!
for _ in $(seq 1 100); do
  nameclt -ORBInitRef "NameService=$ns_ref" list >/dev/null 2>&1 && break
  sleep 0.1
done

setsid build/tools/compd/compd -d -p "$mgr_port" \
  -o "corba.endpoints:127.0.0.1:$mgr_port" \
  -o "corba.master_manager:127.0.0.1:$mgr_port" \
  -o naming.type:corba -o "corba.nameservers:127.0.0.1:$ns_port" \
  -o "manager.refstring_path:$work/manager.ref" \
  -o "logger.file_name:$work/manager.log" \
  -o "manager.modules.load_path:$top/build/vela/manager/test/modules" \
  -o manager.modules.preload:TestComp.so \
  -o manager.components.precreate:TestComp &
mgr_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/manager.ref" ] && break
  sleep 0.1
done

host=$(hostname)
cat <<INFO

Name server   $ns_ref
Manager       $mgr_ref
              (reference in $work/manager.ref, log in $work/manager.log)
List names    nameclt -ORBInitRef NameService=$ns_ref list $host.host_cxt

INFO
nameclt -ORBInitRef "NameService=$ns_ref" list "$host.host_cxt"
echo
echo "Running; Ctrl-C stops the manager and the name server."
wait "$mgr_pid" || true
mgr_pid=""
