#!/usr/bin/env bash
# What the page costs at rest: CPU and memory of every process of the app
# (UI, web and network processes) for the shipped page against the same page
# with its animations switched off, side by side in one run, and the bridge's
# round trip inside the shipped page against the fixture page of the e2e tests.
# Usage: bench/idle.sh [build-dir] [seconds-per-sample] [rounds]
#        bench/idle.sh [build-dir] --frames DIR   (still frames for comparing the look)
#        bench/idle.sh [build-dir] --parts [seconds] [rounds]   (where the still page's
#                                                 CPU goes when connected: bench/idle_parts.mjs)
# Runs in a network namespace of its own (needs root: unshare -n), so only its
# own loopback is there: the backend's fixed address cannot clash with a test
# running beside it and nothing can leave the machine. Inside it, its own Xvfb
# (wide enough for two windows side by side) and session bus come from
# scripts/with-display.sh, which picks the display's number safely across
# namespaces; it adds openbox.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
case ${VELMORA_IDLE_INNER:-} in
  '')
    [[ -f $build/build.ninja ]] || { echo "build first: make build" >&2; exit 1; }
    cmake --build "$build" -j "${JOBS:-3}" --target velmora_road_app velmora_e2e_app >/dev/null
    VELMORA_IDLE_INNER=netns exec unshare -n "$0" "$build" "$@"
    ;;
  netns)
    ip link set lo up
    VELMORA_IDLE_INNER=display VELMORA_DISPLAY_SCREEN=2080x800x24 \
      exec env -u VELMORA_KEEP_DISPLAY scripts/with-display.sh "$0" "$build" "$@"
    ;;
esac

tmp=$(mktemp -d /tmp/velmora-idle.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# A real window manager: minimising needs one.
openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
export VELMORA_SOURCE_DIR=$PWD
if [[ ${1:-} == --parts ]]; then
  shift
  node bench/idle_parts.mjs "$build" "$@" </dev/null
else
  node bench/idle.mjs "$build" "$@" </dev/null
fi
