// Live bars of paper runs over the test store, whose 000001.SZ has minute bars up to
// 2020-01-06 09:33 (close 11.0) and a daily bar for every trading date up to 2020-01-09,
// and IF2001 daily bars up to 2020-01-08: the window asked for and the table served for
// each kind, and paper runs of 2020-01-07, all through the loopback relay and the real
// service client.
#include "run/live_bars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/livebridge.hpp"
#include "corvanta/mod/stock/data/livequote.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "corvanta/mod/stock/strategy_api.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "host/clock.hpp"
#include "host/value.hpp"
#include "run/paper.hpp"
#include "run/system_mods.hpp"
#include "support/backtest_store.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/logger.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

namespace data = corvanta::mod::stock::data;
namespace lq = corvanta::mod::stock::data::livequote;
using host::Dict;
using host::Timestamp;
using host::Value;
using test_support::at;

constexpr const char* kStock = "000001.SZ";

// What the strategy saw at its bars: the bar's close (NaN without a bar) and the last two
// minute closes of its history.
struct Seen {
  double close;
  std::vector<double> history;
};

std::vector<Seen>& seen() {
  static std::vector<Seen> lines;
  return lines;
}

class LiveProbe final : public ztquant::StrategyProgram {
 public:
  void handle_bar(ztquant::UserContext& /*context*/, ztquant::BarMap& bar_dict) override {
    const ztquant::BarPtr bar = bar_dict[kStock];
    const std::optional<double> close = bar ? bar->close() : std::nullopt;
    const auto history = corvanta::mod::stock::history_bars(kStock, 2, "1m", "close", "none");
    seen().push_back({close.value_or(std::nan("")), {history.begin(), history.end()}});
  }
};

class LiveBarsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::write_backtest_store();
    corvanta::run::export_system_api();
    corvanta::run::register_system_mods();
    ztquant::StrategyRegistry::instance().add("live_probe", [] { return std::make_unique<LiveProbe>(); });
    // An option's day before the one its live bars come from.
    test_support::write_rows("daily_option", "10002000.SH",
                             {{{"date", test_support::ns_at(8)}, {"close", 0.25}, {"settle", 0.25}}});
  }

  LiveBarsTest() {
    data::SwiftFeed::reset_instance();
    seen().clear();
    ztquant::set_log_sink(sink_);
    // Today's factor is known, so that no factor query goes out.
    data::livebridge::real_factor_cache() = data::livebridge::RealFactorCache{};
    data::livebridge::real_factor_cache().date = "2020-01-07";
    // The settings root holds a login token, which the client exchanges at the relay.
    std::filesystem::create_directories(test_support::store_setting().ROOT_PATH);
    std::ofstream(test_support::store_setting().ROOT_PATH + "/auth") << "refresh-0";
    corvanta::mod::zentro::utils::clear_token_cache();
    server_.reply("/login", test_support::CannedReply{200, R"({"meta": {"code": 200}, "data": {"token": "access-1"}})",
                                                      "application/json", 0});
    client_ = std::make_unique<corvanta::mod::zentro::utils::APIClient>("utf-8", server_.base_url());
  }
  ~LiveBarsTest() override {
    data::livebridge::real_factor_cache() = data::livebridge::RealFactorCache{};
    corvanta::mod::zentro::utils::clear_token_cache();
    std::filesystem::remove(test_support::store_setting().ROOT_PATH + "/auth");
    data::SwiftFeed::reset_instance();
    ztquant::reset_loggers();
  }

  void serve(const std::string& name) {
    server_.reply("/api/sdk_tessmar_request",
                  test_support::CannedReply{200, test_support::read_fixture("livequote/" + name + ".bin"),
                                            "application/octet-stream", 0});
  }

  // One paper run of the minute strategy at 2020-01-07 HH:MM, the clock there too.
  void run_at(int hour, int minute) {
    clock_.advance(static_cast<double>((at(7, hour, minute) - clock_.now()).count()) / 1e9);
    corvanta::run::PaperSettings settings;
    settings.state = state_.path();
    settings.frequency = "MINUTE";
    settings.strategy = "live_probe";
    corvanta::run::paper_run(settings, at(7, hour, minute));
  }

  // The start records of the fetches: the windows asked for, "start-end".
  std::vector<std::string> windows() const {
    std::vector<std::string> out;
    for (const ztquant::LogRecord& record : sink_->records()) {
      if (record.message == Value("get_data_real_start"))
        out.push_back(record.extra.at("start").as_str() + "-" + record.extra.at("end").as_str());
    }
    return out;
  }

  std::vector<Dict> failures() const {
    std::vector<Dict> out;
    for (const ztquant::LogRecord& record : sink_->records()) {
      if (record.message == Value("quotation_get_remote_fail")) out.push_back(record.extra);
    }
    return out;
  }

  size_t relay_requests() const { return server_.requests_to("/api/sdk_tessmar_request").size(); }

  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
  host::ManualClock clock_{at(7, 9, 31)};
  host::ClockOverride use_clock_{clock_};
  test_support::TempFolder state_;
  test_support::FakeHttpServer server_;
  std::unique_ptr<corvanta::mod::zentro::utils::APIClient> client_;
  lq::TessmarRequest real_ = [this](const Dict& kwargs) { return lq::tessmar_request(*client_, kwargs); };
  lq::QuoteRelayOverride use_real_{real_};
};

TEST_F(LiveBarsTest, TheWindowRunsFromTheBarAfterTheLastStoredOneToNow) {
  const data::SwiftFeed& feed = *data::SwiftFeed::instance();
  const corvanta::mod::stock::model::InstrumentPtr stock = feed.find_instrument(kStock);
  const data::BarTablePtr minutes = feed.bar_store(kStock, 'm')->table_of(kStock);
  const data::BarTablePtr days = feed.bar_store(kStock, 'd')->table_of(kStock);
  const data::BarTablePtr futures_days = feed.bar_store("IF2001", 'd')->table_of("IF2001");
  const data::BarTablePtr option_days = feed.bar_store("10002000.SH", 'd')->table_of("10002000.SH");
  // The relay's replies in the order asked for: the stock's minutes and day, the futures
  // day, the option's (a day and a minute cut to their day), the minutes at the end.
  for (const char* reply :
       {"stock_paper_minutes", "stock_daily", "futures_paper_day", "option_quotes", "stock_paper_minutes"})
    serve(reply);
  struct Case {
    const char* name;
    corvanta::mod::stock::model::InstrumentPtr instrument;
    data::BarTablePtr stored;
    Timestamp now;
    const char* frequency;
    std::vector<std::string> windows;
    size_t rows;
  } cases[] = {
      {"the last stored minute", stock, minutes, at(6, 9, 33), "1m", {}, 6},
      {"minutes of today", stock, minutes, at(7, 9, 31), "1m", {"20200106093400-20200107093100"}, 7},
      {"the stored day", stock, days, at(9, 15, 0), "1d", {}, 6},
      {"a day after the store's", stock, days, at(10, 9, 31), "1d", {"20200110000000-20200110000000"}, 7},
      {"a futures day",
       feed.find_instrument("IF2001"),
       futures_days,
       at(9, 9, 31),
       "1d",
       {"20200109000000-20200109000000"},
       4},
      {"an option's days",
       feed.find_instrument("10002000.SH"),
       option_days,
       at(9, 9, 31),
       "1d",
       {"20200109000000-20200109000000"},
       3},
      {"no stored bar",
       stock,
       std::make_shared<const data::BarTable>(minutes->field_list(), std::span<const double>{}),
       at(7, 9, 31),
       "1m",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    const data::BarTablePtr served = corvanta::run::live_table(c.instrument, c.stored, c.now, c.frequency);
    EXPECT_EQ(windows(), c.windows);
    ASSERT_EQ(served->rows(), c.rows);
    EXPECT_EQ(served == c.stored, c.windows.empty()) << "nothing asked: the stored table itself";
    EXPECT_TRUE(failures().empty());
  }
  // The minutes served: the stored ones, then 09:31 of today (09:30 is never delivered).
  const data::BarTablePtr served = corvanta::run::live_table(stock, minutes, at(7, 9, 31), "1m");
  EXPECT_EQ(served->time_at(6), at(7, 9, 31).ns());
  EXPECT_EQ(served->at(6, *served->column_of("close")), 11.05);
  EXPECT_EQ(served->at(5, *served->column_of("close")), 11.0);
}

TEST_F(LiveBarsTest, APaperRunOfTodaySeesTheServedBarOncePerRun) {
  serve("stock_paper_minutes");
  const corvanta::run::LiveBarsOverride live;
  run_at(9, 31);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].close, 11.05) << "the bar the relay served";
  EXPECT_EQ(seen()[0].history, (std::vector<double>{11.0, 11.05})) << "history from the same bars";
  EXPECT_EQ(relay_requests(), 1u) << "the bar and the history asked once";
  EXPECT_TRUE(failures().empty());
  run_at(9, 32);
  EXPECT_EQ(relay_requests(), 2u) << "the next run asks again";
}

TEST_F(LiveBarsTest, WithTheRelayDownTheRunGoesOnWithItsStoredBars) {
  server_.reply("/api/sdk_tessmar_request", test_support::CannedReply{503, "down", "text/plain", 0});
  const corvanta::run::LiveBarsOverride live;
  run_at(9, 31);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_TRUE(std::isnan(seen()[0].close)) << "no stored bar at 09:31 of today";
  EXPECT_EQ(seen()[0].history, (std::vector<double>{10.9, 11.0}));
  const std::vector<Dict> failed = failures();
  ASSERT_EQ(failed.size(), 1u) << "one record per instrument read";
  EXPECT_EQ(failed[0].at("symbol"), Value(kStock));
  EXPECT_EQ(failed[0].at("start_date"), Value("2020-01-06 09:34:00"));
  EXPECT_EQ(failed[0].at("end_date"), Value("2020-01-07 09:31:00"));
}

TEST_F(LiveBarsTest, WithoutLiveBarsAPaperRunReadsTheStoreAlone) {
  serve("stock_paper_minutes");
  run_at(9, 31);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_TRUE(std::isnan(seen()[0].close));
  EXPECT_EQ(relay_requests(), 0u);
}

}  // namespace
