/*
 * Keeps the recorders' state and writes their lines. Whether a key is set decides the path: an
 * unkeyed recorder passes its lines to the engine's user log, a keyed one sends none there.
 * ShowLog's templates check the threshold and build the line, then hand it to the write functions
 * here, which apply the info cut and the key. LogEncoder shares none of this state.
 */
#include "corvanta/mod/zentro/utils/recorder.hpp"

#include <cctype>

#include "host/error.hpp"
#include "host/json.hpp"
#include "host/utf8.hpp"
#include "ztquant/log_tofile.hpp"
#include "ztquant/logger.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

const std::string kKeyEncodingFailed = "回测标示编码失败！";

std::string encoded_key(const host::Value& key) {
  if (key.is_bytes()) return key.as_bytes().data;
  if (key.is_str() && host::is_valid_utf8(key.as_str())) return key.as_str();
  ztquant::system_log().error(kKeyEncodingFailed);
  throw host::Exception(kKeyEncodingFailed);
}

// Builds a new value level by level, so a date-time in a list inside a dictionary becomes text
// too, and the caller's value is left as it was.
host::Value json_ready(const host::Value& value) {
  switch (value.type()) {
    case host::Type::Bytes:
    case host::Type::DateTime: return value.py_str();
    case host::Type::List: {
      host::List items;
      for (const host::Value& item : value.as_list()) items.push_back(json_ready(item));
      return items;
    }
    case host::Type::Dict: {
      host::Dict dict;
      for (const auto& [key, item] : value.as_dict()) dict.set(key, json_ready(item));
      return dict;
    }
    default: return value;
  }
}

}  // namespace

// Initialised before any dynamic initialiser runs, so that code logging while the
// program starts finds them ready.
constinit BacktestLog in_log;
constinit ShowLog log;

void Log::set_key(const host::Value& key) {
  log_num_ = 0;
  is_limit_ = true;
  std::string encoded = encoded_key(key);
  if (encoded.empty()) {
    key_.reset();
  } else {
    key_ = std::move(encoded);
  }
}

const std::string& Log::key() const {
  static const std::string no_key;
  return key_ ? *key_ : no_key;
}

void Log::set_limited(std::string_view values, bool is_limit) {
  std::string name(values);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  is_limit_ = is_limit;
  if (name == "info") limited_ = INFO;
  if (name == "warn") limited_ = WARN;
  if (name == "error") limited_ = ERROR;
}

bool Log::set_tofile(const std::string& filename) {
  if (keyed()) return false;
  return ztquant::log_tofile(ztquant::user_normal_log(), filename);
}

void Log::keyed_error() {
  if (has_error_) return;
  // Set before the rethrow, which leaves the function. A first call with no exception being
  // handled sets it as well, so later calls return at once.
  has_error_ = true;
  if (std::exception_ptr handled = std::current_exception()) std::rethrow_exception(handled);
}

void BacktestLog::info(const host::Value& message) {
  if (!keyed()) ztquant::user_normal_log().info(message);
}

void BacktestLog::error(const host::Value& message) {
  if (keyed()) return keyed_error();
  ztquant::user_normal_log().error(message);
}

void ShowLog::write_info(std::string line) {
  if (is_limit_) {
    if (log_num_ > LOG_LIMIT_NUM) return;
    // Counts 0 to 9999 let their line through, the next call finds 10000 and sends LIMIT_LINE
    // instead, and from 10001 on lines are dropped. Keyed calls advance the count too.
    if (log_num_ == LOG_LIMIT_NUM) line = LIMIT_LINE;
    ++log_num_;
  }
  if (!keyed()) ztquant::user_normal_log().info(line);
}

void ShowLog::write_warn(const std::string& line) {
  if (!keyed()) ztquant::user_normal_log().warn(line);
}

void ShowLog::write_error(const std::string& line, std::exception_ptr handled) {
  if (keyed()) return keyed_error();
  ztquant::user_normal_log().error(line);
  if (handled) std::rethrow_exception(handled);
}

std::string LogEncoder::encode(const host::Value& value) const { return host::json_dumps(json_ready(value)); }

}  // namespace corvanta::mod::zentro::utils
