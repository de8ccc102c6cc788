// fuzz-links: corvanta_mod_stock_studybench
// The calendar periods of the futures candles on any date text and count (the input's
// first line is the text, the rest the count as the command line reads it): they fail
// with a host error or give at most the count's periods, in ascending order, each
// starting one second after the one before, the newest ending on the date.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanta/mod/stock/studybench.hpp"
#include "host/error.hpp"
#include "host/number.hpp"
#include "host/timestamp.hpp"

namespace {

namespace sb = corvanta::mod::stock::studybench;

void check(const sb::Periods& periods, int64_t n) {
  if (periods.empty() || static_cast<int64_t>(periods.size()) > std::max<int64_t>(n, 1)) __builtin_trap();
  constexpr std::string_view kFormat = "%Y-%m-%d %H:%M:%S";
  host::Timestamp before;
  for (size_t i = 0; i < periods.size(); ++i) {
    const host::Timestamp from = host::Timestamp::strptime(periods[i].date_from, kFormat);
    const host::Timestamp to = host::Timestamp::strptime(periods[i].date_to, kFormat);
    if (to < from || (to - from) / std::chrono::hours(24) != periods[i].day_span) __builtin_trap();
    if (i > 0 && from - before != std::chrono::seconds(1)) __builtin_trap();
    before = to;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view text = input.substr(0, newline);
  const std::string_view count = newline == std::string_view::npos ? std::string_view("3") : input.substr(newline + 1);
  int64_t n = 0;
  try {
    n = host::py_int(count);
  } catch (const host::Error&) {
    return 0;
  }
  for (auto function : {sb::get_wek_interval, sb::get_mon_interval, sb::get_yea_interval}) {
    try {
      check(function(text, n), n);
    } catch (const host::Error&) {
    }
  }
  return 0;
}
