#!/usr/bin/env bash
# Runs the benchmarks of a build directory one after another (they time whole processes and tight
# loops, so nothing else of ours should run beside them), then repeats their ratio lines at the end.
# Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench/results.txt
: >"$out"

for b in bench_cold_start bench_bridge; do
  echo "== $b"
  "$build/bench/$b" | tee -a "$out"
done

# A second opinion on the cold start from an independent timer (skipped where hyperfine is absent).
if command -v hyperfine >/dev/null; then
  echo "== hyperfine: cold start"
  hyperfine -N --warmup 5 --runs 50 \
    -n "bare engine" "$build/bench/bare_jsc $here/cold_start.js" \
    -n "App" "$build/bench/cold-start/App.app/App --scenario $here/cold_start_scenario.json"
fi

echo
echo "== summary"
grep -E '^(ratio|time) ' "$out"
