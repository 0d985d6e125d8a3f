# Sourced by the scripts that run the client against the development backend (tools/devserver).
#   start_devserver BIN_DIR [LOG]   starts it (its output to LOG when given), waits for its
#                                   hand-off and exports TOVRIN_DEV_BACKEND_FILE
#   stop_devserver            stops it and removes the hand-off
# The hand-off (URL, host name, certificate, signed mirror and its key) goes into a folder only this
# user can enter.
start_devserver() {
  devserver_dir="$(mktemp -d "${TMPDIR:-/tmp}/tovrin-devserver.XXXXXX")"
  local handoff="$devserver_dir/backend.json"
  if [[ -n "${2:-}" ]]; then
    "$1/tovrin_devserver" --handoff "$handoff" >"$2" 2>&1 &
  else
    "$1/tovrin_devserver" --handoff "$handoff" &
  fi
  devserver_pid=$!
  for _ in $(seq 100); do
    [[ -s "$handoff" ]] && break
    if ! kill -0 "$devserver_pid" 2>/dev/null; then
      echo "$(basename "$0"): the development backend did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  if [[ ! -s "$handoff" ]]; then
    echo "$(basename "$0"): the development backend wrote no hand-off" >&2
    return 1
  fi
  export TOVRIN_DEV_BACKEND_FILE="$handoff"
}

stop_devserver() {
  if [[ -n "${devserver_pid:-}" ]]; then
    kill "$devserver_pid" 2>/dev/null || true
    wait "$devserver_pid" 2>/dev/null || true
  fi
  [[ -n "${devserver_dir:-}" ]] && rm -rf "$devserver_dir"
  devserver_pid=
  devserver_dir=
}
