// The research data API's hot paths over a store of 300 stocks and ten years: the stock
// price histories of every stock with the "pre" adjustment, the dominant contract of one
// variety on each of 250 consecutive days, as continuous series are built, and the
// futures candles of one contract: 5-minute candles of a year of minute bars with a night
// session, and week candles of ten years of daily bars.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/stock/studybench.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"

namespace {

namespace data = corvanta::mod::stock::data;
namespace sb = corvanta::mod::stock::studybench;

// Builds a synthetic market store on disk once per process, then times read calls of the research
// API against it. The first benchmark to ask for the store triggers its constructor, which puts a
// temporary home in force, writes the price tables under it, and then the dividends, trading dates
// and instruments that refer to those tables. Each benchmark makes one untimed call before its
// loop, so first-use costs stay out of the figures. Prices and volumes come from fixed formulas,
// so every run measures the same data.
constexpr int kStocks = 300;
constexpr size_t kDays = 2500;
// The futures contracts cover only the last 300 days of the calendar and end 300 / 4 = 75 days
// apart. The dominant-contract benchmark indexes into this window, so its start offset plus its
// 250 days must stay within it.
constexpr size_t kFuturesDays = 300;
constexpr int kContracts = 4;
const sb::Fields kFields{"open", "high", "low", "close", "volume"};

// Counts kept days, not calendar days, and leaves no gaps for holidays. Five of every seven days
// are kept, so 2,500 of them span 500 weeks, a little over nine and a half years.
std::vector<host::Timestamp> calendar() {
  std::vector<host::Timestamp> days;
  for (host::Timestamp day = host::Timestamp::of(2014, 1, 2); days.size() < kDays; day = day + std::chrono::hours(24)) {
    if (day.weekday() < 5) days.push_back(day);
  }
  return days;
}

// The rows of a dataset's fields, each row's values by name; unnamed fields are 0.
void write_table(const std::string& data_folder, const std::string& dataset, const std::string& code,
                 const std::vector<std::vector<std::pair<std::string, double>>>& rows) {
  // The dataset's own field list sets the column order, so callers may name values in any order. A
  // name the dataset lacks is dropped without an error.
  const auto& fields = corvanta::mod::zentro::utils::ZtBcolz::of(dataset).fields;
  std::vector<double> values;
  for (const auto& row : rows) {
    for (const std::string& field : fields) {
      double value = 0;
      for (const auto& [name, v] : row) {
        if (name == field) value = v;
      }
      values.push_back(value);
    }
  }
  std::filesystem::create_directories(data_folder + "/" + dataset);
  // The values are one flat row-major array, and the field count passed here is what splits it
  // into rows. That is why the loop above must push exactly one value per field, zeros included.
  data::write_bars(data_folder + "/" + dataset + "/" + code, fields.size(), values);
}

std::vector<host::Dict> write_stocks(const std::vector<host::Timestamp>& days, const std::string& data_folder) {
  std::vector<host::Dict> records;
  for (int stock = 0; stock < kStocks; ++stock) {
    // The same formula builds the codes of the dividends and of the price request, 600000.SH to
    // 600299.SH. Change all of them together, or the requests and dividends will no longer match
    // the tables.
    const std::string code = fmt::format("{:06d}.SH", 600000 + stock);
    records.push_back({{"order_book_id", host::Value(code)},
                       {"symbol", host::Value(code)},
                       {"type", host::Value("stock")},
                       {"listed_date", host::Value("2005-01-04")},
                       {"de_listed_date", host::Value("0000-00-00")}});
    std::vector<std::vector<std::pair<std::string, double>>> rows;
    for (size_t day = 0; day < days.size(); ++day) {
      // The stock number shifts the phase of the wave, so neighbouring stocks differ on a given
      // day while each close stays between 9 and 11. Open, high and low are set around it so that
      // low < open < close < high.
      const double close = 10 + std::sin(static_cast<double>(day + stock) * 0.01);
      // Nanosecond times of this size exceed the 53 bits a double holds exactly; neighbouring
      // doubles are 256 apart here. Whole minutes survive the cast because 60,000,000,000 is a
      // multiple of 256, but finer times might be rounded.
      rows.push_back({{"trade_date", static_cast<double>(days[day].ns())},
                      {"open", close - 0.1},
                      {"high", close + 0.2},
                      {"low", close - 0.2},
                      {"close", close},
                      {"volume", 1e6}});
    }
    write_table(data_folder, "daily", code, rows);
  }
  return records;
}

std::vector<host::Dict> write_futures(const std::vector<host::Timestamp>& days, const std::string& data_folder) {
  std::vector<host::Dict> records;
  const size_t first = days.size() - kFuturesDays;
  for (int k = 0; k < kContracts; ++k) {
    // Multiplying before dividing keeps the split exact. With 2,500 days, first is 2200 and the
    // contracts end at indexes 2274, 2349, 2424 and 2499.
    const size_t last = first + (k + 1) * kFuturesDays / kContracts - 1;
    // The code carries the year and month of the contract's last day. Ends lie 15 weeks apart, so
    // no two contracts share a code and overwrite each other's table.
    const std::string code = "RB" + days[last].strftime("%y%m");
    records.push_back({{"order_book_id", host::Value(code)},
                       {"symbol", host::Value(code)},
                       {"type", host::Value("futures")},
                       {"underlying_symbol", host::Value("RB")},
                       {"exchange", host::Value("上海期货交易所")},
                       {"listed_date", host::Value(days[first].strftime("%Y-%m-%d"))},
                       {"de_listed_date", host::Value(days[last].strftime("%Y-%m-%d"))}});
    std::vector<std::vector<std::pair<std::string, double>>> rows;
    // All contracts start on the same day and differ only in their end, so they hold 75, 150, 225
    // and 300 rows, and fewer of them trade as the window goes on.
    for (size_t day = first; day <= last; ++day) {
      const bool main = last > day + 20 && (k == 0 || first + k * kFuturesDays / kContracts + 20 > day);
      // Contracts trading on the same day never tie on volume, as k shifts the remainder by less
      // than 11. On day 2200 the volumes are 1000, 1037, 1074 and 1111; on day 2203 the remainders
      // are 10, 0, 1 and 2, so the first contract leads with 1370.
      rows.push_back({{"trade_date", static_cast<double>(days[day].ns())},
                      {"close", 3500},
                      {"volume", static_cast<double>(1000 + 37 * ((day * 7 + k) % 11))},
                      {"main_contract", main ? 1.0 : 0.0}});
    }
    write_table(data_folder, "daily_futures", code, rows);
  }
  return records;
}

// The candle contract: daily bars on every day of the calendar, and over its last 245
// days minute bars of a day session with the 10:15 pause and the lunch break and a night
// session that runs to 02:30, 555 a day.
constexpr const char* kCandleCode = "IF2307";
constexpr size_t kMinuteDays = 245;

// Both ends of a span are included, giving 75 + 60 + 90 + 330 = 555 minutes. They count from
// midnight and must stay ascending, since the rows are written in this order.
std::vector<int> session_minutes() {
  std::vector<int> minutes;
  auto span = [&](int first, int last) {
    for (int m = first; m <= last; ++m) minutes.push_back(m);
  };
  span(9 * 60 + 1, 10 * 60 + 15);
  span(10 * 60 + 31, 11 * 60 + 30);
  span(13 * 60 + 31, 15 * 60);
  // Hours past 24 carry the night session into the next calendar date: minute 1590 added to a day
  // is 02:30 the day after. That is still before the next day's 09:01, so times keep rising across
  // days.
  span(21 * 60 + 1, 26 * 60 + 30);
  return minutes;
}

host::Dict write_candle_contract(const std::vector<host::Timestamp>& days, const std::string& data_folder) {
  std::vector<std::vector<std::pair<std::string, double>>> daily;
  for (size_t day = 0; day < days.size(); ++day) {
    // The daily closes swing between 3900 and 4100 and are made independently of the minute bars
    // below, so the two tables do not agree on prices.
    const double close = 4000 + 100 * std::sin(static_cast<double>(day) * 0.03);
    daily.push_back({{"trade_date", static_cast<double>(days[day].ns())},
                     {"open", close - 3},
                     {"high", close + 9},
                     {"low", close - 11},
                     {"close", close},
                     {"volume", 5000},
                     {"turnover", close * 5000},
                     {"open_interest", 9000}});
  }
  write_table(data_folder, "daily_futures", kCandleCode, daily);
  std::vector<std::vector<std::pair<std::string, double>>> minutes;
  double price = 4000;
  for (size_t day = days.size() - kMinuteDays; day < days.size(); ++day) {
    for (int minute : session_minutes()) {
      // The row count is read before the push, so the first step is sin(0) and the first close is
      // 4000. The steps largely cancel out, which keeps the price within about 3 of 4000 however
      // many bars are added.
      price += std::sin(static_cast<double>(minutes.size()) * 0.7);
      const host::Timestamp time = days[day] + std::chrono::minutes(minute);
      minutes.push_back({{"trade_date", static_cast<double>(time.ns())},
                         {"open", price - 0.4},
                         {"high", price + 1},
                         {"low", price - 1},
                         {"close", price},
                         {"volume", 10},
                         {"turnover", price * 10},
                         {"open_interest", 9000}});
    }
  }
  write_table(data_folder, "minute_futures", kCandleCode, minutes);
  return {{"order_book_id", host::Value(kCandleCode)},
          {"symbol", host::Value(kCandleCode)},
          {"type", host::Value("futures")},
          {"underlying_symbol", host::Value("IF")},
          {"exchange", host::Value("中国金融期货交易所")},
          {"listed_date", host::Value(days.front().strftime("%Y-%m-%d"))},
          {"de_listed_date", host::Value(days.back().strftime("%Y-%m-%d"))}};
}

// The store under a temporary home that the settings point at for the process.
struct Store {
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "research-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable string, which afterwards holds
    // the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    home = pattern;
    // The lookup captures this, so a Store must not be copied or moved once built; the static in
    // store() keeps it in place.
    setting.emplace([this](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    });
    // The override must be in force before the paths are read below, or the tables would be
    // written outside the temporary home.
    in_force.emplace(*setting);
    const auto& paths = corvanta::mod::zentro::setting();
    const std::string root = paths.INFO_PATH + "/stock";
    std::filesystem::create_directories(root);
    days = calendar();
    std::vector<host::Dict> records = write_stocks(days, paths.DATA_PATH);
    for (host::Dict& record : write_futures(days, paths.DATA_PATH)) records.push_back(std::move(record));
    records.push_back(write_candle_contract(days, paths.DATA_PATH));
    // A cash dividend a year for every stock, so that "pre" has factors to apply.
    std::vector<host::Dict> dividends;
    for (int stock = 0; stock < kStocks; ++stock) {
      // Starting at 120 keeps day - 1 valid for the book closure date. The steps 120, 370, up to
      // 2370 give ten dividends a stock, 3,000 records in all.
      for (size_t day = 120; day < days.size(); day += 250) {
        dividends.push_back({{"order_book_id", host::Value(fmt::format("{:06d}.SH", 600000 + stock))},
                             {"ex_date", host::Value(days[day].strftime("%Y-%m-%d"))},
                             {"book_closure_date", host::Value(days[day - 1].strftime("%Y-%m-%d"))},
                             {"dividend_cash_before_tax", host::Value(0.1)}});
      }
    }
    data::write_dividends(root + "/dividends.pk", dividends, {}, {});
    data::write_trading_dates(root + "/trading_dates.bcolz", days);
    data::write_instruments(root + "/instruments.pk", records);
    for (int stock = 0; stock < kStocks; ++stock) codes.push_back(fmt::format("{:06d}.SH", 600000 + stock));
  }
  ~Store() { std::filesystem::remove_all(home); }

  std::string home;
  // Members are destroyed in reverse order, so the override goes before the setting it was made
  // from, and the setting before the home its lookup reads.
  std::optional<corvanta::mod::zentro::Setting> setting;
  std::optional<corvanta::mod::zentro::SettingOverride> in_force;
  std::vector<host::Timestamp> days;
  sb::Codes codes;
};

Store& store() {
  static Store made;
  return made;
}

void BM_ResearchPriceStock(benchmark::State& state) {
  const sb::Codes& codes = store().codes;
  const sb::PriceStockOptions options{.fre_step = "1d", .fields = kFields, .bar_count = 0, .fq = "pre"};
  // The data source is built, and the tables read, before the timing starts.
  sb::get_price_stock(codes, "", "", options);
  for (auto _ : state) benchmark::DoNotOptimize(sb::get_price_stock(codes, "", "", options));
  // Counts the values requested, not the bytes stored: 300 stocks x 2,500 days x 5 fields x 8
  // bytes is 30 MB an iteration.
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * codes.size() * kDays * kFields.size() * sizeof(double)));
}
BENCHMARK(BM_ResearchPriceStock)->Unit(benchmark::kMillisecond);

void BM_ResearchFuturesDominate250Days(benchmark::State& state) {
  const std::vector<host::Timestamp>& days = store().days;
  // Starts 20 days into the futures window, so the first query has earlier rows behind it. The
  // indexes run from 2220 to 2469, inside the last contract's life.
  const size_t first = days.size() - kFuturesDays + 20;
  sb::get_futures_dominate("RB", days[first]);
  for (auto _ : state) {
    for (size_t day = first; day < first + 250; ++day)
      benchmark::DoNotOptimize(sb::get_futures_dominate("RB", days[day]));
  }
}
BENCHMARK(BM_ResearchFuturesDominate250Days)->Unit(benchmark::kMillisecond);

const sb::Fields kCandleFields{"open", "high", "low", "close", "volume", "turnover", "open_interest"};

// Every 5-minute candle of the year of minute bars, up to the last bar (the newest candle
// is complete, so the whole history is one request): about 136,000 bars of 7 fields read
// and grouped.
void BM_CandleFiveMinutesContractYear(benchmark::State& state) {
  sb::CandleOptions options{store().days.back().strftime("%Y%m%d") + " 15:00", "5m"};
  options.fields = kCandleFields;
  const auto first = sb::get_candle_stick_future(sb::Securities(kCandleCode), options);
  // The empty check comes first, so the optional is only read when it holds a value. After
  // SkipWithError the timed loop runs no iterations.
  if (!first || std::get<host::Frame>(*first).rows() == 0) state.SkipWithError("no candles");
  for (auto _ : state) benchmark::DoNotOptimize(sb::get_candle_stick_future(sb::Securities(kCandleCode), options));
  const int64_t bars = static_cast<int64_t>(kMinuteDays * session_minutes().size());
  state.counters["bars/s"] =
      benchmark::Counter(static_cast<double>(bars), benchmark::Counter::kIsIterationInvariantRate);
  // Takes one double more than the seven requested fields, 64 bytes a bar, so 135,975 bars make
  // 8,702,400 bytes an iteration.
  state.SetBytesProcessed(state.iterations() * bars *
                          static_cast<int64_t>((kCandleFields.size() + 1) * sizeof(double)));
}
BENCHMARK(BM_CandleFiveMinutesContractYear)->Unit(benchmark::kMillisecond);

// The last 520 week candles of ten years of daily bars.
void BM_CandleWeeksTenYears(benchmark::State& state) {
  sb::CandleOptions options{store().days.back().strftime("%Y%m%d"), "week"};
  options.fields = kCandleFields;
  // More weeks than the data holds: 2,500 weekdays from a Thursday touch 501 calendar weeks, the
  // first and last of them partial. The count therefore does not cut the history short, and the
  // check below can expect at least 500 rows.
  options.bar_count = 520;
  const auto first = sb::get_candle_stick_future(sb::Securities(kCandleCode), options);
  if (!first || std::get<host::Frame>(*first).rows() < 500) state.SkipWithError("too few week candles");
  for (auto _ : state) benchmark::DoNotOptimize(sb::get_candle_stick_future(sb::Securities(kCandleCode), options));
  // The rate counts the daily bars grouped, not the week candles returned.
  state.counters["bars/s"] =
      benchmark::Counter(static_cast<double>(kDays), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CandleWeeksTenYears)->Unit(benchmark::kMillisecond);

}  // namespace
