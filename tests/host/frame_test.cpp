#include "host/frame.hpp"

#include <gtest/gtest.h>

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
  const Case cases[] = {{{0, 5, 1}, 5}, {{0, 5, 2}, 3}, {{5, 0, 1}, 0}, {{10, 1, -3}, 3}, {{1, 10, -1}, 0},
                        {{INT64_MIN, INT64_MAX, INT64_MAX}, 3}};
  for (const Case& c : cases) EXPECT_EQ(Index(c.range).size(), c.size) << c.range.start << " " << c.range.stop;
  test_support::expect_error([] { Index(Index::Range{0, 3, 0}); }, host::ErrorKind::ValueError, "Step must not be zero");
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
  test_support::expect_error([] { Frame(Index::range(3), {Column("a", std::vector<int64_t>{1, 2})}); },
                             host::ErrorKind::ValueError, "column 'a' has 2 rows, the index 3");
}

}  // namespace
