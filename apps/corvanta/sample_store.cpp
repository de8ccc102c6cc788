#include "apps/corvanta/sample_store.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/error.hpp"
#include "host/timestamp.hpp"

namespace corvanta::app {
namespace {

namespace data = mod::stock::data;

// A small deterministic generator (64-bit LCG, high bits), so that every machine writes
// the same store. Each instrument draws from a stream of its own, so that one stock's
// numbers do not depend on how many stocks came before it.
class Random {
 public:
  Random(uint64_t seed, uint64_t stream) : state_(mix(seed ^ mix(stream + 1))) {}
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 53);
  }
  double between(double low, double high) { return low + uniform() * (high - low); }
  // Roughly normal: the sum of four uniforms, centred and scaled to unit variance.
  double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }

 private:
  // Spreads nearby seeds apart before the LCG takes over (the splitmix64 finaliser).
  static uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  uint64_t state_;
};

constexpr double kLimit = 0.10;  // the daily price limit of main-board stocks
constexpr uint64_t kIndexStream = 0;

double round2(double value) { return std::round(value * 100.0) / 100.0; }

// A price the exchange derives from another, rounded half up to the fen on its decimal
// value: 9.45 * 0.9 is 8.505 and gives 8.51, though its binary product lies just below.
double exchange_round2(double value) { return std::floor(value * 100.0 + 0.5 + 1e-6) / 100.0; }

std::vector<host::Timestamp> trading_calendar(int days) {
  std::vector<host::Timestamp> dates;
  for (host::Timestamp day = host::Timestamp::of(2014, 1, 2); static_cast<int>(dates.size()) < days;
       day = day + std::chrono::hours(24)) {
    bool holiday = (day.month() == 1 && day.day() == 1) || (day.month() == 10 && day.day() <= 5);
    if (day.weekday() < 5 && !holiday) dates.push_back(day);
  }
  return dates;
}

std::string stock_code(int index) {
  return index % 2 == 0 ? fmt::format("{:06d}.SH", 600000 + index) : fmt::format("{:06d}.SZ", 1 + index);
}

host::Dict instrument(const std::string& code, const std::string& type, const std::string& symbol) {
  return host::Dict{{"order_book_id", host::Value(code)},
                    {"symbol", host::Value(symbol)},
                    {"type", host::Value(type)},
                    {"listed_date", host::Value("2005-01-04")},
                    {"de_listed_date", host::Value("0000-00-00")},
                    {"round_lot", host::Value(100)},
                    {"account_type", host::Value("STOCK")},
                    {"margin", host::Value(1.0)},
                    // The exchange by its code's suffix: "SH", "SZ".
                    {"exchange", host::Value(code.substr(code.rfind('.') + 1))}};
}

// One symbol's daily rows in the dataset's field order.
class DailyRows {
 public:
  explicit DailyRows(const std::vector<std::string>& fields) : fields_(fields) {}
  void add(const std::map<std::string, double>& row) {
    for (const std::string& field : fields_) {
      auto found = row.find(field);
      values_.push_back(found == row.end() ? 0.0 : found->second);
    }
  }
  const std::vector<double>& values() const { return values_; }

 private:
  const std::vector<std::string>& fields_;
  std::vector<double> values_;
};

// A logarithmic price path: a trend of `drift` a day and a deviation from it that is
// pulled back by `reversion` a day. Markets swing for months around their trend, yet ten
// years end near it rather than anywhere a free random walk would take them.
struct PathShape {
  double drift = 0;
  double volatility = 0;
  double reversion = 0;
  // Days of news: a jump of `jump_size` either way, which sends a stock to its limit.
  double jump_chance = 0;
  double jump_size = 0;
};

std::vector<double> log_path(size_t days, const PathShape& shape, Random& random) {
  std::vector<double> path(days);
  double deviation = 0;
  for (size_t day = 0; day < days; ++day) {
    deviation = (1 - shape.reversion) * deviation + shape.volatility * random.normal();
    if (random.uniform() < shape.jump_chance) deviation += (random.uniform() < 0.5 ? -1 : 1) * shape.jump_size;
    path[day] = shape.drift * static_cast<double>(day + 1) + deviation;
  }
  return path;
}

// The index: about 5% a year with 17% volatility.
constexpr PathShape kMarket{0.05 / 250, 0.011, 1.0 / 250, 0, 0};

struct Action {
  std::string code;
  size_t day = 0;  // the ex-date's place in the calendar
  double cash = 0;
  double split_ratio = 0;
};

// What happens to one stock's shares over the calendar: most stocks pay a cash dividend
// each year with an ex-date in June or July, and every fourth stock splits two for one
// once, somewhere in the middle half of the calendar.
struct ActionPlan {
  std::map<size_t, double> dividend_yield;  // by ex-date
  std::optional<size_t> split_day;
};

ActionPlan plan_actions(int index, const std::vector<host::Timestamp>& dates, Random& random) {
  ActionPlan plan;
  const bool pays = random.uniform() < 0.75;
  const double yield = random.between(0.005, 0.03);
  std::map<int, std::vector<size_t>> summer_days;  // by year
  for (size_t day = 1; day < dates.size(); ++day) {
    if (dates[day].month() == 6 || dates[day].month() == 7) summer_days[dates[day].year()].push_back(day);
  }
  for (const auto& [year, days] : summer_days) {
    size_t pick = days[static_cast<size_t>(random.uniform() * static_cast<double>(days.size()))];
    if (pays) plan.dividend_yield[pick] = yield;
  }
  const double split_at = random.uniform();
  if (index % 4 == 0)
    plan.split_day = dates.size() / 4 + static_cast<size_t>(split_at * static_cast<double>(dates.size() / 2));
  return plan;
}

// One day's prices, opening near the previous close and closing at the path's price,
// both kept within the day's limits where the instrument has them.
std::map<std::string, double> traded_row(double prev_close, double target, double volatility, bool limited,
                                         Random& random) {
  const double high_limit = exchange_round2(prev_close * (1 + kLimit));
  const double low_limit = exchange_round2(prev_close * (1 - kLimit));
  double open = round2(prev_close * (1 + random.normal() * volatility * 0.3));
  double close = round2(target);
  if (limited) {
    open = std::clamp(open, low_limit, high_limit);
    close = std::clamp(close, low_limit, high_limit);
  }
  double high = round2(std::max(open, close) * (1 + random.uniform() * volatility * 0.5));
  double low = round2(std::min(open, close) * (1 - random.uniform() * volatility * 0.5));
  if (limited) {
    high = std::min(high, high_limit);
    low = std::max(low, low_limit);
  }
  const double volume = std::round((1 + random.uniform()) * (limited ? 1e6 : 1e8) / 100) * 100;
  const double avg_price = round2((open + high + low + close) / 4);
  return {{"prev_close", prev_close},
          {"open", open},
          {"high", high},
          {"low", low},
          {"close", close},
          {"volume", volume},
          {"avg_price", avg_price},
          {"turnover", round2(volume * avg_price)},
          {"high_limit", limited ? high_limit : 0.0},
          {"low_limit", limited ? low_limit : 0.0}};
}

std::vector<double> index_rows(const std::vector<host::Timestamp>& dates, const std::vector<double>& market,
                               const std::vector<std::string>& fields, Random& random) {
  DailyRows rows(fields);
  double close = 3000.0;
  for (size_t day = 0; day < dates.size(); ++day) {
    auto row = traded_row(close, 3000.0 * std::exp(market[day]), kMarket.volatility, false, random);
    row["trade_date"] = static_cast<double>(dates[day].ns());
    row["factor"] = 1.0;
    close = row["close"];
    rows.add(row);
  }
  return rows.values();
}

// A stock follows the market by its beta and a path of its own; a close the day's limit
// stops is caught up on the next days. Stretches of suspension keep the previous close,
// and each ex-date lowers the previous close by the dividend, or divides it by the
// split, and the stock's path with it. The actions it books are added to `actions`.
std::vector<double> stock_rows(int index, const std::vector<host::Timestamp>& dates, const std::vector<double>& market,
                               const std::vector<std::string>& fields, Random& random, std::vector<Action>& actions) {
  const std::string code = stock_code(index);
  const double start = round2(random.between(5.0, 50.0));
  const double beta = random.between(0.7, 1.3);
  const PathShape own{random.between(-0.04, 0.06) / 250, random.between(0.01, 0.022), 1.0 / 500, 0.004, 0.12};
  const double volatility = std::hypot(beta * kMarket.volatility, own.volatility);
  const ActionPlan plan = plan_actions(index, dates, random);
  const std::vector<double> path = log_path(dates.size(), own, random);
  DailyRows rows(fields);
  double close = start;
  double scale = start;  // the path's price of a share today, after the actions so far
  int paused_left = 0;
  // The post-adjustment factor: the product over the ex-dates so far of what the day's
  // records make of a share, the close before times the shares a share becomes over the
  // close less the cash a share is paid, as the adjusted prices are reckoned from the
  // records. The previous close the exchange gives is that price rounded to the fen, which
  // the factor does not follow: a split is two shares for one, whatever the rounding.
  double factor = 1.0;
  for (size_t day = 0; day < dates.size(); ++day) {
    double prev_close = close;
    double cash = 0;
    double shares = 1;
    if (auto yield = plan.dividend_yield.find(day); yield != plan.dividend_yield.end()) {
      // A share of a few jiao pays nothing.
      cash = round2(prev_close * yield->second);
      if (cash > 0) {
        actions.push_back({code, day, cash, 0});
        prev_close = round2(prev_close - cash);
      }
    }
    if (plan.split_day == day) {
      constexpr double kSplitRatio = 0.5;  // old shares per new share: two for one
      actions.push_back({code, day, 0, kSplitRatio});
      shares = 1 / kSplitRatio;
      prev_close = exchange_round2(prev_close / shares);
    }
    scale *= prev_close / close;
    if (cash > 0 || shares != 1) factor *= close * shares / (close - cash);
    if (paused_left == 0 && random.uniform() < 0.002) paused_left = 1 + static_cast<int>(random.uniform() * 10);
    const double target = scale * std::exp(beta * market[day] + path[day]);
    std::map<std::string, double> row = traded_row(prev_close, target, volatility, true, random);
    if (paused_left > 0) {
      --paused_left;
      for (const char* price : {"open", "high", "low", "close", "avg_price"}) row[price] = prev_close;
      for (const char* amount : {"volume", "turnover"}) row[amount] = 0;
      row["is_paused"] = 1;
    }
    row["trade_date"] = static_cast<double>(dates[day].ns());
    row["factor"] = factor;
    close = row["close"];
    rows.add(row);
  }
  return rows.values();
}

// The minutes of the last days of a stock's daily rows: each day's walk opens at the
// day's open, closes at its close and stays within its low and high, and its volumes add
// up to the day's; a suspended day has none.
std::vector<double> minute_walk(const std::vector<double>& daily, const std::vector<std::string>& daily_fields,
                                size_t days, const std::vector<std::string>& fields, Random& random) {
  auto column = [&](const char* name) {
    return static_cast<size_t>(std::find(daily_fields.begin(), daily_fields.end(), name) - daily_fields.begin());
  };
  const size_t width = daily_fields.size();
  const size_t rows_count = daily.size() / width;
  constexpr int kMinutes = 240;
  DailyRows rows(fields);
  for (size_t row = rows_count - std::min(days, rows_count); row < rows_count; ++row) {
    auto at = [&](const char* name) { return daily[row * width + column(name)]; };
    if (at("is_paused") != 0) continue;
    const auto date = host::Timestamp::from_ns(static_cast<int64_t>(at("trade_date")));
    const double open = at("open");
    const double close = at("close");
    const double low = at("low");
    const double high = at("high");
    const double day_volume = at("volume");
    const double minute_volume = std::floor(day_volume / kMinutes / 100) * 100;
    // A walk from the open to the close: a random path less its own drift, plus the
    // straight line between the two prices, kept within the day's range.
    std::vector<double> path(kMinutes + 1, 0.0);
    for (int minute = 1; minute <= kMinutes; ++minute) path[minute] = path[minute - 1] + random.normal() * 0.001;
    std::vector<double> prices(kMinutes);
    for (int minute = 0; minute < kMinutes; ++minute) {
      const double done = static_cast<double>(minute + 1) / kMinutes;
      const double drifted = open + (close - open) * done + open * (path[minute + 1] - path[kMinutes] * done);
      prices[minute] = minute + 1 == kMinutes ? close : std::clamp(round2(drifted), low, high);
    }
    // The day's high and low trade in the minutes whose closes stand highest and lowest.
    const auto high_minute = std::max_element(prices.begin(), prices.end()) - prices.begin();
    const auto low_minute = std::min_element(prices.begin(), prices.end()) - prices.begin();
    double previous = open;
    for (int minute = 0; minute < kMinutes; ++minute) {
      const double price = prices[minute];
      const int clock = minute < 120 ? 9 * 60 + 31 + minute : 13 * 60 + 1 + (minute - 120);
      const double volume = minute + 1 == kMinutes ? day_volume - minute_volume * (kMinutes - 1) : minute_volume;
      const double minute_high = minute == high_minute ? high : std::max(previous, price);
      const double minute_low = minute == low_minute ? low : std::min(previous, price);
      rows.add({{"trade_date", static_cast<double>(date.with_time(clock / 60, clock % 60).ns())},
                {"open", previous},
                {"high", minute_high},
                {"low", minute_low},
                {"close", price},
                {"volume", volume},
                {"turnover", round2(volume * (previous + minute_high + minute_low + price) / 4)},
                {"factor", at("factor")}});
      previous = price;
    }
  }
  return rows.values();
}

void write_table(const std::string& data_folder, const std::string& dataset, const std::string& code,
                 const std::vector<double>& values) {
  const auto& fields = mod::zentro::utils::ZtBcolz::of(dataset).fields;
  std::string folder = data_folder + "/" + dataset;
  std::filesystem::create_directories(folder);
  std::filesystem::remove_all(folder + "/" + code);
  data::write_bars(folder + "/" + code, fields.size(), values);
}

// A dividend belongs to the holders at the close of the trading day before its ex-date
// and is paid on the ex-date, as is usual on these exchanges.
void write_actions(const std::string& path, const std::vector<Action>& actions,
                   const std::vector<host::Timestamp>& dates) {
  std::vector<host::Dict> dividends;
  std::vector<host::Dict> splits;
  for (const Action& action : actions) {
    const std::string ex_date = dates[action.day].strftime("%Y-%m-%d");
    host::Dict record{{"order_book_id", host::Value(action.code)}, {"ex_date", host::Value(ex_date)}};
    if (action.split_ratio != 0) {
      record.set("split_ratio", host::Value(action.split_ratio));
      splits.push_back(record);
    } else {
      record.set("book_closure_date", host::Value(dates[action.day - 1].strftime("%Y-%m-%d")));
      record.set("payable_date", host::Value(ex_date));
      record.set("dividend_cash_before_tax", host::Value(action.cash));
      dividends.push_back(record);
    }
  }
  data::write_dividends(path, dividends, splits, {});
}

// ---- what the research functions answer from ------------------------------------------

constexpr uint64_t kResearchStream = 1'000'003;
constexpr size_t kResearchDays = 250;  // the store's last year
constexpr int kContracts = 4;

// A futures variety: its code, exchange, name and price level.
struct Variety {
  const char* code;
  const char* exchange;
  const char* name;
  double price;
};
// One on an exchange whose volumes the research prices halve before 2020, one elsewhere.
constexpr Variety kVarieties[] = {{"RB", "上海期货交易所", "螺纹钢", 3500},
                                  {"IF", "中国金融期货交易所", "沪深300股指", 4000}};

host::Dict futures_record(const Variety& variety, const std::string& code, host::Timestamp listed,
                          host::Timestamp de_listed) {
  return host::Dict{{"order_book_id", host::Value(code)},
                    {"symbol", host::Value(std::string(variety.name) + code.substr(code.size() - 4))},
                    {"type", host::Value("futures")},
                    {"underlying_symbol", host::Value(variety.code)},
                    {"listed_date", host::Value(listed.strftime("%Y-%m-%d"))},
                    {"de_listed_date", host::Value(de_listed.strftime("%Y-%m-%d"))},
                    {"maturity_date", host::Value(de_listed.strftime("%Y-%m-%d"))},
                    {"exchange", host::Value(variety.exchange)},
                    {"futures_variety_code", host::Value(variety.code)},
                    {"futures_variety_name", host::Value(variety.name)},
                    {"transaction_fee", host::Value(0.0001)},
                    {"margin", host::Value(0.1)},
                    {"contract_multiplier", host::Value(10)},
                    {"min_price_change", host::Value(1.0)},
                    {"round_lot", host::Value(1)},
                    {"account_type", host::Value("FUTURE")}};
}

// A variety's four contracts over the last year, each de-listed a quarter after the one
// before (the last after the store ends). On each day the nearest contract with more than
// twenty days left is the main one and trades the most; the minutes of the last five
// days spread each day's volume over its bars.
void write_variety(const Variety& variety, const std::vector<host::Timestamp>& dates, const std::string& data_folder,
                   Random& random, std::vector<host::Dict>& instruments) {
  const auto& daily_fields = mod::zentro::utils::ZtBcolz::of("daily_futures").fields;
  const auto& minute_fields = mod::zentro::utils::ZtBcolz::of("minute_futures").fields;
  const size_t first = dates.size() - std::min(kResearchDays, dates.size());
  const size_t span = dates.size() - first;
  std::vector<size_t> last_day(kContracts);
  for (int k = 0; k < kContracts; ++k) last_day[k] = first + (k + 1) * span / kContracts - 1;
  const host::Timestamp beyond = dates.back() + std::chrono::hours(24 * 90);
  for (int k = 0; k < kContracts; ++k) {
    const host::Timestamp de_listed = k + 1 < kContracts ? dates[last_day[k]] : beyond;
    const std::string code = variety.code + de_listed.strftime("%y%m");
    instruments.push_back(futures_record(variety, code, dates[first], de_listed));
    DailyRows daily(daily_fields);
    DailyRows minutes(minute_fields);
    double close = variety.price * (1 + 0.01 * k);
    double open_interest = 10000;
    for (size_t day = first; day <= std::min(last_day[k], dates.size() - 1); ++day) {
      size_t main = 0;
      while (main + 1 < kContracts && last_day[main] < day + 20) ++main;
      const double prev_close = close;
      close = round2(prev_close * std::exp(random.normal() * 0.012));
      const double volume = std::round((main == static_cast<size_t>(k) ? 3 : 1) * random.between(500, 1500));
      const double change = std::round(random.normal() * 100);
      open_interest = std::max(100.0, open_interest + change);
      const double high = std::max(prev_close, close) + 2;
      const double low = std::min(prev_close, close) - 2;
      daily.add({{"trade_date", static_cast<double>(dates[day].ns())},
                 {"open", prev_close},
                 {"high", high},
                 {"low", low},
                 {"close", close},
                 {"settle", close},
                 {"prev_settle", prev_close},
                 {"prev_close", prev_close},
                 {"volume", volume},
                 {"turnover", round2(volume * close * 10)},
                 {"open_interest", open_interest},
                 {"pos_change", change},
                 {"main_contract", main == static_cast<size_t>(k) ? 1.0 : 0.0}});
      if (day + 5 < dates.size()) continue;
      for (int minute = 0; minute < 240; ++minute) {
        const int clock = minute < 120 ? 9 * 60 + 31 + minute : 13 * 60 + 1 + (minute - 120);
        const double price = round2(prev_close + (close - prev_close) * (minute + 1) / 240.0);
        minutes.add({{"trade_date", static_cast<double>(dates[day].with_time(clock / 60, clock % 60).ns())},
                     {"open", price},
                     {"high", price + 1},
                     {"low", price - 1},
                     {"close", price},
                     {"volume", std::floor(volume / 240)},
                     {"open_interest", open_interest}});
      }
    }
    write_table(data_folder, "daily_futures", code, daily.values());
    if (!minutes.values().empty()) write_table(data_folder, "minute_futures", code, minutes.values());
  }
}

// Three options of the last year: two named as the option-name pattern reads a contract
// month from, one (the last) named otherwise; the second trades nothing on every third day.
void write_options(const std::vector<host::Timestamp>& dates, const std::string& data_folder, Random& random,
                   std::vector<host::Dict>& instruments) {
  const auto& fields = mod::zentro::utils::ZtBcolz::of("daily_option").fields;
  const size_t first = dates.size() - std::min(kResearchDays, dates.size());
  const std::string month = dates.back().strftime("%y%m");
  const std::string names[] = {"510050CA" + month + "M02900", "510050PA" + month + "M02900", "50ETF购3月2900"};
  for (int k = 0; k < 3; ++k) {
    const std::string code = fmt::format("{}.SH", 10004001 + k);
    host::Dict record = instrument(code, "Option", code);
    record.set("name", host::Value(names[k]));
    record.set("listed_date", host::Value(dates[first].strftime("%Y-%m-%d")));
    instruments.push_back(record);
    DailyRows rows(fields);
    for (size_t day = first; day < dates.size(); ++day) {
      const double volume = k == 1 && day % 3 == 0 ? 0 : std::round(random.between(100, 1000));
      rows.add({{"date", static_cast<double>(dates[day].ns())},
                {"close", round2(random.between(0.05, 0.3))},
                {"volume", volume}});
    }
    write_table(data_folder, "daily_option", code, rows.values());
  }
}

// The last day's ticks of the first stock: one every three seconds of the two sessions,
// its price walking from the day's open to its close.
void write_ticks(const std::vector<double>& daily, const std::vector<std::string>& daily_fields,
                 const std::string& code, const std::string& data_folder, Random& random) {
  auto at = [&](const char* name) {
    const size_t column = std::find(daily_fields.begin(), daily_fields.end(), name) - daily_fields.begin();
    return daily[daily.size() - daily_fields.size() + column];
  };
  const auto day = host::Timestamp::from_ns(static_cast<int64_t>(at("trade_date")));
  const auto& fields = mod::zentro::utils::ZtBcolz::of("tick").fields;
  DailyRows rows(fields);
  double volume = 0;
  constexpr int kTicks = 4800;
  for (int tick = 0; tick < kTicks; ++tick) {
    const int second = tick < kTicks / 2 ? (9 * 3600 + 30 * 60) + tick * 3 : 13 * 3600 + (tick - kTicks / 2) * 3;
    const double price = round2(at("open") + (at("close") - at("open")) * (tick + 1) / kTicks);
    volume += std::round(random.between(1, 20)) * 100;
    rows.add({{"trade_date", static_cast<double>(day.with_time(second / 3600, second / 60 % 60, second % 60).ns())},
              {"prev_close", at("prev_close")},
              {"current", price},
              {"volume", volume},
              {"amount", round2(volume * price)},
              {"a1_p", price + 0.01},
              {"b1_p", price - 0.01}});
  }
  write_table(data_folder, "tick", code, rows.values());
}

}  // namespace

void write_sample_store(const std::string& root, const std::string& data_folder, const SampleStoreOptions& options) {
  if (std::filesystem::exists(root + "/instruments.pk")) {
    throw host::ValueError("{} holds a store already; remove it first to write a new one", root);
  }
  if (options.stocks < 1 || options.days < 31)
    throw host::ValueError("a sample store needs at least one stock and 31 days");
  std::filesystem::create_directories(root);
  std::vector<host::Timestamp> dates = trading_calendar(options.days);
  const auto& daily_fields = mod::zentro::utils::ZtBcolz::of("daily").fields;
  const auto& minute_fields = mod::zentro::utils::ZtBcolz::of("minute").fields;

  Random index_random(options.seed, kIndexStream);
  const std::vector<double> market = log_path(dates.size(), kMarket, index_random);
  std::vector<host::Dict> instruments{instrument("000300.SH", "INDX", "Index 300")};
  write_table(data_folder, "daily", "000300.SH", index_rows(dates, market, daily_fields, index_random));
  std::vector<Action> actions;
  for (int index = 0; index < options.stocks; ++index) {
    std::string code = stock_code(index);
    Random random(options.seed, static_cast<uint64_t>(index) + 1);
    instruments.push_back(instrument(code, "stock", "Stock " + std::to_string(index + 1)));
    std::vector<double> daily = stock_rows(index, dates, market, daily_fields, random, actions);
    write_table(data_folder, "daily", code, daily);
    if (index < options.minute_stocks) {
      write_table(data_folder, "minute", code, minute_walk(daily, daily_fields, 5, minute_fields, random));
    }
    if (index == 0) write_ticks(daily, daily_fields, code, data_folder, random);
  }
  Random research_random(options.seed, kResearchStream);
  for (const Variety& variety : kVarieties) write_variety(variety, dates, data_folder, research_random, instruments);
  write_options(dates, data_folder, research_random, instruments);
  // The calendar and the instruments come last: their presence marks a complete store.
  write_actions(root + "/dividends.pk", actions, dates);
  std::filesystem::remove_all(root + "/trading_dates.bcolz");
  data::write_trading_dates(root + "/trading_dates.bcolz", dates);
  data::write_instruments(root + "/instruments.pk", instruments);
}

}  // namespace corvanta::app
