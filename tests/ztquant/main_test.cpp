/*
 * Runs whole backtests through ztquant::run over a three-date calendar and checks the order of the
 * strategy's callbacks, the result and the errors. A mod registered once for the suite puts the
 * data source, the event source and the bar map into the run's environment, and a test picks a
 * probe strategy by its registered name. The run builds that strategy itself through a factory, so
 * the probes report through static storage that the tests read afterwards. That storage outlives a
 * run: the journal is cleared before each test, and what a probe is to do must be set before the
 * run starts.
 */
#include "ztquant/main.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/expect_error.hpp"
#include "support/fake_bars.hpp"
#include "ztquant/data_source.hpp"
#include "ztquant/event_source.hpp"
#include "ztquant/mod_handler.hpp"
#include "ztquant/strategy_loader.hpp"

namespace {

using host::Timestamp;

// A data source of a three-date calendar; bars are not read by the strategy below.
class CalendarSource final : public ztquant::BaseDataSource {
 public:
  host::Dict get_offset_bars(const std::string&, int64_t, const std::string&, int64_t) const override { return {}; }
  host::Value is_st(const std::string&, Timestamp) const override { return host::None; }
  // Hands out a reference to the member, valid for as long as the source itself lives.
  const std::vector<Timestamp>& get_trading_calendar() const override { return calendar; }
  // "NONE" has no minutes at all, "GAPPY" none on the 6th.
  std::set<Timestamp> get_trading_minutes_of(const std::string& code, Timestamp date) const override {
    // The whole timestamp is compared, so the gap on the 6th shows when the date comes without a
    // time of day.
    if (code == "NONE" || (code == "GAPPY" && date == Timestamp::of(2020, 1, 6))) return {};
    // Two minutes a day keep the expected journals short: a minute run gets one bar at 09:31 and
    // one at 09:32.
    return {date.with_time(9, 31), date.with_time(9, 32)};
  }
  // The 2nd lies before the start date that config() fills in, and nothing follows the 6th. A run
  // from 3 to 31 January therefore has two trading days, the 3rd and the 6th.
  std::vector<Timestamp> calendar{Timestamp::of(2020, 1, 2), Timestamp::of(2020, 1, 3), Timestamp::of(2020, 1, 6)};
};

// Supplies what the run reads from its environment. It is registered under the name "calendar",
// which is also the name its section has under "mod" in the configuration.
class CalendarMod final : public ztquant::Mod {
 public:
  void start_up(ztquant::Environment& env, const host::Value&) override {
    // One source is shared by the environment and the event source, so both work from the same
    // calendar.
    auto source = std::make_shared<CalendarSource>();
    env.data_source = source;
    env.event_source = ztquant::backtest_event_source(env, source);
    env.bar_dict = std::make_shared<test_support::FakeBarMap>();
  }
};

// Built at its first use and shared by all instances of the strategies, since a test has no handle
// on the instance that the run creates.
std::vector<std::string>& journal() {
  static std::vector<std::string> calls;
  return calls;
}

// Holds no state of its own, so any instance, even a temporary, writes to the same journal.
class Journaling final : public ztquant::StrategyProgram {
 public:
  void init(ztquant::UserContext&) override { journal().push_back("init"); }
  void before_trading(ztquant::UserContext&) override {
    // The day of the month tells the trading days apart, as in "before 03" and "before 06".
    journal().push_back("before " + ztquant::Environment::get_instance().trading_dt.strftime("%d"));
  }
  void handle_bar(ztquant::UserContext&, ztquant::BarMap&) override {
    // The time of day shows the run's frequency: a daily run notes "bar 1500", a minute run "bar
    // 0931" and "bar 0932".
    journal().push_back("bar " + ztquant::Environment::get_instance().calendar_dt.strftime("%H%M"));
  }
  void after_trading(ztquant::UserContext&) override { journal().push_back("after"); }
};

// Replaces the run's context in its init, as the run's hooks may; notes the context each
// bar gets.
class Replacing final : public ztquant::StrategyProgram {
 public:
  // Shared ownership keeps the context alive after the run, so its address cannot be reused before
  // the test compares it.
  static inline std::shared_ptr<ztquant::UserContext> replacement;
  // Addresses to compare with the replacement; the test does not dereference them.
  static inline std::vector<const ztquant::UserContext*> seen;
  void init(ztquant::UserContext&) override {
    replacement = std::make_shared<ztquant::UserContext>();
    // The context passed to init is still the old one; the swap must show in the bars that follow.
    ztquant::Environment::get_instance().user_strategy->user_context = replacement;
  }
  void handle_bar(ztquant::UserContext& context, ztquant::BarMap&) override { seen.push_back(&context); }
};

// Drops the run's event source and data source in its init: the run goes on with those
// it started with.
class Dropping final : public ztquant::StrategyProgram {
 public:
  void init(ztquant::UserContext& context) override {
    ztquant::Environment::get_instance().event_source.reset();
    ztquant::Environment::get_instance().data_source.reset();
    // Borrows the journal entries of Journaling through a temporary. The day callbacks before and
    // after trading are not overridden here, so they leave no entry.
    Journaling().init(context);
  }
  void handle_bar(ztquant::UserContext& context, ztquant::BarMap& bars) override {
    Journaling().handle_bar(context, bars);
  }
};

// Raises in the callback named by `failing`, with an exception of the kind `thrown` names.
class Failing final : public ztquant::StrategyProgram {
 public:
  // An empty name matches no callback, so nothing is raised.
  static inline std::string failing;
  // "key", "std" and "empty" pick an exception in fail(), "null" makes make_context return
  // nothing, and any other text, such as "int", ends in a thrown int.
  static inline std::string thrown;
  std::shared_ptr<ztquant::UserContext> make_context() override {
    // Must come before fail(), which has no branch for "null" and would throw the int instead of
    // letting the null context through.
    if (failing == "make_context" && thrown == "null") return nullptr;
    fail("make_context");
    return std::make_shared<ztquant::UserContext>();
  }
  void define_scope(ztquant::StrategyScope&) override { fail("define_scope"); }
  void init(ztquant::UserContext&) override { fail("init"); }
  void before_trading(ztquant::UserContext&) override { fail("before_trading"); }
  void handle_bar(ztquant::UserContext&, ztquant::BarMap&) override { fail("handle_bar"); }
  void after_trading(ztquant::UserContext&) override { fail("after_trading"); }

 private:
  // Each callback passes its own name, so one class covers them all and at most the chosen one
  // raises.
  static void fail(const std::string& callback) {
    if (callback != failing) return;
    if (thrown == "key") throw host::KeyError("no such key");
    if (thrown == "std") throw std::out_of_range("map::at");
    // With no text to quote, the expected message ends after the date, without a colon.
    if (thrown == "empty") throw host::NotImplementedError(std::string());
    // An int is outside the std::exception hierarchy, so a handler for that base alone would miss
    // it.
    throw 7;
  }
};

class RunTest : public testing::Test {
 protected:
  // Runs once for the suite. The order of the add calls matters: the error for an unknown strategy
  // is expected to list the names in this order.
  static void SetUpTestSuite() {
    ztquant::register_mod({"calendar", 100, [] { return std::make_unique<CalendarMod>(); }});
    ztquant::StrategyRegistry::instance().add("journaling", [] { return std::make_unique<Journaling>(); });
    ztquant::StrategyRegistry::instance().add("replacing", [] { return std::make_unique<Replacing>(); });
    ztquant::StrategyRegistry::instance().add("failing", [] { return std::make_unique<Failing>(); });
    ztquant::StrategyRegistry::instance().add("dropping", [] { return std::make_unique<Dropping>(); });
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    ztquant::StrategyRegistry::instance().add("throwing factory",
                                              []() -> std::unique_ptr<ztquant::StrategyProgram> { throw 3; });
  }
  void SetUp() override { journal().clear(); }

  // Builds a configuration with a "base" section of default dates, overridden or extended by the
  // caller's keys.
  static host::Value config(host::Dict base) {
    host::Dict full{{"start_date", host::Value("2020-01-03")}, {"end_date", host::Value("2020-01-31")}};
    // Applied after the defaults, so the caller's value wins: passing an end_date of 2020-01-06
    // keeps the start at 2020-01-03.
    for (const auto& [key, value] : base) full.set(key, value);
    return host::Dict{{"base", host::Value(full)}};
  }
};

// A date that a YAML file leaves unquoted arrives as a date-time and stands for its date.
TEST_F(RunTest, ADateTimeForADateIsTakenAsItsDate) {
  host::Value result = ztquant::run(config({{"start_date", host::Value(Timestamp::of(2020, 1, 3))},
                                            {"end_date", host::Value(Timestamp::of(2020, 1, 3, 12, 0))}}),
                                    "journaling");
  // An end at noon on the 3rd still covers the whole day, including its bar at 15:00.
  EXPECT_EQ(journal(), (std::vector<std::string>{"init", "before 03", "bar 1500", "after"}));
  EXPECT_EQ(result.at("summary").at("end_date"), host::Value("2020-01-03"));
}

TEST_F(RunTest, CallsTheStrategyDayByDayOverTheDatesOfTheRun) {
  std::vector<size_t> progress;
  // Each progress call is packed into one number, done * 10 + total, which is unambiguous while
  // the total is below ten.
  host::Value result =
      ztquant::run(config({}), "journaling", [&](size_t done, size_t total) { progress.push_back(done * 10 + total); });
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"init", "before 03", "bar 1500", "after", "before 06", "bar 1500", "after"}));
  // 12 is the first of two days done, 22 the second of two.
  EXPECT_EQ(progress, (std::vector<size_t>{12, 22}));
  EXPECT_EQ(result.at("summary").at("start_date"), host::Value("2020-01-03"));
  // The strategy places no order, so the summary counts zero trades and the list is empty.
  EXPECT_EQ(result.at("summary").at("trades"), host::Value(0));
  EXPECT_TRUE(result.at("trades").as_list().empty());
  // The environment goes with the run.
  EXPECT_EQ(ztquant::Environment::instance(), nullptr);
}

// Whatever a strategy's callback raises, of any type, ends the run with an error of its kind
// (RuntimeError for one that is no host error) naming the callback, the run's date for the
// callbacks of the run's days, and what the strategy said; the environment goes.
TEST_F(RunTest, AnErrorOfTheStrategyNamesTheCallbackItsDateAndWhatItSaid) {
  // make_context and define_scope are expected without a date in their message; init, though
  // called once, is expected with the first date of the run.
  struct Case {
    std::string callback;
    std::string thrown;
    host::ErrorKind kind;
    std::string message;
  } cases[] = {
      {"make_context", "int", host::ErrorKind::RuntimeError, "an exception of type int in the strategy's make_context"},
      {"make_context", "null", host::ErrorKind::ValueError, "the strategy's make_context gave no context"},
      {"define_scope", "key", host::ErrorKind::KeyError, "KeyError in the strategy's define_scope: no such key"},
      {"init", "std", host::ErrorKind::RuntimeError, "std::out_of_range in the strategy's init on 2020-01-03: map::at"},
      {"before_trading", "int", host::ErrorKind::RuntimeError,
       "an exception of type int in the strategy's before_trading on 2020-01-03"},
      {"handle_bar", "empty", host::ErrorKind::NotImplementedError,
       "NotImplementedError in the strategy's handle_bar on 2020-01-03"},
      {"after_trading", "key", host::ErrorKind::KeyError,
       "KeyError in the strategy's after_trading on 2020-01-03: no such key"},
  };
  for (const Case& c : cases) {
    // Set before the run, because the registered factory takes no arguments through which the
    // probe could be told.
    Failing::failing = c.callback;
    Failing::thrown = c.thrown;
    test_support::expect_error([&] { ztquant::run(config({}), "failing"); }, c.kind, c.message);
    // Checked in each round, so a leftover environment is pinned to the callback that caused it.
    EXPECT_EQ(ztquant::Environment::instance(), nullptr) << c.callback;
  }
  // The choice is static and would otherwise make a later run of "failing" raise as well.
  Failing::failing.clear();
  // Here the strategy is never built, so the message names the factory and, unlike that of a
  // callback, not the type of what was thrown.
  test_support::expect_error(
      [&] { ztquant::run(config({}), "throwing factory"); }, host::ErrorKind::RuntimeError,
      "the factory of strategy 'throwing factory' raised an exception that is no std::exception");
}

TEST_F(RunTest, RefusesBadConfigurationsWithTheirKey) {
  // Holds the whole configuration rather than just its base keys, since the last case adds a "mod"
  // section beside "base".
  struct Case {
    host::Value config;
    std::string locator;
    std::string message;
  } cases[] = {
      {config({{"start_date", host::Value(20200103)}}), "journaling",
       "base.start_date must be a date text like 2020-01-02"},
      {config({{"end_date", host::Value("2020-01-01")}}), "journaling",
       "base.end_date 2020-01-01 is before base.start_date 2020-01-03"},
      {config({{"frequency", host::Value(1)}}), "journaling",
       "base.frequency must be a frequency text such as 1d, not 1"},
      {config({{"frequency", host::Value("5m")}}), "journaling",
       "frequency 5m is not one a backtest runs at: use 1d or 1m"},
      {config({{"frequency", host::Value("1m")}}), "journaling",
       "a minute backtest needs base.benchmark for its trading minutes"},
      {config({{"frequency", host::Value("1m")}, {"benchmark", host::Value("NONE")}}), "journaling",
       "base.benchmark NONE has no minute bars from 2020-01-03 to 2020-01-31: a minute backtest takes its trading "
       "minutes from it"},
      // A day without the benchmark's minutes would pass untraded, its positions valued at
      // the prices of the day before.
      {config({{"frequency", host::Value("1m")}, {"benchmark", host::Value("GAPPY")}}), "journaling",
       "base.benchmark GAPPY has no minute bars on trading days 2020-01-06: a minute backtest takes its trading "
       "minutes from it, so those days would pass without a bar; choose a benchmark that trades on every day of "
       "the period"},
      {config({}), "nope",
       "unknown strategy 'nope': no registered strategy has that name and no such library exists; the registered ones "
       "are journaling, replacing, failing, dropping, throwing factory"},
      // A key that nothing reads is named before the values are judged, and a mod's keys
      // are those of its entry in the run's table.
      {config({{"start_date", host::Value(20200103)}, {"univers", host::Value(1)}}), "journaling",
       "unknown configuration key 'base.univers'; the nearest known one is 'base.universe'"},
      {host::Dict{{"base", config({}).at("base")}, {"mod", host::Dict{{"calendar", host::Dict{{"lib", "x.so"}}}}}},
       "journaling", "unknown configuration key 'mod.calendar.lib'; the known keys of mod.calendar are enabled"},
  };
  for (const Case& c : cases) {
    test_support::expect_error([&] { ztquant::run(c.config, c.locator); }, host::ErrorKind::ValueError, c.message);
    // A refused configuration must leave no environment behind either.
    EXPECT_EQ(ztquant::Environment::instance(), nullptr);
  }
}

TEST_F(RunTest, CallbacksGetTheContextAsItIsAtTheCall) {
  ztquant::run(config({{"end_date", host::Value("2020-01-06")}}), "replacing");
  // The 3rd and the 6th give one daily bar each. The size is asserted first, as the loop below
  // would pass on an empty list.
  ASSERT_EQ(Replacing::seen.size(), 2u);
  for (const ztquant::UserContext* context : Replacing::seen) EXPECT_EQ(context, Replacing::replacement.get());
  // Releases the context, which the static pointer would otherwise hold until the program ends.
  Replacing::replacement.reset();
}

TEST_F(RunTest, MinuteRunsTakeTheBarsOfTheBenchmarksMinutes) {
  ztquant::run(
      config(
          {{"frequency", host::Value("1m")}, {"benchmark", host::Value("X")}, {"end_date", host::Value("2020-01-03")}}),
      "journaling");
  // "X" is neither of the codes the source treats specially, so both minutes of the 3rd arrive in
  // place of the one bar at 15:00.
  EXPECT_EQ(journal(), (std::vector<std::string>{"init", "before 03", "bar 0931", "bar 0932", "after"}));
}

TEST_F(RunTest, ARunKeepsTheSourcesItStartedWith) {
  ztquant::run(
      config(
          {{"frequency", host::Value("1m")}, {"benchmark", host::Value("X")}, {"end_date", host::Value("2020-01-06")}}),
      "dropping");
  // Two days of two minutes each: the bars go on after init has emptied the environment's
  // pointers.
  EXPECT_EQ(journal(), (std::vector<std::string>{"init", "bar 0931", "bar 0932", "bar 0931", "bar 0932"}));
}

}  // namespace
