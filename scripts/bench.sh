#!/usr/bin/env bash
# Makes the optimised build (scripts/optimised-build.sh), benchmarks included, and runs
# every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/release
bash scripts/optimised-build.sh "$build" -DCORVANTA_BUILD_BENCH=ON
for program in "$build"/bench/*_bench; do
  "$program" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
