#include "ztquant/instrument_port.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include "host/error.hpp"
#include "ztquant/environment.hpp"

namespace ztquant {

InstrumentPort& instruments_of(const Environment& env) {
  if (!env.instruments) throw host::RuntimeError("the run has no instrument lookup");
  return *env.instruments;
}

InstrumentPort& current_instruments() { return instruments_of(Environment::get_instance()); }

namespace {

// How the stores write the de-listing date of an instrument that is still listed.
constexpr std::string_view kStillListed = "0000-00-00";

std::optional<host::Timestamp> date_of(const host::Value& date) {
  if (date.is_datetime()) return date.as_datetime();
  if (!date.is_str() || date.as_str() == kStillListed) return std::nullopt;
  return host::Timestamp::strptime(date.as_str(), "%Y-%m-%d");
}

}  // namespace

std::optional<host::Timestamp> de_listing_date(const std::string& order_book_id) {
  const std::shared_ptr<InstrumentPort>& instruments = Environment::get_instance().instruments;
  if (!instruments) return std::nullopt;
  const std::optional<host::Value> date = instruments->find_attribute(order_book_id, "de_listed_date");
  if (!date) return std::nullopt;
  const std::optional<host::Timestamp> de_listed = date_of(*date);
  if (!de_listed) return std::nullopt;
  return de_listed->floor_day();
}

bool de_listed_by(const std::string& order_book_id, host::Timestamp day) {
  const std::optional<host::Timestamp> de_listed = de_listing_date(order_book_id);
  return de_listed && *de_listed <= day.floor_day();
}

}  // namespace ztquant
