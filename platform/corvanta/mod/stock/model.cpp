/*
 * Maps instrument kinds to their record texts and back, and builds instrument records on that
 * mapping. A record resolves its kind from the "type" field once, at construction, so later kind
 * checks compare enum values instead of strings.
 */
#include "corvanta/mod/stock/model.hpp"

#include "host/enum_count.hpp"
#include "host/error.hpp"

namespace corvanta::mod::stock::model {
namespace {

// Indexed by the enum's value, so the texts must stand in the enum's order: FUTURE has value 2 and
// reads "futures". The assertion below catches a differing count, not two swapped entries.
constexpr std::array<std::string_view, 14> kTypeTexts{"stock",  "INDX",   "futures", "ETF",        "LOF",
                                                      "FenjiA", "FenjiB", "FenjiMu", "PublicFund", "Bond",
                                                      "CBond",  "Option", "Repo",    "BondFutures"};
static_assert(kTypeTexts.size() == host::enum_count<INSTRUMENT_TYPE>(), "one record text for each instrument kind");

}  // namespace

std::string_view instrument_type_text(INSTRUMENT_TYPE type) { return kTypeTexts[static_cast<size_t>(type)]; }

INSTRUMENT_TYPE instrument_type_from_text(std::string_view text) {
  // Record texts are tried first and member names after them: "futures" matches in the loop,
  // "FUTURE" only in the fallback.
  for (INSTRUMENT_TYPE type : host::enum_members<INSTRUMENT_TYPE>()) {
    if (instrument_type_text(type) == text) return type;
  }
  return host::enum_from_name<INSTRUMENT_TYPE>(text);
}

const std::set<INSTRUMENT_TYPE> INST_TYPE_IN_STOCK_ACCOUNT{
    INSTRUMENT_TYPE::CS,      INSTRUMENT_TYPE::ETF,     INSTRUMENT_TYPE::LOF,      INSTRUMENT_TYPE::INDX,
    INSTRUMENT_TYPE::FENJI_A, INSTRUMENT_TYPE::FENJI_B, INSTRUMENT_TYPE::FENJI_MU, INSTRUMENT_TYPE::PUBLIC_FUND,
    INSTRUMENT_TYPE::BOND,    INSTRUMENT_TYPE::CBOND,   INSTRUMENT_TYPE::REPO};
// The header's inline in_future_account and in_option_account repeat these two sets by hand;
// change them together.
const std::set<INSTRUMENT_TYPE> INST_TYPE_IN_FUTURE_ACCOUNT{INSTRUMENT_TYPE::FUTURE};
const std::set<INSTRUMENT_TYPE> INST_TYPE_IN_OPTION_ACCOUNT{INSTRUMENT_TYPE::OPTION};

Instrument::Instrument(host::Dict fields)
    : fields_(std::move(fields)),
      order_book_id_(fields_.at("order_book_id").as_str()),
      enum_type_(instrument_type_from_text(fields_.at("type").as_str())) {}

const host::Value& Instrument::attribute(std::string_view name) const {
  if (const host::Value* value = fields_.find(name)) return *value;
  throw host::no_attribute("Instrument", name);
}

// Changes only the dictionary: order_book_id() and enum_type() keep their values from
// construction, while type() reads the field anew.
void Instrument::set_attribute(std::string_view name, host::Value value) { fields_.set(name, std::move(value)); }

CommissionStyle PerShare(host::Dict values, std::string symbol, std::string type) {
  return CommissionStyle{CommissionStyle::Kind::PER_SHARE, std::move(symbol), std::move(type), std::move(values)};
}

CommissionStyle PerTrade(host::Dict values, std::string symbol, std::string type) {
  return CommissionStyle{CommissionStyle::Kind::PER_TRADE, std::move(symbol), std::move(type), std::move(values)};
}

}  // namespace corvanta::mod::stock::model
