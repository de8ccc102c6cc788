// A run environment over a fake data proxy and a fake data source, whose answers the
// test sets and whose calls the test counts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/value.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/config.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/record.hpp"

namespace testing_support {

using corvanta::mod::stock::model::Instrument;
using corvanta::mod::stock::model::InstrumentPtr;

inline InstrumentPtr make_instrument(const std::string& order_book_id, const std::string& type,
                                     const std::string& symbol, const std::string& underlying_symbol = "") {
  host::Dict fields{{"order_book_id", order_book_id}, {"type", type}, {"symbol", symbol}};
  if (!underlying_symbol.empty()) fields.set("underlying_symbol", underlying_symbol);
  return std::make_shared<const Instrument>(std::move(fields));
}

inline std::shared_ptr<const ztquant::Record> make_record(const host::Dict& fields) {
  return std::make_shared<const ztquant::Record>(ztquant::Record::from_dict(fields));
}

struct BarCall {
  std::string order_book_id;
  std::optional<ztquant::BarTime> dt;
  std::string frequency;
};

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
  // Known by its order_book_id and by its symbol.
  void add_instrument(const InstrumentPtr& instrument) {
    instruments_by_key[instrument->order_book_id()] = instrument;
    instruments_by_key[instrument->attribute("symbol").as_str()] = instrument;
  }
  // The bar get_bar gives for an instrument and frequency at any time.
  void set_bar(const std::string& order_book_id, const std::string& frequency, ztquant::BarPtr bar) {
    bars[{order_book_id, frequency}] = std::move(bar);
  }

  InstrumentPtr instruments(const std::string& id_or_symbol) const override {
    ++instruments_calls;
    auto found = instruments_by_key.find(id_or_symbol);
    return found == instruments_by_key.end() ? nullptr : found->second;
  }
  double public_fund_commission(const std::string&, bool) const override { return 0; }

  ztquant::BarPtr get_bar(const std::string& order_book_id, const std::optional<ztquant::BarTime>& dt,
                          const std::string& frequency) const override {
    bar_calls.push_back({order_book_id, dt, frequency});
    if (bar_error) throw *bar_error;
    auto found = bars.find({order_book_id, frequency});
    return found == bars.end() ? nullptr : found->second;
  }
  std::optional<double> get_prev_close(const std::string& order_book_id, host::Timestamp dt,
                                       const std::string& frequency) const override {
    prev_close_calls.push_back({order_book_id, dt, frequency});
    return prev_close;
  }
  std::optional<double> get_prev_settlement(const std::string& order_book_id, host::Timestamp dt) const override {
    prev_settlement_calls.push_back({order_book_id, dt, ""});
    return prev_settlement;
  }
  host::Timestamp get_previous_trading_date(host::Timestamp date) const override {
    previous_date_calls.push_back(date);
    return previous_trading_date;
  }
  std::vector<std::vector<double>> fast_history(const std::string& order_book_id, int64_t intervals,
                                                const std::string& frequency, const std::vector<std::string>& fields,
                                                host::Timestamp end) const override {
    history_calls.push_back({order_book_id, intervals, frequency, fields, end});
    std::vector<std::vector<double>> columns;
    for (const std::string& field : fields)
      columns.push_back(history.count(field) ? history.at(field) : std::vector<double>{});
    return columns;
  }

  std::map<std::string, InstrumentPtr> instruments_by_key;
  std::map<std::pair<std::string, std::string>, ztquant::BarPtr> bars;
  std::optional<host::Error> bar_error;
  std::optional<double> prev_close;
  std::optional<double> prev_settlement;
  host::Timestamp previous_trading_date = host::Timestamp::of(2020, 1, 2);
  std::map<std::string, std::vector<double>> history;

  mutable int instruments_calls = 0;
  mutable std::vector<BarCall> bar_calls;
  mutable std::vector<PriceCall> prev_close_calls;
  mutable std::vector<PriceCall> prev_settlement_calls;
  mutable std::vector<host::Timestamp> previous_date_calls;
  mutable std::vector<HistoryCall> history_calls;
};

struct OffsetBarsCall {
  std::string order_book_id;
  int64_t index_dt;
  std::string frequency;
  int64_t offset;
};

class FakeDataSource : public ztquant::BaseDataSource {
 public:
  host::Dict get_offset_bars(const std::string& order_book_id, int64_t index_dt, const std::string& frequency,
                             int64_t offset) const override {
    offset_calls.push_back({order_book_id, index_dt, frequency, offset});
    return offset_bar;
  }
  host::Value is_st(const std::string& order_book_id, host::Timestamp trading_dates) const override {
    is_st_calls.emplace_back(order_book_id, trading_dates);
    return st_flag;
  }

  host::Dict offset_bar;
  host::Value st_flag;
  mutable std::vector<OffsetBarsCall> offset_calls;
  mutable std::vector<std::pair<std::string, host::Timestamp>> is_st_calls;
};

// The current run for the length of a test: its frequency and run type ("b", "p"), a
// calendar time, and the fakes behind its data proxy.
class FakeRun {
 public:
  explicit FakeRun(const std::string& frequency = "1d", const std::string& run_type = "b")
      : env(ztquant::Environment::create(ztquant::parse_config(
            host::Value::dict({{"base", host::Value::dict({{"frequency", frequency}, {"run_type", run_type}})}})))),
        proxy(std::make_shared<FakeDataProxy>()),
        source(std::make_shared<FakeDataSource>()) {
    proxy->set_data_source(source);
    env.data_proxy = proxy;
    env.calendar_dt = host::Timestamp::of(2020, 1, 3, 10, 0);
  }
  ~FakeRun() { ztquant::Environment::del_instance(); }
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;

  ztquant::Environment& env;
  std::shared_ptr<FakeDataProxy> proxy;
  std::shared_ptr<FakeDataSource> source;
};

}  // namespace testing_support
