// A futures strategy's real-time runs with the order relay bound to a DealForward logged in
// to the loopback fake broker gateway: the day's open and the next day's close reach the
// gateway as "insert_order" requests with their direction, volume, price and offset flag,
// the paper portfolio fills them too, and a late run sends nothing. The requests are
// worked out by hand in the comments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/tradeapi/api/dealforward.hpp"
#include "host/clock.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/futures_run.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace realtime = corvanta::mod::realtime;
using corvanta::mod::tradeapi::api::DealForward;

class RealtimeFuturesTest : public test_support::FuturesRunTest {
 protected:
  void SetUp() override {
    FuturesRunTest::SetUp();
    fakes_.script.replies["insert_order"] = {test_support::gateway_reply(0, "", {{"order", {{"order_no", "  7001"}}}})};
    fakes_.start();
  }

  // One futures call of the round trip in the strategy folder `name`, its clock starting at
  // `start` and resuming from `recover`, with `account` bound.
  std::unique_ptr<realtime::RealtimeService> serve(const std::string& name, const realtime::AccountPtr& account,
                                                   host::Timestamp start,
                                                   realtime::RecoverDt recover = realtime::RecoverDt::now()) {
    host::ManualClock clock(start);
    const host::ClockOverride installed(clock);
    realtime::TradeOptions options;
    options.stock_market = "FUTURES";
    options.recover = recover;
    realtime::ServiceSettings settings{name, "futures_round_trip", 1000000.0, {}, true, {}, {}, {}};
    settings.universe = {test_support::kRoundTripFuture};
    settings.trade_api = realtime::TradeBinding(account);
    return realtime::realtime_trade(options, std::move(settings));
  }

  std::vector<std::string> inserted() const { return test_support::inserted_orders(fakes_.gateway); }

  std::shared_ptr<DealForward> log_in() {
    return std::make_shared<DealForward>(test_support::FuturesLoginFakes::kBroker, "8800123",
                                         test_support::FuturesLoginFakes::password());
  }
};

// The request of each order: the login's investor key (123456 in the gateway's script),
// the limit price, the direction (1 buys, 2 sells), order price type 1 (a limit), the
// whole lots, the instrument's gateway id, the offset flag ("0" opens, "1" closes, the
// relay's flag from the engine's position effect) and the hedge flag "0".
TEST_F(RealtimeFuturesTest, TheOpenAndTheNextDaysCloseReachTheGatewayAndALateRunSendsNothing) {
  std::shared_ptr<DealForward> account = log_in();
  // The 2nd: the first bar at 09:31 opens two lots.
  serve("round_trip", account, test_support::at(2, 3, 59));
  ASSERT_EQ(inserted(),
            std::vector<std::string>{R"({"investor_key":123456,"limit_price":4000.0,"direction":1,)"
                                     R"("order_price_type":1,"volume_total_original":2,"instrument_id":"if2001",)"
                                     R"("comb_offset_flag":"0","comb_hedge_flag":"0"})"});
  // The 3rd: the day's settlement made the two lots closable; the bar sells them.
  auto service = serve("round_trip", account, test_support::at(3, 3, 59));
  const std::vector<std::string> both = inserted();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], R"({"investor_key":123456,"limit_price":4010.0,"direction":2,"order_price_type":1,)"
                     R"("volume_total_original":2,"instrument_id":"if2001","comb_offset_flag":"1",)"
                     R"("comb_hedge_flag":"0"})");
  // The paper portfolio filled both at their limits: 2 lots × 4000 × 300 bought and
  // 2 × 4010 × 300 sold, and holds nothing after.
  const host::List trades = service->get_tradelogs();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_DOUBLE_EQ(trades[0].at("trade_amount").to_double(), 2);
  EXPECT_DOUBLE_EQ(trades[0].at("trade_value").to_double(), 2400000);
  EXPECT_DOUBLE_EQ(trades[1].at("trade_amount").to_double(), -2);
  EXPECT_DOUBLE_EQ(trades[1].at("trade_value").to_double(), -2406000);
  // The gateway's order number came back through the relay into the account's log.
  bool accounted = false;
  for (const std::string& message : log().messages()) {
    accounted = accounted || message.find("委托编号   7001") != std::string::npos;
  }
  EXPECT_TRUE(accounted);

  // A call of another strategy folder that resumes at 04:00 with the clock at 10:00 runs
  // the triggers back to back: its open is booked in the paper portfolio only.
  auto late = serve("late", account, test_support::at(2, 10, 0), realtime::RecoverDt::at_time(test_support::at(2, 4)));
  EXPECT_EQ(inserted().size(), 2u);
  EXPECT_EQ(late->get_tradelogs().size(), 1u) << "the paper order filled";
  bool warned = false;
  for (const ztquant::LogRecord& record : log_->records()) {
    warned = warned || record.message.py_str().find("not relayed: trigger 2020-01-02 09:31:00 is past") == 0;
  }
  EXPECT_TRUE(warned);
}

// Not ignoring order exceptions, the gateway's refusal reaches the strategy's order call as
// the account's OrderException: uncaught there, it ends the run naming the refusal.
TEST_F(RealtimeFuturesTest, ARefusedOrderNotIgnoredReachesTheStrategysCall) {
  fakes_.script.replies["insert_order"] = {test_support::gateway_reply(31, "资金不足", nullptr)};
  fakes_.start();
  std::shared_ptr<DealForward> account = log_in();
  const std::string text = test_support::expect_error([&] { serve("refused", account, test_support::at(2, 3, 59)); },
                                                      host::ErrorKind::OrderException);
  EXPECT_NE(text.find("资金不足"), std::string::npos) << text;
  EXPECT_EQ(inserted().size(), 1u);
}

}  // namespace
