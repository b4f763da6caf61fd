#!/usr/bin/env bash
# Runs the complete suites of the plain and the sanitizer builds again and again while busy loops
# load every processor, and stops at the first failure:
#   scripts/suites-under-load.sh [RUNS] [LOOPS_PER_PROCESSOR]   (default 20 runs, 2 loops)
# Both build trees (build/ and build-sanitize/) come from scripts/test.sh. Each run is one ctest
# of build/ and one of build-sanitize/, as scripts/test.sh runs them, but both at the same time, so
# that each loads the other as well; the output of a failed run is kept in build/suites-under-load/.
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
suites=()
stop() {
  for pid in "${loops[@]}" "${suites[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop EXIT
for ((i = 0; i < $(nproc) * loops_per_processor; ++i)); do
  (while :; do :; done) &
  loops+=($!)
done
echo "${#loops[@]} busy loops on $(nproc) processors"

started=$SECONDS
for ((run = 1; run <= runs; ++run)); do
  run_started=$SECONDS
  suites=()
  for tree in build build-sanitize; do
    (cd "$root/$tree" && ctest -j "$suite_jobs" --output-on-failure) >"$logs/run-$run-$tree.log" 2>&1 &
    suites+=($!)
  done
  failed=0
  for i in 0 1; do
    tree=$([ "$i" = 0 ] && echo build || echo build-sanitize)
    log=$logs/run-$run-$tree.log
    if wait "${suites[$i]}"; then
      echo "run $run $tree: $(grep -E '^[0-9]+% tests passed' "$log") ($(grep -E '^Total Test time' "$log" | grep -oE '[0-9.]+ sec'))"
      rm -f "$log"
    else
      echo "run $run $tree FAILED: $log" >&2
      grep -E '^\s+[0-9]+ - ' "$log" >&2 || true
      failed=1
    fi
  done
  [ "$failed" = 0 ] || exit 1
  echo "run $run: both suites passed in $((SECONDS - run_started)) s, load $(cut -d' ' -f1 /proc/loadavg)"
done
echo "$runs runs of both suites passed in a row in $((SECONDS - started)) s"
