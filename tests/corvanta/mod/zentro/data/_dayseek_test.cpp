#include "corvanta/mod/zentro/data/_dayseek.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/expect_error.hpp"

namespace {

using namespace corvanta::mod::zentro::data;

// A table in memory that counts its reads, standing in for a stored one.
class CountingTable : public StoredTable {
 public:
  CountingTable(std::vector<double> times, int64_t ndim = 2) : times_(std::move(times)), ndim_(ndim) {}
  int64_t ndim() const override { return ndim_; }
  int64_t rows() const override { return static_cast<int64_t>(times_.size()); }
  double element(int64_t row, int64_t column) const override {
    ++reads;
    if (column != 0) ADD_FAILURE() << "only column 0 is read";
    if (row < 0 || row >= rows()) throw host::IndexError("index {} is out of bounds", row);
    return times_[static_cast<size_t>(row)];
  }
  mutable int reads = 0;

 private:
  std::vector<double> times_;
  int64_t ndim_;
};

TEST(DaySeek, GetDividerOverTablesAndArrays) {
  struct Case {
    TimeValue time;
    int64_t index;
  };
  const Case cases[] = {{int64_t{50}, -1}, {int64_t{100}, 0}, {int64_t{250}, 1}, {int64_t{350}, 2},
                        {250.5, 1},        {99.999, -1},      {300.0, 2},        {int64_t{299}, 1}};
  std::vector<double> times{100, 200, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::visit([](auto v) { return std::to_string(v); }, c.time));
    EXPECT_EQ(get_divider_fdx(CountingTable(times), c.time), c.index);
    EXPECT_EQ(get_divider_fdx(CountingTable(times, 1), c.time), c.index);
    EXPECT_EQ(get_divider_fdx(std::span<const double>(times), c.time), c.index);
  }
  EXPECT_EQ(get_divider_fdx(CountingTable({}), int64_t{5}), -1);
  EXPECT_EQ(get_divider_fdx(std::span<const double>(), 5.0), -1);
  EXPECT_EQ(get_divider_fdx(CountingTable({100, 200, 200, 200, 300}), int64_t{200}), 3) << "the last of equal times";
}

// Nanosecond times pass 2^53: an integer time is compared with the stored floats
// exactly, not after rounding it to a float.
TEST(DaySeek, IntegerTimesCompareExactlyWithLargeFloats) {
  const double stored = 1577836800000000000.0;  // exactly representable
  const int64_t exact = 1577836800000000000;
  CountingTable table({stored});
  EXPECT_EQ(get_divider_fdx(table, exact), 0);
  EXPECT_EQ(get_divider_fdx(table, exact - 1), -1) << "rounds to the stored float, yet is earlier";
  EXPECT_EQ(get_divider_fdx(table, exact + 1), 0);
  EXPECT_EQ(get_divider_fdx(CountingTable({-1e300, 1e300}), INT64_MAX), 0);
  EXPECT_EQ(get_divider_fdx(CountingTable({-1e300, 1e300}), INT64_MIN), 0);
}

TEST(DaySeek, BisectionReadsOneElementPerProbe) {
  std::vector<double> times(1 << 16);
  for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
  CountingTable table(times);
  EXPECT_EQ(get_divider_fdx(table, 12345.5), 12345);
  EXPECT_LE(table.reads, 17);
}

TEST(DaySeek, BisectLeftAndRightWithBounds) {
  CountingTable table({100, 200, 200, 300});
  EXPECT_EQ(bisect_left(table, int64_t{200}), 1);
  EXPECT_EQ(bisect_right(table, int64_t{200}), 3);
  EXPECT_EQ(bisect_left(table, int64_t{200}, 2), 2);
  EXPECT_EQ(bisect_right(table, int64_t{200}, 0, 2), 2);
  test_support::expect_error([&] { bisect_right(table, int64_t{200}, -1); }, host::ErrorKind::ValueError,
                             "lo must be non-negative");
  test_support::expect_error([&] { bisect_left(table, int64_t{200}, -1); }, host::ErrorKind::ValueError,
                             "lo must be non-negative");
}

// NaN never compares in a bisection; the sorted search of a 1-D array orders it last.
TEST(DaySeek, NotANumber) {
  const double nan = std::nan("");
  std::vector<double> times{100, 200, nan};
  EXPECT_EQ(get_divider_fdx(std::span<const double>(times), 250.0), 1);
  EXPECT_EQ(get_divider_fdx(std::span<const double>(times), nan), 2);
  EXPECT_EQ(get_divider_fdx(CountingTable({100, 200, 300}), nan), 2);
}

}  // namespace
