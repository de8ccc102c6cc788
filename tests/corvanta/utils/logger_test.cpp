/*
 * Checks that the package loggers mask secret members and filter records by level, and that
 * trading errors keep their kind and text. The masking test works on JSON values directly, while
 * the record test puts a capturing sink into the shared loggers and resets them afterwards.
 */
#include "corvanta/utils/logger.hpp"

#include <gtest/gtest.h>

#include "corvanta/utils/exception.hpp"
#include "host/json.hpp"

namespace corvanta::utils {
namespace {

TEST(PackageLoggerTest, MasksEverySecretMemberThroughNestedObjectsAndArrays) {
  // Only member names decide, in any letter case. A match hides the whole value, even an object or
  // array, while a plain string that mentions a token stays.
  host::Value extra = host::json_loads(
      R"({"FundToken": "t1", "params": {"trade_PASSWORD": "p1", "list": [{"SessionKey": {"deep": 1}}, "keep"]},)"
      R"( "Keys": [1], "length": 3, "name": "token-looking value stays"})");
  host::Value expected = host::json_loads(
      R"({"FundToken": "******", "params": {"trade_PASSWORD": "******", "list": [{"SessionKey": "******"}, "keep"]},)"
      R"( "Keys": "******", "length": 3, "name": "token-looking value stays"})");
  EXPECT_EQ(host::json_dumps(mask_secrets(extra)), host::json_dumps(expected));

  struct Case {
    const char* key;
    bool secret;
  };
  // The match is on a substring, so "monkey" counts because it contains "key", while "tok" and
  // "pass" are too short to match.
  const Case cases[] = {{"token", true}, {"AccessToken", true}, {"PassWord", true},   {"monkey", true},
                        {"tok", false},  {"pass", false},       {"ProgramID", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(names_secret(c.key), c.secret) << c.key;
}

TEST(PackageLoggerTest, WritesMaskedRecordsAtTheirLevelsToTheSink) {
  auto sink = std::make_shared<ztquant::CapturingSink>();
  set_package_log_sink(sink);
  system_log().debug("hidden at info");
  system_log().info("query_ok", {{"password", "p"}});
  system_log().error("query_fail", {{"reason", "why"}});
  user_log().info("登录成功");
  set_package_log_level(ztquant::LogLevel::DEBUG);
  system_log().debug("shown");
  auto records = sink->records();
  reset_package_loggers();

  // Five calls give four records, because the first debug call comes before the level is lowered.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{"query_ok", "query_fail", "登录成功", "shown"}));
  EXPECT_EQ(records[0].extra.at("password"), host::Value(kMaskedValue));
  EXPECT_EQ(records[1].level, ztquant::LogLevel::ERROR);
  EXPECT_EQ(records[2].logger, "user_log");
  EXPECT_EQ(records[3].level, ztquant::LogLevel::DEBUG);
}

TEST(PackageLoggerTest, TradingErrorsAreHostErrorKinds) {
  // Held by value as host::Error, so the kind has to be stored in the base object.
  host::Error trade = TradeException("查询资金失败: trace");
  host::Error order = OrderException("refused");
  EXPECT_TRUE(trade.is(host::ErrorKind::TradeException));
  EXPECT_TRUE(order.is(host::ErrorKind::OrderException));
  EXPECT_EQ(std::string(trade.what()), "查询资金失败: trace");
}

}  // namespace
}  // namespace corvanta::utils
