#!/usr/bin/env bash
# CPU time of one throughput-monitor sample. Usage: bench/monitor.sh [build-dir] [samples]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -f $build/libvelmora_lib.a ]] || { echo "build first: make build" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -DNDEBUG -Isrc bench/monitor_bench.cpp "$build/libvelmora_lib.a" -o "$out/monitor_bench" -pthread
"$out/monitor_bench" "${2:-20000}"
