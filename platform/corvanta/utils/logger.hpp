// The package's loggers of the trading link and the trading APIs, apart from the engine's:
// system_log for structured records, user_log for the user's lines. Every record's extra
// members are masked before any sink sees them, so no fund token, password or key is
// written in the clear whoever logs it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/value.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::utils {

// The text that stands for a masked value.
inline constexpr const char* kMaskedValue = "******";

// True when a member key names a secret: it holds "token", "password" or "key" in any
// letter case ("FundToken", "trade_password", "SessionKey").
bool names_secret(std::string_view key);
// `value` with the value of every member whose key names a secret replaced by
// kMaskedValue, through nested objects and arrays.
host::Value mask_secrets(const host::Value& value);

class PackageLogger {
 public:
  explicit PackageLogger(std::string name);

  void debug(std::string_view message, const host::Dict& extra = {});
  void info(std::string_view message, const host::Dict& extra = {});
  void warn(std::string_view message, const host::Dict& extra = {});
  void error(std::string_view message, const host::Dict& extra = {});
  // Lets a caller skip building a record that would not be written.
  bool is_enabled(ztquant::LogLevel level) const { return level >= level_.load(); }

  void set_level(ztquant::LogLevel level) { level_ = level; }
  void set_sink(std::shared_ptr<ztquant::LogSink> sink);

 private:
  void emit(ztquant::LogLevel level, std::string_view message, const host::Dict& extra);

  std::string name_;
  std::atomic<ztquant::LogLevel> level_{ztquant::LogLevel::INFO};
  std::mutex sink_mutex_;
  std::shared_ptr<ztquant::LogSink> sink_;
};

PackageLogger& system_log();
PackageLogger& user_log();

// Points both loggers at `sink`; sets both levels; restores standard error and info, for
// tests.
void set_package_log_sink(std::shared_ptr<ztquant::LogSink> sink);
void set_package_log_level(ztquant::LogLevel level);
void reset_package_loggers();

}  // namespace corvanta::utils
