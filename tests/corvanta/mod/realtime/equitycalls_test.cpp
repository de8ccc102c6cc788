/*
 * Checks that syncing copies a real account's cash and positions into the simulated stock account
 * of a run, or leaves that account alone and logs a warning. RealStockAccount plays the trading
 * side and counts its queries, while SyncRun wires it through a DealRelay into a fake environment
 * that holds the StockAccount. The sync call is handed no environment, so a SyncRun has to exist
 * before it is made. The second test covers the registry route and the error raised when the
 * environment has no relay.
 */
#include "corvanta/mod/realtime/equitycalls.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/realtime/dealrelay.hpp"
#include "corvanta/mod/stock/account_model/stock_account.hpp"
#include "corvanta/mod/stock/position_model/sharebook.hpp"
#include "support/expect_error.hpp"
#include "support/fake_env.hpp"
#include "ztquant/exception.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace realtime = corvanta::mod::realtime;
using corvanta::mod::stock::account_model::stock_position_model;
using corvanta::mod::stock::account_model::StockAccount;
using corvanta::mod::stock::position_model::ShareBook;
using host::Dict;
using host::Value;

// A stock account of the real world with 8,000 available and 1,000 frozen and 300 shares
// of one stock; its queries fail while `fails` is set.
class RealStockAccount final : public realtime::TradeAccount {
 public:
  realtime::NameDict portfolio() override {
    // Counted before the failure is thrown, so a query that fails still shows up in the count.
    ++queries;
    if (fails) throw host::TradeException("账号资金查询失败: the trading client is gone");
    return realtime::NameDict(Dict{{"available_cash", 8000}, {"frozen_cash", 1000}});
  }
  realtime::PositionMap positions() override {
    ++queries;
    realtime::PositionMap held;
    held.set("000001.SZ", realtime::NameDict(Dict{
                              {"symbol", "000001.SZ"}, {"amount", 300}, {"frozen_amount", 0}, {"cost_basis", 12.5}}));
    return held;
  }
  bool holds_stock_positions() const override { return true; }
  bool takes_orders() const override { return false; }

  bool fails = false;
  int queries = 0;

 protected:
  std::string type_name() const override { return "RealStockAccount"; }
};

// Sets up one sync: a StockAccount opened with 5000 sits under "STOCK" in the portfolio, and the
// relay takes over the binding. Log records go to a capturing sink until the destructor resets the
// loggers, so read them while the object is alive.
struct SyncRun {
  explicit SyncRun(realtime::TradeBinding binding, bool signal_mode = true) {
    auto made = StockAccount::model()(5000, stock_position_model<ShareBook>()());
    account = std::dynamic_pointer_cast<StockAccount>(made);
    run.portfolio->accounts_map["STOCK"] = account;
    run.env.dealrelay = std::make_shared<realtime::DealRelay>(std::move(binding), signal_mode);
    ztquant::set_log_sink(log);
  }
  ~SyncRun() { ztquant::reset_loggers(); }

  // Each record as "logger: message".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const ztquant::LogRecord& record : log->records())
      out.push_back(record.logger + ": " + record.message.py_str());
    return out;
  }

  test_support::FakeEnv run{{.frequency = "1d", .portfolio = true}};
  std::shared_ptr<StockAccount> account;
  std::shared_ptr<ztquant::CapturingSink> log = std::make_shared<ztquant::CapturingSink>();
};

// The three outcomes: the warnings, in order, and the answer.
TEST(SyncTradeApiTest, WarnsAndAnswersForEachOutcome) {
  struct Case {
    std::string name;
    bool bound;
    bool signal_mode;
    bool fails;
    bool answer;
    std::vector<std::string> lines;
    int queries;
  };
  const std::vector<Case> cases{
      {"nothing bound, even outside signal mode",
       false,
       false,
       false,
       false,
       {"user_system_log: 暂未绑定trade_api接口, 同步不生效."},
       0},
      {"bound, outside signal mode", true, false, false, false, {"user_system_log: 非signal_mode时, 同步不生效."}, 0},
      {"the account fails",
       true,
       true,
       true,
       false,
       {"user_system_log: 同步资金和持仓失败,请检查绑定trade_api是否正常.",
        "system_log: 同步资金和持仓失败,失败原因: 账号资金查询失败: the trading client is gone"},
       1},
      {"the account is copied", true, true, false, true, {}, 2},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    auto real = std::make_shared<RealStockAccount>();
    real->fails = item.fails;
    SyncRun sync(item.bound ? realtime::TradeBinding(realtime::AccountPtr(real)) : realtime::TradeBinding{},
                 item.signal_mode);
    // The address is kept to show that a sync changes the account in place and does not swap the
    // portfolio object.
    const ztquant::AbstractPortfolio* before = sync.run.env.portfolio.get();
    EXPECT_EQ(realtime::sync_trade_api({}, {}), Value(item.answer));
    EXPECT_EQ(sync.lines(), item.lines);
    // Cash is asked for before positions: a failing cash query stops at 1, a full copy makes 2,
    // and a sync refused earlier makes 0.
    EXPECT_EQ(real->queries, item.queries);
    EXPECT_EQ(sync.run.env.portfolio.get(), before);
    if (item.answer) {
      // Total cash includes the frozen part, 8000 + 1000 = 9000, while cash() gives the 8000
      // available. The opening 5000 is replaced, not added to.
      EXPECT_DOUBLE_EQ(sync.account->total_cash(), 9000);
      EXPECT_DOUBLE_EQ(sync.account->cash(), 8000);
      EXPECT_EQ(sync.account->stock_positions().keys(), std::vector<std::string>{"000001.SZ"});
    } else {
      // A sync that answers false must leave the opening cash as it was.
      EXPECT_DOUBLE_EQ(sync.account->total_cash(), 5000);
    }
  }
}

TEST(SyncTradeApiTest, IsTheStrategyApisOneNameAndNeedsTheRealtimeMod) {
  EXPECT_EQ(realtime::equity_api_names(), std::vector<std::string>{"sync_trade_api"});
  ztquant::ApiRegistry registry;
  realtime::export_equity_api(registry);
  EXPECT_EQ(registry.names(), std::vector<std::string>{"sync_trade_api"});

  // A run without the real-time mod has no relay: the error is marked as the strategy's.
  test_support::FakeEnv run;
  try {
    registry.call("sync_trade_api");
    ADD_FAILURE() << "no error";
  } catch (const ztquant::UserError& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::AttributeError);
    EXPECT_EQ(std::string(error.what()), "'Environment' object has no attribute '_dealrelay'");
  }
  // The API takes no arguments, so a positional one is a TypeError and the missing relay is not
  // what gets reported.
  test_support::expect_error([&] { registry.call("sync_trade_api", {Value(1)}); }, host::ErrorKind::TypeError);
}

}  // namespace
