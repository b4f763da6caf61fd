#!/usr/bin/env bash
# Runs the complete suites of the plain and the sanitizer builds again and again while busy loops
# load every processor, and stops at the first failure:
#   scripts/suites-under-load.sh [RUNS] [LOOPS_PER_PROCESSOR]   (default 20 runs, 2 loops)
# Both build trees (build/ and build-sanitize/) come from scripts/test.sh. Each run is one ctest
# of build/ and one of build-sanitize/, as scripts/test.sh runs them; the output of a failed run is
# kept in build/suites-under-load/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
loops_per_processor=${2:-2}
suite_jobs=$(( $(nproc) * 2 ))
logs=$root/build/suites-under-load
mkdir -p "$logs"
for tree in build build-sanitize; do
  [ -f "$root/$tree/CTestTestfile.cmake" ] || { echo "$root/$tree is not built: run scripts/test.sh first" >&2; exit 2; }
done

loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for ((i = 0; i < $(nproc) * loops_per_processor; ++i)); do
  (while :; do :; done) &
  loops+=($!)
done
echo "${#loops[@]} busy loops on $(nproc) processors"

started=$SECONDS
for ((run = 1; run <= runs; ++run)); do
  for tree in build build-sanitize; do
    run_started=$SECONDS
    log=$logs/run-$run-$tree.log
    if (cd "$root/$tree" && ctest -j "$suite_jobs" --output-on-failure) >"$log" 2>&1; then
      echo "run $run $tree: $(grep -E '^[0-9]+% tests passed' "$log") ($((SECONDS - run_started)) s, load $(cut -d' ' -f1 /proc/loadavg))"
      rm -f "$log"
    else
      echo "run $run $tree FAILED ($((SECONDS - run_started)) s): $log" >&2
      grep -E '^\s+[0-9]+ - ' "$log" >&2 || true
      exit 1
    fi
  done
done
echo "$runs runs of both suites passed in a row in $((SECONDS - started)) s"
