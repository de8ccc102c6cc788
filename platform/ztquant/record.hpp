// Raw market-data records (one bar or one tick) as the stores and the data proxy hand
// them out. Field positions are resolved once per schema, so a read by a known field
// is an array index, never a search by name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.hpp"

namespace ztquant {

// The fields that the engine and the trading model read by name.
enum class Field : uint8_t {
  open,
  close,
  low,
  high,
  settle,
  high_limit,
  low_limit,
  volume,
  turnover,
  discount_rate,
  acc_net_value,
  unit_net_value,
  open_interest,
  basis_spread,
  prev_settle,
  datetime,
  trade_date,
  date,
  prev_close,
  is_st,
  is_paused,
  prev_settlement,
  a1_p,
  a2_p,
  a3_p,
  a4_p,
  a5_p,
  a1_v,
  a2_v,
  a3_v,
  a4_v,
  a5_v,
  b1_p,
  b2_p,
  b3_p,
  b4_p,
  b5_p,
  b1_v,
  b2_v,
  b3_v,
  b4_v,
  b5_v,
  COUNT
};

inline constexpr size_t kFieldCount = static_cast<size_t>(Field::COUNT);

std::string_view field_name(Field field);

// The ordered field names of one kind of record, with the position of every known field.
class RecordSchema {
 public:
  explicit RecordSchema(std::vector<std::string> names);

  const std::vector<std::string>& names() const { return names_; }
  // -1 when the schema has no such field.
  int position(Field field) const { return positions_[static_cast<size_t>(field)]; }
  std::optional<size_t> position(std::string_view name) const;

 private:
  std::vector<std::string> names_;
  std::array<int16_t, kFieldCount> positions_;
};

// A mapping reports a missing field with a KeyError, a record of a structured numeric
// array with a ValueError; callers that fall back on a missing field accept both.
enum class RecordForm { MAPPING, ARRAY_RECORD };

class Record {
 public:
  Record(std::shared_ptr<const RecordSchema> schema, std::vector<host::Value> values,
         RecordForm form = RecordForm::MAPPING);
  // A record over numbers held elsewhere, as a store keeps its bars: the value of the
  // field at position p is first[p * stride], valid while `owner` lives. Its values read
  // as floats; no value is built until one is asked for.
  Record(std::shared_ptr<const RecordSchema> schema, std::shared_ptr<const void> owner, const double* first,
         size_t stride, RecordForm form = RecordForm::MAPPING);
  // A mapping-form record with the dictionary's keys, in its order.
  static Record from_dict(const host::Dict& dict);

  // Points a record over numbers at another row kept alive by the same owner, whose
  // fields lie at the same stride. Fails on a record of values.
  void move_to_row(const double* first);

  const RecordSchema& schema() const { return *schema_; }
  RecordForm form() const { return form_; }
  // Whether the record is over numbers held elsewhere, whose values are all floats.
  bool holds_numbers() const { return numbers_ != nullptr; }
  size_t size() const { return schema_->names().size(); }
  // The value at a position of the schema.
  host::Value value(size_t position) const {
    return numbers_ != nullptr ? host::Value(numbers_[position * stride_]) : values_[position];
  }

  std::optional<host::Value> find(Field field) const {
    int position = schema_->position(field);
    if (position < 0) return std::nullopt;
    return value(static_cast<size_t>(position));
  }
  std::optional<host::Value> find(std::string_view name) const;
  // Fail with the form's missing-field error.
  host::Value at(Field field) const {
    int position = schema_->position(field);
    if (position < 0) throw_missing(field_name(field));
    return value(static_cast<size_t>(position));
  }
  host::Value at(std::string_view name) const;
  // at(field) read as a number: none for a None value; a value that is no number fails
  // as host::Value::to_double does.
  std::optional<double> number_at(Field field) const {
    int position = schema_->position(field);
    if (position < 0) throw_missing(field_name(field));
    if (numbers_ != nullptr) return numbers_[static_cast<size_t>(position) * stride_];
    const host::Value& stored = values_[static_cast<size_t>(position)];
    if (stored.is_none()) return std::nullopt;
    return stored.to_double();
  }
  // The float held at the field; none when the record lacks the field or holds a value of
  // another type there. The cheap read of a field every store keeps as a float.
  std::optional<double> float_at(Field field) const {
    int position = schema_->position(field);
    if (position < 0) return std::nullopt;
    if (numbers_ != nullptr) return numbers_[static_cast<size_t>(position) * stride_];
    const host::Value& stored = values_[static_cast<size_t>(position)];
    if (!stored.is_float()) return std::nullopt;
    return stored.as_float();
  }
  host::Value get(Field field, host::Value fallback) const;
  host::Value get(std::string_view name, host::Value fallback) const;
  [[noreturn]] void throw_missing(std::string_view name) const;

 private:
  // What a read of a record over numbers asks comes first, together in the record's first
  // 32 bytes.
  std::shared_ptr<const RecordSchema> schema_;
  // One of the two forms: a row of numbers kept alive by owner_, or values of any type.
  const double* numbers_ = nullptr;
  size_t stride_ = 1;
  RecordForm form_;
  std::vector<host::Value> values_;
  std::shared_ptr<const void> owner_;
};

// The data frames' "not a time" marker, the lowest 64-bit count of nanoseconds, and the
// host's text of no time.
inline constexpr int64_t kNotATime = INT64_MIN;
inline constexpr std::string_view kNotATimeText = "NaT";

// A record's time value as a naive date-time at microsecond precision: a number counts
// nanoseconds since 1970 (digits below the microsecond dropped), a date-time stays, a
// text is parsed. None for no time (NaT): the marker kNotATime, as a number or a
// date-time, or a float NaN. Fails with an OverflowError for a time so early that its
// microsecond lies before the marker, a ValueError or TypeError for anything else.
std::optional<host::Timestamp> to_datetime(const host::Value& time);

}  // namespace ztquant
