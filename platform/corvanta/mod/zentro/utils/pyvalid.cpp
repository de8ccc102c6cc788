/*
 * Reads a date argument that may be absent, a text or a date-time, and turns a text that cannot be
 * read into an error naming the parameter.
 */
#include "corvanta/mod/zentro/utils/pyvalid.hpp"

#include "host/datetime_text.hpp"
#include "host/error.hpp"

namespace corvanta::mod::zentro::utils {

bool DateArg::given() const {
  if (std::holds_alternative<std::monostate>(value_)) return false;
  const std::string* text = this->text();
  // A date-time has no text and so counts as given.
  return text == nullptr || !text->empty();
}

std::optional<host::Timestamp> DateArg::read() const {
  if (!given()) return std::nullopt;
  if (const std::string* text = this->text()) return host::read_datetime_text(*text);
  return std::get<host::Timestamp>(value_);
}

std::string DateArg::str() const {
  if (const std::string* text = this->text()) return *text;
  if (const auto* time = std::get_if<host::Timestamp>(&value_)) return time->py_str();
  return "None";
}

std::optional<host::Timestamp> DateValidator::check(std::string_view parameter, const DateArg& arg) {
  try {
    return arg.read();
  } catch (const host::Error& error) {
    // Only the reader's ValueError means a bad date; errors of other kinds pass on unchanged.
    if (!error.is(host::ErrorKind::ValueError)) throw;
    throw host::ZTInvalidArgument("{} is not a date: {}", parameter, arg.str());
  }
}

}  // namespace corvanta::mod::zentro::utils
