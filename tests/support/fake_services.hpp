// One fake of each engine service a run holds besides its data proxy: an order, a broker,
// a price board, a data source, an account and a portfolio. Each answers what the test
// sets and records the calls a test counts.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/account.hpp"
#include "ztquant/broker.hpp"
#include "ztquant/const.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/interfaces.hpp"
#include "ztquant/record.hpp"

namespace test_support {

inline constexpr double kNoPrice = std::numeric_limits<double>::quiet_NaN();

inline std::shared_ptr<const ztquant::Record> make_record(const host::Dict& fields) {
  return std::make_shared<const ztquant::Record>(ztquant::Record::from_dict(fields));
}

// An order with public fields, for the readers of orders that cannot see the order record.
struct FakeOrder final : ztquant::AbstractOrder {
  FakeOrder(std::string order_book_id, ztquant::SIDE side, std::optional<ztquant::POSITION_EFFECT> effect,
            host::Number quantity, host::Number filled = 0)
      : id(std::move(order_book_id)), side_value(side), effect(effect), quantity_value(quantity), filled(filled) {}

  const std::string& order_book_id() const override { return id; }
  std::optional<ztquant::SIDE> side() const override { return side_value; }
  std::optional<ztquant::POSITION_EFFECT> offset_flag() const override { return effect; }
  host::Number quantity() const override { return quantity_value; }
  host::Number unfilled_quantity() const override { return quantity_value - filled; }

  std::string id;
  std::optional<ztquant::SIDE> side_value;
  std::optional<ztquant::POSITION_EFFECT> effect;
  host::Number quantity_value;
  host::Number filled;
};

// Margin rates by code and direction ("long", "short"), and the open orders of any code.
// Orders placed with it are recorded, each given back as `placed_order` (null unless the
// test sets one); withdrawing gives `withdrawn` once.
class FakeBroker final : public ztquant::Broker {
 public:
  struct Submitted {
    const ztquant::Account* account;
    std::string order_book_id;
    host::Number quantity;
    ztquant::SIDE side;
    std::optional<double> limit_price;
    std::optional<ztquant::POSITION_EFFECT> position_effect;
  };
  struct Withdrawal {
    std::string order_book_id;
    ztquant::SIDE side;
    std::string reason;
  };

  ztquant::OrderPtr submit_order(ztquant::Account& account, const std::string& order_book_id, host::Number quantity,
                                 ztquant::SIDE side, const ztquant::PriceStyle& style,
                                 std::optional<ztquant::POSITION_EFFECT> position_effect) override {
    submitted.push_back({&account, order_book_id, quantity, side, style.limit_price, position_effect});
    return placed_order;
  }
  std::vector<ztquant::OrderPtr> withdraw_open_orders(ztquant::Account&, const std::string& order_book_id,
                                                      ztquant::SIDE side, const std::string& reason) override {
    withdrawals.push_back({order_book_id, side, reason});
    return std::exchange(withdrawn, {});
  }
  void publish_cancelled(ztquant::Account&, const std::vector<ztquant::OrderPtr>& orders) override {
    published.push_back(orders);
  }

  double get_margin_rate(const std::string& order_book_id, std::string_view direction) const override {
    ++margin_rate_calls;
    auto found = rates.find({order_book_id, std::string(direction)});
    if (found == rates.end()) throw host::KeyError("no margin rate");
    return found->second;
  }
  ztquant::OpenOrderList get_open_orders(const std::string& order_book_id) const override {
    ++open_orders_calls;
    ztquant::OpenOrderList listed;
    for (const auto& order : orders) {
      if (order->order_book_id() == order_book_id) listed.push_back(order);
    }
    return listed;
  }
  void set_margin_rate(const std::string& order_book_id, const std::string& direction, double rate) {
    rates[{order_book_id, direction}] = rate;
  }

  std::map<std::pair<std::string, std::string>, double> rates;
  ztquant::OpenOrderList orders;
  ztquant::OrderPtr placed_order;
  std::vector<ztquant::OrderPtr> withdrawn;
  std::vector<Submitted> submitted;
  std::vector<Withdrawal> withdrawals;
  std::vector<std::vector<ztquant::OrderPtr>> published;
  mutable int margin_rate_calls = 0;
  mutable int open_orders_calls = 0;
};

// Last and close prices by code; NaN for a code without one, and for every other price.
class FakePriceBoard final : public ztquant::AbstractPriceBoard {
 public:
  double get_last_price(const std::string& order_book_id) const override {
    ++last_calls;
    return price_of(last, order_book_id);
  }
  double get_close_price(const std::string& order_book_id) const override {
    ++close_calls;
    return price_of(close, order_book_id);
  }
  double get_open_price(const std::string&) const override { return kNoPrice; }
  double get_next_open(const std::string&) const override { return kNoPrice; }
  double get_prev_close_price(const std::string&) const override { return kNoPrice; }
  double get_settle_price(const std::string&) const override { return kNoPrice; }
  bool is_exist_bar(const std::string&, const std::string&) const override { return false; }
  double get_limit_up(const std::string&) const override { return kNoPrice; }
  double get_limit_down(const std::string&) const override { return kNoPrice; }
  double get_a1(const std::string&) const override { return 0.0; }
  double get_b1(const std::string&) const override { return 0.0; }

  std::map<std::string, double> last;
  std::map<std::string, double> close;
  mutable int last_calls = 0;
  mutable int close_calls = 0;

 private:
  static double price_of(const std::map<std::string, double>& prices, const std::string& order_book_id) {
    auto found = prices.find(order_book_id);
    return found == prices.end() ? kNoPrice : found->second;
  }
};

struct OffsetBarsCall {
  std::string order_book_id;
  int64_t index_dt;
  std::string frequency;
  int64_t offset;
};

// A price read of the data source: the instrument's code and the date it was asked for.
struct DatedCall {
  std::string order_book_id;
  host::Timestamp date;
};

// The same offset bar and "is_st" flag for every code, previous closes by code (NaN for
// others) and one settle and previous settle price for every instrument. Left open for
// a test that answers one read its own way.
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
  double get_pre_close_price(const corvanta::mod::stock::model::Instrument& instrument,
                             host::Timestamp trade_date) const override {
    pre_close_calls.push_back({instrument.order_book_id(), trade_date});
    auto found = pre_close.find(instrument.order_book_id());
    return found == pre_close.end() ? kNoPrice : found->second;
  }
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

  host::Dict offset_bar;
  host::Value st_flag;
  std::map<std::string, double> pre_close;
  double settle_price = kNoPrice;
  double pre_settle_price = kNoPrice;
  mutable std::vector<OffsetBarsCall> offset_calls;
  mutable std::vector<std::pair<std::string, host::Timestamp>> is_st_calls;
  mutable std::vector<DatedCall> pre_close_calls;
  mutable std::vector<DatedCall> settle_calls;
  mutable std::vector<DatedCall> pre_settle_calls;
};

// An account with nothing but a total value.
struct FakeAccount final : ztquant::AbstractAccount {
  explicit FakeAccount(double value) : value(value) {}
  double total_value() const override { return value; }
  double value;
};

class FakePortfolio final : public ztquant::AbstractPortfolio {
 public:
  const ztquant::AccountMap& accounts() const override { return accounts_map; }
  ztquant::AccountMap accounts_map;
};

}  // namespace test_support
