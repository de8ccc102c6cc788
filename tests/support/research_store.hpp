// A small store root for the research API's tests: ten trading days around the turn of
// 2020 (1 January a holiday), stocks, an index, futures of four exchanges with main-contract
// flags, options with daily bars, ticks and corporate actions, written with the package's
// own writers under the shared test data folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/backtest_store.hpp"

namespace test_support {

// The calendar: 2019-12-27, 30, 31, then 2020-01-02, 03, 06 to 10.
inline std::vector<host::Timestamp> research_days() {
  std::vector<host::Timestamp> days{host::Timestamp::of(2019, 12, 27), host::Timestamp::of(2019, 12, 30),
                                    host::Timestamp::of(2019, 12, 31)};
  for (int day : {2, 3, 6, 7, 8, 9, 10}) days.push_back(host::Timestamp::of(2020, 1, day));
  return days;
}

// The de-listing date also serves as the maturity date, and the symbol joins variety and code, as
// in "RB RB2005". Fee, margin, multiplier and price step are the same for every contract, so
// contracts differ just by code, variety, exchange and dates.
inline host::Dict research_future(const std::string& code, const std::string& variety, const std::string& exchange,
                                  const std::string& listed, const std::string& de_listed) {
  return host::Dict{{"order_book_id", host::Value(code)},
                    {"symbol", host::Value(variety + " " + code)},
                    {"type", host::Value("futures")},
                    {"underlying_symbol", host::Value(variety)},
                    {"listed_date", host::Value(listed)},
                    {"de_listed_date", host::Value(de_listed)},
                    {"maturity_date", host::Value(de_listed)},
                    {"exchange", host::Value(exchange)},
                    {"futures_variety_code", host::Value(variety)},
                    {"futures_variety_name", host::Value(variety + " future")},
                    {"transaction_fee", host::Value(0.0001)},
                    {"margin", host::Value(0.09)},
                    {"contract_multiplier", host::Value(10)},
                    {"min_price_change", host::Value(1.0)},
                    {"account_type", host::Value("FUTURE")}};
}

// The base record for stocks, the index and options. The default listing date lies before the
// first day of research_days, so a record made without dates is already listed when the calendar
// starts.
inline host::Dict research_record(const std::string& code, const std::string& type, const std::string& symbol,
                                  const std::string& listed = "2019-01-02",
                                  const std::string& de_listed = "0000-00-00") {
  return host::Dict{{"order_book_id", host::Value(code)},
                    {"symbol", host::Value(symbol)},
                    {"type", host::Value(type)},
                    {"listed_date", host::Value(listed)},
                    {"de_listed_date", host::Value(de_listed)},
                    {"round_lot", host::Value(100)}};
}

inline std::vector<host::Dict> research_instruments() {
  const std::string shfe = "上海期货交易所";
  // The dates are chosen around the calendar. 000002.SZ is listed on 2020-01-03 and de-listed on
  // 2020-01-07, so there are trading days before, within and after its life. RB1912 ends on
  // 2019-12-16, before the first day, and RB2010 starts on 2020-01-08, so on 2020-01-02 the listed
  // RB contracts are RB2001, RB2002 and RB2005.
  std::vector<host::Dict> records{research_record("000001.SZ", "stock", "Bank"),
                                  research_record("000002.SZ", "stock", "Brief", "2020-01-03", "2020-01-07"),
                                  research_record("000300.SH", "INDX", "Index 300"),
                                  // Out of delivery order in the file, so that the contract list must sort them.
                                  research_future("RB2005", "RB", shfe, "2019-05-16", "2020-05-15"),
                                  research_future("RB2001", "RB", shfe, "2019-01-16", "2020-01-15"),
                                  research_future("RB2002", "RB", shfe, "2019-02-18", "2020-02-17"),
                                  research_future("RB1912", "RB", shfe, "2018-12-17", "2019-12-16"),
                                  research_future("RB2010", "RB", shfe, "2020-01-08", "2020-10-15"),
                                  research_future("CF2005", "CF", "郑州商品交易所", "2019-05-16", "2020-05-15"),
                                  research_future("M2005", "M", "大连商品交易所", "2019-05-16", "2020-05-15"),
                                  research_future("IF2001", "IF", "中国金融期货交易所", "2019-11-18", "2020-01-17"),
                                  research_future("IF2002", "IF", "中国金融期货交易所", "2019-12-23", "2020-02-21")};
  // The symbol of an option is just its code; the contract's terms stand in "name", a key that
  // research_record does not set. The fourth name is written in another form than the first three,
  // so both forms occur in the store.
  for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{{"10002001.SH", "510050CA2003M2900"},
                                                                                   {"10002002.SH", "510050PA2003M2900"},
                                                                                   {"10002003.SH", "510050CA2006M3000"},
                                                                                   {"10002004.SH", "50ETF购3月2900"}}) {
    host::Dict option = research_record(code, "Option", code);
    option.set("name", host::Value(name));
    records.push_back(option);
  }
  return records;
}

// Daily futures rows: volume 101 a day for RB2001, CF2005, M2005 and IF2001, 300 for
// RB2002, and for RB2005 50 up to 3 January and 500 after; RB2002 is flagged main up to
// 3 January and RB2005 after it. IF2002 trades as IF2001 does, with no flag.
inline void write_research_futures() {
  // The last day of the "before" values, itself included: five days of the calendar fall up to it
  // and five after.
  const host::Timestamp turn = host::Timestamp::of(2020, 1, 3);
  // Builds one row per calendar day. Prices do not depend on the arguments: the open runs from
  // 3500 to 3545 in steps of 5 and the close is 3 above it. Contracts are therefore told apart by
  // volume, by the turnover and open interest derived from it, and by the main flag. A volume of
  // 101 gives a turnover of 3535101 and an open interest of 102.
  auto rows = [&](double before, double after, bool main_before, bool main_after) {
    std::vector<std::map<std::string, double>> out;
    double close = 3500;
    for (host::Timestamp day : research_days()) {
      const bool early = day <= turn;
      const double volume = early ? before : after;
      // The cast to double keeps the time exact: whole seconds are multiples of 512 nanoseconds,
      // and doubles of this size are 256 apart. A time with a finer fraction could be rounded.
      out.push_back({{"trade_date", static_cast<double>(day.ns())},
                     {"open", close},
                     {"close", close + 3},
                     {"volume", volume},
                     {"turnover", volume * 35001},
                     {"open_interest", volume + 1},
                     {"pos_change", 7},
                     {"main_contract", (early ? main_before : main_after) ? 1.0 : 0.0}});
      close += 5;
    }
    return out;
  };
  // The flag sits on the RB contract with the largest volume of the day: RB2002 with 300 against
  // 101 and 50 up to the turn, then RB2005 with 500 against 300 and 101. Changing one of these
  // volumes can part the flag from the volume order.
  write_rows("daily_futures", "RB2001", rows(101, 101, false, false));
  write_rows("daily_futures", "RB2002", rows(300, 300, true, false));
  write_rows("daily_futures", "RB2005", rows(50, 500, false, true));
  write_rows("daily_futures", "CF2005", rows(101, 101, false, false));
  write_rows("daily_futures", "M2005", rows(101, 101, false, false));
  write_rows("daily_futures", "IF2001", rows(101, 101, false, false));
  write_rows("daily_futures", "IF2002", rows(101, 101, false, false));
  auto minute = [](host::Timestamp time, double close, double volume) {
    return std::map<std::string, double>{
        {"trade_date", static_cast<double>(time.ns())}, {"close", close}, {"volume", volume}};
  };
  // Here trade_date is the bar's clock time. A night session counts towards the next trading day,
  // so the bars of 30 December 21:01 and 31 December 14:59 belong together (11 + 13 = 24), and
  // that of 31 December 21:01 goes with 2 January, across the holiday (15 + 17 = 32). By clock
  // date the sums would be 11, 28 and 17.
  write_rows("minute_futures", "RB2001",
             {minute(host::Timestamp::of(2019, 12, 30, 21, 1), 3501, 11),
              minute(host::Timestamp::of(2019, 12, 31, 14, 59), 3502, 13),
              minute(host::Timestamp::of(2019, 12, 31, 21, 1), 3503, 15),
              minute(host::Timestamp::of(2020, 1, 2, 9, 1), 3504, 17)});
}

// Stocks, ticks, options and corporate actions.
inline void write_research_rest() {
  std::vector<std::map<std::string, double>> stock;
  std::vector<std::map<std::string, double>> index;
  double close = 10;
  // The stock closes at 10 on the first day and 14.5 on the last, opening 0.1 lower each day. The
  // index closes at 300 times that, 3000 to 4350, and its rows have no open.
  for (host::Timestamp day : research_days()) {
    stock.push_back(
        {{"trade_date", static_cast<double>(day.ns())}, {"close", close}, {"open", close - 0.1}, {"volume", 1000}});
    index.push_back({{"trade_date", static_cast<double>(day.ns())}, {"close", close * 300}, {"volume", 5}});
    close += 0.5;
  }
  write_rows("daily", "000001.SZ", stock);
  write_rows("daily", "000300.SH", index);
  auto tick = [](int day, int minute, int second, double current) {
    return std::map<std::string, double>{
        {"trade_date", static_cast<double>(host::Timestamp::of(2020, 1, day, 9, minute, second).ns())},
        {"current", current},
        {"volume", current * 10}};
  };
  // 3 January is a Friday and 6 January the Monday after, so the ticks of 000001.SZ span two
  // neighbouring trading days with a weekend between them.
  write_rows("tick", "000001.SZ", {tick(3, 30, 3, 10.1), tick(3, 30, 6, 10.2), tick(6, 30, 0, 10.3)});
  write_rows("tick", "000002.SZ", {tick(3, 31, 0, 5.5)});
  auto option = [](host::Timestamp day, double volume) {
    // Option rows keep their day under "date", where the other tables written here use
    // "trade_date".
    return std::map<std::string, double>{{"date", static_cast<double>(day.ns())}, {"close", 0.1}, {"volume", volume}};
  };
  const host::Timestamp second = host::Timestamp::of(2020, 1, 2);
  // On 2 January the four options differ: the first trades 10, the second has a row with volume 0,
  // the third has no row that day, just one of 31 December, and the fourth trades 5. A zero volume
  // and an absent row are thus separate cases.
  write_rows("daily_option", "10002001.SH", {option(host::Timestamp::of(2019, 12, 31), 4), option(second, 10)});
  write_rows("daily_option", "10002002.SH", {option(second, 0)});
  write_rows("daily_option", "10002003.SH", {option(host::Timestamp::of(2019, 12, 31), 8)});
  write_rows("daily_option", "10002004.SH", {option(second, 5)});
}

inline void write_research_actions(const std::string& root) {
  // The caller names the one key that tells the kinds of action apart; the ex-date doubles as the
  // book closure date.
  auto record = [](const std::string& code, const std::string& ex_date, const std::string& key, double value) {
    return host::Dict{{"order_book_id", host::Value(code)},
                      {"ex_date", host::Value(ex_date)},
                      {"book_closure_date", host::Value(ex_date)},
                      {key, host::Value(value)}};
  };
  // On 2020-01-06 000001.SZ has both a cash dividend and a split, so two kinds of action meet on
  // one day. Its dividend of 2019-06-03 lies before the calendar and comes last in the list, so
  // the list is not in date order.
  corvanta::mod::stock::data::write_dividends(root + "/dividends.pk",
                                              {record("000001.SZ", "2020-01-06", "dividend_cash_before_tax", 0.2),
                                               record("000002.SZ", "2020-01-06", "dividend_cash_before_tax", 0.1),
                                               record("000001.SZ", "2019-06-03", "dividend_cash_before_tax", 0.4)},
                                              {record("000001.SZ", "2020-01-06", "split_ratio", 0.5)},
                                              {record("000001.SZ", "2020-01-08", "dividend_ratio", 0.3)});
}

// Writes the whole fixture once per test program.
inline void write_research_store() {
  // The static of an inline function is one object for the whole program, so test sources that
  // each call this share the flag.
  static bool written = false;
  if (written) return;
  written = true;
  namespace data = corvanta::mod::stock::data;
  const std::string root = backtest_root();
  // Comes before the writers, which are given paths under this folder; it does nothing when the
  // folder is already there.
  std::filesystem::create_directories(root);
  write_research_futures();
  write_research_rest();
  write_research_actions(root);
  // The same days that the daily rows of futures, stock and index were built from, so each of
  // those rows falls on a trading day; a change to research_days moves both together.
  data::write_trading_dates(root + "/trading_dates.bcolz", research_days());
  data::write_instruments(root + "/instruments.pk", research_instruments());
}

}  // namespace test_support
