/*
 * Drives the process-wide loggers through capturing sinks and checks where a line goes, which
 * levels pass and how a run's lines are written out. A level can be set directly or read from a
 * configuration's extra.log_level. Sink, handler and level are shared between tests, so each test
 * that changes them calls reset_loggers at its end.
 */
#include "ztquant/logger.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/expect_error.hpp"
#include "ztquant/environment.hpp"
#include "ztquant/log_tofile.hpp"

namespace {

TEST(LoggerTest, ReplacedOperationsTakeTheirLevelOnly) {
  auto sink = std::make_shared<ztquant::CapturingSink>();
  ztquant::set_log_sink(sink);
  std::vector<std::string> routed;
  // The handler replaces INFO on the user log only. Warnings from the same logger, and INFO lines
  // from the system log, still reach the sink.
  ztquant::user_log().set_handler(ztquant::LogLevel::INFO, [&](const host::Value& message, const host::Dict&) {
    routed.push_back(message.py_str());
  });
  ztquant::user_log().info("to the handler");
  ztquant::user_log().warn("to the sink");
  ztquant::user_log().debug("below the level");
  ztquant::system_log().info("message", {{"usetime", 0.5}});
  EXPECT_EQ(routed, std::vector<std::string>{"to the handler"});
  auto records = sink->records();
  // Two of the four lines arrive here: the INFO line went to the handler and the debug line was
  // below the level.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].logger, "user_log");
  EXPECT_EQ(records[0].level, ztquant::LogLevel::WARNING);
  EXPECT_EQ(records[1].extra.at("usetime"), host::Value(0.5));
  ztquant::reset_loggers();
  ztquant::user_log().info("after reset");
  // Still one routed line: the reset removed the handler, so the later INFO line did not reach it.
  EXPECT_EQ(routed.size(), 1u);
}

TEST(LoggerTest, TheConfiguredLevelIsNamedByItsWord) {
  using ztquant::LogLevel;
  // The words are matched exactly and in lower case. "INFO" and "warn" give nullopt, although warn
  // is the name of the logging method, and "verbose" is a second word for DEBUG.
  const std::vector<std::pair<std::string, std::optional<LogLevel>>> names = {
      {"verbose", LogLevel::DEBUG},   {"debug", LogLevel::DEBUG}, {"info", LogLevel::INFO},
      {"warning", LogLevel::WARNING}, {"error", LogLevel::ERROR}, {"INFO", std::nullopt},
      {"warn", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& [name, level] : names) EXPECT_EQ(ztquant::log_level_named(name), level) << name;
  auto config = [](host::Value level) { return host::Value(host::Dict{{"extra", host::Dict{{"log_level", level}}}}); };
  EXPECT_EQ(ztquant::log_level_of(config(host::Value("warning"))), LogLevel::WARNING);
  // A missing log_level, or a missing extra section, falls back to INFO. Only a value that is
  // present but unusable is an error.
  EXPECT_EQ(ztquant::log_level_of(host::Dict{{"extra", host::Dict{}}}), LogLevel::INFO);
  EXPECT_EQ(ztquant::log_level_of(host::Dict{}), LogLevel::INFO);
  test_support::expect_error([&] { ztquant::log_level_of(config(host::Value("loud"))); }, host::ErrorKind::ValueError,
                             "extra.log_level must be verbose, debug, info, warning or error, not 'loud'");
  // The bad value is shown as a literal, so text is quoted, as in 'loud', and the number 2 is not.
  test_support::expect_error([&] { ztquant::log_level_of(config(host::Value(2))); }, host::ErrorKind::ValueError,
                             "extra.log_level must be verbose, debug, info, warning or error, not 2");
}

// Every logger takes the level: the lines below it are not written, those at it and above are.
TEST(LoggerTest, TheLevelSetOnAllLoggersKeepsTheLinesAtItAndAbove) {
  struct Case {
    ztquant::LogLevel level;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {ztquant::LogLevel::DEBUG, {"d", "i", "w", "e"}},
      {ztquant::LogLevel::INFO, {"i", "w", "e"}},
      {ztquant::LogLevel::WARNING, {"w", "e"}},
      {ztquant::LogLevel::ERROR, {"e"}},
  };
  for (const Case& c : cases) {
    auto sink = std::make_shared<ztquant::CapturingSink>();
    ztquant::set_log_sink(sink);
    ztquant::set_log_level(c.level);
    for (ztquant::Logger* logger : {&ztquant::system_log(), &ztquant::user_system_log(), &ztquant::user_log()}) {
      logger->debug("d");
      logger->info("i");
      logger->warn("w");
      logger->error("e");
    }
    std::vector<std::string> expected;
    // The three loggers write in turn to one sink, so the kept lines repeat three times: DEBUG
    // expects 12 messages and ERROR expects 3.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    EXPECT_EQ(sink->messages(), expected) << ztquant::level_name(c.level);
    // Resetting inside the loop keeps one case's level from carrying over into the next.
    ztquant::reset_loggers();
  }
}

// A run's lines carry the run's time once its clock has moved, and the record's extra data.
TEST(LoggerTest, RunLogLinesAreDatedByTheRunsClock) {
  auto lines = std::make_shared<ztquant::RunLogLines>();
  ztquant::set_log_sink(lines);
  ztquant::system_log().info("before any run");
  ztquant::Environment& env = ztquant::Environment::create(host::Dict{{"base", host::Dict{{"frequency", "1m"}}}});
  ztquant::user_system_log().warn("before the clock moves");
  // Creating the environment is not enough to date a line. The stamp appears once calendar_dt is
  // set, which is why the first two lines have none and the last two begin with 2024-01-02
  // 09:31:00.
  env.calendar_dt = host::Timestamp::of(2024, 1, 2).with_time(9, 31);
  ztquant::user_system_log().warn("Order Rejected: 600000.SH is suspended.");
  ztquant::system_log().error("failed", {{"usetime", 0.5}});
  // The text is read after the environment is gone, so the lines must already hold their dates.
  ztquant::Environment::del_instance();
  ztquant::reset_loggers();
  EXPECT_EQ(lines->text(),
            "[system_log] INFO before any run\n"
            "[user_system_log] WARNING before the clock moves\n"
            "2024-01-02 09:31:00 [user_system_log] WARNING Order Rejected: 600000.SH is suspended.\n"
            "2024-01-02 09:31:00 [system_log] ERROR failed {'usetime': 0.5}\n");
  EXPECT_EQ(lines->count(), 4u);
}

}  // namespace
