// Stored order and trade records as JSON text, as tests/fixtures/records holds them
// (scripts/fixtures/order_trade_records.py): the host runtime's JSON, with the
// date-times as their str() text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "host/json.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"
#include "support/fixtures.hpp"

namespace test_support {

inline bool is_record_date(std::string_view key) { return key == "calendar_dt" || key == "trading_dt"; }

inline host::Value record_from_text(std::string_view text) {
  host::Value record = host::json_loads(text);
  for (auto& [key, value] : record.as_dict()) {
    if (!is_record_date(key)) continue;
    const std::string date = value.as_str();
    const bool has_fraction = date.find('.') != std::string::npos;
    value = host::Timestamp::strptime(date, has_fraction ? "%Y-%m-%d %H:%M:%S.%f" : "%Y-%m-%d %H:%M:%S");
  }
  return record;
}

inline std::string record_text(host::Value record) {
  for (auto& [key, value] : record.as_dict()) {
    if (is_record_date(key)) value = value.as_datetime().py_str();
  }
  return host::json_dumps(record);
}

// The fixture's records by name.
inline std::map<std::string, std::string> fixture_records() {
  std::map<std::string, std::string> records;
  for (const auto& row : read_tsv("records/records.tsv")) records[row.at(0)] = row.at(1);
  return records;
}

}  // namespace test_support
