#!/usr/bin/env bash
# Installs what is missing, builds, and runs a manager that tools can reach:
# a private name server and a compd master manager, both on 127.0.0.1 only,
# the manager bound in the name server. The manager loads the small test
# component modules TestComp.so and DataComp.so of the build and creates one
# TestComp component at start (bound as <host>.host_cxt/TestComp0.rtc) and
# two components that exchange data: DataWriter0 writes a count ten times a
# second to DataReader0, connected and activated at start, which reports
# every tenth value it reads ("DataReader0 received 10 values, last 9").
# Stops both on Ctrl-C, keeping the manager's log and output in its folder
# and saying where. When either does not come up, it shows that program's last lines
# and exits with status 1.
#
# The camera demo: when the build has the camera samples, the manager also
# loads FrameTap.so and FrameShow.so, creates FrameTap on the test-pattern
# camera and FrameShow, connects FrameTap0.out to FrameShow0.in and
# activates both: the window "CaptureImage" shows the frames. Without a
# display (no DISPLAY) it runs in a private Xvfb server, and the window's
# picture is saved to <build>/CaptureImage.png. The demo is said to run once
# a frame has reached the window; a camera that cannot be opened is named
# as such, and no picture is saved.
#
# Ports: VELA_NS_PORT and VELA_MANAGER_PORT, or free ones.
# Without VELA_BUILD_DIR it builds the target "demo" only (the programs and
# modules it runs, not the tests and benchmarks) into build/.
# VELA_BUILD_DIR: run from that existing build tree as it is (no package
# check, no build).
# VELA_CAMERA: "synthetic" (the default: the test pattern), "v4l2" (the
# machine's cameras, /dev/video*) or "off" (no camera demo).
# VELA_JOBS: how many compile jobs the build runs at once (default: one per
# core, nproc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${VELA_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "VELA_JOBS must be a whole number above 0, not \"$jobs\"" >&2
  exit 1
fi
if [ -n "${VELA_BUILD_DIR:-}" ]; then
  build=$(cd "$VELA_BUILD_DIR" && pwd)
else
  build="$top/build"
  "$top/scripts/deps.sh"
  # Configured as the test command does (line tables only), so that
  # neither command rebuilds what the other built.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  # What the demo runs only; the test command builds everything.
  cmake --build build -j "$jobs" --target demo
fi

# True when something accepts connections on 127.0.0.1:$1.
port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port on 127.0.0.1 that nothing listens at, below the kernel's range of
# ephemeral ports where there is room: a port in that range may become the
# local end of any outgoing connection before the server binds it.
free_port() {
  local p low=0 first=20000 count=30000
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  if [ "$low" -gt 11024 ]; then
    first=10000
    count=$((low - first))
  fi
  for _ in $(seq 1 100); do
    p=$((first + RANDOM % count))
    if ! port_open "$p"; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

ns_port=${VELA_NS_PORT:-$(free_port)}
if [ -n "${VELA_MANAGER_PORT:-}" ]; then
  mgr_port=$VELA_MANAGER_PORT
else
  mgr_port=$(free_port)
  while [ "$mgr_port" = "$ns_port" ]; do
    mgr_port=$(free_port)
  done
fi
work=$(mktemp -d)
ns_ref="corbaloc::127.0.0.1:$ns_port/NameService"
mgr_ref="corbaloc::127.0.0.1:$mgr_port/manager"
host=$(hostname)
ns_pid=""
mgr_pid=""
x_pid=""
tail_pid=""

stop() {
  trap - INT TERM EXIT
  if [ -n "$tail_pid" ]; then
    kill "$tail_pid" 2>/dev/null || true
    wait "$tail_pid" 2>/dev/null || true
  fi
  # The manager first, so that it can still unbind its names.
  if [ -n "$mgr_pid" ]; then
    kill -TERM "$mgr_pid" 2>/dev/null || true
    wait "$mgr_pid" 2>/dev/null || true
  fi
  if [ -n "$ns_pid" ]; then
    kill "$ns_pid" 2>/dev/null || true
    wait "$ns_pid" 2>/dev/null || true
  fi
  if [ -n "$x_pid" ]; then
    kill "$x_pid" 2>/dev/null || true
    wait "$x_pid" 2>/dev/null || true
  fi
  # Once the manager has started, its log and what it printed stay for a
  # look afterwards; the rest goes.
  if [ -e "$work/compd.out" ]; then
    find "$work" -mindepth 1 -maxdepth 1 ! -name manager.log ! -name compd.out -exec rm -rf {} +
    if [ -e "$work/manager.log" ]; then
      echo "The manager's log: $work/manager.log (its output: $work/compd.out)"
    else
      echo "The manager's output: $work/compd.out"
    fi
  else
    rm -rf "$work"
  fi
}
trap stop INT TERM EXIT

# Says that the program did not come up, with its last lines, and ends.
failed() {
  local what=$1
  shift
  echo "$what did not start; its last lines:" >&2
  tail -n 20 "$@" >&2 2>/dev/null || true
  exit 1
}

# Waits (about 20 s at most) until the command succeeds while the process
# $1 runs; false when it ends or the time is up.
wait_until() {
  local pid=$1
  shift
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || return 1
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

for p in "$ns_port" "$mgr_port"; do
  if port_open "$p"; then
    echo "Port $p on 127.0.0.1 is in use; set VELA_NS_PORT and VELA_MANAGER_PORT to free ones." >&2
    exit 1
  fi
done

# In a session of its own, so that Ctrl-C reaches it only through stop().
mkdir -p "$work/names"
setsid omniNames -start "$ns_port" -logdir "$work/names" \
  -ORBendPoint "giop:tcp:127.0.0.1:$ns_port" >"$work/names.out" 2>&1 &
ns_pid=$!
names_answer() {
  nameclt -ORBInitRef "NameService=$ns_ref" list >/dev/null 2>&1
}
wait_until "$ns_pid" names_answer || failed "omniNames" "$work/names.out"

# What the manager loads, creates, connects and activates at start.
load_path="$build/vela/manager/test/modules,$build/vela/authoring/test/data_modules"
preload=TestComp.so,DataComp.so
precreate=TestComp,DataWriter,DataReader
preconnect="DataWriter0.out:DataReader0.in(dataflow_type=push&subscription_type=flush)"
preactivation=DataReader0,DataWriter0

# The camera demo's modules, components and connection, and the display
# its window goes to.
camera=${VELA_CAMERA:-synthetic}
modules="$build/examples/camera"
camera_opts=()
shot=""
if [ "$camera" != off ] && [ -e "$modules/FrameTap.so" ] && [ -e "$modules/FrameShow.so" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    if command -v Xvfb >/dev/null 2>&1; then
      for n in $(seq 90 189); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
          setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
          x_pid=$!
          # Up, and ours: the lock file names our server.
          x_up() {
            [ -e "/tmp/.X11-unix/X$n" ] && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$x_pid" ]
          }
          if wait_until "$x_pid" x_up; then
            export DISPLAY=":$n"
            shot="$build/CaptureImage.png"
            break
          fi
          x_pid=""
        fi
      done
    fi
  fi
  if [ -n "${DISPLAY:-}" ]; then
    load_path="$load_path,$modules"
    preload="$preload,FrameTap.so,FrameShow.so"
    precreate="$precreate,FrameTap,FrameShow"
    preconnect="$preconnect,FrameTap0.out:FrameShow0.in"
    preactivation="$preactivation,FrameTap0,FrameShow0"
    # The camera runs at its own rate; the window is polled more often.
    camera_opts=(
      -o "example.FrameTap.capture.source:$camera"
      -o example.FrameTap.exec_cxt.periodic.rate:60
      -o Category.FrameShow.exec_cxt.periodic.rate:60
    )
  else
    echo "No display and no Xvfb (scripts/deps.sh installs it): no camera demo." >&2
  fi
fi

setsid "$build/tools/compd/compd" -d -p "$mgr_port" \
  -o "corba.endpoints:127.0.0.1:$mgr_port" \
  -o "corba.master_manager:127.0.0.1:$mgr_port" \
  -o naming.type:corba -o "corba.nameservers:127.0.0.1:$ns_port" \
  -o "manager.refstring_path:$work/manager.ref" \
  -o "logger.file_name:$work/manager.log" \
  -o "manager.modules.load_path:$load_path" \
  -o "manager.modules.preload:$preload" \
  -o "manager.components.precreate:$precreate" \
  -o "manager.components.preconnect:$preconnect" \
  -o "manager.components.preactivation:$preactivation" \
  -o exec_cxt.periodic.rate:10 "${camera_opts[@]}" >"$work/compd.out" 2>&1 &
mgr_pid=$!
# It answers: it listens at its port, and it has bound its component.
manager_answers() {
  port_open "$mgr_port" &&
    nameclt -ORBInitRef "NameService=$ns_ref" list "$host.host_cxt" 2>/dev/null |
      grep -q "TestComp0.rtc"
}
wait_until "$mgr_pid" manager_answers || failed "compd" "$work/compd.out" "$work/manager.log"
# The two data components exchange values: the reader reports them.
reader_reports() {
  grep -q "DataReader0 received" "$work/compd.out"
}
wait_until "$mgr_pid" reader_reports || failed "compd" "$work/compd.out" "$work/manager.log"

# The camera demo runs once a frame has reached FrameShow's window (it says
# so at the first one, whose size differs from none); otherwise FrameTap or
# FrameShow says why it cannot, and nothing claims the demo runs. Without a
# display of the user's the window's picture is saved.
if [ ${#camera_opts[@]} -gt 0 ]; then
  [ -z "$shot" ] || rm -f "$shot"
  frame_shown() {
    grep -q "Size of input image is not match" "$work/compd.out"
  }
  capture_failure() {
    grep -m 1 -e "Video capture device does not exist" -e "Fail to " "$work/compd.out"
  }
  window_failure() {
    grep -m 1 "no display" "$work/compd.out"
  }
  camera_settled() {
    frame_shown || capture_failure >/dev/null || window_failure >/dev/null
  }
  wait_until "$mgr_pid" camera_settled || true
  if ! frame_shown; then
    if why=$(capture_failure); then
      echo "Camera demo not running: the camera could not be opened (\"$why\")." >&2
    elif why=$(window_failure); then
      echo "Camera demo not running: FrameShow cannot open its window (\"$why\")." >&2
    else
      echo "Camera demo not running: no frame reached FrameShow's window; see $work/compd.out" >&2
    fi
  elif [ -n "$shot" ]; then
    window_shown() {
      "$modules/windowshot" CaptureImage "$shot" 2>/dev/null
    }
    if wait_until "$mgr_pid" window_shown; then
      echo "Camera demo: FrameTap0.out -> FrameShow0.in; the window's picture: $shot"
    else
      echo "Camera demo: the window did not show; see $work/compd.out" >&2
    fi
  else
    echo "Camera demo: FrameTap0.out -> FrameShow0.in in the window \"CaptureImage\" on $DISPLAY"
  fi
fi

cat "$work/compd.out"
cat <<INFO

Name server   $ns_ref
Manager       $mgr_ref
List names    nameclt -ORBInitRef NameService=$ns_ref list $host.host_cxt

INFO
nameclt -ORBInitRef "NameService=$ns_ref" list "$host.host_cxt"
echo
echo "Running; Ctrl-C stops the manager and the name server."
echo "(From another terminal: kill -INT $$)"
# The reader's reports as they come.
tail -n 0 -f "$work/compd.out" &
tail_pid=$!
status=0
wait "$mgr_pid" || status=$?
mgr_pid=""
if [ "$status" -ne 0 ] && [ "$status" -lt 128 ]; then
  failed "compd" "$work/compd.out" "$work/manager.log"
fi
