/*
 * Reads a date-time text strictly from left to right: outer blanks are cut off, then one cursor
 * passes through the date reader and, when text remains, the clock reader, both filling the same
 * CivilTime. The readers check only the shape of the text; whether such a month or hour exists is
 * left to Timestamp::from_civil. Anything the cursor has not consumed by then makes the text
 * refused.
 */
#include "host/datetime_text.hpp"

#include <optional>
#include <string>

#include "host/error.hpp"

namespace host {
namespace {

// A cursor over the text that reads fixed runs of digits and single separators.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  size_t left() const { return text_.size() - pos_; }
  // The whole number of the next `count` characters when all are ASCII digits.
  std::optional<int64_t> digits(size_t count) {
    if (left() < count) return std::nullopt;
    int64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // The position moves only once all the characters have proved to be digits, so a failed read
    // consumes nothing.
    pos_ += count;
    return value;
  }
  size_t digit_run() const {
    size_t n = 0;
    while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') ++n;
    return n;
  }
  bool skip(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool read_date(Cursor& in, CivilTime& civil) {
  auto year = in.digits(4);
  if (!year) return false;
  // The character after the year picks the form: a '-' or '/' must also stand between month and
  // day, so "2024-01/02" is refused.
  char separator = in.peek();
  if (separator == '-' || separator == '/') in.skip(separator);
  auto month = in.digits(2);
  if (!month || ((separator == '-' || separator == '/') && !in.skip(separator))) return false;
  auto day = in.digits(2);
  if (!day) return false;
  civil.year = static_cast<int>(*year);
  civil.month = static_cast<int>(*month);
  civil.day = static_cast<int>(*day);
  // Only the plain digits may run straight on into the clock ("YYYYMMDDHHMM[SS]").
  const size_t clock_digits = in.digit_run();
  // In "202401020930" four digits follow the date and become 09 and 30; a run of five stays
  // unread, and the caller refuses the text.
  if (separator >= '0' && separator <= '9' && (clock_digits == 4 || clock_digits == 6)) {
    civil.hour = static_cast<int>(*in.digits(2));
    civil.minute = static_cast<int>(*in.digits(2));
    if (clock_digits == 6) civil.second = static_cast<int>(*in.digits(2));
  }
  return true;
}

bool read_clock(Cursor& in, CivilTime& civil) {
  auto hour = in.digits(2);
  if (!hour || !in.skip(':')) return false;
  auto minute = in.digits(2);
  if (!minute) return false;
  civil.hour = static_cast<int>(*hour);
  civil.minute = static_cast<int>(*minute);
  if (!in.skip(':')) return true;
  auto second = in.digits(2);
  if (!second) return false;
  civil.second = static_cast<int>(*second);
  if (!in.skip('.')) return true;
  size_t run = in.digit_run();
  if (run == 0 || run > 9) return false;
  int64_t fraction = *in.digits(run);
  // Scales the fraction to nanoseconds: ".25" reads as 25 with a run of 2, and seven
  // multiplications make it 250000000.
  for (size_t i = run; i < 9; ++i) fraction *= 10;
  civil.nanosecond = fraction;
  return true;
}

}  // namespace

Timestamp read_datetime_text(std::string_view text) {
  Cursor in(trimmed(text));
  CivilTime civil;
  bool read = read_date(in, civil);
  if (read && !in.at_end()) read = (in.skip(' ') || in.skip('T')) && read_clock(in, civil);
  if (!read || !in.at_end()) throw ValueError("Unknown datetime string format, unable to parse: {}", text);
  try {
    return Timestamp::from_civil(civil);
  } catch (const Error& error) {
    // Whatever kind of error from_civil raised, the caller sees a ValueError.
    throw ValueError("{}: {}", error.what(), text);
  }
}

}  // namespace host
