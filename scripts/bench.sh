#!/usr/bin/env bash
# Builds an optimised copy without sanitizers and runs every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
for program in "$build"/bench/*_bench; do
  "$program" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
