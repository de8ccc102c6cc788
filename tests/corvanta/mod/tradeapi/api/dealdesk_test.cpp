/*
 * Checks the account queries, order limits and order pushes of TradeAPI and DealMargin at two
 * levels. The earlier tests script replies by request type on a recording channel, then compare
 * the resulting records, the requests sent and the log tags with expected values. The later ones
 * run a fake trading client on a local port, so framing, GBK text, the receiving threads and
 * reconnection take part too. API objects share the channel made by the factory given to
 * TraderRPC::reset, so a test that needs its own channel must set the factory before it constructs
 * an API object. A query needs the account token, which a 594177 request fetches first and the
 * object then keeps.
 */
#include "corvanta/mod/tradeapi/api/dealdesk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "corvanta/mod/tradeapi/api/dealmargin.hpp"
#include "host/text_codec.hpp"
#include "support/expect_error.hpp"
#include "support/fake_trading_client.hpp"
#include "support/trading_api_fixture.hpp"

namespace corvanta::mod::tradeapi::api {
namespace {

using host::Value;
using test_support::expect_error;
using test_support::host_value;
using test_support::kCashToken;
using test_support::kMarginToken;
using test_support::tradeapi_cases;

// An empty optional becomes None, so a code without a conversion can be compared with the expected
// value in the same EXPECT_EQ as the others.
Value text_or_none(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value int_or_none(const std::optional<int>& number) { return number ? Value(*number) : Value(); }

using ConversionTest = test_support::ApiTest;

TEST_F(ConversionTest, MatchTheGeneratorsRegularExpressionsAndEnumerations) {
  const auto& cases = tradeapi_cases();
  // The table is const, and operator[] on a const json with a missing key is undefined, so a
  // missing section has to stop the test here.
  ASSERT_TRUE(cases.contains("side"));
  TradeAPI cash("8001");
  DealMargin margin("8001");
  // Cash and margin must agree on sides and on turning codes into suffixes. Turning a symbol into
  // a market number is where they may differ, so those cases carry one expected number for each.
  for (const auto& item : cases["side"]) {
    EXPECT_EQ(cash.side().revert(host_value(item["value"])), host_value(item["expected"])) << item.dump();
    EXPECT_EQ(margin.side().revert(host_value(item["value"])), host_value(item["expected"])) << item.dump();
  }
  for (const auto& item : cases["price_type"]) {
    EXPECT_EQ(text_or_none(cash.pricetype().revert(host_value(item["value"]))), host_value(item["expected"]))
        << item.dump();
  }
  for (const auto& item : cases["revert"]) {
    Value code = host_value(item["code"]);
    EXPECT_EQ(text_or_none(cash.market().revert(code)), host_value(item["suffix"])) << item.dump();
    EXPECT_EQ(text_or_none(margin.market().revert(code)), host_value(item["suffix"])) << item.dump();
  }
  for (const auto& item : cases["convert"]) {
    Value symbol = host_value(item["symbol"]);
    EXPECT_EQ(int_or_none(cash.market().convert(symbol)), host_value(item["cash"])) << item.dump();
    EXPECT_EQ(int_or_none(margin.market().convert(symbol)), host_value(item["margin"])) << item.dump();
  }
}

TEST_F(ConversionTest, ACodeSentAsANumberFailsAsAPatternMatchWould) {
  TradeAPI cash("8001");
  expect_error([&] { cash.market().revert(Value(600000)); }, host::ErrorKind::TypeError);
  // The same type error now arises while a row is being read. The query wraps it in a
  // TradeException whose text starts with the query's own failure and still carries the original
  // error on a later line.
  channel().rows(1202, Value::list({Value::dict({{"SecurityID", 600000}})}));
  std::string text = expect_error([&] { cash.positions(); }, host::ErrorKind::TradeException);
  EXPECT_TRUE(text.starts_with("账号持仓查询失败: ")) << text;
  EXPECT_NE(text.find("\nTypeError: "), std::string::npos) << text;
}

using CoreTest = test_support::ApiTest;

TEST_F(CoreTest, TwoObjectsShareOneChannelAndEachLooksItsTokenUpOnce) {
  int made = 0;
  auto shared = std::make_shared<test_support::RecordingChannel>();
  // The factory counts its calls, so building two API objects for different accounts shows that
  // they share one channel.
  TraderRPC::reset([&made, shared] {
    ++made;
    return shared;
  });
  TradeAPI first("8001");
  TradeAPI second("9009");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(first.trader_rpc(), second.trader_rpc());
  // Construction sends nothing; the token lookup waits for the first query.
  EXPECT_TRUE(shared->requests().empty());
  shared->rows(
      1201,
      Value::list({Value::dict({{"AvailableValue", 1}, {"MarketValue", 2}, {"TotalAssets", 3}, {"FrozenValue", 4}})}));
  first.portfolio();
  first.portfolio();
  // Two queries cause one lookup: the token found before the first 1201 is kept, and the second
  // 1201 still carries it.
  EXPECT_EQ(shared->kinds(), (std::vector<int64_t>{594177, 1201, 1201}));
  EXPECT_EQ(shared->requests()[2].at("params").at("fund_token"), Value(kCashToken));
  EXPECT_EQ(shared->requests()[1].py_repr(),
            "{'ReqType': 1201, 'method': 'stockvrx', 'params': {'FunID': 500016, 'fund_token': '" +
                std::string(kCashToken) + "'}}");
}

TEST_F(CoreTest, TheTradeTypeChoosesTheEntryAndTheEarlierMatchWins) {
  TradeAPI cash("8001");
  DealMargin margin("8001");
  // Both objects name account 8001, so the trade type alone decides which token each one gets.
  EXPECT_EQ(cash.get_account_token(), kCashToken);
  EXPECT_EQ(margin.get_account_token(), kMarginToken);
  channel().reply(594177, Value::dict({{"id", "6"},
                                       {"result", Value::dict({{"Accounts", Value::list({
                                                                                channel().account("8001", "0", "A"),
                                                                                channel().account("8001", "0", "B"),
                                                                            })}})}}));
  // The argument true forces a new lookup past the token already held. Both entries match the
  // account and trade type, and the first in the list, "A", is taken.
  EXPECT_EQ(cash.get_account_token(true), "A");
}

TEST_F(CoreTest, AFailedLookupNamesTheReplyAndLogsNothing) {
  struct Case {
    Value reply;
    std::string text;
  };
  // A missing result and an empty account list both give the default reason, an error message
  // replaces it, and a reply without an id is printed as None.
  const std::vector<Case> cases{
      {Value::dict({{"id", "7"}}), "获取账户(7)：失败(该账户不存在!)."},
      {Value::dict({{"id", "7"}, {"result", Value::dict({{"Accounts", Value::list({})}})}}),
       "获取账户(7)：失败(该账户不存在!)."},
      {Value::dict({{"id", "8"}, {"error", Value::dict({{"message", "未登录"}})}}), "获取账户(8)：失败(未登录)."},
      {Value::dict({}), "获取账户(None)：失败(该账户不存在!)."},
  };
  for (const Case& item : cases) {
    channel().reply(594177, item.reply);
    // A new object for each case, so no token kept from an earlier one can hide the lookup.
    TradeAPI api("8001");
    expect_error([&] { api.portfolio(); }, host::ErrorKind::TradeException, item.text);
  }
  EXPECT_TRUE(tags().empty());
  // Four lookups and no 1201: a failed lookup stops the query before it is sent, which is also why
  // neither a success nor a failure tag is logged.
  EXPECT_EQ(channel().kinds(), (std::vector<int64_t>{594177, 594177, 594177, 594177}));
}

TEST_F(CoreTest, AnEmptyResultLogsOnlyTheFailureAndEndsWithTheReplyFailure) {
  // An empty result dict counts as a failed reply. With no message in the reply, the default
  // reason is used, and the 7 in the text is the reply's id.
  channel().reply(1201, Value::dict({{"id", "7"}, {"result", Value::dict({})}}));
  TradeAPI api("8001");
  std::string text = expect_error([&] { api.portfolio(); }, host::ErrorKind::TradeException);
  EXPECT_TRUE(text.starts_with("账号资金查询失败: ")) << text;
  // The inner exception closes the outer one's text, so both the query and the cause can be read
  // from it.
  EXPECT_TRUE(text.ends_with("\nTradeException: 账号资金查询失败(7): 参数输入有误")) << text;
  EXPECT_EQ(tags(), (std::vector<std::string>{"portfolio_fail"}));
  auto records = log().records();
  // The logged params hold FunID but not the fund_token that goes out with the request; the token
  // must stay out of the log.
  EXPECT_EQ(Value(records[0].extra).py_repr(),
            "{'status': 'fail', 'ReqType': 1201, 'method': 'stockvrx', 'params': {'FunID': 500016}}");
}

TEST_F(CoreTest, RowsThatFailAfterATrueResultLogSuccessThenFailure) {
  TradeAPI api("8001");
  // The result itself is there, so success is logged first. Reading the first row of an empty list
  // then fails, which adds the failure tag.
  channel().rows(1201, Value::list({}));
  expect_error([&] { api.portfolio(); }, host::ErrorKind::TradeException);
  EXPECT_EQ(tags(), (std::vector<std::string>{"portfolio_success", "portfolio_fail"}));
}

TEST_F(CoreTest, OrdersAreLimitedOncePerClassAndTheOptionsNeverReachTheQuery) {
  channel().rows(1204, Value::list({}));
  pass_limit();
  TradeAPI first("8001");
  TradeAPI second("8001");
  DealMargin margin("8001");
  // This call uses up the limit for the whole class, so the next call on the other TradeAPI object
  // is the one refused.
  EXPECT_TRUE(first.secondary_orders().has_value());
  // Taken before the refused calls, to show that neither of them sends a request.
  size_t sent = channel().requests().size();
  expect_error([&] { second.secondary_orders(); }, host::ErrorKind::Exception, kOrdersLimitMessage);
  // With raising turned off, a refused call returns an empty optional instead of throwing.
  EXPECT_FALSE(second.secondary_orders({.raise_on_limit = false}).has_value());
  EXPECT_EQ(channel().requests().size(), sent);
  // The margin orders count apart.
  EXPECT_TRUE(margin.secondary_orders().has_value());
  // The difference is measured, so any sleep the test clock had counted earlier does not matter.
  // The call waits out three seconds and then returns orders.
  double before = clock_.slept();
  auto waited = second.secondary_orders({.sleep_on_limit = true});
  ASSERT_TRUE(waited.has_value());
  EXPECT_DOUBLE_EQ(clock_.slept() - before, 3.0);
  // Both option names contain "limit", so a search for that word would find either of them in a
  // request.
  for (const Value& request : channel().requests()) {
    EXPECT_EQ(request.py_repr().find("limit"), std::string::npos) << request.py_repr();
  }
}

using StockRecordTest = test_support::ApiTest;

// Builds a 1202 row from one case's figures; the amount serves as both the held and the available
// quantity.
Value position_row(const char* code, const nlohmann::json& figures) {
  Value row = Value::dict({{"SecurityID", code},
                           {"SecurityName", "平安银行"},
                           {"ActualAmt", host_value(figures["amount"])},
                           {"FrozenQty", 0},
                           {"AvailableStockBalance", host_value(figures["amount"])},
                           {"MarketValue", 1.5},
                           {"CostPrice", host_value(figures["cost"])},
                           {"MarketPrice", host_value(figures["last"])}});
  // A null leaves the member out of the row altogether, which is different from sending it as
  // None.
  if (!figures["net_money"].is_null()) row.as_dict().set("NetMoney", host_value(figures["net_money"]));
  return row;
}

TEST_F(StockRecordTest, PortfolioCopiesTheFirstRow) {
  channel().rows(
      1201,
      Value::list(
          {Value::dict({{"AvailableValue", 100.5}, {"MarketValue", 20}, {"TotalAssets", 120.5}, {"FrozenValue", 3}}),
           Value::dict({{"AvailableValue", 1}})}));
  TradeAPI api("8001");
  NameDict funds = api.portfolio();
  EXPECT_EQ(Value(funds.fields()).py_repr(),
            "{'available_cash': 100.5, 'market_value': 20, 'total_value': 120.5, 'frozen_cash': 3}");
}

TEST_F(StockRecordTest, PositionFiguresMatchTheGeneratorsRounding) {
  TradeAPI api("8001");
  for (const auto& figures : tradeapi_cases()["positions"]) {
    channel().rows(1202, Value::list({position_row("600000", figures)}));
    PositionMap mapping = api.positions();
    ASSERT_EQ(mapping.size(), 1u);
    const NameDict& record = *mapping.find("600000.SH");
    EXPECT_EQ(record["pnl"], host_value(figures["pnl"])) << figures.dump();
    // The type is checked apart from the value, so an integer in place of a float fails however
    // the two compare.
    EXPECT_EQ(record["pnl"].type(), host_value(figures["pnl"]).type()) << figures.dump();
    EXPECT_EQ(record["profit_rate"], host_value(figures["profit_rate"])) << figures.dump();
  }
}

TEST_F(StockRecordTest, PositionsAreKeyedBySymbolAndALaterRowReplacesInPlace) {
  nlohmann::json figures{{"amount", 100}, {"cost", 10}, {"last", 10.5}, {"net_money", nullptr}};
  Value later = position_row("000001", figures);
  // Same code as the first row but with amount 999, so it shows which of the two rows is kept.
  later.as_dict().set("ActualAmt", 999);
  channel().rows(1202, Value::list({position_row("000001", figures), position_row("830799", figures),
                                    position_row("700001", figures), later}));
  TradeAPI api("8001");
  PositionMap mapping = api.positions();
  std::vector<std::string> keys;
  for (const auto& [symbol, record] : mapping) keys.push_back(symbol);
  // Four rows give three keys. The repeated 000001 keeps its first position and takes the later
  // row's figures, and 700001, which has no market suffix, is keyed by the bare code.
  EXPECT_EQ(keys, (std::vector<std::string>{"000001.SZ", "830799.BJ", "700001"}));
  EXPECT_EQ((*mapping.find("000001.SZ"))["amount"], Value(999));
  EXPECT_EQ(mapping.find("000001.SZ")->keys(),
            (std::vector<std::string>{"symbol", "name", "amount", "frozen_amount", "available_amount", "market_value",
                                      "cost_basis", "last_price", "pnl", "profit_rate"}));
}

TEST_F(StockRecordTest, ARowLackingAMemberFailsTheWholeQuery) {
  nlohmann::json figures{{"amount", 100}, {"cost", 10}, {"last", 10.5}, {"net_money", nullptr}};
  Value broken = position_row("000002", figures);
  // The first row stays complete, so the failure shows that one bad row discards the good ones as
  // well.
  broken.as_dict().erase("FrozenQty");
  channel().rows(1202, Value::list({position_row("000001", figures), broken}));
  TradeAPI api("8001");
  std::string text = expect_error([&] { api.positions(); }, host::ErrorKind::TradeException);
  EXPECT_TRUE(text.starts_with("账号持仓查询失败: ")) << text;
  EXPECT_NE(text.find("KeyError: "), std::string::npos) << text;
  EXPECT_NE(text.find("FrozenQty"), std::string::npos) << text;
  // The reply had a result, so success was logged before the rows were read.
  EXPECT_EQ(tags(), (std::vector<std::string>{"positions_success", "positions_fail"}));
}

TEST_F(StockRecordTest, TradesAndOrdersTakeTheirDateTimeAndATimeAloneFallsOnTheClocksDay) {
  struct Case {
    Value date;  // none: the row lacks the member
    Value time;
    std::string expected;
  };
  // The date may come with or without dashes. A missing or empty one falls back to the test
  // clock's day, 2024-01-02, and a time without seconds gets 00, so "10:15" reads 10:15:00.
  const std::vector<Case> cases{
      {Value("2023-01-05"), Value("09:30:01"), "2023-01-05 09:30:01"},
      {Value("20230105"), Value("14:59:59"), "2023-01-05 14:59:59"},
      {Value(), Value("09:30:01"), "2024-01-02 09:30:01"},
      {Value(""), Value("10:15"), "2024-01-02 10:15:00"},
  };
  TradeAPI api("8001");
  for (const Case& item : cases) {
    Value trade = Value::dict({{"SecurityID", "600000"},
                               {"SecurityName", "浦发银行"},
                               {"OrderID", "11"},
                               {"TradeVolume", 100},
                               {"Side", 1},
                               {"AvgPx", 9.5},
                               {"TransactTime", item.time},
                               {"Commission", 5}});
    Value order = Value::dict({{"SecurityID", "600000"},
                               {"SecurityName", "浦发银行"},
                               {"OrderID", "11"},
                               {"OrderQty", 100},
                               {"Side", 2},
                               {"OrderPrice", 9.5},
                               {"OrderTypeMsg", "限价"},
                               {"OrderTime", item.time},
                               {"TradeVolume", 0},
                               {"AvgPx", 0}});
    // Trades and orders name their date differently, SettleDate and OrderDate, so each row gets
    // its own member. For a None date both are left out, not set to None.
    if (!item.date.is_none()) {
      trade.as_dict().set("SettleDate", item.date);
      order.as_dict().set("OrderDate", item.date);
    }
    channel().rows(1203, Value::list({trade}));
    channel().rows(1204, Value::list({order}));
    Records trades = api.get_tradelogs();
    // The loop queries orders four times, and without this the class's limit would refuse the
    // later rounds.
    pass_limit();
    Records orders = *api.secondary_orders();
    EXPECT_EQ(trades[0]["datetime"].py_str(), item.expected);
    EXPECT_EQ(orders[0]["datetime"].py_str(), item.expected);
    // Side 1 becomes "SALE", while the order's 2 has no name and comes through unchanged. The
    // order row carries no status, so the record holds None.
    EXPECT_EQ(trades[0]["side"], Value("SALE"));
    EXPECT_EQ(orders[0]["side"], Value(2));
    EXPECT_EQ(orders[0]["status"], Value());
    EXPECT_EQ(trades[0]["commission"], Value(5));
  }
}

TEST_F(StockRecordTest, ADateTimeTheReaderRefusesFailsTheQueryNamingIt) {
  TradeAPI api("8001");
  // Here None is the member's value, unlike a missing member, which falls back to the clock's day.
  // It is joined to the time as "None 09:30:01" and refused, just as month 13 is.
  for (const Value& date : {Value(), Value("2023-13-05")}) {
    Value trade = Value::dict({{"SecurityID", "600000"},
                               {"SecurityName", "浦发银行"},
                               {"OrderID", "11"},
                               {"TradeVolume", 100},
                               {"Side", 1},
                               {"AvgPx", 9.5},
                               {"SettleDate", date},
                               {"TransactTime", "09:30:01"},
                               {"Commission", 5}});
    channel().rows(1203, Value::list({trade}));
    std::string text = expect_error([&] { api.get_tradelogs(); }, host::ErrorKind::TradeException);
    EXPECT_NE(text.find("ValueError: "), std::string::npos) << text;
    EXPECT_NE(text.find(date.py_str() + " 09:30:01"), std::string::npos) << text;
  }
}

using InstructionTest = test_support::ApiTest;

// Token and price type vary between rows; the rest is fixed so that a whole record can be compared
// as text.
Value instruction_row(const char* token, Value price_type) {
  return Value::dict({{"security", "510300"},
                      {"instructionid", 31},
                      {"orderid", "77"},
                      {"qty", 1000},
                      {"side", 0},
                      {"price", 4.1},
                      {"pricetype", std::move(price_type)},
                      {"date", "2023-01-05"},
                      {"time", "09:31:00"},
                      {"qtycancel", 0},
                      {"qtytrade", 500},
                      {"avgpx", 4.09},
                      {"fund_token", token}});
}

TEST_F(InstructionTest, ARangeIsSentOnlyWhenBothEndsAreGiven) {
  channel().reply(151553, Value::dict({{"result", Value::dict({{"orders", Value::list({})}})}}));
  TradeAPI api("8001");
  api.get_orders();
  // A start without an end is dropped, so this request must equal the one sent with no range at
  // all.
  api.get_orders(Value(), Value("2023-01-05"));
  api.get_orders(Value(31), Value("2023-01-05"), Value("2023-01-06 15:00"));
  const auto& requests = channel().requests();
  // One token lookup and three queries, so the queries begin at index 1.
  ASSERT_EQ(requests.size(), 4u);
  std::string token = kCashToken;
  EXPECT_EQ(requests[1].py_repr(),
            "{'ReqType': 151553, 'method': 'new_instmanage', 'params': {'action': 'query', "
            "'instructionid': None, 'fund_token': '" +
                token + "', 'type': 1}}");
  EXPECT_EQ(requests[2], requests[1]);
  EXPECT_EQ(requests[3].at("params").at("instructionid"), Value(31));
  // Range ends are sent as full date-times: a bare date gets midnight, and a time without seconds
  // gets 00.
  EXPECT_EQ(requests[3].at("params").at("startdate"), Value("2023-01-05 00:00:00"));
  EXPECT_EQ(requests[3].at("params").at("enddate"), Value("2023-01-06 15:00:00"));
}

TEST_F(InstructionTest, ABadTimeFailsBeforeAnythingIsSentOrLogged) {
  TradeAPI api("8001");
  // The range is read before even the token lookup, so nothing is sent. The error also comes out
  // as a plain ValueError, not wrapped in a TradeException as a failed query's would be.
  std::string text = expect_error([&] { api.get_orders(Value(), Value("yesterday"), Value("2023-01-06")); },
                                  host::ErrorKind::ValueError);
  EXPECT_NE(text.find("yesterday"), std::string::npos) << text;
  EXPECT_TRUE(channel().requests().empty());
  EXPECT_TRUE(tags().empty());
}

TEST_F(InstructionTest, RowsOfOtherAccountsAreSkippedAndPriceTypesLabelled) {
  // The second row carries another account's token, so four rows give three records. Price types 0
  // and 3 have labels; 1 has none and becomes None.
  channel().reply(151553, Value::dict({{"result", Value::dict({{"orders", Value::list({
                                                                              instruction_row(kCashToken, 0),
                                                                              instruction_row("FUND-TOKEN-7f3a-x", 0),
                                                                              instruction_row(kCashToken, 3),
                                                                              instruction_row(kCashToken, 1),
                                                                          })}})}}));
  TradeAPI api("8001");
  Records records = api.get_orders();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["price_type"], Value("限价单"));
  EXPECT_EQ(records[1]["price_type"], Value("市价单"));
  EXPECT_EQ(records[2]["price_type"], Value());
  // The row has no status or message member, and both are optional: they become None instead of
  // failing the query.
  EXPECT_EQ(Value(records[0].fields()).py_repr(),
            "{'symbol': '510300.SH', 'order_id': 31, 'secondary_order_id': '77', 'amount': 1000, 'side': 'BUY', "
            "'price': 4.1, 'price_type': '限价单', 'datetime': datetime.datetime(2023, 1, 5, 9, 31), 'status': None, "
            "'cancel_amount': 0, 'trade_amount': 500, 'trade_price': 4.09, 'message': None}");
  EXPECT_EQ(tags(), (std::vector<std::string>{"get_orders_success"}));
}

TEST_F(InstructionTest, ARowWithoutTokenOrAnEmptyResultFails) {
  Value tokenless = instruction_row(kCashToken, 0);
  tokenless.as_dict().erase("fund_token");
  struct Case {
    Value reply;
    std::string tail;
  };
  // A row without a token fails the query; it is not skipped like a row with a foreign token. An
  // empty result gives the default reason, and a None result gives the reply's msg.
  const std::vector<Case> cases{
      {Value::dict({{"result", Value::dict({{"orders", Value::list({tokenless})}})}}), "'fund_token'"},
      {Value::dict({{"result", Value::dict({})}}), "TradeException: 委托查询失败: 参数输入有误"},
      {Value::dict({{"result", Value()}, {"msg", "系统忙"}}), "TradeException: 委托查询失败: 系统忙"},
  };
  TradeAPI api("8001");
  for (const Case& item : cases) {
    channel().reply(151553, item.reply);
    std::string text = expect_error([&] { api.get_orders(); }, host::ErrorKind::TradeException);
    EXPECT_TRUE(text.starts_with("委托查询失败: Traceback")) << text;
    EXPECT_TRUE(text.ends_with(item.tail)) << text;
  }
}

// An order push's row as the trading client sends it.
nlohmann::ordered_json push_row(int order_id) {
  // The order id is a number the caller picks, so a test can tell which push arrived. Side 0 reads
  // as "BUY", and the two date and time members are joined into the record's datetime.
  return {{"SecurityID", "000001"},
          {"SecurityName", "平安银行"},
          {"OrderID", order_id},
          {"OrderQty", 200},
          {"Side", 0},
          {"OrderPrice", 11.2},
          {"OrderType", 0},
          {"OrderDate", "2023-01-05"},
          {"OrderEntryTime", "09:30:01"},
          {"TradeVolume", 100},
          {"AvgPx", 11.19}};
}

using PushTest = test_support::ApiTest;

TEST_F(PushTest, ARefusedSubscriptionRaisesAndRegistersNothing) {
  struct Case {
    Value error;
    std::string text;
  };
  // An empty error dict counts as no error and the subscription stands. Once the dict has a
  // message member it is a refusal, and an empty message is replaced by the default reason.
  const std::vector<Case> cases{
      {Value::dict({}), ""},
      {Value::dict({{"message", ""}}), "委托推送注册失败(5): 参数输入有误"},
      {Value::dict({{"message", "未开通"}}), "委托推送注册失败(5): 未开通"},
  };
  TradeAPI api("8001");
  for (const Case& item : cases) {
    channel().reply(1601, Value::dict({{"id", "5"}, {"error", item.error}}));
    if (item.text.empty()) {
      api.register_push([](const NameDict&) {});
      EXPECT_TRUE(static_cast<bool>(channel().callback()));
    } else {
      expect_error([&] { api.register_push([](const NameDict&) {}); }, host::ErrorKind::TradeException, item.text);
      // The first case left a callback in place, so this also shows that none remains after a
      // refusal.
      EXPECT_FALSE(static_cast<bool>(channel().callback()));
    }
  }
  EXPECT_EQ(channel().requests().back().py_repr(),
            "{'ReqType': 1601, 'params': {'action': 'subscribe', 'Subkey': 'entrustret', 'fund_token': '" +
                std::string(kCashToken) + "'}}");
}

TEST_F(PushTest, APushRowBecomesARecordAndALackingMemberFailsTheHandler) {
  std::vector<NameDict> received;
  TradeAPI api("8001");
  channel().reply(1601, Value::dict({{"id", "5"}}));
  api.register_push([&received](const NameDict& record) { received.push_back(record); });
  Value row = host_value(push_row(12));
  // The callback is called directly, so the handler runs on this thread and the record can be read
  // without waiting.
  channel().callback()(sdk::PacketType::Push, Value::dict({{"params", row}}));
  ASSERT_EQ(received.size(), 1u);
  // The price type stays the number 0 here, whereas get_orders turns it into a label.
  EXPECT_EQ(Value(received[0].fields()).py_repr(),
            "{'symbol': '000001.SZ', 'name': '平安银行', 'secondary_order_id': 12, 'amount': 200, 'side': 'BUY', "
            "'price': 11.2, 'price_type': 0, 'datetime': datetime.datetime(2023, 1, 5, 9, 30, 1), 'status': None, "
            "'trade_amount': 100, 'trade_price': 11.19}");
  row.as_dict().erase("TradeVolume");
  // The KeyError leaves the callback unwrapped, and the handler is not called for the broken row,
  // so the count stays at one.
  expect_error(
      [&] {
        channel().callback()(sdk::PacketType::Push, Value::dict({{"params", row}}));
      },
      host::ErrorKind::KeyError);
  EXPECT_EQ(received.size(), 1u);
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::api

namespace corvanta::mod::tradeapi::api {
namespace {

using nlohmann::ordered_json;
using test_support::FakeReply;
using test_support::FakeTradingClient;
using test_support::vexdesk_frame;
using test_support::vexdesk_response;

// A Response to `request` with these members, its body GBK bytes as the trading client
// sends them.
FakeReply gbk_reply(const ordered_json& request, const ordered_json& members) {
  return FakeReply{vexdesk_frame(2, host::encode_text(vexdesk_response(request, members), "gbk")), false};
}

// Answers the token lookup and accepts subscriptions. Calling it again replaces a test's own 1601
// answer with the plain one.
void serve_account(FakeTradingClient& fake) {
  fake.answer(594177, [](const ordered_json& request) {
    ordered_json entry{{"AccountID", "8001"}, {"TradeType", "0"}, {"fund_token", kCashToken}};
    return gbk_reply(request, {{"result", {{"Accounts", ordered_json::array({entry})}}}});
  });
  fake.answer(1601, [](const ordered_json& request) { return gbk_reply(request, {{"result", true}}); });
}

// What a push handler received, and on which thread.
class Received {
 public:
  OrderPush handler() {
    // The handler keeps a pointer to this object, which must still exist when a push arrives.
    // Pushes come in on the link's thread, hence the lock; record and thread id are added under
    // the same one, so equal indexes belong together.
    return [this](const NameDict& record) {
      std::lock_guard lock(mutex_);
      records_.push_back(record);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  std::vector<NameDict> wait_for(size_t count, std::chrono::milliseconds longest = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so a push that came earlier is not missed. On a
    // timeout the list may be shorter than count, so callers check its size.
    changed_.wait_for(lock, longest, [&] { return records_.size() >= count; });
    return records_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NameDict> records_;
  std::vector<std::thread::id> threads_;
};

class LinkTest : public test_support::PackageLogCapture {
 protected:
  void TearDown() override {
    // The factory outlives the test that set it, so it is reset here to keep the next test off
    // this one's port.
    TraderRPC::reset();
    PackageLogCapture::TearDown();
  }
  static void point_at(int port) {
    // The port is captured by value, because the factory runs when a channel is needed, after
    // point_at has returned.
    TraderRPC::reset([port] { return make_vexdesk_channel("127.0.0.1", port); });
  }
};

TEST_F(LinkTest, AConstructionWhileTheClientIsDownFailsAndALaterOneSucceeds) {
  int port = 0;
  {
    // The probe finds a free port and gives it up at the end of the block, so nothing listens
    // there when the first construction is tried.
    FakeTradingClient probe;
    port = probe.port();
  }
  point_at(port);
  expect_error([] { TradeAPI api("8001"); }, host::ErrorKind::OSError);
  FakeTradingClient fake(port);
  serve_account(fake);
  // The factory is not set again: a failed construction must leave nothing behind that keeps the
  // next one from connecting.
  TradeAPI api("8001");
  EXPECT_EQ(api.get_account_token(), kCashToken);
}

TEST_F(LinkTest, PushesReachTheNewestHandlerOnAnotherThread) {
  FakeTradingClient fake;
  serve_account(fake);
  // The fake pushes right after its subscription reply: nothing may be lost in between.
  fake.answer(1601, [&fake](const ordered_json& request) {
    // The push is queued before the reply is returned, so it can arrive while register_push is
    // still finishing.
    fake.push(host::encode_text(ordered_json{{"params", push_row(1)}}.dump(), "gbk"));
    return gbk_reply(request, {{"result", true}});
  });
  point_at(fake.port());
  TradeAPI api("8001");
  Received first;
  Received second;
  api.register_push(first.handler());
  std::vector<NameDict> got = first.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["symbol"], Value("000001.SZ"));
  EXPECT_EQ(got[0]["name"], Value("平安银行"));
  EXPECT_NE(first.threads()[0], std::this_thread::get_id());
  // Puts back the plain subscription answer, so the second registration does not cause another
  // push 1.
  serve_account(fake);
  api.register_push(second.handler());
  // A push lacking a member is logged by the link's callback loop; the next one arrives.
  ordered_json broken = push_row(2);
  broken.erase("TradeVolume");
  fake.push(host::encode_text(ordered_json{{"params", broken}}.dump(), "gbk"));
  fake.push(host::encode_text(ordered_json{{"params", push_row(3)}}.dump(), "gbk"));
  // The first record to arrive is number 3, so the broken push 2 was dropped without stopping the
  // loop that delivers later ones.
  got = second.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["secondary_order_id"], Value(3));
  // The first handler still has its single push: registering the second one replaced it.
  EXPECT_EQ(first.size(), 1u);
}

TEST_F(LinkTest, ARefusedSubscriptionWithdrawsItsRouteAgain) {
  FakeTradingClient fake;
  serve_account(fake);
  fake.answer(1601, [](const ordered_json& request) {
    return gbk_reply(request, {{"error", {{"message", "未开通推送"}}}});
  });
  point_at(fake.port());
  TradeAPI api("8001");
  Received pushes;
  std::string text = expect_error([&] { api.register_push(pushes.handler()); }, host::ErrorKind::TradeException);
  // The number in the brackets is the request's id on a live link, so the text is checked on
  // either side of it.
  EXPECT_TRUE(text.starts_with("委托推送注册失败(") && text.ends_with("): 未开通推送")) << text;
  fake.push(host::encode_text(ordered_json{{"params", push_row(5)}}.dump(), "gbk"));
  ASSERT_TRUE(fake.wait_until_sent());
  // A request after the push has come in: had the push been routed, it would have arrived.
  api.get_account_token(true);
  // When no push arrives this waits the full 300 ms, so it is kept short.
  EXPECT_TRUE(pushes.wait_for(1, std::chrono::milliseconds(300)).empty());
}

// A handler that, at its first push, gives its registration's end time to begin and then
// makes a query of its own through the same link, as a strategy's order callback may.
class QueryingHandler {
 public:
  explicit QueryingHandler(TradeAPI& querier) : querier_(&querier) {}
  OrderPush handler() {
    return [this](const NameDict&) {
      {
        // The flag is set under the lock, so one push alone goes on to the query. The block
        // releases the lock before the sleep and the query, which leaves wait_entered() free to
        // return meanwhile.
        std::lock_guard lock(mutex_);
        if (entered_) return;
        entered_ = true;
      }
      changed_.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The argument true makes this a real request whose reply must come in over the link while
      // the handler is still running. If replies were read on the handler's own thread, it would
      // never return.
      std::string token = querier_->get_account_token(true);
      std::lock_guard lock(mutex_);
      token_ = token;
    };
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // Gives up after five seconds and returns false if no push has come.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_; });
  }
  std::string token() {
    std::lock_guard lock(mutex_);
    return token_;
  }

 private:
  TradeAPI* querier_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  std::string token_;
};

// Runs `step` on a thread of its own. Threads that wait for each other never return:
// after ten seconds the test program ends, failing, rather than hang.
void expect_returns(const std::function<void()>& step, const std::string& what) {
  // Shared with the detached thread, so the promise lives until the later of the two is done with
  // it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  // The step refers to the caller's locals, which is sound because this function returns only once
  // the step is done; otherwise the program ends.
  std::thread([step, done] {
    step();
    done->set_value();
  }).detach();
  if (returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
  std::fprintf(stderr, "%s: the registration's end and its handler's query wait for each other\n", what.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors, which could themselves wait for the stuck threads.
  std::_Exit(1);
}

// The subscription's reply comes right after a push, so that the new handler is running
// when the reply is read.
FakeReply push_then_reply(const ordered_json& request, const ordered_json& members) {
  // Push and reply are joined into one run of bytes with the push in front, so the link reads the
  // push first.
  std::string push = vexdesk_frame(4, host::encode_text(ordered_json{{"params", push_row(6)}}.dump(), "gbk"));
  return FakeReply{push + gbk_reply(request, members).bytes, false};
}

TEST_F(LinkTest, ARegistrationEndsWhileItsHandlerIsMakingAQuery) {
  struct Case {
    const char* what;
    bool refused;  // the subscription is refused and its route withdrawn, else a later one ends it
  };
  const Case cases[] = {{"a refused subscription", true}, {"a second registration", false}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    FakeTradingClient fake;
    serve_account(fake);
    const bool refused = item.refused;
    fake.answer(1601, [refused](const ordered_json& request) {
      return refused ? push_then_reply(request, {{"error", {{"message", "未开通推送"}}}})
                     : push_then_reply(request, {{"result", true}});
    });
    point_at(fake.port());
    TradeAPI api("8001");
    // A second API object makes the handler's query, over the same shared link.
    TradeAPI querier("8001");
    QueryingHandler querying(querier);
    Received later;
    // A refusal ends the registration inside register_push itself, so that call runs under the
    // time limit. Otherwise the first registration succeeds, and the second one, made while the
    // first handler is running, is the call that could hang.
    if (refused) {
      expect_returns(
          [&] { expect_error([&] { api.register_push(querying.handler()); }, host::ErrorKind::TradeException); },
          item.what);
    } else {
      api.register_push(querying.handler());
      ASSERT_TRUE(querying.wait_entered());
      // The second registration gets a plain answer, so no further push goes out with its reply.
      serve_account(fake);
      expect_returns([&] { api.register_push(later.handler()); }, item.what);
    }
    // Read without waiting: the registration's end returns after the running handler has finished,
    // so the token is already set.
    EXPECT_EQ(querying.token(), kCashToken);
  }
}

TEST_F(LinkTest, ARestartedClientIsReachedAgainAtTheNextRequest) {
  auto fake = std::make_unique<FakeTradingClient>();
  int port = fake->port();
  serve_account(*fake);
  point_at(port);
  TradeAPI api("8001");
  Received pushes;
  api.register_push(pushes.handler());
  EXPECT_EQ(api.get_account_token(true), kCashToken);
  // The old client must be gone before the new one can take the same port.
  fake.reset();
  fake = std::make_unique<FakeTradingClient>(port);
  serve_account(*fake);
  // The old link's end is seen by its receiver; the next request then finds it broken.
  for (int i = 0; i < 100 && fake->requests().empty(); ++i) {
    try {
      api.get_account_token(true);
    } catch (const host::Error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(api.get_account_token(true), kCashToken);
  // The subscription went out again on the new link, and pushes reach the handler.
  bool subscribed = false;
  // These are the new client's requests alone, and register_push was not called again, so a 1601
  // among them was sent by the link when it reconnected.
  for (const auto& request : fake->requests()) subscribed = subscribed || request["ReqType"] == 1601;
  EXPECT_TRUE(subscribed);
  fake->push(host::encode_text(ordered_json{{"params", push_row(4)}}.dump(), "gbk"));
  EXPECT_EQ(pushes.wait_for(1).size(), 1u);
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::api
