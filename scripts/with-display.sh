#!/usr/bin/env bash
# Runs a command with its own X server (Xvfb) and a private D-Bus session bus,
# with HOME in a throw-away folder. Both servers are stopped afterwards.
set -uo pipefail
tmp="$(mktemp -d /tmp/velmora-display.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ -z "${VELMORA_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
  exec 3>"$tmp/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$tmp/displayfd" ] && break
    sleep 0.1
  done
  exec 3>&-
  export DISPLAY=":$(head -n1 "$tmp/displayfd")"
fi

# dbus-daemon --fork prints the address, then the pid.
dbus_info="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
export DBUS_SESSION_BUS_ADDRESS="$(printf '%s\n' "$dbus_info" | sed -n 1p)"
pids+=("$(printf '%s\n' "$dbus_info" | sed -n 2p)")

export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export VELMORA_TEST_HOME_BASE="$tmp"
"$@" </dev/null
