// The package's instrument model: instrument records, their kinds, the kinds each
// account holds, and the commission calculation styles users set per symbol.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "host/enum_names.hpp"
#include "host/value.hpp"

namespace corvanta::mod::stock::model {

enum class INSTRUMENT_TYPE {
  CS,
  INDX,
  FUTURE,
  ETF,
  LOF,
  FENJI_A,
  FENJI_B,
  FENJI_MU,
  PUBLIC_FUND,
  BOND,
  CBOND,
  OPTION,
  REPO,
  BOND_FUTURES,
};

// The text of a kind as instrument records carry it under "type": "stock", "futures", "PublicFund".
// A member name ("CS") is read as its kind too.
std::string_view instrument_type_text(INSTRUMENT_TYPE type);
// Fails with a KeyError for a text that names no kind.
INSTRUMENT_TYPE instrument_type_from_text(std::string_view text);

extern const std::set<INSTRUMENT_TYPE> INST_TYPE_IN_STOCK_ACCOUNT;
extern const std::set<INSTRUMENT_TYPE> INST_TYPE_IN_FUTURE_ACCOUNT;
extern const std::set<INSTRUMENT_TYPE> INST_TYPE_IN_OPTION_ACCOUNT;
// Membership of the two sets above, asked for every bar and order without a search.
inline bool in_future_account(INSTRUMENT_TYPE kind) { return kind == INSTRUMENT_TYPE::FUTURE; }
inline bool in_option_account(INSTRUMENT_TYPE kind) { return kind == INSTRUMENT_TYPE::OPTION; }

// One instrument's reference record. Its fields are the record's own (a store can carry
// any), so they are held by name; the kind is resolved once at construction.
class Instrument {
 public:
  // Fails with a KeyError when "order_book_id" or "type" is missing, and with a KeyError
  // for a "type" that names no kind.
  explicit Instrument(host::Dict fields);

  const host::Dict& fields() const { return fields_; }
  bool has(std::string_view name) const { return fields_.contains(name); }
  // The field `name`; fails with an AttributeError naming it when absent.
  const host::Value& attribute(std::string_view name) const;
  void set_attribute(std::string_view name, host::Value value);

  const std::string& order_book_id() const { return order_book_id_; }
  const std::string& type() const { return fields_.at("type").as_str(); }
  INSTRUMENT_TYPE enum_type() const { return enum_type_; }

 private:
  host::Dict fields_;
  std::string order_book_id_;
  INSTRUMENT_TYPE enum_type_;
};

using InstrumentPtr = std::shared_ptr<const Instrument>;

// A user's commission calculation style for one symbol: its settings override the
// decider's own. PerShare prices by rate, PerTrade by a fixed amount per fill.
struct CommissionStyle {
  enum class Kind { PER_SHARE, PER_TRADE };
  Kind kind = Kind::PER_SHARE;
  std::string symbol;
  std::string type;
  host::Dict values;
};

CommissionStyle PerShare(host::Dict values = {}, std::string symbol = "", std::string type = "");
CommissionStyle PerTrade(host::Dict values = {}, std::string symbol = "", std::string type = "");

}  // namespace corvanta::mod::stock::model

template <>
struct host::EnumNames<corvanta::mod::stock::model::INSTRUMENT_TYPE> {
  static constexpr std::array<std::string_view, 14> names{"CS",      "INDX",    "FUTURE",   "ETF",         "LOF",
                                                          "FENJI_A", "FENJI_B", "FENJI_MU", "PUBLIC_FUND", "BOND",
                                                          "CBOND",   "OPTION",  "REPO",     "BOND_FUTURES"};
};
