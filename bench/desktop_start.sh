#!/usr/bin/env bash
# The start as a desktop user sees it: the real program (local preset, against the development
# backend on loopback) under Xvfb on the X11 platform, each run over a fresh data folder, against an
# empty 390x780 Qt window, in interleaved rounds (tools/start_probe/desktop_start.cpp). Reports
# the first real page (the login page's first frame) against the empty window's first paint, the
# resident set size then, and the CPU the window takes visible and untouched on the login page and
# on home (after a guest sign-in) and once connected, and fails when the program maps a GL driver.
#   bench/desktop_start.sh [ROUNDS [IDLE_ROUNDS]]     (defaults 11 and 2; about 2 minutes)
#   bench/desktop_start.sh --gl-check                 only the GL check, no figures (scripts/test.sh
#                                                     runs it): one start to the login page and one
#                                                     to home after a guest sign-in; seconds
# Each run's output lands in its own folder; TOVRIN_DESKTOP_START_KEEP=1 keeps them.
# Budgets: first real page <= 2.5x the empty window; RSS at the first page <= 60 MB; visible
# idle <= 2 % of a core. Exit status: 0 measured, 1 a GL driver was mapped, 2 a run failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mode=()
if [[ ${1:-} == --gl-check ]]; then
  mode=(--gl-check)
  shift
fi
rounds="${1:-11}"
idle_rounds="${2:-2}"

source scripts/env.sh
scripts/install-deps.sh >/dev/null
cmake --preset local >/dev/null
cmake --build --preset local -j "$TOVRIN_JOBS" >/dev/null
bin="$root/build/local/bin"
for file in "$bin/Tovrin" "$bin/tovrin_desktop_start" "$bin/trial/libtovrin_start_probe.so" \
    "$bin/trial/libtovrin_journey_preload.so"; do
  [[ -e $file ]] || { echo "desktop_start: $file is missing" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tovrin-desktop-start.XXXXXX")"
source scripts/devserver.sh
xvfb=
cleanup() {
  stop_devserver
  [[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  [[ -n ${TOVRIN_DESKTOP_START_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private X server; it names its display once it takes connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.05
done
[[ -s "$work/display" ]] || { echo "desktop_start: Xvfb did not start (log: $work/xvfb.log)" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$work/display")"

start_devserver "$bin" "$work/devserver.log" || exit 2
"$bin/tovrin_desktop_start" "${mode[@]}" --program "$bin/Tovrin" --probe "$bin/trial/libtovrin_start_probe.so" \
  --journey "$bin/trial/libtovrin_journey_preload.so" --work "$work/rounds" \
  --rounds "$rounds" --idle-rounds "$idle_rounds"
