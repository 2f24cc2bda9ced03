#!/usr/bin/env bash
# HTTP bridge against curl on loopback: 1 KiB, 1 MiB and 10 MiB answers from the test
# fixture server. Usage: bench/http.sh [build-dir] [repeat]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-200}
[[ -f $build/libvelmora_lib.a ]] || { echo "build first: make build" >&2; exit 1; }
out=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill $pid; rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -DNDEBUG -Isrc bench/http_bench.cpp "$build/libvelmora_lib.a" \
  $(pkg-config --libs libcurl) -o "$out/http_bench"
. bench/http_fixture.sh
start_http_fixture "$out"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in 1024 1048576 10485760; do
  url="http://127.0.0.1:$port/size/$size"
  read -r _ transfer < <("$out/http_bench" "$url" "$n" | sed -n 1p)
  bridge=$("$out/http_bench" "$url" "$n" | sed -n 2p | cut -d' ' -f2)
  # curl's own transfer time per request (process start excluded), median.
  curl_us=$(for _ in $(seq "$n"); do curl -s --noproxy '*' -o /dev/null -w '%{time_total}\n' "$url"; done |
    sort -n | awk '{a[NR]=$1} END {printf "%.0f", a[int(NR/2)+1]*1e6}')
  ratio=$(awk -v a="$transfer" -v b="$curl_us" 'BEGIN {printf "%.2f", a/b}')
  echo "size $size: transfer ${transfer} us, bridge ${bridge} us, curl ${curl_us} us, transfer/curl ${ratio}"
done
