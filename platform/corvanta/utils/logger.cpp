/*
 * Passes log records of two process-wide loggers to their sinks, with secret members masked on the
 * way. Each level method ends in emit, which drops records below the level, masks the extra
 * members, and hands the record to the current sink. A sink is held by shared pointer, so it can
 * be exchanged while another thread is still writing to the old one.
 */
#include "corvanta/utils/logger.hpp"

#include <algorithm>
#include <cctype>

namespace corvanta::utils {
namespace {

// Only the text is folded, so `word` must be given in lower case.
bool contains_folded(std::string_view text, std::string_view word) {
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

std::shared_ptr<ztquant::LogSink> stderr_sink() {
  static auto sink = std::make_shared<ztquant::StderrSink>();
  return sink;
}

}  // namespace

bool names_secret(std::string_view key) {
  // The words match anywhere in the key, so "monkey" is masked as well.
  return contains_folded(key, "token") || contains_folded(key, "password") || contains_folded(key, "key");
}

// Builds a masked copy and leaves the caller's value as it was; a text or number outside a dict
// has no key to judge it by and is returned unchanged.
host::Value mask_secrets(const host::Value& value) {
  if (value.is_list()) {
    host::List masked;
    masked.reserve(value.as_list().size());
    for (const host::Value& item : value.as_list()) masked.push_back(mask_secrets(item));
    return masked;
  }
  if (!value.is_dict()) return value;
  std::vector<host::Dict::Item> masked;
  masked.reserve(value.as_dict().size());
  for (const auto& [key, item] : value.as_dict()) {
    // A secret key hides its whole value, even a nested dict or list, so there is no descent into
    // it.
    masked.emplace_back(key, names_secret(key) ? host::Value(kMaskedValue) : mask_secrets(item));
  }
  return host::Dict(std::move(masked));
}

PackageLogger::PackageLogger(std::string name) : name_(std::move(name)), sink_(stderr_sink()) {}

void PackageLogger::debug(std::string_view message, const host::Dict& extra) {
  emit(ztquant::LogLevel::DEBUG, message, extra);
}
void PackageLogger::info(std::string_view message, const host::Dict& extra) {
  emit(ztquant::LogLevel::INFO, message, extra);
}
void PackageLogger::warn(std::string_view message, const host::Dict& extra) {
  emit(ztquant::LogLevel::WARNING, message, extra);
}
void PackageLogger::error(std::string_view message, const host::Dict& extra) {
  emit(ztquant::LogLevel::ERROR, message, extra);
}

void PackageLogger::set_sink(std::shared_ptr<ztquant::LogSink> sink) {
  std::lock_guard lock(sink_mutex_);
  // A null sink means standard error, so emit always has a sink to write to.
  sink_ = sink ? std::move(sink) : stderr_sink();
}

void PackageLogger::emit(ztquant::LogLevel level, std::string_view message, const host::Dict& extra) {
  if (!is_enabled(level)) return;
  ztquant::LogRecord record{name_, level, host::Value(message), mask_secrets(host::Value(extra)).as_dict()};
  std::shared_ptr<ztquant::LogSink> sink;
  {
    // The lock covers only the copy of the pointer: a slow sink does not hold up set_sink, and the
    // copy keeps the sink alive until the write is done.
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  sink->write(record);
}

namespace {

// Made on first use, so that a test's global fixture reaches them too.
struct PackageLoggers {
  PackageLogger system{"system_log"};
  PackageLogger user{"user_log"};
};

PackageLoggers& package_loggers() {
  static PackageLoggers loggers;
  return loggers;
}

}  // namespace

PackageLogger& system_log() { return package_loggers().system; }
PackageLogger& user_log() { return package_loggers().user; }

void set_package_log_sink(std::shared_ptr<ztquant::LogSink> sink) {
  system_log().set_sink(sink);
  user_log().set_sink(std::move(sink));
}

void set_package_log_level(ztquant::LogLevel level) {
  system_log().set_level(level);
  user_log().set_level(level);
}

void reset_package_loggers() {
  set_package_log_sink(nullptr);
  set_package_log_level(ztquant::LogLevel::INFO);
}

}  // namespace corvanta::utils
