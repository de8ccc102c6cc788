// A run environment for the trading records and deciders: a data proxy of instruments
// and fund rates, a broker of margin rates and settable clocks; with the plain fill.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/fake_data_proxy.hpp"
#include "support/fake_fills.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"

namespace testing_support {

class FakeBroker final : public ztquant::Broker {
 public:
  double get_margin_rate(const std::string& order_book_id, std::string_view direction) const override {
    auto found = rates_.find({order_book_id, std::string(direction)});
    if (found == rates_.end()) throw host::KeyError("no margin rate");
    return found->second;
  }
  void set_margin_rate(const std::string& order_book_id, const std::string& direction, double rate) {
    rates_[{order_book_id, direction}] = rate;
  }

 private:
  std::map<std::pair<std::string, std::string>, double> rates_;
};

// Makes the process's current environment with the fakes; drops it again at the end.
class FakeTradingEnv {
 public:
  FakeTradingEnv()
      : proxy(std::make_shared<FakeDataProxy>()),
        broker(std::make_shared<FakeBroker>()),
        env(ztquant::Environment::create(host::Dict{})) {
    env.data_proxy = proxy;
    env.broker = broker;
    env.calendar_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
    env.trading_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
  }
  ~FakeTradingEnv() { ztquant::Environment::del_instance(); }
  FakeTradingEnv(const FakeTradingEnv&) = delete;
  FakeTradingEnv& operator=(const FakeTradingEnv&) = delete;

  std::shared_ptr<FakeDataProxy> proxy;
  std::shared_ptr<FakeBroker> broker;
  ztquant::Environment& env;
};

}  // namespace testing_support
