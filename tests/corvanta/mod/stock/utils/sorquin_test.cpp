/*
 * Tests a client that sends a screening question over HTTP and turns the reply into named lists of
 * stock codes. The tests write a configuration file into a temporary home, point the settings at
 * it, queue canned replies on a fake server and then ask. They check the pool, the requests
 * received, the log messages and the time slept. A manual clock stands in for the real one, so the
 * second between two attempts is counted without being waited for.
 */
#include "corvanta/mod/stock/utils/sorquin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "corvanta/mod/zentro/setting.hpp"
#include "host/clock.hpp"
#include "support/fake_http_server.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace fs = std::filesystem;
using corvanta::mod::stock::utils::SorQuin;
using corvanta::mod::stock::utils::StockPool;
using corvanta::mod::zentro::EnvLookup;
using corvanta::mod::zentro::Setting;
using corvanta::mod::zentro::SettingOverride;
using host::Timestamp;
using host::Value;
using test_support::CannedReply;
using test_support::FakeHttpServer;

// The text for a failure without a message of its own; a refusal by the service puts its message
// before the final stop instead.
const char* const kFailed = "初始化sorquin股票池失败.";
const char* const kRetry = "Retrying in 1 seconds...";

CannedReply json(const std::string& body, int status = 200) { return CannedReply{status, body, "application/json", 0}; }

class SorQuinTest : public ::testing::Test {
 protected:
  SorQuinTest() {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    home_ = fs::temp_directory_path() / ("sorquin_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes leftovers, as a process id can come round again after a run that ended early.
    fs::remove_all(home_);
    fs::create_directories(home_ / ".ztquant");
    ztquant::set_log_sink(sink_);
  }
  ~SorQuinTest() override {
    ztquant::reset_loggers();
    fs::remove_all(home_);
  }

  // The settings, with the service's address under its key unless `with_url` is false.
  void use_settings(bool with_url = true) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the settings are built. "screen" is appended directly, which relies on base_url()
    // ending in a slash.
    if (with_url)
      std::ofstream(home_ / ".ztquant" / "config.yml") << "sorquin:\n  url: " << server_.base_url() << "screen\n";
    std::string home = home_.string();
    // Answers for HOME alone and reports other names as unset, so the environment of the machine
    // cannot influence the test. The home path is captured by value, so the lookup does not depend
    // on a local that is gone.
    setting_ = std::make_unique<Setting>(EnvLookup([home](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    }));
    use_setting_ = std::make_unique<SettingOverride>(*setting_);
  }

  // The start date has a time of 09:30 and the end date none; the request carries both as eight
  // digits, so the time is dropped.
  StockPool ask(const SorQuin& client = SorQuin()) const {
    return client.question("市盈率小于10", Value(Timestamp::of(2024, 1, 2, 9, 30)), Value(Timestamp::of(2024, 3, 5)));
  }
  std::vector<std::string> warnings() const { return sink_->messages(); }

  fs::path home_;
  FakeHttpServer server_;
  // Declared before the override that refers to it: members are destroyed in reverse order, so the
  // override goes first. The clock and its override below follow the same rule.
  std::unique_ptr<Setting> setting_;
  std::unique_ptr<SettingOverride> use_setting_;
  host::ManualClock clock_;
  host::ClockOverride use_clock_{clock_};
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

TEST_F(SorQuinTest, SendsTheQuestionAndSplitsTheCodes) {
  use_settings();
  // The reply starts with blanks and ends with a line break, which must not hinder parsing. Commas
  // at both ends of a value are stripped before it is split, so ",a,,b," gives a, an empty code
  // and b, and ",,," gives one empty code. An empty text, null and 0 give an empty list.
  server_.reply("/screen", json(R"(  {"status_code": 0, "result": {"pool": "000001.SZ,600000.SH,", "edge": ",a,,b,",
                 "commas": ",,,", "empty": "", "none": null, "zero": 0}}
)"));
  StockPool pool = ask(SorQuin("v2"));
  StockPool expected = {{"pool", {"000001.SZ", "600000.SH"}},
                        {"edge", {"a", "", "b"}},
                        {"commas", {""}},
                        {"empty", {}},
                        {"none", {}},
                        {"zero", {}}};
  EXPECT_EQ(pool, expected);
  EXPECT_TRUE(warnings().empty());
  auto sent = server_.requests_to("/screen");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The question goes out percent-encoded as UTF-8, three bytes for each Chinese character, while
  // the digits 10 stay as they are.
  EXPECT_EQ(sent[0].target,
            "/screen?query=%E5%B8%82%E7%9B%88%E7%8E%87%E5%B0%8F%E4%BA%8E10&startDate=20240102&endDate=20240305"
            "&parserVersion=v2");
  // No wait is spent when the first attempt succeeds.
  EXPECT_EQ(clock_.slept(), 0);
}

// The reply's white space is the host's, Unicode spaces among it: a reply padded with a
// no-break and an ideographic space failed, retried and ended empty.
TEST_F(SorQuinTest, UnicodeSpacesAroundTheReplyAreStripped) {
  use_settings();
  // The spaces are written as UTF-8 bytes, C2 A0 in front and E3 80 80 behind. JSON does not count
  // them as white space, so they have to be stripped before parsing.
  server_.reply("/screen", json("\xc2\xa0{\"status_code\": 0, \"result\": {\"a\": \"1\"}}\xe3\x80\x80"));
  EXPECT_EQ(ask(SorQuin("v2")), (StockPool{{"a", {"1"}}}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SorQuinTest, AnEmptyVersionIsSentAsAnEmptyValue) {
  use_settings();
  // One queued reply answers both clients' requests. It has no "result" at all, which is an empty
  // pool and no failure, whereas a null result fails in the table of the next test.
  server_.reply("/screen", json(R"({"status_code": 0})"));
  for (const SorQuin& client : {SorQuin(), SorQuin("")}) {
    EXPECT_EQ(client.version(), "");
    EXPECT_TRUE(ask(client).empty());
  }
  for (const auto& request : server_.requests_to("/screen")) {
    EXPECT_TRUE(request.target.ends_with("&parserVersion=")) << request.target;
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SorQuinTest, FailedAttemptsWarnRetryOnceAndEndEmpty) {
  struct Case {
    const char* name;
    std::vector<CannedReply> replies;
    std::vector<std::string> warnings;
  };
  const std::string filled = "初始化sorquin股票池失败: 语句无法解析.";
  // A single reply in a row serves both attempts. A missing status code is handled as a refusal,
  // and a missing message then reads "None". The rows that fail in another way, by status,
  // parsing, encoding or type, give the plain text.
  const Case cases[] = {
      {"status 500 twice", {json("oops", 500)}, {kFailed, kRetry, kFailed}},
      {"a refusal with its message",
       {json(R"({"status_code": 3, "status_msg": "语句无法解析"})")},
       {filled, kRetry, filled}},
      {"no status code",
       {json(R"({"result": {}})")},
       {"初始化sorquin股票池失败: None.", kRetry, "初始化sorquin股票池失败: None."}},
      {"not JSON", {json("<html>")}, {kFailed, kRetry, kFailed}},
      {"not an object", {json("[1]")}, {kFailed, kRetry, kFailed}},
      {"not UTF-8", {json("{\"status_code\": 0, \"result\": {\"a\": \"\xff\"}}")}, {kFailed, kRetry, kFailed}},
      {"a null result", {json(R"({"status_code": 0, "result": null})")}, {kFailed, kRetry, kFailed}},
      {"a value that is no text", {json(R"({"status_code": 0, "result": {"a": [1]}})")}, {kFailed, kRetry, kFailed}},
  };
  use_settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts with no replies and no requests. Its address differs, so
    // the configuration file is rewritten and loaded again before asking.
    FakeHttpServer server;
    for (const CannedReply& reply : c.replies) server.reply("/screen", reply);
    std::ofstream(home_ / ".ztquant" / "config.yml") << "sorquin:\n  url: " << server.base_url() << "screen\n";
    setting_->confile().load(true);
    sink_->clear();
    // The clock runs on across the rows, so the wait is measured as a difference: one second for
    // one retry.
    double slept = clock_.slept();
    EXPECT_TRUE(ask().empty());
    EXPECT_EQ(warnings(), c.warnings);
    EXPECT_EQ(clock_.slept() - slept, 1);
    EXPECT_EQ(server.requests_to("/screen").size(), 2u);
  }
}

TEST_F(SorQuinTest, ASecondAttemptCanSucceed) {
  use_settings();
  // Replies are served in the order they were queued, so the first attempt meets the 503 and the
  // second the pool.
  server_.reply("/screen", json("busy", 503));
  server_.reply("/screen", json(R"({"status_code": 0, "result": {"k": "1,2"}})"));
  EXPECT_EQ(ask(), (StockPool{{"k", {"1", "2"}}}));
  // The log keeps the first failure and the retry notice, but has no second failure.
  EXPECT_EQ(warnings(), (std::vector<std::string>{kFailed, kRetry}));
}

TEST_F(SorQuinTest, WithoutTheAddressNothingIsSent) {
  use_settings(false);
  EXPECT_TRUE(ask().empty());
  // A missing address is treated like a failed attempt: it is logged, waited for and tried once
  // more, although no request goes out.
  EXPECT_EQ(warnings(), (std::vector<std::string>{kFailed, kRetry, kFailed}));
  EXPECT_EQ(clock_.slept(), 1);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SorQuinTest, DatesThatCannotBeFormattedFailTheAttempt) {
  use_settings();
  server_.reply("/screen", json(R"({"status_code": 0})"));
  // The start is a text and not a timestamp. It reads like a date but cannot be formatted as one,
  // so both attempts fail before a request is sent.
  EXPECT_TRUE(SorQuin().question("q", Value("2024-01-02"), Value(Timestamp::of(2024, 1, 3))).empty());
  EXPECT_EQ(warnings(), (std::vector<std::string>{kFailed, kRetry, kFailed}));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
