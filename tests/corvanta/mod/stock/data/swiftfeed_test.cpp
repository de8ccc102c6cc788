/*
 * Checks SwiftFeed, the process-wide reader of a backtest store, from its making through bars,
 * history windows, corporate actions, calendars, ticks and instruments. Each test starts from a
 * freshly written store on disk and a new instance, so the expected numbers are those of the
 * fixture rows or of rows the test writes itself. Lookups run from a code through the instrument
 * map to a kind, then to the bar store and loader of that kind and time unit. Because the instance
 * is shared by the process, it has to be reset before another root can be chosen. The last test
 * puts a DataProxy over the same feed and compares the two.
 */
#include "corvanta/mod/stock/data/swiftfeed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "host/bcolz.hpp"
#include "host/clock.hpp"
#include "host/file.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::mod::stock::data::BarRow;
using corvanta::mod::stock::data::HistoryWindow;
using corvanta::mod::stock::data::kNotATime;
using corvanta::mod::stock::data::SwiftFeed;
using host::ErrorKind;
using test_support::at;
using test_support::expect_error;
using test_support::ns_at;

// Holds the feed that the tests share by name but not by state: a new store and a new instance are
// made for each test, and the instance is dropped afterwards so that no later user inherits it.
class SwiftFeedTest : public testing::Test {
 protected:
  // The order matters. The store is on disk before the feed is made, and the reset comes before
  // instance(), which would otherwise hand back an existing feed with its old path and whatever it
  // had read.
  void SetUp() override {
    test_support::write_backtest_store();
    SwiftFeed::reset_instance();
    feed_ = SwiftFeed::instance();
  }
  void TearDown() override { SwiftFeed::reset_instance(); }

  // Throws with the code in the message when the map lacks it, so a wrong fixture shows up as a
  // named failure and not as a null dereference.
  const corvanta::mod::stock::model::Instrument& instrument(const std::string& code) const {
    auto found = feed_->find_instrument(code);
    if (!found) throw std::runtime_error("fixture lacks " + code);
    return *found;
  }

  // Shared ownership keeps this feed alive even after a test resets the instance, which lets a
  // test compare it with its successor.
  std::shared_ptr<SwiftFeed> feed_;
};

TEST_F(SwiftFeedTest, OneInstancePerProcessWhoseFirstPathHolds) {
  // The name "fund" is ignored here because an instance already exists; it takes effect only after
  // the reset below.
  EXPECT_EQ(SwiftFeed::instance("fund").get(), feed_.get());
  EXPECT_EQ(feed_->path(), test_support::backtest_root());
  SwiftFeed::reset_instance();
  auto fund = SwiftFeed::instance("fund");
  // feed_ still owns the earlier object, so the new one cannot have been given the same address
  // and the comparison proves that it is a different feed.
  EXPECT_NE(fund.get(), feed_.get());
  EXPECT_EQ(fund->path(), test_support::store_setting().INFO_PATH + "/fund");
  // Making the feed also creates its root directory, which is why the failure that follows is
  // about a file to read and not about the root.
  EXPECT_TRUE(std::filesystem::is_directory(fund->path()));
  // Nothing is read from the new root until a value is asked for.
  expect_error([&] { fund->get_trading_calendar(); }, ErrorKind::FileNotFoundError);
  // A file where the root would be is left as it is; the reads fail, not the making.
  SwiftFeed::reset_instance();
  // Puts a plain file at the path the next feed will take as its root.
  host::replace_file(test_support::store_setting().INFO_PATH + "/afile", "x");
  auto beside = SwiftFeed::instance("afile");
  // The content is still "x", so making the feed neither replaced nor emptied the file.
  EXPECT_EQ(host::read_file(beside->path()), "x");
  expect_error([&] { beside->get_trading_calendar(); }, ErrorKind::OSError);
}

// The dividend file is read at its first use, not when the feed is made, by the feed or
// a loader alike; a file that does not read fails each use until it reads.
TEST_F(SwiftFeedTest, TheDividendFileIsReadAtItsFirstUseAndAFaultyOneFailsEachUse) {
  // SetUp has already made an instance over the backtest root; without this reset the name given
  // below would be ignored.
  SwiftFeed::reset_instance();
  const std::string root = test_support::store_setting().INFO_PATH + "/faulty_dividends";
  std::filesystem::create_directories(root);
  host::replace_file(root + "/dividends.pk", "not a pickle");
  auto feed = SwiftFeed::instance("faulty_dividends");
  const auto& loader = *feed->loaders().front().second;
  // Two rounds of both calls give four failures, which shows that a failed read is not kept as a
  // result by either the feed or the loader.
  for (int use = 0; use < 2; ++use) {
    expect_error([&] { feed->dividends(); }, ErrorKind::ValueError);
    expect_error([&] { loader.dividends(); }, ErrorKind::ValueError);
  }
  // A readable file with empty lists is enough for recovery, and the same feed and loader pick it
  // up without being made again.
  corvanta::mod::stock::data::write_dividends(root + "/dividends.pk", {}, {}, {});
  ASSERT_NE(loader.dividends(), nullptr);
  // The loader reads first and the feed then returns the same pointer, so there is one store
  // between them and not one copy each.
  EXPECT_EQ(feed->dividends().get(), loader.dividends().get());
}

TEST_F(SwiftFeedTest, WiresElevenStoresWithALoaderEachOverOneDividendStore) {
  // The order is part of what is tested: the cases further down refer to stores by their position
  // here, so adding or moving a key means renumbering them.
  const std::vector<std::string> keys{"stock_d", "stock_m", "stock_k", "futures_d", "futures_m", "fund_d",
                                      "fund_m",  "repo_d",  "repo_m",  "option_d",  "option_m"};
  ASSERT_EQ(feed_->bar_stores().size(), keys.size());
  ASSERT_EQ(feed_->loaders().size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(feed_->bar_stores()[i].first, keys[i]);
    EXPECT_EQ(feed_->loaders()[i].first, keys[i]);
    // Compares addresses: a loader must work on the very store wired under its key, not on an
    // equal one.
    EXPECT_EQ(&feed_->loaders()[i].second->store(), feed_->bar_stores()[i].second.get());
    EXPECT_EQ(feed_->loaders()[i].second->dividends().get(), feed_->dividends().get());
  }
  const auto& stock_m = feed_->bar_stores()[1].second;
  const auto& fund_m = feed_->bar_stores()[6].second;
  // Both stores are called "minute" yet are separate objects, so a store's name does not identify
  // it; its key does.
  EXPECT_NE(stock_m.get(), fund_m.get());
  EXPECT_EQ(stock_m->name(), "minute");
  EXPECT_EQ(fund_m->name(), "minute");
  // A kind without a store for the unit, or an unknown unit, gives null and not an error. The
  // callers that need bars turn that into their own failure.
  EXPECT_EQ(feed_->bar_store("IF2001", 'k'), nullptr);
  EXPECT_EQ(feed_->bar_store("000001.SZ", 'x'), nullptr);
  // Each code and unit find the store wired under their key, and its loader.
  struct Case {
    const char* code;
    char unit;
    // Position in the key list above. For example 510050.SH with 'm' expects 6, which is "fund_m".
    size_t wired;
  } cases[] = {{"000001.SZ", 'd', 0}, {"000001.SZ", 'm', 1},   {"000001.SZ", 'k', 2},   {"IF2001", 'd', 3},
               {"IF2001", 'm', 4},    {"510050.SH", 'd', 5},   {"510050.SH", 'm', 6},   {"204001.SH", 'd', 7},
               {"204001.SH", 'm', 8}, {"10002000.SH", 'd', 9}, {"10002000.SH", 'm', 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(feed_->bar_store(c.code, c.unit), feed_->bar_stores()[c.wired].second.get()) << c.code << c.unit;
    EXPECT_EQ(feed_->history_loader(c.code, c.unit), feed_->loaders()[c.wired].second.get()) << c.code << c.unit;
  }
}

// A normaliser turns a time into the integer key that bars are looked up by. The day unit drops
// the time of day, 'm' and 't' keep 09:31 as it is, an absent time becomes kNotATime, and 'k' has
// no normaliser at all.
TEST_F(SwiftFeedTest, TimeNormalisers) {
  const int64_t day = at(2).ns();
  // 34,260 seconds are 9 hours and 31 minutes: 32,400 + 1,860.
  const int64_t minute = day + int64_t{34'260} * 1'000'000'000;
  struct Case {
    char unit;
    host::Timestamp in;
    int64_t out;
  } cases[] = {{'d', at(2, 9, 31), day}, {'d', at(2), day}, {'m', at(2, 9, 31), minute}, {'t', at(2, 9, 31), minute}};
  for (const Case& c : cases) {
    EXPECT_EQ(SwiftFeed::time_normaliser(c.unit)(c.in), c.out) << c.unit;
    EXPECT_EQ(SwiftFeed::time_normaliser(c.unit)(std::nullopt), kNotATime) << c.unit;
  }
  EXPECT_EQ(SwiftFeed::time_normaliser('k'), nullptr);
}

// The kind decides which store is read. An index such as 000300.SH counts as stock, and the first
// digit alone is not enough: 510050.SH is a fund while 5IF01 is futures.
TEST_F(SwiftFeedTest, StorageKinds) {
  struct Case {
    const char* code;
    const char* kind;
  } cases[] = {{"000001.SZ", "stock"}, {"100001.SH", "stock"},    {"150001.SZ", "fund"},
               {"510050.SH", "fund"},  {"IF2001", "futures"},     {"5IF01", "futures"},
               {"204001.SH", "repo"},  {"10002000.SH", "option"}, {"000300.SH", "stock"}};
  for (const Case& c : cases) EXPECT_EQ(feed_->get_symbol_type_rough(c.code), c.kind) << c.code;
  // A code the map does not hold has no kind, and this fails instead of falling back to a default.
  expect_error([&] { feed_->get_symbol_type_rough("999999.SZ"); }, ErrorKind::AttributeError);
}

TEST_F(SwiftFeedTest, GetBarReadsTheStoreOfKindAndUnitAtTheTimeGiven) {
  // The time of day is dropped for a daily bar, so 10:30 on the 3rd finds the bar stamped at
  // midnight of that date.
  std::optional<BarRow> daily = feed_->get_bar(instrument("000001.SZ"), at(3, 10, 30), "1d");
  ASSERT_TRUE(daily);
  EXPECT_EQ(daily->time(), at(3).ns());
  EXPECT_EQ(daily->get("close"), 10.8);
  // Minute bars need an exact match: the nearest earlier bar, 09:32, is not given in place of the
  // absent 09:33. Ticks, tested below, behave differently.
  EXPECT_FALSE(feed_->get_bar(instrument("000001.SZ"), at(3, 9, 33), "1m"));
  EXPECT_EQ(feed_->get_bar(instrument("000001.SZ"), at(3, 9, 32), "1m")->get("close"), 10.7);
  // A tick is the snapshot in force at the time.
  EXPECT_EQ(feed_->get_bar(instrument("000001.SZ"), at(6, 9, 30, 7), "tick")->get("current"), 3.0);
  // Having no store for the frequency is an error, whereas a store that has no bar at the time
  // gives an empty result, as the last check shows.
  expect_error([&] { feed_->get_bar(instrument("IF2001"), at(3), "tick"); }, ErrorKind::NotImplementedError,
               "no store holds the bars of IF2001 at the frequency 'tick'");
  EXPECT_FALSE(feed_->get_bar(instrument("000001.SZ"), at(10), "1d"));
}

// The store is the one of the map's record of the code, whatever record is in hand: one
// the map does not hold fails as its code does.
TEST_F(SwiftFeedTest, GetBarChoosesTheStoreByTheMapsRecordOfTheCode) {
  using corvanta::mod::stock::model::Instrument;
  // Carries a type that disagrees with the map. If the type in hand were used, the lookup would go
  // to the futures store and miss the stock close of 10.8.
  const Instrument renamed(host::Dict{{"order_book_id", "000001.SZ"}, {"type", "futures"}});
  EXPECT_EQ(feed_->get_bar(renamed, at(3, 10, 30), "1d")->get("close"), 10.8);
  // Its own type is a valid one, so the failure can only come from the code being absent from the
  // map.
  const Instrument stranger(host::Dict{{"order_book_id", "999999.SZ"}, {"type", "stock"}});
  expect_error([&] { feed_->get_bar(stranger, at(3), "1d"); }, ErrorKind::AttributeError);
  expect_error([&] { feed_->history_bars(stranger, 2, "1d", {"close"}, at(3)); }, ErrorKind::AttributeError);
}

TEST_F(SwiftFeedTest, OffsetBars) {
  // Minute bars of 2020-01-06 at 09:31 (t1), 09:32 (t2), 09:33 (t3), after three of 01-03.
  const double t1 = ns_at(6, 9, 31), t2 = ns_at(6, 9, 32), t3 = ns_at(6, 9, 33);
  const double first = ns_at(3, 9, 31);
  // The six bars sit at positions 0 to 5, with 01-06 09:32 at 4. An offset past either end is
  // clamped: 4 + 5 gives the last bar, 4 - 5 gives the first. Between bars, as at 09:32:30, offset
  // 0 is the last bar before the time, -1 is that same bar, and 1 is the next one after it.
  struct Case {
    host::Timestamp index;
    int64_t offset;
    double time;
  } cases[] = {{at(6, 9, 32), 0, t2},      {at(6, 9, 32), -1, t1},    {at(6, 9, 32), 1, t3},
               {at(6, 9, 32), 5, t3},      {at(6, 9, 32), -5, first}, {at(6, 9, 32, 30), 0, t2},
               {at(6, 9, 32, 30), -1, t2}, {at(6, 9, 32, 30), 1, t3}, {at(3, 9, 0), 0, first},
               {at(3, 9, 0), -1, first},   {at(3, 9, 0), 1, first},   {at(6, 10), 1, t3}};
  for (const Case& c : cases) {
    host::Dict bar = feed_->get_offset_bars("000001.SZ", c.index.ns(), "1m", c.offset);
    EXPECT_EQ(bar.at("trade_date").as_float(), c.time) << c.index.py_str() << " " << c.offset;
    // The whole ten-field record comes back, not just the fields compared here.
    EXPECT_EQ(bar.size(), 10u);
  }
  // With this code the call raises IndexError; there is no empty record to stand for "no bar".
  expect_error([&] { feed_->get_offset_bars("100001.SH", at(6).ns(), "1m"); }, ErrorKind::IndexError);
  expect_error([&] { feed_->get_offset_bars("IF2001", at(6).ns(), "tick"); }, ErrorKind::NotImplementedError,
               "no store holds the bars of IF2001 at the frequency 'tick'");
}

// Looks up by variety ("IF"), not by contract ("IF2001"). An unknown variety gives an empty
// optional.
TEST_F(SwiftFeedTest, FuturesVarietyRecord) {
  std::optional<host::Dict> info = feed_->get_futures_info("IF", at(3));
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *info) keys.push_back(key);
  // Compares a vector and not a set, so the order of the keys is checked as well as their
  // presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "name", "commission", "margin_rate", "contract_multiplier",
                                            "exchange", "unit"}));
  EXPECT_EQ(info->at("margin_rate").as_float(), 0.12);
  EXPECT_EQ(info->at("contract_multiplier").as_int(), 300);
  // The record is the same on both dates.
  EXPECT_EQ(*info, *feed_->get_futures_info("IF", at(9)));
  EXPECT_FALSE(feed_->get_futures_info("XX", at(3)));
}

TEST_F(SwiftFeedTest, HistoryBarsByCountSkipsPausedDaysAndMergesSteps) {
  const auto& stock = instrument("000001.SZ");
  // 01-06 is the paused day, with volume 0. With skip it is dropped before counting, so three bars
  // reach back to 01-02. Without it, "2d" groups (2nd, 3rd) and (6th, 7th): each takes its last
  // bar's time and close, and volumes add up, 1000 + 1200 = 2200. "3d" wants nine bars but finds
  // four, so the oldest group holds just the 2nd and the other sums to 1200 + 0 + 900 = 2100.
  struct Case {
    int64_t count;
    const char* frequency;
    bool skip;
    std::vector<double> index;
    std::vector<double> close;
    std::vector<double> volume;
  } cases[] = {
      {3, "1d", false, {ns_at(3), ns_at(6), ns_at(7)}, {10.8, 10.8, 11.0}, {1200, 0, 900}},
      {3, "1d", true, {ns_at(2), ns_at(3), ns_at(7)}, {10.5, 10.8, 11.0}, {1000, 1200, 900}},
      {10, "1d", false, {ns_at(2), ns_at(3), ns_at(6), ns_at(7)}, {10.5, 10.8, 10.8, 11.0}, {1000, 1200, 0, 900}},
      // Groups of two end at the last bar.
      {2, "2d", false, {ns_at(3), ns_at(7)}, {10.8, 11.0}, {2200, 900}},
      {3, "3d", false, {ns_at(2), ns_at(7)}, {10.5, 11.0}, {1000, 2100}},
  };
  for (const Case& c : cases) {
    // 15:00 is brought to the date by the daily unit, so the bar of the 7th is included.
    HistoryWindow window = feed_->history_bars(stock, c.count, c.frequency, {"close", "volume"}, at(7, 15), c.skip);
    std::vector<double> index(window.index.begin(), window.index.end());
    EXPECT_EQ(index, c.index) << c.frequency << " " << c.skip;
    EXPECT_EQ(window.data[0], c.close) << c.frequency << " " << c.skip;
    EXPECT_EQ(window.data[1], c.volume) << c.frequency << " " << c.skip;
    // The short read of a strategy's count window gives the same data at step 1.
    auto road = feed_->history_road(stock, c.frequency);
    // recent_values counts stored bars and does not merge them, so its result can be compared only
    // when one bar makes one step.
    if (road.step == 1) {
      EXPECT_EQ(road.loader->recent_values(stock.order_book_id(), road.normal(at(7, 15)), c.count, {"close", "volume"},
                                           c.skip),
                window.data)
          << c.count << " " << c.skip;
    }
  }
  auto daily = feed_->history_road(stock, "1d");
  // A count of 0 still yields one column per field, each empty, so callers may index the columns
  // without a check.
  EXPECT_EQ(daily.loader->recent_values(stock.order_book_id(), daily.normal(at(7)), 0, {"close"}, true),
            (std::vector<std::vector<double>>{{}}));
  expect_error([&] { daily.loader->recent_values(stock.order_book_id(), daily.normal(at(7)), 1, {"nope"}, true); },
               ErrorKind::ValueError, "'nope' is not in list");
  // One group gives one value per field, in the order the fields were asked for.
  HistoryWindow merged = feed_->history_bars(stock, 1, "3d", {"open", "high", "low"}, at(7));
  EXPECT_EQ(merged.data, (std::vector<std::vector<double>>{{10.5}, {11.0}, {10.0}}));
  expect_error([&] { feed_->history_bars(stock, 1, "1d", {"nope"}, at(7)); }, ErrorKind::ValueError);
  // An unsupported frequency is a ValueError on this path, unlike the NotImplementedError that
  // get_bar raises when no store fits.
  expect_error([&] { feed_->history_bars(stock, 1, "tick", {"close"}, at(7)); }, ErrorKind::ValueError);
}

TEST_F(SwiftFeedTest, HistoryAdjustsByCorporateActions) {
  const auto& stock = instrument("000001.SZ");
  // Ex-date 01-08: 0.2 cash on a close of 11.0; ex-date 01-09: one share becomes 2.3.
  const double cash_factor = 11.0 / 10.8;
  const double share_factor = 2.3;
  // The bars are those of the 7th, 8th and 9th. "pre" keeps the bar at the origin unchanged, by
  // default the last one, so 11.0 becomes 10.8 / 2.3, about 4.70. With the origin on the 8th,
  // earlier bars are divided and later ones multiplied: 11.5 * 2.3 = 26.45. "post" scales forward
  // from the oldest prices, leaving 11.0 as it is. No mode and "none" give the raw closes.
  struct Case {
    std::optional<std::string> fq;
    std::optional<host::Timestamp> origin;
    std::vector<double> close;
  } cases[] = {
      {std::nullopt, std::nullopt, {11.0, 11.2, 11.5}},
      {"none", std::nullopt, {11.0, 11.2, 11.5}},
      {"pre", std::nullopt, {11.0 / cash_factor / share_factor, 11.2 / share_factor, 11.5}},
      {"pre", at(8), {11.0 / cash_factor, 11.2, 11.5 * share_factor}},
      {"post", std::nullopt, {11.0, 11.2 * cash_factor, 11.5 * cash_factor * share_factor}},
  };
  for (const Case& c : cases) {
    HistoryWindow window = feed_->history_bars(stock, 3, "1d", {"close"}, at(9), true, false, c.fq, c.origin);
    ASSERT_EQ(window.data[0].size(), 3u);
    // Tolerates a few units in the last place, since the order of multiplying and dividing the
    // factors may round differently.
    for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(window.data[0][i], c.close[i]) << c.fq.value_or("-") << i;
  }
  expect_error([&] { feed_->history_bars(stock, 3, "1d", {"close"}, at(9), false, false, "both"); },
               ErrorKind::ValueError);
}

TEST_F(SwiftFeedTest, DateRangeBarsAndHistoryWindow) {
  const auto& stock = instrument("000001.SZ");
  // Both ends are cut to their dates, so a start at 14:00 still includes the 3rd and an end at
  // 09:00 still includes the 7th. The paused 6th stays in.
  HistoryWindow range = feed_->date_range_bars(stock, at(3, 14), at(7, 9), "1d", {"close"});
  EXPECT_EQ(range.index, (std::vector<int64_t>{at(3).ns(), at(6).ns(), at(7).ns()}));

  // history_window returns a variant. By default it holds a frame; std::get throws if the other
  // form came back, which fails the test.
  auto frame = std::get<host::Frame>(
      feed_->history_window("000001.SZ", at(3).ns(), 2, "1d", {"close", "open"}, false, std::nullopt));
  EXPECT_EQ(frame.column_names(), (std::vector<std::string>{"close", "open"}));
  EXPECT_EQ(std::get<std::vector<host::Timestamp>>(frame.index().labels()),
            (std::vector<host::Timestamp>{at(2), at(3)}));
  // The final false asks for bare columns, one inner vector per field and no index.
  auto data = std::get<std::vector<std::vector<double>>>(feed_->history_window(
      "000001.SZ", at(3).ns(), 2, "1d", {"close"}, false, std::nullopt, std::nullopt, std::nullopt, false));
  EXPECT_EQ(data, (std::vector<std::vector<double>>{{10.5, 10.8}}));
  // No end reads up to the last stored bar.
  auto to_last = std::get<std::vector<std::vector<double>>>(feed_->history_window(
      "000001.SZ", std::nullopt, 2, "1d", {"close"}, false, std::nullopt, std::nullopt, std::nullopt, false));
  // These are the closes of the 8th and 9th, the newest two in the store.
  EXPECT_EQ(to_last, (std::vector<std::vector<double>>{{11.2, 11.5}}));
  expect_error([&] { feed_->history_window("IF2001", at(3).ns(), 2, "tick", {"close"}, false, std::nullopt); },
               ErrorKind::NotImplementedError, "no store holds the bars of IF2001 at the frequency 'tick'");
}

// A table of fewer columns than its dataset's fields failed with the library's range
// error, which names nothing.
TEST_F(SwiftFeedTest, AnExtraTableNarrowerThanItsDatasetFailsNamingIt) {
  const std::string folder = test_support::dataset_folder("mtss") + "/150001.SZ";
  // One row with two columns, fewer than the dataset's fields. The folder is named by the code,
  // which is how the reader finds it.
  host::bcolz::CTable::create(folder, {{"date", host::bcolz::DType::float64(), host::bcolz::pack_floats({1})},
                                       {"fin_value", host::bcolz::DType::float64(), host::bcolz::pack_floats({2})}});
  const std::string error = expect_error([&] { feed_->extra_bars("mtss", "150001.SZ"); }, ErrorKind::ValueError);
  // Checks the folder and the column count in the message, so the faulty table can be found from
  // the error alone.
  EXPECT_NE(error.find(folder + " has 2 columns"), std::string::npos) << error;
  // Leaves the dataset without the narrow table for whatever uses the same store next.
  std::filesystem::remove_all(folder);
}

TEST_F(SwiftFeedTest, ExtraTables) {
  // The first field is the date, which becomes the frame's index; that is why the column names are
  // compared from the second field on.
  const auto& mtss_fields = feed_->extra_readers()[5].second->fields();
  ASSERT_EQ(feed_->extra_readers()[5].first, "mtss");
  host::Frame all = feed_->extra_bars("mtss", "000001.SZ");
  EXPECT_EQ(all.column_names(), std::vector<std::string>(mtss_fields.begin() + 1, mtss_fields.end()));
  EXPECT_EQ(std::get<std::vector<host::Timestamp>>(all.index().labels()),
            (std::vector<host::Timestamp>{at(3), at(6), at(8)}));

  host::Frame two = feed_->extra_bars("mtss", "000001.SZ", std::vector<std::string>{"sec_value", "fin_value"});
  // The columns follow the order of the request, not that of the table.
  EXPECT_EQ(two.column_names(), (std::vector<std::string>{"sec_value", "fin_value"}));
  EXPECT_EQ(two.column("sec_value").floats(), (std::vector<double>{10, 20, 30}));
  // An empty list differs from no list: it selects no columns but keeps the three rows of the
  // index, while leaving the argument out selects every column.
  host::Frame none = feed_->extra_bars("mtss", "000001.SZ", std::vector<std::string>{});
  EXPECT_TRUE(none.columns().empty());
  EXPECT_EQ(none.rows(), 3u);

  // The rows are dated the 3rd, 6th and 8th with values 1, 2 and 3. Two rows up to the 7th are
  // therefore 1 and 2, and the range from the 4th to the 8th holds 2 and 3. A code without rows
  // still gets its column, empty.
  struct Case {
    host::Frame frame;
    std::vector<double> fin_value;
  } cases[] = {
      {feed_->extra_history_bars("mtss", "000001.SZ", {"fin_value"}, 2, at(7)), {1, 2}},
      {feed_->extra_history_bars("mtss", "000001.SZ", {"fin_value"}, 1, at(9)), {3}},
      {feed_->extra_date_range_bars("mtss", "000001.SZ", {"fin_value"}, at(4), at(8)), {2, 3}},
      {feed_->extra_date_range_bars("mtss", "600000.SH", {"fin_value"}, at(4), at(8)), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame.column("fin_value").floats(), c.fin_value);

  host::Frame members = feed_->extra_bars("index_stocks", "000300.SH");
  host::Frame text_dated = feed_->extra_bars("index_stocks", "000301.SH");
  // The two tables must give the same index labels however their dates are stored.
  EXPECT_EQ(text_dated.index().labels(), members.index().labels());
  EXPECT_EQ(members.column("stock_symbols").texts().back(), "000001.SZ");
  // Takes the latest row at or before the time: on the 7th that is the row of the 6th. Before the
  // first row, on the 2nd, there is nothing to return.
  EXPECT_EQ(feed_->extra_bar("mtss", "000001.SZ", at(7, 10))->at("fin_value"), host::Value(2.0));
  EXPECT_FALSE(feed_->extra_bar("mtss", "000001.SZ", at(2)));

  // Each of the four entry points must refuse an unknown table with the same message.
  const std::function<void()> unknown_table[] = {
      [&] { feed_->extra_bar("nope", "000001.SZ", at(3)); },
      [&] { feed_->extra_bars("nope", "000001.SZ"); },
      [&] { feed_->extra_history_bars("nope", "000001.SZ", {}, 1, at(3)); },
      [&] { feed_->extra_date_range_bars("nope", "000001.SZ", {}, at(3), at(4)); },
  };
  for (const auto& call : unknown_table) {
    expect_error(call, ErrorKind::NotImplementedError, "no extra table 'nope' in the store");
  }
  // A code becomes a folder name under the dataset, so one that contains path parts is refused.
  expect_error([&] { feed_->extra_bars("mtss", "../000001.SZ"); }, ErrorKind::ValueError);
}

TEST_F(SwiftFeedTest, TradingDateSteps) {
  // The previous and next dates depend on the calendar date alone, while the trading date also
  // depends on the time. On Friday the 3rd, 20:00:59 still belongs to the 3rd and 20:01 already to
  // Monday the 6th, yet both have the 2nd before and the 6th after. The first and last dates of
  // the calendar have no previous or next one.
  struct Case {
    host::Timestamp in;
    std::optional<host::Timestamp> previous;
    std::optional<host::Timestamp> next;
    host::Timestamp trading_date;
  } cases[] = {
      {at(6, 10), at(3), at(7), at(6)},    {at(4, 21), at(3), at(6), at(6)},    {at(3, 20, 0, 59), at(2), at(6), at(3)},
      {at(3, 20, 1), at(2), at(6), at(6)}, {at(2), std::nullopt, at(3), at(2)}, {at(9, 12), at(8), std::nullopt, at(9)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed_->get_pre_trade_date(c.in), c.previous) << c.in.py_str();
    EXPECT_EQ(feed_->get_after_trade_date(c.in), c.next) << c.in.py_str();
    EXPECT_EQ(feed_->get_trading_date(c.in), c.trading_date) << c.in.py_str();
  }
  // The evening of the last date belongs to a next trading date that the calendar does not hold,
  // so this fails where get_after_trade_date gives an empty value.
  expect_error([&] { feed_->get_trading_date(at(9, 21)); }, ErrorKind::AttributeError);
  EXPECT_EQ(feed_->trading_calendar_nano().size(), 6u);
  EXPECT_EQ(feed_->trading_calendar_nano().front(), at(2).ns());
  // The all-zero date and the year 2200 pass through unchanged. Any other date is moved to the
  // trading date before it: 01-06 becomes 01-03, and 01-02, which has none before it, becomes
  // None.
  EXPECT_EQ(feed_->get_de_list_date(host::Value("0000-00-00")), host::Value("0000-00-00"));
  EXPECT_EQ(feed_->get_de_list_date(host::Value(host::Timestamp::of(2200, 1, 1))),
            host::Value(host::Timestamp::of(2200, 1, 1)));
  EXPECT_EQ(feed_->get_de_list_date(host::Value("2020-01-06")), host::Value(at(3)));
  EXPECT_TRUE(feed_->get_de_list_date(host::Value("2020-01-02")).is_none());
}

TEST_F(SwiftFeedTest, TradingMinutes) {
  const auto& stock = instrument("000001.SZ");
  using Minutes = std::set<host::Timestamp>;
  EXPECT_EQ(feed_->get_trading_minutes_for(stock, at(6)), (Minutes{at(6, 9, 31), at(6, 9, 32), at(6, 9, 33)}));
  // The previous date's minutes from the last one present onwards fill the tail.
  EXPECT_EQ(feed_->get_trading_minutes_for(stock, at(6), true),
            (Minutes{at(6, 9, 31), at(6, 9, 32), at(6, 9, 33), at(6, 15)}));
  // The 15:00 bar of this date is the one that filled the tail of the 6th above.
  EXPECT_EQ(feed_->get_trading_minutes_for(stock, at(3)), (Minutes{at(3, 9, 31), at(3, 9, 32), at(3, 15)}));

  // Night sessions: Friday evening's runs past midnight into Monday's trading date, and
  // a Thursday evening's belongs to Friday's, which fills a Monday without bars.
  auto minute = [](int day, int hour, int minute) {
    return std::map<std::string, double>{{"trade_date", test_support::ns_at(day, hour, minute)}, {"close", 1.0}};
  };
  // The trading date of the 6th runs from Friday 21:00 through Saturday 02:30 to Monday 15:00.
  // Friday's 09:00 and 15:00 bars are there to be left out.
  test_support::write_rows("minute_futures", "IF2001",
                           {minute(3, 9, 0), minute(3, 15, 0), minute(3, 21, 0), minute(3, 23, 59), minute(4, 0, 30),
                            minute(4, 2, 30), minute(6, 9, 0), minute(6, 15, 0)});
  // Has no bars for the 6th, so the whole day must be filled. The bar on the 7th must not leak
  // into it.
  test_support::write_rows("minute_futures", "IF2002",
                           {minute(2, 21, 0), minute(2, 22, 0), minute(3, 9, 0), minute(3, 15, 0), minute(7, 9, 0)});
  EXPECT_EQ(feed_->get_trading_minutes_for(instrument("IF2001"), at(6)),
            (Minutes{at(3, 21), at(3, 23, 59), at(4, 0, 30), at(4, 2, 30), at(6, 9), at(6, 15)}));
  // Filled minutes move by the three days between the two trading dates. Thursday 21:00 therefore
  // lands on Sunday the 5th, not on Friday evening where a real session would be.
  EXPECT_EQ(feed_->get_trading_minutes_for(instrument("IF2002"), at(6), true),
            (Minutes{at(5, 21), at(5, 22), at(6, 9), at(6, 15)}));
}

TEST_F(SwiftFeedTest, SplitRatios) {
  // The ratio is looked up by ex-date with the time of day dropped, as the 10:00 case shows. A
  // date without an action gives an empty value, not 1.
  struct Case {
    const char* code;
    host::Timestamp date;
    std::optional<double> ratio;
  } cases[] = {{"000001.SZ", at(3), std::nullopt},
               {"000002.SZ", at(7), 2.0},
               {"000002.SZ", at(8), 1.3},
               {"000001.SZ", at(9, 10), 2.3}};
  for (const Case& c : cases) EXPECT_EQ(feed_->get_split(c.code, c.date), c.ratio) << c.code << c.date.py_str();
  // The cash side is a separate lookup: the 8th pays cash and the 7th does not.
  EXPECT_EQ(feed_->get_dividend("000001.SZ", at(8))->at("dividend_cash_before_tax").as_float(), 0.2);
  EXPECT_FALSE(feed_->get_dividend("000001.SZ", at(7)));
}

// Whole numbers, as the host runtime writes 2 or 1, are ratios as much as 2.0 or 1.0; a
// ratio of 0 fails as a division by zero, whichever kind it is.
TEST_F(SwiftFeedTest, SplitRatiosThatAreWholeNumbers) {
  auto record = [](const char* code, const char* ex_date, const char* field, int64_t value) {
    return host::Dict{
        {"order_book_id", host::Value(code)}, {"ex_date", host::Value(ex_date)}, {field, host::Value(value)}};
  };
  // Replaces the fixture's dividends before this feed has asked for any, so the first get_split
  // below already reads these records.
  corvanta::mod::stock::data::write_dividends(
      test_support::backtest_root() + "/dividends.pk", {},
      {record("000002.SZ", "2020-01-07", "split_ratio", 2), record("IF2001", "2020-01-07", "split_ratio", 0)},
      {record("000001.SZ", "2020-01-09", "dividend_ratio", 1)});
  // The result is the inverse of split_ratio, 1 / 2 = 0.5, while a dividend_ratio of 1 adds one
  // new share to each held: 1 + 1 = 2.0. That is why only a split_ratio of 0 divides by zero.
  EXPECT_EQ(feed_->get_split("000002.SZ", at(7)), 0.5);
  EXPECT_EQ(feed_->get_split("000001.SZ", at(9)), 2.0);
  expect_error([&] { feed_->get_split("IF2001", at(7)); }, ErrorKind::ZeroDivisionError);
}

TEST_F(SwiftFeedTest, StatusFlags) {
  EXPECT_TRUE(feed_->is_suspended("000001.SZ", {}).empty());
  // One flag per date, in the order given. They are floats, 1.0 on the paused 6th.
  EXPECT_EQ(feed_->is_suspended("000001.SZ", {at(3), at(6, 10), at(7)}),
            (std::vector<host::Value>{host::Value(0.0), host::Value(1.0), host::Value(0.0)}));
  EXPECT_EQ(feed_->is_st("000001.SZ", at(7, 14, 30)), host::Value(1.0));
  // Futures carry no such flag and give None, whereas a stock asked about a date past its data
  // raises, as the next check shows.
  EXPECT_TRUE(feed_->is_st("IF2001", at(3)).is_none());
  expect_error([&] { feed_->is_st("000001.SZ", at(10)); }, ErrorKind::TypeError);
}

TEST_F(SwiftFeedTest, ReferencePrices) {
  const auto& stock = instrument("000001.SZ");
  const auto& nan_closes = instrument("000002.SZ");
  const auto& future = instrument("IF2001");
  EXPECT_EQ(feed_->get_close_price(stock, at(3)), 10.8);
  EXPECT_EQ(feed_->get_close_price(nan_closes, at(8)), 5.0);
  // A price that is not there is NaN and not an error. NaN equals nothing, itself included, so
  // callers need isnan.
  EXPECT_TRUE(std::isnan(feed_->get_close_price(nan_closes, at(9))));
  EXPECT_EQ(feed_->get_pre_close_price(stock, at(3)), 10.5);
  // The 2nd is the first date, so no earlier close exists.
  EXPECT_TRUE(std::isnan(feed_->get_pre_close_price(stock, at(2))));
  EXPECT_EQ(feed_->get_settle_price(future, at(6)), 4010);
  EXPECT_TRUE(std::isnan(feed_->get_settle_price(future, at(7))));
  EXPECT_EQ(feed_->get_pre_settle_price(future, at(6)), 4000);
  EXPECT_TRUE(std::isnan(feed_->get_pre_settle_price(future, at(3))));
  // Equals the settlement of the 6th read above, even though the 7th itself has none.
  EXPECT_EQ(feed_->get_pre_settle_price(future, at(7)), 4010);
  // Stock bars have no settlement field at all, which is an error, as opposed to a field without a
  // value.
  expect_error([&] { feed_->get_settle_price(stock, at(3)); }, ErrorKind::KeyError);

  host::Dict margin = feed_->get_margin_info(future);
  EXPECT_EQ(margin.at("margin_type"), host::Value("FUTURE"));
  EXPECT_EQ(margin.at("long_margin_ratio"), margin.at("short_margin_ratio"));
}

TEST_F(SwiftFeedTest, LiveQuoteComparesWithNow) {
  // Fixes "now" at 10:00 on the 6th for the scope of the override, so the results do not depend on
  // when the test runs.
  host::ManualClock clock(at(6, 10));
  host::ClockOverride in_force(clock);
  EXPECT_FALSE(feed_->is_livequote(at(6, 10, 0, 1)));
  // The comparison is strict: a time equal to now is not a live quote, only an earlier one is.
  EXPECT_FALSE(feed_->is_livequote(at(6, 10)));
  EXPECT_TRUE(feed_->is_livequote(at(6, 9, 59, 59)));
  // 31 January plus 335 days is 31 December 2020, as the year has 366 days.
  EXPECT_EQ(feed_->available_data_range("1d"),
            std::make_pair(host::Timestamp::of(2005, 1, 1), at(31).floor_day() + std::chrono::hours(24 * 335)));
}

TEST_F(SwiftFeedTest, Ticks) {
  const auto& stock = instrument("000001.SZ");
  host::Frame ticks =
      feed_->get_ticks(stock, at(6, 9, 30, 4).ns(), at(6, 9, 30, 9).ns(), std::vector<std::string>{"current"});
  // The tick in force at 09:30:04 and the later ones up to 09:30:09 come back; the first tick,
  // with value 1, is too early.
  EXPECT_EQ(ticks.column("current").floats(), (std::vector<double>{2, 3, 4}));

  host::Frame merged = feed_->get_merge_ticks({"100001.SH", "000001.SZ"}, at(6));
  // Ticks of the two codes are interleaved by time, not joined code by code in the order asked
  // for: the 5 comes from 100001.SH, between the 3 and 4 of the other.
  EXPECT_EQ(merged.column("current").floats(), (std::vector<double>{1, 2, 3, 5, 4}));
  // Rows are numbered afresh from 0, as labels kept from the separate frames would repeat.
  EXPECT_EQ(merged.index().labels(), host::Index::range(5).labels());
  EXPECT_EQ(feed_->get_merge_ticks({"000001.SZ"}, at(6), at(6, 9, 30, 5)).rows(), 3u);
  // No codes, or a date without ticks, gives a frame with neither rows nor columns, so callers
  // must not assume that "current" exists.
  EXPECT_EQ(feed_->get_merge_ticks({}, at(6)).columns().size(), 0u);
  EXPECT_EQ(feed_->get_merge_ticks({"000001.SZ"}, at(7)).columns().size(), 0u);

  // The newest ticks are returned oldest first, and a count above the number stored gives all
  // four.
  struct Case {
    int64_t count;
    std::vector<double> current;
  } cases[] = {{2, {3, 4}}, {10, {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    host::Frame last = feed_->history_ticks(stock, c.count, std::vector<std::string>{"current"}, at(6, 10).ns());
    EXPECT_EQ(last.column("current").floats(), c.current) << c.count;
    // The time column comes first whether asked for or not.
    EXPECT_EQ(last.column_names(), (std::vector<std::string>{"trade_date", "current"})) << c.count;
  }
  expect_error([&] { feed_->get_ticks(instrument("IF2001"), std::nullopt, at(6).ns(), std::nullopt); },
               ErrorKind::AttributeError);
  // One code without ticks fails the whole call; it is not passed over.
  expect_error([&] { feed_->get_merge_ticks({"000001.SZ", "IF2001"}, at(6)); }, ErrorKind::AttributeError);
}

TEST_F(SwiftFeedTest, InstrumentMapRefreshesAfterEightHoursAndTheFrameDoesNot) {
  host::ManualClock clock(at(6, 10));
  host::ClockOverride in_force(clock);
  // Holding the pointer keeps the old map alive, so a later map cannot reuse its address and the
  // comparisons below are sound.
  auto first = feed_->instrument_dict();
  const host::Frame& frame = feed_->instruments_df();
  EXPECT_EQ(frame.rows(), 11u);
  // 28,800 seconds are exactly eight hours, and the map is still the same one. The extra second
  // advanced further down is what makes it stale.
  clock.advance(28'800);
  EXPECT_EQ(feed_->instrument_dict().get(), first.get());

  std::string file = test_support::backtest_root() + "/instruments.pk";
  auto records = test_support::fixture_instruments();
  records.push_back(test_support::instrument("600000.SH", "stock"));
  // The file now has one record more than the feed has loaded; nothing changes until the map is
  // next asked for after its term.
  corvanta::mod::stock::data::write_instruments(file, records);
  clock.advance(1);
  EXPECT_NE(feed_->instrument_dict().get(), first.get());
  // The stores' live view sees the new map at once.
  EXPECT_EQ(feed_->bar_stores()[0].second->instruments()("600000.SH")->order_book_id(), "600000.SH");
  // The file holds twelve records by now, but the frame stays as first read, so frame and map can
  // disagree after a refresh.
  EXPECT_EQ(feed_->instruments_df().rows(), 11u);
  corvanta::mod::stock::data::write_instruments(file, test_support::fixture_instruments());
}

TEST_F(SwiftFeedTest, InstrumentFrameQueries) {
  host::Frame listed = feed_->date_instryments(at(7));
  EXPECT_EQ(listed.rows(), 11u);
  host::Frame before = feed_->date_instryments(at(3));
  EXPECT_EQ(before.rows(), 10u);
  // Rows keep the labels of the full frame. Label 2 in second place means that row 1 was left out,
  // being not yet listed on the 3rd.
  EXPECT_EQ(std::get<std::vector<int64_t>>(before.index().labels())[1], 2);
  EXPECT_EQ(feed_->date_instryments(at(9)).rows(), 10u);

  // The type steers the result. "000300" with INDX gets the .SH ending, and futures lose their
  // exchange suffix. Without a type a code that already has an exchange part is left as it is, and
  // a bare number is completed.
  struct Case {
    const char* code;
    std::optional<std::string> ty;
    const char* found;
  } cases[] = {{"000001", std::nullopt, "000001.SZ"},
               {"XSHG.000300", std::nullopt, "XSHG.000300"},
               {"000300", std::string("INDX"), "000300.SH"},
               {"IF2001.CCFX", std::string("futures"), "IF2001"},
               {"IF2001.CCFX", std::nullopt, "IF2001.CCFX"}};
  for (const Case& c : cases) EXPECT_EQ(feed_->normalize_instryment(c.code, c.ty), c.found) << c.code;
  expect_error([&] { feed_->normalize_instryment("XSHE"); }, ErrorKind::AttributeError);
}

TEST_F(SwiftFeedTest, FieldConversions) {
  host::Dict record{{"a", host::Value(3.9)},          {"b", host::Value(" -12 ")}, {"c", host::Value("x")},
                    {"d", host::Value(std::nan(""))}, {"e", host::Value(7)},       {"f", host::Value("keep")}};
  // Changes the record in place, each value with its own fallback. 3.9 is cut to 3, blanks around
  // " -12 " are ignored, and text that is no number or a NaN takes the fallback. Fields not named,
  // such as "f", stay untouched.
  SwiftFeed::convert_int(record, {{"a", host::Value(0)},
                                  {"b", host::Value(0)},
                                  {"c", host::Value(-1)},
                                  {"d", host::Value(-2)},
                                  {"e", host::Value(0)}});
  EXPECT_EQ(record, (host::Dict{{"a", host::Value(3)},
                                {"b", host::Value(-12)},
                                {"c", host::Value(-1)},
                                {"d", host::Value(-2)},
                                {"e", host::Value(7)},
                                {"f", host::Value("keep")}}));
  // The fallback covers bad values, not absent fields.
  expect_error([&] { SwiftFeed::convert_int(record, {{"missing", host::Value(0)}}); }, ErrorKind::KeyError);
  // Doubles at the edge of the 64-bit range: -2^63 fits exactly, while 1e20 is beyond the maximum
  // of about 9.22e18 and raises instead of taking its fallback.
  host::Dict odd{{"flag", host::Value(true)}, {"huge", host::Value(1e20)}, {"lowest", host::Value(-0x1p63)}};
  SwiftFeed::convert_int(odd, {{"flag", host::Value(0)}, {"lowest", host::Value(0)}});
  EXPECT_EQ(odd.at("flag"), host::Value(1));
  EXPECT_EQ(odd.at("lowest"), host::Value(std::numeric_limits<int64_t>::min()));
  expect_error([&] { SwiftFeed::convert_int(odd, {{"huge", host::Value(0)}}); }, ErrorKind::OverflowError);

  host::Dict rates{{"r", host::Value("12.5")}, {"s", host::Value("n/a")}};
  // 12.5 / 100 gives 0.125. The fallback is stored as given and not divided, so "s" becomes -1.0
  // and not -0.01.
  SwiftFeed::convert_percentage(rates, {{"r", {host::Value(0.0), 100.0}}, {"s", {host::Value(-1.0), 100.0}}});
  EXPECT_EQ(rates, (host::Dict{{"r", host::Value(0.125)}, {"s", host::Value(-1.0)}}));
  expect_error(
      [&] {
        SwiftFeed::convert_percentage(rates, {{"r", {host::Value(0.0), 0.0}}});
      },
      ErrorKind::ZeroDivisionError);
}

// The package's data proxy over the feed, as a module makes it without the run layer:
// instruments, trading dates, count windows and corporate actions come from the feed,
// and bars need a bar maker, which the run installs.
TEST_F(SwiftFeedTest, ADataProxyOverTheFeedAnswersFromIt) {
  corvanta::mod::stock::data::DataProxy proxy(feed_);
  EXPECT_EQ(proxy.instruments("000001.SZ"), feed_->find_instrument("000001.SZ"));
  EXPECT_EQ(proxy.instruments("999999.SZ"), nullptr);
  // The stamp is the shared map itself, so it differs once the map is refreshed.
  EXPECT_EQ(proxy.instruments_stamp(), feed_->instrument_dict());
  EXPECT_EQ(proxy.get_previous_trading_date(at(7)), feed_->get_pre_trade_date(at(7)));
  // The proxy returns the bare values of one field and leaves out paused days, hence the true
  // passed to history_bars: the window covers the 3rd, 7th and 8th.
  EXPECT_EQ(proxy.fast_history("000001.SZ", 3, "1d", "close", at(8)),
            feed_->history_bars(instrument("000001.SZ"), 3, "1d", {"close"}, at(8), true).data.at(0));
  EXPECT_EQ(proxy.may_book_dividends_on(at(7)), feed_->may_book_dividends_on(at(7)));
  EXPECT_EQ(proxy.get_split_by_ex_date("000001.SZ", at(8)), feed_->get_split("000001.SZ", at(8)));
  // An unknown code is a KeyError from the proxy, where the feed raises AttributeError.
  expect_error([&] { proxy.get_prev_close("999999.SZ", at(7), "1d"); }, ErrorKind::KeyError);
  // The code and date are valid; the call fails because no bar maker has been installed.
  expect_error([&] { proxy.get_bar("000001.SZ", ztquant::BarTime(at(7)), "1d"); }, ErrorKind::NotImplementedError);
}

}  // namespace
