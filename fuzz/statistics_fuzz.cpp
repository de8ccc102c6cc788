// fuzz-links: corvanta_mod_realtime_realtime
// The profit statistics of whatever trade logs read: no input crashes, every failure is a
// host error, and what is computed tabulates with one row per processed record, one
// per-time row per distinct time, and a drawdown that is NaN or a rounded number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvanta/mod/realtime/realtime.hpp"
#include "corvanta/mod/realtime/statistics.hpp"
#include "host/error.hpp"

namespace {

void check_statistics(host::List& records, bool with_init_position) {
  const corvanta::mod::realtime::SymbolStatistics statistics =
      corvanta::mod::realtime::symbol_statistics(records, with_init_position);
  const corvanta::mod::realtime::ProfitProxy profits(statistics.symbol_profits, 1000.0 + statistics.init_asset);
  size_t processed = 0;
  for (const auto& entry : statistics.symbol_profits) processed += entry.second.size();
  if (profits.data().rows() != processed) std::abort();
  const host::Frame per_time = profits.df();
  if (per_time.rows() > processed) std::abort();
  const double drawdown = profits.calcu_max_drawdown(per_time.column("总盈亏").floats());
  if (!std::isnan(drawdown) &&
      std::abs(drawdown * 1e4 - std::round(drawdown * 1e4)) > 1e-6 * std::abs(drawdown * 1e4)) {
    std::abort();
  }
  if (!statistics.symbol_profits.empty()) profits.df(statistics.symbol_profits.front().first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool with_init_position : {true, false}) {
    try {
      host::List records = corvanta::mod::realtime::read_trade_logs(text, "trade_logs", std::nullopt, std::nullopt);
      check_statistics(records, with_init_position);
    } catch (const host::Error&) {
    }
  }
  return 0;
}
