/*
 * Drives DealMargin for account "8001" against a scripted channel. A test queues rows or a reply
 * under a request number, calls the api, then compares the Python repr of the built records. It
 * also reads back what was sent, through channel().requests(), and what was logged, through tags()
 * and log(). The rows must be queued before the call that uses them. Failures are expected as
 * TradeException with the message text checked in part.
 */
#include "corvanta/mod/tradeapi/api/dealmargin.hpp"

#include <gtest/gtest.h>

#include "support/expect_error.hpp"
#include "support/trading_api_fixture.hpp"

namespace corvanta::mod::tradeapi::api {
namespace {

using host::Value;
using test_support::expect_error;
using test_support::kMarginToken;

using MarginTest = test_support::ApiTest;

TEST_F(MarginTest, FundsTakeAbsentMarginMembersAsZeroButNeedBalanceAndAssets) {
  DealMargin api("8001");
  channel().rows(1205, Value::list({Value::dict({{"EnableBalance", 1000.5}, {"FundAsset", 2000}})}));
  EXPECT_EQ(Value(api.portfolio().fields()).py_repr(),
            "{'available_cash': 1000.5, 'market_value': 0, 'total_value': 2000, 'frozen_cash': 0, 'finance_debt': 0, "
            "'stock_debt': 0, 'total_debt': 0, 'net_assets': 0, 'finance_available': 0, 'available_margin': 0}");
  // Index 1, because one other request had already gone out before the portfolio query. The token
  // travels inside params here, which is what the log check in the last test depends on.
  EXPECT_EQ(channel().requests()[1].py_repr(),
            "{'ReqType': 1205, 'method': 'stockvrx', 'params': {'FunID': 501001, 'fund_token': '" +
                std::string(kMarginToken) + "'}}");
  // Each round starts from a complete row and drops one member, so the error can only come from
  // that one. The message must name the missing member after the prefix.
  for (const char* required : {"EnableBalance", "FundAsset"}) {
    Value row = Value::dict({{"EnableBalance", 1}, {"FundAsset", 2}});
    row.as_dict().erase(required);
    channel().rows(1205, Value::list({row}));
    std::string text = expect_error([&] { api.portfolio(); }, host::ErrorKind::TradeException);
    EXPECT_TRUE(text.starts_with("账号资金查询失败: ")) << text;
    EXPECT_NE(text.find(required), std::string::npos) << text;
  }
  // Three calls leave five tags. The success tag is written when the rows arrive, before the
  // record is built, so a row that lacks a member logs a success and then a fail.
  EXPECT_EQ(tags(), (std::vector<std::string>{"portfolio_success", "portfolio_success", "portfolio_fail",
                                              "portfolio_success", "portfolio_fail"}));
}

// The market value stays at 3150.0 whatever the arguments are. It agrees only with the first row
// of the test below, 10.5 * 300.
Value margin_position(const char* code, Value last, Value cost, Value amount) {
  return Value::dict({{"SecurityID", code},
                      {"Symbol", "浦发银行"},
                      {"ActualAmt", std::move(amount)},
                      {"FrozenAmt", 0},
                      {"AvailableAmt", 300},
                      {"OutMainCntryUIndex", 3150.0},
                      {"AvgPx", std::move(cost)},
                      {"LastPx", std::move(last)}});
}

TEST_F(MarginTest, PositionsComputeTheirFiguresFromTheMarginMembers) {
  DealMargin api("8001");
  // The three codes cover the three symbol forms: 600000 becomes 600000.SH, 000001 becomes
  // 000001.SZ, and 700001 gets no suffix. The mapping is keyed by the finished symbol.
  channel().rows(1206, Value::list({margin_position("600000", 10.5, 10, 300), margin_position("000001", 11, 10, 1),
                                    margin_position("700001", 5, 0, 100)}));
  PositionMap mapping = api.positions();
  ASSERT_EQ(mapping.size(), 3u);
  // For this row the profit is (10.5 - 10) * 300 = 150.0 and the rate is 0.5 / 10 = 0.05.
  EXPECT_EQ(Value(mapping.find("600000.SH")->fields()).py_repr(),
            "{'symbol': '600000.SH', 'name': '浦发银行', 'amount': 300, 'frozen_amount': 0, 'available_amount': 300, "
            "'market_value': 3150.0, 'cost_basis': 10, 'last_price': 10.5, 'pnl': 150.0, 'profit_rate': 0.05}");
  EXPECT_EQ((*mapping.find("000001.SZ"))["profit_rate"], Value(0.1));
  // A cost of 0 leaves no base for a rate, so the field is an empty value rather than a number or
  // an error.
  EXPECT_EQ((*mapping.find("700001"))["profit_rate"], Value());
}

TEST_F(MarginTest, TradesOrdersAndStocksBuildTheirOwnRecords) {
  DealMargin api("8001");
  // The row carries two different names and the record must take Symbol, not SecurityName. It has
  // a time but no date, so the 2024-01-02 in the record comes from outside the row.
  channel().rows(1208, Value::list({Value::dict({{"SecurityID", "600000"},
                                                 {"Symbol", "浦发银行"},
                                                 {"SecurityName", "另一个名字"},
                                                 {"OrderID", "3"},
                                                 {"TradeVolume", 100},
                                                 {"Side", 6},
                                                 {"AvgPx", 9.9},
                                                 {"TransactTime", "10:00:00"}})}));
  Records trades = api.get_tradelogs();
  EXPECT_EQ(Value(trades[0].fields()).py_repr(),
            "{'symbol': '600000.SH', 'name': '浦发银行', 'secondary_order_id': '3', 'amount': 100, 'side': "
            "'FINANCE_BUY', 'trade_price': 9.9, 'datetime': datetime.datetime(2024, 1, 2, 10, 0)}");
  // With a TradeDate of its own, the order is dated 2023-01-05 instead. The row has no price type
  // or status, and both come out as None.
  Value order = Value::dict({{"SecurityID", "000001"},
                             {"Symbol", "平安银行"},
                             {"OrderID", "4"},
                             {"OrderQty", 200},
                             {"Side", 9},
                             {"Price", 11.0},
                             {"TradeDate", "2023-01-05"},
                             {"OrderEntryTime", "09:30:01"},
                             {"TradeVolume", 0},
                             {"AvgPx", 0}});
  channel().rows(1204, Value::list({order}));
  pass_limit();
  Records orders = *api.secondary_orders();
  EXPECT_EQ(
      Value(orders[0].fields()).py_repr(),
      "{'symbol': '000001.SZ', 'name': '平安银行', 'secondary_order_id': '4', 'amount': 200, 'side': 'BUY_REPAY', "
      "'price': 11.0, 'price_type': None, 'datetime': datetime.datetime(2023, 1, 5, 9, 30, 1), 'status': None, "
      "'trade_amount': 0, 'trade_price': 0}");
  // The margin orders go out with the cash account's codes; the margin token tells them apart.
  EXPECT_EQ(channel().requests().back().py_repr(),
            "{'ReqType': 1204, 'method': 'stockvrx', 'params': {'FunID': 500013, 'fund_token': '" +
                std::string(kMarginToken) + "'}}");
  // Unlike the price type and the status, the price is required: without it the whole query fails.
  order.as_dict().erase("Price");
  channel().rows(1204, Value::list({order}));
  pass_limit();
  expect_error([&] { api.secondary_orders(); }, host::ErrorKind::TradeException);
  Value stock = Value::dict({{"SecurityID", "600000"}, {"Symbol", "浦发银行"}, {"MarketName", "上海A股"}});
  // The same stock twice gives two records, so duplicates are not merged.
  channel().rows(1435, Value::list({stock, stock}));
  EXPECT_EQ(api.get_stocks().size(), 2u);
  // An empty dict as the result counts as a failure, and the reply's id, 7, must show up in the
  // message.
  channel().reply(1435, Value::dict({{"id", "7"}, {"result", Value::dict({})}}));
  std::string text = expect_error([&] { api.get_stocks(); }, host::ErrorKind::TradeException);
  EXPECT_TRUE(text.ends_with("标的查询失败(7): 参数输入有误")) << text;
  EXPECT_EQ(tags().back(), "stocks_fail");
  // Covers what was logged for successes and failures alike. The request is kept in the extras,
  // but its token must be left out, although the request sent did contain it.
  for (const auto& record : log().records()) {
    const host::Dict& params = record.extra.at("params").as_dict();
    EXPECT_TRUE(record.extra.contains("ReqType") && record.extra.contains("method") && params.contains("FunID"));
    EXPECT_FALSE(params.contains("fund_token"));
  }
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::api
