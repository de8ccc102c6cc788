/*
 * Drives the studybench functions against a research store on disk, with the clock held at 11
 * January 2020, and compares whole tables, orders and error texts with known values. The functions
 * share one lazily built context, so the first tests cover its building, its replacement by a
 * scoped override and its first use by several threads. Later tests put a recording or counting
 * proxy into that context to see what a call asks of the data layer. The clock, the engine run and
 * the context are process-wide state, changed through scoped objects that restore them at the end
 * of a block.
 */
#include "corvanta/mod/stock/studybench.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/mod/stock/research/price_history.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fixtures.hpp"
#include "support/generator_output.hpp"
#include "support/research_store.hpp"
#include "ztquant/environment.hpp"

namespace {

namespace sb = corvanta::mod::stock::studybench;
namespace data = corvanta::mod::stock::data;
using host::ErrorKind;
using host::Timestamp;
using test_support::expect_error;

// Hour and minute default to zero, so the same helper writes the midnight labels of daily tables
// and the times of day that clocks and runs need.
Timestamp day(int year, int month, int day_of_month, int hour = 0, int minute = 0) {
  return Timestamp::of(year, month, day_of_month, hour, minute);
}

// Works for tables indexed by time. On another kind of index, such as the integer range of the
// stacked ticks, std::get throws std::bad_variant_access and the test fails.
std::vector<Timestamp> times_of(const host::Frame& frame) {
  return std::get<std::vector<Timestamp>>(frame.index().labels());
}

// Goes through the pairs in their stored order, so a comparison of the result checks the order of
// the codes and their repetition as well as their presence.
std::vector<std::string> keys_of(const sb::CodeTables& tables) {
  std::vector<std::string> keys;
  for (const auto& [code, table] : tables) keys.push_back(code);
  return keys;
}

std::vector<std::string> texts_of(const host::Column& column) {
  std::vector<std::string> texts;
  for (const host::TextCell& cell : column.texts()) texts.push_back(cell.value_or("<none>"));
  return texts;
}

// An engine run whose trading clock stands at `trading_dt`, for the length of a scope.
class RunAt {
 public:
  // The run is made from an empty configuration, as these tests need nothing from it but the
  // trading clock.
  explicit RunAt(Timestamp trading_dt) {
    ztquant::Environment::create(host::Value(host::Dict{})).trading_dt = trading_dt;
  }
  // Removing the instance ends the run, so the code after the scope falls back to the clock
  // override for its idea of today.
  ~RunAt() { ztquant::Environment::del_instance(); }
  // A copy would remove the shared environment a second time, or while the first object still
  // counts on it, so copying is ruled out.
  RunAt(const RunAt&) = delete;
  RunAt& operator=(const RunAt&) = delete;
};

class StudybenchTest : public ::testing::Test {
 protected:
  // Runs once before the first test of this class, not before each one. Tests that run in the same
  // process therefore share the store files, and a test that moves one has to put it back.
  static void SetUpTestSuite() { test_support::write_research_store(); }
  // Today is 11 January 2020 unless a test moves the clock.
  host::ManualClock clock_{day(2020, 1, 11, 10)};
  // Declared after the clock on purpose: members are built in order and destroyed in reverse, so
  // the override starts with a finished clock and ends before that clock goes.
  host::ClockOverride clock_in_force_{clock_};
};

// ---- the module frame ---------------------------------------------------------------

TEST_F(StudybenchTest, TheExportListAndTheDefaultsOfTheTable) {
  // The comparison is by position, so a reordered list fails too. get_price_stock, used further
  // down, is callable from C++ but is not among the exported names.
  EXPECT_EQ(std::vector<std::string>(sb::kExported.begin(), sb::kExported.end()),
            (std::vector<std::string>{"get_price_future", "get_candle_stick_future", "get_futures_dominate",
                                      "get_futures_info", "get_future_code", "get_all_securities",
                                      "get_dividend_information", "get_option_code", "get_tick"}));
  const sb::PriceFutureOptions future;
  EXPECT_EQ(future.fields, std::nullopt);
  EXPECT_FALSE(future.skip_paused);
  EXPECT_EQ(future.fq, std::nullopt);
  EXPECT_EQ(future.bar_count, 0);
  EXPECT_FALSE(future.is_panel);
  const sb::PriceStockOptions stock;
  EXPECT_EQ(stock.fre_step, "1d");
  EXPECT_EQ(stock.fields, std::nullopt);
  EXPECT_EQ(stock.bar_count, 0);
  EXPECT_EQ(stock.fq, "pre");
}

TEST_F(StudybenchTest, TheContextIsBuiltOnceAndAnOverrideTakesItsPlace) {
  // Forces the build if no earlier test in this process did, so that the count taken next already
  // includes it. The two calls that follow must then leave the count as it is.
  sb::data_proxy();
  const int64_t built = sb::contexts_built();
  sb::get_future_code("RB", "20200103");
  sb::get_all_securities();
  EXPECT_EQ(sb::contexts_built(), built);
  EXPECT_EQ(built, 1);
  // The research requests of the measure calculators are installed with it.
  ASSERT_NE(corvanta::mod::stock::research::installed_price_history(), nullptr);
  {
    sb::Context fake{std::make_shared<data::DataProxy>(), nullptr};
    sb::ContextOverride in_force(fake);
    // A proxy without a data source fails its reads.
    expect_error([] { sb::get_future_code("RB", "20200103"); }, ErrorKind::RuntimeError);
  }
  EXPECT_EQ(sb::get_future_code("RB", "20200103"), (sb::Codes{"RB2001", "RB2002", "RB2005"}));
}

// A store without a calendar fails the first use and leaves no context behind: the next
// use, once the calendar is there, builds it. Only a process whose module is still unused
// can show it, as each test runs on its own under ctest.
TEST_F(StudybenchTest, AFailedBuildLeavesNothingAndTheNextUseBuildsAgain) {
  if (sb::contexts_built() > 0) GTEST_SKIP() << "the module was used before in this process";
  const std::string calendar = test_support::backtest_root() + "/trading_dates.bcolz";
  // The calendar is moved aside before the feed is reset and the module is first used, so the
  // build meets a store without it.
  std::filesystem::rename(calendar, calendar + ".away");
  data::SwiftFeed::reset_instance();
  expect_error([] { sb::data_proxy(); }, ErrorKind::FileNotFoundError);
  // The failed attempt must not count, otherwise the count at the end would be 2 instead of 1.
  EXPECT_EQ(sb::contexts_built(), 0);
  // Puts the file back for the second attempt and for later tests on the same store. EXPECT_EQ
  // above does not end the test on a mismatch, so the run still gets here.
  std::filesystem::rename(calendar + ".away", calendar);
  EXPECT_EQ(sb::get_future_code("RB", "20200103"), (sb::Codes{"RB2001", "RB2002", "RB2005"}));
  EXPECT_EQ(sb::contexts_built(), 1);
}

// The first use may come from several threads at once: one context is built, and every
// thread gets it.
TEST_F(StudybenchTest, ThreadsThatUseTheModuleAtOnceShareOneContext) {
  // Sized before the threads start: each thread writes its own slot and the vector does not grow,
  // so no lock is needed.
  std::vector<const data::DataProxy*> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run; the
  // vector is captured by reference and outlives them.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &sb::data_proxy(); });
  // The joins come before the reads below, which makes the writes of all the threads visible here.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sb::contexts_built(), 1);
  for (const data::DataProxy* proxy : seen) EXPECT_EQ(proxy, seen.front());
}

// ---- futures price history ---------------------------------------------------------

TEST_F(StudybenchTest, FuturesPriceRejectionsInTheirOrder) {
  using Options = sb::PriceFutureOptions;
  struct Case {
    sb::Codes codes;
    std::string fre_step;
    Options options;
    std::string message;
  };
  // The table pins both the texts and which complaint wins. The first XX9999 row also has a bad
  // field, and the code is reported. Unknown fields are listed once each in the order asked, so
  // zz, close, aa, zz gives zz and aa. pos_change exists for daily bars but not for minutes.
  // calendar_date alone leaves no field to read and counts as an empty list.
  const std::vector<Case> cases{
      {{"RB2001"}, "1w", {}, "Unsupported fre_step: 1w"},
      {{"RB2001"}, "0d", {}, "Unsupported fre_step: 0d"},
      {{"RB2001"}, "-1m", {}, "Unsupported fre_step: -1m"},
      {{"RB2001"}, "1.5d", {}, "Unsupported fre_step: 1.5d"},
      {{"RB2001"}, "d", {}, "Unsupported fre_step: d"},
      {{"RB2001"}, "", {}, "Unsupported fre_step: "},
      {{"XX9999"}, "1d", {.fields = sb::Fields{"nope"}}, "Unknown symbol_list: XX9999"},
      {{"RB2001", "XX9999"}, "1d", {}, "Unknown symbol_list: XX9999"},
      {{"RB2001"}, "1d", {.fields = sb::Fields{"zz", "close", "aa", "zz"}}, "Unknown fields: ['zz', 'aa']"},
      {{"RB2001"}, "1m", {.fields = sb::Fields{"pos_change"}}, "Unknown fields: ['pos_change']"},
      {{"RB2001"}, "1d", {.fields = sb::Fields{"calendar_date"}}, "fields can not be empty"},
      {{"RB2001"}, "1d", {.fields = sb::Fields{}}, "fields can not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error([&] { sb::get_price_future(c.codes, "20200102", "20200103", c.fre_step, c.options); },
                 ErrorKind::ZTInvalidArgument, c.message);
  }
  // An empty list checks nothing: no code to read.
  auto empty = sb::get_price_future(sb::Codes{}, "", "", "1d", {.fields = sb::Fields{"nope"}});
  // The unknown field "nope" goes unreported here, because without a code there is no table to
  // check it against.
  EXPECT_TRUE(std::get<sb::CodeTables>(empty).empty());
  // The validator reads the dates first and names the parameter.
  expect_error([] { sb::get_price_future("XX9999", "2020-13-01", "", "1w"); }, ErrorKind::ZTInvalidArgument,
               "start_date is not a date: 2020-13-01");
  // A step of two days is accepted and folds the bars of 2 and 3 January into one row.
  EXPECT_EQ(sb::get_price_future("RB2001", "20200102", "20200103", "2d", {.fields = sb::Fields{"close"}}).rows(), 1u);
}

TEST_F(StudybenchTest, FieldListsAndTheCallersListUnchanged) {
  const sb::Fields asked{"close", "calendar_date", "trade_date", "volume"};
  // A separate copy is handed over, so that a change made to it by the call would show against the
  // list kept in asked.
  sb::Fields fields = asked;
  host::Frame table = sb::get_price_future("RB2001", "20200102", "20200103", "1d", {.fields = fields});
  EXPECT_EQ(fields, asked);
  // Four fields go in and three columns come out: trade_date is dropped, since it is already the
  // index, and calendar_date moves behind the fields read from the store although it was asked
  // second.
  EXPECT_EQ(table.column_names(), (std::vector<std::string>{"close", "volume", "calendar_date"}));
  EXPECT_EQ(times_of(table), (std::vector<Timestamp>{day(2020, 1, 2), day(2020, 1, 3)}));
  // No fields: the standard list without its "trade_date".
  host::Frame daily = sb::get_price_future("RB2001", "20200102", "20200103", "1d");
  EXPECT_EQ(daily.columns().size(), 30u);
  EXPECT_EQ(daily.column_names().front(), "open");
  host::Frame minute = sb::get_price_future("RB2001", "", "", "1m");
  EXPECT_EQ(minute.column_names(), (std::vector<std::string>{"open", "high", "low", "close", "volume", "turnover",
                                                             "out_size", "in_size", "deal_cnt", "open_interest"}));
  // The mapping keeps the codes as written, in their order, once each.
  auto tables = std::get<sb::CodeTables>(
      sb::get_price_future(sb::Codes{"RB2002", "RB2001", "RB2002"}, "20200102", "20200102", "1d"));
  // The second RB2002 adds no entry, and the code keeps the place of its first mention, ahead of
  // RB2001.
  EXPECT_EQ(keys_of(tables), (std::vector<std::string>{"RB2002", "RB2001"}));
  // An empty window gives a table without rows.
  EXPECT_EQ(sb::get_price_future("RB2001", "20210101", "20210105", "1d").rows(), 0u);
}

TEST_F(StudybenchTest, TheHalvingRuleOfThreeExchangesBefore2020) {
  struct Case {
    std::string code;
    std::optional<std::string> fq;
    bool halved;
  };
  // The codes stand for both sides of the rule: RB, CF and M contracts are halved, IF is not. The
  // last two rows show that the rule needs fq to be "pre", as neither an absent value nor "none"
  // triggers it.
  const std::vector<Case> cases{{"RB2001", "pre", true},  {"CF2005", "pre", true},         {"M2005", "pre", true},
                                {"IF2001", "pre", false}, {"RB2001", std::nullopt, false}, {"RB2001", "none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.fq.value_or("None"));
    host::Frame table = sb::get_price_future(
        c.code, "20191230", "20200103", "1d",
        {.fields = sb::Fields{"volume", "turnover", "open_interest", "pos_change", "close"}, .fq = c.fq});
    // The window holds four trading days, 30 and 31 December and 2 and 3 January, as 1 January is
    // a holiday. The assertion ends the test on another count, so the loop below does not index
    // past the rows.
    ASSERT_EQ(times_of(table).size(), 4u);
    const double share = c.halved ? 0.5 : 1.0;
    // 30 and 31 December halved; 2 January 2020 on as read.
    for (size_t row = 0; row < 4; ++row) {
      // With "pre" on RB2001 the factors are 0.5, 0.5, 1, 1, so volume reads 50.5, 50.5, 101, 101
      // and pos_change 3.5, 3.5, 7, 7. Halving is exact in binary floating point, which is why
      // plain equality is enough.
      const double f = row < 2 ? share : 1.0;
      EXPECT_EQ(table.column("volume").floats()[row], 101 * f);
      EXPECT_EQ(table.column("turnover").floats()[row], 101 * 35001 * f);
      EXPECT_EQ(table.column("open_interest").floats()[row], 102 * f);
      EXPECT_EQ(table.column("pos_change").floats()[row], 7 * f);
    }
    // The price is outside the rule: the first close, on a day before 2020, is 3508 whether or not
    // the case is halved.
    EXPECT_EQ(table.column("close").floats()[0], 3508);
  }
  // Minutes have no pos_change; the rule takes what the list holds.
  host::Frame minute = sb::get_price_future("RB2001", "", "", "1m", {.fields = sb::Fields{"volume"}, .fq = "pre"});
  // The third bar is the night bar of 31 December and is halved to 7.5, while the bar after it
  // keeps 17. The rule goes by the time of the bar itself, not by its trading date, which is
  // already 2 January.
  EXPECT_EQ(minute.column("volume").floats(), (std::vector<double>{5.5, 6.5, 7.5, 17}));
}

TEST_F(StudybenchTest, CalendarDateGivesANightBarTheNextTradingDate) {
  host::Frame minute = sb::get_price_future("RB2001", "", "", "1m", {.fields = sb::Fields{"calendar_date", "close"}});
  // As with daily bars, calendar_date ends up last even when it is asked first.
  EXPECT_EQ(minute.column_names(), (std::vector<std::string>{"close", "calendar_date"}));
  // 31 December 21:01 comes before the New Year holiday: its trading date is 2 January.
  EXPECT_EQ(minute.column("calendar_date").datetimes(),
            (std::vector<Timestamp>{day(2019, 12, 31), day(2019, 12, 31), day(2020, 1, 2), day(2020, 1, 2)}));
}

TEST_F(StudybenchTest, APanelOfSeveralContracts) {
  auto result = sb::get_price_future(sb::Codes{"RB2001", "RB2010"}, "20200107", "20200108", "1d",
                                     {.fields = sb::Fields{"close"}, .is_panel = true});
  // With is_panel and a list of codes the result variant holds a panel: fields are the items,
  // dates the major axis and codes the minor axis. std::get throws if a mapping came back instead.
  const auto& panel = std::get<sb::Panel>(result);
  EXPECT_EQ(panel.items, (std::vector<std::string>{"close"}));
  EXPECT_EQ(panel.minor_axis, (std::vector<std::string>{"RB2001", "RB2010"}));
  EXPECT_EQ(panel.major_axis, (std::vector<Timestamp>{day(2020, 1, 7), day(2020, 1, 8)}));
  EXPECT_EQ(panel.item("close").column("RB2001").floats(), (std::vector<double>{3533, 3538}));
  // RB2010 has no bar on 7 January, yet its column stays in the panel and the gap is filled with
  // NaN. The check uses isnan because NaN compares unequal to everything, itself included.
  EXPECT_TRUE(std::isnan(panel.item("close").column("RB2010").floats()[0]));
  // One text code gives its table, whatever is_panel says.
  EXPECT_EQ(sb::get_price_future("RB2001", "20200107", "20200108", "1d", {.is_panel = true}).rows(), 2u);
}

// ---- stock price history -----------------------------------------------------------

TEST_F(StudybenchTest, StockPricesAsTheMeasureCalculatorAsks) {
  // The two bounds are written in different forms on purpose; both are read. The three closes
  // belong to 2, 3 and 6 January, with a weekend between the last two.
  sb::CodeTables tables = sb::get_price_stock(sb::Codes{"000300.SH"}, "20200102", "2020-01-06",
                                              {.fields = sb::Fields{"close"}, .fq = "pre"});
  ASSERT_EQ(keys_of(tables), (std::vector<std::string>{"000300.SH"}));
  EXPECT_EQ(tables[0].second.column("close").floats(), (std::vector<double>{3450, 3600, 3750}));
  // Through the installed request, as the calculator calls it.
  auto* history = corvanta::mod::stock::research::installed_price_history();
  // The request is installed when the context is built, which the call above has already brought
  // about. The assertion guards the dereference in the next statement.
  ASSERT_NE(history, nullptr);
  auto closes = history->get_price_stock({"000300.SH"}, {"20200102", "20200106", {"close"}, "pre"});
  EXPECT_EQ(*closes.at("000300.SH").column("close"), (std::vector<double>{3450, 3600, 3750}));

  // One text code, absent bounds, repeated codes.
  EXPECT_EQ(sb::get_price_stock("000001.SZ", "", std::nullopt, {.fields = sb::Fields{"close"}})[0].second.rows(), 10u);
  EXPECT_EQ(keys_of(sb::get_price_stock(sb::Codes{"000001.SZ", "000300.SH", "000001.SZ"}, "20200110", "20200110",
                                        {.fields = sb::Fields{"close"}})),
            (std::vector<std::string>{"000001.SZ", "000300.SH"}));
  EXPECT_TRUE(sb::get_price_stock(sb::Codes{}, "", "", {.fields = sb::Fields{"close"}}).empty());
  // There is no standard field list to fall back on for stocks: leaving the fields out is refused,
  // where the futures function would return its 30 daily columns.
  expect_error([] { sb::get_price_stock("000001.SZ", "20200102", "20200103"); }, ErrorKind::ZTInvalidArgument,
               "Unknown fields: None");
  // One unknown code fails the whole call, and the message names that code without the valid one
  // beside it.
  expect_error(
      [] {
        sb::get_price_stock(sb::Codes{"000001.SZ", "000001.SX"}, "", "", {.fields = sb::Fields{"close"}});
      },
      ErrorKind::ZTInvalidArgument, "Unknown inst_id_list: 000001.SX");
  // An unreadable date surfaces as a ValueError from the date parser, not as the invalid argument
  // that names the parameter, which is what the futures and tick functions raise.
  expect_error([] { sb::get_price_stock("000001.SZ", "Jan 2", "", {.fields = sb::Fields{"close"}}); },
               ErrorKind::ValueError, "Unknown datetime string format, unable to parse: Jan 2");
}

// ---- ticks -----------------------------------------------------------------------------

TEST_F(StudybenchTest, TicksStackedCodeByCode) {
  std::optional<host::Frame> ticks =
      sb::get_tick(sb::Codes{"000001.SZ", "000002.SZ"}, "20200103", "20200104", {"volume", "current"});
  ASSERT_TRUE(ticks);
  // The code and the tick time are put in front of the fields without being asked for, and the
  // fields follow in the order given.
  EXPECT_EQ(ticks->column_names(), (std::vector<std::string>{"id_stock", "trade_date", "volume", "current"}));
  // The rows are numbered afresh over the whole stack: two ticks of the first code and one of the
  // second give 0, 1, 2, with no restart at the second code.
  EXPECT_EQ(std::get<host::Index::Range>(ticks->index().labels()), (host::Index::Range{0, 3, 1}));
  EXPECT_EQ(texts_of(ticks->column("id_stock")), (std::vector<std::string>{"000001.SZ", "000001.SZ", "000002.SZ"}));
  EXPECT_EQ(ticks->column("current").floats(), (std::vector<double>{10.1, 10.2, 5.5}));
  EXPECT_EQ(ticks->column("trade_date").datetimes().back(), Timestamp::of(2020, 1, 3, 9, 31, 0));
  // One text code; an absent end reads to the last tick.
  std::optional<host::Frame> one = sb::get_tick("000001.SZ", "20200103", "", {"current"});
  ASSERT_TRUE(one);
  // The bounded call above found two ticks for this code; without an end a third one, past that
  // bound, is read as well.
  EXPECT_EQ(one->rows(), 3u);
  // No codes means no table at all, not a table without rows, so callers have to test the optional
  // before using it.
  EXPECT_EQ(sb::get_tick(sb::Codes{}, "20200103", "20200104", {"current"}), std::nullopt);
  // A field the tick tables lack is named with the others before anything is read.
  expect_error(
      [] {
        sb::get_tick("000001.SZ", "20200103", "", {"last_price", "current", "price"});
      },
      ErrorKind::ZTInvalidArgument, "Unknown fields: ['last_price', 'price']");
}

// The proxy's get_ticks as it was called: the dates read when both came, else as passed.
class TickRecorder : public data::DataProxy {
 public:
  using DataProxy::DataProxy;
  // Notes the arguments, then lets the real proxy answer, so get_tick goes on with true ticks. The
  // suffix is added when the start is still unparsed text.
  host::Frame get_ticks(const std::string& code, const sb::DateArg& start, const sb::DateArg& end,
                        const std::vector<std::string>& fields) const override {
    calls.push_back(start.str() + " | " + end.str() + (start.text() ? " (text)" : ""));
    return DataProxy::get_ticks(code, start, end, fields);
  }
  // Mutable because the overridden method is const and still has to record its calls.
  mutable std::vector<std::string> calls;
};

TEST_F(StudybenchTest, TickDatesGoOnReadOnlyWhenBothAreGiven) {
  auto recorder = std::make_shared<TickRecorder>(data::SwiftFeed::instance());
  // The data source is taken from the context in force before the override starts, so the proxy is
  // the one part that differs.
  sb::ContextOverride in_force({recorder, sb::context().data_source});
  sb::get_tick("000001.SZ", "20200103", "2020-01-04", {"current"});
  sb::get_tick("000001.SZ", "20200103", std::nullopt, {"current"});
  // With both dates given, the proxy receives parsed times. With the end absent, the start goes
  // through as the caller wrote it, marked as text, and the end prints as None.
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"2020-01-03 00:00:00 | 2020-01-04 00:00:00", "20200103 | None (text)"}));
  // A start date without an end is still checked, although it would be passed on as text: "soon"
  // is refused by name.
  expect_error([] { sb::get_tick("000001.SZ", "soon", "", {"current"}); }, ErrorKind::ZTInvalidArgument,
               "start_date is not a date: soon");
}

// ---- reference dates -------------------------------------------------------------------

TEST_F(StudybenchTest, ReferenceDatesInARunOutsideOneAndWithATime) {
  struct Case {
    std::string name;
    std::optional<Timestamp> run_at;
    sb::DateArg date;
    sb::Codes contracts;  // RB on that date
    size_t securities;    // listed that day
  };
  // Today 11 January: the day before is 10 January; in a run at 8 January, 7 January.
  const std::vector<Case> cases{
      {"no run, no date", std::nullopt, {}, {"RB2001", "RB2002", "RB2005", "RB2010"}, 14},
      {"run, no date", day(2020, 1, 8, 9, 31), {}, {"RB2001", "RB2002", "RB2005"}, 14},
      {"a date with a time", std::nullopt, "2020-01-08 14:30", {"RB2001", "RB2002", "RB2005", "RB2010"}, 14},
      {"a date before two listings", std::nullopt, "20200102", {"RB2001", "RB2002", "RB2005"}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that a run ends with its case; a case without a run must not
    // find the environment of the one before.
    std::optional<RunAt> run;
    if (c.run_at) run.emplace(*c.run_at);
    EXPECT_EQ(sb::get_future_code("RB", c.date), c.contracts);
    EXPECT_EQ(sb::get_all_securities(std::nullopt, c.date).rows(), c.securities);
  }
  // The options answer for the trading day before the date itself.
  host::Frame options = sb::get_option_code("20200103");
  EXPECT_EQ(texts_of(options.column("symbol")), (std::vector<std::string>{"10002001.SH", "10002004.SH"}));
  // The second option has no month to show: its row stays in the table with an empty cell.
  EXPECT_EQ(texts_of(options.column("month")), (std::vector<std::string>{"2003", "<none>"}));
  {
    RunAt run(day(2020, 1, 3, 9, 31));
    // Without a date, the run's clock supplies it: at 3 January the call finds as many options as
    // the explicit date above.
    EXPECT_EQ(sb::get_option_code().rows(), 2u);
  }
  // No trading day before the first: an empty table of the two columns.
  host::Frame none = sb::get_option_code("20191227");
  EXPECT_EQ(none.rows(), 0u);
  EXPECT_EQ(none.column_names(), (std::vector<std::string>{"symbol", "month"}));
}

// ---- futures contracts, varieties and dominance -------------------------------------

TEST_F(StudybenchTest, ContractsAndVarieties) {
  // Each call hands out a list of its own.
  sb::Codes first = sb::get_future_code("RB", "20200103");
  // Shortens the returned copy. If calls handed out a shared list, the next one would come back
  // without RB2005.
  first.pop_back();
  EXPECT_EQ(sb::get_future_code("RB", "20200103"), (sb::Codes{"RB2001", "RB2002", "RB2005"}));
  // The case as given; a day that RB1912 still trades.
  EXPECT_TRUE(sb::get_future_code("rb", "20200103").empty());
  // The list follows the date asked about: RB1912 is there in July 2019 and gone from the answer
  // for 3 January 2020.
  EXPECT_EQ(sb::get_future_code("RB", "20190701"), (sb::Codes{"RB1912", "RB2001", "RB2002", "RB2005"}));

  // Here lower case is accepted and the answer carries the upper-case symbol, unlike
  // get_future_code, which finds nothing for "rb".
  host::Dict info = sb::get_futures_info("rb", "20200103");
  EXPECT_EQ(info.at("symbol").as_str(), "RB");
  EXPECT_EQ(info.at("exchange").as_str(), "上海期货交易所");
  EXPECT_EQ(info.size(), 7u);
  EXPECT_EQ(sb::get_futures_info("RB").at("name").as_str(), "RB future");
  // The message quotes the variety as the caller wrote it, in lower case.
  expect_error([] { sb::get_futures_info("xx"); }, ErrorKind::ZTInvalidArgument, "找不到 ‘xx’ 品种的信息");
}

// A proxy that counts what the dominance search asks of it.
class ReadCounter : public data::DataProxy {
 public:
  using DataProxy::DataProxy;
  // Counting happens before the real proxy is called, so a read that fails is counted too.
  corvanta::mod::stock::model::InstrumentPtr instruments(const std::string& code) const override {
    ++instrument_reads;
    return DataProxy::instruments(code);
  }
  std::vector<std::string> get_future_contracts(const std::string& variety, Timestamp date) const override {
    ++contract_reads;
    return DataProxy::get_future_contracts(variety, date);
  }
  // Mutable for the same reason as in the recorder: the overrides are const.
  mutable int instrument_reads = 0;
  mutable int contract_reads = 0;
};

TEST_F(StudybenchTest, DominanceOrder) {
  struct Case {
    std::string variety;
    std::string date;
    int64_t seq;
    std::optional<std::string> expected;
  };
  // The flagged contract comes first, then the others by volume, then delivery order among equals.
  // On 3 January RB has three contracts, so seq 0 to 2 find one and seq 3 gives no value instead
  // of an error. On 9 January there are four, so seq 3 still finds RB2010. An unknown variety also
  // gives no value, where get_futures_info raises an error.
  const std::vector<Case> cases{
      // 3 January: RB2002 flagged; then by the volumes of 27 December to 3 January.
      {"RB", "20200103", 0, "RB2002"},
      {"RB", "20200103", 1, "RB2001"},
      {"RB", "20200103", 2, "RB2005"},
      {"RB", "20200103", 3, std::nullopt},
      // 9 January: RB2005 flagged; RB2010, listed on the 8th, has no bars: last.
      {"RB", "20200109", 0, "RB2005"},
      {"RB", "20200109", 1, "RB2002"},
      {"RB", "20200109", 3, "RB2010"},
      // A holiday answers for the trading day before it.
      {"RB", "20200101", 0, "RB2002"},
      // No flag and equal volumes: delivery order.
      {"IF", "20200103", 0, "IF2001"},
      {"IF", "20200103", 1, "IF2002"},
      {"XX", "20200103", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variety + " " + c.date + " " + std::to_string(c.seq));
    EXPECT_EQ(sb::get_futures_dominate(c.variety, c.date, c.seq), c.expected);
  }
  // Without a date: the trading day before today (10 January), RB2005 flagged.
  EXPECT_EQ(sb::get_futures_dominate("RB"), "RB2005");
}

TEST_F(StudybenchTest, ANegativeSeqAndAFutureDateReadNothing) {
  auto counter = std::make_shared<ReadCounter>(data::SwiftFeed::instance());
  sb::ContextOverride in_force({counter, sb::context().data_source});
  expect_error([] { sb::get_futures_dominate("RB", "20200103", -1); }, ErrorKind::ZTInvalidArgument, "seq -1 不合法");
  // Zero reads of either kind mean that seq is checked before the proxy is touched.
  EXPECT_EQ(counter->contract_reads + counter->instrument_reads, 0);
  // The clock says 3 January: the 8th lies ahead, and the contracts come in delivery order.
  host::ManualClock third{day(2020, 1, 3, 10)};
  // Replaces the fixture's clock until the end of the test, which makes 8 January a future date.
  host::ClockOverride on_the_third(third);
  // RB2002 would lead if the order of 3 January were used, as its flag is set that day. RB2001
  // shows that neither flag nor volume takes part for a future date.
  EXPECT_EQ(sb::get_futures_dominate("RB", "20200108", 0), "RB2001");
  // One read of the contract list for the whole test, made by the future-date call; no instrument
  // is looked up, since delivery order needs none.
  EXPECT_EQ(counter->contract_reads, 1);
  EXPECT_EQ(counter->instrument_reads, 0);
}

TEST_F(StudybenchTest, TheVolumeWindowEndsOnTheReferenceDate) {
  // The five days before today (6 to 10 January) would put RB2005 second; those ending on
  // 3 January put RB2001 there, by 505 to 250.
  EXPECT_EQ(sb::get_futures_dominate("RB", "20200103", 1), "RB2001");
}

// ---- securities, dividends, option months -------------------------------------------

TEST_F(StudybenchTest, SecuritiesWithBothListingBoundsIncluded) {
  struct Case {
    std::string date;
    bool listed;
  };
  // The dates sit on both edges of Brief's listing: 3 and 7 January are its first and last day and
  // count as listed, while 2 and 8 January, one day outside, do not.
  for (const Case& c :
       std::vector<Case>{{"20200102", false}, {"20200103", true}, {"20200107", true}, {"20200108", false}}) {
    host::Frame stocks = sb::get_all_securities("stock", c.date);
    // The symbols are the index, not a column. The reference points into the frame, which lives
    // until the end of the iteration.
    const auto& symbols = std::get<std::vector<std::string>>(stocks.index().labels());
    EXPECT_EQ(std::find(symbols.begin(), symbols.end(), "Brief") != symbols.end(), c.listed) << c.date;
    EXPECT_EQ(stocks.index().name(), "symbol");
  }
  host::Frame brief = sb::get_all_securities("stock", "20200103");
  // Listing dates come back as text with a time part, not as datetimes, so they are compared as
  // strings.
  EXPECT_EQ(texts_of(brief.column("start_date")),
            (std::vector<std::string>{"2019-01-02 00:00:00", "2020-01-03 00:00:00"}));
  EXPECT_EQ(texts_of(brief.column("end_date")).front(), "2999-12-31 00:00:00");
  // An empty type means the same as no type: all kinds are returned. An unknown type, by contrast,
  // matches nothing and gives an empty table that keeps its index name.
  EXPECT_EQ(sb::get_all_securities("", "20200103").rows(), sb::get_all_securities(std::nullopt, "20200103").rows());
  host::Frame none = sb::get_all_securities("Nothing", "20200103");
  EXPECT_EQ(none.rows(), 0u);
  EXPECT_EQ(none.index().name(), "symbol");
}

TEST_F(StudybenchTest, DividendTables) {
  host::Frame both = sb::get_dividend_information(sb::Codes{"000001.SZ", "000002.SZ"}, "20200101", "20200110");
  EXPECT_EQ(both.column_names(),
            (std::vector<std::string>{"symbol", "cash_dividends", "give_stock", "transfer_stock"}));
  EXPECT_EQ(both.index().name(), "ex_date");
  // Rows are grouped by code in the order asked and by date within a code, so the index goes back
  // to 6 January where the second stock begins and is not sorted as a whole.
  EXPECT_EQ(times_of(both), (std::vector<Timestamp>{day(2020, 1, 6), day(2020, 1, 8), day(2020, 1, 6)}));
  EXPECT_EQ(texts_of(both.column("symbol")), (std::vector<std::string>{"000001.SZ", "000001.SZ", "000002.SZ"}));
  EXPECT_EQ(both.column("cash_dividends").floats(), (std::vector<double>{0.2, 0, 0.1}));
  EXPECT_EQ(both.column("give_stock").floats(), (std::vector<double>{0, 0.3, 0}));
  // A split ratio of 0.5 gives 1.0; no split (1) gives 0.
  EXPECT_EQ(both.column("transfer_stock").floats(), (std::vector<double>{1, 0, 0}));
  // Bounds included, fields in the order asked.
  host::Frame one = sb::get_dividend_information("000001.SZ", "20200106", "20200106",
                                                 sb::Fields{"share_split_num", "allotment_price"});
  // The symbol column is added in front even though it was not asked for, and the four default
  // columns are replaced, not extended.
  EXPECT_EQ(one.column_names(), (std::vector<std::string>{"symbol", "share_split_num", "allotment_price"}));
  EXPECT_EQ(one.column("share_split_num").floats(), (std::vector<double>{1}));
  // An empty list and a code without dividends give the same result: no rows, but the full set of
  // default columns, so callers can address them without a special case.
  for (const sb::Codes& codes : {sb::Codes{}, sb::Codes{"000300.SH"}}) {
    host::Frame empty = sb::get_dividend_information(codes, "20200101", "20200110");
    EXPECT_EQ(empty.rows(), 0u);
    EXPECT_EQ(empty.column_names(),
              (std::vector<std::string>{"symbol", "cash_dividends", "give_stock", "transfer_stock"}));
  }
  // Unknown fields raise a KeyError here, with all of them listed, and not the invalid argument
  // used by the price and tick functions.
  expect_error(
      [] {
        sb::get_dividend_information("000001.SZ", "20200101", "20200110", sb::Fields{"x", "y"});
      },
      ErrorKind::KeyError, "['x', 'y'] not in index");
}

// Every contract's daily bars with "pre", and every stock's dividends, as a committed
// script reads them from the same store files.
TEST_F(StudybenchTest, TablesAsAScriptReadsTheStoreFiles) {
  const std::optional<std::string> out = test_support::generator_output(
      "research_tables.py", test_support::backtest_root() + " " + test_support::store_setting().DATA_PATH);
  // Without output from the script there is nothing to compare with, so the test ends before the
  // parse.
  ASSERT_TRUE(out);
  const auto expected = nlohmann::json::parse(*out);
  sb::Codes codes;
  for (const auto& [code, rows] : expected.at("futures").items()) codes.push_back(code);
  // Fixes the number of contracts, so that an empty or shortened expectation cannot pass by
  // looping over too little.
  ASSERT_EQ(codes.size(), 9u);
  // The order matters: the script writes the time first and then these five values, and they are
  // matched by position below.
  const sb::Fields shown{"volume", "turnover", "open_interest", "pos_change", "close"};
  const auto tables =
      std::get<sb::CodeTables>(sb::get_price_future(codes, "", "", "1d", {.fields = shown, .fq = "pre"}));
  for (const auto& [code, table] : tables) {
    SCOPED_TRACE(code);
    const auto& rows = expected.at("futures").at(code);
    // Must hold before the loop, which indexes the expected rows by the rows of the table.
    ASSERT_EQ(table.rows(), rows.size());
    for (size_t row = 0; row < table.rows(); ++row) {
      EXPECT_EQ(times_of(table)[row].ns(), rows[row][0].get<int64_t>());
      for (size_t f = 0; f < shown.size(); ++f) {
        // The offset of one skips the time in front. The volume, at place 0 in the list, is
        // therefore value 1 of the expected row, and the close value 5.
        EXPECT_EQ(table.column(shown[f]).floats()[row], rows[row][f + 1].get<double>()) << shown[f];
      }
    }
  }
  host::Frame dividends = sb::get_dividend_information(sb::Codes{"000001.SZ", "000002.SZ"}, "20200101", "20200110");
  const auto& events = expected.at("dividends");
  // Ends the test on a different count, as the loop below reads both sides with the same row
  // number.
  ASSERT_EQ(dividends.rows(), events.size());
  for (size_t row = 0; row < events.size(); ++row) {
    // Times are compared as integer nanosecond counts, which avoids formatting or rounding on
    // either side.
    EXPECT_EQ(times_of(dividends)[row].ns(), events[row][0].get<int64_t>());
    EXPECT_EQ(dividends.column("symbol").texts()[row], events[row][1].get<std::string>());
    EXPECT_EQ(dividends.column("cash_dividends").floats()[row], events[row][2].get<double>());
    EXPECT_EQ(dividends.column("give_stock").floats()[row], events[row][3].get<double>());
    EXPECT_EQ(dividends.column("transfer_stock").floats()[row], events[row][4].get<double>());
  }
}

TEST_F(StudybenchTest, OptionMonthsAsThePatternReadsThem) {
  const auto rows = nlohmann::json::parse(test_support::read_fixture("stock/option_months.json"));
  // Guards against a truncated fixture: with few or no rows the loop would pass while checking
  // next to nothing.
  ASSERT_GT(rows.size(), 300u);
  for (const auto& row : rows) {
    const std::string name = row.at(0).get<std::string>();
    // A null in the fixture marks a name from which no month can be read, and the function must
    // then return an empty optional, not an empty text.
    const std::optional<std::string> expected =
        row.at(1).is_null() ? std::nullopt : std::optional<std::string>(row.at(1).get<std::string>());
    EXPECT_EQ(sb::option_month(name), expected) << name;
  }
}

}  // namespace
