#!/usr/bin/env bash
# Installs what the project needs and is missing; does nothing when all is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/apt-packages.txt")
# One query for all: a start on a set-up machine should not wait for the package database.
declare -A installed=()
while read -r pkg status; do
  [[ $status == "install ok installed" ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
arch="$(dpkg --print-architecture)"
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n ${installed[$pkg]:-} || -n ${installed[$pkg:$arch]:-} || -n ${installed[$pkg:all]:-} ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Font faces Debian does not package come from the npm registry, into assets/fonts/vendor.
if [[ -x "$here/install-fonts.sh" ]]; then
  "$here/install-fonts.sh"
fi
