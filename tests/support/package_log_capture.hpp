// Captures every record of the package loggers at debug level for the length of a test
// and, at its end, checks that no record's text or extra members (nested ones included)
// holds one of the secrets that the trading-link tests plant in requests and replies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "corvanta/utils/logger.hpp"
#include "host/value.hpp"

namespace test_support {

inline constexpr std::string_view kPlantedSecrets[] = {"FUND-TOKEN-7f3a", "pass-9c1e", "key-5d2b"};

class PackageLogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    corvanta::utils::set_package_log_sink(sink_);
    corvanta::utils::set_package_log_level(ztquant::LogLevel::DEBUG);
  }

  void TearDown() override {
    corvanta::utils::reset_package_loggers();
    for (const auto& record : sink_->records()) {
      std::string text = record.message.py_str() + " " + host::Value(record.extra).py_repr();
      for (std::string_view secret : kPlantedSecrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << record.logger << " wrote a secret: " << text;
      }
    }
  }

  const ztquant::CapturingSink& log() const { return *sink_; }

 private:
  std::shared_ptr<ztquant::CapturingSink> sink_ = std::make_shared<ztquant::CapturingSink>();
};

}  // namespace test_support
