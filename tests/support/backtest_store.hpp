// A small store root for the backtest data source's tests: a trading calendar, an
// instrument file of every kind, daily, minute and tick tables and corporate actions,
// written with the package's own writers under the shared test data folder.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/stock_bar_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/ztbcolz.hpp"
#include "host/bcolz.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/store_data_folder.hpp"

namespace test_support {

// Writes a small January 2020 market store to disk for tests to read back. Times come from one
// pair of helpers, and rows are given as maps by field name, which write_rows lays out in the
// field order of the dataset before handing them to the bar writer. Instruments start from one
// default record that callers override field by field. Two entry points fill the same root:
// write_one_stock_store writes on each call, while write_backtest_store writes on its first call
// in a process and returns at once after that.
inline host::Timestamp at(int day, int hour = 0, int minute = 0, int second = 0) {
  return host::Timestamp::of(2020, 1, day, hour, minute, second);
}
// Row values are doubles, so times are stored as doubles too. Counted from 1970, January 2020 is
// near 1.578e18 ns, where neighbouring doubles are 256 apart. A whole second is a multiple of
// 10^9, which is divisible by 512, so the times built here convert without rounding; a time with
// odd nanoseconds would not.
inline double ns_at(int day, int hour = 0, int minute = 0, int second = 0) {
  return static_cast<double>(at(day, hour, minute, second).ns());
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The root of the fixture: INFO_PATH/stock.
inline std::string backtest_root() { return store_setting().INFO_PATH + "/stock"; }

// Rows of one symbol in a dataset, each given by field name; unnamed fields are 0.
inline void write_rows(const std::string& dataset, const std::string& symbol,
                       const std::vector<std::map<std::string, double>>& rows) {
  // The dataset's own field list decides the column order. A key in a row that is not in this list
  // is never looked up, so a misspelled field name raises no error and its column simply holds 0.
  const auto& fields = corvanta::mod::zentro::utils::ZtBcolz::of(dataset).fields;
  std::vector<double> values;
  for (const auto& row : rows) {
    for (const std::string& field : fields) {
      auto found = row.find(field);
      // A missing value has to be given as kNaN, because leaving the field out stores 0. The
      // values run row by row, fields.size() of them for each row.
      values.push_back(found == row.end() ? 0.0 : found->second);
    }
  }
  // The symbol's folder is cleared before writing, so rows left by an earlier run or an earlier
  // call cannot mix with the new ones.
  std::string folder = dataset_folder(dataset) + "/" + symbol;
  std::filesystem::remove_all(folder);
  corvanta::mod::stock::data::write_bars(folder, fields.size(), values);
}

// Flat daily bars of 2020-01-`days` closing at `closes` (open, high and low the same),
// 1,000,000 shares traded, limits 10% around the close, no adjustment, the previous close
// the day before's (the first day's own).
inline std::vector<std::map<std::string, double>> flat_daily_rows(const std::vector<int>& days,
                                                                  const std::vector<double>& closes) {
  std::vector<std::map<std::string, double>> rows;
  // `days` needs at least as many entries as `closes`, since the loop runs over the closes and
  // indexes both. With closes 10, 10.8 and 11, the second row gets limits of about 11.88 and 9.72
  // and a previous close of 10.
  for (size_t i = 0; i < closes.size(); ++i) {
    const double close = closes[i];
    rows.push_back({{"trade_date", ns_at(days[i])},
                    {"open", close},
                    {"high", close},
                    {"low", close},
                    {"close", close},
                    {"volume", 1e6},
                    {"high_limit", close * 1.1},
                    {"low_limit", close * 0.9},
                    {"factor", 1},
                    {"prev_close", i == 0 ? close : closes[i - 1]}});
  }
  return rows;
}

// Builds a record with common defaults that `more` can add to or replace. Only the exact type
// "futures" gets a FUTURE account; the other types used here, among them Option, Repo and INDX,
// get STOCK.
inline host::Dict instrument(const std::string& code, const std::string& type,
                             std::initializer_list<host::Dict::Item> more = {}) {
  host::Dict record{{"order_book_id", host::Value(code)},
                    {"type", host::Value(type)},
                    {"symbol", host::Value("S" + code)},
                    {"listed_date", host::Value("2019-01-02")},
                    {"de_listed_date", host::Value("0000-00-00")},
                    {"account_type", host::Value(type == "futures" ? "FUTURE" : "STOCK")},
                    {"margin", host::Value(1.0)}};
  // The extra items are set last so that they win over the defaults: a margin of 0.12 in `more`
  // replaces the 1.0 above.
  for (const auto& item : more) record.set(item.first, item.second);
  return record;
}

inline std::vector<host::Dict> fixture_instruments() {
  // Contract terms shared by the two dated IF contracts. 5IF01 is also of type futures but gets
  // none of them and keeps the default margin of 1.0, so a reader also meets a futures record
  // without these fields.
  host::Dict future_terms{
      {"futures_variety_code", host::Value("IF")}, {"futures_variety_name", host::Value("Index Future")},
      {"transaction_fee", host::Value(0.000023)},  {"contract_multiplier", host::Value(300)},
      {"exchange", host::Value("CCFX")},           {"min_price_change", host::Value(0.2)}};
  host::Dict if2001 = instrument("IF2001", "futures", {{"margin", host::Value(0.12)}});
  host::Dict if2002 = instrument("IF2002", "futures", {{"margin", host::Value(0.12)}});
  for (const auto& [name, value] : future_terms) {
    if2001.set(name, value);
    if2002.set(name, value);
  }
  // 000002.SZ is the one instrument with a short life, listed on the 6th and delisted on the 8th;
  // its daily rows in write_backtest_store cover just those days.
  return {instrument("000001.SZ", "stock"),
          instrument("000002.SZ", "stock",
                     {{"listed_date", host::Value("2020-01-06")}, {"de_listed_date", host::Value("2020-01-08")}}),
          instrument("100001.SH", "stock"),
          instrument("150001.SZ", "stock"),
          instrument("510050.SH", "ETF"),
          if2001,
          if2002,
          instrument("5IF01", "futures"),
          instrument("204001.SH", "Repo"),
          instrument("10002000.SH", "Option"),
          instrument("000300.SH", "INDX")};
}

// The store of the real-time runs' tests: the one stock `code`, trading days the 2nd, 3rd
// and 6th of January 2020, closing at 10, 10.8 and 11, each bar flat.
inline void write_one_stock_store(const std::string& code) {
  namespace data = corvanta::mod::stock::data;
  // This root and these file names are the ones write_backtest_store uses too, so a test program
  // should settle on one of the two stores. After a call here, a repeated write_backtest_store
  // would not bring the full fixture back.
  const std::string root = backtest_root();
  std::filesystem::create_directories(root);
  data::write_instruments(root + "/instruments.pk", {instrument(code, "stock")});
  data::write_trading_dates(root + "/trading_dates.bcolz", {at(2), at(3), at(6)});
  // The three empty lists stand for no cash dividends, no splits and no share dividends, in the
  // same order as in write_backtest_store.
  data::write_dividends(root + "/dividends.pk", {}, {}, {});
  write_rows("daily", code, flat_daily_rows({2, 3, 6}, {10, 10.8, 11}));
}

// Writes the whole fixture once per test program.
inline void write_backtest_store() {
  // An inline function has one such static for the whole program, so test files that each call
  // this share a single write.
  static bool written = false;
  if (written) return;
  written = true;
  namespace data = corvanta::mod::stock::data;
  std::string root = backtest_root();
  std::filesystem::create_directories(root);
  data::write_instruments(root + "/instruments.pk", fixture_instruments());
  // The 4th and 5th of January 2020 are a weekend, so the trading day before the 6th is the 3rd.
  data::write_trading_dates(root + "/trading_dates.bcolz", {at(2), at(3), at(6), at(7), at(8), at(9)});

  // Daily row with its main fields given in order. Fields it doesn't name, such as the price
  // limits, the factor and the previous close, are filled with 0 by write_rows.
  auto bar = [](int day, double open, double high, double low, double close, double volume, double paused = 0,
                double st = 0) {
    return std::map<std::string, double>{
        {"trade_date", ns_at(day)}, {"open", open},     {"high", high},        {"low", low},
        {"close", close},           {"volume", volume}, {"is_paused", paused}, {"is_st", st}};
  };
  // The 6th is a paused day: no volume and all prices flat at the close of the 3rd, 10.8. The 7th
  // carries the is_st mark, and the other days are plain.
  write_rows("daily", "000001.SZ",
             {bar(2, 10, 11, 9.5, 10.5, 1000), bar(3, 10.5, 11, 10, 10.8, 1200), bar(6, 10.8, 10.8, 10.8, 10.8, 0, 1),
              bar(7, 10.8, 11, 10.7, 11.0, 900, 0, 1), bar(8, 11, 11.5, 10.9, 11.2, 800),
              bar(9, 11.3, 11.6, 11.1, 11.5, 700)});
  // The closes of the 7th and 8th are NaN while open, high and low stay at 5, so a reader meets
  // rows that exist but have no close.
  write_rows("daily", "000002.SZ", {bar(6, 5, 5, 5, 5, 10), bar(7, 5, 5, 5, kNaN, 0), bar(8, 5, 5, 5, kNaN, 0)});
  auto future = [](int day, double settle, double prev_settle) {
    return std::map<std::string, double>{
        {"trade_date", ns_at(day)}, {"close", settle}, {"settle", settle}, {"prev_settle", prev_settle}};
  };
  // There is no row for the 7th although it is a trading day. The previous settlement on the 8th
  // is 4030, not the 4010 settled on the 6th, so a value read from the row differs from one worked
  // out from the row before. The first row has no previous settlement at all.
  write_rows("daily_futures", "IF2001", {future(3, 4000, kNaN), future(6, 4010, 4000), future(8, 4020, 4030)});

  auto minute = [](int day, int hour, int minute_of_hour, double close) {
    return std::map<std::string, double>{{"trade_date", ns_at(day, hour, minute_of_hour)}, {"close", close}};
  };
  // The bars span two days, so a read of several bars ending early on the 6th has to go back to
  // the 15:00 bar of the 3rd.
  write_rows("minute", "000001.SZ",
             {minute(3, 9, 31, 10.6), minute(3, 9, 32, 10.7), minute(3, 15, 0, 10.8), minute(6, 9, 31, 10.8),
              minute(6, 9, 32, 10.9), minute(6, 9, 33, 11.0)});

  auto tick = [](int second, double current) {
    return std::map<std::string, double>{{"trade_date", ns_at(6, 9, 30, second)}, {"current", current}};
  };
  // Two ticks share the time 9:30:06, with current 2 and then 3. A search for that time gives a
  // different row depending on whether it stops before or after equal entries.
  write_rows("tick", "000001.SZ", {tick(3, 1), tick(6, 2), tick(6, 3), tick(9, 4)});
  write_rows("tick", "100001.SH", {tick(6, 5)});

  // Rows exist for the 3rd, 6th and 8th but not for the trading days 7th and 9th.
  write_rows("mtss", "000001.SZ",
             {{{"date", ns_at(3)}, {"fin_value", 1}, {"sec_value", 10}},
              {{"date", ns_at(6)}, {"fin_value", 2}, {"sec_value", 20}},
              {{"date", ns_at(8)}, {"fin_value", 3}, {"sec_value", 30}}});
  // Members of an index, with the row times as numbers and, for a second code, as text.
  using host::bcolz::ColumnData;
  using host::bcolz::DType;
  // One text per date row: both stocks from the 3rd, only 000001.SZ from the 7th. The longer text
  // has 19 characters and fits the width of 32, which must match the unicode(32) columns below.
  auto members = host::bcolz::pack_texts({"000001.SZ,000002.SZ", "000001.SZ"}, 32);
  std::string folder = dataset_folder("index_stocks");
  // Both tables are removed before they are created again, so nothing from an earlier run remains
  // in their folders.
  std::filesystem::remove_all(folder + "/000300.SH");
  std::filesystem::remove_all(folder + "/000301.SH");
  host::bcolz::CTable::create(folder + "/000300.SH",
                              {ColumnData{"date", DType::float64(), host::bcolz::pack_floats({ns_at(3), ns_at(7)})},
                               ColumnData{"stock_symbols", DType::unicode(32), members}});
  // Same members as 000300.SH, but each date is the decimal text of its nanosecond count. Such a
  // count has 19 digits for 2020, within the width of 24.
  host::bcolz::CTable::create(
      folder + "/000301.SH",
      {ColumnData{"date", DType::unicode(24),
                  host::bcolz::pack_texts({std::to_string(at(3).ns()), std::to_string(at(7).ns())}, 24)},
       ColumnData{"stock_symbols", DType::unicode(32), members}});

  auto record = [](const std::string& code, const std::string& ex_date, std::initializer_list<host::Dict::Item> more) {
    host::Dict dict{{"order_book_id", host::Value(code)}, {"ex_date", host::Value(ex_date)}};
    for (const auto& item : more) dict.set(item.first, item.second);
    return dict;
  };
  // The lists hold cash dividends, splits and share dividends, in that order. 000001.SZ has a
  // split and a share dividend on the same ex-date, the 9th, while 000002.SZ has them on different
  // days, the 7th and 8th. The cash dividend closes its book on the 7th, one day before its
  // ex-date.
  data::write_dividends(
      root + "/dividends.pk",
      {record("000001.SZ", "2020-01-08",
              {{"book_closure_date", host::Value("2020-01-07")}, {"dividend_cash_before_tax", host::Value(0.2)}})},
      {record("000001.SZ", "2020-01-09", {{"split_ratio", host::Value(0.5)}}),
       record("000002.SZ", "2020-01-07", {{"split_ratio", host::Value(0.5)}})},
      {record("000001.SZ", "2020-01-09", {{"dividend_ratio", host::Value(0.3)}}),
       record("000002.SZ", "2020-01-08", {{"dividend_ratio", host::Value(0.3)}})});
}

}  // namespace test_support
