// The two process-wide run log recorders: `in_log` for a run's internal records and `log`
// for what the user is shown, both passing their lines to the engine's user log while no
// run key is set.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/value.hpp"

namespace corvanta::mod::zentro::utils {

// State shared by both recorders; the subclasses add the writers.
class Log {
 public:
  static constexpr std::string_view kTopic = "Log";  // `topic`
  static constexpr int ALL = 0;
  static constexpr int INFO = 1;
  static constexpr int WARN = 2;
  static constexpr int ERROR = 3;
  static constexpr int64_t LOG_LIMIT_NUM = 10000;
  static constexpr std::string_view LIMIT_LINE = "日志条数超过限制,以下日志省略";

  // A text is stored as its UTF-8 bytes, bytes unchanged; an empty key unkeys the
  // recorder. Every call restarts the info count and turns the cut on, also one that
  // fails: a key that is neither text nor bytes, or text that is not UTF-8, is logged to
  // the system log and raised as "回测标示编码失败！", the previous key kept.
  void set_key(const host::Value& key);
  // "info", "warn" or "error" in any letter case sets the threshold; other names leave
  // it. `is_limit` always replaces the cut switch.
  void set_limited(std::string_view values, bool is_limit = true);
  // Unkeyed: directs the engine's user log into `filename` and returns whether that
  // worked. Keyed: false, and nothing done.
  bool set_tofile(const std::string& filename);

  // Empty while unkeyed.
  const std::string& key() const;
  bool keyed() const { return key_.has_value(); }
  int limited() const { return limited_; }
  int64_t log_num() const { return log_num_; }
  bool is_limit() const { return is_limit_; }
  bool has_error() const { return has_error_; }

 protected:
  constexpr Log() = default;

  // The keyed error rule: the first call rethrows the exception being handled, later
  // calls do nothing. With no exception being handled it returns instead of failing.
  void keyed_error();

  // Never an empty text. Held optionally, as a plain text member would keep the recorders
  // from being constant-initialised with every compiler (see in_log and log).
  std::optional<std::string> key_;
  int limited_ = ALL;
  int64_t log_num_ = 0;
  bool is_limit_ = true;
  bool has_error_ = false;
};

// Records a run's internal values (texts or records such as dictionaries) unchanged.
class BacktestLog final : public Log {
 public:
  constexpr BacktestLog() = default;

  void info(const host::Value& message);
  // Unkeyed: writes and returns. Keyed: the error rule, nothing written.
  void error(const host::Value& message);
};

namespace detail {

template <class T, class = void>
struct HasPyStr : std::false_type {};
template <class T>
struct HasPyStr<T, std::void_t<decltype(std::declval<const T&>().py_str())>> : std::true_type {};

template <class T>
std::string text_form(const T& value) {
  if constexpr (HasPyStr<T>::value) {
    return value.py_str();
  } else {
    return host::Value(value).py_str();
  }
}

// The text forms of `values` joined by one blank.
template <class... A>
std::string line_text(const A&... values) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " ") + text_form(values), first = false), ...);
  return line;
}

}  // namespace detail

// Records what the user is shown, filtered by the threshold; info lines are cut after
// LOG_LIMIT_NUM with one LIMIT_LINE. A line is built only once it passes the threshold.
// Values are anything a host::Value is made from, or objects with a `py_str()`.
class ShowLog final : public Log {
 public:
  constexpr ShowLog() = default;

  template <class... A>
  void info(const A&... values) {
    if (limited_ > INFO) return;
    write_info(detail::line_text(values...));
  }
  template <class... A>
  void warn(const A&... values) {
    if (limited_ > WARN) return;
    write_warn(detail::line_text(values...));
  }
  // Unkeyed: writes the line, then rethrows the exception being handled (and returns
  // when there is none). Keyed: the error rule, nothing written.
  template <class... A>
  void error(const A&... values) {
    if (limited_ > ERROR) return;
    write_error(detail::line_text(values...), std::current_exception());
  }

 private:
  void write_info(std::string line);
  void write_warn(const std::string& line);
  void write_error(const std::string& line, std::exception_ptr handled);
};

// A JSON writer for run records that writes any value JSON cannot hold (bytes,
// date-times) as its text form.
struct LogEncoder {
  std::string encode(const host::Value& value) const;
};

extern BacktestLog in_log;
extern ShowLog log;

}  // namespace corvanta::mod::zentro::utils
