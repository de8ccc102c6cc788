// The divider-search cases generated from numpy's searchsorted
// (scripts/fixtures/divider_searchsorted.py), and a stored table in memory that counts
// its element reads, shared by the tests of the three divider modules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta/mod/zentro/data/_dayseek.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/ndarray.hpp"
#include "support/fixtures.hpp"

namespace test_support {

// Loads sorted-search cases from a JSON fixture and offers an in-memory table that counts reads.
// divider_cases turns each JSON entry into a DividerCase, which keeps the table both as an array
// and as its first column, so the same expected positions can be checked against either form.
// CountingTable takes a plain list of times, so a test can build one from that column and then
// look at how many elements a search touched.
struct EnsureCase {
  int64_t offset;
  int64_t match_plus;
  std::vector<int64_t> results;
};

struct DividerCase {
  std::string name;
  bool is_float;
  int64_t rows;
  int64_t cols;
  host::NdArray table;  // rows x cols, column 0 sorted
  // Column 0 of the table as doubles, also for integer cases.
  std::vector<double> column;
  // The expected positions in `right` and `left` belong to the queries by index; the float lists
  // below follow the same scheme.
  std::vector<int64_t> queries, right, left;
  std::vector<double> float_queries;
  std::vector<int64_t> float_right, float_left;
  std::vector<EnsureCase> ensure;
};

inline std::vector<int64_t> int_list(const host::Value& list) {
  std::vector<int64_t> out;
  for (const host::Value& item : list.as_list()) out.push_back(item.as_int());
  return out;
}

inline std::vector<double> float_list(const host::Value& list) {
  std::vector<double> out;
  for (const host::Value& item : list.as_list()) out.push_back(item.to_double());
  return out;
}

inline std::vector<DividerCase> divider_cases() {
  std::vector<DividerCase> cases;
  const host::Value document = host::json_loads(read_fixture("divider/searchsorted.json"));
  for (const host::Value& c : document.as_list()) {
    bool is_float = c.at("dtype").as_str() == "float64";
    int64_t rows = c.at("rows").as_int();
    int64_t cols = c.at("cols").as_int();
    std::vector<double> values = float_list(c.at("values"));
    std::vector<double> column;
    // The values are stored row by row, so row r starts at r * cols: with 3 columns, row 2 starts
    // at index 6.
    for (int64_t r = 0; r < rows; ++r) column.push_back(values[static_cast<size_t>(r * cols)]);
    // An integer table is read again from the JSON as integers, so its values don't pass through
    // double on the way.
    host::NdArray table = is_float ? host::NdArray::of(values, {rows, cols})
                                   : host::NdArray::of(int_list(c.at("values")), {rows, cols});
    std::vector<EnsureCase> ensure;
    for (const host::Value& e : c.at("ensure").as_list()) {
      ensure.push_back({e.at("offset").as_int(), e.at("match_plus").as_int(), int_list(e.at("results"))});
    }
    cases.push_back({c.at("name").as_str(), is_float, rows, cols, table, column, int_list(c.at("queries")),
                     int_list(c.at("right")), int_list(c.at("left")), float_list(c.at("float_queries")),
                     int_list(c.at("float_right")), int_list(c.at("float_left")), std::move(ensure)});
  }
  return cases;
}

// A stored table in memory: column 0 holds the times, the other columns are never read.
class CountingTable : public corvanta::mod::zentro::data::StoredTable {
 public:
  // `ndim` is only reported, so a test can present a table of another dimension without changing
  // the stored times.
  explicit CountingTable(std::vector<double> times, int64_t ndim = 2) : times_(std::move(times)), ndim_(ndim) {}
  int64_t ndim() const override { return ndim_; }
  int64_t rows() const override { return static_cast<int64_t>(times_.size()); }
  double element(int64_t row, int64_t column) const override {
    // Counted before the checks, so a read that fails is included.
    ++reads;
    // This marks the test as failed but doesn't stop the read, which still returns the time of the
    // row.
    if (column != 0) ADD_FAILURE() << "only column 0 is read";
    // A negative row is an error too; it does not count from the end.
    if (row < 0 || row >= rows()) throw host::IndexError("index {} is out of bounds", row);
    return times_[static_cast<size_t>(row)];
  }
  mutable int reads = 0;

 private:
  std::vector<double> times_;
  int64_t ndim_;
};

}  // namespace test_support
