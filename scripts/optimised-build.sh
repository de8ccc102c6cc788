#!/usr/bin/env bash
# Makes the optimised build in the folder named by $1 (build/release by default), further
# arguments going to its configure step. The build is optimised across its libraries as
# it links, and by the profile of a training run: a first build, made to count where the
# program goes, writes the sample store and runs the example backtest over it without
# the report, then the example's minute backtest over two weeks of minute tables added to
# the store (scripts/training_minutes.py), and the second build is optimised for what
# those backtests did. The training runs again only when the counting program has changed.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
shift || true
training="$build-training"
# Absolute, as the compiler writes and reads it from within the build folders, whether
# the build folder was given relative or absolute.
profile="$(realpath -m "$training/profile")"
# Made when a training run has ended well: a run that failed leaves a profile too.
trained_stamp="$training/profile-complete"
program="$training/apps/corvanta/corvanta"
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCORVANTA_BUILD_TESTS=OFF)

cmake -S . -B "$training" "${configure[@]}" -DCORVANTA_BUILD_BENCH=OFF -DCORVANTA_PROFILE=generate \
  -DCORVANTA_PROFILE_DIR="$profile" > /dev/null
made_before=$(stat -c %y "$program" 2> /dev/null || true)
cmake --build "$training" -j "$(nproc)" --target corvanta
trained=false
if [[ ! -f "$trained_stamp" || "$made_before" != "$(stat -c %y "$program")" ]]; then
  # A sample store an earlier version wrote, with codes of other suffixes, is written anew.
  if [[ ! -f "$training/home/.ztquant/ztdata/daily/000300.SH/meta/sizes" ]]; then
    rm -rf "$training/home"
    "$program" sample-store --store-home "$training/home" > /dev/null
  fi
  # Only the backtests count. The daily one runs as long as the example: in a shorter run
  # the start-up weighs more, and the profile then serves the day loop less well.
  rm -rf "$profile" "$trained_stamp" "$training/output" "$training/output-minutes"
  if ! "$program" backtest --store-home "$training/home" --strategy ma_cross --start 2014-01-02 --end 2024-12-31 \
    --benchmark 000300.SH --no-report --no-chart --output "$training/output" > /dev/null 2> "$training/run.log"; then
    tail -n 5 "$training/run.log" >&2
    exit 1
  fi
  # The minute loop too, whose branches the daily run leaves untrained: with it the
  # 18-million-bar minute run of bench/minute_bench.cpp took 5.1-6.0 s against 5.7-6.4 s
  # (five runs of each in turn; the strategy's calls 6% fewer instructions), the daily
  # example unchanged (its count of instructions moves by 3% either way between two
  # trainings of one program). Two months of minutes cost the daily example 5% more.
  /usr/bin/python3 scripts/training_minutes.py "$training/home" 2023-08-21 2023-09-01
  if ! "$program" backtest --store-home "$training/home" --strategy ma_cross --frequency 1m --start 2023-08-21 \
    --end 2023-09-01 --benchmark 000300.SH --no-report --no-chart --output "$training/output-minutes" > /dev/null \
    2> "$training/run.log"; then
    tail -n 5 "$training/run.log" >&2
    exit 1
  fi
  touch "$trained_stamp"
  trained=true
fi

cmake -S . -B "$build" "${configure[@]}" -DCORVANTA_PROFILE=use -DCORVANTA_PROFILE_DIR="$profile" "$@" > /dev/null
# After a new training every object is made again: its profile is new although its
# source may not be.
if [[ "$trained" == true ]]; then cmake --build "$build" --target clean; fi
cmake --build "$build" -j "$(nproc)"
