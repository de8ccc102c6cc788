// The paper event source over a fake run: the cases and what each hands out come from
// scripts/fixtures/paper_events.py, which works them out from the schedule rules alone.
#include "corvanta/mod/stock_paper/papertape.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "host/enum_names.hpp"
#include "host/error.hpp"
#include "ztquant/bar.hpp"
#include "ztquant/config.hpp"
#include "ztquant/environment.hpp"

namespace {

using corvanta::mod::stock_paper::SimulateEventSource;
using nlohmann::json;

// Parsing and printing share this form, so the fixture's times and the logged ones compare as
// plain text, to the second.
constexpr const char* kForm = "%Y-%m-%d %H:%M:%S";

host::Timestamp moment(const std::string& text) { return host::Timestamp::strptime(text, kForm); }

// Every call the source makes of the run, in order.
using CallLog = std::vector<std::string>;

// The requested range is ignored and the case's whole date list comes back. The log is held by
// reference, which is what lets a const method append to it; it must outlive the proxy.
class RecordingProxy final : public corvanta::mod::stock::data::DataProxy {
 public:
  RecordingProxy(CallLog& log, std::vector<host::Timestamp> dates) : log_(log), dates_(std::move(dates)) {}
  std::vector<host::Timestamp> get_trading_dates(host::Timestamp, host::Timestamp) const override {
    log_.push_back("dates");
    return dates_;
  }

 private:
  CallLog& log_;
  std::vector<host::Timestamp> dates_;
};

// Logs each moment the source sets, or "None" when it clears it, and keeps it for dt(). A lookup
// yields no bar, since these cases are about times and not prices.
class RecordingBarMap final : public ztquant::BarMap {
 public:
  explicit RecordingBarMap(CallLog& log) : log_(log) {}
  void update_dt(std::optional<ztquant::BarTime> dt) override {
    log_.push_back("update " + (dt ? dt->timestamp().strftime(kForm) : std::string("None")));
    dt_ = dt;
  }
  const std::optional<ztquant::BarTime>& dt() const override { return dt_; }
  ztquant::BarPtr operator[](std::string_view) const override { return nullptr; }

 private:
  CallLog& log_;
  std::optional<ztquant::BarTime> dt_;
};

class FlagBroker final : public ztquant::AbstractBroker {
 public:
  explicit FlagBroker(std::optional<bool> flag) : flag_(flag) {}
  std::optional<bool> is_running_before() const override { return flag_; }

 private:
  std::optional<bool> flag_;
};

// The source with each date's minutes as the case gives them.
class TableSource final : public SimulateEventSource {
 public:
  TableSource(ztquant::Environment& env, std::map<host::Timestamp, std::vector<host::Timestamp>> minutes)
      : SimulateEventSource(env), minutes_(std::move(minutes)) {}

 protected:
  // A date missing from the table throws std::out_of_range, so the table must be keyed by the same
  // dates the proxy hands out.
  std::vector<host::Timestamp> trading_minutes(host::Timestamp date) const override { return minutes_.at(date); }

 private:
  std::map<host::Timestamp, std::vector<host::Timestamp>> minutes_;
};

// Both ends are included: 09:01 to 15:00 gives 360 minutes. A first later than last gives an empty
// list.
std::vector<host::Timestamp> span(host::Timestamp first, host::Timestamp last) {
  std::vector<host::Timestamp> minutes;
  for (; first <= last; first = first + std::chrono::minutes(1)) minutes.push_back(first);
  return minutes;
}

std::vector<host::Timestamp> session(const std::string& name, host::Timestamp day) {
  if (name == "stock") return corvanta::mod::paper::stock_session_minutes(day);
  if (name == "night") {
    // A night session belongs to the following trading date, so its 120 minutes, 21:01 to 23:00,
    // lie on the calendar day before. They go in ahead of the day's 360, which keeps the list
    // ascending.
    const host::Timestamp evening = day - std::chrono::hours(24);
    std::vector<host::Timestamp> minutes = span(evening.with_time(21, 1), evening.with_time(23, 0));
    for (host::Timestamp at : span(day.with_time(9, 1), day.with_time(15, 0))) minutes.push_back(at);
    return minutes;
  }
  if (name == "nine_one") return span(day.with_time(9, 1), day.with_time(15, 0));
  if (name == "full_hour") return span(day.with_time(9, 0), day.with_time(15, 0));
  // Any other name stands for a date without minutes.
  return {};
}

const json& cases() {
  // Parsed once and returned by reference, because the begin and end iterators given to ValuesIn
  // must come from one object.
  static const json table = [] {
    std::ifstream in(std::string(CORVANTA_FIXTURE_DIR) + "/paper/events.json");
    return json::parse(in);
  }();
  return table;
}

class PaperEventsTest : public ::testing::TestWithParam<json> {};

TEST_P(PaperEventsTest, HandsOutWhatFallsDueAndSetsTheBarMapForEachDate) {
  const json& c = GetParam();
  host::Value current = c["current"].is_null() ? host::Value(host::None) : host::Value(c["current"].get<std::string>());
  ztquant::Environment& env = ztquant::Environment::create(
      ztquant::parse_config(host::Dict{{"base", host::Dict{{"current_dt", current}, {"frequency", "1d"}}}}));
  CallLog log;
  std::vector<host::Timestamp> dates;
  std::map<host::Timestamp, std::vector<host::Timestamp>> minutes;
  for (size_t i = 0; i < c["dates"].size(); ++i) {
    // Dates and sessions are paired by index, so a case needs a session name for each date.
    const host::Timestamp day = host::Timestamp::strptime(c["dates"][i].get<std::string>(), "%Y-%m-%d");
    dates.push_back(day);
    minutes[day] = session(c["sessions"][i].get<std::string>(), day);
  }
  auto proxy = std::make_shared<RecordingProxy>(log, dates);
  proxy->set_invalid_date(c["invalid"].get<bool>());
  corvanta::mod::stock::data::install_data_proxy(env, proxy);
  env.bar_dict = std::make_shared<RecordingBarMap>(log);
  std::optional<bool> flag;
  // A null leaves the flag empty, a third state beside true and false.
  if (!c["flag"].is_null()) flag = c["flag"].get<bool>();
  env.broker = std::make_shared<FlagBroker>(flag);

  const TableSource source(env, minutes);
  // The proxy ignores the range, so the start picks no dates; a fixed moment serves the case
  // without dates, where front() would be undefined.
  const host::Timestamp start = dates.empty() ? moment("2024-12-31 09:31:00") : dates.front();
  std::unique_ptr<ztquant::EventStream> stream = source.events(start, start, c["frequency"].get<std::string>());
  EXPECT_TRUE(log.empty()) << "nothing runs before the first pull";

  json events = json::array();
  std::optional<std::string> error;
  try {
    while (std::optional<ztquant::ScheduledEvent> event = stream->next()) {
      const std::string type(host::name_of(event->type));
      // Event types go into the same log as the date request and bar map updates, so one
      // comparison checks how they interleave.
      log.push_back(type);
      events.push_back({type, event->calendar_dt.strftime(kForm), event->trading_dt.strftime(kForm),
                        event->bar_name ? json(*event->bar_name) : json(nullptr)});
    }
  } catch (const host::Error& failure) {
    error = std::string(host::kind_name(failure.kind())) + ": " + failure.what();
  }
  // Compared after a failure too, so whatever was handed out before the error is checked as well.
  EXPECT_EQ(json(log), c["log"]);
  EXPECT_EQ(events, c["events"]);
  if (c["error"].is_null()) {
    EXPECT_FALSE(error) << *error;
  } else {
    EXPECT_EQ(error, c["error"][0].get<std::string>() + ": " + c["error"][1].get<std::string>());
    EXPECT_FALSE(stream->next()) << "an ended stream yields nothing more";
  }
  // The environment is shared through create() and must go before the next case. The checks above
  // are EXPECTs, so a failed one still reaches this line.
  ztquant::Environment::del_instance();
}

INSTANTIATE_TEST_SUITE_P(Cases, PaperEventsTest, ::testing::ValuesIn(cases().begin(), cases().end()),
                         [](const ::testing::TestParamInfo<json>& info) {
                           // Becomes part of the test's name, so it must be unique and made of
                           // letters, digits and underscores.
                           return info.param["name"].get<std::string>();
                         });

// The day's schedule of a stock day, as the six moments of a paper day walk it.
TEST(PaperScheduleTest, AStockDayFallsDueAtTheSixMoments) {
  const host::Timestamp day = host::Timestamp::of(2024, 12, 31);
  const auto schedule = corvanta::mod::stock_paper::day_schedule(day, day.with_time(9, 31), day.with_time(15, 0), true);
  std::vector<std::string> moments;
  for (const ztquant::ScheduledEvent& event : schedule.events) moments.push_back(event.trading_dt.strftime("%H:%M"));
  // Vector equality checks order as well as content, so the events must already come sorted by
  // time.
  EXPECT_EQ(moments, (std::vector<std::string>{"04:00", "09:00", "09:26", "09:31", "15:15", "15:30"}));
}

}  // namespace
