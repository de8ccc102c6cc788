// The data proxy's reads for the research API: execution days, the contracts of a futures
// variety, variety records, ticks and the dividend store.
#include <algorithm>
#include <limits>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "host/error.hpp"

namespace corvanta::mod::stock::data {
namespace {

// A record's "YYYY-MM-DD" date text; "0000-00-00", the still-listed mark, and a missing
// field give `otherwise`. The texts order as their dates do, and stay valid for the
// de-listing dates past the range of nanosecond date-times.
std::string date_field(const model::Instrument& instrument, std::string_view name, const std::string& otherwise) {
  // The checks run in this order because as_str is meant for a text value: presence first, then
  // type, then content. A field of another type counts as missing and does not fail.
  if (!instrument.has(name)) return otherwise;
  const host::Value& value = instrument.attribute(name);
  if (!value.is_str() || value.as_str() == "0000-00-00" || value.as_str().empty()) return otherwise;
  return value.as_str();
}

}  // namespace

host::Timestamp DataProxy::previous_execution_day(host::Timestamp dt) const { return get_previous_trading_date(dt); }

// Snaps a time back to a trading date: its own day when that is one, else the nearest earlier one.
// With a calendar of Thursday, Friday and Monday, a Sunday gives Friday.
host::Timestamp DataProxy::ensure_execution_day(host::Timestamp dt, int direction) const {
  if (direction != -1) throw host::ValueError("direction must be -1, not {}", direction);
  const std::vector<host::Timestamp>& calendar = data_source().get_trading_calendar();
  const host::Timestamp day = dt.floor_day();
  // The binary search needs an ascending calendar. It finds the first date not before `day`, so
  // the entry just ahead of it is the last earlier one; past the calendar's end that is its final
  // date.
  auto at = std::lower_bound(calendar.begin(), calendar.end(), day);
  if (at != calendar.end() && *at == day) return day;
  // At the first entry there is nothing earlier to step back to; an empty calendar ends here too
  // and throws.
  if (at != calendar.begin()) return *std::prev(at);
  throw host::ValueError("no trading date on or before {}", day.strftime("%Y-%m-%d"));
}

std::vector<std::string> DataProxy::get_future_contracts(const std::string& variety, host::Timestamp date) const {
  const std::string day = date.strftime("%Y-%m-%d");
  struct Contract {
    std::string maturity;
    std::string order_book_id;
  };
  std::vector<Contract> contracts;
  for (const model::InstrumentPtr& instrument : data_source().get_all_instruments()) {
    if (instrument->enum_type() != model::INSTRUMENT_TYPE::FUTURE || !instrument->has("underlying_symbol")) continue;
    const host::Value& underlying = instrument->attribute("underlying_symbol");
    if (!underlying.is_str() || underlying.as_str() != variety) continue;
    // The fallbacks sort before and after real dates, so a contract without a listing or
    // de-listing date is not excluded on that side.
    const std::string listed = date_field(*instrument, "listed_date", "0000-00-00");
    const std::string de_listed = date_field(*instrument, "de_listed_date", "9999-12-31");
    // Both ends are included: a contract de-listed on 2025-01-15 is still given for that day and
    // dropped for 2025-01-16.
    if (listed > day || de_listed < day) continue;
    contracts.push_back({date_field(*instrument, "maturity_date", de_listed), instrument->order_book_id()});
  }
  // Nearest maturity first; the stable sort leaves contracts of equal maturity in the data
  // source's order.
  std::stable_sort(contracts.begin(), contracts.end(),
                   [](const Contract& a, const Contract& b) { return a.maturity < b.maturity; });
  std::vector<std::string> codes;
  codes.reserve(contracts.size());
  for (Contract& contract : contracts) codes.push_back(std::move(contract.order_book_id));
  return codes;
}

std::optional<host::Dict> DataProxy::get_futures_info(const std::string& symbol, host::Timestamp date) const {
  return data_source().get_futures_info(symbol, date);
}

host::Frame DataProxy::get_ticks(const std::string& order_book_id, const zentro::utils::DateArg& start,
                                 const zentro::utils::DateArg& end, const std::vector<std::string>& fields) const {
  // An unset bound stays empty rather than becoming 0, which would be a real time.
  auto ns_of = [](const zentro::utils::DateArg& arg) -> std::optional<int64_t> {
    std::optional<host::Timestamp> time = arg.read();
    return time ? std::optional<int64_t>(time->ns()) : std::nullopt;
  };
  return data_source().get_ticks_of(order_book_id, ns_of(start), ns_of(end), fields);
}

// Throws instead of returning null, so callers may use the result unchecked.
std::shared_ptr<const DividendStore> DataProxy::dividends() const {
  std::shared_ptr<const DividendStore> store = data_source().dividend_store();
  if (!store) throw host::RuntimeError("the data source has no dividend store");
  return store;
}

}  // namespace corvanta::mod::stock::data
