/*
 * Routes log messages from five process-wide loggers to handlers or sinks. The level methods all
 * pass through emit, which gives the message to the handler set for that level or, failing that,
 * filters it by the logger's level and writes a record to its sink. Loggers start with one shared
 * stderr sink. The functions at the end change the sink, level or handlers of the five loggers
 * together, so one run's settings can be undone before the next.
 */
#include "ztquant/logger.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/error.hpp"

namespace ztquant {
const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARNING: return "WARNING";
    case LogLevel::ERROR: return "ERROR";
  }
  return "INFO";
}

// Names match exactly, in lower case: "INFO" gives none. "verbose" has no level of its own and
// shares DEBUG.
std::optional<LogLevel> log_level_named(std::string_view name) {
  if (name == "verbose" || name == "debug") return LogLevel::DEBUG;
  if (name == "info") return LogLevel::INFO;
  if (name == "warning") return LogLevel::WARNING;
  if (name == "error") return LogLevel::ERROR;
  return std::nullopt;
}

LogLevel log_level_of(const host::Value& config) {
  // A config without the setting means INFO, while a setting that is present but unknown or not a
  // text is an error.
  if (!config.is_dict() || !config.contains("extra") || !config.at("extra").is_dict() ||
      !config.at("extra").contains("log_level")) {
    return LogLevel::INFO;
  }
  const host::Value& named = config.at("extra").at("log_level");
  std::optional<LogLevel> level = named.is_str() ? log_level_named(named.as_str()) : std::nullopt;
  if (!level) throw host::ValueError("extra.log_level must be {}, not {}", kLogLevelNames, named.py_repr());
  return *level;
}

namespace {

std::shared_ptr<LogSink> default_sink() {
  // Each logger's constructor calls this, so the sink is made on first use whatever the order of
  // static set-up.
  static auto sink = std::make_shared<StderrSink>();
  return sink;
}

// Made on first use, so that code running before this file's statics are set up (a
// test's global fixture) still reaches every logger.
const std::array<Logger*, 5>& all_loggers() {
  static const std::array<Logger*, 5> loggers{&system_log(), &basic_system_log(), &user_system_log(), &user_log(),
                                              &user_normal_log()};
  return loggers;
}

}  // namespace

void StderrSink::write(const LogRecord& record) {
  std::string line = "[" + record.logger + "] " + level_name(record.level) + " " + record.message.py_str();
  if (!record.extra.empty()) line += " " + host::Value(record.extra).py_repr();
  // The line is built whole and printed in one call, so that another thread's output does not land
  // inside it.
  std::fprintf(stderr, "%s\n", line.c_str());
}

void CapturingSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> CapturingSink::records() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so the caller can read the records while other threads go on writing.
  return records_;
}

std::vector<std::string> CapturingSink::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& record : records_) texts.push_back(record.message.py_str());
  return texts;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

Logger::Logger(std::string name) : name_(std::move(name)), sink_(default_sink()) {}

void Logger::debug(const host::Value& message, const host::Dict& extra) { emit(LogLevel::DEBUG, message, extra); }
void Logger::info(const host::Value& message, const host::Dict& extra) { emit(LogLevel::INFO, message, extra); }
void Logger::warn(const host::Value& message, const host::Dict& extra) { emit(LogLevel::WARNING, message, extra); }
void Logger::error(const host::Value& message, const host::Dict& extra) { emit(LogLevel::ERROR, message, extra); }

void Logger::exception(const std::exception& caught, const host::Dict& extra) {
  const auto* host_error = dynamic_cast<const host::Error*>(&caught);
  // A host error is logged under its kind, so a host ValueError with the text "bad" reads
  // "ValueError: bad"; other exceptions read "Exception: bad".
  std::string kind = host_error ? std::string(host::kind_name(host_error->kind())) : "Exception";
  error(kind + ": " + caught.what(), extra);
}

void Logger::set_handler(LogLevel level, Handler handler) { handlers_[static_cast<int>(level)] = std::move(handler); }

void Logger::reset_handlers() {
  for (Handler& handler : handlers_) handler = nullptr;
}

// Null stands for the default sink, so sink_ is never null and emit can use it unchecked.
void Logger::set_sink(std::shared_ptr<LogSink> sink) { sink_ = sink ? std::move(sink) : default_sink(); }

namespace {

// The loggers whose handler runs on this thread, innermost last.
thread_local std::vector<const Logger*> handling;

}  // namespace

void Logger::emit(LogLevel level, const host::Value& message, const host::Dict& extra) {
  const Handler& handler = handlers_[static_cast<int>(level)];
  // A handler runs whatever the logger's level is. While it runs, messages to the same logger on
  // this thread skip handlers and go to the sink, which stops endless recursion, also through a
  // second logger: if user_log's handler logs to system_log, whose handler logs to user_log, that
  // last message reaches the sink.
  if (handler && std::find(handling.begin(), handling.end(), this) == handling.end()) {
    handling.push_back(this);
    // Takes the logger off the list even when the handler throws; otherwise its handlers would
    // stay bypassed on this thread.
    struct Leave {
      ~Leave() { handling.pop_back(); }
    } leave;
    handler(message, extra);
    return;
  }
  if (!is_enabled(level)) return;
  sink_->write(LogRecord{name_, level, message, extra});
}

Logger& system_log() {
  static Logger logger("system_log");
  return logger;
}

Logger& basic_system_log() {
  static Logger logger("basic_system_log");
  return logger;
}

Logger& user_system_log() {
  static Logger logger("user_system_log");
  return logger;
}

Logger& user_log() {
  static Logger logger("user_log");
  return logger;
}

Logger& user_normal_log() {
  static Logger logger("user_normal_log");
  return logger;
}

void set_log_sink(std::shared_ptr<LogSink> sink) {
  // The sink is copied to each logger, so the five share one object and its lifetime lasts until
  // the last of them lets go.
  for (Logger* logger : all_loggers()) logger->set_sink(sink);
}

void set_log_level(LogLevel level) {
  for (Logger* logger : all_loggers()) logger->set_level(level);
}

void reset_loggers() {
  for (Logger* logger : all_loggers()) {
    logger->reset_handlers();
    logger->set_level(LogLevel::INFO);
    logger->set_sink(nullptr);
  }
}

}  // namespace ztquant
