// fuzz-links: host
// The date-time text reader on any text: it either gives a time or fails with a
// ValueError, in bounded time. A time it gives reads back the same from its full text
// form, and from its "YYYYMMDD HH:MM:SS.fffffffff" form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "host/datetime_text.hpp"
#include "host/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::Timestamp t;
  try {
    t = host::read_datetime_text(text);
  } catch (const host::Error& error) {
    if (error.kind() != host::ErrorKind::ValueError) __builtin_trap();
    return 0;
  }
  const int64_t nanoseconds = ((t.ns() % 1'000'000'000) + 1'000'000'000) % 1'000'000'000;
  const std::string full = t.strftime("%Y-%m-%d %H:%M:%S") + fmt::format(".{:09d}", nanoseconds);
  if (host::read_datetime_text(full) != t) __builtin_trap();
  const std::string digits = t.strftime("%Y%m%d %H:%M:%S") + fmt::format(".{:09d}", nanoseconds);
  if (host::read_datetime_text(digits) != t) __builtin_trap();
  return 0;
}
