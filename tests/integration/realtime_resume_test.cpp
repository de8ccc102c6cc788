// Real-time runs through the engine and the system mods: a strategy served day by day over
// a small store, each trigger its own engine run resumed from the strategy's folder, a
// failed trigger that leaves the folder as it was, and a call that goes on after it.
// Figures are worked out in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/livebridge.hpp"
#include "corvanta/mod/stock/data/livequote.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/clock.hpp"
#include "host/file.hpp"
#include "run/live_bars.hpp"
#include "run/system_mods.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

namespace realtime = corvanta::mod::realtime;
using host::Value;

constexpr const char* kStock = "000002.SZ";
constexpr const char* kBehind = "000003.SZ";

// Trading days the 2nd, 3rd and 6th; the stock closes at 10, 10.8 and 11, each bar flat.
// A second stock's bars end on the 3rd.
void write_store() {
  namespace data = corvanta::mod::stock::data;
  const std::string root = test_support::backtest_root();
  std::filesystem::create_directories(root);
  data::write_instruments(root + "/instruments.pk",
                          {test_support::instrument(kStock, "stock"), test_support::instrument(kBehind, "stock")});
  data::write_trading_dates(root + "/trading_dates.bcolz",
                            {test_support::at(2), test_support::at(3), test_support::at(6)});
  data::write_dividends(root + "/dividends.pk", {}, {}, {});
  test_support::write_rows("daily", kStock, test_support::flat_daily_rows({2, 3, 6}, {10, 10.8, 11}));
  test_support::write_rows("daily", kBehind, test_support::flat_daily_rows({2, 3}, {20, 21}));
}

// Notes the close of the stock whose bars end on the 3rd at each bar (NaN without one).
class BehindProbe final : public ztquant::StrategyProgram {
 public:
  static inline std::vector<double> closes;

  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& bar_dict) override {
    const ztquant::BarPtr bar = bar_dict[kBehind];
    closes.push_back(bar ? bar->close().value_or(-1) : std::nan(""));
  }
};

// Buys 1,000 shares at its first bar; counts its inits. At a bar while `fail_at_bar` is
// set it notes the folder's files and fails.
class RealtimeProbe final : public ztquant::StrategyProgram {
 public:
  static inline int inits = 0;
  static inline bool fail_at_bar = false;
  static inline std::string folder;
  static inline std::map<std::string, std::string> files_at_failure;

  void init(ztquant::UserContext& /*context*/) override { ++inits; }
  void handle_bar(ztquant::UserContext& context, ztquant::BarMap& /*bar_dict*/) override {
    if (fail_at_bar) {
      for (const char* name : {"portfolio", "broker", "context", "trade_logs"}) {
        files_at_failure[name] = host::read_file(folder + "/" + name);
      }
      throw host::ValueError("the probe fails here");
    }
    if (context.persisted.find("bought") != nullptr) return;
    context.persisted.set("bought", Value(true));
    ztquant::Environment::get_instance().portfolio->accounts().at("STOCK").order(kStock, 1000, {}, false);
  }
};

class RealtimeResumeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    write_store();
    corvanta::mod::stock::data::SwiftFeed::reset_instance();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    ztquant::StrategyRegistry::instance().add("realtime_probe", [] { return std::make_unique<RealtimeProbe>(); });
    ztquant::StrategyRegistry::instance().add("behind_probe", [] { return std::make_unique<BehindProbe>(); });
  }
  RealtimeResumeTest()
      : calendar_([] {
          return corvanta::mod::zentro::research::TradeDays{test_support::at(2), test_support::at(3),
                                                            test_support::at(6)};
        }) {
    corvanta::mod::zentro::utils::User::set_user_id("default");
    ztquant::set_log_sink(log_);
    RealtimeProbe::inits = 0;
    RealtimeProbe::fail_at_bar = false;
    RealtimeProbe::folder = users_.path() + "/default/persist/probe";
  }
  ~RealtimeResumeTest() override { ztquant::reset_loggers(); }

  // One call for the day `day` of January 2020, its clock starting at 03:59.
  void serve(int day, realtime::RecoverDt recover = realtime::RecoverDt::now(),
             const char* strategy = "realtime_probe") {
    host::ManualClock clock(test_support::at(day, 3, 59));
    const host::ClockOverride installed(clock);
    realtime::TradeOptions options;
    options.recover = recover;
    realtime::realtime_trade(options, realtime::ServiceSettings{"probe", strategy, 1000000.0, {}, true, {}, {}, {}});
  }

  test_support::TempFolder users_;
  corvanta::mod::zentro::utils::UsersRootOverride root_{users_.path()};
  corvanta::mod::zentro::research::TradeDaysSourceOverride calendar_;
  std::shared_ptr<ztquant::CapturingSink> log_ = std::make_shared<ztquant::CapturingSink>();
};

TEST_F(RealtimeResumeTest, TwoDaysOfTriggerRunsCarryTheAccountAndAFailedTriggerChangesNothing) {
  serve(2);
  EXPECT_EQ(RealtimeProbe::inits, 1) << "init runs in the first run only";
  // The fill at the 2nd's bar: 1,000 at 10, commission max(5, 10,000 x 0.00025 = 2.5) = 5.
  realtime::RealtimeService service("STOCK", "DAILY", {}, {}, {"probe", "realtime_probe", 1000000.0, {}, true, {}, {}, {}});
  const host::List fills = service.get_tradelogs();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].at("dt").as_datetime(), test_support::at(2, 9, 31));
  EXPECT_EQ(fills[0].at("asset_code").as_str(), kStock);
  EXPECT_EQ(fills[0].at("operation_type").as_str(), "BUY");
  EXPECT_DOUBLE_EQ(fills[0].at("trade_amount").to_double(), 1000);
  EXPECT_DOUBLE_EQ(fills[0].at("trade_price").to_double(), 10);
  EXPECT_DOUBLE_EQ(fills[0].at("trade_value").to_double(), 10000);
  EXPECT_DOUBLE_EQ(fills[0].at("commissions").to_double(), 5);
  EXPECT_TRUE(fills[0].at("cost").is_none());

  // The 3rd fails at its bar: the folder stays as the 09:30 run left it.
  RealtimeProbe::fail_at_bar = true;
  test_support::expect_error([&] { serve(3); }, host::ErrorKind::ValueError);
  ASSERT_EQ(RealtimeProbe::files_at_failure.size(), 4u);
  for (const auto& [name, text] : RealtimeProbe::files_at_failure) {
    EXPECT_EQ(host::read_file(RealtimeProbe::folder + "/" + name), text) << name;
  }
  EXPECT_EQ(service.last_run_dt(), test_support::at(3, 9, 31));
  // A call resuming after the failed trigger runs the 3rd's settlement and end of day.
  RealtimeProbe::fail_at_bar = false;
  serve(3, realtime::RecoverDt::last_run());
  EXPECT_EQ(RealtimeProbe::inits, 1);
  EXPECT_EQ(service.last_run_dt(), test_support::at(3, 15, 30));
  // Cash 1,000,000 - 10,000 - 5 = 989,995; the 1,000 shares at the 3rd's close 10.8.
  auto account = service.persist();
  EXPECT_DOUBLE_EQ(account->ending_cash(), 989995.0);
  EXPECT_DOUBLE_EQ(account->market_value(), 10800.0);
  EXPECT_DOUBLE_EQ(account->total_asset_value(), 1000795.0);
  EXPECT_EQ(service.get_tradelogs().size(), 1u);
}

// A live day (no replay): the run of each trigger that reads the stock whose bars end on
// the 3rd asks the quote service for its bars since, and its 09:31 bar is the one served.
TEST_F(RealtimeResumeTest, ALiveDayAsksForTheBarsTheStoreLacks) {
  namespace livebridge = corvanta::mod::stock::data::livebridge;
  livebridge::real_factor_cache() = livebridge::RealFactorCache{};
  livebridge::real_factor_cache().date = "2020-01-06";  // no factor query
  const host::Value reply = host::Bytes{test_support::read_fixture("livequote/stock_paper_day.payload")};
  int asked = 0;
  const corvanta::mod::stock::data::livequote::TessmarRequest relay = [&](const host::Dict&) {
    ++asked;
    return reply;
  };
  const corvanta::mod::stock::data::livequote::QuoteRelayOverride use_relay(relay);
  BehindProbe::closes.clear();
  {
    const corvanta::run::LiveBarsOverride live;
    serve(6, realtime::RecoverDt::now(), "behind_probe");
  }
  EXPECT_EQ(BehindProbe::closes, std::vector<double>{11.2}) << "the day's one bar, as served";
  EXPECT_EQ(asked, 1) << "asked by the one run that read it";
  livebridge::real_factor_cache() = livebridge::RealFactorCache{};
}

}  // namespace
