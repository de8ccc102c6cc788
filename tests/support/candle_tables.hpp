// The candle tests' reading of the tables that scripts/fixtures/candle_tables.py wrote
// (rows of a time text and values, null for NaN) and their comparison of candle tables.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/frame.hpp"

namespace test_support {

inline host::Frame frame_of_rows(const nlohmann::json& rows, const std::vector<std::string>& fields) {
  std::vector<host::Timestamp> times;
  std::vector<std::vector<double>> columns(fields.size());
  for (const auto& row : rows) {
    times.push_back(host::Timestamp::strptime(row[0].get<std::string>(), "%Y-%m-%d %H:%M:%S"));
    for (size_t f = 0; f < fields.size(); ++f) {
      columns[f].push_back(row[f + 1].is_null() ? std::nan("") : row[f + 1].get<double>());
    }
  }
  std::vector<host::Column> out;
  for (size_t f = 0; f < fields.size(); ++f) out.emplace_back(fields[f], columns[f]);
  return host::Frame(host::Index(times), std::move(out));
}

inline std::vector<host::Timestamp> row_times(const host::Frame& frame) {
  if (frame.rows() == 0) return {};
  return std::get<std::vector<host::Timestamp>>(frame.index().labels());
}

// The same labels, columns and values (NaN where NaN is wanted); any table without rows
// matches a wanted table without rows.
inline void expect_same_table(const host::Frame& got, const host::Frame& want) {
  if (want.rows() == 0) {
    EXPECT_EQ(got.rows(), 0u);
    return;
  }
  ASSERT_EQ(row_times(got), row_times(want));
  ASSERT_EQ(got.column_names(), want.column_names());
  for (size_t c = 0; c < want.columns().size(); ++c) {
    for (size_t r = 0; r < want.rows(); ++r) {
      const double a = got.columns()[c].floats()[r];
      const double b = want.columns()[c].floats()[r];
      ASSERT_TRUE(std::isnan(b) ? std::isnan(a) : std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)))
          << want.columns()[c].name() << " row " << r << ": " << a << " vs " << b;
    }
  }
}

}  // namespace test_support
