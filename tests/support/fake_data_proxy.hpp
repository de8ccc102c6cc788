// The fake data proxy of the tests: instruments by code and symbol, fund rates, bars,
// previous prices, histories, dividends and splits that a test sets, and a record of
// every call.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/bar.hpp"

namespace test_support {

using corvanta::mod::stock::model::Instrument;
using corvanta::mod::stock::model::InstrumentPtr;

// Provides a data proxy that answers from public maps and fields a test fills, and logs the reads
// in public lists. Setup goes through add_instrument, set_fund_rate and set_bar or straight into
// the fields; the code under test then calls the const overrides, and the test inspects the logs.
// Most answers depend on the code alone or on one preset value, so the times passed in are logged
// but seldom change the result; dividends and splits are the exception, being keyed by code and
// date.
inline InstrumentPtr make_instrument(const std::string& order_book_id, const std::string& type,
                                     const std::string& symbol, const std::string& underlying_symbol = "") {
  host::Dict fields{{"order_book_id", order_book_id}, {"type", type}, {"symbol", symbol}};
  // The field is left out altogether when empty, so asking the instrument whether it has an
  // underlying symbol gives no, not an empty text.
  if (!underlying_symbol.empty()) fields.set("underlying_symbol", underlying_symbol);
  return std::make_shared<const Instrument>(std::move(fields));
}

// One get_bar call; `dt` is empty when the caller gave no time.
struct BarCall {
  std::string order_book_id;
  std::optional<ztquant::BarTime> dt;
  std::string frequency;
};

// Shared by the logs of previous closes and previous settlements. A settlement read has no
// frequency and is logged with an empty text.
struct PriceCall {
  std::string order_book_id;
  host::Timestamp dt;
  std::string frequency;
};

struct HistoryCall {
  std::string order_book_id;
  int64_t intervals;
  std::string frequency;
  std::vector<std::string> fields;
  host::Timestamp end;
};

class FakeDataProxy : public corvanta::mod::stock::data::DataProxy {
 public:
  using DatedKey = std::pair<std::string, host::Timestamp>;

  // Known by its order_book_id and, when it has one, by its symbol.
  void add_instrument(const InstrumentPtr& instrument) {
    // Codes and symbols share one map, so a symbol equal to another instrument's code would
    // replace that entry. Adding a code again replaces the instrument under the code, but an old
    // symbol that the new one doesn't have still leads to the old instrument.
    instruments_by_key[instrument->order_book_id()] = instrument;
    if (instrument->has("symbol")) instruments_by_key[instrument->attribute("symbol").as_str()] = instrument;
  }
  // `fields` without "type": the kind's text as the instrument model writes it.
  void add_instrument(corvanta::mod::stock::model::INSTRUMENT_TYPE type, host::Dict fields) {
    // Set last, so a "type" already in `fields` is overwritten by the kind passed in.
    fields.set("type", corvanta::mod::stock::model::instrument_type_text(type));
    add_instrument(std::make_shared<const Instrument>(std::move(fields)));
  }
  void set_fund_rate(const std::string& order_book_id, bool buying, double rate) {
    // Buying and selling rates are separate entries; setting one leaves the other unknown.
    fund_rates[{order_book_id, buying}] = rate;
  }
  // The bar get_bar gives for an instrument and frequency at any time.
  void set_bar(const std::string& order_book_id, const std::string& frequency, ztquant::BarPtr bar) {
    bars[{order_book_id, frequency}] = std::move(bar);
  }

  // The instrument list named: none unless a test sets one, and a new one for a new list.
  std::shared_ptr<const void> instruments_stamp() const override { return list_stamp; }

  // An unknown key gives null here, whereas a missing fund rate below is thrown as a KeyError.
  // Only the number of calls is kept, not the keys asked for.
  InstrumentPtr instruments(const std::string& id_or_symbol) const override {
    ++instruments_calls;
    auto found = instruments_by_key.find(id_or_symbol);
    return found == instruments_by_key.end() ? nullptr : found->second;
  }
  double public_fund_commission(const std::string& order_book_id, bool buying) const override {
    auto found = fund_rates.find({order_book_id, buying});
    if (found == fund_rates.end()) throw host::Error(host::ErrorKind::KeyError, "no fund rate for " + order_book_id);
    return found->second;
  }

  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                          const std::string& frequency) const override {
    // Logged first, so a call that then throws bar_error is still seen.
    bar_calls.push_back({order_book_id, dt, frequency});
    // A set bar_error wins over any bar in the map and is thrown on each call until the test
    // clears it.
    if (bar_error) throw *bar_error;
    // The time plays no part in the search: the same bar is returned for each `dt`, and null when
    // none was set for the code and frequency.
    auto found = bars.find({order_book_id, frequency});
    return found == bars.end() ? nullptr : found->second;
  }
  std::optional<double> get_prev_close(const std::string& order_book_id, host::Timestamp dt,
                                       const std::string& frequency) const override {
    // The answer is one preset value for all codes, times and frequencies, empty until a test sets
    // it; the log shows which were asked for.
    prev_close_calls.push_back({order_book_id, dt, frequency});
    return prev_close;
  }
  std::optional<double> get_prev_settlement(const std::string& order_book_id, host::Timestamp dt) const override {
    prev_settlement_calls.push_back({order_book_id, dt, ""});
    return prev_settlement;
  }
  host::Timestamp get_previous_trading_date(host::Timestamp date) const override {
    // The answer is the preset date, 2 January 2020 by default, even when `date` lies before it.
    previous_date_calls.push_back(date);
    return previous_trading_date;
  }
  // A read of one field is recorded as a read of a list of it.
  using DataProxy::fast_history;
  // Gives one column for each requested field, in the order asked. Neither `intervals` nor `end`
  // cuts the data: with three closes stored and an interval count of 2, all three come back. The
  // code doesn't select anything either, so all instruments share one history.
  std::vector<std::vector<double>> fast_history(const std::string& order_book_id, int64_t intervals,
                                                const std::string& frequency, const std::vector<std::string>& fields,
                                                host::Timestamp end) const override {
    history_calls.push_back({order_book_id, intervals, frequency, fields, end});
    std::vector<std::vector<double>> columns;
    for (const std::string& field : fields)
      columns.push_back(history.count(field) ? history.at(field) : std::vector<double>{});
    return columns;
  }
  void fast_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                         const std::string& field, host::Timestamp end, std::vector<double>& values) const override {
    // Going through the list overload writes the history_calls entry and keeps both ways of
    // reading alike. That overload returns one column per field, so at(0) exists for the single
    // field passed, and the old contents of `values` are replaced.
    values = std::move(fast_history(order_book_id, intervals, frequency, std::vector<std::string>{field}, end).at(0));
  }
  // Dividends by book date and splits by ex-date; none for a code and date not set.
  std::optional<double> get_dividend_by_book_date(const std::string& order_book_id,
                                                  host::Timestamp date) const override {
    // Logged whether or not a dividend is found, so a test can check that a date was asked for.
    dividend_calls.emplace_back(order_book_id, date);
    return lookup(dividends, order_book_id, date);
  }
  std::optional<double> get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const override {
    split_calls.emplace_back(order_book_id, date);
    return lookup(splits, order_book_id, date);
  }
  // Whether any code has one at the date, as the reads above match it.
  bool may_book_dividends_on(host::Timestamp date) const override { return any_at(dividends, date); }
  // These two date checks leave no entry in dividend_calls or split_calls, so the logs show only
  // reads for a particular code.
  bool may_split_on(host::Timestamp date) const override { return any_at(splits, date); }

  std::map<std::string, InstrumentPtr> instruments_by_key;
  std::map<std::pair<std::string, bool>, double> fund_rates;
  std::map<std::pair<std::string, std::string>, ztquant::BarPtr> bars;
  std::optional<host::Error> bar_error;
  std::optional<double> prev_close;
  std::optional<double> prev_settlement;
  host::Timestamp previous_trading_date = host::Timestamp::of(2020, 1, 2);
  std::map<std::string, std::vector<double>> history;
  std::map<DatedKey, double> dividends;
  std::map<DatedKey, double> splits;
  // Null until a test sets it. Changing the instruments doesn't touch it, so a test that swaps the
  // list has to assign a new pointer for the change to be noticed.
  std::shared_ptr<const void> list_stamp;

  // The counter and logs are mutable because the overrides that fill them are const.
  mutable int instruments_calls = 0;
  mutable std::vector<BarCall> bar_calls;
  mutable std::vector<PriceCall> prev_close_calls;
  mutable std::vector<PriceCall> prev_settlement_calls;
  mutable std::vector<host::Timestamp> previous_date_calls;
  mutable std::vector<HistoryCall> history_calls;
  mutable std::vector<DatedKey> dividend_calls;
  mutable std::vector<DatedKey> split_calls;

 private:
  // The map is ordered by code first, so a date alone can't be searched for directly and all
  // entries are scanned.
  static bool any_at(const std::map<DatedKey, double>& table, host::Timestamp date) {
    return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.first.second == date; });
  }
  // The timestamp must match exactly: an entry stored for midnight is not found with 9:30 on the
  // same day. The caller's date is not rounded here.
  static std::optional<double> lookup(const std::map<DatedKey, double>& table, const std::string& order_book_id,
                                      host::Timestamp date) {
    auto found = table.find({order_book_id, date});
    if (found == table.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace test_support
