/*
 * Queries a margin account's funds, positions, trades, orders and stocks. Most queries pair a
 * fixed frame with a static table, whose rows give the output name, the rule that fills it and the
 * reply field it comes from, and hand both to a shared query helper. Positions pass a plain list
 * of reply fields instead, and the order query alone goes through a rate limiter first.
 */
#include "corvanta/mod/tradeapi/api/dealmargin.hpp"

#include <utility>

#include "host/error.hpp"

namespace corvanta::mod::tradeapi::api {
namespace {

// Each frame holds two numbers, a success name, a failure name and the message for a failed query.
// Exactly one query below uses it, so its five values belong together.
constexpr QueryFrame kPortfolioFrame{1205, 501001, "portfolio_success", "portfolio_fail", "账号资金查询失败"};
constexpr QueryFrame kPositionsFrame{1206, 501002, "positions_success", "positions_fail", "账号持仓查询失败"};
constexpr QueryFrame kTradelogsFrame{1208, 501004, "tradelogs_success", "tradelogs_fail", "账号成交查询失败"};
constexpr QueryFrame kOrdersFrame{1204, 500013, "orders_success", "orders_fail", "账号委托查询失败"};
constexpr QueryFrame kStocksFrame{1435, 501005, "stocks_success", "stocks_fail", "标的查询失败"};

class MarginMarket final : public MARKET {
 public:
  // SZ and SH have one row each with an empty first field, while OF has two rows told apart by
  // that field: "1" goes with 81 and "5" with 82.
  const std::vector<ConvertRule>& re_convert() const override {
    static const std::vector<ConvertRule> rules{{"", "SZ", 81}, {"", "SH", 82}, {"1", "OF", 81}, {"5", "OF", 82}};
    return rules;
  }
};

// The local static creates one limiter on first use and hands every caller a pointer to it. A
// limiter made per call or per object would start a count of its own, so the limit would no longer
// be shared.
std::shared_ptr<zentro::utils::RateLimiter> margin_orders_limiter() {
  static const auto limiter = zentro::utils::limits(1, 3, kOrdersLimitMessage);
  return limiter;
}

}  // namespace

// trade_type_ is a base class member, so it can only be set in the body, after TradeAPI has been
// constructed.
DealMargin::DealMargin(std::string account_id) : TradeAPI(std::move(account_id)) { trade_type_ = "2"; }

const MARKET& DealMargin::market() const {
  static const MarginMarket instance;
  return instance;
}

NameDict DealMargin::portfolio() {
  using enum FieldRule::Kind;
  static const RecordTable table{{"available_cash", Copy, "EnableBalance"},
                                 {"market_value", ZeroWhenAbsent, "MarketValue"},
                                 {"total_value", Copy, "FundAsset"},
                                 {"frozen_cash", ZeroWhenAbsent, "FrozenBalance"},
                                 {"finance_debt", ZeroWhenAbsent, "FinCompactalance"},
                                 {"stock_debt", ZeroWhenAbsent, "SloCompactBalance"},
                                 {"total_debt", ZeroWhenAbsent, "TotalDebit"},
                                 {"net_assets", ZeroWhenAbsent, "WT_ZJ_JZC"},
                                 {"finance_available", ZeroWhenAbsent, "FinEnableQuota"},
                                 {"available_margin", ZeroWhenAbsent, "AvailableMargin"}};
  return first_row_query(kPortfolioFrame, table);
}

PositionMap DealMargin::positions() {
  return positions_query(kPositionsFrame,
                         {"Symbol", "FrozenAmt", "AvailableAmt", "OutMainCntryUIndex", "AvgPx", "LastPx"});
}

Records DealMargin::get_tradelogs() {
  using enum FieldRule::Kind;
  // The reply field called Symbol fills name, while symbol is made from SecurityID by the Symbol
  // rule; swapping the two would mix up names and codes.
  static const RecordTable table{{"symbol", Symbol, "SecurityID"},
                                 {"name", Copy, "Symbol"},
                                 {"secondary_order_id", Copy, "OrderID"},
                                 {"amount", Copy, "TradeVolume"},
                                 {"side", Side, "Side"},
                                 {"trade_price", Copy, "AvgPx"},
                                 {"datetime", DateTime, "SettleDate", "TransactTime"}};
  return list_query(kTradelogsFrame, table);
}

std::optional<Records> DealMargin::secondary_orders(LimitOptions options) {
  using enum FieldRule::Kind;
  // Here amount is the ordered quantity (OrderQty) and trade_amount the TradeVolume, whereas in
  // get_tradelogs the TradeVolume is the amount itself.
  static const RecordTable table{{"symbol", Symbol, "SecurityID"},
                                 {"name", Copy, "Symbol"},
                                 {"secondary_order_id", Copy, "OrderID"},
                                 {"amount", Copy, "OrderQty"},
                                 {"side", Side, "Side"},
                                 {"price", Copy, "Price"},
                                 {"price_type", Optional, "OrderTypeMsg"},
                                 {"datetime", DateTime, "TradeDate", "OrderEntryTime"},
                                 {"status", Optional, "OrderStatusMsg"},
                                 {"trade_amount", Copy, "TradeVolume"},
                                 {"trade_price", Copy, "AvgPx"}};
  // The query sits inside the lambda so that nothing is sent unless rate_limit calls it. The table
  // is static and needs no capture.
  return rate_limit(*margin_orders_limiter(), options, [this] { return list_query(kOrdersFrame, table); });
}

Records DealMargin::get_stocks() {
  using enum FieldRule::Kind;
  static const RecordTable table{
      {"symbol", Symbol, "SecurityID"}, {"name", Copy, "Symbol"}, {"market", Copy, "MarketName"}};
  return list_query(kStocksFrame, table);
}

}  // namespace corvanta::mod::tradeapi::api
