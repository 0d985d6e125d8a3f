#!/usr/bin/env bash
# Font faces Debian does not package, taken from the npm registry's font packages into
# assets/fonts/vendor. Pinned versions; does nothing when every face is already there.
# The client never downloads fonts at run time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$root/assets/fonts/vendor"

# package@version  folder-in-package  file
faces=(
  "@expo-google-fonts/space-grotesk@0.4.1 400Regular SpaceGrotesk_400Regular.ttf"
  "@expo-google-fonts/space-grotesk@0.4.1 500Medium SpaceGrotesk_500Medium.ttf"
  "@expo-google-fonts/space-grotesk@0.4.1 600SemiBold SpaceGrotesk_600SemiBold.ttf"
  "@expo-google-fonts/space-grotesk@0.4.1 700Bold SpaceGrotesk_700Bold.ttf"
  "@expo-google-fonts/roboto-mono@0.4.2 400Regular RobotoMono_400Regular.ttf"
  "@expo-google-fonts/roboto-mono@0.4.2 500Medium RobotoMono_500Medium.ttf"
)

missing=0
for face in "${faces[@]}"; do
  read -r _ _ file <<<"$face"
  [[ -s "$dest/$file" ]] || missing=1
done
((missing)) || exit 0

if ! command -v npm >/dev/null; then
  echo "install-fonts: npm is missing; install the 'npm' package" >&2
  exit 1
fi

mkdir -p "$dest"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
declare -A unpacked=()
for face in "${faces[@]}"; do
  read -r pkg folder file <<<"$face"
  [[ -s "$dest/$file" ]] && continue
  if [[ -z "${unpacked[$pkg]:-}" ]]; then
    dir="$work/${#unpacked[@]}"
    mkdir -p "$dir"
    (cd "$dir" && npm pack --silent "$pkg" >/dev/null && tar xzf ./*.tgz)
    unpacked[$pkg]="$dir/package"
  fi
  src="${unpacked[$pkg]}/$folder/$file"
  [[ -s "$src" ]] || { echo "install-fonts: $file not found in $pkg" >&2; exit 1; }
  install -m 0644 "$src" "$dest/$file.tmp"
  mv "$dest/$file.tmp" "$dest/$file"
done
# Licence texts travel with the faces.
for pkg in "${!unpacked[@]}"; do
  name="${pkg#@expo-google-fonts/}"; name="${name%@*}"
  for lic in "${unpacked[$pkg]}"/LICENSE* "${unpacked[$pkg]}"/*/OFL.txt; do
    [[ -f "$lic" ]] && install -m 0644 "$lic" "$dest/${name}-$(basename "$lic")"
  done
done
echo "install-fonts: faces in $dest"
