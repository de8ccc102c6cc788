#include "corvanta/mod/tradeapi/api/dealmargin.hpp"

#include <utility>

#include "host/error.hpp"

namespace corvanta::mod::tradeapi::api {
namespace {

constexpr QueryFrame kPortfolioFrame{1205, 501001, "portfolio_success", "portfolio_fail", "账号资金查询失败"};
constexpr QueryFrame kPositionsFrame{1206, 501002, "positions_success", "positions_fail", "账号持仓查询失败"};
constexpr QueryFrame kTradelogsFrame{1208, 501004, "tradelogs_success", "tradelogs_fail", "账号成交查询失败"};
constexpr QueryFrame kOrdersFrame{1204, 500013, "orders_success", "orders_fail", "账号委托查询失败"};
constexpr QueryFrame kStocksFrame{1435, 501005, "stocks_success", "stocks_fail", "标的查询失败"};

class MarginMarket final : public MARKET {
 public:
  const std::vector<ConvertRule>& re_convert() const override {
    static const std::vector<ConvertRule> kRules{{"", "SZ", 81}, {"", "SH", 82}, {"1", "OF", 81}, {"5", "OF", 82}};
    return kRules;
  }
};

std::shared_ptr<zentro::utils::RateLimiter> margin_orders_limiter() {
  static const auto limiter = zentro::utils::limits(1, 3, kOrdersLimitMessage);
  return limiter;
}

host::Value member_or_zero(const host::Value& row, std::string_view key) {
  const host::Value* member = row.as_dict().find(key);
  return member != nullptr ? *member : host::Value(0);
}

}  // namespace

DealMargin::DealMargin(std::string account_id) : TradeAPI(std::move(account_id)) { trade_type_ = "2"; }

const MARKET& DealMargin::market() const {
  static const MarginMarket kMarket;
  return kMarket;
}

NameDict DealMargin::portfolio() {
  NameDict record;
  account_query(kPortfolioFrame, [&](const host::Value& result) {
    const host::List& rows = rows_of(result);
    if (rows.empty()) throw host::IndexError("list index out of range");
    const host::Value& row = rows.front();
    record = NameDict(host::Dict{{"available_cash", row.at("EnableBalance")},
                                 {"market_value", member_or_zero(row, "MarketValue")},
                                 {"total_value", row.at("FundAsset")},
                                 {"frozen_cash", member_or_zero(row, "FrozenBalance")},
                                 {"finance_debt", member_or_zero(row, "FinCompactalance")},
                                 {"stock_debt", member_or_zero(row, "SloCompactBalance")},
                                 {"total_debt", member_or_zero(row, "TotalDebit")},
                                 {"net_assets", member_or_zero(row, "WT_ZJ_JZC")},
                                 {"finance_available", member_or_zero(row, "FinEnableQuota")},
                                 {"available_margin", member_or_zero(row, "AvailableMargin")}});
  });
  return record;
}

PositionMap DealMargin::positions() {
  PositionMap mapping;
  account_query(kPositionsFrame, [&](const host::Value& result) {
    for (const host::Value& row : rows_of(result)) {
      std::string symbol = symbol_of(row.at("SecurityID"));
      const host::Value& last = row.at("LastPx");
      const host::Value& cost = row.at("AvgPx");
      const host::Value& amount = row.at("ActualAmt");
      host::Dict fields{{"symbol", symbol},
                        {"name", row.at("Symbol")},
                        {"amount", amount},
                        {"frozen_amount", row.at("FrozenAmt")},
                        {"available_amount", row.at("AvailableAmt")},
                        {"market_value", row.at("OutMainCntryUIndex")},
                        {"cost_basis", cost},
                        {"last_price", last},
                        {"pnl", detail::position_pnl(detail::optional_member(row, "NetMoney"), last, cost, amount)},
                        {"profit_rate", detail::profit_rate(last, cost)}};
      mapping.set(symbol, NameDict(std::move(fields)));
    }
  });
  return mapping;
}

Records DealMargin::get_tradelogs() {
  Records records;
  account_query(kTradelogsFrame, [&](const host::Value& result) {
    for (const host::Value& row : rows_of(result)) {
      records.emplace_back(host::Dict{{"symbol", symbol_of(row.at("SecurityID"))},
                                      {"name", row.at("Symbol")},
                                      {"secondary_order_id", row.at("OrderID")},
                                      {"amount", row.at("TradeVolume")},
                                      {"side", side().revert(row.at("Side"))},
                                      {"trade_price", row.at("AvgPx")},
                                      {"datetime", detail::row_datetime(row, "SettleDate", "TransactTime")}});
    }
  });
  return records;
}

std::optional<Records> DealMargin::secondary_orders(LimitOptions options) {
  return rate_limit(*margin_orders_limiter(), options, [this] { return orders_query(); });
}

Records DealMargin::orders_query() {
  Records records;
  account_query(kOrdersFrame, [&](const host::Value& result) {
    for (const host::Value& row : rows_of(result)) {
      records.emplace_back(host::Dict{{"symbol", symbol_of(row.at("SecurityID"))},
                                      {"name", row.at("Symbol")},
                                      {"secondary_order_id", row.at("OrderID")},
                                      {"amount", row.at("OrderQty")},
                                      {"side", side().revert(row.at("Side"))},
                                      {"price", row.at("Price")},
                                      {"price_type", detail::optional_member(row, "OrderTypeMsg")},
                                      {"datetime", detail::row_datetime(row, "TradeDate", "OrderEntryTime")},
                                      {"status", detail::optional_member(row, "OrderStatusMsg")},
                                      {"trade_amount", row.at("TradeVolume")},
                                      {"trade_price", row.at("AvgPx")}});
    }
  });
  return records;
}

Records DealMargin::get_stocks() {
  Records records;
  account_query(kStocksFrame, [&](const host::Value& result) {
    for (const host::Value& row : rows_of(result)) {
      records.emplace_back(host::Dict{
          {"symbol", symbol_of(row.at("SecurityID"))}, {"name", row.at("Symbol")}, {"market", row.at("MarketName")}});
    }
  });
  return records;
}

}  // namespace corvanta::mod::tradeapi::api
