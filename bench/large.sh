#!/usr/bin/env bash
# A 10 MiB `native_http_request` answer through the real app (its start-up and
# host over bench/large-page) against curl on the same URL, in one run: time
# until the page has the parsed answer, the UI thread's longest busy stretch,
# and the UI process's memory before, right after and 15 s after. With
# VELMORA_BENCH_REQUEST (body bytes; bench/request.sh), requests of that body
# instead: the UI thread's longest stretch and run time per request.
# Usage: bench/large.sh [build-dir] [rounds]
# Needs no display of its own: it starts Xvfb and a session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
if [[ -z ${VELMORA_BENCH_DISPLAY:-} ]]; then
  [[ -f $build/build.ninja ]] || { echo "build first: make build" >&2; exit 1; }
  cmake --build "$build" --target velmora_bench_large_app >/dev/null
  VELMORA_BENCH_DISPLAY=1 exec scripts/with-display.sh "$0" "$@"
fi

out=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill $pid; rm -rf "$out"' EXIT
mkdir "$out/shims" "$out/home"
for n in pkill gsettings kwriteconfig5 kreadconfig5 resolvectl nscd xdg-open sudo wg-quick; do
  printf '#!/bin/sh\nexit 0\n' >"$out/shims/$n"
  chmod +x "$out/shims/$n"
done
. bench/http_fixture.sh
start_http_fixture "$out"
base="http://127.0.0.1:$port/fill/10485760"
cases="text=$base?hex=61;two-byte UTF-8=$base?hex=d0b6;control bytes=$base?hex=01;NUL every other byte=$base?hex=6100;NUL bytes=$base?hex=00"
line=$(env HOME="$out/home" PATH="$out/shims:$PATH" GTK_THEME=Adwaita VELMORA_BENCH_CASES="$cases" \
  VELMORA_BENCH_REQUEST_URL="http://127.0.0.1:$port/status/200" \
  VELMORA_BENCH_ROUNDS="$rounds" timeout 600 "$build/velmora_bench_large_app" 2>/dev/null | tail -n1)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (at the end)"
python3 - "$line" <<'PY'
import json, statistics as st, sys
res = json.loads(sys.argv[1])
if isinstance(res, dict) and "request" in res:
    ms = lambda xs: ", ".join(f"{x:.0f}" for x in xs)
    print(f"request body {res['request']:,} bytes: call {st.median(res['times']):.0f} ms (median); "
          f"UI thread's longest stretch {ms(res['stretches'])} ms; its run time {ms(res['runs'])} ms")
    sys.exit(0)
if isinstance(res, dict):
    sys.exit(f"bench failed: {res.get('error')}")
print("| body (10 MiB) | answer chars | app, median | curl, median | app / curl | UI thread's longest stretch | UI RSS before → after → 15 s later |")
print("|---|---|---|---|---|---|---|")
for c in res:
    app, curl = st.median(c["bridge"]), st.median(c["curl"])
    mb = lambda m: m["rss_kb"] / 1024
    print(f"| {c['name']} | {c['chars']:,} | {app:.0f} ms | {curl:.1f} ms | {app / curl:.1f} | "
          f"{c['after']['ui_stretch_ms']:.0f} ms | {mb(c['before']):.0f} → {mb(c['after']):.0f} → "
          f"{' → '.join(f'{mb(m):.0f}' for m in c['later'])} MiB |")
PY
