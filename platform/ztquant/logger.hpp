// The engine's loggers. Each writes records to a swappable sink; its info, warn and
// error operations can be replaced as a whole (the run's result stream routes the
// user-facing loggers through the shown run log this way).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.hpp"

namespace ztquant {

enum class LogLevel { DEBUG, INFO, WARNING, ERROR };

// "DEBUG", "INFO", "WARNING", "ERROR".
const char* level_name(LogLevel level);

// The level a configuration names: "debug", "info", "warning" or "error", and "verbose",
// which writes every line as debug does (no logger writes below debug); none for another
// text.
std::optional<LogLevel> log_level_named(std::string_view name);
// The names log_level_named takes, for the errors that list them.
inline constexpr const char* kLogLevelNames = "verbose, debug, info, warning or error";
// The configuration's extra.log_level, info where it has none; another value than a level
// name fails with a ValueError naming the key.
LogLevel log_level_of(const host::Value& config);

struct LogRecord {
  std::string logger;
  LogLevel level;
  host::Value message;
  host::Dict extra;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Writes "[logger] LEVEL message" lines to standard error.
class StderrSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
};

// Keeps every record, for tests.
class CapturingSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  // The text form of each record's message, in order.
  std::vector<std::string> messages() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

class Logger {
 public:
  using Handler = std::function<void(const host::Value& message, const host::Dict& extra)>;

  explicit Logger(std::string name);

  const std::string& name() const { return name_; }
  void debug(const host::Value& message, const host::Dict& extra = {});
  void info(const host::Value& message, const host::Dict& extra = {});
  void warn(const host::Value& message, const host::Dict& extra = {});
  void error(const host::Value& message, const host::Dict& extra = {});
  // Records a caught error at error level as "Kind: message".
  void exception(const std::exception& caught, const host::Dict& extra = {});

  // Replace the operation of one level; an empty handler restores the default. A line
  // that a handler routes back into the same logger goes to the sink, so a redirection
  // never loops.
  void set_handler(LogLevel level, Handler handler);
  void reset_handlers();

  void set_level(LogLevel level) { level_ = level; }
  LogLevel level() const { return level_; }
  bool is_enabled(LogLevel level) const { return level >= level_; }
  void set_sink(std::shared_ptr<LogSink> sink);

 private:
  void emit(LogLevel level, const host::Value& message, const host::Dict& extra);

  std::string name_;
  LogLevel level_ = LogLevel::INFO;
  std::shared_ptr<LogSink> sink_;
  Handler handlers_[4];
};

Logger& system_log();
Logger& basic_system_log();
Logger& user_system_log();
Logger& user_log();
Logger& user_normal_log();

// Points every engine logger at `sink` (standard error by default).
void set_log_sink(std::shared_ptr<LogSink> sink);
// Sets the level of every engine logger: the lines below it are not written.
void set_log_level(LogLevel level);
// Restores every logger's handlers, level and sink, for tests.
void reset_loggers();

}  // namespace ztquant
