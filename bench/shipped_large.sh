#!/usr/bin/env bash
# A 10 MiB `native_http_request` answer in the shipped app's own page against
# curl: bench/shipped_large.mjs. Usage: bench/shipped_large.sh [build-dir] [rounds]
# Needs no display of its own: it starts Xvfb and a session bus; needs root
# for its network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -f $build/build.ninja ]] || { echo "build first: make build" >&2; exit 1; }
if [[ -z ${VELMORA_LARGE_INNER:-} ]]; then
  cmake --build "$build" --target velmora_road_app >/dev/null
  # A network namespace of its own (root): the backend's fixed loopback address
  # cannot clash with a test beside it.
  VELMORA_LARGE_INNER=1 exec unshare -n "$0" "$@"
fi
ip link set lo up
exec scripts/with-display.sh "${VELMORA_NODE:-node}" bench/shipped_large.mjs "$build" "${2:-5}"
