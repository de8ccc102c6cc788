/*
 * Gives access by name to records whose values lie either in the record's own vector or in a row
 * of doubles held elsewhere. A schema turns names into positions and works out those of the known
 * fields once, in its constructor. On a missing name find gives nothing, get gives the fallback
 * and at throws. The rest turns host values into timestamps cut to whole microseconds.
 */
#include "ztquant/record.hpp"

#include <cmath>
#include <limits>

#include "host/datetime_text.hpp"
#include "host/error.hpp"
#include "host/number.hpp"

namespace ztquant {
namespace {

constexpr int64_t kNanosPerMicro = 1000;
// The earliest whole microsecond of the nanosecond range, just above the marker.
constexpr int64_t kFirstMicro = kNotATime - kNotATime % kNanosPerMicro;

// Rounds down to a whole microsecond, toward the past for negative counts as well; the not-a-time
// marker gives none.
std::optional<host::Timestamp> to_microseconds(int64_t ns) {
  if (ns == kNotATime) return std::nullopt;
  // Rounding such a count down would pass below the lowest int64: -9223372036854775000 is the
  // first one accepted, and -9223372036854775001 throws.
  if (ns < kFirstMicro) throw host::OverflowError("time value out of range: {}", ns);
  // In C++ the remainder takes the sign of the dividend, so the second step lifts it into 0 to
  // 999. For -1500 it is -500, then 500, and the result is -2000; for 1500 it is 500 and the
  // result is 1000.
  int64_t below = ((ns % kNanosPerMicro) + kNanosPerMicro) % kNanosPerMicro;
  return host::Timestamp::from_ns(ns - below);
}

// The order must be that of the Field enumerators: field_name uses the enum's number as an index
// here, and a schema's positions_ follows the same numbering.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{"open",          "close",
                                                                "low",           "high",
                                                                "settle",        "high_limit",
                                                                "low_limit",     "volume",
                                                                "turnover",      "discount_rate",
                                                                "acc_net_value", "unit_net_value",
                                                                "open_interest", "basis_spread",
                                                                "prev_settle",   "datetime",
                                                                "trade_date",    "date",
                                                                "prev_close",    "is_st",
                                                                "is_paused",     "prev_settlement",
                                                                "a1_p",          "a2_p",
                                                                "a3_p",          "a4_p",
                                                                "a5_p",          "a1_v",
                                                                "a2_v",          "a3_v",
                                                                "a4_v",          "a5_v",
                                                                "b1_p",          "b2_p",
                                                                "b3_p",          "b4_p",
                                                                "b5_p",          "b1_v",
                                                                "b2_v",          "b3_v",
                                                                "b4_v",          "b5_v"};

}  // namespace

std::string_view field_name(Field field) { return kFieldNames[static_cast<size_t>(field)]; }

RecordSchema::RecordSchema(std::vector<std::string> names) : names_(std::move(names)) {
  // The known fields' places are kept in 16 bits.
  if (names_.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
    throw host::ValueError("a record of {} fields is too wide", names_.size());
  }
  // -1 marks a known field that this schema lacks; the loop overwrites the others.
  positions_.fill(-1);
  for (size_t known = 0; known < kFieldCount; ++known) {
    if (auto found = position(kFieldNames[known])) positions_[known] = static_cast<int16_t>(*found);
  }
}

// A linear scan in which the first of repeated names wins; the constructor takes the known fields'
// places from here, so both ways agree.
std::optional<size_t> RecordSchema::position(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

Record::Record(std::shared_ptr<const RecordSchema> schema, std::vector<host::Value> values, RecordForm form)
    : schema_(std::move(schema)), form_(form), values_(std::move(values)) {
  // Checks the members, since the parameters have been moved from by now.
  if (values_.size() != schema_->names().size()) {
    throw host::ValueError("a record needs one value per field of its schema");
  }
}

// The numbers are not copied. The record keeps the pointer and holds owner beside it, so owner
// must be what keeps the row's memory alive.
Record::Record(std::shared_ptr<const RecordSchema> schema, std::shared_ptr<const void> owner, const double* first,
               size_t stride, RecordForm form)
    : schema_(std::move(schema)), numbers_(first), stride_(stride), form_(form), owner_(std::move(owner)) {
  if (numbers_ == nullptr) throw host::ValueError("a record over a row of numbers needs the row");
}

// Schema, stride and owner stay as they are, so the new row must have the same layout and lie in
// memory that the same owner keeps alive.
void Record::move_to_row(const double* first) {
  if (numbers_ == nullptr || first == nullptr) throw host::ValueError("only a record over a row of numbers moves rows");
  numbers_ = first;
}

// Names and values are gathered separately and pair up by position, which relies on keys() having
// the order of iteration.
Record Record::from_dict(const host::Dict& dict) {
  std::vector<host::Value> values;
  values.reserve(dict.size());
  for (const auto& item : dict) values.push_back(item.second);
  return Record(std::make_shared<RecordSchema>(dict.keys()), std::move(values));
}

std::optional<host::Value> Record::find(std::string_view name) const {
  auto position = schema_->position(name);
  if (!position) return std::nullopt;
  return value(*position);
}

host::Value Record::at(std::string_view name) const {
  auto position = schema_->position(name);
  // Both paths of throw_missing throw, so the position is set when it is read below.
  if (!position) throw_missing(name);
  return value(*position);
}

host::Value Record::get(Field field, host::Value fallback) const {
  std::optional<host::Value> found = find(field);
  return found ? *found : fallback;
}

// The fallback stands in only for a name the schema lacks; a field that is present but holds None
// gives that None.
host::Value Record::get(std::string_view name, host::Value fallback) const {
  std::optional<host::Value> found = find(name);
  return found ? *found : fallback;
}

void Record::throw_missing(std::string_view name) const {
  // A record in mapping form fails as a dict lookup does, with the quoted name; another form
  // reports a missing field as a ValueError.
  if (form_ == RecordForm::MAPPING) throw host::KeyError(host::py_repr_str(name));
  throw host::ValueError("no field of name {}", name);
}

// Numbers are read as counts of nanoseconds, and text goes through read_datetime_text first. All
// kinds end in to_microseconds, so they share its rounding and its range check.
std::optional<host::Timestamp> to_datetime(const host::Value& time) {
  if (time.is_datetime()) return to_microseconds(time.as_datetime().ns());
  if (time.is_str()) return to_microseconds(host::read_datetime_text(time.as_str()).ns());
  if (time.is_float()) {
    double ns = time.as_float();
    // Tested before the range check, so that a missing time gives none and not an error.
    if (std::isnan(ns)) return std::nullopt;
    // -2^63 is the not-a-time marker as a float; every float from it up to 2^63 is a
    // count an int64 holds.
    if (!host::fits_int64(ns)) throw host::ValueError("time value out of range: {}", time.py_repr());
    // The cast is defined only for values an int64 holds, hence the check before it. It drops the
    // fraction first: 1999.9 becomes 1999, which is then rounded down to 1000.
    return to_microseconds(static_cast<int64_t>(ns));
  }
  return to_microseconds(time.as_int());
}

}  // namespace ztquant
