#!/usr/bin/env bash
# Installs the client for the current user and makes it the desktop's handler of tovrin:// and
# tovrinvpn:// links (payment returns, device pairing, referral links), so a browser hands such a
# link to the program as its argument.
#   scripts/install-desktop-entry.sh [PREFIX]   default PREFIX: ~/.local
# The release build ("release" preset, production endpoints) is built first when needed. The
# program lands in PREFIX/lib/tovrin, the command in PREFIX/bin/tovrin, the entry in
# PREFIX/share/applications/tovrin.desktop and its icon in PREFIX/share/icons.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/env.sh

prefix="${1:-$HOME/.local}"
preset=release

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$TOVRIN_JOBS" --target Tovrin app
cmake --install "build/$preset" --prefix "$prefix"

applications="$prefix/share/applications"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications"
fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
  gtk-update-icon-cache -q "$prefix/share/icons/hicolor" || true
fi
# The user's choice of handler for the two schemes (written to ~/.config/mimeapps.list).
if command -v xdg-mime >/dev/null; then
  xdg-mime default tovrin.desktop x-scheme-handler/tovrin
  xdg-mime default tovrin.desktop x-scheme-handler/tovrinvpn
else
  echo "install-desktop-entry: xdg-mime not found; the desktop database alone names the handler" >&2
fi
echo "Installed: $prefix/bin/tovrin and $applications/tovrin.desktop"
