#!/usr/bin/env bash
# The UTF-8 scans and the JSON escape over 10 MiB bodies, at the build's -O2.
# Usage: bench/utf8.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -g -DNDEBUG -Isrc bench/utf8_bench.cpp src/common/utf8.cpp src/common/json_text.cpp \
  -o "$out/utf8_bench"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$out/utf8_bench" "${1:-15}"
