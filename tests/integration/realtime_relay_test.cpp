// Real-time runs with a trading account bound, through the engine, the system mods and the
// real-time service: the strategy's orders relayed to an account that takes them (and not
// from a late run), the strategy's sync_trade_api copying a stock account into its
// portfolio, the stock API over the loopback trading client, and no secret of it in any
// log record when it fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/realtime/dealrelay.hpp"
#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/tradeapi/api/dealdesk.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "corvanta/utils/logger.hpp"
#include "host/clock.hpp"
#include "host/text_codec.hpp"
#include "run/system_mods.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/fake_trading_client.hpp"
#include "support/package_log_capture.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/api_registry.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/order_relay.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

namespace realtime = corvanta::mod::realtime;
using host::Dict;
using host::Value;
using nlohmann::ordered_json;

constexpr const char* kStock = "000002.SZ";
// A secret of those the package-log fixture looks for in every record.
constexpr const char* kToken = "FUND-TOKEN-7f3a-relay";

// At its first bar it buys 1,000 shares, then asks for the account's copy when `sync` is
// set, and with `unguarded` it also calls the relay's copy itself, whose failure ends the
// run.
class RelayProbe final : public ztquant::StrategyProgram {
 public:
  static inline bool sync = false;
  static inline bool unguarded = false;
  static inline std::vector<Value> answers;

  void handle_bar(ztquant::UserContext& context, ztquant::BarMap& /*bar_dict*/) override {
    if (context.persisted.find("bought") != nullptr) return;
    context.persisted.set("bought", Value(true));
    ztquant::Environment& env = ztquant::Environment::get_instance();
    env.portfolio->accounts().at("STOCK").order(kStock, 1000, {}, false);
    if (sync) answers.push_back(ztquant::strategy_api().call("sync_trade_api"));
    if (unguarded) env.dealrelay->sync_to_portfolio(*env.portfolio);
  }
};

// An account that takes orders and keeps them.
class OrderingAccount final : public realtime::TradeAccount {
 public:
  realtime::NameDict portfolio() override { return {}; }
  realtime::PositionMap positions() override { return {}; }
  bool holds_stock_positions() const override { return false; }
  Value order(realtime::OrderRequest request) override {
    orders.push_back(request);
    return Value("order-" + std::to_string(orders.size()));
  }
  std::vector<realtime::OrderRequest> orders;

 protected:
  std::string type_name() const override { return "OrderingAccount"; }
};

// The loopback trading client's answers for account 8001: 50,000.5 available, 1,200
// frozen, 300 shares of the stock at a cost of 9.5 (100 of them frozen); with
// `funds_fail` an empty funds result.
void script_account(test_support::FakeTradingClient& fake, bool funds_fail) {
  auto reply = [](const ordered_json& request, const ordered_json& members) {
    std::string body = test_support::vexdesk_response(request, members);
    return test_support::FakeReply{test_support::vexdesk_frame(2, host::encode_text(body, "gbk")), false};
  };
  fake.answer(594177, [reply](const ordered_json& request) {
    ordered_json entry{{"AccountID", "8001"}, {"TradeType", "0"}, {"fund_token", kToken}};
    return reply(request, {{"result", {{"Accounts", ordered_json::array({entry})}}}});
  });
  fake.answer(1201, [reply, funds_fail](const ordered_json& request) {
    if (funds_fail) return reply(request, {{"result", ordered_json::object()}});
    ordered_json row{
        {"AvailableValue", 50000.5}, {"MarketValue", 4500}, {"TotalAssets", 55700.5}, {"FrozenValue", 1200}};
    return reply(request, {{"result", {{"Array", ordered_json::array({row})}}}});
  });
  fake.answer(1202, [reply](const ordered_json& request) {
    auto row = [](const char* code, const char* name, int amount, int frozen, double cost) {
      return ordered_json{{"SecurityID", code},
                          {"SecurityName", name},
                          {"ActualAmt", amount},
                          {"FrozenQty", frozen},
                          {"AvailableStockBalance", amount - frozen},
                          {"MarketValue", amount * 10},
                          {"CostPrice", cost},
                          {"MarketPrice", 10}};
    };
    ordered_json rows = ordered_json::array({row("000002", "万科A", 300, 100, 9.5)});
    return reply(request, {{"result", {{"Array", rows}}}});
  });
}

class RealtimeRelayTest : public test_support::PackageLogCapture {
 protected:
  static void SetUpTestSuite() {
    test_support::write_one_stock_store(kStock);
    corvanta::mod::stock::data::SwiftFeed::reset_instance();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    ztquant::StrategyRegistry::instance().add("relay_probe", [] { return std::make_unique<RelayProbe>(); });
  }
  void SetUp() override {
    PackageLogCapture::SetUp();
    corvanta::mod::zentro::utils::User::set_user_id("default");
    ztquant::set_log_sink(log_);
    RelayProbe::sync = false;
    RelayProbe::unguarded = false;
    RelayProbe::answers.clear();
  }
  void TearDown() override {
    ztquant::reset_loggers();
    corvanta::mod::tradeapi::api::TraderRPC::reset();
    PackageLogCapture::TearDown();
  }

  // One call for the 2nd of January 2020, its clock starting at `start` and resuming from
  // `recover`, with `binding` bound.
  std::unique_ptr<realtime::RealtimeService> serve(realtime::TradeBinding binding, host::Timestamp start,
                                                   realtime::RecoverDt recover = realtime::RecoverDt::now()) {
    host::ManualClock clock(start);
    const host::ClockOverride installed(clock);
    realtime::TradeOptions options;
    options.recover = recover;
    realtime::ServiceSettings settings{"relay", "relay_probe", 1000000.0, {}, true, {}, {}, {}};
    settings.trade_api = std::move(binding);
    return realtime::realtime_trade(options, std::move(settings));
  }

  // Every record of the engine's loggers and of the package's, as text.
  std::string every_record() const {
    std::string text;
    for (const ztquant::LogRecord& record : log_->records()) {
      text += record.message.py_str() + " " + Value(record.extra).py_repr() + "\n";
    }
    for (const ztquant::LogRecord& record : log().records()) {
      text += record.message.py_str() + " " + Value(record.extra).py_repr() + "\n";
    }
    return text;
  }

  test_support::TempFolder users_;
  corvanta::mod::zentro::utils::UsersRootOverride root_{users_.path()};
  corvanta::mod::zentro::research::TradeDaysSourceOverride calendar_{[] {
    return corvanta::mod::zentro::research::TradeDays{test_support::at(2), test_support::at(3), test_support::at(6)};
  }};
  std::shared_ptr<ztquant::CapturingSink> log_ = std::make_shared<ztquant::CapturingSink>();
};

TEST_F(RealtimeRelayTest, RelaysTheStrategysOrderOnTimeAndNothingFromALateRun) {
  auto account = std::make_shared<OrderingAccount>();
  serve(realtime::AccountPtr(account), test_support::at(2, 3, 59));
  ASSERT_EQ(account->orders.size(), 1u);
  EXPECT_EQ(account->orders[0].symbol, kStock);
  EXPECT_EQ(account->orders[0].amount, 1000);
  EXPECT_FALSE(account->orders[0].price.has_value());
  EXPECT_TRUE(account->orders[0].fields.empty()) << "a stock order has no offset flag";

  // A call that resumes at 04:00 with the clock at 10:00 runs the day's triggers back to
  // back: its bar is late and its order stays in the paper portfolio.
  std::filesystem::remove_all(users_.path() + "/default/persist/relay");
  auto late = std::make_shared<OrderingAccount>();
  auto service = serve(realtime::AccountPtr(late), test_support::at(2, 10, 0),
                       realtime::RecoverDt::at_time(test_support::at(2, 4, 0)));
  EXPECT_TRUE(late->orders.empty());
  EXPECT_NE(every_record().find("not relayed: trigger 2020-01-02 09:31:00 is past (the clock reads 2020-01-02 "
                                "10:00:00); the order of 000002.SZ for 1000 is booked in the paper portfolio only"),
            std::string::npos);
  EXPECT_EQ(service->get_tradelogs().size(), 1u) << "the paper order filled";
}

// The stock API over the loopback trading client: the strategy's copy leaves its portfolio
// equal to the real account, from that run on.
TEST_F(RealtimeRelayTest, SyncTradeApiCopiesTheRealStockAccountIntoThePortfolio) {
  test_support::FakeTradingClient fake;
  script_account(fake, false);
  corvanta::mod::tradeapi::api::TraderRPC::reset(
      [port = fake.port()] { return corvanta::mod::tradeapi::api::make_vexdesk_channel("127.0.0.1", port); });
  RelayProbe::sync = true;
  auto service = serve(realtime::AccountPtr(std::make_shared<corvanta::mod::tradeapi::api::TradeAPI>("8001")),
                       test_support::at(2, 3, 59));
  ASSERT_EQ(RelayProbe::answers, std::vector<Value>{Value(true)});
  EXPECT_NE(every_record().find("orders are not relayed: the bound trading account takes no orders"),
            std::string::npos);
  auto account = service->persist();
  EXPECT_DOUBLE_EQ(account->ending_cash(), 50000.5);
  const host::List positions = account->positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].at("asset_code"), Value(kStock));
  EXPECT_DOUBLE_EQ(positions[0].at("pos_amount").to_double(), 300);
  EXPECT_DOUBLE_EQ(positions[0].at("avg_price").to_double(), 9.5);
  EXPECT_EQ(every_record().find(kToken), std::string::npos);
}

// A failing stock API: the strategy's copy gives false and names the reason in the system
// log; the relay's copy called without the guard fails the run, whose error goes to the
// system log. No record carries the fund token.
TEST_F(RealtimeRelayTest, AFailingTradingApiLeavesNoSecretInAnyRecord) {
  test_support::FakeTradingClient fake;
  script_account(fake, true);
  corvanta::mod::tradeapi::api::TraderRPC::reset(
      [port = fake.port()] { return corvanta::mod::tradeapi::api::make_vexdesk_channel("127.0.0.1", port); });
  RelayProbe::sync = true;
  RelayProbe::unguarded = true;
  test_support::expect_error(
      [&] {
        serve(realtime::AccountPtr(std::make_shared<corvanta::mod::tradeapi::api::TradeAPI>("8001")),
              test_support::at(2, 3, 59));
      },
      host::ErrorKind::TradeException);
  EXPECT_EQ(RelayProbe::answers, std::vector<Value>{Value(false)});
  const std::string records = every_record();
  EXPECT_NE(records.find("同步资金和持仓失败,失败原因: 账号资金查询失败"), std::string::npos);
  EXPECT_NE(records.find("fail run realtime(relay, 2020-01-02 09:31:00, default)"), std::string::npos);
  EXPECT_NE(records.find("TradeException"), std::string::npos);
  EXPECT_NE(fake.requests().size(), 0u);
  EXPECT_EQ(records.find(kToken), std::string::npos);
  EXPECT_EQ(records.find("password"), std::string::npos);
}

}  // namespace
