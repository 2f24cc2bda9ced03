#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz for a bounded time each, starting
# from its committed seed corpus (new inputs go to a scratch folder, never into
# the tree). Any finding (a crash, a sanitizer report, a failed check, a leak,
# a hang) fails the run; the reproducer is printed as hex with the command
# that replays it.
#
#   scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]   (defaults build-fuzz, 25)
#   FUZZ_JOBS=N: targets run at once (default: the number of cores)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-fuzz}"
secs="${2:-25}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
targets=(daemon_reply grpc_judge daemon_client bridge_message asset_uri utf8_json)

out="$(mktemp -d /tmp/velmora-fuzz.XXXXXX)"

# One target for its time; its exit status goes to $out/<t>/rc.
fuzz_one() {
  local t=$1 exe="$build/fuzz_$1"
  mkdir -p "$out/$t/corpus"
  if [ ! -x "$exe" ]; then
    echo "not built in $build" >"$out/$t/log"
    echo 127 >"$out/$t/rc"
    return
  fi
  local dict=()
  [ -f "$here/tests/fuzz/$t.dict" ] && dict=(-dict="$here/tests/fuzz/$t.dict")
  # -timeout: one input taking longer is a hang; -rss_limit_mb: a runaway
  # allocation is a finding, not a stuck machine.
  (cd "$out/$t" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/$t/" "${dict[@]}" "$out/$t/corpus" "$here/tests/fuzz/corpus/$t" \
      >"$out/$t/log" 2>&1)
  echo $? >"$out/$t/rc"
}

# The targets run side by side (each is one process on one core), at most
# FUZZ_JOBS at a time (default: the number of cores); each still gets its
# full time.
jobs_max="${FUZZ_JOBS:-$(nproc)}"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  fuzz_one "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  exe="$build/fuzz_$t"
  rc="$(cat "$out/$t/rc" 2>/dev/null || echo 1)"
  runs="$(grep -o 'Done [0-9]* runs' "$out/$t/log" | tail -1)"
  if [ "$rc" -eq 0 ]; then
    echo "fuzz_$t: ${runs:-done}, no finding"
    continue
  fi
  failed+=("$t")
  if [ "$rc" -eq 127 ] && [ ! -x "$exe" ]; then
    echo "fuzz_$t: not built in $build" >&2
    continue
  fi
  echo "fuzz_$t: FINDING (exit $rc)"
  grep -E 'fuzz check failed|ERROR: |SUMMARY: |runtime error' "$out/$t/log" | head -20
  sed -n '/^==[0-9]*==ERROR/,/^SUMMARY/p' "$out/$t/log" | head -60
  for a in "$out/$t"/crash-* "$out/$t"/leak-* "$out/$t"/timeout-* "$out/$t"/oom-*; do
    [ -f "$a" ] || continue
    echo "reproducer $(basename "$a") ($(stat -c %s "$a") bytes):"
    od -An -tx1 -v "$a" | head -64
    echo "replay: $exe $a"
  done
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (logs and inputs in $out)" >&2
  exit 1
fi
rm -rf "$out"
