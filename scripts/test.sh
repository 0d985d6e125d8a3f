#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (sanitizers on) and runs every test, then the
# real program, built as scripts/run.sh builds it, through a newcomer's whole road, and once more
# under X11 to see that it maps no GL driver; last, builds every fuzz target (built, not run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/env.sh

start=$(date +%s)
scripts/install-deps.sh
cmake --preset dev >/dev/null
built=$(date +%s)
cmake --build --preset dev -j "$TOVRIN_JOBS"
built_end=$(date +%s)

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
ctest --preset dev -j "$TOVRIN_JOBS" || status=$?
tests_end=$(date +%s)
bench/client_journey.sh 1 || status=$?
road_end=$(date +%s)
bench/desktop_start.sh --gl-check || status=$?
gl_end=$(date +%s)
scripts/fuzz.sh --build-only || status=$?
end=$(date +%s)

echo "build: $((built_end - built)) s, tests: $((tests_end - built_end)) s, program road (build included):" \
  "$((road_end - tests_end)) s, GL check: $((gl_end - road_end)) s, fuzz targets built: $((end - gl_end)) s," \
  "total: $((end - start)) s"
exit $status
