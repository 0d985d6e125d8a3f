#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (clang, AddressSanitizer and UndefinedBehaviorSanitizer), built in
# build/fuzz with the shared compiler cache, then each run for a while from the seeds of
# fuzz/make_seeds.py.
#   scripts/fuzz.sh [--build-only] [TARGET...]   (default: every target)
# TOVRIN_FUZZ_SECONDS: how long each target runs (default 600). What a run finds stays in
# build/fuzz/corpus/<target>; a crash leaves its input in build/fuzz/findings and fails the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_only=false
if [[ ${1:-} == --build-only ]]; then
  build_only=true
  shift
fi
seconds="${TOVRIN_FUZZ_SECONDS:-600}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

source scripts/env.sh
scripts/install-deps.sh >/dev/null
build="$root/build/fuzz"
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DTOVRIN_FUZZ=ON -DTOVRIN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$TOVRIN_JOBS" --target "${targets[@]}"
$build_only && exit 0

seeds="$build/seeds"
python3 fuzz/make_seeds.py "$seeds" >/dev/null
mkdir -p "$build/findings"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  inputs=("$corpus")
  [[ -d $seeds/$target ]] && inputs+=("$seeds/$target")
  echo "fuzz: $target for $seconds s"
  "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" "${inputs[@]}" || status=$?
done
exit $status
