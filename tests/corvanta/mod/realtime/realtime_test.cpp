#include "corvanta/mod/realtime/realtime.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/research/studybench.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "host/clock.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "support/expect_error.hpp"
#include "support/generator_output.hpp"
#include "support/temp_folder.hpp"
#include "ztquant/logger.hpp"

namespace {

using corvanta::mod::realtime::JSONAttrs;
using corvanta::mod::realtime::RealtimeService;
using corvanta::mod::realtime::RecoverDt;
using corvanta::mod::realtime::ServiceSettings;
using corvanta::mod::realtime::TradeOptions;
using host::Dict;
using host::ErrorKind;
using host::Timestamp;
using host::Value;
namespace utils = corvanta::mod::zentro::utils;
namespace research = corvanta::mod::zentro::research;

// Weekdays of February and March 2024 are the trading days.
research::TradeDays weekdays() {
  research::TradeDays days;
  for (Timestamp day = Timestamp::of(2024, 2, 1); day < Timestamp::of(2024, 4, 1); day = day + std::chrono::hours(24)) {
    // Weekdays count from Monday as 0, so 5 and 6 are the weekend. Saturday 9 March 2024 is
    // therefore the holiday used by the scheduler cases.
    if (day.weekday() < 5) days.push_back(day);
  }
  return days;
}

// A user's folder in a fresh folder, the weekday calendar and a capturing log.
class RealtimeTest : public testing::Test {
 protected:
  RealtimeTest() : root_(folder_.path()), calendar_(weekdays) {
    // The current user is shared by the whole process and some tests leave another one set, so it
    // is set again for each test.
    utils::User::set_user_id("42");
    ztquant::set_log_sink(log_);
  }
  ~RealtimeTest() override { ztquant::reset_loggers(); }

  // The service of a strategy whose engine runs are stood in for: each notes its time
  // and the clock's, lasts `lasting` seconds for the times named there and fails at `failing`.
  std::unique_ptr<RealtimeService> service(const std::string& market = "STOCK", const std::string& frequency = "DAILY",
                                           const std::string& name = "demo") {
    // The window's start and end come from the runtime table as text, so a pair of market and
    // frequency that has no row fails here, before a service is built.
    const auto& row = corvanta::mod::realtime::runtime_row(market, frequency);
    return std::make_unique<RealtimeService>(market, frequency, corvanta::mod::realtime::time_of_day(row.start),
                                             corvanta::mod::realtime::time_of_day(row.end), settings(name));
  }
  ServiceSettings settings(const std::string& name = "demo") {
    ServiceSettings settings{name, "ma_cross", 100000.0, "000300.SH", true, {}, {}, {}};
    // The engine captures the fixture, so a service must not run after the fixture is gone. A call
    // is noted before it sleeps or throws, which is why late and failed runs also appear in runs_.
    settings.engine = [this](const Value& config, const std::string&, const ztquant::DiskPersistProvider&) {
      const std::string at = config.at("base").at("current_dt").as_str();
      configs_.push_back(config);
      // The text reads trigger@clock: from "2024-03-05 09:26:00" the 11 characters after the year
      // are "03-05 09:26", and a start at 09:26:40 gives "03-05 09:26@09:26:40".
      runs_.push_back(at.substr(5, 11) + "@" + host::clock().now().strftime("%H:%M:%S"));
      // Under a manual clock this moves the time forward, so the run appears to last that long.
      // Without one installed, an entry here would really wait.
      if (lasting_.count(at)) host::clock().sleep(lasting_.at(at));
      if (at == failing_) throw host::ValueError("the strategy failed at {}", at);
    };
    return settings;
  }
  std::string persist(const std::string& name = "demo") const { return root_ + "/42/persist/" + name; }

  // The order of these members matters: root_ is built from folder_, and users_ from root_. They
  // are destroyed in reverse, so the overrides end before the folder object does.
  test_support::TempFolder folder_;
  std::string root_;
  utils::UsersRootOverride users_{root_};
  research::TradeDaysSourceOverride calendar_;
  std::shared_ptr<ztquant::CapturingSink> log_ = std::make_shared<ztquant::CapturingSink>();
  std::vector<std::string> runs_;
  std::vector<Value> configs_;
  std::map<std::string, double> lasting_;
  std::string failing_;
};

// --- the attribute file ---

TEST_F(RealtimeTest, AttributeFileMatchesTheHostRuntimesWriterByteForByte) {
  // The generator prints a line for each case, the name, a tab and then the expected file content,
  // which is split at the first tab below.
  const std::optional<std::string> generated = test_support::generator_output("realtime_attrs.py", "");
  ASSERT_TRUE(generated);
  std::map<std::string, std::string> expected;
  std::istringstream lines(*generated);
  for (std::string line; std::getline(lines, line);)
    expected[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, Value>>>> cases{
      {"fresh", {{"signal_mode", true}}},
      {"two_keys", {{"signal_mode", true}, {"last_run_dt", "2024-03-01 09:31:00"}}},
      {"chinese", {{"signal_mode", false}, {"name", "策略一号"}}},
      {"astral", {{"note", "bar \U0001F600 end"}}},
      {"set_again", {{"signal_mode", true}, {"last_run_dt", "2024-03-01 09:31:00"}, {"signal_mode", false}}}};
  for (const auto& [name, settings] : cases) {
    // Each case has its own file, so attributes set by one case cannot reach the next.
    JSONAttrs attrs(folder_ / name);
    for (const auto& [key, value] : settings) attrs.set(key, value);
    EXPECT_EQ(host::read_file(attrs.path()), expected.at(name)) << name;
    // The last pair is the one compared because a key may be set twice: in "set_again" signal_mode
    // ends as false.
    EXPECT_EQ(attrs.get(settings.back().first).py_repr(), settings.back().second.py_repr()) << name;
  }
}

TEST_F(RealtimeTest, AttributeFileReadsMissingAndNullAndRefusesDamage) {
  JSONAttrs missing(folder_ / "none");
  EXPECT_FALSE(missing.exists());
  EXPECT_EQ(missing.read().size(), 0u);
  EXPECT_EQ(missing.get("a", Value(7)).py_repr(), "7");
  test_support::expect_error([&] { missing.at("a"); }, ErrorKind::KeyError, "'a'");
  JSONAttrs one(folder_ / "shared");
  JSONAttrs other(folder_ / "shared");
  one.set("k", host::None);
  // A stored null is a value of its own: the default 7 is for a missing key and must not replace
  // it. Reading through the second object also shows that writes are seen through the file, not
  // held by one object.
  EXPECT_TRUE(other.get("k", Value(7)).is_none());
  // What read() returns is a copy; changing it must not alter the stored attributes.
  Dict copy = other.read();
  copy.set("k", 1);
  EXPECT_TRUE(one.get("k").is_none());
  // A folder that does not exist is an error naming the path, not a silent drop.
  JSONAttrs lost(folder_ / "gone/__attrs__");
  const std::string text = test_support::expect_error([&] { lost.set("a", true); }, ErrorKind::FileNotFoundError);
  EXPECT_NE(text.find("gone/__attrs__"), std::string::npos) << text;
  EXPECT_FALSE(lost.exists());
  // An empty file counts as damaged, unlike a missing one, which reads as no attributes. Setting a
  // key must fail and keep the bytes as they are, because writing would wipe out whatever could
  // still be recovered.
  for (const std::string damaged : {"", "{\"a\": tru"}) {
    const std::string path = folder_ / "damaged";
    host::replace_file(path, damaged);
    JSONAttrs attrs(path);
    const std::string error = test_support::expect_error([&] { attrs.set("a", true); }, ErrorKind::ValueError);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    test_support::expect_error([&] { attrs.get("a"); }, ErrorKind::ValueError);
    EXPECT_EQ(host::read_file(path), damaged);
  }
}

// --- the service and one run ---

TEST_F(RealtimeTest, ConstructionMakesTheFolderAndChecksTheSignalMode) {
  service();
  EXPECT_EQ(host::read_file(persist() + "/__attrs__"), "{\"signal_mode\": true}");
  struct Case {
    const char* stored;
    bool asked;
    bool passes;
  } cases[] = {{"{\"signal_mode\": true}", true, true},
               {"{\"signal_mode\": true}", false, false},
               {"{\"signal_mode\": false}", false, true},
               {"{\"other\": 1}", false, false},
               {"{\"other\": 1}", true, true}};
  // A stored mode has to match the one asked for, and a file without the key is treated as if it
  // held true: asking for false is refused, asking for true passes. A refusal leaves the file
  // untouched, while a pass leaves the mode readable from it.
  for (const Case& c : cases) {
    host::replace_file(persist() + "/__attrs__", c.stored);
    ServiceSettings asked = settings();
    asked.signal_mode = c.asked;
    auto make = [&] { RealtimeService("STOCK", "DAILY", {}, {}, asked); };
    if (c.passes) {
      make();
      EXPECT_EQ(JSONAttrs(persist() + "/__attrs__").get("signal_mode").as_bool(), c.asked) << c.stored;
    } else {
      test_support::expect_error(make, ErrorKind::ValueError, "该策略原signal_mode与传入不匹配");
      EXPECT_EQ(host::read_file(persist() + "/__attrs__"), c.stored);
    }
  }
  // The name becomes a folder under persist, so an empty name, a dot name or one with a slash is
  // refused before a folder is made.
  for (const std::string name : {"", ".", "..", "a/b"}) {
    test_support::expect_error([&] { service("STOCK", "DAILY", name); }, ErrorKind::ValueError);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/42/persist/a"));
}

TEST_F(RealtimeTest, AServiceKeepsItsUser) {
  auto made = service();
  utils::User::set_user_id("43");
  // The service remembers the user it was made for. Once another user is current, asking for its
  // path fails with both ids in the message, so that one user's run cannot write into the other's
  // folder.
  const std::string text = test_support::expect_error([&] { made->persist_path(); }, ErrorKind::RuntimeError);
  EXPECT_NE(text.find("42"), std::string::npos);
  EXPECT_NE(text.find("43"), std::string::npos);
  utils::User::set_user_id("42");
  EXPECT_EQ(made->persist_path(), persist());
  test_support::expect_error([] { utils::User::set_user_id("../x"); }, ErrorKind::ValueError);
}

TEST_F(RealtimeTest, TasksRecordTheLastRunBeforeTheRun) {
  auto made = service();
  EXPECT_FALSE(made->last_run_dt());
  // Fetching the task is what writes last_run_dt, before any engine call. A run that dies half way
  // is therefore already on record, and a later resume goes on after it.
  Dict first = made->get_task_async(Timestamp::of(2024, 3, 1, 9, 31));
  EXPECT_EQ(Value(first).py_repr(), "{'_id': 'demo', 'user_id': '42', 'benchmark': '000300.SH', 'non_init': True}");
  EXPECT_EQ(made->last_run_dt(), Timestamp::of(2024, 3, 1, 9, 31));
  EXPECT_EQ(host::read_file(persist() + "/__attrs__"),
            "{\"signal_mode\": true, \"last_run_dt\": \"2024-03-01 09:31:00\"}");
  // non_init is True while the folder holds no last run and False afterwards. It follows the file
  // and not the object: a new service on the same folder also gets False.
  EXPECT_FALSE(made->get_task_async(Timestamp::of(2024, 3, 1, 15, 15)).at("non_init").as_bool());
}

TEST_F(RealtimeTest, TheRunConfigurationForEachMarket) {
  for (const std::string market : {"STOCK", "STKFUS"}) {
    auto made = service(market);
    // Both passes use the same folder, so the first task comes with non_init True and the second
    // with False. That is the same split as the comparison with "STOCK" in the expected extra
    // section, so keep the order of the markets in mind when changing this loop.
    const Dict task = made->get_task_async(Timestamp::of(2024, 3, 1, 9, 31));
    const Value expected = Dict{{"base", Dict{{"frequency", "1d"},
                                              {"start_date", "2024-03-01 09:31:00"},
                                              {"end_date", "2024-03-01 09:31:00"},
                                              {"benchmark", "000300.SH"},
                                              {"current_dt", "2024-03-01 09:31:00"},
                                              {"resume_mode", true},
                                              {"persist", true},
                                              {"persist_mode", "on_normal_exit"}}},
                                {"extra", Dict{{"force_run_init_when_pt_resume", market == "STOCK"}}},
                                {"mod", Dict{{"zentro", Dict{{"enable_kafkasink", false}}},
                                             {"realtime", Dict{{"enabled", true},
                                                               {"priority", 110},
                                                               {"persist_path", persist()},
                                                               {"trade_api", host::None},
                                                               {"signal_mode", true}}}}}};
    // Compared before run_one is called, because run_one takes entries out of the task it is
    // given.
    EXPECT_EQ(made->run_config(Timestamp::of(2024, 3, 1, 9, 31), task).py_repr(), expected.py_repr()) << market;
    // What the engine is handed: the same, with the market's capital and mods merged in.
    Dict handed = task;
    made->run_one(Timestamp::of(2024, 3, 1, 9, 31), handed);
    const Value& parsed = configs_.back();
    EXPECT_EQ(parsed.at("base").at("accounts").py_repr(), "{'stock': 100000.0}") << market;
    EXPECT_EQ(parsed.at("mod").at("realtime").py_repr(), expected.at("mod").at("realtime").py_repr()) << market;
    EXPECT_TRUE(parsed.at("mod").at("stock_paper").at("enabled").as_bool()) << market;
    EXPECT_FALSE(parsed.at("mod").at("zentro").at("enable_kafkasink").as_bool()) << market;
    EXPECT_TRUE(parsed.at("extra").at("force_run_init_when_pt_resume").is_bool()) << market;
  }
}

TEST_F(RealtimeTest, OneRunLogsItsStartEndOrFailureAndItsTimes) {
  // Starting half a second past the minute makes the delay since the target time differ from the
  // time the run itself takes.
  host::ManualClock clock(Timestamp::of(2024, 3, 1, 9, 31) + std::chrono::milliseconds(500));
  const host::ClockOverride installed(clock);
  for (const bool fails : {false, true}) {
    log_->clear();
    auto made = service();
    // The run lasts 4 seconds on the manual clock, so the usetime logged is exactly 4.0.
    lasting_["2024-03-01 09:31:00"] = 4.0;
    failing_ = fails ? "2024-03-01 09:31:00" : "";
    Dict task = made->get_task_async(Timestamp::of(2024, 3, 1, 9, 31));
    if (fails) {
      test_support::expect_error([&] { made->run_one(Timestamp::of(2024, 3, 1, 9, 31), task); }, ErrorKind::ValueError,
                                 "the strategy failed at 2024-03-01 09:31:00");
    } else {
      made->run_one(Timestamp::of(2024, 3, 1, 9, 31), task);
    }
    // run_one has removed _id and user_id from the task, after failures too. The second pass finds
    // the last run of the first in the folder, hence non_init False.
    EXPECT_EQ(Value(task).py_repr(),
              "{'benchmark': '000300.SH', 'non_init': " + std::string(fails ? "False" : "True") + "}");
    std::vector<std::string> expected{"start run realtime(demo, 2024-03-01 09:31:00, 42)"};
    if (fails) {
      expected.push_back("fail run realtime(demo, 2024-03-01 09:31:00, 42)");
      expected.push_back("ValueError: the strategy failed at 2024-03-01 09:31:00");
    } else {
      expected.push_back("end run realtime(demo, 2024-03-01 09:31:00, 42)");
    }
    // The record with the times comes last for both outcomes; on a failure it follows the error
    // text, which is logged as a warning.
    expected.push_back("realtime_run_time_delta");
    EXPECT_EQ(log_->messages(), expected);
    const auto records = log_->records();
    if (fails) {
      EXPECT_EQ(records[2].level, ztquant::LogLevel::WARNING);
    }
    const Dict& times = records.back().extra;
    // The clock carries on between the passes. The first starts at 0.5 s and ends at 4.5 s past
    // 09:31, and the second starts there and ends at 8.5 s, which is its run_delta.
    const double start = fails ? 4.5 : 0.5;
    EXPECT_EQ(Value(times).py_repr(),
              Value(Dict{{"run_delta", start + 4.0},
                         {"run_target_dt", "2024-03-01 09:31:00"},
                         {"run_end_dt", (Timestamp::of(2024, 3, 1, 9, 31) +
                                         std::chrono::milliseconds(static_cast<int>((start + 4.0) * 1000)))
                                            .py_str()},
                         {"backtest_id", "demo"},
                         {"usetime", 4.0},
                         {"user_id", "42"},
                         {"market", "STOCK"},
                         {"frequency", "DAILY"},
                         {"status", fails ? "fail" : "success"}})
                  .py_repr());
  }
}

// --- the scheduler ---

struct ScheduleCase {
  const char* name;
  const char* market;
  const char* frequency;
  Timestamp now;
  RecoverDt recover;
  // Null leaves the attribute file without a last run.
  const char* last_run;
  std::vector<std::string> runs;
  // The clock's time when start() returns, which shows how long the call kept waiting after its
  // last run.
  Timestamp returns;
};

Timestamp on(int day, int hour, int minute, int second = 0) {
  return Timestamp::of(2024, 3, day, hour, minute, second);
}

std::vector<std::string> stock_day(int day, const std::vector<std::string>& clocks) {
  // The clocks belong to the last triggers of the day: five of them start at index 8 - 5 = 3,
  // which is 09:26. Passing more than eight would index outside the array.
  const char* triggers[] = {"04:00", "09:00", "09:01", "09:26", "09:30", "09:31", "15:15", "15:30"};
  std::vector<std::string> runs;
  for (size_t i = 0; i < clocks.size(); ++i) {
    runs.push_back(fmt::format("03-{:02d} {}@{}", day, triggers[8 - clocks.size() + i], clocks[i]));
  }
  return runs;
}

TEST_F(RealtimeTest, TheSchedulerRunsTheTriggersOfTheDay) {
  const std::vector<std::string> all_at_time{"04:00:00", "09:00:00", "09:01:00", "09:26:00",
                                             "09:30:00", "09:31:00", "15:15:00", "15:30:00"};
  // With now(), a trigger whose minute is still running counts: at 09:26:40 the 09:26 run starts
  // at once, and earlier ones are dropped. With last_run(), the triggers missed since the recorded
  // time run first, at the current clock, and without a record there is nothing to catch up. With
  // today(), a fixed part of the morning is caught up unless a run of the day is recorded. On a
  // holiday or after the window the call returns without moving the clock.
  const std::vector<ScheduleCase> cases{
      {"mid-minute", "STOCK", "DAILY", on(5, 9, 26, 40), RecoverDt::now(), nullptr,
       stock_day(5, {"09:26:40", "09:30:00", "09:31:00", "15:15:00", "15:30:00"}), on(5, 15, 31)},
      {"before the window", "STOCK", "DAILY", on(5, 3, 0), RecoverDt::now(), nullptr, stock_day(5, all_at_time),
       on(5, 15, 31)},
      {"after the window", "STOCK", "DAILY", on(5, 16, 0), RecoverDt::now(), nullptr, {}, on(5, 16, 0)},
      {"holiday", "STOCK", "DAILY", on(9, 10, 0), RecoverDt::now(), nullptr, {}, on(9, 10, 0)},
      {"after yesterday's last", "STOCK", "DAILY", on(5, 11, 0), RecoverDt::last_run(), "2024-03-04 15:30:00",
       stock_day(5, {"11:00:00", "11:00:00", "11:00:00", "11:00:00", "11:00:00", "11:00:00", "15:15:00", "15:30:00"}),
       on(5, 15, 31)},
      {"no last run", "STOCK", "DAILY", on(5, 11, 0), RecoverDt::last_run(), nullptr,
       stock_day(5, {"15:15:00", "15:30:00"}), on(5, 15, 31)},
      {"today",
       "STOCK",
       "DAILY",
       on(5, 11, 0),
       RecoverDt::today(),
       nullptr,
       {"03-05 04:00@11:00:00", "03-05 09:00@11:00:00", "03-05 09:01@11:00:00", "03-05 09:26@11:00:00",
        "03-05 15:15@15:15:00", "03-05 15:30@15:30:00"},
       on(5, 15, 31)},
      {"today, run already", "STOCK", "DAILY", on(5, 11, 0), RecoverDt::today(), "2024-03-05 09:31:00",
       stock_day(5, {"15:15:00", "15:30:00"}), on(5, 15, 31)},
      {"today for funds",
       "FUND",
       "DAILY",
       on(5, 11, 0),
       RecoverDt::today(),
       nullptr,
       {"03-05 09:00@11:00:00", "03-05 15:15@15:15:00", "03-05 15:30@15:30:00"},
       on(5, 15, 31)},
      {"futures",
       "FUTURES",
       "DAILY",
       on(5, 20, 0),
       RecoverDt::now(),
       nullptr,
       {"03-05 20:30@20:30:00", "03-05 21:01@21:01:00"},
       on(5, 21, 2)},
      // Mended: the minute a catch-up ran is not run again, and a holiday catches up nothing.
      {"today mid-minute",
       "STOCK",
       "DAILY",
       on(5, 9, 26, 40),
       RecoverDt::today(),
       nullptr,
       {"03-05 04:00@09:26:40", "03-05 09:00@09:26:40", "03-05 09:01@09:26:40", "03-05 09:26@09:26:40",
        "03-05 09:30@09:30:00", "03-05 09:31@09:31:00", "03-05 15:15@15:15:00", "03-05 15:30@15:30:00"},
       on(5, 15, 31)},
      {"today on a holiday", "STOCK", "DAILY", on(9, 11, 0), RecoverDt::today(), nullptr, {}, on(9, 11, 0)},
  };
  for (const ScheduleCase& c : cases) {
    // The cases share one strategy name, so the last run left by the previous case has to go
    // before the next service is built.
    std::filesystem::remove_all(persist());
    runs_.clear();
    host::ManualClock clock(c.now);
    const host::ClockOverride installed(clock);
    auto made = service(c.market, c.frequency);
    // Written after the service is built, because building it makes the folder and setting an
    // attribute in a missing folder fails.
    if (c.last_run != nullptr) JSONAttrs(made->attrs().path()).set("last_run_dt", Value(c.last_run));
    std::vector<corvanta::mod::realtime::Duration> triggers;
    for (const auto& text : corvanta::mod::realtime::runtime_row(c.market, c.frequency).triggers) {
      triggers.push_back(corvanta::mod::realtime::time_of_day(text));
    }
    // This call returns when the day's schedule is over; on the manual clock the waits pass at
    // once.
    made->start(triggers, c.recover);
    EXPECT_EQ(runs_, c.runs) << c.name;
    EXPECT_EQ(clock.now().py_str(), c.returns.py_str()) << c.name;
  }
}

TEST_F(RealtimeTest, TheSchedulerStepsThroughLateAndFailedRuns) {
  {
    // Every minute of the window; the call returns a minute after it.
    host::ManualClock clock(on(5, 3, 0));
    const host::ClockOverride installed(clock);
    service("STOCK", "MINUTE", "minutes")->start({}, RecoverDt::now());
    // With no triggers given, the minute frequency runs at each minute from 04:00 to 15:30: 11.5
    // hours are 690 minutes, plus one because both ends count.
    ASSERT_EQ(runs_.size(), 691u);
    EXPECT_EQ(runs_.front(), "03-05 04:00@04:00:00");
    EXPECT_EQ(runs_.back(), "03-05 15:30@15:30:00");
    EXPECT_EQ(clock.now(), on(5, 15, 31));
  }
  {
    // A five-minute run at 09:26: the next triggers run as soon as it returns.
    runs_.clear();
    // The run starts at 09:26:40 and takes 300 seconds, so it ends at 09:31:40. Both 09:30 and
    // 09:31 are overdue by then and run in order at that moment; neither is skipped.
    lasting_["2024-03-05 09:26:00"] = 300;
    host::ManualClock clock(on(5, 9, 26, 40));
    const host::ClockOverride installed(clock);
    auto made = service("STOCK", "DAILY", "slow");
    made->start({corvanta::mod::realtime::time_of_day("09:26:00"), corvanta::mod::realtime::time_of_day("09:30:00"),
                 corvanta::mod::realtime::time_of_day("09:31:00")});
    EXPECT_EQ(runs_,
              (std::vector<std::string>{"03-05 09:26@09:26:40", "03-05 09:30@09:31:40", "03-05 09:31@09:31:40"}));
  }
  {
    // A failure at 09:30 ends the call; a call resuming after the last run goes on.
    runs_.clear();
    failing_ = "2024-03-05 09:30:00";
    host::ManualClock clock(on(5, 9, 29));
    const host::ClockOverride installed(clock);
    TradeOptions options;
    test_support::expect_error([&] { corvanta::mod::realtime::realtime_trade(options, settings("failing")); },
                               ErrorKind::ValueError, "the strategy failed at 2024-03-05 09:30:00");
    EXPECT_EQ(clock.now(), on(5, 9, 30));
    // The failed 09:30 run is already recorded, so the resuming call starts after it and 09:30
    // appears once in the list below.
    EXPECT_EQ(JSONAttrs(persist("failing") + "/__attrs__").get("last_run_dt").as_str(), "2024-03-05 09:30:00");
    failing_.clear();
    options.recover = RecoverDt::last_run();
    corvanta::mod::realtime::realtime_trade(options, settings("failing"));
    EXPECT_EQ(runs_, (std::vector<std::string>{"03-05 09:30@09:30:00", "03-05 09:31@09:30:00", "03-05 15:15@15:15:00",
                                               "03-05 15:30@15:30:00"}));
  }
}

TEST_F(RealtimeTest, ADailyRunGoesOnWhileTheNextDayTrades) {
  host::ManualClock clock(on(6, 9, 31));
  const host::ClockOverride installed(clock);
  // With no triggers, the daily frequency runs once a day at 09:31 here, Wednesday to Friday. The
  // call ends right after Friday's run, without moving the clock, because the next day is not a
  // trading day.
  service("STOCK", "DAILY", "daily")->start({}, RecoverDt::now());
  EXPECT_EQ(runs_, (std::vector<std::string>{"03-06 09:31@09:31:00", "03-07 09:31@09:31:00", "03-08 09:31@09:31:00"}));
  EXPECT_EQ(clock.now(), on(8, 9, 31));
}

TEST_F(RealtimeTest, ADryRunRunsNothingAndASecondCallIsRefused) {
  host::ManualClock clock(on(5, 9, 0));
  const host::ClockOverride installed(clock);
  TradeOptions options;
  // A dry run hands back the service without starting it: no engine call, no waiting and no log
  // record.
  options.dry_run = true;
  auto made = corvanta::mod::realtime::realtime_trade(options, settings());
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(clock.now(), on(5, 9, 0));
  EXPECT_TRUE(log_->messages().empty());
  // A run of the strategy that starts the strategy's day again while its call is serving.
  ServiceSettings nested = settings();
  nested.engine = [](const Value&, const std::string&, const ztquant::DiskPersistProvider&) {
    TradeOptions again;
    corvanta::mod::realtime::realtime_trade(again, ServiceSettings{"demo", "ma_cross", 1.0, {}, true, {}, {}, {}});
  };
  // The window runs from midnight to 23:00 and the clock stands at 09:00, so the trigger is due at
  // once. The error of the inner call passes through the engine and the outer start().
  RealtimeService locked("STOCK", "DAILY", {}, std::chrono::hours(23), nested);
  const std::string text = test_support::expect_error(
      [&] { locked.start({corvanta::mod::realtime::time_of_day("09:00:00")}); }, ErrorKind::RuntimeError);
  EXPECT_NE(text.find("demo"), std::string::npos) << text;
}

TEST_F(RealtimeTest, BadInputFailsBeforeAnythingRuns) {
  struct Case {
    const char* market;
    const char* frequency;
    ErrorKind kind;
  } cases[] = {{"BOND", "DAILY", ErrorKind::KeyError},
               {"STOCK", "WEEKLY", ErrorKind::KeyError},
               {"FUND", "MINUTE", ErrorKind::KeyError},
               {"FUND", "DAILY", ErrorKind::ValueError}};
  // The first three pairs fail with a KeyError. FUND with DAILY does have a row, which the
  // scheduler test uses, but realtime_trade itself refuses it with a ValueError.
  for (const Case& c : cases) {
    TradeOptions options;
    options.stock_market = c.market;
    options.frequency = c.frequency;
    test_support::expect_error([&] { corvanta::mod::realtime::realtime_trade(options, settings()); }, c.kind);
  }
  // The checks come before the service is built, so a refused call leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(persist()));
  for (const char* text : {"yesterday", "", "2024-13-01"}) {
    test_support::expect_error([&] { RecoverDt::parse(text); }, ErrorKind::ValueError);
  }
  EXPECT_EQ(RecoverDt::parse("2024-03-01T09:30:00").at, Timestamp::of(2024, 3, 1, 9, 30));
  EXPECT_EQ(RecoverDt::parse("true").kind, RecoverDt::Kind::LAST_RUN);
  EXPECT_EQ(RecoverDt::parse("today").kind, RecoverDt::Kind::TODAY);
}

// --- the trade logs ---

TEST_F(RealtimeTest, TheTradeLogsReadBackInTimeOrderWithinTheBounds) {
  auto made = service();
  const std::string path = persist() + "/trade_logs";
  host::replace_file(path,
                     "{\"dt\": \"2024-03-01 15:00:01\", \"n\": 1}\n"
                     "{\"dt\": \"2024-03-01 09:30:00\", \"n\": 2, \"cost\": null}\n"
                     "{\"dt\": \"2024-03-01T09:29:59\", \"n\": 3.0}\n"
                     "{\"dt\": \"2024-03-01 09:30:00\", \"n\": 4}\n"
                     "{\"dt\": \"2024-03-01 15:00:00.250000\", \"n\": \"5\"}");
  auto order = [](const host::List& records) {
    std::string text;
    for (const Value& record : records) text += record.at("n").py_repr() + " ";
    return text;
  };
  // Records are ordered by time and not by line. The two fills at 09:30:00 keep their order in the
  // file, 2 before 4, and both a space and a T are read between date and time.
  EXPECT_EQ(order(made->get_tradelogs()), "3.0 2 4 '5' 1 ");
  // An empty text and false both stand for no bound.
  EXPECT_EQ(order(made->get_tradelogs(Value(""), Value(false))), "3.0 2 4 '5' 1 ");
  // Both bounds are inclusive: the fills at exactly 09:30:00 and 15:00:00.25 stay, while 09:29:59
  // and 15:00:01 fall out.
  EXPECT_EQ(order(made->get_tradelogs(Value("2024-03-01 09:30:00"), Value("2024-03-01 15:00:00.25"))), "2 4 '5' ");
  const host::List all = made->get_tradelogs();
  EXPECT_TRUE(all[0].at("dt").is_datetime());
  EXPECT_TRUE(all[1].at("cost").is_none());
  struct Bad {
    const char* text;
    ErrorKind kind;
  } bad[] = {{"{\"dt\": \"2024-03-01 09:30:00\"}\n\n", ErrorKind::ValueError},
             {"{\"dt\": \"2024-03-01 09:30:00\"}\n{\"n\": 1}\n", ErrorKind::KeyError},
             {"{\"dt\": \"March\"}\n", ErrorKind::ValueError},
             {"{\"dt\": \"2024-03-01 09:30:00\"}\n{\"dt\": 2024-\n", ErrorKind::ValueError}};
  // A blank line, a record without dt, an unreadable time and broken JSON each fail the whole
  // read, and the message names the line. Nothing is skipped quietly.
  for (const Bad& b : bad) {
    host::replace_file(path, b.text);
    const std::string text = test_support::expect_error([&] { made->get_tradelogs(); }, b.kind);
    EXPECT_NE(text.find("trade_logs line"), std::string::npos) << text;
  }
  // An empty log is a valid log with no fills, whereas a missing file is an error.
  host::replace_file(path, "");
  EXPECT_TRUE(made->get_tradelogs().empty());
  std::filesystem::remove(path);
  test_support::expect_error([&] { made->get_tradelogs(); }, ErrorKind::FileNotFoundError);
  // The file is still missing here, so a ValueError shows that the bounds are parsed before the
  // file is opened.
  test_support::expect_error([&] { made->get_tradelogs(Value("March")); }, ErrorKind::ValueError);
}

TEST_F(RealtimeTest, ALongTradeLogReadsInSlicesAsItWouldLineByLine) {
  // Some 3 MB of lines, read in slices of about 256 KiB on worker threads.
  std::string text;
  const int lines = 40000;
  for (int n = 1; n <= lines; ++n) {
    // The last line is the earliest fill: the slices' records are sorted together.
    const int second = n == lines ? 0 : 1 + n % 50000;
    text += fmt::format("{{\"dt\": \"2024-03-01 {:02d}:{:02d}:{:02d}\", \"n\": {}, \"pad\": \"{}\"}}\n",
                        9 + second / 3600, second / 60 % 60, second % 60, n, std::string(40, 'x'));
  }
  // A line takes about 90 bytes, some 3.7 million in total against the 3,145,728 required, so the
  // text spans many slices.
  ASSERT_GT(text.size(), size_t{3} << 20);
  const host::List records = corvanta::mod::realtime::read_trade_logs(text, "trade_logs", std::nullopt, std::nullopt);
  ASSERT_EQ(records.size(), static_cast<size_t>(lines));
  // The last line holds 09:00:00 and must come first, which fails if the slices are merely joined
  // in order.
  EXPECT_EQ(records[0].at("n").as_int(), lines);
  EXPECT_EQ(records[1].at("n").as_int(), 1);
  for (size_t i = 2; i < records.size(); ++i)
    ASSERT_FALSE(records[i].at("dt").as_datetime() < records[i - 1].at("dt").as_datetime());

  // The earliest bad line is named by its number, wherever the slices end.
  auto line_start = [&](int line) {
    size_t at = 0;
    for (int n = 1; n < line; ++n) at = text.find('\n', at) + 1;
    return at;
  };
  std::string damaged = text;
  damaged.replace(line_start(35000), 1, "[");
  damaged.replace(line_start(20001), 1, "x");
  // This call proves that an error is thrown; the try block after it would pass silently if none
  // were.
  test_support::expect_error(
      [&] { corvanta::mod::realtime::read_trade_logs(damaged, "trade_logs", std::nullopt, std::nullopt); },
      ErrorKind::ValueError);
  try {
    corvanta::mod::realtime::read_trade_logs(damaged, "trade_logs", std::nullopt, std::nullopt);
  } catch (const host::Error& error) {
    // rfind with position 0 can match just at the start, so this checks the prefix of the message.
    EXPECT_EQ(std::string(error.what()).rfind("trade_logs line 20001: ", 0), 0u) << error.what();
  }
}

TEST_F(RealtimeTest, TheProfitStatisticsReadTheFoldersTradeLogsAndTheCapital) {
  auto made = service();
  host::replace_file(persist() + "/trade_logs",
                     "{\"symbol_ty\": \"INIT\", \"dt\": \"2024-03-01 09:00:00\", \"asset_code\": \"600000.SH\", "
                     "\"trade_amount\": 100, \"trade_value\": 1000.0, \"commissions\": 5.0, \"cost\": null}\n"
                     "{\"symbol_ty\": \"CUSTOM\", \"dt\": \"2024-03-01 14:00:00\", \"asset_code\": \"600000.SH\", "
                     "\"trade_amount\": -100, \"trade_value\": -1200.0, \"commissions\": 5.0, \"cost\": 1.2}\n");
  const corvanta::mod::realtime::ProfitProxy profits = made->calcu_symbol_profit();
  EXPECT_DOUBLE_EQ(profits.capital_asset(), 100000.0);
  // The second figure is the sale of 1200 less the purchase of 1000, two commissions of 5 and the
  // cost of 1.2, which is 188.8. The null cost of the first fill adds nothing.
  EXPECT_EQ(profits.df().column("总盈亏").floats(), (std::vector<double>{0, 1200.0 - 1000 - 10 - 1.2}));
  const corvanta::mod::realtime::ProfitProxy without = made->calcu_symbol_profit(false);
  // With false, the capital is the 100000 of the settings plus 1000, equal to the value of the
  // INIT fill, and the data keeps one row of the two.
  EXPECT_DOUBLE_EQ(without.capital_asset(), 101000.0);
  EXPECT_EQ(without.data().rows(), 1u);
}

TEST_F(RealtimeTest, RunTimeMakesTheUserCurrentAndLeavesForTheWorkFolder) {
  const std::string work = utils::WORK_DIR;
  // The folder must exist first, because the scope makes it the working folder of the process.
  std::filesystem::create_directories(root_ + "/7");
  {
    const corvanta::mod::realtime::RunTime scope("7");
    EXPECT_EQ(utils::get_user_path(), root_ + "/7");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(root_ + "/7"));
  }
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(work));
  // Leaving the scope changes the folder to the work folder but does not bring back the earlier
  // user: "7" stays current.
  EXPECT_EQ(utils::get_user_id(), "7");
}

}  // namespace
