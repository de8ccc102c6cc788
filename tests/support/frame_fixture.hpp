// Compares a host::Frame with the description the fixture generators write for a data
// frame (scripts/fixtures/service_wire.py): its index and each column's type and cells.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <string>

#include "host/frame.hpp"
#include "support/tagged_value.hpp"

namespace test_support {

// Checks a frame against its JSON description piece by piece: expect_frame hands the index to
// expect_index, then compares the column counts, then gives each column to expect_column. A failed
// ASSERT ends just the helper it stands in, so a wrong index kind still lets the columns be
// compared, while a wrong column count stops expect_frame before it indexes past either list. The
// EXPECT checks record a failure and go on, so one run can report several differing cells.
inline void expect_index(const host::Index& index, const nlohmann::json& expected) {
  std::optional<std::string> name;
  if (!expected["name"].is_null()) name = expected["name"].get<std::string>();
  EXPECT_EQ(index.name(), name);
  std::string kind = expected["kind"];
  const auto& labels = index.labels();
  if (kind == "range") {
    // The kind is asserted before std::get, which would throw on a variant that holds another
    // alternative; the branches below do the same.
    ASSERT_EQ(index.kind(), host::Index::Kind::Range);
    EXPECT_EQ(std::get<host::Index::Range>(labels),
              (host::Index::Range{expected["start"], expected["stop"], expected["step"]}));
  } else if (kind == "int64") {
    ASSERT_EQ(index.kind(), host::Index::Kind::Int64);
    EXPECT_EQ(std::get<std::vector<int64_t>>(labels), expected["labels"].get<std::vector<int64_t>>());
  } else if (kind == "text") {
    ASSERT_EQ(index.kind(), host::Index::Kind::Text);
    EXPECT_EQ(std::get<std::vector<std::string>>(labels), expected["labels"].get<std::vector<std::string>>());
  } else {
    // Any other kind text is read as date-times, whose labels the description gives as integer
    // nanoseconds.
    ASSERT_EQ(index.kind(), host::Index::Kind::DateTime);
    std::vector<int64_t> ns;
    for (host::Timestamp t : std::get<std::vector<host::Timestamp>>(labels)) ns.push_back(t.ns());
    EXPECT_EQ(ns, expected["labels"].get<std::vector<int64_t>>());
  }
}

inline void expect_column(const host::Column& column, const nlohmann::json& expected) {
  // Adds the column's name to each failure below, as a cell's own message shows just the two
  // values.
  SCOPED_TRACE(column.name());
  EXPECT_EQ(column.name(), expected["name"].get<std::string>());
  ASSERT_EQ(host::column_type_name(column.type()), expected["type"].get<std::string>());
  const auto& cells = expected["cells"];
  // The loop indexes the column by the expected cells' positions, so the sizes must agree first.
  ASSERT_EQ(column.size(), cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    switch (column.type()) {
      case host::ColumnType::Float64:
        // Bit patterns, so that NaN and -0.0 are told apart.
        EXPECT_EQ(std::bit_cast<uint64_t>(column.floats()[i]),
                  std::bit_cast<uint64_t>(double_from_bits(cells[i]["$float"].get<std::string>())));
        break;
      case host::ColumnType::Int64: EXPECT_EQ(column.ints()[i], cells[i].get<int64_t>()); break;
      case host::ColumnType::Bool: EXPECT_EQ(column.bools()[i], cells[i].get<bool>()); break;
      case host::ColumnType::DateTime: EXPECT_EQ(column.datetimes()[i].ns(), cells[i].get<int64_t>()); break;
      case host::ColumnType::Text:
        // A null cell means a missing text, which is not the same as an empty one.
        if (cells[i].is_null()) {
          EXPECT_FALSE(column.texts()[i].has_value());
        } else {
          EXPECT_EQ(column.texts()[i], cells[i].get<std::string>());
        }
        break;
    }
  }
}

inline void expect_frame(const host::Frame& frame, const nlohmann::json& expected) {
  expect_index(frame.index(), expected["index"]);
  ASSERT_EQ(frame.columns().size(), expected["columns"].size());
  for (size_t i = 0; i < frame.columns().size(); ++i) expect_column(frame.columns()[i], expected["columns"][i]);
}

}  // namespace test_support
