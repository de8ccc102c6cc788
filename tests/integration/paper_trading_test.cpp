// Paper trading through the engine, the system mods and a temporary state folder: a stock
// day walked by one engine run per moment, resuming and persisting between them, and the
// paper account view read back from the folder. Figures are worked out in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/dividend_store.hpp"
#include "corvanta/mod/stock/data/instrument_store.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/data/trading_dates_store.hpp"
#include "corvanta/mod/zentro/modules/vlcelery_utils/vlpaper.hpp"
#include "corvanta/mod/zentro/simulate.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "run/paper.hpp"
#include "run/system_mods.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"
#include "support/round_trip_future.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/config.hpp"
#include "ztquant/disk_persist_provider.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

using corvanta::mod::zentro::SimulateService;
using corvanta::mod::zentro::modules::vlcelery_utils::VlPaper;
using host::Dict;
using host::Value;

constexpr const char* kStock = "000001.SZ";
constexpr const char* kFuture = test_support::kRoundTripFuture;

// Three trading days; the stock closes at 10, 10.8 and 11, each bar flat, limits 10%
// around it.
void write_store() {
  namespace data = corvanta::mod::stock::data;
  const std::string root = test_support::backtest_root();
  std::filesystem::create_directories(root);
  data::write_instruments(root + "/instruments.pk",
                          {test_support::instrument(kStock, "stock"), test_support::round_trip_future()});
  data::write_trading_dates(root + "/trading_dates.bcolz",
                            {test_support::at(2), test_support::at(3), test_support::at(6)});
  data::write_dividends(root + "/dividends.pk", {}, {}, {});
  test_support::write_rows("daily", kStock, test_support::flat_daily_rows({2, 3, 6}, {10, 10.8, 11}));
  test_support::write_round_trip_future_rows();
}

// What the strategy and the accounts received, across runs: "callback HH:MM" and
// "EVENT HH:MM" at the run's calendar time.
std::vector<std::string>& journal() {
  static std::vector<std::string> lines;
  return lines;
}

void note(const std::string& what) {
  journal().push_back(what + " " + ztquant::Environment::get_instance().calendar_dt.strftime("%H:%M"));
}

// Buys 1,000 shares at its first before-trading, an order that waits for the day's bar;
// counts its inits in its persisted fields. Fails at a bar while `fail_at_bar` is set.
class PaperProbe final : public ztquant::StrategyProgram {
 public:
  static inline bool fail_at_bar = false;
  static inline int inits = 0;

  void init(ztquant::UserContext& context) override {
    ++inits;
    context.persisted.set("inits", Value(static_cast<int64_t>(inits)));
  }
  void before_trading(ztquant::UserContext& context) override {
    note("before_trading");
    if (context.persisted.find("ordered") != nullptr) return;
    context.persisted.set("ordered", Value(true));
    ztquant::Environment::get_instance().portfolio->accounts().at("STOCK").order(kStock, 1000, {}, false);
  }
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& /*bar_dict*/) override {
    note("handle_bar");
    if (fail_at_bar) throw host::ValueError("the probe fails here");
  }
  void after_trading(ztquant::UserContext& /*context*/) override { note("after_trading"); }
};

// Buys 1,000 shares and one futures lot at its first bar, sells the shares at its next.
class PaperMixed final : public ztquant::StrategyProgram {
 public:
  void handle_bar(ztquant::UserContext& context, ztquant::BarMap& /*bar_dict*/) override {
    const ztquant::AccountMap& accounts = ztquant::Environment::get_instance().portfolio->accounts();
    if (context.persisted.find("bought") == nullptr) {
      context.persisted.set("bought", Value(true));
      accounts.at("STOCK").order(kStock, 1000, {}, false);
      accounts.at("FUTURE").order(kFuture, 1, {}, false);
    } else {
      accounts.at("STOCK").order(kStock, -1000, {}, false);
    }
  }
};

// Buys one futures lot at its bar.
class PaperFutures final : public ztquant::StrategyProgram {
 public:
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& /*bar_dict*/) override {
    ztquant::Environment::get_instance().portfolio->accounts().at("FUTURE").order(kFuture, 1, {}, false);
  }
};

// Notes the six events of the day as the run publishes them.
class WatchMod final : public ztquant::Mod {
 public:
  static inline int starts = 0;
  void start_up(ztquant::Environment& env, const Value& /*mod_config*/) override {
    ++starts;
    for (ztquant::EVENT type :
         {ztquant::EVENT::SPLIT_AND_DIVIDEND, ztquant::EVENT::BEFORE_TRADING, ztquant::EVENT::OPEN_AUCTION,
          ztquant::EVENT::BAR, ztquant::EVENT::SETTLEMENT, ztquant::EVENT::AFTER_TRADING}) {
      env.event_bus.add_listener(type, [type](ztquant::Event&) { note(std::string(host::name_of(type))); });
    }
  }
};

class PaperTradingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    write_store();
    corvanta::mod::stock::data::SwiftFeed::reset_instance();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    ztquant::register_mod({"paper_watch", 600, [] { return std::make_unique<WatchMod>(); }});
    ztquant::StrategyRegistry::instance().add("paper_probe", [] { return std::make_unique<PaperProbe>(); });
    ztquant::StrategyRegistry::instance().add("paper_mixed", [] { return std::make_unique<PaperMixed>(); });
    ztquant::StrategyRegistry::instance().add("paper_futures", [] { return std::make_unique<PaperFutures>(); });
  }
  void SetUp() override {
    journal().clear();
    PaperProbe::inits = 0;
    PaperProbe::fail_at_bar = false;
    ztquant::set_log_sink(std::make_shared<ztquant::CapturingSink>());
  }
  void TearDown() override { ztquant::reset_loggers(); }

  // One engine run at 2020-01-DD HH:MM over the folder (the 3rd unless given).
  Value run_at(int hour, int minute, const std::string& strategy = "paper_probe", int day = 3,
               const char* frequency = "1d") {
    const std::string moment = test_support::at(day, hour, minute).strftime("%Y-%m-%d %H:%M:%S");
    const SimulateService service("STOCK", "DAILY", Value(moment), Value(moment));
    Value base = Dict{{"base", Dict{{"frequency", frequency},
                                    {"start_date", moment},
                                    {"end_date", moment},
                                    {"current_dt", moment},
                                    {"universe", host::List{Value(kStock), Value(kFuture)}},
                                    {"accounts", Dict{{"future", 500000.0}}},
                                    {"resume_mode", true},
                                    {"persist", true}}}};
    const Value config = service.gen_mod_config(base, "stock", Value(1000000.0), strategy);
    const ztquant::DiskPersistProvider persist(state_.path());
    return SimulateService::main(config, strategy, nullptr, ztquant::registered_mods(), &persist);
  }

  Value stored(const std::string& key) const { return host::json_loads(host::read_file(state_.path() + "/" + key)); }

  test_support::TempFolder state_;
};

TEST_F(PaperTradingTest, SixRunsWalkTheDayOneEventEachAndCarryTheAccountAcross) {
  const int moments[][2] = {{4, 0}, {9, 0}, {9, 26}, {9, 31}, {15, 15}, {15, 30}};
  std::vector<Value> results;
  for (const auto& moment : moments) {
    results.push_back(run_at(moment[0], moment[1]));
    if (moment[0] == 9 && moment[1] == 26) {
      // The order placed at 09:00 still waits, its 10,800 (1,000 at the close 10.8) held.
      const Value broker = stored("broker");
      ASSERT_EQ(broker.at("open_orders").as_list().size(), 1u);
      EXPECT_EQ(broker.at("before_trading_date").as_str(), "2020-01-03");
      const Value account = stored("portfolio").at("accounts").at("STOCK");
      EXPECT_DOUBLE_EQ(account.at("frozen_cash").to_double(), 10800.0);
    }
  }
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"SPLIT_AND_DIVIDEND 04:00", "BEFORE_TRADING 09:00", "before_trading 09:00",
                                      "OPEN_AUCTION 09:26", "BAR 09:31", "handle_bar 09:31", "SETTLEMENT 15:15",
                                      "AFTER_TRADING 15:30", "after_trading 15:30"}));
  EXPECT_EQ(PaperProbe::inits, 1) << "init runs in the first run only";
  EXPECT_EQ(stored("context").at("inits").as_int(), 1);
  // The fill at 09:31: 1,000 at 10.8, commission max(5, 10,800 x 0.00025 = 2.7) = 5.
  const host::List& fills = results[3].at("trades").as_list();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_DOUBLE_EQ(fills[0].at("last_price").to_double(), 10.8);
  EXPECT_DOUBLE_EQ(fills[0].at("commission").to_double(), 5.0);
  // The settlement at 15:15: cash 1,000,000 - 10,800 - 5 = 989,195 in the stock account,
  // 500,000 in the futures account; worth 1,499,995.
  const host::List& days = results[4].at("portfolio").as_list();
  ASSERT_EQ(days.size(), 1u);
  EXPECT_DOUBLE_EQ(days[0].at("cash").to_double(), 1489195.0);
  EXPECT_DOUBLE_EQ(days[0].at("total_value").to_double(), 1499995.0);
  EXPECT_TRUE(stored("broker").at("open_orders").as_list().empty());

  // The view over the folder reads the same account back, the futures account made anew
  // from the state; the profit is against the 1,500,000 put in.
  VlPaper view("STOCK", "DAILY", "probe", Value(1000000.0), state_.path());
  EXPECT_DOUBLE_EQ(view.total_asset_value(), 1499995.0);
  EXPECT_DOUBLE_EQ(view.ending_cash(), 1489195.0);
  EXPECT_DOUBLE_EQ(view.market_value(), 10800.0);
  EXPECT_NEAR(view.profit_and_loss(), -5.0, 1e-9);
  const host::List positions = view.positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].at("asset_code").as_str(), kStock);
  EXPECT_EQ(positions[0].at("pos_type").as_str(), "STOCK");
  EXPECT_DOUBLE_EQ(positions[0].at("pos_amount").to_double(), 1000.0);
  const std::string& date = positions[0].at("position_date").as_str();
  EXPECT_EQ(date.size(), 19u);
  EXPECT_EQ(date[10], 'T');
}

TEST_F(PaperTradingTest, ADayWithoutItsBeforeTradingRunInsertsOneAtTheBar) {
  run_at(4, 0);
  journal().clear();
  run_at(9, 31);
  EXPECT_EQ(journal(), (std::vector<std::string>{"BEFORE_TRADING 09:00", "before_trading 09:00", "BAR 09:31",
                                                 "handle_bar 09:31"}));
}

TEST_F(PaperTradingTest, AFailedRunStoresNothingAndTheNextResumesFromTheLastGoodState) {
  run_at(9, 0);
  const std::string portfolio = host::read_file(state_.path() + "/portfolio");
  const std::string broker = host::read_file(state_.path() + "/broker");
  PaperProbe::fail_at_bar = true;
  test_support::expect_error([&] { run_at(9, 31); }, host::ErrorKind::ValueError);
  EXPECT_EQ(host::read_file(state_.path() + "/portfolio"), portfolio);
  EXPECT_EQ(host::read_file(state_.path() + "/broker"), broker);
  PaperProbe::fail_at_bar = false;
  const Value result = run_at(9, 31);
  EXPECT_EQ(result.at("trades").as_list().size(), 1u) << "the order waiting since 09:00 fills";
}

TEST_F(PaperTradingTest, TheViewIsBuiltOnceRetriedAfterAFailureAndDropsOnlyItsOwnEnvironment) {
  run_at(9, 0);
  {
    // A frequency the service does not know fails the build, and the next read again.
    VlPaper unknown("STOCK", "HOURLY", "probe", Value(1000000.0), state_.path());
    test_support::expect_error([&] { unknown.total_asset_value(); }, host::ErrorKind::KeyError, "'HOURLY'");
    test_support::expect_error([&] { unknown.ending_cash(); }, host::ErrorKind::KeyError, "'HOURLY'");
  }
  auto view = std::make_unique<VlPaper>("stock", "DAILY", "probe", Value(1000000.0), state_.path());
  const int starts = WatchMod::starts;
  const ztquant::AbstractPortfolio* first = &view->portfolio();
  EXPECT_EQ(&view->portfolio(), first);
  view->total_asset_value();
  view->positions();
  EXPECT_EQ(WatchMod::starts, starts + 1) << "the mods start once, at the first read";
  // 1,000 at 10.8 frozen for the waiting order, the rest free; the futures account's
  // 500,000 beside it.
  EXPECT_DOUBLE_EQ(view->ending_cash(), 1489200.0);
  EXPECT_TRUE(view->positions().empty()) << "a position of no shares gives no record";

  // A run's environment is current: a view dropped, read or not, leaves it in place, and
  // a view's build refuses to take it over.
  ztquant::Environment& run = ztquant::Environment::create(ztquant::parse_config(Dict{}));
  run.in_run = true;
  {
    VlPaper never_read("STOCK", "DAILY", "probe", Value(1000000.0), state_.path());
    test_support::expect_error([&] { never_read.portfolio(); }, host::ErrorKind::RuntimeError);
  }
  view.reset();
  EXPECT_EQ(ztquant::Environment::instance(), &run);
  run.in_run = false;
  ztquant::Environment::del_instance();
}

// A minute run hands out the bar of its minute, the stock session's, with no benchmark.
TEST_F(PaperTradingTest, AMinuteRunHandsOutTheBarOfItsMinute) {
  run_at(9, 0, "paper_probe", 3, "1m");
  run_at(10, 15, "paper_probe", 3, "1m");
  run_at(12, 0, "paper_probe", 3, "1m");
  EXPECT_EQ(journal(), (std::vector<std::string>{"BEFORE_TRADING 09:00", "before_trading 09:00", "BAR 10:15",
                                                 "handle_bar 10:15"}));
}

// A stock position with shares and one sold out, a futures position long only: one record
// per row the positions give, none for the one without shares.
TEST_F(PaperTradingTest, TheViewGivesOneRecordPerHeldSide) {
  auto records = [this] {
    VlPaper view("STOCK", "DAILY", "mixed", Value(1000000.0), state_.path());
    std::vector<std::string> rows;
    std::string date;
    for (const Value& record : view.positions()) {
      const Dict& row = record.as_dict();
      rows.push_back(row.at("asset_code").as_str() + " " + row.at("pos_type").as_str() + " " +
                     (row.find("pos_direction") ? row.at("pos_direction").as_str() : "-") + " " +
                     row.at("pos_amount").py_repr());
      if (!date.empty()) {
        EXPECT_EQ(row.at("position_date").as_str(), date) << "one time stamp per call";
      }
      date = row.at("position_date").as_str();
    }
    return rows;
  };
  run_at(9, 31, "paper_mixed");
  EXPECT_EQ(records(), (std::vector<std::string>{"000001.SZ STOCK - 1000", "IF2001 FUTURE LONG 1"}));
  // The day's settlement makes its purchases sellable from the next day on.
  run_at(15, 15, "paper_mixed");
  const Value sold = run_at(9, 31, "paper_mixed", 6);
  EXPECT_EQ(sold.at("rejections").py_repr(), "[]");
  EXPECT_EQ(records(), (std::vector<std::string>{"IF2001 FUTURE LONG 1"}));
}

// The futures market's capital, configured under "stock", goes to the futures account
// where the run trades futures alone, so that they trade: one lot of IF2001 fills.
TEST_F(PaperTradingTest, AFuturesRunTradesItsFuturesWithTheStockEntrysCapital) {
  const std::string moment = test_support::at(3, 9, 31).strftime("%Y-%m-%d %H:%M:%S");
  const SimulateService service("FUTURES", "DAILY", Value(moment), Value(moment));
  Value base = Dict{{"base", Dict{{"start_date", moment},
                                  {"end_date", moment},
                                  {"current_dt", moment},
                                  {"universe", host::List{Value(kFuture)}},
                                  {"persist", true}}}};
  const Value config = service.gen_mod_config(base, "futures", Value(1000000.0), "paper_futures");
  EXPECT_EQ(config.at("base").at("accounts").py_repr(), "{'stock': 1000000.0}");
  const ztquant::DiskPersistProvider persist(state_.path());
  const Value result = SimulateService::main(config, "paper_futures", nullptr, ztquant::registered_mods(), &persist);
  ASSERT_EQ(result.at("trades").as_list().size(), 1u) << result.at("rejections").py_repr();
  const Value accounts = stored("portfolio").at("accounts");
  EXPECT_FALSE(accounts.contains("STOCK"));
  EXPECT_TRUE(accounts.contains("FUTURE"));
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> folder_bytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = host::read_file(entry.path().string());
  }
  return files;
}

// A paper run at a moment the state has served, or before it, would hand out that
// moment's event again and book its fills twice: it is refused before anything runs, the
// folder's bytes as they were. A later moment runs and becomes the last one; a fresh
// folder takes any moment.
TEST_F(PaperTradingTest, APaperRunRefusesAMomentNotLaterThanTheLastTheStateServed) {
  struct Case {
    const char* what;
    bool fresh;
    int day, hour, minute;
    bool refused;
  };
  const Case cases[] = {
      {"the same moment", false, 3, 9, 31, true},                   // the 09:31 fill booked again
      {"an earlier moment of the same day", false, 3, 9, 0, true},  // before trading run again
      {"an earlier day", false, 2, 15, 30, true},                   // an older close shown
      {"a later moment of the same day", false, 3, 15, 15, false},  // the settlement
      {"a later day", false, 6, 4, 0, false},                       // its split and dividend
      {"a fresh state", true, 2, 9, 31, false},                     // any moment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempFolder state;
    corvanta::run::PaperSettings settings;
    settings.state = state.path();
    settings.strategy = "paper_probe";
    if (!c.fresh) {
      // The order placed at 09:00 fills at 09:31, the last moment served.
      corvanta::run::paper_run(settings, test_support::at(3, 9, 0));
      ASSERT_EQ(corvanta::run::paper_run(settings, test_support::at(3, 9, 31)).at("trades").as_list().size(), 1u);
    }
    journal().clear();
    const host::Timestamp at = test_support::at(c.day, c.hour, c.minute);
    const std::string moment = at.strftime("%Y-%m-%d %H:%M");
    const std::map<std::string, std::string> before = folder_bytes(state.path());
    if (c.refused) {
      test_support::expect_error([&] { corvanta::run::paper_run(settings, at); }, host::ErrorKind::ValueError,
                                 "paper run at " + moment + ": the state " + state.path() +
                                     " has run up to 2020-01-03 09:31 already; give a later moment");
      EXPECT_TRUE(journal().empty()) << "no event was handed out";
      EXPECT_EQ(folder_bytes(state.path()), before);
      continue;
    }
    corvanta::run::paper_run(settings, at);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back().substr(journal().back().size() - 5), moment.substr(11)) << "the moment's event ran";
    EXPECT_NE(folder_bytes(state.path()), before);
    // The moment just served is now the last one.
    test_support::expect_error([&] { corvanta::run::paper_run(settings, at); }, host::ErrorKind::ValueError,
                               "paper run at " + moment + ": the state " + state.path() + " has run up to " + moment +
                                   " already; give a later moment");
  }
}

// Persisting or resuming needs the state folder, and the one mode this engine keeps.
TEST_F(PaperTradingTest, RefusesPersistWithoutAFolderOrInAnotherMode) {
  const Value config = Dict{{"base", Dict{{"start_date", "2020-01-03"},
                                          {"end_date", "2020-01-03"},
                                          {"persist", true},
                                          {"persist_mode", "real_time"}}}};
  const ztquant::DiskPersistProvider persist(state_.path());
  test_support::expect_error(
      [&] { SimulateService::main(config, "paper_probe", nullptr, ztquant::registered_mods(), &persist); },
      host::ErrorKind::ValueError, "base.persist_mode 'real_time' is not one this engine keeps: use on_normal_exit");
  const Value resume =
      Dict{{"base", Dict{{"start_date", "2020-01-03"}, {"end_date", "2020-01-03"}, {"resume_mode", true}}}};
  test_support::expect_error([&] { SimulateService::main(resume, "paper_probe"); }, host::ErrorKind::ValueError,
                             "base.resume_mode and base.persist need a state folder for the run");
  EXPECT_TRUE(std::filesystem::is_empty(state_.path()));
}

}  // namespace
