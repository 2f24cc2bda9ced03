#!/usr/bin/env bash
# Runs every benchmark over a finished build (default folder: build) and
# prints their figures. Never part of the pass/fail tests.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for b in assets http monitor startup daemon; do
  echo "== $b"
  bash "bench/$b.sh" "$build" || echo "($b failed)"
done
echo "== page size and first paint"
(cd web && npm run build >/dev/null) && node bench/page_size.mjs || echo "(page size failed)"
echo "== page lists (pending payments, support chat, console chat)"
node bench/page_lists.mjs web || echo "(page lists failed)"
