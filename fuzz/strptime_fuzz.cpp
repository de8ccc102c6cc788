// fuzz-links: host
// strptime on any text and format (the input's first line is the text, the rest the
// format): it either gives a time or fails with a host error, in bounded time. A time it
// gives has its fields and its day start, and reads back from its own text form.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.hpp"
#include "host/timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view text = input.substr(0, newline);
  std::string_view format = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  host::Timestamp t;
  try {
    t = host::Timestamp::strptime(text, format);
  } catch (const host::Error&) {
    return 0;
  }
  host::CivilTime c = t.civil();
  host::Timestamp day = t.floor_day();  // every parsed date has its 00:00
  if (day > t || t - day >= std::chrono::hours(24) || t.weekday() < 0 || t.weekday() > 6) __builtin_trap();
  if (host::Timestamp::from_civil(c) != t) __builtin_trap();
  constexpr std::string_view kFull = "%Y-%m-%d %H:%M:%S.%f";
  if (host::Timestamp::strptime(t.strftime(kFull), kFull) != t) __builtin_trap();
  if (t.py_str().substr(0, 19) != t.strftime("%Y-%m-%d %H:%M:%S")) __builtin_trap();
  return 0;
}
