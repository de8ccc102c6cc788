// The engine's abstract services that a run's environment holds. Subsystems derive
// their concrete classes from these and add the operations their callers need.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/abstract_order.hpp"
#include "ztquant/bar.hpp"

namespace ztquant {

// How the prices of a history window are adjusted for splits and dividends: as stored,
// back to the price level of the day the window is read ("pre"), or forward from the
// first stored bar ("post").
enum class Adjustment { NONE, PRE, POST };

class AbstractDataProxy {
 public:
  virtual ~AbstractDataProxy() = default;
  // The strategy API's history_bars at the bar of time `dt`: the values of `field` over
  // the last `bar_count` bars of `frequency`, oldest first, suspended days left out, prices
  // adjusted by `adjustment` ("pre": to the level of the day of `dt`). The view is the
  // proxy's and reads in place: it stays valid until the next bar, or until the same code
  // and field are read again. A NotImplementedError unless the proxy provides it.
  virtual std::span<const double> history_bars(const std::string& order_book_id, int64_t bar_count,
                                               std::string_view frequency, std::string_view field, host::Timestamp dt,
                                               Adjustment adjustment) const;
  // The instrument's bar at `dt` in `frequency`, or null when it has none there. A
  // NotImplementedError unless the proxy provides it.
  virtual BarPtr get_bar(const std::string& order_book_id, const std::optional<BarTime>& dt,
                         const std::string& frequency) const;
};

class AbstractDataSource {
 public:
  virtual ~AbstractDataSource() = default;
};

class AbstractBroker {
 public:
  virtual ~AbstractBroker() = default;
  // Called once the run's last event has passed: what still waits ends there.
  virtual void end_run() {}
  // Whether the broker keeps a state a later run resumes from (set_state_conf).
  virtual bool has_state_conf() const { return false; }
  // The broker's state as UTF-8 JSON bytes, and its restoring; an AttributeError unless
  // the broker keeps one.
  virtual std::string get_state_conf() const { throw host::no_attribute("Broker", "get_state_conf"); }
  virtual void set_state_conf(const std::string& /*state*/) { throw host::no_attribute("Broker", "set_state_conf"); }
  // Whether the before-trading of the run's trading date has run: none while the broker
  // has no saved state to tell it, else whether the last before-trading it ran was that
  // date's.
  virtual std::optional<bool> is_running_before() const { return std::nullopt; }
};

// Prices of an instrument at the run's current bar time; NaN where none is known.
class AbstractPriceBoard {
 public:
  virtual ~AbstractPriceBoard() = default;
  virtual double get_last_price(const std::string& order_book_id) const = 0;
  virtual double get_open_price(const std::string& order_book_id) const = 0;
  // The price an order fills at on the next open.
  virtual double get_next_open(const std::string& order_book_id) const = 0;
  virtual double get_close_price(const std::string& order_book_id) const = 0;
  virtual double get_prev_close_price(const std::string& order_book_id) const = 0;
  virtual double get_settle_price(const std::string& order_book_id) const = 0;
  virtual bool is_exist_bar(const std::string& order_book_id, const std::string& frequency) const = 0;
  virtual double get_limit_up(const std::string& order_book_id) const = 0;
  virtual double get_limit_down(const std::string& order_book_id) const = 0;
  // Best ask and best bid; 0 where none is known.
  virtual double get_a1(const std::string& order_book_id) const = 0;
  virtual double get_b1(const std::string& order_book_id) const = 0;
};

class BasePosition;

// How an order asks to be priced: at the market (no limit) or at a limit price. The
// system's order styles reduce to this at the engine's door.
struct PriceStyle {
  std::optional<double> limit_price;
};

// The positions of one account as the portfolio's merged view reads them: codes in the
// order they first came, and the position of a code (a KeyError for a code not held).
class AccountPositions {
 public:
  virtual ~AccountPositions() = default;
  virtual size_t size() const = 0;
  virtual bool contains(std::string_view order_book_id) const = 0;
  virtual std::vector<std::string> keys() const = 0;
  virtual const BasePosition& at(std::string_view order_book_id) const = 0;
  // The codes and positions in the order of keys().
  virtual std::vector<std::pair<std::string, const BasePosition*>> items() const = 0;
};

// One account of a run's portfolio. Only total_value is required of every account: the
// other figures default to an AttributeError naming them, as an account of the host
// runtime without that attribute fails, so the portfolio's sums report the gap.
class AbstractAccount {
 public:
  virtual ~AbstractAccount() = default;
  virtual double total_value() const = 0;
  virtual double cash() const;
  virtual double frozen_cash() const;
  virtual double market_value() const;
  virtual double transaction_cost() const;
  // None for an account without the attribute, which the portfolio counts as 0.
  virtual std::optional<double> dividend_receivable() const { return std::nullopt; }
  virtual const AccountPositions& positions() const;
  // Places an order of `quantity` (or towards a holding of `quantity` when `target`) and
  // gives the orders made; none when nothing needed placing.
  virtual std::vector<std::shared_ptr<AbstractOrder>> order(const std::string& order_book_id, double quantity,
                                                            const PriceStyle& style, bool target);
  virtual host::Value get_state() const;
  virtual void set_state(const host::Value& state);

 protected:
  // The class name that the AttributeError defaults name.
  virtual std::string_view class_name() const { return "Account"; }
};

// The accounts of a portfolio by account-type name ("STOCK", "FUTURE"), in the order in
// which they were added: the portfolio sums them and its record lists them in that order.
class AccountMap {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<AbstractAccount>>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  iterator find(std::string_view name);
  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }
  // The account under `name`; a KeyError holding the name's text form when absent.
  AbstractAccount& at(std::string_view name) const;
  // The entry under `name`, added at the end (empty) when absent.
  std::shared_ptr<AbstractAccount>& operator[](std::string_view name);

 private:
  std::vector<Entry> entries_;
};

class AbstractPortfolio {
 public:
  virtual ~AbstractPortfolio() = default;
  // The portfolio's own map from account-type name ("STOCK", "FUTURE") to account.
  virtual const AccountMap& accounts() const = 0;
  // The run's values that the result stream reports; an AttributeError by default.
  virtual double portfolio_value() const { throw host::no_attribute("Portfolio", "portfolio_value"); }
  virtual double cash() const { throw host::no_attribute("Portfolio", "cash"); }
  virtual double pnl() const { throw host::no_attribute("Portfolio", "pnl"); }
  // The portfolio's state as UTF-8 JSON bytes, and its restoring, by which a resumed run
  // goes on from where the last one ended; an AttributeError by default.
  virtual std::string get_state() const { throw host::no_attribute("Portfolio", "get_state"); }
  virtual void set_state(std::string_view /*state*/) { throw host::no_attribute("Portfolio", "set_state"); }
};

}  // namespace ztquant
