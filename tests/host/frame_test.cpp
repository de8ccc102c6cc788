#include "host/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "host/error.hpp"
#include "support/expect_error.hpp"

namespace {

using host::Column;
using host::Frame;
using host::Index;

TEST(FrameTest, RangeSizesFollowTheStepSign) {
  struct Case {
    Index::Range range;
    size_t size;
  };
  const Case cases[] = {{{0, 5, 1}, 5},   {{0, 5, 2}, 3},   {{5, 0, 1}, 0},
                        {{10, 1, -3}, 3}, {{1, 10, -1}, 0}, {{INT64_MIN, INT64_MAX, INT64_MAX}, 3}};
  for (const Case& c : cases) EXPECT_EQ(Index(c.range).size(), c.size) << c.range.start << " " << c.range.stop;
  test_support::expect_error(
      [] {
        Index(Index::Range{0, 3, 0});
      },
      host::ErrorKind::ValueError, "Step must not be zero");
}

TEST(FrameTest, ColumnsAreTypedAndFoundByName) {
  Frame frame(Index::range(2), {Column("close", std::vector<double>{1.5, 2.5}),
                                Column("name", std::vector<host::TextCell>{"a", std::nullopt})});
  EXPECT_EQ(frame.rows(), 2u);
  EXPECT_EQ(frame.column_names(), (std::vector<std::string>{"close", "name"}));
  EXPECT_EQ(frame.column("close").floats()[1], 2.5);
  EXPECT_FALSE(frame.column("name").texts()[1].has_value());
  test_support::expect_error([&] { frame.column("open"); }, host::ErrorKind::KeyError, "'open'");
  test_support::expect_error([&] { frame.column("close").ints(); }, host::ErrorKind::TypeError,
                             "column 'close' holds float64, not int64");
}

TEST(FrameTest, ColumnsMustMatchTheIndex) {
  test_support::expect_error(
      [] {
        Frame(Index::range(3), {Column("a", std::vector<int64_t>{1, 2})});
      },
      host::ErrorKind::ValueError, "column 'a' has 2 rows, the index 3");
}

}  // namespace

namespace {

Frame two_rows(std::vector<int64_t> labels, double first) {
  return Frame(Index(std::move(labels)), {Column("close", std::vector<double>{first, first + 1}),
                                          Column("name", std::vector<host::TextCell>{"a", "b"})});
}

// The operations make new frames and leave the frame they start from as it was.
TEST(FrameTest, SelectDropAddAndReindex) {
  const Frame frame = two_rows({7, 8}, 1);
  EXPECT_EQ(frame.select({"name", "close"}).column_names(), (std::vector<std::string>{"name", "close"}));
  test_support::expect_error(
      [&] {
        frame.select({"x", "close", "y"});
      },
      host::ErrorKind::KeyError, "['x', 'y'] not in index");
  EXPECT_EQ(frame.drop("close").column_names(), (std::vector<std::string>{"name"}));
  test_support::expect_error([&] { frame.drop("x"); }, host::ErrorKind::KeyError, "['x'] not found in axis");
  const Column extra("flag", std::vector<bool>{true, false});
  EXPECT_EQ(frame.with_column(extra).column_names(), (std::vector<std::string>{"close", "name", "flag"}));
  EXPECT_EQ(frame.with_column(extra, true).column_names(), (std::vector<std::string>{"flag", "close", "name"}));
  test_support::expect_error([&] { frame.with_column(Column("short", std::vector<double>{1})); },
                             host::ErrorKind::ValueError);
  EXPECT_EQ(std::get<Index::Range>(frame.with_index(Index::range(2)).index().labels()), (Index::Range{0, 2, 1}));
  EXPECT_EQ(frame.column_names(), (std::vector<std::string>{"close", "name"}));
  EXPECT_TRUE(frame.has_column("name"));
  EXPECT_FALSE(frame.has_column("flag"));
}

TEST(FrameTest, ConcatKeepsLabelsAndRefusesOtherColumns) {
  const Frame stacked = Frame::concat({two_rows({7, 8}, 1), two_rows({8, 9}, 5)});
  EXPECT_EQ(std::get<std::vector<int64_t>>(stacked.index().labels()), (std::vector<int64_t>{7, 8, 8, 9}));
  EXPECT_EQ(stacked.column("close").floats(), (std::vector<double>{1, 2, 5, 6}));
  // A range index counts on as integers.
  const Frame ranged(Index::range(1),
                     {Column("close", std::vector<double>{3}), Column("name", std::vector<host::TextCell>{"c"})});
  EXPECT_EQ(std::get<std::vector<int64_t>>(Frame::concat({ranged, ranged}).index().labels()),
            (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(Frame::concat({}).rows(), 0u);
  test_support::expect_error(
      [] {
        Frame::concat({two_rows({1, 2}, 1), two_rows({1, 2}, 1).drop("name")});
      },
      host::ErrorKind::ValueError);
  const Frame texts(Index(std::vector<int64_t>{1, 2}), {Column("close", std::vector<host::TextCell>{"x", "y"}),
                                                        Column("name", std::vector<host::TextCell>{"a", "b"})});
  test_support::expect_error([&] { Frame::concat({two_rows({1, 2}, 1), texts}); }, host::ErrorKind::ValueError);
}

// A field of records as a column: numbers as floats (a missing one NaN), else texts.
TEST(FrameTest, RecordColumnsTypeMixedFields) {
  const host::Dict a{{"n", host::Value(1)}, {"t", host::Value("x")}, {"m", host::Value(2.5)}};
  const host::Dict b{{"n", host::Value(2.5)}, {"t", host::Value(3)}};
  const std::vector<const host::Dict*> records{&a, &b};
  EXPECT_EQ(host::record_column("n", records).floats(), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(host::record_column("t", records).texts(), (std::vector<host::TextCell>{"x", "3"}));
  EXPECT_TRUE(std::isnan(host::record_column("m", records).floats()[1]));
  EXPECT_EQ(host::record_column("missing", records).type(), host::ColumnType::Float64);
}

}  // namespace

namespace {

Frame dated(std::vector<int> days, std::vector<double> close) {
  std::vector<host::Timestamp> times;
  for (int d : days) times.push_back(host::Timestamp::of(2020, 1, d));
  return Frame(Index(times), {Column("close", std::move(close))});
}

TEST(FrameTest, RenameAndIndexByAColumnAndBack) {
  const Frame frame = two_rows({7, 8}, 1);
  EXPECT_EQ(frame.rename({{"close", "last"}}).column_names(), (std::vector<std::string>{"last", "name"}));
  test_support::expect_error([&] { frame.rename({{"x", "y"}}); }, host::ErrorKind::KeyError);
  const Frame by_name = frame.set_index("name");
  EXPECT_EQ(by_name.index().name(), "name");
  EXPECT_EQ(std::get<std::vector<std::string>>(by_name.index().labels()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(by_name.column_names(), (std::vector<std::string>{"close"}));
  test_support::expect_error([&] { frame.set_index("close"); }, host::ErrorKind::TypeError);
  const Frame back = by_name.reset_index();
  EXPECT_EQ(back.column_names(), (std::vector<std::string>{"name", "close"}));
  EXPECT_EQ(std::get<Index::Range>(back.index().labels()), (Index::Range{0, 2, 1}));
  EXPECT_EQ(frame.reset_index().column("index").ints(), (std::vector<int64_t>{7, 8}));
}

TEST(FrameTest, RowsBetweenTwoTimesAndByAMask) {
  const Frame frame = dated({2, 3, 6, 7}, {1, 2, 3, 4});
  struct Case {
    int first;
    int last;
    std::vector<double> close;
  };
  for (const Case& c : std::vector<Case>{{3, 6, {2, 3}}, {1, 2, {1}}, {4, 5, {}}, {8, 9, {}}, {7, 2, {}}}) {
    EXPECT_EQ(frame.rows_between(host::Timestamp::of(2020, 1, c.first), host::Timestamp::of(2020, 1, c.last))
                  .column("close")
                  .floats(),
              c.close)
        << c.first << " " << c.last;
  }
  test_support::expect_error([] { two_rows({1, 2}, 1).rows_between({}, {}); }, host::ErrorKind::TypeError);
  const Frame masked = frame.mask({true, false, false, true});
  EXPECT_EQ(masked.column("close").floats(), (std::vector<double>{1, 4}));
  EXPECT_EQ(std::get<std::vector<host::Timestamp>>(masked.index().labels()).back(), host::Timestamp::of(2020, 1, 7));
  test_support::expect_error([&] { frame.mask({true}); }, host::ErrorKind::ValueError);
}

TEST(FrameTest, ReductionsPassOverNaN) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> values;
    double sum;
    double max;
    double min;
  };
  for (const Case& c :
       std::vector<Case>{{{1, nan, 3}, 4, 3, 1}, {{nan}, 0, nan, nan}, {{}, 0, nan, nan}, {{-2, -5}, -7, -2, -5}}) {
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_EQ(host::nan_sum(c.values), c.sum);
    EXPECT_TRUE(same(host::nan_max(c.values), c.max));
    EXPECT_TRUE(same(host::nan_min(c.values), c.min));
  }
}

}  // namespace
