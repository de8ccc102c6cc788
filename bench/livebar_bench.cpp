// Live stock minutes: one stock's day of 240 minute quotes (GB2312 XML) read by the stock
// request, each row repaired against the last held bar, and appended behind 10,000 held
// bars of 13 columns (1 MB copied), with the quote service answered in-process, and
// through the loopback fake relay and the real service client.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/livebridge.hpp"
#include "corvanta/mod/stock/data/livequote.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "host/timestamp.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace fs = std::filesystem;
namespace lb = corvanta::mod::stock::data::livebridge;
namespace lq = corvanta::mod::stock::data::livequote;

// The order of these 13 names is the column order of the held bars, the seed record and the merge,
// so all three must be given this same list.
const lb::FieldList kFields{"trade_date", "open",      "high",       "low",       "close",      "volume",  "turnover",
                            "high_limit", "low_limit", "prev_close", "avg_price", "quote_rate", "amp_rate"};

// Builds the held bars row by row in one flat vector: 10,000 rows of 13 doubles, 130,000 values. A
// cell is row + 0.5 * column, so row 2, column 3 holds 3.5, and the trade_date column holds the
// row numbers 0 to 9999.
lb::BarArrayPtr held_bars() {
  auto held = std::make_shared<lb::BarArray>();
  held->columns = kFields.size();
  for (int row = 0; row < 10000; ++row)
    for (size_t column = 0; column < kFields.size(); ++column) held->values.push_back(row + 0.5 * column);
  return held;
}

// What the stock minute getter does once the seed is made: fetch, repair, merge.
size_t fetch_and_merge(const lb::BarArrayPtr& held) {
  host::Dict seed = lb::seed_record(kFields, *held);
  // The field list has no order_book_id, so the stock's code is added to the seed by hand.
  seed.set("order_book_id", "000001.SZ");
  lb::StockRepair repair(seed, {"0930"});
  auto instrument = std::make_shared<const lq::Instrument>(
      host::Dict{{"order_book_id", "000001.SZ"}, {"type", "stock"}, {"market_hq", "SZ"}, {"symbol_hq", "000001"}});
  // The callback holds the repair by reference, so the repair has to outlive the request and the
  // fetch that runs it.
  lq::StockBaseDataRequest request(
      instrument, {}, [&](host::Dict row, const host::Dict* previous) { return repair(std::move(row), *previous); });
  lq::LiveQuote fetcher(ztquant::system_log(), request);
  lq::QuoteTable table =
      fetcher.get_livequote(host::Timestamp::of(2023, 1, 5, 9, 31), host::Timestamp::of(2023, 1, 5), "minute");
  // Returning the row count gives the caller's DoNotOptimize a result that depends on the whole
  // chain.
  return lb::merge_bars(held, kFields, table, "trade_date", false)->rows();
}

// Raises the threshold so that lesser records do not add to the timings; each benchmark calls
// reset_loggers at its end to undo it.
void quiet_logs() { ztquant::set_log_level(ztquant::LogLevel::ERROR); }

void BM_LiveBarStockDayInProcess(benchmark::State& state) {
  quiet_logs();
  host::Value reply = host::Bytes{test_support::read_fixture("livequote/stock_day_of_minutes.payload")};
  // The relay ignores its arguments and returns a copy of the same reply on each call, so the file
  // is read once, outside the timed loop.
  lq::TessmarRequest relay = [&](const host::Dict&) { return reply; };
  lq::QuoteRelayOverride use_relay(relay);
  lb::BarArrayPtr held = held_bars();
  for (auto _ : state) benchmark::DoNotOptimize(fetch_and_merge(held));
  state.counters["reply_bytes"] = static_cast<double>(reply.as_bytes().data.size());
  ztquant::reset_loggers();
}
BENCHMARK(BM_LiveBarStockDayInProcess)->Unit(benchmark::kMillisecond);

void BM_LiveBarStockDayThroughLoopbackRelay(benchmark::State& state) {
  quiet_logs();
  const fs::path home = fs::temp_directory_path() / "corvanta-livebar-bench";
  fs::create_directories(home / ".ztquant");
  // The stream is a temporary, closed at the end of this statement, so the token is on disk before
  // anything looks for it.
  std::ofstream(home / ".ztquant" / "auth") << "refresh-0";
  // Only HOME is answered, and with the temporary folder, so the user's own settings and token
  // stay out of the run.
  corvanta::mod::zentro::Setting setting(
      corvanta::mod::zentro::EnvLookup([&](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return home.string();
        return std::nullopt;
      }));
  corvanta::mod::zentro::SettingOverride use_setting(setting);
  // A token cached earlier in the process would not belong to this server; the second clearing,
  // after the loop, keeps access-1 from later benchmarks.
  corvanta::mod::zentro::utils::clear_token_cache();
  test_support::FakeHttpServer server;
  server.reply("/login", {200, R"({"meta": {"code": 200}, "data": {"token": "access-1"}})", "application/json", 0});
  server.reply("/api/sdk_tessmar_request",
               {200, test_support::read_fixture("livequote/stock_day_of_minutes.bin"), "application/octet-stream", 0});
  corvanta::mod::zentro::utils::APIClient client("utf-8", server.base_url());
  // The lambda holds the client by reference, and the locals are destroyed in reverse order: the
  // override goes first, then the relay, the client and the server.
  lq::TessmarRequest relay = [&](const host::Dict& kwargs) { return lq::tessmar_request(client, kwargs); };
  lq::QuoteRelayOverride use_relay(relay);
  lb::BarArrayPtr held = held_bars();
  for (auto _ : state) benchmark::DoNotOptimize(fetch_and_merge(held));
  corvanta::mod::zentro::utils::clear_token_cache();
  fs::remove_all(home);
  ztquant::reset_loggers();
}
BENCHMARK(BM_LiveBarStockDayThroughLoopbackRelay)->Unit(benchmark::kMillisecond);

}  // namespace
