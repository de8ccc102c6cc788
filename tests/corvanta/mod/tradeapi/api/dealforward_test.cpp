// The futures account through a recording gateway: construction, the failure policy,
// order requests and their failures, cancellation, funds, positions and the list queries,
// with the expected requests and records from scripts/fixtures/dealforward_cases.py.
#include "corvanta/mod/tradeapi/api/dealforward.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/clock.hpp"
#include "host/json.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "support/futures_login.hpp"
#include "support/generator_output.hpp"
#include "support/package_log_capture.hpp"
#include "support/recording_gateway.hpp"

namespace {

using corvanta::mod::realtime::OrderPolicy;
using corvanta::mod::tradeapi::api::DealForward;
using corvanta::mod::tradeapi::api::ForwardOptions;
using corvanta::mod::tradeapi::api::NameDict;
using corvanta::mod::tradeapi::api::PositionMap;
using corvanta::mod::tradeapi::api::Records;
using corvanta::mod::tradeapi::sdk::OrderRequest;
using host::ErrorKind;
using test_support::expect_error;
using test_support::RecordingGateway;

// The generator script runs and its output is parsed on the first call only. The static local
// lives until the process ends, so a reference taken into it stays usable through a whole test.
const host::Value& cases() {
  static const host::Value parsed = host::json_loads(*test_support::generator_output("dealforward_cases.py", ""));
  return parsed;
}

// A record as the generator writes it: date-times as their text.
std::string record_repr(const host::Dict& fields) {
  // Records are compared as repr text, not as values, so the order of the fields and the
  // difference between 3500 and 3500.0 are part of what is checked.
  host::Dict shown;
  for (const auto& [key, value] : fields) shown.set(key, value.is_datetime() ? host::Value(value.py_str()) : value);
  return host::Value(std::move(shown)).py_repr();
}
// Each record ends in a newline, as in expected_repr, so one string comparison checks the number
// of records, their order and their contents. No records gives an empty string on both sides.
std::string records_repr(const Records& records) {
  std::string out;
  for (const NameDict& record : records) out += record_repr(record.fields()) + "\n";
  return out;
}
// Takes the fixture's records as they are, since their date-times were already written as text;
// only the account's own records need the conversion in record_repr.
std::string expected_repr(const host::Value& list) {
  std::string out;
  for (const host::Value& record : list.as_list()) out += record.py_repr() + "\n";
  return out;
}

// Turns fixture replies into a script for a streamed query. Each reply is a triple of code, text
// and body: [0, "", row] becomes ok(row), while [7, text, body] becomes refused(7, text) and its
// third element is not read.
std::vector<RecordingGateway::Scripted> stream_of(const host::Value& replies) {
  std::vector<RecordingGateway::Scripted> out;
  for (const host::Value& reply : replies.as_list()) {
    int64_t code = reply.at(0).as_int();
    out.push_back(code == 0 ? RecordingGateway::ok(reply.at(2))
                            : RecordingGateway::refused(code, reply.at(1).as_str()));
  }
  return out;
}

// For fixtures that list bare bodies, so each reply succeeds. A test that wants a refusal in the
// stream has to put it in afterwards, as the transfers check does.
std::vector<RecordingGateway::Scripted> bodies_of(const host::Value& bodies) {
  std::vector<RecordingGateway::Scripted> out;
  for (const host::Value& body : bodies.as_list()) out.push_back(RecordingGateway::ok(body));
  return out;
}

// The order number sits one level down, under "order". It is text here, and the tests pass it with
// leading blanks, "  7001", to show that the account hands it back untrimmed.
RecordingGateway::Scripted accepted(const char* order_no) {
  return RecordingGateway::ok(host::Value::dict({{"order", host::Value::dict({{"order_no", order_no}})}}));
}

// Fixture whose accounts talk to a recording gateway, so tests script the replies first, call the
// account, then read both the recorded calls and the captured log. An account is a local of the
// test body and is gone before the fixture's members are destroyed.
class DealForwardTest : public test_support::PackageLogCapture {
 protected:
  void SetUp() override {
    PackageLogCapture::SetUp();
    // The account reports this id through user_id(), which the construction test checks, so it has
    // to be set before an account is built.
    corvanta::mod::zentro::utils::User::set_user_id("u-20261224");
    using corvanta::mod::stock::model::INSTRUMENT_TYPE;
    // The symbol_hq "if2403" is what the requests carry as instrument_id, while records and
    // messages use the order_book_id "IF2403". RB2405 is registered without a symbol_hq.
    env_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "IF2403"}, {"symbol_hq", "if2403"}});
    env_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "RB2405"}});
  }

  std::unique_ptr<DealForward> make(ForwardOptions options = {}) {
    // Replaces whatever factory the caller's options held, so an account from make() cannot reach
    // for the default gateway.
    options.gateway_factory = factory_.factory();
    return std::make_unique<DealForward>("华泰期货", "8800123", "Tr@de密码1", std::move(options));
  }
  // Looks the gateway up on each call instead of keeping a reference, so it follows the factory's
  // current one.
  RecordingGateway& gateway() { return *factory_.gateway; }

  // The records written since `from`, as "logger level message".
  std::vector<std::string> lines(size_t from = 0) const {
    // Tests note the log's size before an action and pass it here, which leaves out the lines of
    // earlier steps. A `from` equal to the size gives an empty list, which is how "nothing was
    // logged" is checked.
    std::vector<std::string> out;
    auto records = log().records();
    for (size_t i = from; i < records.size(); ++i) {
      out.push_back(records[i].logger + " " + ztquant::level_name(records[i].level) + " " +
                    records[i].message.py_str());
    }
    return out;
  }
  // Needs at least one captured record, since back() on an empty sequence is undefined. It returns
  // a copy, so the result outlives the list it came from.
  ztquant::LogRecord last_record() const { return log().records().back(); }

  // Fixes the time written into order and cancel messages, so that they can be compared whole:
  // 2024-01-05 09:30:01.
  host::ManualClock clock_{host::Timestamp::of(2024, 1, 5, 9, 30, 1)};
  // Must stay declared after clock_, which it refers to: members are built in declaration order
  // and destroyed in reverse, so the override ends before its clock does.
  host::ClockOverride clock_in_force_{clock_};
  test_support::FakeEnv env_;
  test_support::RecordingFactory factory_;
};

TEST_F(DealForwardTest, ConstructionHandsTheTextFormsToTheFactoryAndKeepsDefaults) {
  factory_.gateway = std::make_shared<RecordingGateway>();
  // All three identifiers are given as numbers, and the factory must receive their decimal text,
  // 2021 becoming "2021".
  DealForward account(host::Value(2021), host::Value(8800123), host::Value(123456),
                      ForwardOptions{.gateway_factory = factory_.factory()});
  // An ASSERT, because the next lines index made[0] and must not run if no login was recorded.
  ASSERT_EQ(factory_.made.size(), 1u);
  EXPECT_EQ(factory_.made[0].broker_id, "2021");
  EXPECT_EQ(factory_.made[0].account_id, "8800123");
  EXPECT_EQ(factory_.made[0].password, "123456");
  EXPECT_EQ(account.broker_id(), "2021");
  EXPECT_EQ(account.account_id(), "8800123");
  EXPECT_EQ(account.encoding(), host::Value("utf-8"));
  EXPECT_EQ(account.ignore_order_exception(), host::Value(false));
  EXPECT_FALSE(account.order_policy());
  EXPECT_EQ(account.user_id(), "u-20261224");
  EXPECT_FALSE(account.holds_stock_positions());

  // From here the factory fails its logins. The constructor throws inside make(), so the
  // assignment never takes place and `refused` stays null.
  factory_.login_failure = "登录失败: 密码错误";
  std::unique_ptr<DealForward> refused;
  expect_error([&] { refused = make(); }, ErrorKind::ValueError, "登录失败: 密码错误");
  EXPECT_EQ(refused, nullptr);
}

TEST_F(DealForwardTest, SideRevertNamesMembersAndPassesOtherValues) {
  for (const host::Value& pair : cases().at("side").as_list()) {
    // Each pair holds an input and its expected result. Comparing reprs also checks the type, so a
    // number passed through must not come back as text.
    EXPECT_EQ(DealForward::SIDE::get().revert(pair.at(0)).py_repr(), pair.at(1).py_repr()) << pair.py_repr();
  }
}

TEST_F(DealForwardTest, HandleExceptionLogsOnlyAnOrderExceptionWhileIgnoring) {
  auto account = make();
  struct Case {
    host::Value ignore;
    bool ignoring;
  };
  // The setting follows Python truthiness: 1 and "yes" switch ignoring on, while 0, the empty
  // string and None leave it off.
  const Case settings[] = {{false, false}, {true, true}, {1, true},          {"yes", true},
                           {0, false},     {"", false},  {host::None, false}};
  for (const Case& setting : settings) {
    account->set_ignore_order_exception(setting.ignore);
    SCOPED_TRACE(setting.ignore.py_repr());
    // Taken anew for each setting because the log keeps growing across the loop.
    size_t before = log().records().size();
    auto order_failure = std::make_exception_ptr(host::OrderException("Symbol IF2403 委托失败: 资金不足"));
    // While ignoring, the order exception becomes one ERROR line with its own text and the result
    // is None. Otherwise it is thrown again to the caller.
    if (setting.ignoring) {
      EXPECT_TRUE(account->handle_exception(order_failure).is_none());
      EXPECT_EQ(lines(before), (std::vector<std::string>{"user_log ERROR Symbol IF2403 委托失败: 资金不足"}));
    } else {
      expect_error([&] { account->handle_exception(order_failure); }, ErrorKind::OrderException);
    }
    // These two must come through under each setting, ignoring or not, because the setting covers
    // order exceptions alone.
    expect_error([&] { account->handle_exception(std::make_exception_ptr(host::TradeException("t"))); },
                 ErrorKind::TradeException, "t");
    expect_error([&] { account->handle_exception(std::make_exception_ptr(host::ValueError("v"))); },
                 ErrorKind::ValueError, "v");
  }
}

TEST_F(DealForwardTest, OrdersBuildTheirRequestsInOrder) {
  auto account = make();
  // Scripted once for the whole loop: each case that sends an order expects this same number back.
  gateway().script("insert_order", {accepted("  7001")});
  for (const host::Value& item : cases().at("orders").as_list()) {
    SCOPED_TRACE(item.at("name").as_str());
    // Clears the calls of earlier cases, so that a sent order can be checked as exactly one call
    // at index 0.
    gateway().calls.clear();
    size_t before = log().records().size();
    const std::string symbol = item.at("symbol").as_str();
    double amount = item.at("amount").to_double();
    std::optional<double> price;
    // An absent price and an explicit None both leave the optional empty, which is an order
    // without a price. Any other value goes through Python's float conversion first.
    if (item.contains("price") && !item.at("price").is_none()) price = host::py_float(item.at("price"));
    host::Dict params = item.contains("params") ? item.at("params").as_dict() : host::Dict{};
    host::Value policy = item.get("policy");
    if (policy == host::Value("identity")) account->set_order_policy(corvanta::mod::realtime::plain_order_policy);
    if (policy == host::Value("zero")) {
      // This policy lets the order through with its symbol and price but cuts the quantity to 0,
      // whatever was asked for.
      account->set_order_policy([](const std::string& s, double, std::optional<double> p) {
        return std::optional<OrderPolicy>(OrderPolicy(s, 0, p));
      });
    }
    // Wrapped in a lambda so that the failing outcomes can run it inside expect_error. Each
    // outcome branch calls it once, so a case places one order at most. Only the two closing
    // shortcuts take close_today.
    auto place = [&] {
      std::string shortcut = item.get("shortcut", "").as_str();
      bool today = item.get("close_today", false).truthy();
      if (shortcut == "buy_open") return account->buy_open(symbol, amount, price, params);
      if (shortcut == "sell_open") return account->sell_open(symbol, amount, price, params);
      if (shortcut == "sell_close") return account->sell_close(symbol, amount, price, today, params);
      if (shortcut == "buy_close") return account->buy_close(symbol, amount, price, today, params);
      return account->order(symbol, amount, price, params);
    };
    const std::string outcome = item.at("outcome").as_str();
    const host::Value& expected = item.at("expected");
    // The five outcomes: "sent" makes one plain, non-stream call; "dry" returns the request itself
    // and logs nothing; "warn" returns None with one warning; "error" throws an order exception;
    // the remaining kind throws a ValueError. Only "sent" may reach the gateway.
    if (outcome == "sent") {
      EXPECT_EQ(place(), host::Value("  7001"));
      ASSERT_EQ(gateway().calls.size(), 1u);
      EXPECT_EQ(gateway().calls[0].method, "insert_order");
      EXPECT_FALSE(gateway().calls[0].stream);
      EXPECT_EQ(host::Value(gateway().calls[0].args).py_repr(), expected.py_repr());
    } else if (outcome == "dry") {
      EXPECT_EQ(place().py_repr(), expected.py_repr());
      EXPECT_TRUE(gateway().calls.empty());
      EXPECT_TRUE(lines(before).empty());
    } else if (outcome == "warn") {
      EXPECT_TRUE(place().is_none());
      EXPECT_TRUE(gateway().calls.empty());
      EXPECT_EQ(lines(before), (std::vector<std::string>{"user_log WARNING " + expected.as_str()}));
    } else if (outcome == "error") {
      expect_error([&] { place(); }, ErrorKind::OrderException, expected.as_str());
      EXPECT_TRUE(gateway().calls.empty());
    } else {
      // Only the quoted offending value is looked for, since the rest of the ValueError's text is
      // not fixed by the fixture.
      std::string text = expect_error([&] { place(); }, ErrorKind::ValueError);
      EXPECT_NE(text.find("'" + expected.as_str() + "'"), std::string::npos) << text;
      EXPECT_TRUE(gateway().calls.empty());
    }
    // The same account serves all the cases, so a policy left in place would change the next one.
    account->set_order_policy(nullptr);
  }
}

TEST_F(DealForwardTest, NonFinitePricesAndQuantitiesWhileIgnoring) {
  auto account = make(ForwardOptions{.ignore_order_exception = true});
  // A NaN price counts as an order failure, so with ignoring on it is logged and gives None
  // instead of throwing.
  EXPECT_TRUE(account->order("IF2403", 1, std::numeric_limits<double>::quiet_NaN()).is_none());
  EXPECT_EQ(lines(), (std::vector<std::string>{"user_log ERROR 委托失败: 价格输入格式错误 nan"}));
  // A quantity that is no whole number of lots cannot be converted, and is no order failure.
  expect_error([&] { account->order("IF2403", std::numeric_limits<double>::infinity(), 3500.0); },
               ErrorKind::ValueError, "cannot convert float infinity to integer");
  EXPECT_TRUE(gateway().calls.empty());
}

TEST_F(DealForwardTest, AFailedSecurityLookupLeavesTheOrderUnloggedAndUnsent) {
  auto account = make(ForwardOptions{.ignore_order_exception = true});
  // Done after the account exists, so construction succeeds and only the order's instrument lookup
  // meets the missing environment. The RuntimeError is no order exception, so it escapes even with
  // ignoring on.
  ztquant::Environment::del_instance();
  expect_error([&] { account->order("IF2403", 1, 3500.0); }, ErrorKind::RuntimeError);
  EXPECT_TRUE(gateway().calls.empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(DealForwardTest, AccountedOrdersLogTheirNumberAndRequest) {
  auto account = make();
  gateway().script("insert_order", {accepted("  7001")});
  EXPECT_EQ(account->order("IF2403", 2, 3500.0), host::Value("  7001"));
  // Three blanks come before 7001: one from the message and two from the number itself.
  EXPECT_EQ(lines(), (std::vector<std::string>{"user_log INFO Symbol IF2403 已委托, 委托时间 2024-01-05 09:30:01, "
                                               "委托编号   7001",
                                               "system_log INFO order_success"}));
  // The extra holds the status and order number first, then the fields of the request. The
  // quantity 2 shows up as direction 1 with volume 2, so the sign and the size travel apart.
  EXPECT_EQ(record_repr(last_record().extra),
            "{'status': 'success', 'order_id': '  7001', 'limit_price': 3500.0, 'direction': 1, "
            "'order_price_type': 1, 'volume_total_original': 2, 'instrument_id': 'if2403', 'comb_offset_flag': '0', "
            "'comb_hedge_flag': '0'}");
  // A number id is written as its decimal text; the relay's shape places the same order.
  gateway().script("insert_order",
                   {RecordingGateway::ok(host::Value::dict({{"order", host::Value::dict({{"order_no", 42}})}}))});
  size_t before = log().records().size();
  // The caller's comb_offset_flag "1" replaces the "0" that an order without parameters carries.
  EXPECT_EQ(account->order(OrderRequest{"IF2403", -1, std::nullopt, host::Dict{{"comb_offset_flag", "1"}}}),
            host::Value(42));
  EXPECT_EQ(lines(before)[0], "user_log INFO Symbol IF2403 已委托, 委托时间 2024-01-05 09:30:01, 委托编号 42");
  EXPECT_EQ(gateway().calls.back().args.at("comb_offset_flag"), host::Value("1"));
  // With the last field true the call returns the request that would be sent, not an order number.
  EXPECT_EQ(account->order(OrderRequest{"IF2403", 1, 3500.0, {}, true}).py_repr(),
            "{'limit_price': 3500.0, 'direction': 1, 'order_price_type': 1, 'volume_total_original': 1, "
            "'instrument_id': 'if2403', 'comb_offset_flag': '0', 'comb_hedge_flag': '0'}");
}

TEST_F(DealForwardTest, FailedOrdersInBothModes) {
  struct Case {
    std::string name;
    RecordingGateway::Scripted reply;
    std::string text;  // of the OrderException
    std::string reason_ends;
  };
  // The two texts differ on purpose. The exception names the symbol and a short cause, while the
  // logged reason ends with the underlying error, OSError for a broken link or KeyError for a
  // reply lacking "order". A refusal with empty text gets the stock wording 参数输入有误.
  const std::vector<Case> failures{
      {"refused", RecordingGateway::refused(31, "资金不足"), "Symbol IF2403 委托失败: 资金不足",
       "OrderException: Symbol IF2403 委托失败: 资金不足"},
      {"refused without text", RecordingGateway::refused(31, ""), "Symbol IF2403 委托失败: 参数输入有误",
       "OrderException: Symbol IF2403 委托失败: 参数输入有误"},
      {"a broken link", RecordingGateway::broken("connection reset"), "Symbol IF2403 委托失败: connection reset",
       "OSError: connection reset"},
      {"a reply without its order", RecordingGateway::ok(host::Value::dict({{"other", 1}})),
       "Symbol IF2403 委托失败: 'order'", "KeyError: 'order'"},
  };
  for (bool ignoring : {false, true}) {
    auto account = make(ForwardOptions{.ignore_order_exception = ignoring});
    for (const Case& failure : failures) {
      SCOPED_TRACE(failure.name + (ignoring ? " ignoring" : ""));
      gateway().script("insert_order", {failure.reply});
      size_t before = log().records().size();
      if (ignoring) {
        // No price is given, which is why limit_price is missing from the expected keys below.
        EXPECT_TRUE(account->order("IF2403", -3).is_none());
        // The order matters: the system record with the traceback is written first, then the
        // user's line, which appears only while ignoring.
        EXPECT_EQ(lines(before),
                  (std::vector<std::string>{"system_log ERROR order_fail", "user_log ERROR " + failure.text}));
      } else {
        expect_error([&] { account->order("IF2403", -3); }, ErrorKind::OrderException, failure.text);
        EXPECT_EQ(lines(before), (std::vector<std::string>{"system_log ERROR order_fail"}));
      }
      // Index `before` is the first record written by this order, the system_log one in both
      // modes.
      const ztquant::LogRecord fail = log().records()[before];
      EXPECT_EQ(fail.extra.keys(),
                (std::vector<std::string>{"status", "reason", "direction", "order_price_type", "volume_total_original",
                                          "instrument_id", "comb_offset_flag", "comb_hedge_flag"}));
      EXPECT_EQ(fail.extra.at("status"), host::Value("fail"));
      const std::string reason = fail.extra.at("reason").as_str();
      // rfind with position 0 can match only at the start, so this is a starts-with check.
      EXPECT_EQ(reason.rfind("Traceback (most recent call last):\n", 0), 0u) << reason;
      EXPECT_TRUE(reason.ends_with(failure.reason_ends)) << reason;
    }
  }
}

TEST_F(DealForwardTest, CancellationsConfirmOrRaiseWhateverTheSetting) {
  // Ignoring is on throughout, yet the failed cancellations below still throw, because they raise
  // trade exceptions and not order exceptions.
  auto account = make(ForwardOptions{.ignore_order_exception = true});
  gateway().script("cancel_order", {accepted("  7001")});
  EXPECT_EQ(record_repr(account->cancel_order("  7001").fields()), "{'order_id': '  7001'}");
  EXPECT_EQ(lines(), (std::vector<std::string>{"user_log INFO Order   7001 撤单成功, 撤单时间 2024-01-05 09:30:01",
                                               "system_log INFO cancel_success"}));
  // The log names the number order_no, as the request does, while the returned record calls it
  // order_id.
  EXPECT_EQ(record_repr(last_record().extra), "{'status': 'success', 'order_no': '  7001'}");
  EXPECT_EQ(host::Value(gateway().calls.back().args).py_repr(), "{'order_no': '  7001'}");

  // A reply with an empty order still confirms. The returned id is the caller's argument, so the
  // number 55 stays a number.
  gateway().script("cancel_order", {RecordingGateway::ok(host::Value::dict({{"order", host::Dict{}}}))});
  EXPECT_EQ(account->cancel_order(55)["order_id"], host::Value(55));

  gateway().script("cancel_order", {RecordingGateway::refused(4, "无此委托")});
  size_t before = log().records().size();
  expect_error([&] { account->cancel_order("9"); }, ErrorKind::TradeException, "撤单失败: 无此委托");
  EXPECT_EQ(lines(before), (std::vector<std::string>{"system_log ERROR cancel_fail"}));
  EXPECT_EQ(record_repr(last_record().extra), "{'status': 'fail', 'order_no': '9'}");

  // A refusal gives the gateway's short text after the prefix, but a broken link puts the whole
  // traceback there. Orders differ: their exception keeps only the short cause.
  gateway().script("cancel_order", {RecordingGateway::broken("timed out")});
  std::string text = expect_error([&] { account->cancel_order("9"); }, ErrorKind::TradeException);
  EXPECT_EQ(text.rfind("撤单失败: Traceback (most recent call last):\n", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("OSError: timed out")) << text;
}

TEST_F(DealForwardTest, FundsRecords) {
  auto account = make();
  for (const host::Value& item : cases().at("funds").as_list()) {
    gateway().script("query_asset", {RecordingGateway::ok(item.at("result"))});
    EXPECT_EQ(record_repr(account->portfolio().fields()), item.at("record").py_repr());
    EXPECT_EQ(lines().back(), "system_log INFO portfolio_success");
    EXPECT_EQ(record_repr(last_record().extra), "{'status': 'success'}");
  }
  host::Value lacking = cases().at("funds").at(0).at("result");
  // The fund record needs this field. Its absence ends in a trade exception carrying a traceback,
  // not in a record with a gap.
  lacking.as_dict().erase("commission");
  gateway().script("query_asset", {RecordingGateway::ok(lacking)});
  size_t before = log().records().size();
  std::string text = expect_error([&] { account->portfolio(); }, ErrorKind::TradeException);
  EXPECT_EQ(text.rfind("账号资金查询失败: Traceback", 0), 0u) << text;
  EXPECT_EQ(lines(before), (std::vector<std::string>{"system_log ERROR portfolio_fail"}));
  gateway().script("query_asset", {RecordingGateway::refused(2, "")});
  expect_error([&] { account->portfolio(); }, ErrorKind::TradeException, "账号资金查询失败: 参数输入有误");
  // Funds come as a single reply, unlike positions, which are read as a stream.
  EXPECT_FALSE(gateway().calls.back().stream);
}

TEST_F(DealForwardTest, PositionsMergeTheStreamPerSymbol) {
  auto account = make();
  for (const host::Value& item : cases().at("positions").as_list()) {
    SCOPED_TRACE(item.at("name").as_str());
    gateway().script("query_position", stream_of(item.at("replies")));
    size_t before = log().records().size();
    // Cases with a "refused" text expect the whole query to throw, so they have no records to
    // compare and skip the rest of the loop.
    if (item.contains("refused")) {
      expect_error([&] { account->positions(); }, ErrorKind::TradeException, item.at("refused").as_str());
      EXPECT_EQ(lines(before), (std::vector<std::string>{"system_log ERROR positions_fail"}));
      continue;
    }
    std::string shown;
    // Symbols are joined in the map's own order, so the order in which positions come out is
    // checked too.
    for (const auto& [symbol, record] : account->positions())
      shown += symbol + " " + record_repr(record.fields()) + "\n";
    std::string expected;
    for (const auto& [symbol, record] : item.at("records").as_dict())
      expected += symbol + " " + record.py_repr() + "\n";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(lines(before), (std::vector<std::string>{"system_log INFO positions_success"}));
    EXPECT_TRUE(gateway().calls.back().stream);
    EXPECT_TRUE(gateway().calls.back().args.empty());
  }
  // A row lacking a summed field fails the read.
  host::Value row = cases().at("positions").at(0).at("replies").at(0).at(2);
  row.as_dict().erase("use_margin");
  gateway().script("query_position", {RecordingGateway::ok(row)});
  std::string text = expect_error([&] { account->positions(); }, ErrorKind::TradeException);
  EXPECT_TRUE(text.ends_with("KeyError: 'use_margin'")) << text;
}

TEST_F(DealForwardTest, TradeOrderAndTransferRecords) {
  auto account = make();
  const host::Value& trades = cases().at("trades");
  gateway().script("query_trade", bodies_of(trades.at("bodies")));
  EXPECT_EQ(records_repr(account->get_tradelogs()), expected_repr(trades.at("records")));
  EXPECT_EQ(lines().back(), "system_log INFO tradelogs_success");

  const host::Value& orders = cases().at("orders_list");
  gateway().script("query_order", bodies_of(orders.at("bodies")));
  // None, 0 and the empty string all mean "no filter" and must give the full list.
  for (const host::Value& unfiltered : {host::Value(), host::Value(0), host::Value("")}) {
    EXPECT_EQ(records_repr(account->get_orders(unfiltered)), expected_repr(orders.at("records")));
  }
  EXPECT_EQ(records_repr(account->secondary_orders()), expected_repr(orders.at("records")));
  EXPECT_EQ(records_repr(account->get_orders("  202")), expected_repr(orders.at("filtered")));
  // A number never matches the gateway's text numbers.
  EXPECT_TRUE(account->get_orders(202).empty());
  // The request carries no order number even when one was asked for, so the filtering is done by
  // the account on the full list.
  EXPECT_TRUE(gateway().calls.back().args.empty());

  const host::Value& transfers = cases().at("transfers");
  std::vector<RecordingGateway::Scripted> replies = bodies_of(transfers.at("bodies"));
  // A refusal saying the result is empty is put between the first body and the rest. The expected
  // records are the same as without it, so the account has to skip it and read on.
  replies.insert(replies.begin() + 1, RecordingGateway::refused(1, "查询结果为空"));
  gateway().script("query_transfer_serial", replies);
  // Both spellings of a date reach the gateway as eight digits: "2024-01-05" becomes "20240105".
  EXPECT_EQ(records_repr(account->get_transfers("2024-01-05", "20240131")), expected_repr(transfers.at("records")));
  EXPECT_EQ(host::Value(gateway().calls.back().args).py_repr(), "{'start_date': '20240105', 'end_date': '20240131'}");
  EXPECT_EQ(record_repr(last_record().extra),
            "{'status': 'success', 'start_date': '20240105', 'end_date': '20240131'}");
  // The range is sent only when both ends are given. With a start alone the request has no
  // arguments, and the start is not even parsed, so "not a date" below raises nothing.
  account->get_transfers(host::Value(host::Timestamp::of(2024, 1, 5)), host::None);
  EXPECT_TRUE(gateway().calls.back().args.empty());
  account->get_transfers("not a date");
  EXPECT_TRUE(gateway().calls.back().args.empty());

  size_t calls = gateway().calls.size();
  size_t before = log().records().size();
  // With both ends given they are parsed before anything is sent. Month 13 therefore throws a
  // plain ValueError, with no call made and no failure logged.
  expect_error([&] { account->get_transfers("20240105", "2024-13-01"); }, ErrorKind::ValueError);
  EXPECT_EQ(gateway().calls.size(), calls);
  EXPECT_EQ(log().records().size(), before);
}

TEST_F(DealForwardTest, ListQueryFailures) {
  auto account = make();
  host::Value body = cases().at("trades").at("bodies").at(0);
  // The first row is good and the refusal follows it. The rows already read are dropped and the
  // query throws, so a caller never gets a partial list.
  gateway().script("query_trade", {RecordingGateway::ok(body), RecordingGateway::refused(8, "")});
  size_t before = log().records().size();
  expect_error([&] { account->get_tradelogs(); }, ErrorKind::TradeException, "账号成交查询失败: 参数输入有误");
  EXPECT_EQ(lines(before), (std::vector<std::string>{"system_log ERROR tradelogs_fail"}));

  gateway().script("query_order", {RecordingGateway::ok(cases().at("orders_list").at("bodies").at(0)),
                                   RecordingGateway::refused(8, "柜台繁忙")});
  expect_error([&] { account->get_orders(); }, ErrorKind::TradeException, "账号委托查询失败: 柜台繁忙");
  EXPECT_EQ(record_repr(last_record().extra), "{'status': 'fail'}");

  // Here the reply itself succeeds and the failure comes while the record is built, which is why
  // the message ends in a KeyError.
  host::Value lacking = cases().at("transfers").at("bodies").at(0);
  lacking.as_dict().erase("trade_amount");
  gateway().script("query_transfer_serial", {RecordingGateway::ok(lacking)});
  std::string text = expect_error([&] { account->get_transfers(); }, ErrorKind::TradeException);
  EXPECT_TRUE(text.ends_with("KeyError: 'trade_amount'")) << text;

  // The link breaks after one good row. As with a refusal the query throws, but the message holds
  // a traceback in place of the gateway's text.
  gateway().script("query_trade", {RecordingGateway::ok(body), RecordingGateway::broken("reset by peer")});
  text = expect_error([&] { account->get_tradelogs(); }, ErrorKind::TradeException);
  EXPECT_EQ(text.rfind("账号成交查询失败: Traceback", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("OSError: reset by peer")) << text;
}

// Builds a reply in the gateway's envelope, with code and text under "meta" and the payload under
// "body". Passing nullptr gives a null body, as the refusals do.
nlohmann::ordered_json gateway_reply(int code, const std::string& text, const nlohmann::ordered_json& body) {
  return {{"meta", {{"error_code", code}, {"error_text", text}}}, {"body", body}};
}

// The account logged in to the loopback fake gateway through the default factory.
class DealForwardGatewayTest : public test_support::PackageLogCapture {
 protected:
  void SetUp() override {
    PackageLogCapture::SetUp();
    using corvanta::mod::stock::model::INSTRUMENT_TYPE;
    env_.proxy->add_instrument(INSTRUMENT_TYPE::FUTURE, {{"order_book_id", "IF2403"}, {"symbol_hq", "if2403"}});
  }

  // Runs after each test of this fixture and checks that the login password appears in no captured
  // message or extra. The scan comes before the base TearDown, while the capture is still in
  // place.
  void TearDown() override {
    for (const auto& record : log().records()) {
      std::string text = record.message.py_str() + " " + host::Value(record.extra).py_repr();
      EXPECT_EQ(text.find(test_support::FuturesLoginFakes::password()), std::string::npos) << text;
    }
    PackageLogCapture::TearDown();
  }

  test_support::FakeEnv env_;
  test_support::FuturesLoginFakes fakes_;
};

TEST_F(DealForwardGatewayTest, OrdersAndQueriesReachTheGatewayWithTheLoginsKey) {
  // This row is sent twice in the position stream. Its direction 2 counts as long, so the two
  // positions of 3 must add up to a long_amount of 6.
  nlohmann::ordered_json row = {{"instrument_id", "if2403"},
                                {"posi_direction", 2},
                                {"position", 3},
                                {"today_position", 1},
                                {"use_margin", 1000.5},
                                {"frozen_margin", 0},
                                {"average_position_cost", 3500.0},
                                {"position_profit", 12},
                                {"open_volume", 3},
                                {"close_volume", 0}};
  nlohmann::ordered_json order = {
      {"instrument_id", "if2403"}, {"order_no", "  7001"},      {"volume_total_original", 2}, {"direction", 1},
      {"limit_price", 3500.0},     {"insert_time", "09:30:00"}, {"order_status", "3"},        {"volume_traded", 0}};
  fakes_.script.replies["insert_order"] = {gateway_reply(0, "", {{"order", {{"order_no", "  7001"}}}})};
  // The middle reply is a refusal with the "empty result" text, which is skipped so that the third
  // reply is still merged. In the order query below, the middle refusal has another text and ends
  // the query although a good row follows.
  fakes_.script.replies["query_position"] = {gateway_reply(0, "", row), gateway_reply(7, "查询结果为空", nullptr),
                                             gateway_reply(0, "", row)};
  fakes_.script.replies["query_order"] = {gateway_reply(0, "", order), gateway_reply(9, "柜台繁忙", nullptr),
                                          gateway_reply(0, "", order)};
  // The replies are scripted before the gateway starts and the account logs in.
  fakes_.start();
  DealForward account(test_support::FuturesLoginFakes::kBroker, 8800123, test_support::FuturesLoginFakes::password());
  EXPECT_EQ(account.order("IF2403", 2, 3500.0), host::Value("  7001"));
  PositionMap positions = account.positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ((*positions.find("IF2403"))["long_amount"], host::Value(6));
  expect_error([&] { account.get_orders(); }, ErrorKind::TradeException, "账号委托查询失败: 柜台繁忙");
  // The account goes on after a refused stream.
  EXPECT_EQ(account.order("IF2403", -1), host::Value("  7001"));

  // All traffic must be on the first connection: one request from the login, then order,
  // positions, order list and the second order, five in all. A streamed query counts as one
  // request however many replies it gets.
  auto requests = fakes_.gateway.connections().at(0).requests;
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1]["meta"]["method_name"], "insert_order");
  EXPECT_EQ(requests[1]["meta"]["service_name"], "rpc.trader.futures");
  EXPECT_EQ(requests[1]["meta"]["stream"], false);
  // Compared as dumped text, so the order of the fields counts: the investor_key obtained at login
  // comes first, then the order's own fields.
  EXPECT_EQ(requests[1]["args"].dump(),
            R"({"investor_key":123456,"limit_price":3500.0,"direction":1,"order_price_type":1,)"
            R"("volume_total_original":2,"instrument_id":"if2403","comb_offset_flag":"0","comb_hedge_flag":"0"})");
  EXPECT_EQ(requests[2]["meta"]["method_name"], "query_position");
  EXPECT_EQ(requests[2]["meta"]["stream"], true);
  EXPECT_EQ(requests[2]["args"].dump(), R"({"investor_key":123456})");
  EXPECT_EQ(requests[3]["meta"]["method_name"], "query_order");
}

TEST_F(DealForwardGatewayTest, ARefusedLoginLeavesNoAccount) {
  // The code only has to be non-zero to refuse the login; the exception shows the text after its
  // prefix and not the number.
  fakes_.script.login_error_code = 3;
  fakes_.script.login_error_text = "密码错误";
  fakes_.start();
  expect_error([&] { DealForward("华泰期货", "8800123", test_support::FuturesLoginFakes::password()); },
               ErrorKind::ValueError, "登录失败: 密码错误");
}

}  // namespace
