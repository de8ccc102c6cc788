// A run environment for the trading records and deciders: a data proxy of instruments
// and fund rates, a broker of margin rates, settable clocks, and a plain fill.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/fake_data_proxy.hpp"
#include "ztquant/abstract_trade.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/environment.hpp"

namespace testing_support {

class FakeBroker final : public ztquant::Broker {
 public:
  double get_margin_rate(const std::string& order_book_id, std::string_view direction) const override {
    auto found = rates_.find({order_book_id, std::string(direction)});
    if (found == rates_.end()) throw host::Error(host::ErrorKind::KeyError, "no margin rate");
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

// A fill with public fields, for the readers of fills that cannot see the trade record.
struct FakeTrade final : ztquant::AbstractTrade {
  std::string id = "000001.SZ";
  host::Timestamp when = host::Timestamp::of(2024, 1, 2, 9, 31);
  double price = 10.0;
  host::Number quantity = 100;
  double commission_value = 0.0;
  double tax_value = 0.0;
  std::optional<ztquant::SIDE> side_value = ztquant::SIDE::BUY;
  std::optional<ztquant::POSITION_EFFECT> effect = ztquant::POSITION_EFFECT::OPEN;
  host::Number close_today = 0;

  const std::string& order_book_id() const override { return id; }
  host::Timestamp trading_datetime() const override { return when; }
  double last_price() const override { return price; }
  host::Number last_quantity() const override { return quantity; }
  double commission() const override { return commission_value; }
  double tax() const override { return tax_value; }
  double transaction_cost() const override { return tax_value + commission_value; }
  std::optional<ztquant::SIDE> side() const override { return side_value; }
  std::optional<ztquant::POSITION_EFFECT> position_effect() const override { return effect; }
  host::Number close_today_amount() const override { return close_today; }
};

}  // namespace testing_support
