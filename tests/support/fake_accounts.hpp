// Accounts for the portfolio's tests: figures and positions the test sets, the orders and
// state records they receive, and an environment whose account types and models the
// test fills.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/value.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/interfaces.hpp"

namespace test_support {

// Stands in for the accounts, positions and environment that a portfolio works with.
// FakeAccountsEnv creates the current environment and registers builders in it; when the engine
// asks for an account, a builder notes the cash and position count it was given and returns a
// fresh FakeBookAccount. That account answers from figures the test sets and records the orders
// and states it receives, without changing any figure itself. FakeAccountPositions supplies its
// holdings.
struct PlainPosition final : ztquant::BasePosition {
  using ztquant::BasePosition::BasePosition;
};

// Codes in the order they were added; an unknown code fails with a KeyError.
class FakeAccountPositions final : public ztquant::AccountPositions {
 public:
  // The returned reference stays good when more codes are added, because the vector holds pointers
  // and the positions themselves don't move. Adding a code twice keeps both entries: size and keys
  // show two, while lookups find the first.
  const PlainPosition& add(const std::string& order_book_id) {
    positions_.emplace_back(order_book_id, std::make_unique<PlainPosition>(order_book_id));
    return *positions_.back().second;
  }
  size_t size() const override { return positions_.size(); }
  bool contains(std::string_view order_book_id) const override { return find(order_book_id) != nullptr; }
  std::vector<std::string> keys() const override {
    std::vector<std::string> codes;
    for (const auto& entry : positions_) codes.push_back(entry.first);
    return codes;
  }
  const ztquant::BasePosition& at(std::string_view order_book_id) const override {
    if (const PlainPosition* found = find(order_book_id)) return *found;
    throw host::KeyError(host::py_repr_str(order_book_id));
  }
  // The pointers are still owned by this object and must not outlive it.
  std::vector<std::pair<std::string, const ztquant::BasePosition*>> items() const override {
    std::vector<std::pair<std::string, const ztquant::BasePosition*>> pairs;
    for (const auto& entry : positions_) pairs.emplace_back(entry.first, entry.second.get());
    return pairs;
  }

 private:
  // A linear search from the front, returning null for an unknown code; contains and at both build
  // on it.
  const PlainPosition* find(std::string_view order_book_id) const {
    for (const auto& entry : positions_) {
      if (entry.first == order_book_id) return entry.second.get();
    }
    return nullptr;
  }
  std::vector<std::pair<std::string, std::unique_ptr<PlainPosition>>> positions_;
};

// One call to FakeBookAccount::order; limit_price is copied from the price style and is empty when
// the style has none.
struct OrderCall {
  std::string order_book_id;
  double quantity;
  std::optional<double> limit_price;
  bool target;
};

struct BookFigures {
  double total_value = 0;
  double cash = 0;
  double frozen_cash = 0;
  double market_value = 0;
  double transaction_cost = 0;
  // Empty until a test sets it, which a caller can tell apart from a receivable of 0.
  std::optional<double> dividend_receivable;
};

class FakeBookAccount final : public ztquant::AbstractAccount {
 public:
  explicit FakeBookAccount(BookFigures figures = {}) : figures(figures) {}

  double total_value() const override { return figures.total_value; }
  double cash() const override { return figures.cash; }
  double frozen_cash() const override { return figures.frozen_cash; }
  double market_value() const override { return figures.market_value; }
  double transaction_cost() const override { return figures.transaction_cost; }
  std::optional<double> dividend_receivable() const override { return figures.dividend_receivable; }
  const ztquant::AccountPositions& positions() const override { return held; }
  // Notes the request and returns whatever order_result holds, the same list on each call. Cash,
  // frozen cash and positions stay as they were, so a test that needs an effect has to set it.
  std::vector<std::shared_ptr<ztquant::AbstractOrder>> order(const std::string& order_book_id, double quantity,
                                                             const ztquant::PriceStyle& style, bool target) override {
    orders.push_back({order_book_id, quantity, style.limit_price, target});
    return order_result;
  }
  host::Value get_state() const override { return state; }
  void set_state(const host::Value& record) override {
    // The record is stored before the error is thrown, so a test can see what a failing restore
    // was given. The error stays set and is thrown on each later call until the test clears it.
    restored.push_back(record);
    if (set_state_error) throw *set_state_error;
  }

  BookFigures figures;
  FakeAccountPositions held;
  std::vector<OrderCall> orders;
  std::vector<std::shared_ptr<ztquant::AbstractOrder>> order_result;
  // get_state gives this value whatever set_state received, as restored records go to `restored`
  // only.
  host::Value state = host::Dict{{"cash", 1.5}};
  std::vector<host::Value> restored;
  std::optional<host::Error> set_state_error;
};

// The process's current environment with a table of account types by code and fake
// account models; dropped again at the end.
class FakeAccountsEnv {
 public:
  // The environment is created here and held by reference, so it belongs to the engine and not to
  // this object. The clock starts at 15:00 on 2 January 2024 for both calendar and trading time.
  explicit FakeAccountsEnv(host::Value config = host::Dict{}) : env(ztquant::Environment::create(std::move(config))) {
    env.calendar_dt = host::Timestamp::of(2024, 1, 2, 15, 0);
    env.trading_dt = host::Timestamp::of(2024, 1, 2, 15, 0);
    // account_types is read at each lookup, so a test may add codes after construction. The
    // returned view points into the map's string and lasts only while that entry is unchanged.
    env.models.set_account_type_lookup([this](const std::string& order_book_id) -> std::string_view {
      auto found = account_types.find(order_book_id);
      if (found == account_types.end()) throw host::KeyError(host::py_repr_str(order_book_id));
      return found->second;
    });
  }
  // `env` refers to the instance dropped here, so nothing may use it afterwards.
  ~FakeAccountsEnv() { ztquant::Environment::del_instance(); }
  // The callbacks registered with the environment capture `this`; a copy would leave them pointing
  // at the first object, and its destructor would drop the environment a second time.
  FakeAccountsEnv(const FakeAccountsEnv&) = delete;
  FakeAccountsEnv& operator=(const FakeAccountsEnv&) = delete;

  // Models of `type` that build FakeBookAccounts and note the cash they were given.
  void add_fake_models(ztquant::DEFAULT_ACCOUNT_TYPE type) {
    // Each build adds one entry to both lists, so built_cash[i] and built_positions_sizes[i]
    // describe the same account. The new account starts with zero figures and no holdings: neither
    // the cash nor the positions passed in are handed on to it.
    env.models.set_models(
        type,
        [this](double total_cash, std::unique_ptr<ztquant::AccountPositions> positions) {
          built_cash.push_back(total_cash);
          built_positions_sizes.push_back(positions->size());
          return std::make_shared<FakeBookAccount>();
        },
        [] { return std::make_unique<FakeAccountPositions>(); });
  }

  ztquant::Environment& env;
  std::map<std::string, std::string> account_types;
  std::vector<double> built_cash;
  std::vector<size_t> built_positions_sizes;
};

}  // namespace test_support
