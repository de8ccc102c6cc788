// fuzz-links: corvanta_mod_stock_order corvanta_mod_stock_trade
// Stored order and trade records: a record that restores saves as the same record, the
// kinds of its numbers included, and no input crashes. An input is a record as JSON with
// its date-times as int nanoseconds since 1970.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanta/mod/stock/order.hpp"
#include "corvanta/mod/stock/trade.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace {

bool is_date(std::string_view key) { return key == "calendar_dt" || key == "trading_dt"; }

host::Value dates_from_ns(host::Value record) {
  for (auto& [key, value] : record.as_dict()) {
    if (is_date(key) && value.is_int()) value = host::Timestamp::from_ns(value.as_int());
  }
  return record;
}

// One JSON text per record: the date-times back as nanoseconds.
std::string record_text(host::Value record) {
  for (auto& [key, value] : record.as_dict()) {
    if (is_date(key) && value.is_datetime()) value = value.as_datetime().ns();
  }
  return host::json_dumps(record);
}

// What a restore must save: the given value of each key the record writes, in the
// record's order. Only an order's secondary id may be absent; a new order has none.
std::string expected_text(const host::Value& given, const host::Value& saved) {
  host::Dict expected;
  for (const auto& [key, value] : saved.as_dict()) {
    const host::Value* found = given.as_dict().find(key);
    expected.set(key, found ? *found : host::Value(host::None));
  }
  return record_text(expected);
}

template <class Record>
void check_round_trip(const host::Value& given) {
  Record record;
  try {
    record.set_state(given);
  } catch (const host::Error&) {
    return;
  }
  const host::Value saved = record.get_state();
  const std::string text = record_text(saved);
  if (text != expected_text(given, saved)) __builtin_trap();
  Record again;
  again.set_state(saved);
  if (record_text(again.get_state()) != text) __builtin_trap();
  try {
    (void)record.repr();
    (void)record.simple_object();
  } catch (const host::Error&) {
    // Sums past 64-bit ints are refused by the host numbers; refusing is not a crash.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Value given;
  try {
    given = host::json_loads(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const host::Error&) {
    return 0;
  }
  if (!given.is_dict()) return 0;
  given = dates_from_ns(std::move(given));
  check_round_trip<corvanta::mod::stock::Order>(given);
  check_round_trip<corvanta::mod::stock::Trade>(given);
  return 0;
}
