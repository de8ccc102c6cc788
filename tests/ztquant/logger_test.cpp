#include "ztquant/logger.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(LoggerTest, ReplacedOperationsTakeTheirLevelOnly) {
  auto sink = std::make_shared<ztquant::CapturingSink>();
  ztquant::set_log_sink(sink);
  std::vector<std::string> routed;
  ztquant::user_log().set_handler(ztquant::LogLevel::INFO, [&](const host::Value& message, const host::Dict&) {
    routed.push_back(message.py_str());
  });
  ztquant::user_log().info("to the handler");
  ztquant::user_log().warn("to the sink");
  ztquant::user_log().debug("below the level");
  ztquant::system_log().info("message", {{"usetime", 0.5}});
  EXPECT_EQ(routed, std::vector<std::string>{"to the handler"});
  auto records = sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].logger, "user_log");
  EXPECT_EQ(records[0].level, ztquant::LogLevel::WARNING);
  EXPECT_EQ(records[1].extra.at("usetime"), host::Value(0.5));
  ztquant::reset_loggers();
  ztquant::user_log().info("after reset");
  EXPECT_EQ(routed.size(), 1u);
}

}  // namespace
