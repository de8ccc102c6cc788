#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs the tests; then builds the
# same sources with clang, runs every fuzz program briefly and checks the naming rule.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/ci
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANTA_WERROR=ON \
  -DCORVANTA_SANITIZERS=address,undefined
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The same sources with clang, and a short run of every fuzz program.
bash scripts/fuzz.sh
bash scripts/naming.sh
