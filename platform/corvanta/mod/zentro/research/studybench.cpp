#include "corvanta/mod/zentro/research/studybench.hpp"

#include <algorithm>
#include <utility>

#include "host/error.hpp"
#include "ztquant/instrument_port.hpp"

namespace corvanta::mod::zentro::research {
namespace {

TradeDaysSource* installed_source = nullptr;

}  // namespace

TradeDays get_all_trade_days() {
  if (installed_source == nullptr || !*installed_source) {
    throw host::RuntimeError("no source of trading days is installed");
  }
  return (*installed_source)();
}

TradeDays get_trade_days(host::Timestamp start, host::Timestamp end) {
  TradeDays days = get_all_trade_days();
  auto first = std::lower_bound(days.begin(), days.end(), start.floor_day());
  auto last = std::upper_bound(first, days.end(), end.floor_day());
  return TradeDays(first, last);
}

TradeDays get_trade_days_until(host::Timestamp end_date, int64_t count) {
  if (count < 0) throw host::ValueError("count must not be negative, not {}", count);
  TradeDays days = get_all_trade_days();
  auto last = std::upper_bound(days.begin(), days.end(), end_date.floor_day());
  auto first = last - std::min<int64_t>(count, last - days.begin());
  return TradeDays(first, last);
}

bool trade_days_source_installed() { return installed_source != nullptr && *installed_source; }

std::optional<host::Dict> get_security_info(const std::string& code) {
  const ztquant::InstrumentPort& instruments = ztquant::current_instruments();
  if (!instruments.knows(code)) return std::nullopt;
  host::Dict record;
  if (auto symbol_hq = instruments.find_attribute(code, "symbol_hq")) record.set("symbol_hq", std::move(*symbol_hq));
  return record;
}

TradeDaysSourceOverride::TradeDaysSourceOverride(TradeDaysSource source)
    : source_(std::move(source)), scope_(installed_source, &source_) {}

}  // namespace corvanta::mod::zentro::research
