#!/usr/bin/env bash
# Runs a command in a network namespace of its own that holds only loopback,
# with its own display and session bus inside it (scripts/with-display.sh):
# nothing the command starts can reach any other host.
# Exits 77 (the test is skipped) where no namespace can be made.
set -uo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
if [ -z "${VELMORA_IN_LOOPBACK_NETNS:-}" ]; then
  if ! out="$(unshare -n true 2>&1)"; then
    echo "SKIPPED: cannot make a network namespace here (needs root or user namespaces): $out"
    exit 77
  fi
  export VELMORA_IN_LOOPBACK_NETNS=1
  exec unshare -n -- "$0" "$@"
fi
ip link set lo up || exit 1
exec "$here/scripts/with-display.sh" "$@"
