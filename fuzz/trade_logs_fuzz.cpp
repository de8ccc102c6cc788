// fuzz-links: corvanta_mod_realtime_realtime
// The trade logs of a real-time strategy as the reader takes them: no input crashes, every
// failure is a host error, and what reads comes back in time order with date-times for dt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvanta/mod/realtime/realtime.hpp"
#include "host/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  host::List records;
  try {
    records = corvanta::mod::realtime::read_trade_logs(text, "trade_logs", std::nullopt, std::nullopt);
  } catch (const host::Error&) {
    return 0;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const host::Value& dt = records[i].at("dt");
    if (!dt.is_datetime()) std::abort();
    if (i > 0 && dt.as_datetime() < records[i - 1].at("dt").as_datetime()) std::abort();
  }
  return 0;
}
