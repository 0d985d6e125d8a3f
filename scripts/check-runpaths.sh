#!/usr/bin/env bash
# Fails when a program or library under the given folders has a library search path (RUNPATH or
# RPATH) with an element that is empty or relative: the loader reads those against the directory
# the user started the program from, so a library planted there would be loaded first.
# Absolute elements and elements starting with $ORIGIN are fine.
#   scripts/check-runpaths.sh FOLDER...
set -euo pipefail
(( $# )) || { echo "usage: $0 FOLDER..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "check-runpaths: readelf not found (binutils)" >&2; exit 2; }

checked=0
bad=0
while IFS= read -r -d '' file; do
  # Only ELF programs and shared objects; object files and scripts carry no search path.
  header=$(LC_ALL=C readelf -h -d "$file" 2>/dev/null) || continue
  [[ $header =~ Type:[[:space:]]+(EXEC|DYN) ]] || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    [[ $line =~ \((RUNPATH|RPATH)\).*\[(.*)\]$ ]] || continue
    kind=${BASH_REMATCH[1]}
    value=${BASH_REMATCH[2]}
    # A trailing ":" makes an empty last element, which read -a would drop.
    IFS=':' read -r -a elements <<<"$value:"
    for element in "${elements[@]}"; do
      if [[ -z $element ]]; then
        echo "$file: $kind [$value] holds an empty element (the current directory)"
        bad=$((bad + 1))
      elif [[ $element != /* && $element != '$ORIGIN'* && $element != '${ORIGIN}'* ]]; then
        echo "$file: $kind [$value] holds the relative element '$element'"
        bad=$((bad + 1))
      fi
    done
  done <<<"$header"
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

(( checked )) || { echo "check-runpaths: no program or library under $*" >&2; exit 2; }
(( bad == 0 )) || exit 1
echo "check-runpaths: $checked files, every search path absolute or \$ORIGIN-based"
