#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts the client.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/env.sh

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$TOVRIN_JOBS"

program="$root/build/release/bin/Tovrin"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != "offscreen" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$@"
fi
exec "$program" "$@"
