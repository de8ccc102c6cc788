// fuzz-links: host
// The trading records' date-time reader on any text: it gives a time or fails with a
// host error. A time alone falls on the clock's day; any time it gives reads back from
// its own text form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/clock.hpp"
#include "host/clock_time_text.hpp"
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
  if (text.size() <= 8 && text.find(':') == 2 && t.floor_day() != host::Timestamp::of(2024, 1, 2)) __builtin_trap();
  if (host::read_datetime_text_on_clock_day(t.strftime("%Y-%m-%d %H:%M:%S.%f")) != t) __builtin_trap();
  return 0;
}
