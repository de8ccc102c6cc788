// DealMargin: reads the margin (credit) account of the same login in the local trading
// client: funds with its debts and credit figures, positions, trades, orders and the
// securities it may trade on margin. It places no orders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/tradeapi/api/dealdesk.hpp"

namespace corvanta::mod::tradeapi::api {

class DealMargin : public TradeAPI {
 public:
  explicit DealMargin(std::string account_id);

  // The margin account's market numbers: 81 for Shenzhen, 82 for Shanghai, none for Beijing.
  const MARKET& market() const override;

  NameDict portfolio() override;
  PositionMap positions() override;
  Records get_tradelogs() override;
  // At most one call in 3 seconds for all DealMargin objects together, counted apart from
  // the cash account's orders.
  std::optional<Records> secondary_orders(LimitOptions options = {}) override;
  Records get_stocks();

 protected:
  std::string type_name() const override { return "DealMargin"; }
};

}  // namespace corvanta::mod::tradeapi::api
