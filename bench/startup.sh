#!/usr/bin/env bash
# The app against a bare GTK + WebKitGTK window (bench/bare_host.cpp), side by
# side in one run: start-up to first paint and peak memory over the same page
# (the road page), then bridge round trips over the bridge benchmark's page.
# Usage: bench/startup.sh [build-dir] [starts] [bridge-runs]
# Needs no display of its own: it starts Xvfb and a session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
starts=${2:-10}
bridge_runs=${3:-3}
if [[ -z ${VELMORA_BENCH_DISPLAY:-} ]]; then
  [[ -f $build/build.ninja ]] || { echo "build first: make build" >&2; exit 1; }
  cmake --build "$build" --target velmora_road_app velmora_bench_bare_host \
    velmora_bench_first_paint velmora_bench_bridge_app >/dev/null
  VELMORA_BENCH_DISPLAY=1 exec scripts/with-display.sh "$0" "$@"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Outside programs the app runs answer at once and do nothing: the benchmark
# never touches the desktop's real settings or processes.
mkdir "$out/shims"
for n in pkill gsettings kwriteconfig5 kreadconfig5 resolvectl nscd xdg-open sudo wg-quick; do
  printf '#!/bin/sh\nexit 0\n' >"$out/shims/$n"
  chmod +x "$out/shims/$n"
done
# Each start gets a fresh home (no WebKit caches carried over).
fresh() { local h; h=$(mktemp -d "$out/home.XXXXXX"); echo "$h"; }
run_clean() { env HOME="$(fresh)" PATH="$out/shims:$PATH" GTK_THEME=Adwaita "$@"; }

page=$build/road-page
fp=$build/velmora_bench_first_paint
for ((i = 0; i < starts; ++i)); do
  # Alternate the order so that a warm disk cache or a load spike favours neither.
  order=(app bare)
  ((i % 2)) && order=(bare app)
  for kind in "${order[@]}"; do
    if [[ $kind == app ]]; then
      line=$(run_clean "$fp" "Velmora Pro" 1500 -- "$build/velmora_road_app" 2>/dev/null)
    else
      line=$(run_clean "$fp" "Bare host" 1500 -- "$build/velmora_bench_bare_host" "$page" 2>/dev/null)
    fi
    echo "$kind $line" >>"$out/starts"
  done
done
for ((i = 0; i < bridge_runs; ++i)); do
  run_clean timeout 120 "$build/velmora_bench_bridge_app" 2>/dev/null | tail -n1 | sed 's/^/app /' >>"$out/bridge"
  run_clean timeout 120 "$build/velmora_bench_bare_host" bench/bridge-page 2>/dev/null | tail -n1 | sed 's/^/bare /' >>"$out/bridge"
done

python3 - "$out/starts" "$out/bridge" <<'PY'
import json, statistics as st, sys
starts = {"app": [], "bare": []}
for line in open(sys.argv[1]):
    kind, ms, own, total = line.split()
    starts[kind].append((float(ms), int(own) / 1024, int(total) / 1024))
med = lambda xs: st.median(xs)
print(f"start-up to first paint and peak RSS, median of {len(starts['app'])} starts each:")
rows = {}
for kind in ("app", "bare"):
    ms, own, total = (med([r[i] for r in starts[kind]]) for i in range(3))
    rows[kind] = (ms, own, total)
    print(f"  {kind:4}  {ms:7.1f} ms   own {own:6.1f} MiB   with web processes {total:6.1f} MiB")
a, b = rows["app"], rows["bare"]
print(f"  ratio time {a[0] / b[0]:.2f}   memory own {a[1] / b[1]:.2f}   with web processes {a[2] / b[2]:.2f}")
bridge = {"app": {}, "bare": {}}
for line in open(sys.argv[2]):
    kind, text = line.split(" ", 1)
    for name, means in json.loads(text).items():
        bridge[kind].setdefault(name, []).extend(means)
bare = med(bridge["bare"]["ui"])
n = len(bridge["bare"]["ui"])
print(f"bridge round trip, median of {n} rounds of 100 calls (µs per call):")
print(f"  bare echo                          {bare:7.0f}")
labels = {"ui": "app, empty body on the UI thread", "task": "app, empty body as a task",
          "unknown": "app, unknown command", "info": "app, get_system_info (runs hostname)"}
for name, label in labels.items():
    v = med(bridge["app"][name])
    print(f"  {label:34} {v:7.0f}   ratio {v / bare:.2f}")
PY
