#!/usr/bin/env bash
# One daemon call (GetStatus) three ways, interleaved in one run: our client,
# the raw Unix-socket floor of the same bytes, grpc++ with a fresh channel per
# call; against the python grpcio fake and a grpc++ daemon.
# Usage: bench/daemon.sh [build-dir] [n]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-1000}
[[ -f $build/libvelmora_lib.a ]] || { echo "build first: make build" >&2; exit 1; }
out=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$out"
}
trap cleanup EXIT

protoc -I proto -I /usr/include --cpp_out="$out" --grpc_out="$out" \
  --plugin=protoc-gen-grpc="$(command -v grpc_cpp_plugin)" proto/vpndaemon.proto
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Isrc -I"$out" bench/daemon_bench.cpp \
  "$out/vpndaemon.pb.cc" "$out/vpndaemon.grpc.pb.cc" "$build/libvelmora_lib.a" \
  $(pkg-config --cflags --libs grpc++ protobuf libnghttp2 icu-uc) -pthread -o "$out/daemon_bench"

# Starts a daemon in the background and waits for its READY line.
start() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 </dev/null &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q '^READY' "$log" 2>/dev/null && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "daemon did not start: $*" >&2
  cat "$log" >&2
  exit 1
}

# The python fake answers the same status as the grpc++ daemon.
cat >"$out/script.json" <<'EOF'
{"GetStatus": [{"reply": {
  "state": 3, "active_protocol": 1, "server_id": "edge-hk-1",
  "server_name": "Hong Kong - Primary", "server_ip": "203.0.113.11",
  "assigned_ip": "10.7.0.2", "interface_name": "wg0",
  "connected_since": "2026-12-16T05:46:40Z",
  "traffic": {"bytes_sent": "123456789", "bytes_received": "987654321",
              "packets_sent": "120000", "packets_received": "640000",
              "upload_speed": "52000", "download_speed": "1250000"},
  "latency_ms": "38", "public_ip": "203.0.113.11", "dns_server": "1.1.1.1",
  "kill_switch_active": true}}]}
EOF
start "$out/py.log" /usr/bin/python3 tests/fakes/daemon/grpc_daemon.py \
  --socket "$out/py.sock" --script "$out/script.json"
start "$out/cc.log" "$out/daemon_bench" serve "$out/cc.sock"
"$out/daemon_bench" record "$out/py.sock" "$out"
start "$out/floor.log" "$out/daemon_bench" floor "$out/floor.sock" "$out"
echo "n=$n, nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$out/daemon_bench" run "$n" "$out" grpcio="$out/py.sock" floor="$out/floor.sock" \
  grpc++d="$out/cc.sock"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
