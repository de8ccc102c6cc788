// A run environment over a fake data proxy and a fake data source, whose answers the
// test sets and whose calls the test counts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/value.hpp"
#include "support/fake_data_proxy.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/config.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/record.hpp"

namespace testing_support {

// The "underlying_symbol" key is set only for a non-empty argument, so an instrument made without
// one lacks the key instead of holding an empty string.
inline InstrumentPtr make_instrument(const std::string& order_book_id, const std::string& type,
                                     const std::string& symbol, const std::string& underlying_symbol = "") {
  host::Dict fields{{"order_book_id", order_book_id}, {"type", type}, {"symbol", symbol}};
  if (!underlying_symbol.empty()) fields.set("underlying_symbol", underlying_symbol);
  return std::make_shared<const Instrument>(std::move(fields));
}

inline std::shared_ptr<const ztquant::Record> make_record(const host::Dict& fields) {
  return std::make_shared<const ztquant::Record>(ztquant::Record::from_dict(fields));
}

struct OffsetBarsCall {
  std::string order_book_id;
  int64_t index_dt;
  std::string frequency;
  int64_t offset;
};

class FakeDataSource : public ztquant::BaseDataSource {
 public:
  // Logs the arguments, then hands back `offset_bar` whatever they were; a test that needs
  // different bars must change the field between calls.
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
  // The call logs are mutable because the overridden reads that append to them are const.
  mutable std::vector<OffsetBarsCall> offset_calls;
  mutable std::vector<std::pair<std::string, host::Timestamp>> is_st_calls;
};

// The current run for the length of a test: its frequency and run type ("b", "p"), a
// calendar time, and the fakes behind its data proxy.
class FakeRun {
 public:
  // The two settings are nested under "base" before parsing. The fakes are attached afterwards, in
  // the body, so the environment and this object share ownership of the proxy, and a test can
  // still alter `source` once the run exists.
  explicit FakeRun(const std::string& frequency = "1d", const std::string& run_type = "b")
      : env(ztquant::Environment::create(ztquant::parse_config(
            host::Value::dict({{"base", host::Value::dict({{"frequency", frequency}, {"run_type", run_type}})}})))),
        proxy(std::make_shared<FakeDataProxy>()),
        source(std::make_shared<FakeDataSource>()) {
    proxy->set_data_source(source);
    env.data_proxy = proxy;
    env.calendar_dt = host::Timestamp::of(2020, 1, 3, 10, 0);
  }
  // Drops the global environment while `proxy` and `source` are still alive, since members are
  // destroyed only after this body.
  ~FakeRun() { ztquant::Environment::del_instance(); }
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;

  // A reference to the current environment, not a copy: it must not be used once this object is
  // gone.
  ztquant::Environment& env;
  std::shared_ptr<FakeDataProxy> proxy;
  std::shared_ptr<FakeDataSource> source;
};

}  // namespace testing_support
