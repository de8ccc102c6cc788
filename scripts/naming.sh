#!/usr/bin/env bash
# Checks the naming rule of .clang-tidy over every source of platform/ and src/, with the
# compile commands of the clang build (scripts/fuzz.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/clang}
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" "$PWD/(platform|src)/.*\.cpp$" >"$build/naming.log" 2>&1 || {
  # A run that fails before any check (no clang-tidy, no compile commands) has no warnings.
  { grep -E "warning:|error:" "$build/naming.log" || tail -n 5 "$build/naming.log"; } | sort -u | head -n 60
  echo "naming: the rule of .clang-tidy is broken (full log: $build/naming.log)"
  exit 1
}
echo "naming: clean"
