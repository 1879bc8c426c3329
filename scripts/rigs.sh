#!/usr/bin/env bash
# Private display and audio servers for the tests. Source this file, then call `rigs_start`; the servers
# are stopped by `rigs_stop` (installed as an EXIT trap by rigs_start). Only what this script started is
# ever stopped.

rigs_dir=""
# The repository, whose test files the rigs use (this file is scripts/rigs.sh in it).
rigs_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rigs_xvfb_pid=""
rigs_pulse_pid=""
rigs_bus_pid=""
rigs_wm_xvfb_pid=""
rigs_wm_pid=""

# Starts an Xvfb with the screen size $2 under the name $1 (its files in $rigs_dir) and prints ":<n>";
# the server's process id is left in rigs_last_xvfb_pid.
rigs_last_xvfb_pid=""
rigs_xvfb() {
  local name=$1 screen=$2
  : >"$rigs_dir/$name.displayfd"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$rigs_dir/$name.displayfd" \
    </dev/null >"$rigs_dir/$name.log" 2>&1 &
  rigs_last_xvfb_pid=$!
  local n=""
  for _ in $(seq 1 100); do
    n=$(tr -dc '0-9' <"$rigs_dir/$name.displayfd")
    [[ -n $n ]] && break
    sleep 0.1
  done
  if [[ -z $n ]] || ! DISPLAY=":$n" timeout 5 xdpyinfo >/dev/null 2>&1; then
    echo "rigs: Xvfb ($name) did not start" >&2
    cat "$rigs_dir/$name.log" >&2
    return 1
  fi
  echo ":$n"
}

rigs_start_xvfb() {
  local display
  # Not in a subshell: the process id must reach rigs_stop.
  rigs_xvfb xvfb 1280x1024x24 >"$rigs_dir/xvfb.display" || { rigs_xvfb_pid=$rigs_last_xvfb_pid; return 1; }
  rigs_xvfb_pid=$rigs_last_xvfb_pid
  display=$(cat "$rigs_dir/xvfb.display")
  export DISPLAY=$display
}

rigs_start_pulse() {
  local d="$rigs_dir/pulse"
  mkdir -p "$d"
  cat >"$d/default.pa" <<PA
.fail
load-module module-native-protocol-unix auth-anonymous=1 socket=$d/native
load-module module-null-sink sink_name=kestro_null
PA
  env -i PATH="$PATH" HOME="$d" XDG_RUNTIME_DIR="$d" PULSE_RUNTIME_PATH="$d/run" PULSE_STATE_PATH="$d/state" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$d/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$d/no-bus" DISPLAY= \
    setsid pulseaudio -n -F "$d/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no --log-target=stderr </dev/null >"$d/pulse.log" 2>&1 &
  rigs_pulse_pid=$!
  export PULSE_SERVER="unix:$d/native" PULSE_COOKIE="$d/cookie"
  for _ in $(seq 1 100); do
    if kill -0 "$rigs_pulse_pid" 2>/dev/null && [[ -S $d/native ]] && timeout 5 pactl info >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "rigs: PulseAudio did not start" >&2
  cat "$d/pulse.log" >&2
  return 1
}

# A session bus for the desktop application's tests (the web views' helpers expect one). It starts no
# service on demand (no notification daemon or portal the machine has), so the tests meet the same bus
# on every machine.
rigs_start_session_bus() {
  : >"$rigs_dir/bus.address"
  dbus-daemon --config-file="$rigs_root/tests/support/session-bus.conf" --nofork --nopidfile --print-address=3 3>"$rigs_dir/bus.address" \
    </dev/null >"$rigs_dir/bus.log" 2>&1 &
  rigs_bus_pid=$!
  for _ in $(seq 1 100); do
    if [[ -s $rigs_dir/bus.address ]]; then
      export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$rigs_dir/bus.address")
      return 0
    fi
    sleep 0.1
  done
  echo "rigs: the session bus did not start" >&2
  cat "$rigs_dir/bus.log" >&2
  return 1
}

# A second display with a window manager (openbox) for tests of window placement and focus; the first
# display stays without one, as the key and shortcut tests expect. Exported as KESTRO_WM_DISPLAY.
rigs_start_wm_display() {
  local n
  rigs_xvfb wm-xvfb 1920x1080x24 >"$rigs_dir/wm.display" || { rigs_wm_xvfb_pid=$rigs_last_xvfb_pid; return 1; }
  rigs_wm_xvfb_pid=$rigs_last_xvfb_pid
  n=$(tr -dc '0-9' <"$rigs_dir/wm.display")
  mkdir -p "$rigs_dir/wm-home"
  DISPLAY=":$n" HOME="$rigs_dir/wm-home" openbox --sm-disable </dev/null >"$rigs_dir/openbox.log" 2>&1 &
  rigs_wm_pid=$!
  # openbox announces itself on the root window once it manages the screen.
  for _ in $(seq 1 100); do
    DISPLAY=":$n" timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  export KESTRO_WM_DISPLAY=":$n"
}

rigs_stop() {
  local pid
  for pid in $rigs_wm_pid $rigs_wm_xvfb_pid $rigs_bus_pid $rigs_xvfb_pid $rigs_pulse_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rigs_xvfb_pid=""
  rigs_pulse_pid=""
  rigs_bus_pid=""
  rigs_wm_xvfb_pid=""
  rigs_wm_pid=""
  [[ -n $rigs_dir ]] && rm -rf "$rigs_dir"
  rigs_dir=""
}

rigs_start() {
  rigs_dir=$(mktemp -d /tmp/kestro-rigs-XXXXXX)
  trap rigs_stop EXIT
  rigs_start_xvfb
  rigs_start_pulse
  rigs_start_session_bus
  rigs_start_wm_display
  # The web views need no accessibility bus.
  export NO_AT_BRIDGE=1
  # Tests that need a rig fail instead of skipping when this is set.
  export KESTRO_RIGS=1
}
