/*
 * Builds query text from tables, columns and operands. A StrModel hands its name to the
 * StrModelAttr it creates, whose comparisons and methods encode an Operand and return a finished
 * condition as plain text; StrQuery collects such texts and joins them on request. Names are
 * checked when a table or column is constructed, and operand texts are quoted when a condition is
 * written.
 */
#include "corvanta/mod/zentro/research/normal_query/schemaforge.hpp"

#include <fmt/format.h>

#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro::research::normal_query {
namespace {

// Plain ASCII ranges, independent of the locale, so the bytes of an accented letter in UTF-8 are
// refused.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Table and column names go into the query text unquoted, so only what the query's
// attribute syntax admits may pass: anything else could end a name and start a call.
const std::string& checked_name(const std::string& name, std::string_view what) {
  // The emptiness test comes first because name[0] is read next. "k1" and "_x" pass; "1k" and
  // "a.b" do not.
  bool valid = !name.empty() && (is_ascii_letter(name[0]) || name[0] == '_');
  for (char c : name) valid = valid && (is_ascii_letter(c) || is_ascii_digit(c) || c == '_');
  if (!valid) {
    throw host::ValueError("{} name {} is not an identifier (a letter or _, then letters, digits and _)", what,
                           host::py_repr_str(name));
  }
  return name;
}

void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
}

// Merges the lambdas' call operators into one overload set, from which std::visit picks the exact
// match for the type held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// A table, column or date is turned into text at once, so the operand keeps no reference to the
// object.
Operand::Operand(const StrModel& table) : value_(Other{table.to_string()}) {}
Operand::Operand(const StrModelAttr& column) : value_(Other{column.to_string()}) {}
Operand::Operand(host::Timestamp when) : value_(Other{when.py_str()}) {}

// `top` matters only for a text or an object: x comes out as 'x' when it is true and as x when it
// is false. Numbers, None and lists take the same path either way.
std::string Operand::encode(bool top) const {
  if (!top) {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    if (const auto* other = std::get_if<Other>(&value_)) return other->text;
  }
  std::string out;
  append_element(out);
  return out;
}

std::string Operand::text_form() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  if (const auto* other = std::get_if<Other>(&value_)) return other->text;
  return encode();
}

// Every text lands in the query as a quoted literal with its quotes and backslashes
// escaped, at the top as inside a collection, so that a user's text can never end the
// literal and add conditions or calls to the query.
void Operand::append_element(std::string& out) const {
  std::visit(Overloaded{
                 [&](std::monostate) { out += "None"; },
                 [&](bool value) { out += value ? "True" : "False"; },
                 [&](int64_t value) { out += host::py_repr(value); },
                 [&](double value) { host::append_py_repr(out, value); },
                 [&](const std::string& text) { out += host::py_repr_str(text); },
                 [&](const Other& other) { out += host::py_repr_str(other.text); },
                 [&](const List& items) {
                   out += '[';
                   for (size_t i = 0; i < items.size(); ++i) {
                     if (i > 0) out += ", ";
                     // The recursion goes through append_element and not encode, so element texts
                     // are quoted at any depth: a list of 1 and "a" gives [1, 'a'], and an empty
                     // list gives [].
                     items[i].append_element(out);
                   }
                   out += ']';
                 },
             },
             value_);
}

StrModel::StrModel(std::string name) : name_(std::move(name)) { checked_name(name_, "table"); }

StrModelAttr StrModel::col(std::string key) const { return StrModelAttr(name_, std::move(key)); }
StrModelAttr StrModel::operator[](std::string key) const { return col(std::move(key)); }

// Both names are checked here too, as this constructor can be called without going through a
// StrModel.
StrModelAttr::StrModelAttr(std::string name, std::string key) : name_(std::move(name)), key_(std::move(key)) {
  checked_name(name_, "table");
  checked_name(key_, "column");
}

std::string StrModelAttr::to_string() const { return fmt::format("{}.{}", name_, key_); }

// `before` carries the operator or the opening of a call and `after` what closes it: in_(5) on
// valuation.k1 joins ".in_(", "5" and ")" into valuation.k1.in_(5), with no brackets added around
// a single value.
std::string StrModelAttr::condition(std::string_view before, const Operand& obj, std::string_view after) const {
  return fmt::format("{}.{}{}{}{}", name_, key_, before, obj.encode(), after);
}

std::string StrModelAttr::operator==(const Operand& obj) const { return condition("==", obj, ""); }
std::string StrModelAttr::operator!=(const Operand& obj) const { return condition("!=", obj, ""); }
std::string StrModelAttr::operator<(const Operand& obj) const { return condition("<", obj, ""); }
std::string StrModelAttr::operator>(const Operand& obj) const { return condition(">", obj, ""); }
std::string StrModelAttr::operator<=(const Operand& obj) const { return condition("<=", obj, ""); }
std::string StrModelAttr::operator>=(const Operand& obj) const { return condition(">=", obj, ""); }
std::string StrModelAttr::in_(const Operand& obj) const { return condition(".in_(", obj, ")"); }
std::string StrModelAttr::is_(const Operand& obj) const { return condition(".is_(", obj, ")"); }
std::string StrModelAttr::any_(const Operand& obj) const { return condition(".any_(", obj, ")"); }
std::string StrModelAttr::all_(const Operand& obj) const { return condition(".all_(", obj, ")"); }
std::string StrModelAttr::label(const Operand& obj) const { return condition(".label(", obj, ")"); }
std::string StrModelAttr::asc() const { return fmt::format("{}.{}.asc()", name_, key_); }
std::string StrModelAttr::desc() const { return fmt::format("{}.{}.desc()", name_, key_); }

StrQuery& StrQuery::limit(std::optional<int64_t> limit) {
  limit_ = limit;
  return *this;
}

StrQuery& StrQuery::offset(std::optional<int64_t> offset) {
  offset_ = offset;
  return *this;
}

// The parts come in a fixed order, whatever order the builders were called in. The filter part is
// written even without conditions: StrQuery(valuation) gives query(valuation).filter().
std::string StrQuery::to_string() const {
  std::string out = "query(";
  append_joined(out, fields_, ", ");
  out += ").filter(";
  append_joined(out, filters_, ", ");
  out += ')';
  if (order_) {
    out += ".order_by(";
    append_joined(out, *order_, ",");
    out += ')';
  }
  if (limit_) out += fmt::format(".limit({})", *limit_);
  if (offset_) out += fmt::format(".offset({})", *offset_);
  return out;
}

}  // namespace corvanta::mod::zentro::research::normal_query
