#!/usr/bin/env bash
# The main job on a fresh machine: installs what the build needs, makes the optimised
# build of the program (scripts/optimised-build.sh), writes the sample store when it is
# missing, and runs the example backtest over it, printing its summary. Results go to
# build/release-output: the result files, the report folder ma_cross/ and the chart
# ma_cross.png.
# CORVANTA_STORE_HOME picks another store home (its .ztquant folder holds the store).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/optimised-build.sh build/release -DCORVANTA_BUILD_BENCH=OFF

home="${CORVANTA_STORE_HOME:-$PWD/build/sample-home}"
# A sample store of this script's that an earlier version wrote, with codes of other
# suffixes, is written anew; a store of one's own is never touched.
if [[ -z "${CORVANTA_STORE_HOME:-}" && ! -f "$home/.ztquant/ztdata/daily/000300.SH/meta/sizes" ]]; then
  rm -rf "$home"
fi
if [[ ! -f "$home/.ztquant/ztquant/stock/instruments.pk" ]]; then
  build/release/apps/corvanta/corvanta sample-store --store-home "$home"
fi
build/release/apps/corvanta/corvanta backtest --store-home "$home" --strategy ma_cross \
  --start 2014-01-02 --end 2024-12-31 --benchmark 000300.SH --output build/release-output
