#!/usr/bin/env bash
# Asset-serving benchmark over the packed page of the given build folder
# (default: build), side by side with Node's Brotli decoder on the page
# module's same packed bytes, alternating three times.
# Usage: bench/assets.sh [build-dir] [seconds-per-case]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-2}
if [[ ! -f $build/libvelmora_assets.a || ! -f $build/libvelmora_lib.a ]]; then
  echo "build first: make build (or cmake --build $build)" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -DNDEBUG -Isrc bench/assets_bench.cpp "$build/libvelmora_assets.a" \
  "$build/libvelmora_lib.a" $(pkg-config --libs libbrotlidec) -o "$out/assets_bench"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in 1 2 3; do
  "$out/assets_bench" "$secs" "$out/module.br"
  node bench/brotli_node.mjs "$out/module.br" "$secs"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
