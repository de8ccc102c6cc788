// A run environment for futures positions: a broker of margin rates and open orders, a
// data source of settle prices, a price board of last prices, and the fake data proxy of
// instruments. Each fake counts the calls it answers.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/fake_data_proxy.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

namespace testing_support {

// The constructor takes no order id, so every order starts as "IF2401"; a test for another
// contract must set `id` itself, because the broker below lists orders by it.
struct FakeOrder final : ztquant::AbstractOrder {
  FakeOrder(ztquant::SIDE side, std::optional<ztquant::POSITION_EFFECT> effect, host::Number quantity,
            host::Number filled = 0)
      : side_value(side), effect(effect), quantity_value(quantity), filled(filled) {}

  const std::string& order_book_id() const override { return id; }
  std::optional<ztquant::SIDE> side() const override { return side_value; }
  std::optional<ztquant::POSITION_EFFECT> offset_flag() const override { return effect; }
  host::Number quantity() const override { return quantity_value; }
  // Derived at each call, so a test can fill an order further by changing `filled`: quantity 5
  // with 2 filled leaves 3. Nothing clamps the result.
  host::Number unfilled_quantity() const override { return quantity_value - filled; }

  std::string id = "IF2401";
  std::optional<ztquant::SIDE> side_value;
  std::optional<ztquant::POSITION_EFFECT> effect;
  host::Number quantity_value;
  host::Number filled;
};

class FakeFuturesBroker final : public ztquant::Broker {
 public:
  // A pair without a rate throws instead of giving zero, so a test that forgot add_future fails at
  // the lookup. The call is counted before the lookup, so a failed one counts too.
  double get_margin_rate(const std::string& order_book_id, std::string_view direction) const override {
    ++margin_rate_calls;
    auto found = rates.find({order_book_id, std::string(direction)});
    if (found == rates.end()) throw host::KeyError("no margin rate");
    return found->second;
  }
  // Keeps the order of `orders` and filters by id alone: a fully filled order is still listed,
  // with an unfilled quantity of 0. No match gives an empty list.
  ztquant::OpenOrderList get_open_orders(const std::string& order_book_id) const override {
    ++open_orders_calls;
    ztquant::OpenOrderList listed;
    for (const auto& order : orders) {
      if (order->order_book_id() == order_book_id) listed.push_back(order);
    }
    return listed;
  }

  // Keyed by order book id and direction, the direction spelled "long" or "short" as add_future
  // writes it.
  std::map<std::pair<std::string, std::string>, double> rates;
  ztquant::OpenOrderList orders;
  // Mutable because the reads that count themselves are const in the interface.
  mutable int margin_rate_calls = 0;
  mutable int open_orders_calls = 0;
};

// The arguments of one settle read, kept so that a test can check which date a position asked for
// and not only that it asked.
struct SettleCall {
  std::string order_book_id;
  host::Timestamp date;
};

// Only the settle reads: the bar reads fail, no position asks them.
class FakeSettleSource final : public ztquant::BaseDataSource {
 public:
  host::Dict get_offset_bars(const std::string&, int64_t, const std::string&, int64_t) const override {
    throw host::NotImplementedError("FakeSettleSource.get_offset_bars");
  }
  host::Value is_st(const std::string&, host::Timestamp) const override {
    throw host::NotImplementedError("FakeSettleSource.is_st");
  }
  // The one price answers for whatever instrument and date are asked; the arguments are only
  // recorded. A test with two contracts at different settle prices has to change the field between
  // the reads.
  double get_settle_price(const corvanta::mod::stock::model::Instrument& instrument,
                          host::Timestamp date) const override {
    settle_calls.push_back({instrument.order_book_id(), date});
    return settle_price;
  }
  double get_pre_settle_price(const corvanta::mod::stock::model::Instrument& instrument,
                              host::Timestamp trade_date) const override {
    pre_settle_calls.push_back({instrument.order_book_id(), trade_date});
    return pre_settle_price;
  }

  // NaN until a test sets it: it carries through arithmetic and equals nothing, so a price nobody
  // set shows in the result, where a zero could pass for a real one.
  double settle_price = std::nan("");
  double pre_settle_price = std::nan("");
  mutable std::vector<SettleCall> settle_calls;
  mutable std::vector<SettleCall> pre_settle_calls;
};

// Only the last price: the other reads fail, no position asks them.
class FakeLastPriceBoard final : public ztquant::AbstractPriceBoard {
 public:
  // An id without a price gives NaN rather than an error, and the call is counted either way.
  double get_last_price(const std::string& order_book_id) const override {
    ++last_price_calls;
    auto found = last_prices.find(order_book_id);
    return found == last_prices.end() ? std::nan("") : found->second;
  }
  double get_open_price(const std::string&) const override { unused("get_open_price"); }
  double get_next_open(const std::string&) const override { unused("get_next_open"); }
  double get_close_price(const std::string&) const override { unused("get_close_price"); }
  double get_prev_close_price(const std::string&) const override { unused("get_prev_close_price"); }
  double get_settle_price(const std::string&) const override { unused("get_settle_price"); }
  bool is_exist_bar(const std::string&, const std::string&) const override { unused("is_exist_bar"); }
  double get_limit_up(const std::string&) const override { unused("get_limit_up"); }
  double get_limit_down(const std::string&) const override { unused("get_limit_down"); }
  double get_a1(const std::string&) const override { unused("get_a1"); }
  double get_b1(const std::string&) const override { unused("get_b1"); }

  std::map<std::string, double> last_prices;
  mutable int last_price_calls = 0;

 private:
  // [[noreturn]] is what lets the double and bool overrides above end without a return statement.
  // The message names the read, as in "FakeLastPriceBoard.get_open_price".
  [[noreturn]] static void unused(const char* operation) {
    throw host::NotImplementedError(std::string("FakeLastPriceBoard.") + operation);
  }
};

// Makes the process's current environment with the fakes; drops it again at the end.
class FakeFuturesEnv {
 public:
  // Members are built in the order they are declared, so the four fakes exist before the
  // environment is created; keep `env` last if members are added.
  FakeFuturesEnv()
      : proxy(std::make_shared<FakeDataProxy>()),
        broker(std::make_shared<FakeFuturesBroker>()),
        source(std::make_shared<FakeSettleSource>()),
        board(std::make_shared<FakeLastPriceBoard>()),
        env(ztquant::Environment::create(host::Dict{})) {
    // The test and the run share the same fakes, so prices, rates and orders set after
    // construction are seen by the next read.
    env.data_proxy = proxy;
    env.broker = broker;
    env.data_source = source;
    env.price_board = board;
    // Both clocks start at the same minute; a test that needs them apart sets them on `env`
    // afterwards.
    env.calendar_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
    env.trading_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
  }
  // Runs before the members are released, so the fakes are still held here while the run goes. It
  // names no instance, so two of these objects must not be alive at once.
  ~FakeFuturesEnv() { ztquant::Environment::del_instance(); }
  // A copy would drop the current run a second time when it is destroyed.
  FakeFuturesEnv(const FakeFuturesEnv&) = delete;
  FakeFuturesEnv& operator=(const FakeFuturesEnv&) = delete;

  // An instrument of `kind` with its contract multiplier and both margin rates.
  void add_future(const std::string& order_book_id, corvanta::mod::stock::model::INSTRUMENT_TYPE kind,
                  double multiplier, double long_rate, double short_rate) {
    // The underlying symbol is the first two characters of the id, which fits two-letter products:
    // "IF2401" gives "IF".
    proxy->add_instrument(kind, {{"order_book_id", order_book_id},
                                 {"contract_multiplier", multiplier},
                                 {"underlying_symbol", order_book_id.substr(0, 2)}});
    // Adding the same id again replaces both rates.
    broker->rates[{order_book_id, "long"}] = long_rate;
    broker->rates[{order_book_id, "short"}] = short_rate;
  }

  std::shared_ptr<FakeDataProxy> proxy;
  std::shared_ptr<FakeFuturesBroker> broker;
  std::shared_ptr<FakeSettleSource> source;
  std::shared_ptr<FakeLastPriceBoard> board;
  // Refers to the process's current run, so it must not be used once this object is destroyed.
  ztquant::Environment& env;
};

}  // namespace testing_support
