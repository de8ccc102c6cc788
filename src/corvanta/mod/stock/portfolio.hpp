// The one book of a strategy run over all its accounts: it routes orders to the account
// of each instrument's kind, answers the run's values (cash, total value, unit net value,
// profit, returns), saves and restores itself as one state record, and gives one merged
// view of the positions of every account.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/timestamp.hpp"
#include "ztquant/base_position.hpp"
#include "ztquant/const.hpp"
#include "ztquant/events.hpp"
#include "ztquant/interfaces.hpp"

namespace corvanta::mod::stock {

using AccountsPtr = std::shared_ptr<ztquant::AccountMap>;

// The positions of all accounts by order_book_id, read from the accounts at each call.
// Codes are listed in ascending text order.
class MixedPositions {
 public:
  using Item = std::pair<std::string, const ztquant::BasePosition*>;

  explicit MixedPositions(AccountsPtr accounts) : accounts_(std::move(accounts)) {}

  // `__missing__`: the position in the account of the code's account type, as that
  // account's positions answer (a KeyError for a code it does not hold); null when the
  // portfolio has no account of that type.
  const ztquant::BasePosition* operator[](const std::string& order_book_id) const;
  // Judged from the accounts' codes; the same answer as a search of keys().
  bool contains(std::string_view order_book_id) const;
  size_t size() const;
  explicit operator bool() const { return size() != 0; }
  // Also what iterating the view walks.
  std::vector<std::string> keys() const;
  // The pairs of all accounts merged (a later account wins a code held twice), sorted
  // by code. Taken when called, not when first walked.
  std::vector<Item> items() const;
  // The host's text of the sorted code list: "['000001.SZ', 'IF2401']".
  std::string repr() const;

 private:
  AccountsPtr accounts_;
};

class Portfolio : public ztquant::AbstractPortfolio {
 public:
  // `start_date` is a date (00:00). The accounts map is held, never copied.
  Portfolio(host::Timestamp start_date, double static_unit_net_value, double units, AccountsPtr accounts,
            bool register_event = true);

  // Takes over the book of `target`, its accounts map and merged view included.
  void copy(const Portfolio& target);
  // Puts the start-of-day listener ahead of those of PRE_BEFORE_TRADING; each call once more.
  void register_event();
  // Routes to the account of the instrument's account type, unchanged; a KeyError naming
  // the type when the portfolio has no such account.
  std::vector<std::shared_ptr<ztquant::AbstractOrder>> order(const std::string& order_book_id, double quantity,
                                                             const ztquant::PriceStyle& style, bool target = false);

  // UTF-8 JSON bytes: {"start_date": "YYYY-MM-DD", "static_unit_net_value", "units",
  // "accounts": {name: the account's record}}.
  std::string get_state() const override;
  // Restores from get_state's bytes; builds, from the run's models, each named account the
  // portfolio lacks (total cash 0, empty positions) and appends it to the same map.
  // Accounts the record does not name keep their state. Bytes that are no JSON object, or
  // a start date in another form, fail before anything changes.
  void set_state(std::string_view state) override;

  // `_pre_before_trading`: the static unit net value becomes the current one.
  void pre_before_trading(const ztquant::Event& event);

  // "Portfolio({'available_cash': ..., ...})" with ten entries.
  std::string repr() const;

  const ztquant::AccountMap& accounts() const override { return *accounts_; }
  const AccountsPtr& accounts_ptr() const { return accounts_; }
  host::Timestamp start_date() const { return start_date_; }
  double units() const { return units_; }
  double static_unit_net_value() const { return static_unit_net_value_; }
  double starting_value() const { return units_; }
  double starting_cash() const { return units_; }

  double total_value() const;
  double portfolio_value() const override { return total_value(); }
  double cash() const override;
  double available_cash() const { return cash(); }
  double frozen_cash() const;
  double market_value() const;
  double transaction_cost() const;
  // Accounts without the figure add 0.
  double dividend_receivable() const;

  // total_value / units; a ZeroDivisionError while units is 0.
  double unit_net_value() const;
  double daily_pnl() const;
  // 0 while the static unit net value is 0.
  double daily_returns() const;
  double total_returns() const;
  double returns() const { return total_returns(); }
  double pnl() const override;
  // unit_net_value ** (DAYS_A_YEAR / (d + 1)) - 1, d the days from the start date to the
  // trading date. A negative unit net value gives NaN for a fractional power, where the
  // host runtime gives no real number.
  double annualized_returns() const;

  // The account under the type's name, or null.
  ztquant::AbstractAccount* stock_account() const;
  ztquant::AbstractAccount* future_account() const;
  ztquant::AbstractAccount* option_account() const;
  // The run's calendar date-time.
  host::Timestamp datetime() const;
  // The merged view, made at the first call and the same object after.
  const MixedPositions& positions() const;

 private:
  template <class Read>
  double sum(Read read) const;
  ztquant::AbstractAccount* account_of(ztquant::DEFAULT_ACCOUNT_TYPE type) const;

  host::Timestamp start_date_;
  double static_unit_net_value_;
  double units_;
  AccountsPtr accounts_;
  mutable std::shared_ptr<MixedPositions> mixed_positions_;
};

}  // namespace corvanta::mod::stock
