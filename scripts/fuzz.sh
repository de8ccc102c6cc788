#!/usr/bin/env bash
# Builds the libraries, programs and libFuzzer programs with clang, under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each fuzz program for a bounded time over its
# committed seeds. A crash, a leak or a broken round trip fails the script. The tests and
# benchmarks, which gcc builds with warnings as errors in the main job, are left out: they
# were two thirds of this build's time.
# Usage: scripts/fuzz.sh [seconds per program, default 6]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-6}
build=build/clang
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANTA_WERROR=ON \
  -DCORVANTA_SANITIZERS=address,undefined \
  -DCORVANTA_BUILD_TESTS=OFF \
  -DCORVANTA_BUILD_BENCH=OFF \
  -DCORVANTA_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for program in "$build"/fuzz/*_fuzz; do
  [[ -x "$program" ]] || continue
  name=$(basename "$program" _fuzz)
  corpus="$work/$name"
  mkdir -p "$corpus"
  seeds=fuzz/seeds/$name
  [[ -d "$seeds" ]] || seeds=""
  # New inputs go to the scratch corpus; the committed seeds are only read.
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$work/$name-" "$corpus" $seeds >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: passed ($(grep -c '^#' "$work/${names[$i]}.log" || true) status lines)"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -n 40 "$work/${names[$i]}.log"
    ls "$work"/"${names[$i]}"-* 2>/dev/null | while read -r artifact; do
      echo "input: $(od -An -c "$artifact" | head -c 600)"
    done
    failed=1
  fi
done
exit "$failed"
