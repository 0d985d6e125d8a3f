#!/usr/bin/env bash
# Timed trial of a newcomer's road, started the way they start it: scripts/run.sh on a built tree
# (backend start, client start), then the login page, guest sign-in, home, connect, disconnect,
# connect again, disconnect, profile, sign out and "Exit" in the tray, driven inside the real
# program by tools/journey_probe (which also checks that each tunnel's configuration file is
# private and is gone after a disconnect). Each round starts with a fresh data folder.
#   bench/client_journey.sh [ROUNDS]     (default 5; prints the median of each figure)
# Budgets: login page <= 2 s from scripts/run.sh; guest sign-in -> home <= 1 s; connect ->
# connected within the tunnel's own start (launch -> up as the plug-in sees it) + 100 ms.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
rounds="${1:-5}"

# How long the tunnel takes to come up as the plug-in sees it. Where the stand-in can create a TUN
# adapter (root with /dev/net/tun) the probe stamps the adapter coming up, and the plug-in sees it
# at its next scan, up to a quarter of a second later: the budget gets that scan on top. Without an
# adapter the plug-in takes a tunnel that keeps running 4 s as up.
tunnel_up_ms=4000
scan_ms=0
if [[ $(id -u) == 0 && -c /dev/net/tun ]]; then
  tunnel_up_ms=
  scan_ms=250
fi

# A built tree first: the timed rounds measure the start, not the build.
source scripts/env.sh
scripts/install-deps.sh >/dev/null
cmake --preset local >/dev/null
cmake --build --preset local -j "$TOVRIN_JOBS" >/dev/null
preload="$root/build/local/bin/trial/libtovrin_journey_preload.so"
[[ -f $preload ]] || { echo "client_journey: $preload is missing" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tovrin-journey.XXXXXX")"
[[ -n ${TOVRIN_JOURNEY_KEEP:-} ]] || trap 'rm -rf "$work"' EXIT

ms() { echo $(( ($2 - $1) / 1000000 )); }
declare -A figures
add() { figures[$1]+="$2 "; }
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for ((i = 1; i <= rounds; ++i)); do
  round="$work/$i"
  mkdir -p "$round/data" "$round/run"
  chmod 700 "$round/run"
  report="$round/report"
  start=$(date +%s%N)
  if ! env -u LC_ALL XDG_DATA_HOME="$round/data" XDG_RUNTIME_DIR="$round/run" QT_QPA_PLATFORM=offscreen \
      LANG=en_US.UTF-8 LANGUAGE=en LD_PRELOAD="$preload" TOVRIN_JOURNEY_REPORT="$report" \
      scripts/run.sh >"$round/log" 2>&1; then
    echo "client_journey: round $i: the client did not end with 0 (log: $round/log)" >&2
    cat "$report" >&2 || true
    exit 1
  fi
  declare -A at=()
  # The launch that came up is the last one before the first connected paint.
  while read -r step when; do
    at[$step]=${when##* }
    if [[ $step == tunnel-launched || $step == tunnel-relaunched ]]; then
      if [[ -z ${at[connected-painted]:-} ]]; then at[last-launch]=${when##* }
      elif [[ -z ${at[reconnected-painted]:-} ]]; then at[again-launch]=${when##* }; fi
    fi
    if [[ $step == adapter-up ]]; then
      if [[ -z ${at[connected-painted]:-} ]]; then at[up]=${when##* }
      elif [[ -z ${at[reconnected-painted]:-} ]]; then at[again-up]=${when##* }; fi
    fi
  done <"$report"
  if grep -q -E '^(failed|timed-out)' "$report"; then
    echo "client_journey: round $i: $(grep -E '^(failed|timed-out)' "$report")" >&2
    exit 1
  fi
  for step in login-painted guest-clicked name-confirmed home-painted connect-clicked tunnel-launched connected-painted \
      disconnect-clicked disconnected reconnect-clicked reconnected-painted signed-out exit; do
    [[ -n ${at[$step]:-} ]] || { echo "client_journey: round $i: no $step" >&2; cat "$report" >&2; exit 1; }
  done
  add login "$(ms "$start" "${at[login-painted]}")"
  add signin "$(ms "${at[name-confirmed]}" "${at[home-painted]}")"
  add signin_road "$(ms "${at[guest-clicked]}" "${at[home-painted]}")"
  add launch "$(ms "${at[connect-clicked]}" "${at[tunnel-launched]}")"
  add connected "$(ms "${at[connect-clicked]}" "${at[connected-painted]}")"
  # The tunnel's own start: the last launch to its adapter coming up where the stand-in makes one.
  first_up=$tunnel_up_ms again_up=$tunnel_up_ms
  if [[ -z $tunnel_up_ms ]]; then
    for step in up again-launch again-up; do
      [[ -n ${at[$step]:-} ]] || { echo "client_journey: round $i: no $step" >&2; cat "$report" >&2; exit 1; }
    done
    first_up=$(ms "${at[last-launch]}" "${at[up]}")
    again_up=$(ms "${at[again-launch]}" "${at[again-up]}")
  fi
  add tunnel_start "$first_up"
  add after_up "$(( $(ms "${at[last-launch]}" "${at[connected-painted]}") - first_up ))"
  add overhead "$(( $(ms "${at[connect-clicked]}" "${at[connected-painted]}") - first_up ))"
  add disconnect "$(ms "${at[disconnect-clicked]}" "${at[disconnected]}")"
  add again "$(( $(ms "${at[reconnect-clicked]}" "${at[reconnected-painted]}") - again_up ))"
done

printf 'rounds: %d (medians, ms)\n' "$rounds"
printf 'scripts/run.sh -> login page painted:             %5d   (budget 2000)\n' "$(median "${figures[login]}")"
printf 'guest name confirmed -> home painted:             %5d   (budget 1000)\n' "$(median "${figures[signin]}")"
printf '  guest link pressed -> home, sheets included:    %5d\n' "$(median "${figures[signin_road]}")"
printf 'first connect (smart): pressed -> tunnel launched:%5d\n' "$(median "${figures[launch]}")"
printf '  pressed -> connected painted:                   %5d\n' "$(median "${figures[connected]}")"
printf '  the tunnel'"'"'s own start (launch -> up):          %5d%s\n' "$(median "${figures[tunnel_start]}")" \
  "$([[ -n $tunnel_up_ms ]] && echo '   (taken as 4 s: no adapter here)')"
printf '  pressed -> connected, less the tunnel'"'"'s start:   %5d   (budget %d)\n' "$(median "${figures[overhead]}")" $((100 + scan_ms))
printf '  last tunnel launched -> connected, less it:     %5d\n' "$(median "${figures[after_up]}")"
printf 'connect again: pressed -> connected, less it:     %5d   (budget %d)\n' "$(median "${figures[again]}")" $((100 + scan_ms))
(( scan_ms == 0 )) || printf '  (budgets include the plug-in'"'"'s adapter scan, up to %d ms)\n' "$scan_ms"
printf 'disconnect: pressed -> disconnected, files gone:  %5d\n' "$(median "${figures[disconnect]}")"
