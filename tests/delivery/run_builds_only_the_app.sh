#!/usr/bin/env bash
# `make run` and `make run-live` build only the programs they start: every
# build step their recipes ask of the build tree belongs to no test suite,
# fuzz target or benchmark.
#   run_builds_only_the_app.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2

recipes=$(make --no-print-directory -n -C "$src" BUILD="$build" run run-live)
builds=$(grep -E 'cmake --build' <<<"$recipes" || true)
[ -n "$builds" ] || { echo "FAIL: no build step in the recipes of run and run-live:"; echo "$recipes"; exit 1; }
if grep -v -- '--target' <<<"$builds"; then
  echo "FAIL: a build step of run or run-live builds every target (no --target)"
  exit 1
fi
targets=$(sed -E 's/.*--target +//' <<<"$builds" | tr ' ' '\n' | sort -u | grep -v '^$')
echo "targets: $(echo $targets)"

commands=$(ninja -C "$build" -t commands $targets)
# Every object file lies in CMakeFiles/<target>.dir; every program is linked with -o.
made=$( (grep -oE 'CMakeFiles/[^/ ]+\.dir/' <<<"$commands" | sed -E 's|CMakeFiles/(.*)\.dir/|\1|';
         grep -oE ' -o +[^ ]+' <<<"$commands" | sed -E 's/ -o +//' | grep -v '\.o$' | xargs -rn1 basename) | sort -u)
for t in $targets; do
  grep -qx -- "$t" <<<"$made" || { echo "FAIL: the steps do not make $t:"; echo "$made"; exit 1; }
done
bad=$(grep -E '^(test_|fuzz_)|bench|e2e|gtest|gmock' <<<"$made" || true)
if [ -n "$bad" ]; then
  echo "FAIL: run or run-live builds test, fuzz or benchmark code:"
  echo "$bad"
  exit 1
fi
echo "ok: run and run-live make only: $(echo $made)"
