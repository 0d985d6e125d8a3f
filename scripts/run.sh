#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
#   scripts/run.sh [ARGS]               the client built against the local development backend
#                                       (tools/devserver, "local" preset); the backend is started
#                                       here and stopped when the client exits
#   scripts/run.sh --production [ARGS]  the client with the production endpoints ("release" preset)
# ARGS go to the client.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/env.sh

backend=development
args=()
for arg in "$@"; do
  case "$arg" in
    --production) backend=production ;;
    --development) backend=development ;;
    *) args+=("$arg") ;;
  esac
done
preset=local
[[ $backend == production ]] && preset=release

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$TOVRIN_JOBS"

bin="$root/build/$preset/bin"
program="$bin/Tovrin"
run_client() {
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != "offscreen" ]]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$@"
  else
    "$program" "$@"
  fi
}

if [[ $backend == production ]]; then
  run_client "${args[@]}"
  exit
fi

source scripts/devserver.sh
trap stop_devserver EXIT
trap 'exit 130' INT TERM
start_devserver "$bin" || exit 1
run_client "${args[@]}"
