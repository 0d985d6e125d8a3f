#!/usr/bin/env bash
# The whole test suite, several times over, on a machine loaded on purpose: twice as many test
# processes as cores side by side (ctest -j), plus busy loops that keep cores taken beside them.
# A test that passes only on a quiet machine fails here; the job must end with no failure.
#   scripts/stress.sh [RUNS]      (default 3)
# TOVRIN_STRESS_JOBS: test processes side by side (default twice the cores);
# TOVRIN_STRESS_BUSY: busy loops beside them (default half the cores; 0: none).
# Builds the dev preset first (sanitizers on, as scripts/test.sh); each run's output is kept in
# build/stress/run-N.log. Exit status: 0 when every run was green.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs="${1:-3}"
cores=$(nproc)
jobs="${TOVRIN_STRESS_JOBS:-$((2 * cores))}"
busy="${TOVRIN_STRESS_BUSY:-$((cores / 2))}"

source scripts/env.sh
scripts/install-deps.sh >/dev/null
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$TOVRIN_JOBS"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy; ++i)); do
  bash -c 'while :; do :; done' &
  loops+=($!)
done

logs="$root/build/stress"
mkdir -p "$logs"
failed_runs=0
for ((run = 1; run <= runs; ++run)); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  status=0
  ctest --preset dev -j "$jobs" >"$log" 2>&1 || status=$?
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "run $run/$runs: $(( $(date +%s) - start )) s, load average then $load, $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')"
  if ((status != 0)); then
    failed_runs=$((failed_runs + 1))
    sed -n '/The following tests FAILED/,$p' "$log"
  fi
done
echo "stress: $runs run(s) of the whole suite at ctest -j $jobs with $busy busy loop(s) on $cores cores; $failed_runs red"
((failed_runs == 0))
