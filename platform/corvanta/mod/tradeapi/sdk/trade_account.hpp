// TradeAccount: what every trading account of the system offers a run that binds it (the
// stock and margin accounts of the local trading client, the futures account of the broker
// gateway): its funds record, its positions and, for the accounts that take orders, order
// entry. An order relay binds any of them through this shape alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/utils.hpp"
#include "host/error.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::sdk {

// The positions of an account: one record per key in the order of first appearance; a
// later record of a key replaces its record in place.
class PositionMap {
 public:
  void set(const std::string& key, NameDict record) {
    auto [place, added] = places_.try_emplace(key, entries_.size());
    if (added) {
      entries_.emplace_back(key, std::move(record));
    } else {
      entries_[place->second].second = std::move(record);
    }
  }
  const NameDict* find(std::string_view key) const {
    auto place = places_.find(std::string(key));
    return place != places_.end() ? &entries_[place->second].second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, NameDict>> entries_;
  // The place of each key in entries_: a reply holds thousands of rows.
  std::unordered_map<std::string, size_t> places_;
};

// One order as a caller hands it to an account: passed by value, so that each account of
// a list gets its own copy of the further fields.
struct OrderRequest {
  std::string symbol;
  // Signed: a negative quantity sells.
  double amount = 0;
  // None: the account's own default price.
  std::optional<double> price;
  // The further order fields, in the caller's order (a futures order's comb_offset_flag).
  host::Dict fields;
  // True: the account answers the request it would send and sends nothing.
  bool dry_run = false;
};

class TradeAccount {
 public:
  TradeAccount() = default;
  virtual ~TradeAccount() = default;
  TradeAccount(const TradeAccount&) = delete;
  TradeAccount& operator=(const TradeAccount&) = delete;

  // The funds record; each read is one query to the account.
  virtual NameDict portfolio() = 0;
  // The positions; each read is one query to the account.
  virtual PositionMap positions() = 0;
  // True for an account whose positions are stock positions keyed by order book id
  // ("000001.SZ"), with `symbol`, `amount`, `cost_basis` and `frozen_amount` in each record:
  // the only kind a strategy's stock account can be synchronised with.
  virtual bool holds_stock_positions() const = 0;
  // Whether the account takes orders; an account without order entry (the stock and
  // margin accounts) says false, so that a run's orders are not sent where they would fail.
  virtual bool takes_orders() const { return true; }
  // Places one order: the account's order number, the request itself on a dry run.
  // Accounts without order entry (the stock and margin accounts) fail with an
  // AttributeError, as a call of a method the account does not have.
  virtual host::Value order(OrderRequest request) {
    (void)request;
    throw host::no_attribute(type_name(), "order");
  }
  // The account one level inside this one (an account that wraps another, as a relay
  // bound inside a relay): funds and positions are read from it, orders go to this one.
  // None for a plain account.
  virtual TradeAccount* inner_account() { return nullptr; }

 protected:
  // The class name an error names.
  virtual std::string type_name() const = 0;
};

}  // namespace corvanta::mod::tradeapi::sdk
