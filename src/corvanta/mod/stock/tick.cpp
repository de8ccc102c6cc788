/*
 * Serves one tick record to strategy code, by attribute name and as text. A table built on first
 * use pairs each name with a reader; the item lookup runs the one reader that matches and the text
 * form runs them all, so both show the same value for a name. Plain readers take the record's
 * field as stored, while the previous close and the two price limits go through fallback(), which
 * turns to the daily bar when the record lacks the field. No bar is kept here, so such reads
 * follow the environment's current calendar time.
 */
#include "corvanta/mod/stock/tick.hpp"

#include <functional>
#include <limits>
#include <vector>

#include "corvanta/mod/stock/data/data_proxy.hpp"
#include "host/error.hpp"
#include "ztquant/environment.hpp"

namespace corvanta::mod::stock {
namespace {

using ztquant::Field;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The final std::get counts on a bar being the only alternative left: a new type in Attribute
// needs its own branch here, or it throws std::bad_variant_access.
std::string plain_text(const TickObject::Attribute& attribute) {
  if (const auto* value = std::get_if<host::Value>(&attribute)) return value->py_str();
  if (const auto* time = std::get_if<std::optional<host::Timestamp>>(&attribute)) {
    return *time ? (*time)->py_str() : std::string(ztquant::kNotATimeText);
  }
  const auto& bar = std::get<ztquant::BarPtr>(attribute);
  return bar ? bar->repr() : "None";
}

}  // namespace

struct TickObject::NamedAttribute {
  std::string_view name;
  std::function<Attribute(const TickObject&)> read;
};

const std::vector<TickObject::NamedAttribute>& TickObject::attributes() {
  // A plain attribute shows the stored value itself, whatever its type.
  auto stored = [](Field field) {
    // The field is captured by value because the factory's parameter is gone by the time a reader
    // runs from the static table.
    return [field](const TickObject& tick) { return Attribute(tick.tick_->at(field)); };
  };
  auto with_fallback = [](Field field) {
    return [field](const TickObject& tick) { return Attribute(tick.fallback(field)); };
  };
  static const std::vector<NamedAttribute> table{
      {"a1", stored(Field::a1_p)},
      {"a1_v", stored(Field::a1_v)},
      {"a2", stored(Field::a2_p)},
      {"a2_v", stored(Field::a2_v)},
      {"a3", stored(Field::a3_p)},
      {"a3_v", stored(Field::a3_v)},
      {"a4", stored(Field::a4_p)},
      {"a4_v", stored(Field::a4_v)},
      {"a5", stored(Field::a5_p)},
      {"a5_v", stored(Field::a5_v)},
      {"b1", stored(Field::b1_p)},
      {"b1_v", stored(Field::b1_v)},
      {"b2", stored(Field::b2_p)},
      {"b2_v", stored(Field::b2_v)},
      {"b3", stored(Field::b3_p)},
      {"b3_v", stored(Field::b3_v)},
      {"b4", stored(Field::b4_p)},
      {"b4_v", stored(Field::b4_v)},
      {"b5", stored(Field::b5_p)},
      {"b5_v", stored(Field::b5_v)},
      {"close", stored(Field::close)},
      {"daily_bar", [](const TickObject& tick) { return Attribute(tick.daily_bar()); }},
      {"datetime", [](const TickObject& tick) { return Attribute(tick.datetime()); }},
      {"high", stored(Field::high)},
      {"high_limit", with_fallback(Field::high_limit)},
      {"last", stored(Field::close)},
      {"low", stored(Field::low)},
      {"low_limit", with_fallback(Field::low_limit)},
      {"open", stored(Field::open)},
      {"open_interest", stored(Field::open_interest)},
      {"order_book_id", [](const TickObject& tick) { return Attribute(host::Value(tick.order_book_id())); }},
      {"prev_close", with_fallback(Field::prev_close)},
      {"prev_settlement", stored(Field::prev_settlement)},
      {"turnover", stored(Field::turnover)},
      {"volume", stored(Field::volume)},
  };
  return table;
}

// The body tests the member because the parameter has been moved from and is null by then.
TickObject::TickObject(std::string order_book_id, std::shared_ptr<const ztquant::Record> tick)
    : order_book_id_(std::move(order_book_id)), tick_(std::move(tick)) {
  // Every read looks into the record: refuse a missing one now, not at a null read later.
  if (!tick_) throw host::TypeError("'NoneType' object is not subscriptable");
}

ztquant::BarPtr TickObject::daily_bar() const {
  auto& env = ztquant::Environment::get_instance();
  return data::data_proxy_of(env).get_bar(order_book_id(), ztquant::BarTime(env.calendar_dt), "1d");
}

std::optional<host::Timestamp> TickObject::datetime() const {
  return ztquant::to_datetime(tick_->at(Field::trade_date));
}

std::optional<double> TickObject::stored(Field field) const { return tick_->number_at(field); }

host::Value TickObject::fallback(Field field) const {
  host::Value value;
  // A field the record holds settles the matter even when it is false: a stored high_limit of 0
  // ends as NaN, and the daily bar is not asked.
  if (std::optional<host::Value> stored_value = tick_->find(field)) {
    value = *stored_value;
  } else {
    ztquant::BarPtr bar = daily_bar();
    // Without a daily bar there is nothing to fall back on: the read fails as the
    // missing bar's field read would.
    if (!bar) throw host::no_attribute("NoneType", "_data");
    // The default 0 makes a bar without the field count as false, so it too ends as NaN.
    value = bar->data().get(field, 0);
  }
  return value.truthy() ? value : host::Value(kNaN);
}

TickObject::Attribute TickObject::operator[](std::string_view key) const {
  for (const NamedAttribute& attribute : attributes()) {
    if (attribute.name == key) return attribute.read(*this);
  }
  throw host::no_attribute("TickObject", key);
}

std::string TickObject::repr() const {
  // Reading comes before any text is built, so one failing read fails the whole text. Values keep
  // the table's order, which lets the loop below pair them with names by index.
  std::vector<Attribute> values;
  values.reserve(attributes().size());
  for (const NamedAttribute& attribute : attributes()) values.push_back(attribute.read(*this));
  std::string text = "Tick(";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::string(attributes()[i].name) + ": " + plain_text(values[i]);
  }
  return text + ")";
}

}  // namespace corvanta::mod::stock
