#!/usr/bin/env bash
# A large `native_http_request` request body (8 MiB less 4 KiB, about the
# most a message may hold with its record) through the real app: the UI
# thread's longest stretch and its run time per request (bench/large.sh).
# Usage: bench/request.sh [build-dir] [rounds]
VELMORA_BENCH_REQUEST=$((8 * 1024 * 1024 - 4096)) exec "$(dirname "$0")/large.sh" "$@"
