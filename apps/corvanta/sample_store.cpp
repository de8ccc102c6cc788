#include "sample_store.hpp"

#include <cmath>
#include <filesystem>
#include <map>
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
// the same store.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 53);
  }
  // Roughly normal: the sum of four uniforms, centred and scaled to unit variance.
  double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }

 private:
  uint64_t state_;
};

double round2(double value) { return std::round(value * 100.0) / 100.0; }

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
  return index % 2 == 0 ? fmt::format("{:06d}.XSHG", 600000 + index) : fmt::format("{:06d}.XSHE", 1 + index);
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
                    {"exchange", host::Value(code.substr(code.size() - 4))}};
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

struct Action {
  std::string code;
  host::Timestamp ex_date;
  double cash = 0;
  double split_ratio = 0;
};

// A random walk with daily limits of 10%, stretches of suspension, and the price drop of
// each ex-date; the actions it draws are added to `actions`.
std::vector<double> daily_walk(int index, const std::vector<host::Timestamp>& dates, Random& random,
                               const std::vector<std::string>& fields, std::vector<Action>& actions, bool is_index) {
  DailyRows rows(fields);
  double close = is_index ? 3000.0 : round2(5.0 + random.uniform() * 45.0);
  double volatility = is_index ? 0.012 : 0.015 + random.uniform() * 0.02;
  // Half the variance offsets the walk's downward pull, so prices neither melt nor soar.
  double drift = volatility * volatility / 2 + (is_index ? 0.0001 : (random.uniform() - 0.5) * 0.0004);
  int paused_left = 0;
  for (size_t day = 0; day < dates.size(); ++day) {
    double prev_close = close;
    // A cash dividend each June for every tenth stock, and one split of the first stock.
    if (!is_index && dates[day].month() == 6 && day > 0 && dates[day - 1].month() == 5 && index % 10 == 0) {
      double cash = round2(prev_close * 0.02);
      actions.push_back({stock_code(index), dates[day], cash, 0});
      prev_close = round2(prev_close - cash);
    }
    if (!is_index && index == 0 && day == dates.size() / 2) {
      actions.push_back({stock_code(index), dates[day], 0, 0.5});
      prev_close = round2(prev_close / 2);
    }
    double high_limit = round2(prev_close * 1.1);
    double low_limit = round2(prev_close * 0.9);
    if (!is_index && paused_left == 0 && random.uniform() < 0.002)
      paused_left = 1 + static_cast<int>(random.uniform() * 10);
    std::map<std::string, double> row{{"trade_date", static_cast<double>(dates[day].ns())},
                                      {"prev_close", prev_close},
                                      {"high_limit", is_index ? 0.0 : high_limit},
                                      {"low_limit", is_index ? 0.0 : low_limit},
                                      {"factor", 1.0}};
    if (paused_left > 0) {
      --paused_left;
      close = prev_close;
      for (const char* price : {"open", "high", "low", "close", "avg_price"}) row[price] = prev_close;
      row["is_paused"] = 1;
      rows.add(row);
      continue;
    }
    double open = round2(prev_close * (1 + random.normal() * volatility * 0.3));
    close = round2(prev_close * (1 + drift + random.normal() * volatility));
    if (!is_index) {
      open = std::clamp(open, low_limit, high_limit);
      close = std::clamp(close, low_limit, high_limit);
    }
    double high = round2(std::max(open, close) * (1 + random.uniform() * volatility * 0.5));
    double low = round2(std::min(open, close) * (1 - random.uniform() * volatility * 0.5));
    if (!is_index) {
      high = std::min(high, high_limit);
      low = std::max(low, low_limit);
    }
    double volume = std::round((1 + random.uniform()) * (is_index ? 1e8 : 1e6) / 100) * 100;
    row["open"] = open;
    row["high"] = high;
    row["low"] = low;
    row["close"] = close;
    row["volume"] = volume;
    row["avg_price"] = round2((open + high + low + close) / 4);
    row["turnover"] = round2(volume * row["avg_price"]);
    rows.add(row);
  }
  return rows.values();
}

std::vector<double> minute_walk(const std::vector<host::Timestamp>& dates, const std::vector<std::string>& fields,
                                double start_price, Random& random) {
  DailyRows rows(fields);
  double price = start_price;
  for (host::Timestamp date : dates) {
    for (int minute = 0; minute < 240; ++minute) {
      int clock = minute < 120 ? 9 * 60 + 31 + minute : 13 * 60 + 1 + (minute - 120);
      double open = price;
      price = round2(price * (1 + random.normal() * 0.001));
      rows.add({{"trade_date", static_cast<double>(date.with_time(clock / 60, clock % 60).ns())},
                {"open", open},
                {"high", std::max(open, price)},
                {"low", std::min(open, price)},
                {"close", price},
                {"volume", 1000},
                {"factor", 1}});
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

}  // namespace

void write_sample_store(const std::string& root, const std::string& data_folder, const SampleStoreOptions& options) {
  if (std::filesystem::exists(root + "/instruments.pk")) {
    throw host::ValueError("{} holds a store already; remove it first to write a new one", root);
  }
  if (options.stocks < 1 || options.days < 31) throw host::ValueError("a sample store needs a stock and 31 days");
  std::filesystem::create_directories(root);
  std::vector<host::Timestamp> dates = trading_calendar(options.days);
  Random random(options.seed);
  const auto& daily_fields = mod::zentro::utils::ZtBcolz::of("daily").fields;
  const auto& minute_fields = mod::zentro::utils::ZtBcolz::of("minute").fields;

  std::vector<host::Dict> instruments{instrument("000300.XSHG", "INDX", "Index 300")};
  std::vector<Action> actions;
  write_table(data_folder, "daily", "000300.XSHG", daily_walk(-1, dates, random, daily_fields, actions, true));
  std::vector<host::Timestamp> last_days(dates.end() - 5, dates.end());
  for (int index = 0; index < options.stocks; ++index) {
    std::string code = stock_code(index);
    instruments.push_back(instrument(code, "stock", "Stock " + std::to_string(index + 1)));
    std::vector<double> daily = daily_walk(index, dates, random, daily_fields, actions, false);
    double last_close = daily[daily.size() - daily_fields.size() + 4];
    write_table(data_folder, "daily", code, daily);
    if (index < options.minute_stocks) {
      write_table(data_folder, "minute", code, minute_walk(last_days, minute_fields, last_close, random));
    }
  }
  // The calendar and the dividends come last: their presence marks a complete store.
  std::vector<host::Dict> dividends;
  std::vector<host::Dict> splits;
  for (const Action& action : actions) {
    host::Dict record{{"order_book_id", host::Value(action.code)},
                      {"ex_date", host::Value(action.ex_date.strftime("%Y-%m-%d"))}};
    if (action.split_ratio != 0) {
      record.set("split_ratio", host::Value(action.split_ratio));
      splits.push_back(record);
    } else {
      record.set("book_closure_date", host::Value((action.ex_date - std::chrono::hours(24)).strftime("%Y-%m-%d")));
      record.set("dividend_cash_before_tax", host::Value(action.cash));
      dividends.push_back(record);
    }
  }
  data::write_dividends(root + "/dividends.pk", dividends, splits, {});
  std::filesystem::remove_all(root + "/trading_dates.bcolz");
  data::write_trading_dates(root + "/trading_dates.bcolz", dates);
  data::write_instruments(root + "/instruments.pk", instruments);
}

}  // namespace corvanta::app
