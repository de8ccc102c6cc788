// The run's data proxy over the fixture store: bars read their fields straight from the
// table's columns, and a strategy's count window gives the history read's data.
#include "run/feed_bars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "corvanta/mod/stock/bar.hpp"
#include "corvanta/mod/stock/data/swiftfeed.hpp"
#include "host/clock.hpp"
#include "support/backtest_store.hpp"
#include "support/expect_error.hpp"

namespace {

using corvanta::mod::stock::BarObject;
using corvanta::mod::stock::data::BarRoute;
using corvanta::mod::stock::data::DataProxy;
using corvanta::mod::stock::data::SwiftFeed;
using corvanta::run::FeedBarMaker;
using test_support::at;
using ztquant::Adjustment;
constexpr Adjustment kAsStored = Adjustment::NONE;

// A copy's routes would share the original's schemas by address.
static_assert(!std::is_copy_constructible_v<FeedBarMaker> && !std::is_copy_assignable_v<FeedBarMaker>);

// Two bars of one stored row: the same instrument, fields, values and time.
void expect_same_bar(const ztquant::BarPtr& actual, const ztquant::BarPtr& expected) {
  ASSERT_EQ(actual == nullptr, expected == nullptr) << (expected ? "a bar expected" : "no bar expected");
  if (!expected) return;
  auto actual_object = std::dynamic_pointer_cast<const BarObject>(actual);
  auto expected_object = std::dynamic_pointer_cast<const BarObject>(expected);
  ASSERT_NE(actual_object, nullptr);
  ASSERT_NE(expected_object, nullptr);
  EXPECT_EQ(actual_object->instrument(), expected_object->instrument());
  const ztquant::Record& read = actual->data();
  const ztquant::Record& stored = expected->data();
  ASSERT_EQ(read.schema().names(), stored.schema().names());
  for (size_t column = 0; column < stored.size(); ++column) {
    double want = stored.value(column).as_float();
    double got = read.value(column).as_float();
    EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << stored.schema().names()[column];
  }
  EXPECT_EQ(actual->datetime(), expected->datetime());
}

class FeedBarsTest : public testing::Test {
 protected:
  void SetUp() override {
    test_support::write_backtest_store();
    SwiftFeed::reset_instance();
    feed_ = SwiftFeed::instance();
    proxy_ = corvanta::run::feed_proxy(feed_);
  }
  void TearDown() override { SwiftFeed::reset_instance(); }

  std::shared_ptr<SwiftFeed> feed_;
  std::shared_ptr<DataProxy> proxy_;
};

TEST_F(FeedBarsTest, BarsReadEveryStoredFieldOfTheirRow) {
  const std::string code = "000001.SZ";
  for (int day : {2, 3, 6, 7, 9}) {
    SCOPED_TRACE(day);
    ztquant::BarPtr bar = proxy_->get_bar(code, ztquant::BarTime(at(day, 15)), "1d");
    ASSERT_NE(bar, nullptr);
    auto row = feed_->get_bar(*feed_->find_instrument(code), at(day), "1d");
    ASSERT_TRUE(row);
    const ztquant::Record& record = bar->data();
    ASSERT_EQ(record.schema().names(), row->fields());
    for (size_t column = 0; column < row->fields().size(); ++column) {
      double stored = row->value(column);
      double read = record.value(column).as_float();
      EXPECT_TRUE(read == stored || (std::isnan(read) && std::isnan(stored))) << row->fields()[column];
    }
    EXPECT_EQ(bar->datetime(), ztquant::BarTime(at(day)));
    EXPECT_EQ(bar->close(), row->get("close"));
    EXPECT_EQ(bar->is_paused(), day == 6);
  }
  // The bar keeps its table alive once the store lets go of it.
  ztquant::BarPtr kept = proxy_->get_bar(code, ztquant::BarTime(at(9, 15)), "1d");
  feed_->release_bars();
  EXPECT_EQ(kept->close(), 11.5);
  EXPECT_EQ(proxy_->get_bar(code, ztquant::BarTime(at(4, 15)), "1d"), nullptr);
  EXPECT_EQ(proxy_->get_bar("600000.SH", ztquant::BarTime(at(9, 15)), "1d"), nullptr);
  EXPECT_EQ(proxy_->get_bar(code, std::nullopt, "1d"), nullptr);
}

TEST_F(FeedBarsTest, TheCountWindowGivesTheHistoryReadsDataWithoutSuspendedDays) {
  const std::string code = "000001.SZ";
  const auto& stock = *feed_->find_instrument(code);
  struct Case {
    int64_t count;
    const char* frequency;
    int day;
  } cases[] = {{3, "1d", 9}, {10, "1d", 9}, {1, "1d", 6}, {0, "1d", 9}, {2, "2d", 9}, {4, "1m", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frequency) + " " + std::to_string(c.count) + " " + std::to_string(c.day));
    const std::vector<std::string> fields{"close", "volume"};
    auto expected = feed_->history_bars(stock, c.count, c.frequency, fields, at(c.day, 15), true).data;
    EXPECT_EQ(proxy_->fast_history(code, c.count, c.frequency, fields, at(c.day, 15)), expected);
    // One field read alone is its column of the read of the list.
    EXPECT_EQ(proxy_->fast_history(code, c.count, c.frequency, "volume", at(c.day, 15)), expected.at(1));
  }
  // Days 7, 8 and 9: the 6th, suspended, is left out.
  EXPECT_EQ(proxy_->fast_history(code, 3, "1d", "close", at(9, 15)), (std::vector<double>{11.0, 11.2, 11.5}));
  test_support::expect_error([&] { proxy_->fast_history("600000.SH", 3, "1d", "close", at(9, 15)); },
                             host::ErrorKind::KeyError);
}

// The count window keeps what it found for a code; whatever the order of codes,
// frequencies, times and counts, it answers as the history read from scratch does.
TEST_F(FeedBarsTest, TheCountWindowAgreesWithTheHistoryReadInAnyOrder) {
  struct Read {
    const char* code;
    const char* frequency;
    int day;
    int64_t count;
  };
  std::vector<Read> reads;
  // Every window of the stock with a suspended day (the 6th), forth and back a day at a
  // time, so that windows start and end on it.
  for (int day = 1; day <= 10; ++day) {
    for (int64_t count = 0; count <= 6; ++count) reads.push_back({"000001.SZ", "1d", day, count});
  }
  for (int day = 10; day >= 1; --day) reads.push_back({"000001.SZ", "1d", day, 3});
  // Jumps of several rows, other codes between (a fund without a table, a stock with NaN
  // closes, a future) and other frequencies of the same code.
  const Read mixed[] = {{"000001.SZ", "1d", 9, 3}, {"000001.SZ", "1d", 2, 2}, {"150001.SZ", "1d", 9, 2},
                        {"000002.SZ", "1d", 9, 3}, {"000001.SZ", "1m", 6, 4}, {"000001.SZ", "2d", 9, 2},
                        {"000001.SZ", "1d", 8, 4}, {"IF2001", "1d", 8, 2},    {"000002.SZ", "1d", 6, 1},
                        {"000001.SZ", "1m", 3, 2}, {"000001.SZ", "1d", 3, 2}, {"150001.SZ", "1d", 3, 1}};
  for (int round = 0; round < 2; ++round) reads.insert(reads.end(), std::begin(mixed), std::end(mixed));
  const std::vector<std::string> fields{"close", "volume"};
  for (const Read& read : reads) {
    SCOPED_TRACE(std::string(read.code) + " " + read.frequency + " day " + std::to_string(read.day) + " count " +
                 std::to_string(read.count));
    const auto& instrument = *feed_->find_instrument(read.code);
    auto expected = feed_->history_bars(instrument, read.count, read.frequency, fields, at(read.day, 15), true).data;
    auto read_values = proxy_->fast_history(read.code, read.count, read.frequency, fields, at(read.day, 15));
    // NaN closes are stored: the values are compared as texts.
    EXPECT_EQ(testing::PrintToString(read_values), testing::PrintToString(expected));
    // The strategy API's view of each field holds the same values.
    for (size_t field = 0; field < fields.size(); ++field) {
      std::span<const double> view =
          proxy_->history_bars(read.code, read.count, read.frequency, fields[field], at(read.day, 15), kAsStored);
      EXPECT_EQ(testing::PrintToString(std::vector<double>(view.begin(), view.end())),
                testing::PrintToString(expected.at(field)))
          << fields[field];
    }
    // Adjusted back to the day read, as the history read adjusts "pre" to that day, and
    // "post" as it adjusts forward.
    for (const auto& [adjustment, fq] : {std::pair{Adjustment::PRE, "pre"}, std::pair{Adjustment::POST, "post"}}) {
      auto adjusted = feed_->history_bars(instrument, read.count, read.frequency, fields, at(read.day, 15), true, false,
                                          std::string(fq), at(read.day, 15));
      for (size_t field = 0; field < fields.size(); ++field) {
        std::span<const double> view =
            proxy_->history_bars(read.code, read.count, read.frequency, fields[field], at(read.day, 15), adjustment);
        EXPECT_EQ(testing::PrintToString(std::vector<double>(view.begin(), view.end())),
                  testing::PrintToString(adjusted.data.at(field)))
            << fq << " " << fields[field];
      }
    }
  }
}

// A strategy reads one window a day at a time, each read one row on from the last: the
// window moves on in place, and is read anew where a suspended day (the 6th) or an
// ex-date (the 8th's and the 9th's, for prices adjusted "pre") comes into it, or where a
// read goes back or asks another count. A run adjusts to the day read; an origin days
// ahead brings an ex-date in while the window's rows stay clear of it.
TEST_F(FeedBarsTest, AWindowReadDayByDayAgreesWithTheHistoryRead) {
  struct Read {
    int day;
    int64_t count;
  };
  std::vector<std::vector<Read>> walks;
  // Every day, then every other day: the 7th to the 9th is two rows on.
  for (const int step : {1, 2}) {
    for (const int64_t count : {1, 2, 3}) {
      std::vector<Read>& walk = walks.emplace_back();
      for (int day = 1; day <= 10; day += step) walk.push_back({day, count});
    }
  }
  walks.push_back({{7, 1}, {3, 1}, {7, 1}, {8, 3}, {9, 3}, {9, 1}});
  const std::string code = "000001.SZ";
  const auto& stock = *feed_->find_instrument(code);
  for (const auto& [adjustment, fq] : {std::pair<Adjustment, std::optional<std::string>>{kAsStored, std::nullopt},
                                       std::pair<Adjustment, std::optional<std::string>>{Adjustment::PRE, "pre"}}) {
    for (const int lead : {0, 5}) {
      for (const std::vector<Read>& walk : walks) {
        for (const char* field : {"close", "volume"}) {
          for (const Read& read : walk) {
            SCOPED_TRACE(std::string(fq.value_or("as stored")) + " " + field + " count " + std::to_string(read.count) +
                         " day " + std::to_string(read.day) + " origin " + std::to_string(read.day + lead));
            const host::Timestamp end = at(read.day, 15);
            const host::Timestamp origin = at(read.day + lead, 15);
            auto expected =
                feed_->history_bars(stock, read.count, "1d", {field}, end, true, false, fq, origin).data.at(0);
            std::span<const double> view =
                feed_->recent_window(code, read.count, "1d", field, end, adjustment, origin);
            EXPECT_EQ(std::vector<double>(view.begin(), view.end()), expected);
          }
        }
      }
    }
  }
}

// A daily window asked again later in its day, as a minute run asks it at every minute,
// is the one given before; any other count, day or adjustment gives its own window.
TEST_F(FeedBarsTest, TheDailyWindowAskedAgainTheSameDayIsTheOneGivenBefore) {
  struct Read {
    int day;
    int hour;
    int64_t count;
    Adjustment adjustment;
  };
  // The 9th's split scales the days before it; the 6th is suspended. Some are asked twice
  // at one time, which gives the window kept from the first.
  const Read reads[] = {{9, 10, 3, Adjustment::PRE},  {9, 14, 3, Adjustment::PRE}, {9, 14, 3, Adjustment::PRE},
                        {9, 14, 2, Adjustment::PRE},  {8, 14, 2, Adjustment::PRE}, {8, 10, 2, kAsStored},
                        {8, 11, 2, kAsStored},        {8, 11, 2, kAsStored},       {9, 11, 2, kAsStored},
                        {9, 13, 2, Adjustment::PRE},  {7, 10, 3, Adjustment::PRE}, {7, 14, 3, Adjustment::PRE},
                        {7, 14, 3, Adjustment::POST}, {7, 14, 3, Adjustment::PRE}, {7, 15, 3, Adjustment::PRE}};
  const std::string code = "000001.SZ";
  const auto& stock = *feed_->find_instrument(code);
  std::optional<Read> before;
  std::span<const double> given;
  for (const Read& read : reads) {
    SCOPED_TRACE("day " + std::to_string(read.day) + " hour " + std::to_string(read.hour) + " count " +
                 std::to_string(read.count));
    const host::Timestamp when = at(read.day, read.hour);
    const std::optional<std::string> fq = read.adjustment == kAsStored         ? std::nullopt
                                          : read.adjustment == Adjustment::PRE ? std::optional<std::string>("pre")
                                                                               : std::optional<std::string>("post");
    auto expected = feed_->history_bars(stock, read.count, "1d", {"close"}, when, true, false, fq, when).data.at(0);
    std::span<const double> view = proxy_->history_bars(code, read.count, "1d", "close", when, read.adjustment);
    EXPECT_EQ(std::vector<double>(view.begin(), view.end()), expected);
    if (before && before->day == read.day && before->count == read.count && before->adjustment == read.adjustment) {
      EXPECT_EQ(view.data(), given.data());
    }
    before = read;
    given = view;
  }
}

// A window without a suspended day is a view of the stored column itself: the next day's
// window is the same storage one value on. One with a suspended day is copied, into room
// of its own for the code and field, which a later read of another field leaves alone.
TEST_F(FeedBarsTest, TheHistoryViewReadsTheStoredColumnInPlace) {
  const std::string code = "000001.SZ";
  // Days 7 and 8, then 8 and 9: no suspended day in either.
  std::span<const double> day8 = proxy_->history_bars(code, 2, "1d", "close", at(8, 15), kAsStored);
  std::span<const double> day9 = proxy_->history_bars(code, 2, "1d", "close", at(9, 15), kAsStored);
  ASSERT_EQ(day9.size(), 2u);
  EXPECT_EQ(day9.data(), day8.data() + 1);
  EXPECT_EQ(std::vector<double>(day9.begin(), day9.end()), (std::vector<double>{11.2, 11.5}));
  // Days 5 and 7, the 6th left out.
  std::span<const double> closes = proxy_->history_bars(code, 2, "1d", "close", at(7, 15), kAsStored);
  std::span<const double> volumes = proxy_->history_bars(code, 2, "1d", "volume", at(7, 15), kAsStored);
  const auto& stock = *feed_->find_instrument(code);
  auto expected = feed_->history_bars(stock, 2, "1d", {"close", "volume"}, at(7, 15), true).data;
  EXPECT_EQ(std::vector<double>(closes.begin(), closes.end()), expected.at(0));
  EXPECT_EQ(std::vector<double>(volumes.begin(), volumes.end()), expected.at(1));
  // Adjusted, a window stays in place where no ex-date falls after its first day: the 8th
  // alone, read on the 8th, its ex-date; read on the 9th, the split of the 9th scales it,
  // in room of its own.
  std::span<const double> on_ex_date = proxy_->history_bars(code, 1, "1d", "close", at(8, 15), Adjustment::PRE);
  EXPECT_EQ(on_ex_date.data(), day8.data() + 1);
  std::span<const double> across = proxy_->history_bars(code, 2, "1d", "close", at(9, 15), Adjustment::PRE);
  ASSERT_EQ(across.size(), 2u);
  EXPECT_NE(across.data(), day9.data());
  EXPECT_EQ(across[1], 11.5);
  EXPECT_LT(across[0], 11.2);
}

// What the count window keeps goes with the store's tables and the feed's instrument
// map: a released table is read again, a renewed map is looked up again at the next
// time read, or at once when another reader of the feed had it renewed.
TEST_F(FeedBarsTest, TheCountWindowReadsAgainWhatTheFeedRenews) {
  host::ManualClock clock(at(6, 10));
  host::ClockOverride in_force(clock);
  // A stock of the fixture without a daily table.
  const std::string code = "100001.SH";
  const std::string instruments = test_support::backtest_root() + "/instruments.pk";
  const std::string table = test_support::dataset_folder("daily") + "/" + code;
  struct Restore {
    std::string instruments;
    std::string table;
    ~Restore() {
      corvanta::mod::stock::data::write_instruments(instruments, test_support::fixture_instruments());
      std::filesystem::remove_all(table);
    }
  } restore{instruments, table};
  // Each read a minute after the last, all after the table's last day.
  int minute = 0;
  auto closes = [&] { return proxy_->fast_history(code, 2, "1d", "close", at(9, 15, minute++)); };
  auto write_closes = [&](double last) {
    test_support::write_rows("daily", code,
                             {{{"trade_date", test_support::ns_at(8)}, {"close", 7.0}},
                              {{"trade_date", test_support::ns_at(9)}, {"close", last}}});
  };
  using Values = std::vector<double>;
  EXPECT_EQ(closes(), Values{});

  // The table in memory is the store's until it lets go of it.
  write_closes(7.5);
  EXPECT_EQ(closes(), Values{});
  feed_->release_bars();
  EXPECT_EQ(closes(), (Values{7.0, 7.5}));
  write_closes(8.5);
  feed_->release_bars();
  EXPECT_EQ(closes(), (Values{7.0, 8.5}));

  // A code dropped from the instrument file is gone once the map's lifetime ends.
  std::vector<host::Dict> without;
  for (const host::Dict& record : test_support::fixture_instruments()) {
    if (record.at("order_book_id").as_str() != code) without.push_back(record);
  }
  corvanta::mod::stock::data::write_instruments(instruments, without);
  EXPECT_EQ(closes(), (Values{7.0, 8.5}));
  clock.advance(28'801);
  // Another read of the time last read keeps its map, until another reader of the feed
  // has it renewed: then the read takes the new map at once.
  --minute;
  EXPECT_EQ(closes(), (Values{7.0, 8.5}));
  EXPECT_EQ(feed_->find_instrument(code), nullptr);
  --minute;
  test_support::expect_error(closes, host::ErrorKind::KeyError);
  test_support::expect_error(closes, host::ErrorKind::KeyError);
  corvanta::mod::stock::data::write_instruments(instruments, test_support::fixture_instruments());
  clock.advance(28'801);
  EXPECT_EQ(closes(), (Values{7.0, 8.5}));
}

TEST_F(FeedBarsTest, ARouteReadsWhatInstrumentBarReads) {
  using Time = std::optional<ztquant::BarTime>;
  auto daily = [](std::initializer_list<int> days) {
    std::vector<Time> times;
    for (int day : days) {
      times.emplace_back(ztquant::BarTime(at(day, 9, 31)));
      times.emplace_back(ztquant::BarTime(at(day, 15)));
    }
    return times;
  };
  struct Case {
    const char* code;
    const char* frequency;
    std::vector<Time> times;
    size_t stored;  // how many of the times have a bar
  };
  // Days 1, 4, 5 and 10 have no bar anywhere; 000002.SZ has stored NaN closes.
  const Case cases[] = {
      {"000001.SZ", "1d", daily({1, 2, 3, 4, 6, 7, 8, 9, 10}), 12},
      {"000002.SZ", "1d", daily({3, 6, 7, 8, 9}), 6},
      {"IF2001", "1d", daily({2, 3, 6, 7, 8, 9}), 6},
      {"100001.SH", "1d", daily({3, 6}), 0},
      {"000001.SZ",
       "1m",
       {ztquant::BarTime(at(3, 9, 31)), ztquant::BarTime(at(3, 9, 32)), ztquant::BarTime(at(3, 9, 33)),
        ztquant::BarTime(at(3, 15)), ztquant::BarTime(at(6, 9, 31)), ztquant::BarTime(at(6, 9, 33)),
        ztquant::BarTime(at(6, 15)), ztquant::BarTime(at(7, 9, 31))},
       5},
      {"IF2001", "1m", {ztquant::BarTime(at(3, 9, 31))}, 0},
  };
  for (const Case& c : cases) {
    auto instrument = proxy_->instruments(c.code);
    ASSERT_NE(instrument, nullptr) << c.code;
    std::shared_ptr<const BarRoute> route = proxy_->bar_route(instrument, c.frequency);
    ASSERT_NE(route, nullptr);
    size_t found = 0;
    for (const Time& time : c.times) {
      SCOPED_TRACE(std::string(c.code) + " " + c.frequency + " " + time->py_str());
      ztquant::BarPtr expected = proxy_->instrument_bar(instrument, time, c.frequency);
      expect_same_bar(route->bar_at(time, nullptr), expected);
      found += expected != nullptr;
    }
    EXPECT_EQ(route->bar_at(std::nullopt, nullptr), nullptr);
    EXPECT_EQ(found, c.stored) << c.code << " " << c.frequency;
  }
}

TEST_F(FeedBarsTest, ARouteFailsAsInstrumentBarDoesWithoutAStore) {
  auto stock = proxy_->instruments("000001.SZ");
  test_support::expect_error([&] { proxy_->instrument_bar(stock, ztquant::BarTime(at(3, 15)), "1w"); },
                             host::ErrorKind::NotImplementedError);
  test_support::expect_error([&] { proxy_->bar_route(stock, "1w"); }, host::ErrorKind::NotImplementedError);
}

TEST_F(FeedBarsTest, ARouteGivesItsLastBarAgainForTheSameStoredRow) {
  auto stock = proxy_->instruments("000001.SZ");
  std::shared_ptr<const BarRoute> daily = proxy_->bar_route(stock, "1d");
  ztquant::BarPtr day = daily->bar_at(ztquant::BarTime::named(at(3, 9, 25), "open_auction"), nullptr);
  ASSERT_NE(day, nullptr);
  for (host::Timestamp later : {at(3, 9, 31), at(3, 14, 59), at(3, 15)}) {
    EXPECT_EQ(daily->bar_at(ztquant::BarTime(later), day), day) << later.py_str();
  }
  // A bar held elsewhere as well stays as it is: the next day's is a new one.
  ztquant::BarPtr held_elsewhere = day;
  ztquant::BarPtr next = daily->bar_at(ztquant::BarTime(at(6, 9, 31)), day);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, day);
  expect_same_bar(next, proxy_->instrument_bar(stock, ztquant::BarTime(at(6, 9, 31)), "1d"));
  EXPECT_EQ(next->close(), 10.8);
  EXPECT_EQ(next->datetime(), ztquant::BarTime(at(6)));
  EXPECT_EQ(day->datetime(), ztquant::BarTime(at(3))) << "the bar given again is unchanged";
  held_elsewhere.reset();
  // A day without a bar, and then the day after it.
  EXPECT_EQ(daily->bar_at(ztquant::BarTime(at(5, 15)), next), nullptr);
  EXPECT_EQ(daily->bar_at(ztquant::BarTime(at(6, 15)), next), next);
  expect_same_bar(daily->bar_at(ztquant::BarTime(at(7, 15)), next),
                  proxy_->instrument_bar(stock, ztquant::BarTime(at(7, 15)), "1d"));

  // Minute bars: the same minute asked again, then the next minute.
  std::shared_ptr<const BarRoute> minutes = proxy_->bar_route(stock, "1m");
  ztquant::BarPtr minute = minutes->bar_at(ztquant::BarTime(at(3, 9, 31)), nullptr);
  ASSERT_NE(minute, nullptr);
  EXPECT_EQ(minutes->bar_at(ztquant::BarTime::named(at(3, 9, 31), "bar"), minute), minute);
  ztquant::BarPtr minute_kept = minute;
  ztquant::BarPtr following = minutes->bar_at(ztquant::BarTime(at(3, 9, 32)), minute);
  ASSERT_NE(following, nullptr);
  EXPECT_NE(following, minute);
  EXPECT_EQ(following->close(), 10.7);
}

// A last bar passed as the caller's only hold on it is made the new time's bar in place:
// it reads as a new bar of that row would, and the route goes on from it as from a bar
// it made.
TEST_F(FeedBarsTest, ARouteRenewsALastBarThatNothingElseHolds) {
  using Time = std::optional<ztquant::BarTime>;
  struct Case {
    const char* frequency;
    Time first;
    Time next;
    Time again;  // a later time of the next bar's span
  };
  const Case cases[] = {
      {"1d", ztquant::BarTime(at(3, 15)), ztquant::BarTime(at(6, 9, 31)), ztquant::BarTime(at(6, 15))},
      {"1m", ztquant::BarTime(at(3, 9, 31)), ztquant::BarTime(at(3, 9, 32)),
       ztquant::BarTime::named(at(3, 9, 32), "bar")},
  };
  auto stock = proxy_->instruments("000001.SZ");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    std::shared_ptr<const BarRoute> route = proxy_->bar_route(stock, c.frequency);
    ztquant::BarPtr bar = route->bar_at(c.first, nullptr);
    ASSERT_NE(bar, nullptr);
    const ztquant::AbstractBar* address = bar.get();
    ztquant::BarPtr renewed = route->bar_at(c.next, bar);
    bar.reset();
    ASSERT_EQ(renewed.get(), address) << "no new bar is made";
    ztquant::BarPtr expected = proxy_->instrument_bar(stock, c.next, c.frequency);
    expect_same_bar(renewed, expected);
    EXPECT_EQ(renewed->datetime(), expected->datetime());
    EXPECT_TRUE(route->span_of(renewed).holds(c.again->timestamp().ns()));
    EXPECT_EQ(route->bar_at(c.again, renewed), renewed);
    EXPECT_FALSE(route->span_of(renewed).holds(c.first->timestamp().ns()));
  }
}

// Moving a bar to a later time: the caller's only hold stays on the same bar, moved to
// the new row, with no hold taken or let go; a bar held elsewhere is left to its holder
// and the caller's hold passes to a new bar; a day without a bar leaves the hold alone.
// A move gives the times at which the route gives the moved bar again.
TEST_F(FeedBarsTest, ARouteMovesTheCallersBarInPlace) {
  auto stock = proxy_->instruments("000001.SZ");
  std::shared_ptr<const BarRoute> daily = proxy_->bar_route(stock, "1d");
  ztquant::BarPtr bar;
  ASSERT_TRUE(daily->move_to(ztquant::BarTime(at(3, 15)), bar));
  const ztquant::AbstractBar* first = bar.get();
  ASSERT_NE(first, nullptr);

  std::optional<corvanta::mod::stock::data::BarSpan> span = daily->move_to(ztquant::BarTime(at(6, 9, 31)), bar);
  ASSERT_TRUE(span);
  EXPECT_EQ(bar.get(), first) << "no new bar is made";
  EXPECT_EQ(bar.use_count(), 1);
  expect_same_bar(bar, proxy_->instrument_bar(stock, ztquant::BarTime(at(6, 9, 31)), "1d"));
  EXPECT_EQ(bar->datetime(), ztquant::BarTime(at(6)));
  EXPECT_TRUE(span->holds(at(6, 15).ns()));
  EXPECT_EQ(span->first, daily->span_of(bar).first);
  EXPECT_EQ(span->last, daily->span_of(bar).last);

  EXPECT_FALSE(daily->move_to(ztquant::BarTime(at(5, 15)), bar));
  EXPECT_EQ(bar.get(), first);

  ztquant::BarPtr held_elsewhere = bar;
  span = daily->move_to(ztquant::BarTime(at(7, 15)), bar);
  ASSERT_TRUE(span);
  EXPECT_TRUE(span->holds(at(7, 15).ns())) << "the new bar's span";
  EXPECT_NE(bar, held_elsewhere);
  EXPECT_EQ(held_elsewhere->datetime(), ztquant::BarTime(at(6))) << "the other holder's bar is unchanged";
  expect_same_bar(bar, proxy_->instrument_bar(stock, ztquant::BarTime(at(7, 15)), "1d"));
  EXPECT_FALSE(daily->move_to(std::nullopt, bar));
}

// A route names the times at which it gives its last bar again: a daily bar's whole day,
// a minute bar's own minute; any other bar has none.
TEST_F(FeedBarsTest, ARouteNamesTheTimesOfItsLastBar) {
  using corvanta::mod::stock::data::BarSpan;
  auto stock = proxy_->instruments("000001.SZ");
  std::shared_ptr<const BarRoute> daily = proxy_->bar_route(stock, "1d");
  std::shared_ptr<const BarRoute> minutes = proxy_->bar_route(stock, "1m");
  ztquant::BarPtr day = daily->bar_at(ztquant::BarTime(at(3, 9, 31)), nullptr);
  ztquant::BarPtr minute = minutes->bar_at(ztquant::BarTime(at(3, 9, 31)), nullptr);
  ASSERT_NE(day, nullptr);
  ASSERT_NE(minute, nullptr);
  struct Case {
    const char* name;
    const BarRoute& route;
    ztquant::BarPtr bar;
    host::Timestamp first;
    host::Timestamp last;
  } cases[] = {{"daily", *daily, day, at(3), host::Timestamp::from_ns(at(4).ns() - 1)},
               {"minute", *minutes, minute, at(3, 9, 31), at(3, 9, 31)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarSpan span = c.route.span_of(c.bar);
    EXPECT_EQ(span.first, c.first.ns());
    EXPECT_EQ(span.last, c.last.ns());
    for (int64_t inside : {span.first, span.last})
      EXPECT_EQ(c.route.bar_at(ztquant::BarTime(host::Timestamp::from_ns(inside)), c.bar), c.bar);
    EXPECT_NE(c.route.bar_at(ztquant::BarTime(host::Timestamp::from_ns(span.last + 1)), c.bar), c.bar);
  }
  BarSpan none = daily->span_of(minute);
  EXPECT_GT(none.first, none.last) << "not the route's bar";
  ASSERT_NE(daily->bar_at(ztquant::BarTime(at(6, 15)), day), day);
  BarSpan replaced = daily->span_of(day);
  EXPECT_GT(replaced.first, replaced.last) << "no longer its last bar";
}

// Only the bar the route gave last is given again: another route's bar of the same day
// belongs to another instrument.
TEST_F(FeedBarsTest, ARouteDoesNotGiveAnotherRoutesBar) {
  auto first = proxy_->instruments("000001.SZ");
  auto second = proxy_->instruments("000002.SZ");
  std::shared_ptr<const BarRoute> first_route = proxy_->bar_route(first, "1d");
  std::shared_ptr<const BarRoute> second_route = proxy_->bar_route(second, "1d");
  ztquant::BarPtr own = second_route->bar_at(ztquant::BarTime(at(6, 9, 31)), nullptr);
  ztquant::BarPtr other = first_route->bar_at(ztquant::BarTime(at(6, 9, 31)), nullptr);
  for (const ztquant::BarPtr& previous : {other, ztquant::BarPtr()}) {
    ztquant::BarPtr bar = second_route->bar_at(ztquant::BarTime(at(6, 15)), previous);
    EXPECT_NE(bar, other);
    expect_same_bar(bar, own);
  }
}

// A route's last bar, once dropped, may not come back as another bar made in its place:
// the bar made next (here another route's, of the same day) is not taken for it.
TEST_F(FeedBarsTest, ARouteDoesNotTakeANewBarForItsDroppedLastOne) {
  auto first = proxy_->instruments("000001.SZ");
  auto second = proxy_->instruments("000002.SZ");
  std::shared_ptr<const BarRoute> first_route = proxy_->bar_route(first, "1d");
  std::shared_ptr<const BarRoute> second_route = proxy_->bar_route(second, "1d");
  const void* dropped = first_route->bar_at(ztquant::BarTime(at(6, 9, 31)), nullptr).get();
  ztquant::BarPtr other = second_route->bar_at(ztquant::BarTime(at(6, 9, 31)), nullptr);
  EXPECT_NE(static_cast<const void*>(other.get()), dropped) << "the dropped bar's memory was reused";
  ztquant::BarPtr bar = first_route->bar_at(ztquant::BarTime(at(6, 15)), other);
  EXPECT_NE(bar, other);
  expect_same_bar(bar, proxy_->instrument_bar(first, ztquant::BarTime(at(6, 15)), "1d"));
}

TEST_F(FeedBarsTest, ARouteReadsItsTableAgainAfterTheStoreLetsGo) {
  auto stock = proxy_->instruments("000001.SZ");
  std::shared_ptr<const BarRoute> route = proxy_->bar_route(stock, "1d");
  std::weak_ptr<const corvanta::mod::stock::data::BarTable> table =
      feed_->bar_store_for(*stock, "1d").get_bars("000001.SZ", 0);
  ztquant::BarPtr kept = route->bar_at(ztquant::BarTime(at(2, 15)), nullptr);
  expect_same_bar(kept, proxy_->instrument_bar(stock, ztquant::BarTime(at(2, 15)), "1d"));

  // A bar held across the release keeps its table, and is given again.
  feed_->release_bars();
  EXPECT_FALSE(table.expired());
  EXPECT_EQ(route->bar_at(ztquant::BarTime(at(2, 9, 31)), kept), kept);
  ztquant::BarPtr next = route->bar_at(ztquant::BarTime(at(3, 15)), kept);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->close(), 10.8);
  EXPECT_EQ(next->datetime(), ztquant::BarTime(at(3)));

  // Once no bar holds it, the route does not keep the table alive either.
  kept.reset();
  next.reset();
  feed_->release_bars();
  EXPECT_TRUE(table.expired()) << "the route holds its table weakly";
  for (int day : {2, 7, 9}) {
    SCOPED_TRACE(day);
    ztquant::BarPtr bar = route->bar_at(ztquant::BarTime(at(day, 15)), nullptr);
    expect_same_bar(bar, proxy_->instrument_bar(stock, ztquant::BarTime(at(day, 15)), "1d"));
  }
  ztquant::BarPtr last = route->bar_at(ztquant::BarTime(at(9, 15)), nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->close(), 11.5);
  EXPECT_EQ(route->bar_at(ztquant::BarTime(at(4, 15)), nullptr), nullptr);
}

// A minute run's period read in slices of two days, each from a day before it: the 3rd
// and the 6th, the fixture's minute days, lie in different slices, and the second slice's
// table starts on the 4th, after the bars of the 3rd.
class FeedBarsSlicesTest : public FeedBarsTest {
 protected:
  void SetUp() override {
    FeedBarsTest::SetUp();
    constexpr int64_t kDay = int64_t{86'400} * 1'000'000'000;
    feed_->set_bar_period("1m", {at(3).ns(), at(7).ns() - 1}, {2 * kDay, kDay});
  }
  const corvanta::mod::stock::data::StockColVault& store() const {
    return feed_->bar_store_for(*feed_->find_instrument(code_), "1m");
  }
  std::vector<double> window(int64_t count, host::Timestamp end) const {
    std::span<const double> values = proxy_->history_bars(code_, count, "1m", "close", end, kAsStored);
    return {values.begin(), values.end()};
  }

  const std::string code_ = "000001.SZ";
};

// A route whose last bar is held elsewhere, so that the bar keeps the first slice's table
// alive, still finds the next slice's bar: it reads the table the store moved on to. A
// bar behind the slice comes from the whole table.
TEST_F(FeedBarsSlicesTest, ARouteFindsItsTableInTheNextSlice) {
  auto stock = proxy_->instruments(code_);
  std::shared_ptr<const BarRoute> route = proxy_->bar_route(stock, "1m");
  ztquant::BarPtr first = route->bar_at(ztquant::BarTime(at(3, 15)), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->close(), 10.8);
  const ztquant::BarPtr held_elsewhere = first;
  const uint64_t releases = store().releases();
  ztquant::BarPtr next = route->bar_at(ztquant::BarTime(at(6, 9, 31)), first);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->close(), 10.8);
  EXPECT_EQ(next->datetime(), ztquant::BarTime(at(6, 9, 31)));
  EXPECT_GT(store().releases(), releases) << "the route's read moved the store on";
  EXPECT_TRUE(store().in_period(at(6, 9, 31).ns()));
  EXPECT_EQ(first->close(), 10.8) << "the held bar is unchanged";
  ztquant::BarPtr following = route->bar_at(ztquant::BarTime(at(6, 9, 32)), next);
  ASSERT_NE(following, nullptr);
  EXPECT_EQ(following->close(), 10.9);
  ztquant::BarPtr behind = route->bar_at(ztquant::BarTime(at(3, 9, 32)), nullptr);
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(behind->close(), 10.7);
  EXPECT_TRUE(store().in_period(at(6, 9, 31).ns())) << "a read behind moves nothing";
}

// A window read past the slice in memory moves the store on and reads, in place, the next
// slice's table; one that reaches back past that table's first bar, or lies behind the
// slice, reads the whole table.
TEST_F(FeedBarsSlicesTest, AWindowFindsItsTableInTheNextSlice) {
  using Values = std::vector<double>;
  EXPECT_EQ(window(2, at(3, 15)), (Values{10.7, 10.8}));
  const uint64_t releases = store().releases();
  EXPECT_EQ(window(2, at(6, 9, 32)), (Values{10.8, 10.9}));
  EXPECT_GT(store().releases(), releases);
  EXPECT_TRUE(store().in_period(at(6, 9, 32).ns()));
  std::span<const double> view = proxy_->history_bars(code_, 2, "1m", "close", at(6, 9, 33), kAsStored);
  const corvanta::mod::stock::data::BarTable& table = *store().table_of(code_);
  std::span<const double> closes = table.column(*table.column_of("close"));
  EXPECT_TRUE(view.data() >= closes.data() && view.data() + view.size() <= closes.data() + closes.size())
      << "the view lies in the slice's table";
  EXPECT_EQ(window(3, at(6, 9, 32)), (Values{10.8, 10.8, 10.9})) << "back past the slice's first bar";
  EXPECT_EQ(window(2, at(3, 15)), (Values{10.7, 10.8})) << "behind the slice";
  EXPECT_TRUE(store().in_period(at(6, 9, 32).ns()));
}

TEST_F(FeedBarsTest, TheInstrumentStampIsTheFeedsMapUntilItIsReadAnew) {
  host::ManualClock clock(at(6, 10));
  host::ClockOverride in_force(clock);
  std::shared_ptr<const void> first = proxy_->instruments_stamp();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, std::static_pointer_cast<const void>(feed_->instrument_dict()));
  clock.advance(28'800);
  EXPECT_EQ(proxy_->instruments_stamp(), first);
  clock.advance(1);
  EXPECT_NE(proxy_->instruments_stamp(), first);
}

// A daily bar map over the program's routes: the events of one day share the day's bar,
// the next trading day has its own, as a bar read anew gives it.
TEST_F(FeedBarsTest, ADailyBarMapGivesTheDaysBarThroughTheDay) {
  corvanta::mod::stock::BarMap map(*proxy_, "1d");
  map.update_dt(ztquant::BarTime::named(at(3, 9, 25), "open_auction"));
  ztquant::BarPtr day = map["000001.SZ"];
  ASSERT_NE(day, nullptr);
  for (host::Timestamp later : {at(3, 9, 31), at(3, 15), at(3, 23, 59)}) {
    map.update_dt(ztquant::BarTime(later));
    EXPECT_EQ(map["000001.SZ"], day) << later.py_str();
  }
  map.update_dt(ztquant::BarTime(at(6, 9, 31)));
  ztquant::BarPtr next = map["000001.SZ"];
  EXPECT_NE(next, day);
  expect_same_bar(next, proxy_->instrument_bar(proxy_->instruments("000001.SZ"), ztquant::BarTime(at(6, 15)), "1d"));
  EXPECT_EQ(next->close(), 10.8);
}

// A bar only lent by the map becomes the next day's bar in place. One whose hold was
// handed out keeps its day for good: a holder that let go but kept a weak pointer, to
// the bar or to its record, finds it gone, not the next day's.
TEST_F(FeedBarsTest, ABarMapRenewsOnlyTheBarsItLent) {
  using corvanta::mod::stock::BarObject;
  const std::string code = "000001.SZ";
  struct Case {
    const char* name;
    std::function<std::weak_ptr<const void>(const corvanta::mod::stock::BarMap&)> hold;  // null: lent only
  } cases[] = {
      {"lent", nullptr},
      {"the bar", [&](const auto& map) { return std::weak_ptr<const void>(map[code]); }},
      {"its record",
       [&](const auto& map) {
         const auto& bar = dynamic_cast<const BarObject&>(*map.borrow(code));
         auto record = std::get<std::shared_ptr<const ztquant::Record>>(bar.stored_field("_data"));
         return std::weak_ptr<const void>(record);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvanta::mod::stock::BarMap map(*proxy_, "1d");
    map.update_dt(ztquant::BarTime(at(3, 15)));
    const ztquant::AbstractBar* day = &*map.borrow(code);
    std::weak_ptr<const void> kept = c.hold ? c.hold(map) : std::weak_ptr<const void>();
    map.update_dt(ztquant::BarTime(at(6, 15)));
    const ztquant::AbstractBar& next = *map.borrow(code);
    EXPECT_EQ(next.close(), 10.8);
    EXPECT_EQ(next.datetime(), ztquant::BarTime(at(6)));
    if (!c.hold) {
      EXPECT_EQ(&next, day) << "renewed in place";
    } else {
      EXPECT_TRUE(kept.expired());
    }
  }
}

// The cash of a dividend by its book-closure date, a whole number as much as a fraction.
TEST_F(FeedBarsTest, TheDividendOfABookClosureDateIsItsCashBeforeTax) {
  EXPECT_EQ(proxy_->get_dividend_by_book_date("000001.SZ", at(7)), 0.2);
  EXPECT_FALSE(proxy_->get_dividend_by_book_date("000001.SZ", at(8)));
  corvanta::mod::stock::data::write_dividends(test_support::backtest_root() + "/dividends.pk",
                                              {host::Dict{{"order_book_id", host::Value("000002.SZ")},
                                                          {"ex_date", host::Value("2020-01-08")},
                                                          {"book_closure_date", host::Value("2020-01-07")},
                                                          {"dividend_cash_before_tax", host::Value(int64_t{1})}}},
                                              {}, {});
  SwiftFeed::reset_instance();
  EXPECT_EQ(corvanta::run::feed_proxy(SwiftFeed::instance())->get_dividend_by_book_date("000002.SZ", at(7)), 1.0);
}

}  // namespace
