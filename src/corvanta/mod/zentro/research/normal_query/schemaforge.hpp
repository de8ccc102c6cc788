// Fundamentals queries written as expressions over named tables and columns, turned into
// the query text the platform's fundamentals query service reads. It only builds text:
// it neither sends a query nor knows the service's columns.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/timestamp.hpp"

namespace corvanta::mod::zentro::research::normal_query {

class StrModel;
class StrModelAttr;
class Operand;

namespace detail {

template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

// A collection of operands: anything iterable that is not a text, whose elements are
// operands themselves (a vector, a set, an array). Tuples and map keys are lists here.
template <class R>
concept OperandRange =
    std::ranges::input_range<const R> && !TextLike<R> && !std::same_as<std::remove_cvref_t<R>, std::vector<Operand>> &&
    std::convertible_to<std::ranges::range_reference_t<const R>, Operand>;

}  // namespace detail

// One operand of a condition: none, a truth value, an integer, a float, a text, a list of
// operands, or any other object by its text form (a date, a table, a column expression).
// The implicit constructors let call sites read valuation["k1"] == 10 or .in_({"X", "Y"}).
class Operand {
 public:
  // An object that is none of the kinds above, known by its text form.
  struct Other {
    std::string text;
  };
  using List = std::vector<Operand>;

  // No default constructor: an empty brace, in_({}), is the empty list.
  Operand(std::nullptr_t) {}
  Operand(std::nullopt_t) {}
  Operand(bool value) : value_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Operand(I value) : value_(static_cast<int64_t>(value)) {}
  template <std::floating_point F>
  Operand(F value) : value_(static_cast<double>(value)) {}
  Operand(const char* text) : value_(std::string(text)) {}
  Operand(std::string text) : value_(std::move(text)) {}
  Operand(std::string_view text) : value_(std::string(text)) {}
  Operand(std::initializer_list<Operand> items) : value_(List(items)) {}
  Operand(List items) : value_(std::move(items)) {}
  template <detail::OperandRange R>
  Operand(const R& items) : value_(List(std::ranges::begin(items), std::ranges::end(items))) {}
  Operand(Other other) : value_(std::move(other)) {}
  Operand(const StrModel& table);
  Operand(const StrModelAttr& column);
  // A date-time by the host's text form, "2023-01-05 09:30:00".
  Operand(host::Timestamp when);

  // The operand's text in a condition: a text as a quoted literal, a collection
  // bracketed, a number in its shortest form. With `top` false a text (or an object's
  // text form) is given bare; a collection writes the texts of its elements quoted.
  std::string encode(bool top = true) const;
  // The text form of the operand as a query field: a text bare, everything else as it
  // is written in a condition.
  std::string text_form() const;

 private:
  void append_element(std::string& out) const;

  std::variant<std::monostate, bool, int64_t, double, std::string, List, Other> value_;
};

// A table of the fundamentals service, known by its name. Looking up a column gives a
// fresh column expression of any name the attribute syntax of a query admits.
class StrModel {
 public:
  // A name that is not a letter or "_" followed by letters, digits and "_" fails with a
  // ValueError naming it: the name is spliced into query text as it stands.
  explicit StrModel(std::string name);

  const std::string& name() const { return name_; }
  StrModelAttr col(std::string key) const;
  StrModelAttr operator[](std::string key) const;
  std::string to_string() const { return name_; }

 private:
  std::string name_;
};

// One column of a table. The comparisons and the methods give condition texts, not
// truth values: two column expressions cannot be compared as objects.
class StrModelAttr {
 public:
  // Either name failing the check of StrModel fails with a ValueError naming it.
  StrModelAttr(std::string name, std::string key);

  const std::string& name() const { return name_; }
  const std::string& key() const { return key_; }
  // "valuation.k1".
  std::string to_string() const;

  // "valuation.k1==10", "valuation.k1!='x'", ... Declared one by one: a reversed or
  // rewritten comparison would need a truth value.
  std::string operator==(const Operand& obj) const;
  std::string operator!=(const Operand& obj) const;
  std::string operator<(const Operand& obj) const;
  std::string operator>(const Operand& obj) const;
  std::string operator<=(const Operand& obj) const;
  std::string operator>=(const Operand& obj) const;
  // A column on the right is taken as it stands, so that of the two orders of a
  // comparison of two columns the one written is the better match.
  std::string operator==(const StrModelAttr& column) const { return *this == Operand(column); }
  std::string operator!=(const StrModelAttr& column) const { return *this != Operand(column); }

  // "valuation.k1.in_(['X', 'Y'])" and the like.
  std::string in_(const Operand& obj) const;
  std::string is_(const Operand& obj) const;
  std::string any_(const Operand& obj) const;
  std::string all_(const Operand& obj) const;
  std::string label(const Operand& obj) const;
  // Order keys: "valuation.k2.asc()", "valuation.k2.desc()".
  std::string asc() const;
  std::string desc() const;

 private:
  std::string condition(std::string_view before, const Operand& obj, std::string_view after) const;

  std::string name_;
  std::string key_;
};

// A query under construction. The builders change it in place and return it, so calls
// chain; the text can be taken at any time and reflects the query as it is then.
class StrQuery {
 public:
  // The selected fields: tables, column expressions, texts (written bare), numbers.
  template <class... Fields>
  requires(std::constructible_from<Operand, const Fields&>&&...) explicit StrQuery(const Fields&... fields)
      : fields_{Operand(fields).text_form()...} {}

  // Appends the conditions, in order; a condition cannot be taken back.
  template <detail::TextLike... Conditions>
  StrQuery& filter(const Conditions&... conditions) {
    (filters_.emplace_back(std::string_view(conditions)), ...);
    return *this;
  }
  // Replaces the order keys; once set, the order part is written even without keys.
  template <detail::TextLike... Keys>
  StrQuery& order_by(const Keys&... keys) {
    order_ = std::vector<std::string>{std::string(std::string_view(keys))...};
    return *this;
  }
  // None drops the part; 0 is written.
  StrQuery& limit(std::optional<int64_t> limit);
  StrQuery& offset(std::optional<int64_t> offset);

  // "query(valuation.k1).filter(valuation.k1>10).order_by(valuation.k1.desc()).limit(10)".
  std::string to_string() const;

 private:
  std::vector<std::string> fields_;
  std::vector<std::string> filters_;
  std::optional<std::vector<std::string>> order_;
  std::optional<int64_t> limit_;
  std::optional<int64_t> offset_;
};

// The service's tables, in the order the module exports them.
inline const StrModel bonus{"bonus"};
inline const StrModel valuation{"valuation"};
inline const StrModel balance{"balance"};
inline const StrModel cashflow{"cashflow"};
inline const StrModel income{"income"};
inline const StrModel profit_report{"profit_report"};
inline const StrModel profit_forecast{"profit_forecast"};
inline const StrModel operating{"operating"};
inline const StrModel debtrepay{"debtrepay"};
inline const StrModel profit{"profit"};
inline const StrModel growth{"growth"};
inline const StrModel cashflow_sq{"cashflow_sq"};
inline const StrModel income_sq{"income_sq"};
inline const StrModel profit_sq{"profit_sq"};
inline const StrModel growth_sq{"growth_sq"};
inline const StrModel asharevalue{"asharevalue"};
inline const StrModel ashareoperate{"ashareoperate"};
inline const StrModel asharedebt{"asharedebt"};
inline const StrModel ashareprofit{"ashareprofit"};

inline constexpr std::array<std::string_view, 19> kTableNames = {
    "bonus",     "valuation",   "balance",       "cashflow",   "income",      "profit_report", "profit_forecast",
    "operating", "debtrepay",   "profit",        "growth",     "cashflow_sq", "income_sq",     "profit_sq",
    "growth_sq", "asharevalue", "ashareoperate", "asharedebt", "ashareprofit"};

}  // namespace corvanta::mod::zentro::research::normal_query
