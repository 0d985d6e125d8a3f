#!/usr/bin/env bash
# The start as a desktop user sees it: the real program (local preset, against the development
# backend on loopback) under Xvfb on the X11 platform, each run over a fresh data folder, against an
# empty 390x780 Qt window, in interleaved rounds (tools/start_probe/desktop_start.cpp). Reports
# the first real page (the login page's first frame) against the empty window's first paint, the
# resident set size then, and the CPU the window takes visible and untouched on the login page and
# on home (after a guest sign-in) and once connected, and fails when the program maps a GL driver.
#   bench/desktop_start.sh [--peer COMMAND]... [ROUNDS [IDLE_ROUNDS]]   (defaults 11 and 2; about 2 minutes)
#   bench/desktop_start.sh --gl-check                 only the GL check, no figures (scripts/test.sh
#                                                     runs it): one start to the login page and one
#                                                     to home after a guest sign-in; seconds
# Peers: other Qt 6 programs installed on this machine, named by --peer or, separated by ";", by
# TOVRIN_DESKTOP_START_PEERS, are started in the same rounds to their first window, each in a
# network of its own with loopback only, as an unprivileged user (a throwaway one made here when
# run as root), beside the empty window started the same way. Without a peer that part is skipped.
# Each run's output lands in its own folder; TOVRIN_DESKTOP_START_KEEP=1 keeps them.
# Budgets: first real page <= 2.0x the empty window; RSS at the first page <= 60 MB; visible
# idle <= 2 % of a core. Exit status: 0 measured, 1 a GL driver was mapped, 2 a run failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mode=()
peers=()
if [[ -n ${TOVRIN_DESKTOP_START_PEERS:-} ]]; then
  IFS=';' read -r -a peers <<<"$TOVRIN_DESKTOP_START_PEERS"
fi
positional=()
while (( $# )); do
  case "$1" in
    --gl-check) mode=(--gl-check); shift ;;
    --peer) peers+=("${2:?--peer needs a command}"); shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
# The GL check measures nothing: no peers beside it.
(( ${#mode[@]} )) && peers=()
rounds="${positional[0]:-11}"
idle_rounds="${positional[1]:-2}"
peer_user=tovrin-bench-peer
made_peer_user=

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
  [[ -n $made_peer_user ]] && { userdel "$peer_user" 2>/dev/null || true; }
  [[ -n ${TOVRIN_DESKTOP_START_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private X server; it names its display once it takes connections. It does not reset when its
# last client leaves: a program started during a reset could not connect.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.05
done
[[ -s "$work/display" ]] || { echo "desktop_start: Xvfb did not start (log: $work/xvfb.log)" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$work/display")"

# The peers' wrapper: loopback as the only network (a namespace of their own; the display is
# reached through its socket file), an unprivileged user, and the probe preloaded only into the
# program itself, not into the wrapper's own commands. Its folder is the one HOME lies in.
peer_args=()
wrap="$work/peer-wrap"
cat >"$wrap" <<'WRAP'
#!/bin/sh
set -e
if [ "$(id -u)" = 0 ]; then
  chown -R "$TOVRIN_PEER_USER:" "$(dirname "$HOME")"
  exec unshare --net -- sh -c 'ip link set lo up && exec setpriv --reuid="$0" --regid="$0" --clear-groups -- \
    env LD_PRELOAD="${TOVRIN_PEER_PRELOAD:-}" "$@"' "$TOVRIN_PEER_USER" "$@"
fi
exec unshare --map-root-user --net -- sh -c 'ip link set lo up && exec env LD_PRELOAD="${TOVRIN_PEER_PRELOAD:-}" "$@"' sh "$@"
WRAP
chmod 755 "$wrap"
found_peers=()
for peer in "${peers[@]}"; do
  read -r -a words <<<"$peer"
  (( ${#words[@]} )) || continue
  if command -v "${words[0]}" >/dev/null; then
    found_peers+=("$(command -v "${words[0]}") ${words[*]:1}")
  else
    echo "desktop_start: peer '${words[0]}' is not installed here; skipped" >&2
  fi
done
if (( ${#found_peers[@]} )) && [[ $(id -u) == 0 ]] && ! id "$peer_user" >/dev/null 2>&1; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$peer_user"
  made_peer_user=1
fi
export TOVRIN_PEER_USER="$peer_user"
if (( ${#found_peers[@]} )); then
  # The peers' user must reach its folders and the measuring program.
  mkdir -p "$work/rounds" "$work/check/home"
  chmod 711 "$work" "$work/rounds"
  if ! HOME="$work/check/home" "$wrap" true 2>"$work/peer-check.log"; then
    echo "desktop_start: cannot give a peer a network of its own ($(head -n1 "$work/peer-check.log")); peers skipped" >&2
    found_peers=()
  fi
fi
if (( ${#found_peers[@]} )); then
  peer_args=(--peer-wrap "$wrap")
  for peer in "${found_peers[@]}"; do peer_args+=(--peer "$peer"); done
elif (( ! ${#mode[@]} )); then
  echo "desktop_start: no peer program to compare with (--peer or TOVRIN_DESKTOP_START_PEERS); peer comparison skipped" >&2
fi

start_devserver "$bin" "$work/devserver.log" || exit 2
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$bin/tovrin_desktop_start" "${mode[@]}" --program "$bin/Tovrin" --probe "$bin/trial/libtovrin_start_probe.so" \
  --journey "$bin/trial/libtovrin_journey_preload.so" --work "$work/rounds" \
  --rounds "$rounds" --idle-rounds "$idle_rounds" "${peer_args[@]}" || status=$?
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
