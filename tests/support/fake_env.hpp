// The process's current run for the length of a test, made of the fakes: its settings
// and clocks, the fake data proxy, and the other services the test asks for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "corvanta/mod/stock/model.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/fake_data_proxy.hpp"
#include "support/fake_services.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"

namespace test_support {

// Every member has an initializer, so that a test names only what it changes.
struct FakeEnvOptions {
  // The frequency and run type ("b", "p") of the run's base settings; without a
  // frequency the run's config is empty.
  std::optional<std::string> frequency = std::nullopt;
  std::string run_type = "b";
  host::Timestamp calendar_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
  // None leaves the trading clock as a new run has it.
  std::optional<host::Timestamp> trading_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
  // The services the run holds besides the data proxy, which it always has. The data
  // source goes to the run and behind the data proxy.
  bool broker = false;
  bool data_source = false;
  bool price_board = false;
  bool portfolio = false;
};

// The settings of a bar-reading run: a frequency and run type, a calendar time of
// 2020-01-03 10:00, and a data source behind the data proxy.
inline FakeEnvOptions market_data_run(const std::string& frequency = "1d", const std::string& run_type = "b") {
  return {.frequency = frequency,
          .run_type = run_type,
          .calendar_dt = host::Timestamp::of(2020, 1, 3, 10, 0),
          .trading_dt = std::nullopt,
          .data_source = true};
}

// Every fake exists whether or not the run holds it, so a test can fill one before it
// installs it. The run is dropped again at the end.
class FakeEnv {
 public:
  using Options = FakeEnvOptions;

  explicit FakeEnv(const Options& options = {})
      : env(ztquant::Environment::create(config_of(options))),
        proxy(std::make_shared<FakeDataProxy>()),
        source(std::make_shared<FakeDataSource>()),
        broker(std::make_shared<FakeBroker>()),
        board(std::make_shared<FakePriceBoard>()),
        portfolio(std::make_shared<FakePortfolio>()) {
    corvanta::mod::stock::data::install_data_proxy(env, proxy);
    env.calendar_dt = options.calendar_dt;
    if (options.trading_dt) env.trading_dt = *options.trading_dt;
    if (options.data_source) {
      proxy->set_data_source(source);
      env.data_source = source;
    }
    if (options.broker) env.broker = broker;
    if (options.price_board) env.price_board = board;
    if (options.portfolio) env.portfolio = portfolio;
  }
  ~FakeEnv() { ztquant::Environment::del_instance(); }
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  // An instrument of `kind` with its contract multiplier and both margin rates.
  void add_future(const std::string& order_book_id, corvanta::mod::stock::model::INSTRUMENT_TYPE kind,
                  double multiplier, double long_rate, double short_rate) {
    proxy->add_instrument(kind, {{"order_book_id", order_book_id},
                                 {"contract_multiplier", multiplier},
                                 {"underlying_symbol", order_book_id.substr(0, 2)}});
    broker->set_margin_rate(order_book_id, "long", long_rate);
    broker->set_margin_rate(order_book_id, "short", short_rate);
  }

  ztquant::Environment& env;
  std::shared_ptr<FakeDataProxy> proxy;
  std::shared_ptr<FakeDataSource> source;
  std::shared_ptr<FakeBroker> broker;
  std::shared_ptr<FakePriceBoard> board;
  std::shared_ptr<FakePortfolio> portfolio;

 private:
  static host::Value config_of(const Options& options) {
    if (!options.frequency) return host::Dict{};
    return ztquant::parse_config(host::Value::dict(
        {{"base", host::Value::dict({{"frequency", *options.frequency}, {"run_type", options.run_type}})}}));
  }
};

}  // namespace test_support
