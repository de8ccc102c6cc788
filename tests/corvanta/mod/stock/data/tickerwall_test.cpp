/*
 * Checks what TickerWall answers about one instrument, using a bar map that holds one fake bar and
 * a data source that returns one fixed record. A test calls start() to build a new run, moves the
 * map's time with update_dt and then reads prices through the board. Bar and source hold different
 * numbers (open 10.0 against 20.0, close 10.5 against 21.0), so a result tells which of the two it
 * came from. The source also logs its requests, which lets tests check the time, frequency and
 * offset asked for, or that nothing was asked.
 */
#include "corvanta/mod/stock/data/tickerwall.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_bars.hpp"
#include "support/fake_env.hpp"

namespace {

using corvanta::mod::stock::data::TickerWall;
using test_support::FakeBar;
using test_support::FakeBarMap;
using test_support::FakeEnv;
using test_support::make_record;
using test_support::market_data_run;

constexpr const char* kId = "000001.SZ";

host::Timestamp at(int hour, int minute) { return host::Timestamp::of(2020, 1, 3, hour, minute); }

class TickerWallTest : public ::testing::Test {
 protected:
  void start(const std::string& frequency) {
    // The old board goes before its run, and the old run before the new one is made. Assignment
    // alone would construct the new FakeEnv while the old one still existed.
    board.reset();
    run.reset();
    run = std::make_unique<FakeEnv>(market_data_run(frequency));
    map = std::make_shared<FakeBarMap>();
    run->env.bar_dict = map;
    bar = std::make_shared<FakeBar>(make_record({{"a1_p", 10.51}}));
    bar->open_price = 10.0;
    bar->close_price = 10.5;
    bar->last_price = 10.5;
    bar->limit_up = 11.0;
    bar->limit_down = 9.0;
    bar->settle_price = 10.2;
    bar->previous_close = 10.1;
    map->bars[kId] = bar;
    run->source->offset_bar = {{"open", 20.0}, {"close", 21.0}};
    board = std::make_unique<TickerWall>();
  }
  // The reference points into the current run's log, so use it before the next start() destroys
  // that run.
  const test_support::OffsetBarsCall& only_offset_call() const {
    EXPECT_EQ(run->source->offset_calls.size(), 1u);
    return run->source->offset_calls.back();
  }

  std::unique_ptr<FakeEnv> run;
  std::shared_ptr<FakeBarMap> map;
  std::shared_ptr<FakeBar> bar;
  std::unique_ptr<TickerWall> board;
};

TEST_F(TickerWallTest, BeforeTheFirstBar) {
  start("1m");
  // The bar is already in the map, but without update_dt there is no current time, so prices are
  // unknown. The check needs isnan because NaN does not compare equal even to itself.
  for (auto get : {&TickerWall::get_last_price, &TickerWall::get_open_price, &TickerWall::get_close_price,
                   &TickerWall::get_prev_close_price, &TickerWall::get_settle_price, &TickerWall::get_limit_up,
                   &TickerWall::get_limit_down, &TickerWall::get_next_open}) {
    EXPECT_TRUE(std::isnan(((*board).*get)(kId)));
  }
  EXPECT_EQ(board->get_a1(kId), 0);
  EXPECT_EQ(board->get_b1(kId), 0);
  EXPECT_TRUE(board->is_exist_bar(kId, "tick"));
  EXPECT_FALSE(board->is_exist_bar(kId, "1m"));
  EXPECT_TRUE(run->source->offset_calls.empty());
}

TEST_F(TickerWallTest, BarFieldFamilyReadsTheBar) {
  start("1d");
  map->update_dt(at(15, 0));
  EXPECT_EQ(board->get_last_price(kId), 10.5);
  EXPECT_EQ(board->get_open_price(kId), 10.0);
  EXPECT_EQ(board->get_close_price(kId), 10.5);
  EXPECT_EQ(board->get_prev_close_price(kId), 10.1);
  EXPECT_EQ(board->get_settle_price(kId), 10.2);
  EXPECT_EQ(board->get_limit_up(kId), 11.0);
  EXPECT_EQ(board->get_limit_down(kId), 9.0);
  // A daily run takes the next open from the bar itself, not from the source, which would give
  // 20.0.
  EXPECT_EQ(board->get_next_open(kId), 10.0);
  // This price was read as 10.1 above and now changes without a new update_dt, so the board must
  // not hold on to price values.
  bar->previous_close = std::nullopt;
  EXPECT_TRUE(std::isnan(board->get_prev_close_price(kId)));
  EXPECT_TRUE(run->source->offset_calls.empty());
}

// The engine's prices are plain numbers: a price the bar or the data source holds as
// None is unknown, NaN.
TEST_F(TickerWallTest, PricesHeldAsNoneReadAsNaN) {
  start("1d");
  map->update_dt(at(15, 0));
  bar->last_price = bar->open_price = bar->close_price = std::nullopt;
  bar->settle_price = bar->limit_up = bar->limit_down = std::nullopt;
  for (auto get : {&TickerWall::get_last_price, &TickerWall::get_open_price, &TickerWall::get_close_price,
                   &TickerWall::get_settle_price, &TickerWall::get_limit_up, &TickerWall::get_limit_down,
                   &TickerWall::get_next_open}) {
    EXPECT_TRUE(std::isnan(((*board).*get)(kId)));
  }
  // The new run has a new bar with its prices set. A minute run gets the next open from the
  // source, so None goes into the source's record instead.
  start("1m");
  map->update_dt(at(10, 0));
  run->source->offset_bar = {{"open", host::None}};
  EXPECT_TRUE(std::isnan(board->get_next_open(kId)));
}

TEST_F(TickerWallTest, OpenBarCloseIsTheMinuteBarAfterTheHalfHour) {
  struct Case {
    int hour, minute;
    int target_hour, target_minute;
  };
  // The time is rounded up to a half hour, then one minute is added: 9:31 goes to 10:00 and so
  // 10:01, while 10:00 is already on the half hour and gives 10:01 too.
  const Case cases[] = {{9, 31, 10, 1}, {9, 45, 10, 1},   {9, 59, 10, 1},
                        {10, 0, 10, 1}, {10, 30, 10, 31}, {13, 1, 13, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
    start("1m");
    map->update_dt(ztquant::BarTime::named(at(c.hour, c.minute), "open_bar"));
    EXPECT_EQ(board->get_close_price(kId), 21.0);
    const auto& call = only_offset_call();
    EXPECT_EQ(call.index_dt, at(c.target_hour, c.target_minute).ns());
    EXPECT_EQ(call.frequency, "1m");
    EXPECT_EQ(call.offset, 0);
  }
  // Seconds are carried over: 9:31:30 asks for 10:01:30.
  start("1m");
  map->update_dt(ztquant::BarTime::named(host::Timestamp::of(2020, 1, 3, 9, 31, 30), "open_bar"));
  board->get_close_price(kId);
  EXPECT_EQ(only_offset_call().index_dt, host::Timestamp::of(2020, 1, 3, 10, 1, 30).ns());

  // The later bar is used only when a minute run is in the open_bar phase. A daily run, or a
  // minute run in the tick phase, reads the bar's own close.
  start("1d");
  map->update_dt(ztquant::BarTime::named(at(9, 31), "open_bar"));
  EXPECT_EQ(board->get_close_price(kId), 10.5);
  start("1m");
  map->update_dt(ztquant::BarTime::named(at(9, 31), "tick"));
  EXPECT_EQ(board->get_close_price(kId), 10.5);
  EXPECT_TRUE(run->source->offset_calls.empty());
}

TEST_F(TickerWallTest, OpenAuctionPricesAreTheDaysOpen) {
  // During the auction even a minute run asks for the daily record at the current time, and the
  // close price is that record's open, 20.0, not its close, 21.0.
  for (const char* frequency : {"1d", "1m"}) {
    SCOPED_TRACE(frequency);
    start(frequency);
    map->update_dt(ztquant::BarTime::named(at(9, 25), "open_auction"));
    EXPECT_EQ(board->get_close_price(kId), 20.0);
    const auto& call = only_offset_call();
    EXPECT_EQ(call.index_dt, at(9, 25).ns());
    EXPECT_EQ(call.frequency, "1d");
    EXPECT_EQ(call.offset, 0);
  }
  start("1m");
  map->update_dt(ztquant::BarTime::named(at(9, 25), "open_auction"));
  EXPECT_EQ(board->get_next_open(kId), 20.0);
  EXPECT_EQ(only_offset_call().frequency, "1d");
  start("1d");
  map->update_dt(ztquant::BarTime::named(at(9, 25), "open_auction"));
  EXPECT_EQ(board->get_next_open(kId), 10.0);
}

TEST_F(TickerWallTest, NextOpenInAMinuteRunIsTheNextBarsOpen) {
  start("1m");
  map->update_dt(at(10, 0));
  EXPECT_EQ(board->get_next_open(kId), 20.0);
  const auto& call = only_offset_call();
  EXPECT_EQ(call.index_dt, at(10, 0).ns());
  EXPECT_EQ(call.frequency, "1m");
  EXPECT_EQ(call.offset, 1);
}

TEST_F(TickerWallTest, DataSourceRecordWithoutTheFieldFails) {
  start("1m");
  // A missing field is an error, unlike a field that is present but None, which reads as NaN.
  run->source->offset_bar = {{"close", 1.0}};
  map->update_dt(at(10, 0));
  EXPECT_THROW(board->get_next_open(kId), host::Error);
}

TEST_F(TickerWallTest, IsExistBar) {
  start("1m");
  map->update_dt(ztquant::BarTime::named(at(9, 31), std::nullopt));
  for (const char* frequency : {"1d", "1m", "tick"}) EXPECT_TRUE(board->is_exist_bar(kId, frequency));
  EXPECT_EQ(board->get_close_price(kId), 10.5);
  // Three existence checks and a price read share one map lookup, so the board must keep the bar
  // it found for the current time.
  EXPECT_EQ(map->lookups, 1);

  struct Case {
    host::Timestamp map_time;
    host::Timestamp bar_time;
    const char* frequency;
    bool exists;
  };
  // A minute bar must stand at the map's time, a daily bar at midnight of the map's day. The last
  // case shows that seconds are cleared too: clearing only hour and minute of 9:31:05 would give
  // 0:00:05 and wrongly match.
  const Case cases[] = {
      {at(9, 31), at(9, 31), "1m", true},
      {at(9, 31), at(9, 30), "1m", false},
      {at(9, 31), host::Timestamp::of(2020, 1, 3), "1d", true},
      {at(9, 31), host::Timestamp::of(2020, 1, 2), "1d", false},
      {host::Timestamp::of(2020, 1, 3, 9, 31, 5), host::Timestamp::of(2020, 1, 3), "1d", true},
      {host::Timestamp::of(2020, 1, 3, 9, 31, 5), host::Timestamp::of(2020, 1, 3, 0, 0, 5), "1d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map_time.py_str() + " " + c.frequency);
    map->update_dt(c.map_time);
    bar->bar_dt = c.bar_time;
    EXPECT_EQ(board->is_exist_bar(kId, c.frequency), c.exists);
  }
  // A bar whose time is no time (NaT) stands at no map time.
  bar->bar_dt = std::nullopt;
  for (const char* frequency : {"1d", "1m"}) EXPECT_FALSE(board->is_exist_bar(kId, frequency)) << frequency;
}

TEST_F(TickerWallTest, BestQuotes) {
  struct Case {
    host::Dict record;
    double a1;
  };
  // A quote that is absent, NaN or None reads as 0, not as NaN like the prices.
  const Case cases[] = {{{}, 0},
                        {{{"a1_p", std::nan("")}}, 0},
                        {{{"a1_p", 0}}, 0},
                        {{{"a1_p", 10.51}}, 10.51},
                        {{{"a1_p", host::None}}, 0}};
  for (const Case& c : cases) {
    start("1m");
    map->update_dt(at(10, 0));
    bar->record = make_record(c.record);
    EXPECT_EQ(board->get_a1(kId), c.a1);
    EXPECT_EQ(board->get_b1(kId), 0);
  }
}

}  // namespace
