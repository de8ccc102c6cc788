// The benchmark account of a run: a stock account that spends its whole cash on the
// run's benchmark at the first valid price of it, booked straight into its position and
// cash with no order, fill or fee, and holds it from then on.
#pragma once

#include <memory>
#include <optional>
#include <set>

#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "host/value.hpp"
#include "ztquant/events.hpp"
#include "ztquant/model_registry.hpp"

namespace corvanta::mod::stock::account_model {

class RefBook : public StockAccount {
 public:
  // Reads `benchmark` from the run's configuration (base.benchmark) once; does not
  // subscribe to any event.
  RefBook(double total_cash, std::unique_ptr<StockPositions> positions, std::set<int64_t> backward_trade_set = {},
          std::optional<double> dividend_receivable = std::nullopt);

  // The account model of benchmark accounts: built and subscribed.
  static ztquant::AccountModel model();

  // Puts, ahead of the listeners already there, the base account's settlement and
  // pre-trading handlers and the two purchase listeners; no order or trade event.
  void register_event() override;

  // `_on_bar`: buys at the benchmark's close in the event's bar map.
  void on_bar(const ztquant::Event& event);
  // `_on_tick`: buys at the last price of a tick of the benchmark.
  void on_tick(const ztquant::Event& event);

  // The benchmark's order_book_id as configured (None when none is).
  host::Value benchmark;

 protected:
  std::string_view class_name() const override { return "RefBook"; }

 private:
  // Spends all cash in whole units at `price` unless the price is no valid one.
  void buy_at(std::optional<double> price);
  const std::string& benchmark_code() const;
};

}  // namespace corvanta::mod::stock::account_model
