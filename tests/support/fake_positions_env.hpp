// A run for the position models: a price board, a portfolio of accounts, a data source
// of previous closes and a data proxy of dividends and splits, all with answers the
// test sets and calls the test can count; and a plain order.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta/mod/stock/model.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"
#include "support/fake_data_proxy.hpp"
#include "support/fake_market_data.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

namespace testing_support {

inline constexpr double kNoPrice = std::numeric_limits<double>::quiet_NaN();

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

struct PreCloseCall {
  std::string order_book_id;
  host::Timestamp trade_date;
};

// The fake data source of the bar readers, with previous closes by code (NaN for others).
class FakePositionsSource final : public FakeDataSource {
 public:
  double get_pre_close_price(const corvanta::mod::stock::model::Instrument& instrument,
                             host::Timestamp trade_date) const override {
    pre_close_calls.push_back({instrument.order_book_id(), trade_date});
    auto found = pre_close.find(instrument.order_book_id());
    return found == pre_close.end() ? kNoPrice : found->second;
  }

  std::map<std::string, double> pre_close;
  mutable std::vector<PreCloseCall> pre_close_calls;
};

// The fake data proxy, with dividends by book date and splits by ex-date.
class FakePositionsProxy final : public FakeDataProxy {
 public:
  using DatedKey = std::pair<std::string, host::Timestamp>;

  std::optional<double> get_dividend_by_book_date(const std::string& order_book_id,
                                                  host::Timestamp date) const override {
    dividend_calls.emplace_back(order_book_id, date);
    return lookup(dividends, order_book_id, date);
  }
  std::optional<double> get_split_by_ex_date(const std::string& order_book_id, host::Timestamp date) const override {
    split_calls.emplace_back(order_book_id, date);
    return lookup(splits, order_book_id, date);
  }

  std::map<DatedKey, double> dividends;
  std::map<DatedKey, double> splits;
  mutable std::vector<DatedKey> dividend_calls;
  mutable std::vector<DatedKey> split_calls;

 private:
  static std::optional<double> lookup(const std::map<DatedKey, double>& table, const std::string& order_book_id,
                                      host::Timestamp date) {
    auto found = table.find({order_book_id, date});
    if (found == table.end()) return std::nullopt;
    return found->second;
  }
};

// An order with public fields, for the readers of orders that cannot see the order record.
struct FakeStockOrder final : ztquant::AbstractOrder {
  FakeStockOrder(ztquant::SIDE side, host::Number quantity, host::Number filled = 0)
      : side_value(side), quantity_value(quantity), filled_value(filled) {}

  const std::string& order_book_id() const override { return id; }
  std::optional<ztquant::SIDE> side() const override { return side_value; }
  std::optional<ztquant::POSITION_EFFECT> offset_flag() const override { return std::nullopt; }
  host::Number quantity() const override { return quantity_value; }
  host::Number unfilled_quantity() const override { return quantity_value - filled_value; }

  std::string id = "000001.SZ";
  std::optional<ztquant::SIDE> side_value;
  host::Number quantity_value;
  host::Number filled_value;
};

// The current run for the length of a test, with a stock "000001.SZ" and a convertible
// bond "113050.SH", a calendar time of 2024-01-02 09:31 and an empty portfolio.
class FakePositionsEnv {
 public:
  FakePositionsEnv()
      : env(ztquant::Environment::create(host::Dict{})),
        proxy(std::make_shared<FakePositionsProxy>()),
        source(std::make_shared<FakePositionsSource>()),
        board(std::make_shared<FakePriceBoard>()),
        portfolio(std::make_shared<FakePortfolio>()) {
    using corvanta::mod::stock::model::INSTRUMENT_TYPE;
    proxy->add_instrument(INSTRUMENT_TYPE::CS, {{"order_book_id", "000001.SZ"}});
    proxy->add_instrument(INSTRUMENT_TYPE::CBOND, {{"order_book_id", "113050.SH"}});
    proxy->set_data_source(source);
    env.data_proxy = proxy;
    env.data_source = source;
    env.price_board = board;
    env.portfolio = portfolio;
    env.calendar_dt = host::Timestamp::of(2024, 1, 2, 9, 31);
    env.trading_dt = env.calendar_dt;
  }
  ~FakePositionsEnv() { ztquant::Environment::del_instance(); }
  FakePositionsEnv(const FakePositionsEnv&) = delete;
  FakePositionsEnv& operator=(const FakePositionsEnv&) = delete;

  ztquant::Environment& env;
  std::shared_ptr<FakePositionsProxy> proxy;
  std::shared_ptr<FakePositionsSource> source;
  std::shared_ptr<FakePriceBoard> board;
  std::shared_ptr<FakePortfolio> portfolio;
};

}  // namespace testing_support
