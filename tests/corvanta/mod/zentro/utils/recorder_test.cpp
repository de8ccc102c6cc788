/*
 * Checks the two recorders, ShowLog and BacktestLog, by catching what they hand to the logger and
 * reading it back. Three things decide whether a call is written: the threshold, the cut on the
 * number of info lines, and the key, which silences a recorder while it is set. The error writers
 * also rethrow the exception being handled, so tests of them call from inside a catch block. Each
 * test gets fresh recorders and a fresh sink from the fixture.
 */
#include "corvanta/mod/zentro/utils/recorder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace utils = corvanta::mod::zentro::utils;
using ztquant::LogLevel;

class RecorderTest : public testing::Test {
 protected:
  void SetUp() override { ztquant::set_log_sink(sink); }
  // The log sink is set for the whole process, so it has to be taken out again before the next
  // test.
  void TearDown() override { ztquant::reset_loggers(); }

  // (logger, level, text) of every record written so far.
  std::vector<std::string> written() const {
    std::vector<std::string> lines;
    for (const auto& record : sink->records()) {
      lines.push_back(record.logger + " " + std::to_string(static_cast<int>(record.level)) + " " +
                      record.message.py_str());
    }
    return lines;
  }
  std::vector<std::string> user_lines() const {
    std::vector<std::string> lines;
    for (const auto& record : sink->records()) {
      // Leaves out other loggers, such as system_log, where a failed set_key reports.
      if (record.logger == "user_normal_log") lines.push_back(record.message.py_str());
    }
    return lines;
  }

  std::shared_ptr<ztquant::CapturingSink> sink = std::make_shared<ztquant::CapturingSink>();
  utils::ShowLog show;
  utils::BacktestLog backtest;
};

// Counts how often its text form is built.
struct Counted {
  int* builds;
  std::string py_str() const {
    ++*builds;
    return "counted";
  }
};

TEST_F(RecorderTest, AnInfoLineIsTheTextFormsOfItsValuesJoinedByOneBlank) {
  show.info("price", 3, 2.5, host::Value::list({1, "a"}));
  // A call without values still writes one line, an empty one.
  show.info();
  EXPECT_EQ(user_lines(), (std::vector<std::string>{"price 3 2.5 [1, 'a']", ""}));
  ASSERT_EQ(sink->records().size(), 2u);
  EXPECT_EQ(sink->records()[0].level, LogLevel::INFO);
}

TEST_F(RecorderTest, TheProcessWideRecordersWriteToTheEnginesUserLog) {
  utils::log.warn("careful");
  utils::in_log.info(host::Value::dict({{"type", "trade"}}));
  EXPECT_EQ(written(), (std::vector<std::string>{"user_normal_log 2 careful", "user_normal_log 1 {'type': 'trade'}"}));
}

TEST_F(RecorderTest, InfoLinesAreCutAfterTenThousandWithOneOverflowLine) {
  // Calls 1 to 10000 are written, call 10001 writes the notice in place of its text, and call
  // 10002 writes nothing. The count stops at 10001.
  for (int i = 1; i <= 10002; ++i) show.info(i);
  auto lines = user_lines();
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[9999], "10000");
  EXPECT_EQ(lines[10000], "日志条数超过限制,以下日志省略");
  EXPECT_EQ(show.log_num(), 10001);
  show.warn("still");
  // Setting a key, even an empty one, starts the count again, so info lines get through once more.
  show.set_key("");
  show.info("after reset");
  EXPECT_EQ(user_lines().back(), "after reset");
  EXPECT_EQ(show.log_num(), 1);
}

TEST_F(RecorderTest, WarningsAndErrorsPastTheCutAreWrittenAndNeverCounted) {
  for (int i = 1; i <= 10001; ++i) show.info(i);
  show.warn("warned");
  show.error("failed");
  show.info("dropped");
  auto lines = user_lines();
  // These are 10000 info lines, the notice, the warning and the error. The info line after them is
  // dropped, and none of the last three moves the count.
  ASSERT_EQ(lines.size(), 10003u);
  EXPECT_EQ(lines[10000], "日志条数超过限制,以下日志省略");
  EXPECT_EQ(lines[10001], "warned");
  EXPECT_EQ(lines[10002], "failed");
  EXPECT_EQ(show.log_num(), 10001);
}

TEST_F(RecorderTest, WithoutTheCutEveryInfoLineIsWrittenAndNothingCounted) {
  // The second argument switches the cut off; with it off, info lines are not counted either.
  show.set_limited("info", false);
  for (int i = 1; i <= 10001; ++i) show.info(i);
  EXPECT_EQ(user_lines().back(), "10001");
  EXPECT_EQ(show.log_num(), 0);
  EXPECT_EQ(show.limited(), utils::Log::INFO);
}

// The level name to set, the number it should give and the lines that should still come out.
struct ThresholdCase {
  std::string name;
  std::string level;
  int limited;
  std::vector<std::string> lines;
};

class ThresholdTest : public RecorderTest, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, WritersBelowTheThresholdWriteNothingAndCountNothing) {
  show.set_limited(GetParam().level);
  show.info("i");
  show.warn("w");
  // With an exception being handled, error() rethrows it after writing, so the call needs a real
  // exception around it and a check for the throw.
  try {
    throw host::Error(host::ErrorKind::ValueError, "bad");
  } catch (const host::Error&) {
    EXPECT_THROW(show.error("e"), host::Error);
  }
  EXPECT_EQ(show.limited(), GetParam().limited);
  EXPECT_EQ(user_lines(), GetParam().lines);
  EXPECT_EQ(show.log_num(), GetParam().limited <= utils::Log::INFO ? 1 : 0);
}

// The names are given in both upper and lower case, and either is accepted.
INSTANTIATE_TEST_SUITE_P(Levels, ThresholdTest,
                         testing::Values(ThresholdCase{"All", "all", 0, {"i", "w", "e"}},
                                         ThresholdCase{"Info", "INFO", 1, {"i", "w", "e"}},
                                         ThresholdCase{"Warn", "warn", 2, {"w", "e"}},
                                         ThresholdCase{"Error", "ERROR", 3, {"e"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RecorderTest, AllDoesNotBringBackTheLowestThresholdButSetsTheCutSwitch) {
  show.set_limited("error", false);
  // The threshold stays at error, yet the call switches the cut back on, since its second argument
  // is left at the default.
  show.set_limited("all");
  EXPECT_EQ(show.limited(), utils::Log::ERROR);
  EXPECT_TRUE(show.is_limit());
}

TEST_F(RecorderTest, ALineBelowTheThresholdIsNeverBuilt) {
  int builds = 0;
  show.set_limited("warn");
  show.info(Counted{&builds});
  // The threshold is tested before the values are turned into text, so a dropped line costs no
  // formatting.
  EXPECT_EQ(builds, 0);
  show.warn(Counted{&builds});
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(user_lines(), std::vector<std::string>{"counted"});
}

TEST_F(RecorderTest, AKeySilencesEveryWriterButInfoLinesAreStillCounted) {
  show.set_key("run-1");
  EXPECT_EQ(show.key(), "run-1");
  show.info("a");
  show.warn("b");
  backtest.set_key("run-1");
  backtest.info("c");
  EXPECT_TRUE(user_lines().empty());
  // The silenced info line counts towards the cut although nothing was written.
  EXPECT_EQ(show.log_num(), 1);
  // While a key is set, redirecting to a file is refused.
  EXPECT_FALSE(show.set_tofile("/tmp/never-written.log"));
  show.set_key("");
  show.info("d");
  EXPECT_EQ(user_lines(), std::vector<std::string>{"d"});
}

TEST_F(RecorderTest, KeysAreStoredAsBytes) {
  // These bytes are not valid UTF-8, so the key has to be kept as it is given.
  show.set_key(host::Bytes{"\xff\x01"});
  EXPECT_EQ(show.key(), "\xff\x01");
  show.set_key("回测");
  EXPECT_EQ(show.key(), "回测");
}

TEST_F(RecorderTest, AKeyThatCannotBeEncodedFailsAndKeepsThePreviousKey) {
  show.set_key("run-1");
  show.set_limited("info", false);
  show.set_key("run-2");
  // One value is no text at all and the other is text that is not valid UTF-8; both must fail in
  // the same way.
  for (const host::Value& bad : {host::Value(5), host::Value("\xed\xa0\x80")}) {
    // The cut is switched off first, so that finding it on afterwards shows that the failing call
    // itself resets it before it gives up.
    show.set_limited("info", false);
    try {
      show.set_key(bad);
      ADD_FAILURE() << "no failure";
    } catch (const host::Error& error) {
      EXPECT_STREQ(error.what(), "回测标示编码失败！");
    }
    EXPECT_EQ(show.key(), "run-2");
    EXPECT_TRUE(show.is_limit());
  }
  // The failure is reported on the system log even though the recorder is silenced by its key.
  EXPECT_EQ(written(), std::vector<std::string>(2, "system_log 3 回测标示编码失败！"));
}

TEST_F(RecorderTest, KeyedErrorRethrowsTheHandledExceptionOnlyTheFirstTime) {
  show.set_key("run");
  auto handled_error = [&] {
    try {
      throw host::Error(host::ErrorKind::KeyError, "first");
    } catch (const host::Error&) {
      show.error("failed");
    }
  };
  // With a key, the first error rethrows and is remembered, so later ones return quietly. Once the
  // key is cleared, every error is written and rethrown again.
  EXPECT_THROW(handled_error(), host::Error);
  EXPECT_NO_THROW(handled_error());
  EXPECT_TRUE(show.has_error());
  EXPECT_TRUE(user_lines().empty());
  show.set_key("");
  EXPECT_THROW(handled_error(), host::Error);
  EXPECT_THROW(handled_error(), host::Error);
  EXPECT_EQ(user_lines(), std::vector<std::string>(2, "failed"));
}

TEST_F(RecorderTest, UnkeyedErrorRethrowsTheVeryExceptionBeingHandled) {
  try {
    // The inner handler reports and the rethrow leaves it, so the outer one can check that the
    // kind and text are unchanged.
    try {
      throw host::Error(host::ErrorKind::OrderException, "rejected");
    } catch (const host::Error&) {
      show.error("order", 7);
    }
    ADD_FAILURE() << "not rethrown";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::OrderException);
    EXPECT_STREQ(error.what(), "rejected");
  }
  ASSERT_EQ(sink->records().size(), 1u);
  EXPECT_EQ(sink->records()[0].level, LogLevel::ERROR);
  EXPECT_EQ(user_lines(), std::vector<std::string>{"order 7"});
}

TEST_F(RecorderTest, ErrorWithNoExceptionBeingHandledWritesAndReturns) {
  // A bare rethrow without a current exception would end the program, so the recorder has to find
  // out first whether there is one.
  EXPECT_NO_THROW(show.error("lonely"));
  EXPECT_EQ(user_lines(), std::vector<std::string>{"lonely"});
  show.set_key("run");
  EXPECT_NO_THROW(show.error("keyed"));
  EXPECT_TRUE(show.has_error());
}

TEST_F(RecorderTest, BacktestErrorWritesAndReturnsWhileUnkeyedAndFollowsTheRuleWhileKeyed) {
  try {
    throw host::Error(host::ErrorKind::ValueError, "x");
  } catch (const host::Error&) {
    // Unlike ShowLog, this recorder returns after an unkeyed error. With a key it rethrows once,
    // and the silenced lines do not show up in the log.
    EXPECT_NO_THROW(backtest.error("unkeyed"));
    backtest.set_key("run");
    EXPECT_THROW(backtest.error("keyed"), host::Error);
    EXPECT_NO_THROW(backtest.error("keyed again"));
  }
  EXPECT_EQ(written(), std::vector<std::string>{"user_normal_log 3 unkeyed"});
}

TEST_F(RecorderTest, BacktestInfoHandsOverTheRecordItself) {
  host::Value record = host::Value::dict({{"type", "trade"}, {"qty", 100}});
  backtest.info(record);
  ASSERT_EQ(sink->records().size(), 1u);
  // The dict arrives as a value, not as joined text, so a sink can still read its fields.
  EXPECT_TRUE(sink->records()[0].message.is_dict());
  EXPECT_EQ(sink->records()[0].message, record);
}

TEST_F(RecorderTest, SetTofileWhileUnkeyedRedirectsTheUserLog) {
  // The process id keeps test runs going on at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("recorder_test_" + std::to_string(::getpid()) + ".log");
  EXPECT_TRUE(show.set_tofile(path.string()));
  show.info("to the file");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The file is read while the redirect is still in place, so the line must already have been
  // flushed.
  EXPECT_EQ(text.str(), "[user_normal_log] INFO to the file\n");
  std::filesystem::remove(path);
  EXPECT_FALSE(show.set_tofile("/nonexistent-folder/x.log"));
}

TEST(LogEncoderTest, WritesValuesJsonCannotHoldAsTheirTextForm) {
  host::Value record =
      host::Value::dict({{"dt", host::Timestamp::of(2024, 1, 2, 9, 30)}, {"raw", host::Bytes{"ab"}}, {"n", 1.5}});
  // The timestamp and the bytes become quoted text, the number stays a number, and the fields keep
  // their order.
  EXPECT_EQ(utils::LogEncoder{}.encode(record), R"({"dt": "2024-01-02 09:30:00", "raw": "b'ab'", "n": 1.5})");
}

}  // namespace
