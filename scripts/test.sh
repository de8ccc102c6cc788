#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer (with its check of float-to-integer
# casts, which GCC leaves out of "undefined"), and runs the tests; runs the threaded
# code's tests under ThreadSanitizer and the end-to-end checks against the optimised
# build; then builds the libraries and programs with clang, runs every fuzz program
# briefly and checks the naming rule.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/ci
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANTA_WERROR=ON \
  -DCORVANTA_SANITIZERS=address,undefined,float-cast-overflow
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The code that runs on worker threads, under ThreadSanitizer: the tables and the dividend
# file read at once as a backtest starts, the parts of the result and report files, the
# refusals' reasons counted for the terminal, and
# the service client that requests may use from several threads, and the memos and module
# imports that threads may ask for at once, the gateway codecs' key caches, the local trading
# client's session with its receiver thread and its client with the push callbacks' threads, the
# research data API's first use, the broker gateway clients, whose calls and broker cache several
# threads may use at once, the stock trading API, whose order pushes arrive on those threads and
# whose link is replaced after the trading client restarts, and the real-time trade logs, whose
# long files are read in slices on workers, with the profit table that large ones make there.
tsan=build/ci-tsan
threaded=(host_workers_test corvanta_mod_stock_data_stock_bar_store_test integration_backtest_mods_test run_parted_text_test
  run_report_test run_rejection_summary_test corvanta_mod_analyser_report_test corvanta_mod_analyser_report_workbook_test
  corvanta_mod_zentro_utils_ztrpc_test corvanta_mod_zentro_utils_cachecraft_test
  corvanta_mod_zentro_utils_slothload_test corvanta_mod_tradeapi_sdk_common_encryption_test host_blocking_queue_test
  corvanta_mod_tradeapi_sdk_vdlink_test corvanta_mod_tradeapi_sdk_vdport_test
  corvanta_mod_stock_studybench_test corvanta_mod_tradeapi_sdk_gatewire_test
  corvanta_mod_tradeapi_sdk_gatewire_discovery_test corvanta_mod_tradeapi_sdk_equitygate_test
  corvanta_mod_tradeapi_api_dealdesk_test corvanta_mod_realtime_realtime_test corvanta_mod_realtime_statistics_test)
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTA_WERROR=ON -DCORVANTA_SANITIZERS=thread \
  -DCORVANTA_BUILD_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target "${threaded[@]}"
for test in "${threaded[@]}"; do "$tsan/tests/$test"; done
# A backtest of the program itself, whose result files, report and chart are written at once.
cmake --build "$tsan" -j "$jobs" --target corvanta
tsan_store=$(mktemp -d)
trap 'rm -rf "$tsan_store"' EXIT
"$tsan/apps/corvanta/corvanta" sample-store --store-home "$tsan_store" --stocks 20 --days 300 > /dev/null
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-drawing.supp" "$tsan/apps/corvanta/corvanta" backtest \
  --store-home "$tsan_store" --start 2014-01-02 --end 2015-03-31 --benchmark 000300.SH --output "$tsan_store/out" > /dev/null

# The optimised build that the main job makes, and the end-to-end checks of its program's
# daily, minute, paper and real-time runs and of its installed package.
release=build/ci-release
bash scripts/optimised-build.sh "$release" -DCORVANTA_BUILD_BENCH=OFF -DCORVANTA_WERROR=ON
/usr/bin/python3 scripts/fixtures/backtest_e2e.py "$release/apps/corvanta/corvanta" \
  "$release/examples/libma_cross_strategy.so" "$release/examples/libma_cross_lot200_strategy.so"
/usr/bin/python3 scripts/fixtures/minute_e2e.py "$release/apps/corvanta/corvanta"
# The README's paper sequence and the paper command's refused inputs.
/usr/bin/python3 scripts/fixtures/paper_e2e.py "$release/apps/corvanta/corvanta" README.md
/usr/bin/python3 scripts/fixtures/research_e2e.py "$release/apps/corvanta/corvanta"
# The README's real-time sequence and the real-time command's refused inputs.
/usr/bin/python3 scripts/fixtures/realtime_e2e.py "$release/apps/corvanta/corvanta" README.md
# Its install, and a strategy library built out of the tree against the installed package.
/usr/bin/python3 scripts/fixtures/install_e2e.py "$release"

# The libraries and programs with clang, and a short run of every fuzz program.
bash scripts/fuzz.sh
bash scripts/naming.sh
