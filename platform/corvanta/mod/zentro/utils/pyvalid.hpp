// The package's argument validators, as the research functions use them: a date argument
// in any form a researcher passes, read once at the function's entry so that a date that
// cannot be read stops the call before anything is read from the stores.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/timestamp.hpp"

namespace corvanta::mod::zentro::utils {

// A date argument: none, a text, or a date-time. None and the empty text are absent.
class DateArg {
 public:
  DateArg() = default;
  DateArg(std::nullopt_t) {}
  DateArg(const char* text) : value_(std::string(text)) {}
  DateArg(std::string text) : value_(std::move(text)) {}
  DateArg(host::Timestamp time) : value_(time) {}
  DateArg(std::optional<host::Timestamp> time) {
    if (time) value_ = *time;
  }

  // False for none and for the empty text, as the host runtime tests them.
  bool given() const;
  // The date-time it names, none when absent; a ValueError of the date-time text reader
  // for a text it cannot read.
  std::optional<host::Timestamp> read() const;
  // The text that was passed, or none for a date-time or no value.
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  // The host's text of the value: the text itself, a date-time's text form, "None".
  std::string str() const;

 private:
  std::variant<std::monostate, std::string, host::Timestamp> value_;
};

// The date validator of the validated research functions: reads `arg`, and fails with a
// ZTInvalidArgument naming `parameter` and the text when it cannot be read.
class DateValidator {
 public:
  static std::optional<host::Timestamp> check(std::string_view parameter, const DateArg& arg);
};

}  // namespace corvanta::mod::zentro::utils
