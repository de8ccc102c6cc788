/*
 * Reads a text as a timestamp, taking a bare "HH:MM" or "HH:MM:SS" as that time on the installed
 * clock's current day. Length, colons and digits decide the shape first, and a text of another
 * shape goes to read_datetime_text.
 */
#include "host/clock_time_text.hpp"

#include <optional>

#include "host/clock.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"

namespace host {
namespace {

std::optional<int> two_digits(std::string_view text, size_t at) {
  if (at + 2 > text.size()) return std::nullopt;
  char high = text[at];
  char low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return std::nullopt;
  return (high - '0') * 10 + (low - '0');
}

// The clock fields of "HH:MM" or "HH:MM:SS"; none for a text of another shape.
std::optional<CivilTime> clock_fields(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return std::nullopt;
  auto hour = two_digits(text, 0);
  auto minute = two_digits(text, 3);
  // Absent seconds count as 0, but seconds that are not digits leave this empty and reject the
  // shape.
  auto second = text.size() == 8 ? two_digits(text, 6) : std::optional<int>(0);
  if (!hour || !minute || !second) return std::nullopt;
  CivilTime civil;
  civil.hour = *hour;
  civil.minute = *minute;
  civil.second = *second;
  return civil;
}

}  // namespace

Timestamp read_datetime_text_on_clock_day(std::string_view text) {
  std::optional<CivilTime> fields = clock_fields(text);
  if (!fields) return read_datetime_text(text);
  // "25:00" has the right shape, so it fails here and never reaches read_datetime_text.
  if (fields->hour > 23 || fields->minute > 59 || fields->second > 59) {
    throw ValueError("hour, minute or second out of range: {}", text);
  }
  // With a ManualClock at its default start, "14:05" lands on 2024-01-02.
  return clock().now().with_time(fields->hour, fields->minute, fields->second);
}

}  // namespace host
