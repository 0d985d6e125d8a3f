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

# The hand-off (URL, host name, certificate) goes into a folder only this user can enter.
handoff_dir="$(mktemp -d "${TMPDIR:-/tmp}/tovrin-devserver.XXXXXX")"
handoff="$handoff_dir/backend.json"
"$bin/tovrin_devserver" --handoff "$handoff" &
devserver=$!
stop_devserver() {
  kill "$devserver" 2>/dev/null || true
  wait "$devserver" 2>/dev/null || true
  rm -rf "$handoff_dir"
}
trap stop_devserver EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  [[ -s "$handoff" ]] && break
  if ! kill -0 "$devserver" 2>/dev/null; then
    echo "run.sh: the development backend did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ ! -s "$handoff" ]]; then
  echo "run.sh: the development backend wrote no hand-off" >&2
  exit 1
fi

export TOVRIN_DEV_BACKEND_FILE="$handoff"
run_client "${args[@]}"
