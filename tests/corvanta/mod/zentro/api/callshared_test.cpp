/*
 * Tests the strategy API calls that record values, switch on the profiler and set the benchmark.
 * These calls take a positional list and a keyword dict, and act on the current global
 * Environment: its config and its record_dict. The fixture creates that environment for each test,
 * with one known index and a capturing log sink, and removes it afterwards. Most cases then check
 * three things: the value returned or error raised, the state left in the environment, and the
 * text logged.
 */
#include "corvanta/mod/zentro/api/callshared.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "corvanta/mod/zentro/utils/recorder.hpp"
#include "support/expect_error.hpp"
#include "support/fake_data_proxy.hpp"
#include "support/fixtures.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/exception.hpp"
#include "ztquant/execution_context.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace api = corvanta::mod::zentro::api;
using host::Dict;
using host::ErrorKind;
using host::List;
using host::Value;
using ztquant::EXECUTION_PHASE;

class CallShared : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void TearDown() override {
    ztquant::Environment::del_instance();
    ztquant::reset_loggers();
  }

  // Builds the run that the API calls will find. env_ points at the global instance and dangles
  // after del_instance(), so a test that deletes it must call start() again before using env_ or
  // config(). The sink is kept across starts, and its messages add up.
  void start(Value resume_mode) {
    env_ = &ztquant::Environment::create(Dict{{"base", Dict{{"resume_mode", resume_mode}, {"benchmark", host::None}}},
                                              {"extra", Dict{{"enable_profiler", false}}}});
    auto proxy = std::make_shared<test_support::FakeDataProxy>();
    proxy->add_instrument(corvanta::mod::stock::model::INSTRUMENT_TYPE::INDX,
                          {{"order_book_id", "000300.SH"}, {"symbol", "沪深300"}});
    corvanta::mod::stock::data::install_data_proxy(*env_, proxy);
    ztquant::set_log_sink(sink_);
  }
  const Value& config(const char* section, const char* key) { return env_->config().at(section).at(key); }
  std::vector<std::string> written() const { return sink_->messages(); }

  ztquant::Environment* env_ = nullptr;
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

TEST_F(CallShared, ExportsItsFourFunctionsInOrder) {
  const std::vector<std::string> expected{"enable_profile", "set_benchmark", "record", "record_json"};
  EXPECT_EQ(api::api_names(), expected);
  ztquant::ApiRegistry registry;
  api::export_api(registry);
  EXPECT_EQ(registry.names(), expected);
  registry.call("record", {}, Dict{{"a", 1}});
  EXPECT_EQ(env_->record_dict, (Dict{{"a", 1}}));
}

// A later record overwrites equal names and keeps the others, so {a:1}, {b:2}, {a:3} leave {a:3,
// b:2}. A positional argument is a TypeError and changes nothing.
TEST_F(CallShared, RecordMergesUntilTheStreamResetsIt) {
  api::record({}, Dict{{"a", 1}});
  api::record({}, Dict{{"b", 2}});
  EXPECT_EQ(env_->record_dict, (Dict{{"a", 1}, {"b", 2}}));
  api::record({}, Dict{{"a", 3}});
  EXPECT_EQ(env_->record_dict, (Dict{{"a", 3}, {"b", 2}}));
  api::record({}, Dict{});
  EXPECT_EQ(env_->record_dict, (Dict{{"a", 3}, {"b", 2}})) << "no keywords change nothing";
  env_->record_dict = Dict{};  // what the result stream leaves
  api::record({}, Dict{{"d", 1}});
  EXPECT_EQ(env_->record_dict, (Dict{{"d", 1}}));
  test_support::expect_error([] { api::record(List{1}, Dict{{"e", 1}}); }, ErrorKind::TypeError);
  EXPECT_EQ(env_->record_dict, (Dict{{"d", 1}}));
  ztquant::Environment::del_instance();
  EXPECT_TRUE(api::record({}, Dict{{"a", 1}}).is_none()) << "no run, nothing recorded, nothing raised";
}

// Golden texts of the host's default JSON writer.
TEST_F(CallShared, RecordJsonWritesWhatTheHostWriterWrites) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The names must match the first column of the table: the sizes are compared and at() fails on
  // an unknown name. In Python's float repr, 1e-05 and 1e16 take an exponent while their
  // neighbours 0.0001 and 9999999999999998.0 don't, and 0.1 + 0.2 needs all 17 digits.
  const std::map<std::string, Value> values{
      {"text", "abc"},
      {"list", Value::list({1, 2})},
      {"nan", nan},
      {"inf", inf},
      {"minus_inf", -inf},
      {"non_ascii", "é中😀"},
      {"controls", "\x01\x1f\x7f"},
      {"escapes", "/\\\"\n\r\t\b\f"},
      {"one", 1.0},
      {"small", 1e-05},
      {"just_above_small", 0.0001},
      {"big", 1e16},
      {"just_below_big", 9999999999999998.0},
      {"tenth_sum", 0.1 + 0.2},
      {"minus_zero", -0.0},
      {"tiny", 5e-324},
      {"int_max", std::numeric_limits<int64_t>::max()},
      {"int_min", std::numeric_limits<int64_t>::min()},
      {"true", true},
      {"false", false},
      {"null", host::None},
      {"empty_list", List{}},
      {"empty_dict", Dict{}},
      {"nested", Dict{{"a", Value::list({1, Dict{{"b", host::None}}})}, {"c", 2.5}, {"中", "x"}}},
  };
  auto rows = test_support::read_tsv("callshared/record_json.tsv");
  ASSERT_EQ(rows.size(), values.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    env_->record_dict = Dict{};
    api::record_json({}, Dict{{row[0], values.at(row[0])}});
    EXPECT_EQ(env_->record_dict.at(row[0]), Value(row[1]));
  }
}

// "fine" could be written by itself, but the timestamp can't, so all values have to be converted
// before the first is stored.
TEST_F(CallShared, RecordJsonRecordsNothingWhenOneValueFails) {
  test_support::expect_error(
      [] { api::record_json({}, Dict{{"fine", 1}, {"when", host::Timestamp::of(2024, 1, 2)}}); }, ErrorKind::TypeError);
  EXPECT_TRUE(env_->record_dict.empty());
  test_support::expect_error([] { api::record_json(List{1}, Dict{}); }, ErrorKind::TypeError);
}

// The outer List holds the positional arguments, so the function list is a list inside it, or the
// keyword func_list. Without either, the profiler is switched on with an empty list. Two
// positional arguments raise, whereas one of the wrong type is just logged.
TEST_F(CallShared, EnableProfile) {
  api::enable_profile({}, Dict{});
  EXPECT_EQ(config("extra", "enable_profiler"), Value(true));
  EXPECT_EQ(config("extra", "profiler_functions"), Value(List{}));
  api::enable_profile(List{Value::list({"handle_bar"})}, Dict{});
  EXPECT_EQ(config("extra", "profiler_functions"), Value::list({"handle_bar"}));
  api::enable_profile({}, Dict{{"func_list", Value::list({"init"})}});
  EXPECT_EQ(config("extra", "profiler_functions"), Value::list({"init"}));
  test_support::expect_error([] { api::enable_profile(List{List{}, List{}}, Dict{}); }, ErrorKind::TypeError);

  // Reset by hand, as the calls above left it true and would hide a wrong switch-on.
  env_->config()["extra"]["enable_profiler"] = false;
  api::enable_profile(List{"handle_bar"}, Dict{});  // not a list: reported, nothing set
  EXPECT_EQ(config("extra", "enable_profiler"), Value(false));
  EXPECT_EQ(written(), std::vector<std::string>{"enable_profile 参数不是 list() 类型"});
}

// Any true value counts as resume mode, not just `true`. A string in place of a list and a surplus
// argument both pass without error or log entry, so the mode is checked before the arguments.
TEST_F(CallShared, ResumeModeSkipsWithoutLookingAtArguments) {
  for (Value resume : {Value(true), Value("yes"), Value(2)}) {
    SCOPED_TRACE(resume.py_repr());
    ztquant::Environment::del_instance();
    start(resume);
    api::enable_profile(List{"not a list"}, Dict{});
    api::enable_profile(List{1, 2}, Dict{});
    EXPECT_EQ(config("extra", "enable_profiler"), Value(false));
    EXPECT_TRUE(written().empty());
  }
}

// Each wrapper is named here for the mode in which it does run: backtest_mode_noeffect calls
// through in resume mode, resume_mode_noeffect outside it. Four calls over both modes thus reach
// the function twice, and a skipped call returns None. Without an environment the guard raises,
// unlike record.
TEST_F(CallShared, ModeGuards) {
  int calls = 0;
  auto counted = [&](const List&, const Dict&) {
    ++calls;
    return Value(7);
  };
  ztquant::ApiFunction in_resume_only = api::backtest_mode_noeffect(counted);
  ztquant::ApiFunction in_backtest_only = api::resume_mode_noeffect(counted);
  EXPECT_TRUE(in_resume_only({}, {}).is_none());
  EXPECT_EQ(in_backtest_only({}, {}), Value(7));
  env_->config()["base"]["resume_mode"] = 1;  // read at each call
  EXPECT_EQ(in_resume_only({}, {}), Value(7));
  EXPECT_TRUE(in_backtest_only({}, {}).is_none());
  EXPECT_EQ(calls, 2);
  ztquant::Environment::del_instance();
  test_support::expect_error([&] { in_resume_only({}, {}); }, ErrorKind::RuntimeError);
}

// The inner block ends the ON_BAR context before the ON_INIT one begins. Failed calls must leave
// the benchmark at None and the log empty.
TEST_F(CallShared, SetBenchmarkOnlyWhileInitialising) {
  {
    ztquant::ExecutionContext bar(EXECUTION_PHASE::ON_BAR);
    test_support::expect_error([] { api::set_benchmark(List{"000300.SH"}, Dict{}); }, ErrorKind::RuntimeError);
  }
  EXPECT_TRUE(config("base", "benchmark").is_none());
  ztquant::ExecutionContext init(EXECUTION_PHASE::ON_INIT);
  // Caught by hand because both the exception's class and its kind are checked.
  try {
    api::set_benchmark(List{"000001.XX"}, Dict{});
    ADD_FAILURE() << "an unknown code was taken";
  } catch (const ztquant::UserError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::ZTInvalidArgument) << "marked as the user's, of the engine's kind";
  }
  EXPECT_TRUE(config("base", "benchmark").is_none());
  EXPECT_TRUE(written().empty());
  api::set_benchmark({}, Dict{{"order_book_id", "000300.SH"}});
  EXPECT_EQ(config("base", "benchmark"), Value("000300.SH"));
  EXPECT_EQ(written(), std::vector<std::string>{"000300.SH"}) << "the benchmark entry of the internal log";
}

// The phase is checked before the mode: during a bar the call raises even in resume mode. While
// initialising it's skipped before the code is looked up, so "not a code" raises nothing and sets
// nothing.
TEST_F(CallShared, SetBenchmarkInResumeMode) {
  env_->config()["base"]["resume_mode"] = true;
  {
    ztquant::ExecutionContext bar(EXECUTION_PHASE::ON_BAR);
    test_support::expect_error([] { api::set_benchmark(List{"000300.SH"}, Dict{}); }, ErrorKind::RuntimeError);
  }
  ztquant::ExecutionContext init(EXECUTION_PHASE::ON_INIT);
  api::set_benchmark(List{"not a code"}, Dict{});
  EXPECT_TRUE(config("base", "benchmark").is_none());
  EXPECT_TRUE(written().empty());
}

}  // namespace
