#!/usr/bin/env bash
# Runs a command with its own X server (Xvfb) and a private D-Bus session bus,
# with HOME in a throw-away folder. Both servers are stopped afterwards.
# VELMORA_DISPLAY_SCREEN sets the screen (default 1280x800x24).
set -uo pipefail
tmp="$(mktemp -d /tmp/velmora-display.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# The display number is chosen here, not by Xvfb: left to itself (-displayfd
# alone) Xvfb looks only at the sockets of its own network namespace, so an X
# server inside a loopback-only test took the number of one outside it, and
# the two then replaced each other's socket file in /tmp/.X11-unix (a client
# waited for ever in XOpenDisplay or found no display). With a number given,
# Xvfb takes its lock file /tmp/.X<n>-lock first, which every namespace sees,
# and ends at once when another server holds it; the next number is tried.
# (-displayfd would turn that lock off.)
start_xvfb() {
  local n
  for n in $(seq 100 999); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 "${VELMORA_DISPLAY_SCREEN:-1280x800x24}" -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
    local pid=$!
    # Ready when it answers; gone when the number was taken.
    for _ in $(seq 600); do
      kill -0 "$pid" 2>/dev/null || break
      # The lock must be this server's: a loser's display answers too, from the winner.
      if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$pid" ] &&
        xdpyinfo -display ":$n" >/dev/null 2>&1; then
        pids+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "with-display: no free X display number (Xvfb: $(tail -n3 "$tmp/xvfb.log"))" >&2
  return 1
}

if [ -z "${VELMORA_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
  start_xvfb || exit 1
fi

# dbus-daemon --fork prints the address, then the pid.
dbus_info="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
export DBUS_SESSION_BUS_ADDRESS="$(printf '%s\n' "$dbus_info" | sed -n 1p)"
pids+=("$(printf '%s\n' "$dbus_info" | sed -n 2p)")

export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export VELMORA_TEST_HOME_BASE="$tmp"
"$@" </dev/null
