// fuzz-links: host
// The trading records' date-time reader on any text: it gives a time or fails with a
// host error. A time alone falls on the clock's day; any other text is read as the
// general date-time reader reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/clock.hpp"
#include "host/clock_time_text.hpp"
#include "host/datetime_text.hpp"
#include "host/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::ManualClock clock(host::Timestamp::of(2024, 1, 2, 9, 30));
  static host::ClockOverride in_force(clock);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::Timestamp t;
  try {
    t = host::read_datetime_text_on_clock_day(text);
  } catch (const host::Error&) {
    return 0;
  }
  const bool time_alone = text.size() <= 8 && text.find(':') == 2;
  if (time_alone && t.floor_day() != host::Timestamp::of(2024, 1, 2)) __builtin_trap();
  if (!time_alone && host::read_datetime_text(text) != t) __builtin_trap();
  return 0;
}
