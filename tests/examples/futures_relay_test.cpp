// The futures relay example's steps against the loopback fake gateway: the password read
// from standard input, the strategy's order relayed with the ignore_order_exception chosen
// (a refused order while ignoring is a user-log line and the run goes on), and the
// account's funds and positions read back. The expected texts are worked out by hand.
#include "examples/trading/futures_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/clock.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/futures_login.hpp"
#include "support/futures_run.hpp"

namespace {

using test_support::FuturesLoginFakes;
using test_support::gateway_reply;

// Standard input reads `text` while it lives.
class StandardInput {
 public:
  explicit StandardInput(const std::string& text) : text_(text), saved_(std::cin.rdbuf(text_.rdbuf())) {}
  ~StandardInput() { std::cin.rdbuf(saved_); }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

 private:
  std::istringstream text_;
  std::streambuf* saved_;
};

class FuturesRelayExampleTest : public test_support::FuturesRunTest {
 protected:
  std::shared_ptr<corvanta::mod::tradeapi::api::DealForward> log_in(bool ignore) {
    const StandardInput typed(FuturesLoginFakes::password() + "\n");
    return corvanta::examples::log_in(FuturesLoginFakes::kBroker, "8800123", ignore);
  }

  // The example's day on the 2nd of January 2020, its clock starting at 03:59.
  std::unique_ptr<corvanta::mod::realtime::RealtimeService> run_day(
      const std::shared_ptr<corvanta::mod::tradeapi::api::DealForward>& account) {
    host::ManualClock clock(test_support::at(2, 3, 59));
    const host::ClockOverride installed(clock);
    return corvanta::examples::run_bound(account, "futures_relay", "futures_round_trip",
                                         {test_support::kRoundTripFuture});
  }

  std::vector<std::string> messages() const { return log().messages(); }
};

// The day's open reaches the gateway; the account reads 700,000.5 available and 288,000 of
// margin (a total of 988,000.5), no close profit (none), and one long row of two lots at
// 4000, which the position record gives as the amounts and the long side's fields.
TEST_F(FuturesRelayExampleTest, RelaysTheRunsOrderAndReadsTheAccount) {
  nlohmann::ordered_json asset = {{"available", 700000.5}, {"curr_margin", 288000}, {"market_value", 2400000},
                                  {"commission", 55.2},    {"frozen_cash", 0},      {"position_profit", 0}};
  nlohmann::ordered_json row = {{"instrument_id", "if2001"},
                                {"posi_direction", 2},
                                {"position", 2},
                                {"today_position", 2},
                                {"use_margin", 288000},
                                {"frozen_margin", 0},
                                {"average_position_cost", 4000.0},
                                {"position_profit", 0},
                                {"open_volume", 2},
                                {"close_volume", 0}};
  fakes_.script.replies["insert_order"] = {gateway_reply(0, "", {{"order", {{"order_no", "  7001"}}}})};
  fakes_.script.replies["query_asset"] = {gateway_reply(0, "", asset)};
  fakes_.script.replies["query_position"] = {gateway_reply(0, "", row)};
  fakes_.start();
  auto account = log_in(false);
  EXPECT_FALSE(account->ignore_order_exception().truthy());
  run_day(account);
  EXPECT_EQ(test_support::inserted_orders(fakes_.gateway),
            std::vector<std::string>{R"({"investor_key":123456,"limit_price":4000.0,"direction":1,)"
                                     R"("order_price_type":1,"volume_total_original":2,"instrument_id":"if2001",)"
                                     R"("comb_offset_flag":"0","comb_hedge_flag":"0"})"});
  EXPECT_EQ(corvanta::examples::account_summary(*account),
            "available_cash\t700000.5\nmargin\t288000\nmarket_value\t2400000\ntotal_value\t988000.5\n"
            "transaction_cost\t55.2\nfrozen_cash\t0\npnl\t0\nrealized_pnl\tNone\n"
            "IF2001\t{'symbol': 'IF2001', 'amount': 2, 'open_amount': 2, 'close_amount': 0, 'long_amount': 2, "
            "'long_today_amount': 2, 'long_margin': 288000, 'long_frozen_margin': 0, 'long_avg_price': 4000.0, "
            "'long_pnl': 0}\n");
}

// With ignore_order_exception chosen a refused order is a user-log line and the run ends
// well: its paper order still filled.
TEST_F(FuturesRelayExampleTest, ARefusedOrderWhileIgnoringIsALogLineAndTheRunGoesOn) {
  fakes_.script.replies["insert_order"] = {gateway_reply(31, "资金不足", nullptr)};
  fakes_.start();
  auto account = log_in(true);
  EXPECT_TRUE(account->ignore_order_exception().truthy());
  auto service = run_day(account);
  EXPECT_EQ(test_support::inserted_orders(fakes_.gateway).size(), 1u);
  const std::vector<std::string> lines = messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Symbol IF2001 委托失败: 资金不足"), lines.end());
  EXPECT_EQ(service->get_tradelogs().size(), 1u);
}

// No password on standard input: nothing reaches the gateway.
TEST_F(FuturesRelayExampleTest, AnEmptyPasswordIsRefusedBeforeAnyLogin) {
  fakes_.start();
  const StandardInput typed("");
  test_support::expect_error([] { corvanta::examples::log_in(FuturesLoginFakes::kBroker, "8800123", true); },
                             host::ErrorKind::ValueError, "no trading password on standard input");
  EXPECT_TRUE(fakes_.gateway.connections().empty());
}

}  // namespace
