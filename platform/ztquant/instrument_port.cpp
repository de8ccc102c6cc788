/*
 * Finds the run's instrument lookup in the environment and judges whether an instrument is
 * de-listed by a given day. The date is read from the instrument's record, turned into a timestamp
 * or none, and compared by calendar day. The class form keeps the dates it has read while the
 * lookup's stamp stays the same; the free function reads the record on each call.
 */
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

std::optional<host::Timestamp> de_listing_date(const host::Value& date) {
  if (date.is_datetime()) return date.as_datetime();
  // The mark must be caught before strptime, which would fail on it: it has no month or day.
  if (!date.is_str() || date.as_str() == kStillListed) return std::nullopt;
  return host::Timestamp::strptime(date.as_str(), "%Y-%m-%d");
}

// The de-listing date of the run's instrument `order_book_id`, none when it has none.
std::optional<host::Timestamp> de_listing_date_of(const InstrumentPort& instruments, const std::string& order_book_id) {
  const std::optional<host::Value> date = instruments.find_attribute(order_book_id, "de_listed_date");
  return date ? de_listing_date(*date) : std::nullopt;
}

// Both sides are cut to midnight: de-listed on 2024-03-05, a day of 2024-03-05 09:30 gives true
// and 2024-03-04 15:00 gives false.
bool by_day(const std::optional<host::Timestamp>& de_listed, host::Timestamp day) {
  return de_listed && de_listed->floor_day() <= day.floor_day();
}

}  // namespace

bool de_listed_by(const std::string& order_book_id, host::Timestamp day) {
  const std::shared_ptr<InstrumentPort>& instruments = Environment::get_instance().instruments;
  if (!instruments) return false;
  return by_day(de_listing_date_of(*instruments, order_book_id), day);
}

bool DeListingDates::de_listed_by(const std::string& order_book_id, host::Timestamp day) {
  const std::shared_ptr<InstrumentPort>& instruments = Environment::get_instance().instruments;
  if (!instruments) return false;
  std::shared_ptr<const void> stamp = instruments->records_stamp();
  if (!stamp) return by_day(de_listing_date_of(*instruments, order_book_id), day);
  // Holding the stamp keeps the old list alive, so a new list cannot take its address and pass for
  // it.
  if (stamp != stamp_) {
    dates_.clear();
    stamp_ = std::move(stamp);
  }
  auto known = dates_.find(order_book_id);
  if (known == dates_.end()) {
    // A missing date is kept as none too, so that code is not looked up again under this stamp.
    known = dates_.emplace(order_book_id, de_listing_date_of(*instruments, order_book_id)).first;
  }
  return by_day(known->second, day);
}

}  // namespace ztquant
