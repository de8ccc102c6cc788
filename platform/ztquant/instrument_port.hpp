// What the engine's own code asks of the run's instruments: whether a code names one,
// and a field of its record. The engine keeps no instrument model of its own: the
// package's data proxy answers these, installed into the run's environment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace ztquant {

class Environment;

class InstrumentPort {
 public:
  virtual ~InstrumentPort() = default;
  // Whether an order_book_id (or a symbol, where the run's data knows symbols) names an
  // instrument of the run.
  virtual bool knows(const std::string& id_or_symbol) const = 0;
  // The field `name` of the instrument's record. Fails with a LookupError naming the code
  // when the run knows no such instrument, and with an AttributeError naming the field
  // when the record has none.
  virtual host::Value attribute(const std::string& order_book_id, std::string_view name) const = 0;
  // The field `name` of the instrument's record; none when the run knows no such
  // instrument or its record has no such field.
  virtual std::optional<host::Value> find_attribute(const std::string& order_book_id, std::string_view name) const = 0;
  // The instrument list the answers come from now, or null when the port cannot name it.
  // While it is the same object, the records of its instruments stay the same.
  virtual std::shared_ptr<const void> records_stamp() const { return nullptr; }
};

// The instrument port of `env`; fails with a RuntimeError when none is installed.
InstrumentPort& instruments_of(const Environment& env);
// The current run's instrument port.
InstrumentPort& current_instruments();

// The de-listing date of the current run's instrument `order_book_id`, at 00:00: its
// record's "de_listed_date" (a "YYYY-MM-DD" text or a date-time). None for an instrument
// still listed (the stores' mark "0000-00-00"), one whose record names no such date, one
// the run does not know, and every instrument of a run without an instrument port.
// Another text fails with a ValueError.
std::optional<host::Timestamp> de_listing_date(const std::string& order_book_id);

// Whether the current run's instrument `order_book_id` is de-listed by the date of `day`:
// its de-listing date is that date or an earlier one.
bool de_listed_by(const std::string& order_book_id, host::Timestamp day);


}  // namespace ztquant
